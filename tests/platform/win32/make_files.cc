// Test helper: creates directories and files through the ANSI or the OEM
// file functions, as a Windows program does with the 8-bit names of its
// configuration. The names come in hex, since a command line reaches the
// program through the Unix locale, which would not keep every byte. A
// name ending in a backslash is a directory; a file holds its own name.
// Usage: make_files ansi|oem HEX...
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string FromHex(const char* hex) {
  std::string bytes;
  for (; hex[0] != '\0' && hex[1] != '\0'; hex += 2) {
    char pair[3] = {hex[0], hex[1], '\0'};
    bytes += static_cast<char>(std::strtoul(pair, nullptr, 16));
  }
  return bytes;
}

bool Make(const std::string& name) {
  if (name.back() == '\\')
    return CreateDirectoryA(name.substr(0, name.size() - 1).c_str(), nullptr) != 0;
  HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool written = WriteFile(file, name.data(), static_cast<DWORD>(name.size()), &put, nullptr) &&
                 put == name.size();
  return CloseHandle(file) && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  if (std::strcmp(argv[1], "oem") == 0) SetFileApisToOEM();
  for (int i = 2; i < argc; ++i) {
    if (!Make(FromHex(argv[i]))) {
      std::printf("failed %s %lu\n", argv[i], GetLastError());
      return 1;
    }
  }
  return 0;
}
