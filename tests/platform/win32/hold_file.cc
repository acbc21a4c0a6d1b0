// Test helper: holds a file open the way another Windows program would,
// with read and write sharing, with none, or sharing everything and
// holding the lock of byte 0 for writing, until its standard input ends.
// Usage: hold_file FILE shared|exclusive|locked
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  bool locked = std::strcmp(argv[2], "locked") == 0;
  DWORD share = locked ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                : std::strcmp(argv[2], "shared") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                                      : 0;
  HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("failed %lu\n", GetLastError());
    return 1;
  }
  OVERLAPPED at{};
  if (locked && !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    std::printf("failed %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char byte;
  DWORD got = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(in, &byte, 1, &got, nullptr) && got == 1) {
  }
  CloseHandle(file);
  return 0;
}
