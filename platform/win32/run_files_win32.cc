// The life of what the Win32 side keeps of a run's files
// (run_files_win32.h): it holds no handle, so its end only forgets.
#include "platform/win32/run_files_win32.h"

#include "platform/platform.h"

namespace platform {

namespace win32 {

RunFiles runFiles;

}  // namespace win32

void BeginRunFiles() { EndRunFiles(); }

void EndRunFiles() { win32::runFiles = win32::RunFiles{}; }

}  // namespace platform
