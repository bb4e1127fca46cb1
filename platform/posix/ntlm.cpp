// The NTLM provider on Linux: GSSAPI with the NTLMSSP mechanism, loaded at
// run time so that the module has no link-time dependency on it. Without the
// library or its NTLMSSP plugin the acquire step fails and only the NTLM
// attempts are affected. Nothing here logs: the names and statuses may carry
// user names, and the password never leaves the acquire call.
#include "platform/platform.h"
#include "platform/test_hooks.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <string>

namespace cn::platform {

namespace {

// The few GSSAPI types and constants used (the C bindings of RFC 2744).
typedef uint32_t OM_uint32;
struct gss_OID_desc {
  OM_uint32 length;
  void* elements;
};
typedef gss_OID_desc* gss_OID;
struct gss_OID_set_desc {
  size_t count;
  gss_OID elements;
};
typedef gss_OID_set_desc* gss_OID_set;
struct gss_buffer_desc {
  size_t length;
  void* value;
};
typedef gss_buffer_desc* gss_buffer_t;
typedef void* gss_name_t;
typedef void* gss_cred_id_t;
typedef void* gss_ctx_id_t;

const OM_uint32 kGssComplete = 0;
const OM_uint32 kGssContinueNeeded = 1;
const OM_uint32 kGssErrorMask = 0xFFFF0000u;
const int kGssInitiate = 1;
const int kGssCode = 1;
const int kMechCode = 2;

unsigned char kUserNameOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x01, 0x01};
unsigned char kHostServiceOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x01, 0x04};
unsigned char kNtlmsspOid[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0a};
gss_OID_desc g_userName = {sizeof kUserNameOid, kUserNameOid};
gss_OID_desc g_hostService = {sizeof kHostServiceOid, kHostServiceOid};
gss_OID_desc g_ntlmssp = {sizeof kNtlmsspOid, kNtlmsspOid};

const char kDefaultLibrary[] = "libgssapi_krb5.so.2";

struct Gss {
  OM_uint32 (*import_name)(OM_uint32*, gss_buffer_t, gss_OID, gss_name_t*);
  OM_uint32 (*acquire_cred_with_password)(OM_uint32*, gss_name_t, gss_buffer_t, OM_uint32, gss_OID_set, int,
                                          gss_cred_id_t*, gss_OID_set*, OM_uint32*);
  OM_uint32 (*init_sec_context)(OM_uint32*, gss_cred_id_t, gss_ctx_id_t*, gss_name_t, gss_OID, OM_uint32, OM_uint32,
                                void*, gss_buffer_t, gss_OID*, gss_buffer_t, OM_uint32*, OM_uint32*);
  OM_uint32 (*release_buffer)(OM_uint32*, gss_buffer_t);
  OM_uint32 (*delete_sec_context)(OM_uint32*, gss_ctx_id_t*, gss_buffer_t);
  OM_uint32 (*release_cred)(OM_uint32*, gss_cred_id_t*);
  OM_uint32 (*release_name)(OM_uint32*, gss_name_t*);
  OM_uint32 (*display_status)(OM_uint32*, OM_uint32, int, gss_OID, OM_uint32*, gss_buffer_t);
};

std::mutex g_loadLock;
// The NTLMSSP mechanism is not safe to enter from two threads at once: it
// reaches helper libraries (winbind client) that format into static buffers.
// Every call into the provider therefore goes through this lock; the calls
// are short and local, so exchanges on other threads only wait a moment.
std::mutex g_callLock;
std::string g_libraryName = kDefaultLibrary;
// Tables are loaded once per library name and never freed: exchanges on other
// threads may still hold them, and the library stays loaded (RTLD_NODELETE),
// since unloading GSSAPI with its mechanism plugins is not safe.
const Gss* g_table = nullptr;
std::string g_tableName;

template <typename F>
bool Bind(void* lib, const char* name, F* out) {
  void* sym = dlsym(lib, name);
  if (!sym) return false;
  *out = reinterpret_cast<F>(sym);
  return true;
}

const Gss* LoadTable() {
  std::lock_guard<std::mutex> hold(g_loadLock);
  if (g_table && g_tableName == g_libraryName) return g_table;
  void* lib = dlopen(g_libraryName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!lib) return nullptr;
  Gss* t = new (std::nothrow) Gss();
  if (!t) return nullptr;
  bool ok = Bind(lib, "gss_import_name", &t->import_name) &&
            Bind(lib, "gss_acquire_cred_with_password", &t->acquire_cred_with_password) &&
            Bind(lib, "gss_init_sec_context", &t->init_sec_context) &&
            Bind(lib, "gss_release_buffer", &t->release_buffer) &&
            Bind(lib, "gss_delete_sec_context", &t->delete_sec_context) &&
            Bind(lib, "gss_release_cred", &t->release_cred) && Bind(lib, "gss_release_name", &t->release_name) &&
            Bind(lib, "gss_display_status", &t->display_status);
  if (!ok) {
    delete t;
    return nullptr;
  }
  g_table = t;
  g_tableName = g_libraryName;
  return t;
}

}  // namespace

struct NtlmExchange {
  const Gss* gss = nullptr;
  gss_cred_id_t cred = nullptr;
  gss_ctx_id_t ctx = nullptr;
  gss_name_t target = nullptr;
  char error[256] = {0};
};

