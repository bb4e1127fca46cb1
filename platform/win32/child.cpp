// Child processes on Windows: CreateProcess with the output on a pipe. A
// request to end is a named event of the child's (its OnEndRequest waits on
// it); forcing is TerminateProcess.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/common/port.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

struct cn::platform::ChildObject {
  HANDLE process = nullptr;
  HANDLE output = nullptr;  // the reading end of the output pipe
  DWORD id = 0;
};

namespace cn::platform {

namespace {

const int kKilledCode = 128 + 9;

void SetError(char* error, size_t size, const std::string& text) {
  if (error && size > 0) std::snprintf(error, size, "%s", text.c_str());
}

std::string SystemText(DWORD code) {
  char text[512] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
    text[--n] = '\0';
  return n > 0 ? std::string(text) : "error " + std::to_string(code);
}

// One argument of a command line, as the C runtime splits it again.
std::string Quote(const std::string& s) {
  if (!s.empty() && s.find_first_of(" \t\"") == std::string::npos) return s;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : s) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

// The event a process waits on for a request to end.
std::string EndEventName(DWORD id) { return "Local\\cn-end-request-" + std::to_string(id); }

// Only the pipe ends made for one child are inheritable while it starts, so
// children started at once on two threads never take each other's.
std::mutex g_starting;

std::atomic<void (*)(int)> g_endHandler{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD) {
  if (void (*handler)(int) = g_endHandler.load()) handler(SIGINT);
  return TRUE;
}

DWORD WINAPI WaitForEndRequest(void* event) {
  void (*handler)(int) = nullptr;
  if (WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0 && (handler = g_endHandler.load()))
    handler(SIGTERM);
  return 0;
}

}  // namespace

Child port::StartChild(const char* const* argv, size_t argc, const char* input, size_t inputSize, char* error,
                       size_t errorSize) {
  const std::string program = argv[0];
  std::string line;
  for (size_t i = 0; i < argc; ++i) line += (i ? " " : "") + Quote(argv[i]);

  std::lock_guard<std::mutex> hold(g_starting);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, in = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
    SetError(error, errorSize, "pipe: " + SystemText(GetLastError()));
    return nullptr;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  if (inputSize > 0) {
    HANDLE inWrite = nullptr;
    DWORD written = 0;
    const bool whole = CreatePipe(&in, &inWrite, &inherit, 4096) &&
                       SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0) &&
                       WriteFile(inWrite, input, static_cast<DWORD>(inputSize), &written, nullptr) &&
                       written == inputSize;
    if (inWrite) CloseHandle(inWrite);
    if (!whole) {
      if (in) CloseHandle(in);
      CloseHandle(outRead);
      CloseHandle(outWrite);
      SetError(error, errorSize, "cannot write the standard input of " + program);
      return nullptr;
    }
  } else {
    in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  }
  STARTUPINFOA si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = outWrite;
  si.hStdError = outWrite;
  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof pi);
  const BOOL ok = CreateProcessA(argv[0], &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                                 &pi);
  const DWORD why = GetLastError();
  if (in && in != INVALID_HANDLE_VALUE) CloseHandle(in);
  CloseHandle(outWrite);
  if (!ok) {
    CloseHandle(outRead);
    SetError(error, errorSize, program + ": " + SystemText(why));
    return nullptr;
  }
  CloseHandle(pi.hThread);
  Child c = new (std::nothrow) ChildObject;
  if (!c) {
    TerminateProcess(pi.hProcess, kKilledCode);
    CloseHandle(pi.hProcess);
    CloseHandle(outRead);
    SetError(error, errorSize, "out of memory");
    return nullptr;
  }
  c->process = pi.hProcess;
  c->output = outRead;
  c->id = pi.dwProcessId;
  return c;
}

int ChildRead(Child c, char* buf, int size) {
  if (!c || !c->output || size <= 0) return -1;
  DWORD n = 0;
  if (ReadFile(c->output, buf, static_cast<DWORD>(size), &n, nullptr)) return static_cast<int>(n);
  // Every writer has closed its end.
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

int ChildWait(Child c, int timeoutMs) {
  if (!c || !c->process) return -1;
  if (WaitForSingleObject(c->process, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0)
    return -1;
  DWORD code = 255;
  GetExitCodeProcess(c->process, &code);
  return static_cast<int>(code);
}

void ChildStop(Child c, bool force) {
  if (!c || !c->process) return;
  if (!force) {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, EndEventName(c->id).c_str());
    if (event) {
      SetEvent(event);
      CloseHandle(event);
    }
    return;
  }
  TerminateProcess(c->process, kKilledCode);
}

uint32_t ChildId(Child c) { return c ? c->id : 0; }

void ChildClose(Child c) {
  if (!c) return;
  if (c->output) CloseHandle(c->output);
  if (c->process) CloseHandle(c->process);
  delete c;
}

uint32_t ProcessId() { return GetCurrentProcessId(); }

bool OnEndRequest(void (*handler)(int)) {
  if (!handler) return false;
  g_endHandler.store(handler);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, EndEventName(GetCurrentProcessId()).c_str());
  if (!event) return false;
  HANDLE waiter = CreateThread(nullptr, 0, WaitForEndRequest, event, 0, nullptr);
  if (!waiter) return false;
  CloseHandle(waiter);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  return true;
}

}  // namespace cn::platform
