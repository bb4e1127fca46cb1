// The game's two small web helpers. Neither touches the connection: they only
// need an object to be called on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "cn/network.h"
#include "platform/platform.h"

namespace {

const char kUserAgent[] = "Microsoft Internet Explorer";
// Reload, no cache write, binary transfer.
const uint32_t kOpenFlags = cn::platform::kWebReload | cn::platform::kWebNoCacheWrite | cn::platform::kWebBinary;
static_assert(kOpenFlags == 0x84000002u, "open flags of the web fetch");

const int kTextSize = 4096;  // a read of at most 4,095 bytes and its NUL
const int kErrorSize = 256;  // room for 255 characters of error text

// A zero-filled array of n chars, or null when there is no memory (no
// exception may leave the module).
char* NewZeroed(size_t n) { return new (std::nothrow) char[n](); }

}  // namespace

bool CNetwork::OpenHttpUrl(char const* url, char*& out) {
  out = nullptr;
  cn::platform::WebSession session = cn::platform::WebOpenSession(kUserAgent);
  if (session) {
    cn::platform::WebRequest request = url ? cn::platform::WebOpenUrl(session, url, kOpenFlags) : nullptr;
    if (request) {
      char* text = NewZeroed(kTextSize);
      if (text) {
        // One read only: the text is the first part of the resource. A read
        // that fails leaves the empty text.
        int n = cn::platform::WebRead(request, text, kTextSize - 1);
        if (n < 0) n = 0;
        text[n] = '\0';
        cn::platform::WebCloseRequest(request);
        cn::platform::WebCloseSession(session);
        out = text;
        return true;
      }
      cn::platform::WebCloseRequest(request);
    }
    cn::platform::WebCloseSession(session);
  }
  // The caller gets a buffer on the failing path too, holding the library's
  // text about the failure (or the empty text).
  out = NewZeroed(kErrorSize);
  if (out) cn::platform::WebLastErrorText(out, kErrorSize);
  return false;
}

char* CNetwork::EncodeHttpUrl(char const* data, int n, int* len) {
  static const char kHex[] = "0123456789ABCDEF";
  // A negative count or missing bytes encode as nothing.
  size_t count = (n > 0 && data) ? static_cast<size_t>(n) : 0;
  if (len) *len = 0;
  // Every byte escaped is the worst case: three characters each.
  char* text = NewZeroed(count * 3 + 1);
  if (!text) return nullptr;
  size_t w = 0;
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
                 c == '_';
    if (c == ' ') {
      text[w++] = '+';
    } else if (plain) {
      text[w++] = static_cast<char>(c);
    } else {
      text[w++] = '%';
      text[w++] = kHex[c >> 4];
      text[w++] = kHex[c & 0x0F];
    }
  }
  text[w] = '\0';
  if (len) *len = static_cast<int>(w);
  return text;
}
