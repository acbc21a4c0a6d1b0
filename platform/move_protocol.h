// The move across volumes, as both platforms carry it out, and the name
// of its temporary file. The files of several areas go in one batch, so
// that their copies are flushed at once rather than one by one.
//
// 1. Each source of the batch is copied to a temporary file in its
//    destination directory, with its owner and group (where the run may
//    set them), its mode and its modification time.
// 2. The copies are flushed to stable storage together: one syncfs of
//    each destination file system on Linux, FlushFileBuffers of each copy
//    on Windows, fsync of each elsewhere.
// 3. Each copy is renamed to its destination name, never replacing a file.
// 4. The destination directories are flushed, once each (on Windows each
//    rename is written through instead).
// 5. Only then are the sources removed, area by area.
//
// At every moment a complete file exists under the source or the
// destination name; a crash can leave a temporary file, never a partial
// file under a base's name. The run journal names the temporary files by
// the id in them, so that the next run removes what a killed one left.
#ifndef PATHHOP_PLATFORM_MOVE_PROTOCOL_H_
#define PATHHOP_PLATFORM_MOVE_PROTOCOL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

// What a planned move comes to before any system call, on both platforms:
// 0 for a file moved onto itself, the error code of a move that cannot be
// made (the source first), or -1 when the move is to be made.
inline int PlannedRefusal(const FilePlan& plan) {
  if (plan.lookupCode != 0) return plan.lookupCode;
  if (plan.onItself) return 0;
  if (!plan.sourceFound) return kErrorFileNotFound;
  if (plan.targetTaken) return kErrorAlreadyExists;
  return -1;
}

// ".pathhop-ID-N.tmp": the id of the run and a counter.
inline std::string TemporaryName(std::uint32_t id, unsigned counter) {
  return ".pathhop-" + std::to_string(id) + "-" + std::to_string(counter) + ".tmp";
}

// Whether name is a temporary file of the run with this id.
inline bool IsTemporaryOf(std::string_view name, std::uint32_t id) {
  std::string prefix = ".pathhop-" + std::to_string(id) + "-";
  if (name.size() <= prefix.size() + 4 || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - 4) != ".tmp")
    return false;
  for (char c : name.substr(prefix.size(), name.size() - prefix.size() - 4))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace platform

#endif  // PATHHOP_PLATFORM_MOVE_PROTOCOL_H_
