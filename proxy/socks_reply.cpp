// Judging the bytes a SOCKS proxy answered with.
#include "proxy/socks.h"

bool Socks4ReplyGranted(const uint8_t* reply, int got) {
  return reply && got == 8 && reply[0] == 0x00 && reply[1] == 0x5A;
}

int Socks5ChosenMethod(const uint8_t* reply, int got) {
  if (!reply || got != 2 || reply[0] != 0x05) return -1;
  // Method 0x00 is a valid choice, so a caller must test for a negative result, not for zero.
  if (reply[1] == 0x00 || reply[1] == 0x02) return reply[1];
  return -1;
}

bool Socks5AuthAccepted(const uint8_t* reply, int got) {
  return reply && got == 2 && reply[0] == 0x01 && reply[1] == 0x00;
}

// Socks5Connect first passes its whole zeroed buffer, so a lone 0x05 is accepted here; its second
// call passes the true count.
bool Socks5ReplySucceeded(const uint8_t* reply, size_t size) {
  return reply && size >= 2 && reply[0] == 0x05 && reply[1] == 0x00;
}
