// Only plain files move: a FIFO, socket, device or directory under a base
// file's name is never opened, and a symbolic link moves as a link only
// when its target is absolute, so that it names the same file from its
// new place (across volumes it is made anew). Internal to the POSIX side.
#ifndef PATHHOP_PLATFORM_POSIX_MOVABLE_POSIX_H_
#define PATHHOP_PLATFORM_POSIX_MOVABLE_POSIX_H_

#include <cstdint>
#include <string>
#include <utility>

namespace platform::posix {

// Whether the file at path may move: 0 for a plain file (*linkTarget
// empty) or a link with an absolute target (*linkTarget set to it),
// kErrorAccessDenied for anything else, or the code of a failed lstat.
// *identity, when given, gets the file's device and inode (of the link
// itself for a link).
int MovableFile(const std::string& path, std::string* linkTarget,
                std::pair<std::uint64_t, std::uint64_t>* identity = nullptr);

// The same for name relative to the directory dir (AT_FDCWD for a path).
int MovableFileAt(int dir, const char* name, std::string* linkTarget,
                  std::pair<std::uint64_t, std::uint64_t>* identity = nullptr);

// The same for name relative to the directory dir, as it is now.
int MovableAt(int dir, const char* name);

// Whether a and b are both links to one target.
bool SameLink(const std::string& a, const std::string& b);

}  // namespace platform::posix

#endif  // PATHHOP_PLATFORM_POSIX_MOVABLE_POSIX_H_
