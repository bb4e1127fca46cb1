/* A program of MSVC's kind (COFF objects, MSVC's calling names), linked with
   an MSVC-compatible linker against the kit's ClientNetwork.lib: it prints the
   version that the loaded ClientNetwork.dll reports. No C library, so that
   no MSVC runtime is needed; the few system calls come from kernel32. */
typedef void* HANDLE;
typedef unsigned long DWORD;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written,
                                              void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) const char* GetModuleVersion(void);

void start(void) {
  const char* v = GetModuleVersion();
  DWORD n = 0, written = 0;
  while (v[n]) ++n;
  WriteFile(GetStdHandle((DWORD)-11), v, n, &written, 0);
  ExitProcess(written == n && n > 0 ? 0 : 1);
}
