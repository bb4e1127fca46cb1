#pragma once
// Source of the padded mode's random header bits, fill and salt. Internal to
// crypto/.

namespace cn::crypto {

// Writes `n` (0 to 16) unpredictable bytes to `out`. Thread-safe, never
// allocates on the heap, never throws.
void RandomBytes(unsigned char* out, int n);

}  // namespace cn::crypto
