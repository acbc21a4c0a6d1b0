// Names compared whatever their letters' case, as the file system of this
// build compares them: byte by byte through the platform's fold
// (FoldedChar). Free of the operating system: the plan, the preview and
// the POSIX listings compare names by these.
#ifndef PATHHOP_PLATFORM_FOLD_H_
#define PATHHOP_PLATFORM_FOLD_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The name with each byte folded.
std::string Folded(std::string_view name);
// Whether a and b name the same file whatever their case.
bool SameFolded(std::string_view a, std::string_view b);
// A hash of the folded name: names that are the same folded hash alike.
std::uint64_t FoldedHash(std::string_view name);

}  // namespace platform

#endif  // PATHHOP_PLATFORM_FOLD_H_
