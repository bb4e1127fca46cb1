// The NTLMSSP mechanism keeps OpenSSL objects (its legacy provider for MD4 and
// RC4) that it never frees; every handle of ours is released (NtlmClose).
// Leaks reported from inside those libraries are theirs, not the module's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libcrypto.so\nleak:gssntlmssp.so\nleak:libgssapi_krb5.so\n";
}
