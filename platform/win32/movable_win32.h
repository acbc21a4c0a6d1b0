// Only plain files move: a directory or a reparse point (a link or a
// junction) under a base file's name is refused. Internal to the Win32
// side.
#ifndef PATHHOP_PLATFORM_WIN32_MOVABLE_WIN32_H_
#define PATHHOP_PLATFORM_WIN32_MOVABLE_WIN32_H_

#include <string>

namespace platform::win32 {

// 0 for a plain file or none (the move reports that), else
// kErrorAccessDenied.
int MovableFile(const std::string& path);

}  // namespace platform::win32

#endif  // PATHHOP_PLATFORM_WIN32_MOVABLE_WIN32_H_
