// Base64 for the Basic credentials and the NTLM tokens.
#include <cstring>

#include "proxy/proxy.h"

namespace cn::proxy {

namespace {
// Converts bytes to Base64 text and back. Both directions clear the caller's buffer and set size
// to 0 before converting, and store the real length only on success, so a failure past that point
// reports 0.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

bool Base64Encode(const uint8_t* bytes, int count, char* out, int& size) {
  if (!out || size < 0 || count < 0 || (!bytes && count > 0)) return false;
  const int capacity = size;
  memset(out, 0, static_cast<size_t>(capacity));
  size = 0;
  // Every started group of three bytes takes four characters: 4 bytes need 8, plus one for the NUL
  // that the memset has already written.
  const long need = 4L * ((count + 2L) / 3);
  if (need + 1 > capacity) return false;
  int o = 0;
  for (int i = 0; i < count; i += 3) {
    // Missing bytes count as zero bits: the single byte 0x4D gives indexes 19 and 16, hence
    // "TQ==".
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < count) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < count) v |= bytes[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = i + 1 < count ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = i + 2 < count ? kAlphabet[v & 63] : '=';
  }
  size = o;
  return true;
}

bool Base64Decode(const char* text, int len, uint8_t* out, int& size) {
  if (!text || !out || len < 0 || size < 0) return false;
  const int capacity = size;
  memset(out, 0, static_cast<size_t>(capacity));
  size = 0;
  uint32_t group = 0;
  int inGroup = 0;
  int o = 0;
  for (int i = 0; i < len; ++i) {
    int v = Sextet(static_cast<unsigned char>(text[i]));
    // A "=" does not end the text; letters after it still join the current group.
    if (v < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++inGroup == 4) {
      if (o + 3 > capacity) return false;
      out[o++] = static_cast<uint8_t>(group >> 16);
      out[o++] = static_cast<uint8_t>(group >> 8);
      out[o++] = static_cast<uint8_t>(group);
      group = 0;
      inGroup = 0;
    }
  }
  // A last group of three characters gives two bytes, of two one, of one none.
  if (inGroup >= 2) {
    const int bytes = inGroup - 1;
    if (o + bytes > capacity) return false;
    // Aligns a short group like a full one: "TQ" holds 0x4D0, shifted by 12 to 0x4D0000, whose top
    // byte is 0x4D.
    group <<= 6 * (4 - inGroup);
    out[o++] = static_cast<uint8_t>(group >> 16);
    if (bytes == 2) out[o++] = static_cast<uint8_t>(group >> 8);
  }
  size = o;
  return true;
}

}  // namespace cn::proxy
