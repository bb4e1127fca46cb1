#pragma once
// Base64 with the standard alphabet and "=" padding, no line breaks.
#include <cstdint>

// Encodes count bytes into out. size: in, the capacity of out; out, the
// characters written. The whole capacity is zeroed first. False when an
// argument is missing or the text and its NUL do not fit.
bool Base64Encode(const uint8_t* bytes, int count, char* out, int& size);

// Decodes len characters of text into out, skipping every character outside
// the alphabet ("=", spaces, line breaks). size: in, the capacity of out; out,
// the bytes written. The whole capacity is zeroed first. False when an
// argument is missing or the bytes do not fit.
bool Base64Decode(const char* text, int len, uint8_t* out, int& size);
