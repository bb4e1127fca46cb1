// The password key: MD5 of MD5 of the password, from the three forms the game
// may hold the password in.
#include <cstring>

#include "crypto/md5.h"
#include "login/login_wire.h"
#include "platform/platform.h"

namespace cn::login {

bool MakePasswordKey(const unsigned char* password, int form, unsigned char key[16]) {
  if (!password) return false;
  unsigned char digest[16];
  switch (form) {
    case LOGIN_PASSWORD_TEXT: {
      // Only the first 16 characters count; the terminator is looked for
      // within those 16 bytes only, so a longer text is never read past them.
      unsigned int n = 0;
      while (n < 16 && password[n] != 0) ++n;
      cn::crypto::Md5Digest(digest, password, n);
      cn::crypto::Md5Digest(key, digest, 16);
      break;
    }
    case LOGIN_PASSWORD_MD5:
      cn::crypto::Md5Digest(key, password, 16);
      break;
    case LOGIN_PASSWORD_KEY:
      memcpy(key, password, 16);
      break;
    default:
      return false;
  }
  cn::platform::WipeSecret(digest, sizeof digest);
  return true;
}

}  // namespace cn::login
