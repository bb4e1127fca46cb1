// The NTLM provider on Windows: the security support provider interface,
// loaded at run time. The provider library is taken from the system directory
// by its full path, never by a search that would look in the executable's or
// the current directory first (where a planted library of the same name
// would be loaded and handed the user's password). Nothing here logs.
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "platform/win32/win32.h"

#define SECURITY_WIN32
#include <security.h>
#include <sspi.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace cn::platform {

namespace {

const char kDefaultLibrary[] = "secur32.dll";
const char kPackage[] = "NTLM";
// A connection-oriented exchange and nothing more. Proxy authentication
// never uses the context to sign, seal or delegate, and asking for those
// (0xA1F: delegate, mutual authentication, replay and sequence detection,
// confidentiality, DCE style, connection) makes providers that insist on
// them (Wine's, through Samba) refuse a proxy's challenge that offers no
// session security, which is the common case.
const ULONG kFirstRequirements = ISC_REQ_CONNECTION;

std::mutex g_loadLock;
std::string g_libraryName = kDefaultLibrary;
// The table is loaded once per library name and the library stays loaded:
// exchanges on other threads may still be using it.
PSecurityFunctionTableA g_table = nullptr;
std::string g_tableName;

PSecurityFunctionTableA LoadTable() {
  std::lock_guard<std::mutex> hold(g_loadLock);
  if (g_table && g_tableName == g_libraryName) return g_table;
  // A bare name is opened in the system directory only.
  Library lib = OpenLibrary(g_libraryName.c_str());
  INIT_SECURITY_INTERFACE_A init = reinterpret_cast<INIT_SECURITY_INTERFACE_A>(LibrarySymbol(lib,
                                                                                             "InitSecurityInterfaceA"));
  PSecurityFunctionTableA table = init ? init() : nullptr;
  if (table && (!table->AcquireCredentialsHandleA || !table->InitializeSecurityContextA ||
                !table->DeleteSecurityContext || !table->FreeCredentialsHandle))
    table = nullptr;
  if (!table) {
    CloseLibrary(lib);
    return nullptr;
  }
  g_table = table;
  g_tableName = g_libraryName;
  return table;
}

}  // namespace

struct NtlmExchange {
  PSecurityFunctionTableA sspi = nullptr;
  CredHandle cred;
  bool haveCred = false;
  CtxtHandle ctx;
  bool haveCtx = false;
  std::string target;
  char error[256] = {0};
};

namespace {

void SetError(NtlmExchange* h, const char* step, SECURITY_STATUS status) {
  snprintf(h->error, sizeof h->error, "%s failed (0x%08lx)", step, static_cast<unsigned long>(status));
}

bool Step(NtlmExchange* h, const char* stepName, const uint8_t* input, size_t inputLen, uint8_t* out, size_t cap,
          size_t* len) {
  if (!h || !h->sspi || !h->haveCred || !out || !len) return false;
  if (cap > 0xFFFFFFFFu || inputLen > 0xFFFFFFFFu) return false;
  SecBuffer inBuf;
  inBuf.BufferType = SECBUFFER_TOKEN;
  inBuf.cbBuffer = static_cast<ULONG>(inputLen);
  inBuf.pvBuffer = const_cast<uint8_t*>(input);
  SecBufferDesc inDesc;
  inDesc.ulVersion = SECBUFFER_VERSION;
  inDesc.cBuffers = 1;
  inDesc.pBuffers = &inBuf;
  SecBuffer outBuf;
  outBuf.BufferType = SECBUFFER_TOKEN;
  outBuf.cbBuffer = static_cast<ULONG>(cap);
  outBuf.pvBuffer = out;
  SecBufferDesc outDesc;
  outDesc.ulVersion = SECBUFFER_VERSION;
  outDesc.cBuffers = 1;
  outDesc.pBuffers = &outBuf;
  ULONG attributes = 0;
  TimeStamp expiry;
  bool first = input == nullptr;
  SECURITY_STATUS status = h->sspi->InitializeSecurityContextA(&h->cred, first ? nullptr : &h->ctx,
                                                               const_cast<char*>(h->target.c_str()),
                                                               first ? kFirstRequirements : 0, 0, SECURITY_NETWORK_DREP,
                                                               first ? nullptr : &inDesc, 0, &h->ctx, &outDesc,
                                                               &attributes, &expiry);
  if (status < 0) {
    // An error; a first call that failed leaves no context behind.
    SetError(h, stepName, status);
    WipeSecret(out, cap);
    return false;
  }
  h->haveCtx = true;
  if (outBuf.cbBuffer == 0 || outBuf.cbBuffer > cap) {
    snprintf(h->error, sizeof h->error, "%s: token of %lu bytes does not fit", stepName,
             static_cast<unsigned long>(outBuf.cbBuffer));
    WipeSecret(out, cap);
    return false;
  }
  *len = outBuf.cbBuffer;
  return true;
}

}  // namespace

