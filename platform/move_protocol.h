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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// What a planned move comes to before any system call, on both platforms:
// 0 for a file moved onto itself, the error code of a move that cannot be
// made (the source first), or -1 when the move is to be made.
inline int PlannedRefusal(const PlannedMove& plan) {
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

// A batch of moves: the steps above for each of its files, in the order
// they were added, with their temporary names. A step's stage changes only
// through the protocol's one table of allowed changes (move_protocol.cc);
// a change it does not allow is a fault of the program, which the batch
// notes (fault) and each call then gives as kErrorStageFault, for the
// caller to end the run with.
constexpr int kErrorStageFault = kUnmappedError | 0xFFFF;

// How the source of a move is examined before its first step: already
// found to be a plain file (kExamined), only where a copy must be made
// (kAcross, a rename needs no look), or before anything (kFirst).
enum class Examine : std::uint8_t { kExamined, kAcross, kFirst };

// One move of a batch: its source's full name, its destination directory
// and name there, the planned move it is (where planned is set), and its
// group (the moves of one base): a failed publish ends the batch after its
// group.
struct BatchMove {
  bool planned = false;
  PlannedMove plan;
  std::string from, directory, name;
  std::string link;  // the target of a link made anew, else empty
  std::size_t group = 0;
  MoveStep step;
  int code = 0;  // what its last step came to
};
struct MoveBatch {
  std::vector<BatchMove> moves;
  bool mayAbandon = false;  // a stop signal abandons a copy
  bool fault = false;       // a stage change the table does not allow was asked
};

// Begins an empty batch.
void BeginBatch(MoveBatch* batch, bool mayAbandon);
// Gives a move of the batch its new stage where the protocol's table
// allows the change; else the batch notes the fault and the stage stays.
// Nothing is done on disk or told to the side: the calls below do that.
bool ChangeStage(MoveBatch* batch, BatchMove* move, MoveStage to);
// Step 1 of a planned move, appended to the batch as move *index: the
// refusals of the side (a taken destination, what is not a plain file or
// a link with an absolute target), then on one volume a rename deferred
// to BatchFinish, across volumes a copy under a temporary name. 0 with
// stage kNone for a file onto itself.
int BatchAddPlanned(MoveBatch* batch, PlannedMove plan, std::size_t group,
                    std::size_t* index);
// Step 1 of a move of from into directory under name: a rename at once
// (kRenamed), or across volumes a copy under a temporary name (kCopied).
int BatchAdd(MoveBatch* batch, const std::string& from, const std::string& directory,
             const std::string& name, Examine examine, std::size_t group, std::size_t* index);
// Steps 2 to 4 for every copy of the batch: the copies are flushed, each
// is published under its name, and the directories that received one are
// flushed once each. A flush that fails fails every copy it covers, and
// they go; a copy that cannot be published goes, and the copies of the
// groups after its group stay unpublished. Gives the first failure's code
// (each move's own in its code), or 0.
int BatchCommit(MoveBatch* batch);
// Step 5 for move index: the deferred rename, or the removal of the
// source of a published copy, only while the source is the file it was
// as its copy began (else kErrorSharingViolation); where that fails the
// copy goes and the source stays. 0 for a move that awaits nothing.
int BatchFinish(MoveBatch* batch, std::size_t index);
// Takes away what move index left: its copy, published or not, or its
// deferred rename. The source stays.
void BatchDrop(MoveBatch* batch, std::size_t index);
// Takes away every move of the batch that awaits its finish, and empties
// the batch.
void BatchDropAll(MoveBatch* batch);
// Whether move index still waits for BatchFinish (or BatchDrop).
inline bool AwaitsFinish(const MoveBatch& batch, std::size_t index) {
  return AwaitsFinish(batch.moves[index].step);
}

// Moves one file from into directory under name outside any batch, never
// replacing a file: a rename, or the whole move across volumes as a batch
// of its own (copy, flush, publish, remove). A source that the caller has
// examined already is examined again only across volumes, where a link is
// made anew.
int MoveOnItsOwn(const std::string& from, const std::string& directory,
                 const std::string& name, bool mayAbandon, bool examined);

// Whether a file moved back across volumes could get its name in
// directory, tried as the way back gives one: a temporary file made there
// and published under a second temporary name, then removed. 0 where it
// could, and where no file can be made there (a move out of it fails
// then before its source goes); else the code of the publish.
int PublishRefusal(const std::string& directory);

// The primitives that each side provides for the stages.

// How a planned move that may go starts.
enum class PlannedStart : std::uint8_t {
  kNothing,       // nothing to move: a file onto itself
  kDefer,         // a rename, or a link made anew, at the finish
  kRenameOrCopy,  // a rename now, or a copy where it meets another volume
  kCopy,          // a copy: the directories lie on two volumes
};
// The side's checks of a planned move before its first step, with the
// source's identity noted in *step: 0 and how it starts, or the code that
// refuses it.
int ExaminePlanned(const PlannedMove& plan, MoveStep* step, PlannedStart* start);
// The deferred rename of a planned move at its finish: 0, or the code of
// the move; *moved tells whether the file stayed at the new place anyway.
int RenamePlanned(const PlannedMove& plan, const MoveStep& step, bool* moved);
// Tells the side that a planned move's stage changed, for what it keeps
// of the directories' entries.
void NotePlannedStage(const PlannedMove& plan, MoveStage from, MoveStage to);
// The next name for a temporary file of this run in directory, its
// number noted in *step.
std::string NextTemporary(const std::string& directory, MoveStep* step);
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
// abandons a copy when mayAbandon is set. With lease, the source's lease
// is taken on the copy's open of it (step->lease; Windows: kUnknown), and
// a source that another process has open is not copied
// (kErrorSharingViolation). Leaves no temporary file when it fails.
int CopyToTemporary(const std::string& from, const std::string& linkTarget,
                    const std::string& directory, bool mayAbandon, bool lease, MoveStep* step);
// Flushes every copy made since the last call to stable storage.
int FlushCopies();
// Renames a flushed copy to to, never replacing a file: 0, or the code of
// the destination's failure.
int RenameTemporary(const std::string& temporary, const std::string& to);
// The identity, size and times of the file at path now, in a MoveStep's
// fields; false where they are unknown.
bool SourceState(const std::string& path, MoveStep* state);
// SyncDirectory and RemovePath (platform.h) complete them.

}  // namespace platform

#endif  // PATHHOP_PLATFORM_MOVE_PROTOCOL_H_
