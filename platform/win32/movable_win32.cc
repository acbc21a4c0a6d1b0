// What a preview of a run asks of a planned move without changing
// anything, on Windows.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/movable_win32.h"

namespace platform {

int SourceRefusal(const FilePlan& plan) { return win32::MovableFile(FromPath(plan)); }

int DestinationRefusal(const FilePlan& plan) {
  DWORD attributes = GetFileAttributesA(DirectoryName(plan.toDir).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return 0;
  return kErrorPathNotFound;
}

bool BaseLockHeld(const std::string& path) {
  File lock = kNoFile;
  // Windows has no test of a lock: LockBase's shared lock, let go at once.
  int code = LockBase(path, &lock);
  UnlockBase(lock);
  return code == kErrorSharingViolation;
}

}  // namespace platform
