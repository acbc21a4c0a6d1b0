// The acts of the moves played on a model of the disk (acts.h), and the
// way back of a dry run (back_acts.h), for pathhop-list's preview: what
// the run's acts would meet, found without opening, locking or changing
// anything. The model is the disk as
// it is now with the run's planned moves settled on it (the plan's claims:
// a name that an earlier move takes is taken, a source that an earlier
// move takes away is gone); a started move waits for its finish, which
// always succeeds. Stages change through the move protocol's table, as the
// run's own do.
#include "run/move/acts.h"

#include "platform/move_protocol.h"
#include "run/move/back_acts.h"
#include "run/move/move_checks.h"

int LockArea(const AreaPlan& area, platform::File* lock) {
  *lock = platform::kNoFile;
  const FilePlan* locked = MovingLockFile(area);
  return locked != nullptr && platform::BaseLockHeld(FromPath(*locked))
             ? platform::kErrorSharingViolation
             : 0;
}

void UnlockArea(platform::File) {}

// A lease needs an open of each file: the preview asks the look of them
// all.
int LeaseArea(const AreaPlan& area, platform::File, const platform::MoveBatch&, const std::size_t*,
              AreaLeases* leases) {
  *leases = AreaLeases{};
  leases->unknown = area.fileCount > 0;
  return 0;
}

int LeaseLockFile(const AreaPlan&, platform::File, bool* told) {
  *told = false;
  return 0;
}

bool LeasesMayTell() { return false; }

void LetGoOfLeases(AreaLeases*, bool) {}

bool LeaseBroken(const AreaLeases&, std::size_t) { return false; }

// Reading /proc changes nothing: the preview looks as the run does.
int LookForOpeners() { return platform::FindOpeners(); }

// Nothing was copied: a started file is still at its old place.
int OpenSinceStart(const AreaPlan& area, const platform::MoveBatch& batch, const std::size_t* moves,
                   const bool*) {
  for (std::size_t i = 0; i < area.fileCount; ++i) {
    if (moves[i] >= batch.moves.size()) continue;
    if (platform::AwaitsFinish(batch.moves[moves[i]].step) &&
        platform::OpenedElsewhere(FromPath(area.files[i])))
      return platform::kErrorSharingViolation;
  }
  return 0;
}

void BeginFileMoves(platform::MoveBatch* batch) { platform::BeginBatch(batch, false); }

// What the start of the move meets: the source itself (what is not a plain
// file or a link with an absolute target), then its destination's
// directory.
int StartFileMove(platform::MoveBatch* batch, const FilePlan& file, std::size_t group, bool,
                  std::size_t* index) {
  *index = batch->moves.size();
  platform::BatchMove& move = batch->moves.emplace_back();
  move.group = group;
  int code = platform::SourceRefusal(FromPath(file));
  if (code == 0) code = platform::DestinationRefusal(DirectoryName(file.toDir));
  if (code == 0) platform::ChangeStage(batch, &move, platform::MoveStage::kDeferred);
  move.code = code;
  return code;
}

int CommitFileMoves(platform::MoveBatch*) { return 0; }

int FinishFileMove(platform::MoveBatch* batch, std::size_t index) {
  platform::BatchMove& move = batch->moves[index];
  if (move.step.stage == platform::MoveStage::kDeferred)
    platform::ChangeStage(batch, &move, platform::MoveStage::kFinished);
  return 0;
}

// Only a started move has anything to drop, as on the disk.
void DropFileMove(platform::MoveBatch* batch, std::size_t index) {
  platform::BatchMove& move = batch->moves[index];
  if (platform::AwaitsFinish(move.step))
    platform::ChangeStage(batch, &move, platform::MoveStage::kNone);
}

void DropFileMoves(platform::MoveBatch* batch) { batch->moves.clear(); }

// A file missing before the run stays missing, and one that an earlier
// area takes away is gone once that area moved it: both are absent.
bool AbsentAtOldPlace(const FilePlan& plan) { return plan.fromDir != 0; }

// Nothing moved on disk: a put-back finds every file at its old place.
void MoveFilesBack(FileBack* files, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) files[i].code = 0;
}