namespace {

// Records a failure; the GSSAPI status texts name the failing routine and
// mechanism, never the password.
void SetError(NtlmExchange* h, const char* step, OM_uint32 major, OM_uint32 minor) {
  int n = snprintf(h->error, sizeof h->error, "%s failed (0x%08x/%u)", step, major, minor);
  if (!h->gss || n < 0 || static_cast<size_t>(n) >= sizeof h->error) return;
  const OM_uint32 codes[2] = {major, minor};
  const int types[2] = {kGssCode, kMechCode};
  for (int i = 0; i < 2; ++i) {
    if (!codes[i]) continue;
    OM_uint32 more = 0, m = 0;
    gss_buffer_desc text = {0, nullptr};
    if (h->gss->display_status(&m, codes[i], types[i], &g_ntlmssp, &more, &text) == kGssComplete && text.value) {
      size_t used = strlen(h->error);
      snprintf(h->error + used, sizeof h->error - used, ": %.*s", static_cast<int>(text.length),
               static_cast<const char*>(text.value));
      h->gss->release_buffer(&m, &text);
    }
  }
}

bool Step(NtlmExchange* h, const char* stepName, gss_buffer_t input, uint8_t* out, size_t cap, size_t* len) {
  if (!h || !h->gss || !h->cred || !out || !len) return false;
  std::lock_guard<std::mutex> hold(g_callLock);
  OM_uint32 minor = 0, flags = 0;
  gss_buffer_desc token = {0, nullptr};
  OM_uint32 major = h->gss->init_sec_context(&minor, h->cred, &h->ctx, h->target, &g_ntlmssp, 0, 0, nullptr, input,
                                             nullptr, &token, &flags, nullptr);
  bool ok = !(major & kGssErrorMask) && (major == kGssComplete || major == kGssContinueNeeded);
  if (!ok) SetError(h, stepName, major, minor);
  if (ok && (token.length == 0 || token.length > cap)) {
    snprintf(h->error, sizeof h->error, "%s: token of %zu bytes does not fit", stepName, token.length);
    ok = false;
  }
  if (ok) {
    memcpy(out, token.value, token.length);
    *len = token.length;
  }
  if (token.value) {
    // The answer token is derived from the password: clear it before release.
    WipeSecret(token.value, token.length);
    h->gss->release_buffer(&minor, &token);
  }
  return ok;
}

}  // namespace

NtlmHandle NtlmOpen() { return new (std::nothrow) NtlmExchange(); }

bool NtlmAcquire(NtlmHandle h, const char* user, const char* password, const char* domain, const char* target) {
  if (!h || !user || !password || !domain || !target) return false;
  h->gss = LoadTable();
  if (!h->gss) {
    snprintf(h->error, sizeof h->error, "GSSAPI library not available");
    return false;
  }
  std::lock_guard<std::mutex> hold(g_callLock);
  // "DOMAIN\user", or the bare user name when there is no domain.
  std::string principal = domain[0] ? std::string(domain) + "\\" + user : std::string(user);
  OM_uint32 minor = 0;
  gss_buffer_desc nameText = {principal.size(), &principal[0]};
  gss_name_t name = nullptr;
  OM_uint32 major = h->gss->import_name(&minor, &nameText, &g_userName, &name);
  if (major != kGssComplete) {
    SetError(h, "import user name", major, minor);
    return false;
  }
  gss_buffer_desc secret = {strlen(password), const_cast<char*>(password)};
  gss_OID_set_desc mechs = {1, &g_ntlmssp};
  major = h->gss->acquire_cred_with_password(&minor, name, &secret, 0, &mechs, kGssInitiate, &h->cred, nullptr,
                                             nullptr);
  h->gss->release_name(&minor, &name);
  if (major != kGssComplete) {
    SetError(h, "acquire credentials", major, minor);
    h->cred = nullptr;
    return false;
  }
  gss_buffer_desc targetText = {strlen(target), const_cast<char*>(target)};
  major = h->gss->import_name(&minor, &targetText, &g_hostService, &h->target);
  if (major != kGssComplete) {
    SetError(h, "import target name", major, minor);
    h->target = nullptr;
    return false;
  }
  return true;
}

bool NtlmFirstToken(NtlmHandle h, uint8_t* out, size_t cap, size_t* len) {
  if (!h || h->ctx) return false;
  return Step(h, "first token", nullptr, out, cap, len);
}

bool NtlmAnswerChallenge(NtlmHandle h, const uint8_t* challenge, size_t challengeLen, uint8_t* out, size_t cap,
                         size_t* len) {
  if (!h || !h->ctx || !challenge || challengeLen == 0) return false;
  gss_buffer_desc input = {challengeLen, const_cast<uint8_t*>(challenge)};
  return Step(h, "answer to challenge", &input, out, cap, len);
}

void NtlmLastError(NtlmHandle h, char* out, size_t size) {
  if (!out || size == 0) return;
  snprintf(out, size, "%s", h ? h->error : "no exchange");
}

void NtlmClose(NtlmHandle h) {
  if (!h) return;
  if (h->gss) {
    std::lock_guard<std::mutex> hold(g_callLock);
    OM_uint32 minor = 0;
    if (h->ctx) h->gss->delete_sec_context(&minor, &h->ctx, nullptr);
    if (h->cred) h->gss->release_cred(&minor, &h->cred);
    if (h->target) h->gss->release_name(&minor, &h->target);
  }
  delete h;
}

void SetNtlmLibraryForTest(const char* name) {
  std::lock_guard<std::mutex> hold(g_loadLock);
  g_libraryName = name ? name : kDefaultLibrary;
}

}  // namespace cn::platform
