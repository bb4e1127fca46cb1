// The reference server's reader of login requests: the input as a stream of
// requests, each taken by its length field as the service takes them, judged
// against an account table, and answered as the service answers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/refserver/account_request.h"

using namespace cn::tool::refserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<AccountEntry> accounts = [] {
    std::vector<AccountEntry> a(2);
    a[0].number = 20071;
    PasswordKeyOf("correct horse", a[0].passwordKey);
    a[1].number = 30000;
    PasswordKeyOf("", a[1].passwordKey);
    return a;
  }();
  static const unsigned char kBodyKey[16] = {'K', 'I', 'V', '-', 'L', 'o', 'g', 'i',
                                             'n', '-', 'B', 'o', 'd', 'y', '0', '1'};
  const SKIVUserData record = {};
  size_t at = 0;
  for (int n = 0; at + 2 <= size && n < 64; ++n) {
    const int len = (data[at] << 8) | data[at + 1];
    // The service closes on any other length; the check sees it first.
    const int have = static_cast<int>(size - at < static_cast<size_t>(len) ? size - at : static_cast<size_t>(len));
    std::vector<unsigned char> req(data + at, data + at + (have > 0 ? have : 0));
    RequestInfo info;
    const RequestCheck c = CheckLoginRequest(req.data(), static_cast<int>(req.size()), accounts,
                                             (n & 1) ? kBodyKey : nullptr, &info);
    RequestCheckName(c);
    if (c == kRequestAccepted || c == kRequestWrongPassword || c == kRequestUnknownAccount) {
      unsigned char key[16] = {};
      if (info.entry)
        for (int i = 0; i < 16; ++i) key[i] = info.entry->passwordKey[i];
      BuildLoginReply(0x0037, info.sequence, ReplyPlaintext(c == kRequestAccepted ? 0 : 1, record), key);
    }
    if (len < 2) break;
    at += static_cast<size_t>(len);
  }
  return 0;
}
