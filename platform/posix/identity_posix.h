// The POSIX side's identity of a file system, for its tests.
#ifndef PATHHOP_PLATFORM_POSIX_IDENTITY_POSIX_H_
#define PATHHOP_PLATFORM_POSIX_IDENTITY_POSIX_H_

#include <sys/types.h>

#include <cstdint>

#include "platform/platform.h"

namespace platform::posix {

// The file system id statfs gave (its two halves), where it is the file
// system's own: 0 where it is none or was made from the device number.
std::uint64_t OwnFileSystemId(const std::uint32_t halves[2], dev_t device);

// StatPath of name relative to the directory handle dir.
int StatNameAt(int dir, const char* name, FileState* state);

}  // namespace platform::posix

#endif  // PATHHOP_PLATFORM_POSIX_IDENTITY_POSIX_H_
