// The move across volumes, and the name of its temporary file. The
// stages are written once, in platform/move_protocol.cc, over the small
// primitives declared below that each side provides
// (platform/posix/move_posix.cc, platform/win32/move_win32.cc). The
// files of several areas go in one batch, so that their copies are
// flushed at once rather than one by one.
//
// 1. Each source of the batch is copied to a temporary file in its
//    destination directory, with its owner and group (where the run may
//    set them), its mode and its modification time; its identity, size
//    and times are noted as the copy begins.
// 2. The copies are flushed to stable storage together: one syncfs of
//    each destination file system on Linux, FlushFileBuffers of each copy
//    on Windows, fsync of each elsewhere.
// 3. Each copy is renamed to its destination name, never replacing a file.
// 4. The destination directories are flushed, once each (on Windows each
//    rename is written through instead).
// 5. Only then are the sources removed, area by area, each only while it
//    is the file it was as its copy began.
// Undoing a stage: a copy not yet published is removed; a published copy
// whose source stays is removed from under the destination name.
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

// The stages (move_protocol.cc). A move's files are named by directory
// and name, as a FilePlan names them.

// The name of a step's copy while it is unpublished.
std::string TemporaryPath(const std::string& directory, const MoveStep& step);
// The next name for a temporary file of this run in directory, its
// number noted in *step.
std::string NextTemporary(const std::string& directory, MoveStep* step);
// Starts moving from into directory under name: a rename (kRenamed), or
// across volumes a copy under a temporary name (kCopied).
int StartStep(const std::string& from, const std::string& directory, const std::string& name,
              bool mayAbandon, MoveStep* step);
// The copy of StartStep alone, for directories known to lie on two
// volumes, where the rename could only fail.
int StartCopyStep(const std::string& from, const std::string& directory, bool mayAbandon,
                  MoveStep* step);
// Gives a copy its name, never replacing a file; where that fails the
// copy goes.
int PublishStep(const std::string& directory, const std::string& name, MoveStep* step);
// Removes the source of a published copy at to, once it is checked to be
// the file it was as its copy began (checkSource); where it is not
// (kErrorSharingViolation), or cannot be removed, the copy goes and the
// source stays as it is.
int RemoveSourceStep(const std::string& from, const std::string& to, bool checkSource,
                     MoveStep* step);
// Takes away a copy whose source is still there, published or not.
void DropStep(const std::string& directory, const std::string& name, MoveStep* step);
// Moves from into directory under name in one go, never replacing a file:
// a rename, or the whole move across volumes as a batch of one. A source
// that the caller has examined already is examined again only across
// volumes, where a link is made anew.
int MoveOneFile(const std::string& from, const std::string& directory,
                const std::string& name, bool mayAbandon, bool examined);

// The primitives that each side provides for the stages.

// Renames from to to, never replacing a file: 0, kErrorNotSameDevice
// where the two are on different volumes, or the code of the failed move
// (a missing source 2, a missing destination directory 3).
int RenameSource(const std::string& from, const std::string& to);
// Whether from may move: 0, or the code that refuses it. *linkTarget gets
// the target of a link that moves as a link (POSIX), else stays empty.
int ExamineSource(const std::string& from, std::string* linkTarget);
// Copies from under a temporary name in directory (NextTemporary), to be
// flushed by FlushCopies, and notes in *step the source as its copy
// began; a link with linkTarget is made anew instead. A stop signal
// abandons a copy when mayAbandon is set. Leaves no temporary file when it
// fails.
int CopyToTemporary(const std::string& from, const std::string& linkTarget,
                    const std::string& directory, bool mayAbandon, MoveStep* step);
// Renames a flushed copy to to, never replacing a file: 0, or the code of
// the destination's failure.
int RenameTemporary(const std::string& temporary, const std::string& to);
// The identity, size and times of the file at path now, in a MoveStep's
// fields; false where they are unknown.
bool SourceState(const std::string& path, MoveStep* state);
// FlushCopies, SyncDirectory and RemovePath (platform.h) complete them.

}  // namespace platform

#endif  // PATHHOP_PLATFORM_MOVE_PROTOCOL_H_
