#pragma once
// Hooks of crypto/ that only tests use: random_bytes.cpp defines them, and no
// other module code includes this header.

namespace cn::crypto {

// While a source is set on a thread, RandomBytes on that thread takes its
// bytes from it, so tests can compare whole ciphertexts with vectors made
// elsewhere. Pass nullptr to go back to the generator.
typedef void (*RandomSource)(unsigned char* out, int n, void* ctx);
void SetRandomSourceForTest(RandomSource source, void* ctx);

}  // namespace cn::crypto
