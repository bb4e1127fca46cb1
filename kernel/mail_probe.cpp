// The mail-interface probe. Nothing in the module uses the mail library; the
// probe only mirrors what the client did at load.
#include "kernel/mail_probe.h"

#include <cstring>

namespace cn::kernel {

namespace {
const char* const kEntryNames[CMailProbe::kEntryCount] = {
    "MAPILogon",   "MAPISendMail", "MAPISendDocuments", "MAPIFindNext", "MAPIReadMail", "MAPIResolveName",
    "MAPIAddress", "MAPILogoff",   "MAPIFreeBuffer",    "MAPIDetails",  "MAPISaveMail"};
}  // namespace

CMailProbe::CMailProbe() {
  char value[2];
  cn::platform::ReadProfileString("MAIL", "MAPI", "0", value, sizeof value);
  if (value[0] == '\0' || strcmp(value, "0") == 0) return;
  library_ = cn::platform::OpenLibrary("MAPI32.dll");
  if (!library_) return;
  for (int i = 0; i < kEntryCount; ++i) entries_[i] = cn::platform::LibrarySymbol(library_, kEntryNames[i]);
  available_ = true;
  strcpy(client_, "outlook");
}

}  // namespace cn::kernel
