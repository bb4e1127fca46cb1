#pragma once
// Source of the padded mode's random header bits, fill and salt. Internal to
// crypto/.

namespace cn::crypto {

// Writes `n` (0 to 16) unpredictable bytes to `out`. Thread-safe, never
// allocates on the heap, never throws.
void RandomBytes(unsigned char* out, int n);

// Test seam: while a source is set on a thread, RandomBytes on that thread
// takes its bytes from it, so tests can compare whole ciphertexts with vectors
// made elsewhere. Pass nullptr to go back to the generator.
typedef void (*RandomSource)(unsigned char* out, int n, void* ctx);
void SetRandomSourceForTest(RandomSource source, void* ctx);

}  // namespace cn::crypto
