// What the Win32 files share: a File as a HANDLE and back, the last
// error as a code, and the most bytes one ReadFile or WriteFile is asked
// for. Internal to the Win32 side.
#ifndef PATHHOP_PLATFORM_WIN32_FILES_WIN32_H_
#define PATHHOP_PLATFORM_WIN32_FILES_WIN32_H_

#include <windows.h>

#include <cstddef>

#include "platform/platform.h"

namespace platform::win32 {

inline HANDLE AsHandle(File file) { return reinterpret_cast<HANDLE>(file); }
inline File AsFile(HANDLE handle) { return reinterpret_cast<File>(handle); }

inline int LastError() { return static_cast<int>(GetLastError()); }

inline DWORD Chunk(std::size_t count) {
  return count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
}

}  // namespace platform::win32

#endif  // PATHHOP_PLATFORM_WIN32_FILES_WIN32_H_
