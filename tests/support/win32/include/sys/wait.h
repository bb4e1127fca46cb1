#pragma once
// The waitpid-style status words and the non-reaping waitid() check that the
// test sources use, for the children of testsupport::Process on Windows: its
// statuses are exit code << 8, or the signal number for a child that was
// stopped as if by a signal (TerminateProcess with 128 + signal).
#include <windows.h>

#define WIFEXITED(s) (((s) & 0x7f) == 0)
#define WEXITSTATUS(s) (((s) >> 8) & 0xff)
#define WIFSIGNALED(s) (((s) & 0x7f) != 0)
#define WTERMSIG(s) ((s) & 0x7f)

typedef int idtype_t;
typedef unsigned id_t;
#define P_PID 1
#define WEXITED 4
#define WNOHANG 1
#define WNOWAIT 0x01000000

typedef struct {
  int si_pid;
} siginfo_t;

// Only what the tests ask: has process `id` ended (without reaping it)?
// Sets si_pid to id when it has, 0 while it runs. A process that can no
// longer be opened has ended.
inline int waitid(idtype_t, id_t id, siginfo_t* info, int) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  bool ended = !h || WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  if (h) CloseHandle(h);
  info->si_pid = ended ? static_cast<int>(id) : 0;
  return 0;
}
