// The console, the clock and the process on Windows: standard output,
// error and input, the console's stop events, the local time and the
// exit.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/files_win32.h"

namespace platform {
namespace {

using win32::Chunk;
using win32::LastError;

// The first stop asked for, as a POSIX signal number: 2 for Ctrl-C and
// Ctrl-Break, 1 for the console closed, log-off and shutdown. The console's
// handler sets it on a thread of its own, so it is a lone volatile LONG
// and in no struct.
volatile LONG stopSignal = 0;

int WriteAllTo(HANDLE handle, const char* bytes, std::size_t count) {
  while (count > 0) {
    DWORD put = 0;
    if (!WriteFile(handle, bytes, Chunk(count), &put, nullptr)) return LastError();
    if (put == 0) return ERROR_DISK_FULL;
    bytes += put;
    count -= put;
  }
  return 0;
}

BOOL WINAPI NoteStop(DWORD event) {
  LONG number = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 2 : 1;
  InterlockedCompareExchange(&stopSignal, number, 0);
  if (number == 2) return TRUE;
  // Closing the console, log-off and shutdown end the process once this
  // returns: the run ends itself after its undo, in the meantime.
  Sleep(INFINITE);
  return TRUE;
}

// Set once before any output, where POSIX sets SIGPIPE's disposition: a
// setting of the process rather than of a run, and no handler reads it.
bool quietOnClosedOutput = false;

}  // namespace

void Init() {
  // File names are taken in the code page the console shows them in.
  UINT console = GetConsoleOutputCP();
  if (console != 0 && console == GetOEMCP()) SetFileApisToOEM();
}

void CatchStopSignals() { SetConsoleCtrlHandler(NoteStop, TRUE); }

void DefaultStopSignals() { SetConsoleCtrlHandler(NoteStop, FALSE); }

int StopSignal() { return static_cast<int>(stopSignal); }

void EndQuietlyOnClosedOutput() { quietOnClosedOutput = true; }

int WriteStdout(const char* bytes, std::size_t count) {
  int code = WriteAllTo(GetStdHandle(STD_OUTPUT_HANDLE), bytes, count);
  // Windows says ERROR_NO_DATA for a pipe closed by its reader, Wine
  // ERROR_PIPE_NOT_CONNECTED.
  if (quietOnClosedOutput && (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE ||
                              code == ERROR_PIPE_NOT_CONNECTED))
    ExitProcess(static_cast<UINT>(code));
  return code;
}

int WriteStderr(const char* bytes, std::size_t count) {
  return WriteAllTo(GetStdHandle(STD_ERROR_HANDLE), bytes, count);
}

int ReadStdinByte(int* byte) {
  unsigned char c;
  DWORD n = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr)) {
    int code = LastError();
    // A finished pipe is the end of input.
    if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF) return code;
    n = 0;
  }
  *byte = n == 0 ? -1 : c;
  return 0;
}

void UnreadStdinByte() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (GetFileType(input) == FILE_TYPE_DISK) SetFilePointer(input, -1, nullptr, FILE_CURRENT);
}

LocalTime Now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wHour, t.wMinute, t.wSecond, t.wDay, t.wMonth, t.wYear};
}

void EndBySignal(int) { ExitProcess(STATUS_CONTROL_C_EXIT); }

void ExitNow(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace platform
