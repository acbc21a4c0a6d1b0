// Which files may move on Windows (see movable_win32.h), and what a
// preview of a run asks of a planned move without changing anything.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/movable_win32.h"

namespace platform {

int SourceRefusal(const std::string& path) { return win32::MovableFile(path); }

int DestinationRefusal(const std::string& directory) {
  DWORD attributes = GetFileAttributesA(directory.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return 0;
  return kErrorPathNotFound;
}

namespace win32 {

int MovableFile(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return kErrorAccessDenied;
  return 0;
}

}  // namespace win32
}  // namespace platform
