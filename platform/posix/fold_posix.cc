// How the POSIX build folds the letters of file names: ASCII only, as its
// lookup of stored names compares them. An 8-bit name is found on disk
// in Wine's spelling, whose letters it does not fold.
#include "platform/platform.h"

namespace platform {

char FoldedChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace platform
