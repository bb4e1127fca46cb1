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
  m_lib = cn::platform::OpenLibrary("MAPI32.dll");
  if (!m_lib) return;
  for (int i = 0; i < kEntryCount; ++i) m_apfn[i] = cn::platform::LibrarySymbol(m_lib, kEntryNames[i]);
  m_bAvailable = true;
  strcpy(m_szClient, "outlook");
}

}  // namespace cn::kernel
