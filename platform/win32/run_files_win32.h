// What the Win32 side keeps of the files a run looks at, in one struct
// whose life BeginRunFiles begins and EndRunFiles ends (platform.h): the
// copies still to flush. Windows finds names and directories itself, so
// there are no listings or handles to keep. Internal to the Win32 side.
#ifndef PATHHOP_PLATFORM_WIN32_RUN_FILES_WIN32_H_
#define PATHHOP_PLATFORM_WIN32_RUN_FILES_WIN32_H_

#include <string>
#include <vector>

namespace platform::win32 {

struct RunFiles {
  // The copies made since the last FlushCopies (move_win32.cc).
  std::vector<std::string> pendingCopies;
};

extern RunFiles runFiles;

}  // namespace platform::win32

#endif  // PATHHOP_PLATFORM_WIN32_RUN_FILES_WIN32_H_