NtlmHandle NtlmOpen() { return new (std::nothrow) NtlmExchange(); }

bool NtlmAcquire(NtlmHandle h, const char* user, const char* password, const char* domain, const char* target) {
  if (!h || !user || !password || !domain || !target || h->haveCred) return false;
  h->sspi = LoadTable();
  if (!h->sspi) {
    snprintf(h->error, sizeof h->error, "security support provider not available");
    return false;
  }
  try {
    h->target = target;
  } catch (...) {
    snprintf(h->error, sizeof h->error, "out of memory");
    return false;
  }
  SEC_WINNT_AUTH_IDENTITY_A identity;
  memset(&identity, 0, sizeof identity);
  identity.User = reinterpret_cast<unsigned char*>(const_cast<char*>(user));
  identity.UserLength = static_cast<unsigned long>(strlen(user));
  identity.Domain = reinterpret_cast<unsigned char*>(const_cast<char*>(domain));
  identity.DomainLength = static_cast<unsigned long>(strlen(domain));
  identity.Password = reinterpret_cast<unsigned char*>(const_cast<char*>(password));
  identity.PasswordLength = static_cast<unsigned long>(strlen(password));
  identity.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
  TimeStamp expiry;
  SECURITY_STATUS status = h->sspi->AcquireCredentialsHandleA(nullptr, const_cast<char*>(kPackage),
                                                              SECPKG_CRED_OUTBOUND, nullptr, &identity, nullptr,
                                                              nullptr, &h->cred, &expiry);
  if (status != SEC_E_OK) {
    SetError(h, "acquire credentials", status);
    return false;
  }
  h->haveCred = true;
  return true;
}

bool NtlmFirstToken(NtlmHandle h, uint8_t* out, size_t cap, size_t* len) {
  if (!h || h->haveCtx) return false;
  return Step(h, "first token", nullptr, 0, out, cap, len);
}

bool NtlmAnswerChallenge(NtlmHandle h, const uint8_t* challenge, size_t challengeLen, uint8_t* out, size_t cap,
                         size_t* len) {
  if (!h || !h->haveCtx || !challenge || challengeLen == 0) return false;
  return Step(h, "answer to challenge", challenge, challengeLen, out, cap, len);
}

void NtlmLastError(NtlmHandle h, char* out, size_t size) {
  if (!out || size == 0) return;
  snprintf(out, size, "%s", h ? h->error : "no exchange");
}

void NtlmClose(NtlmHandle h) {
  if (!h) return;
  if (h->sspi) {
    if (h->haveCtx) h->sspi->DeleteSecurityContext(&h->ctx);
    if (h->haveCred) h->sspi->FreeCredentialsHandle(&h->cred);
  }
  delete h;
}

void SetNtlmLibraryForTest(const char* name) {
  std::lock_guard<std::mutex> hold(g_loadLock);
  g_libraryName = name ? name : kDefaultLibrary;
}

}  // namespace cn::platform
