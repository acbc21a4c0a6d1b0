// How a stored path is taken apart on Windows, where the system itself
// maps drives and finds names whatever their case. Internal to the Win32
// side.
#ifndef PATHHOP_PLATFORM_WIN32_LOOKUP_WIN32_H_
#define PATHHOP_PLATFORM_WIN32_LOOKUP_WIN32_H_

#include <string>

namespace platform::win32 {

// The directory part of path with its final mark, empty for none.
std::string DirectoryOf(const std::string& path);

}  // namespace platform::win32

#endif  // PATHHOP_PLATFORM_WIN32_LOOKUP_WIN32_H_
