// Test helper: runs a program in this process's console with this
// process's standard handles and, each time the trigger file appears,
// removes it and sends every process of the console a Ctrl-C or a
// Ctrl-Break as a keyboard would; then exits with the program's exit code
// (66 when the console takes no event: a process without a console).
// Usage: ctrl_event TRIGGER c|break PROGRAM [ARGUMENT...]
#include <windows.h>

#include <cstring>
#include <string>

namespace {

// This process stays to report the program's exit code.
BOOL WINAPI Ignore(DWORD) { return TRUE; }

std::string Quoted(const char* arg) {
  std::string out(1, '"');
  for (const char* p = arg; *p; ++p) {
    if (*p == '"') out += '\\';
    out += *p;
  }
  out += '"';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  DWORD event = std::strcmp(argv[2], "break") == 0 ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
  SetConsoleCtrlHandler(Ignore, TRUE);
  std::string command;
  for (int i = 3; i < argc; ++i) {
    if (i > 3) command += ' ';
    command += Quoted(argv[i]);
  }
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &start, &child))
    return 65;
  while (WaitForSingleObject(child.hProcess, 5) == WAIT_TIMEOUT) {
    if (GetFileAttributesA(argv[1]) == INVALID_FILE_ATTRIBUTES) continue;
    DeleteFileA(argv[1]);
    if (!GenerateConsoleCtrlEvent(event, 0)) {
      TerminateProcess(child.hProcess, 66);
      return 66;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  return static_cast<int>(code);
}
