// The acts of the forward move on the disk (acts.h), for pathhop.
#include "run/move/acts.h"

#include "platform/move_protocol.h"
#include "run/move/move_checks.h"

int LockArea(const AreaPlan& area, platform::File* lock) {
  *lock = platform::kNoFile;
  const FilePlan* locked = MovingLockFile(area);
  return locked == nullptr ? 0 : platform::LockBase(MoveOf(*locked), lock);
}

void UnlockArea(platform::File lock) { platform::UnlockBase(lock); }

int LookForOpeners() { return platform::FindOpeners(); }

int OpenSinceStart(const AreaPlan& area, const platform::MoveBatch& batch, const std::size_t* moves) {
  for (std::size_t i = 0; i < area.fileCount; ++i) {
    if (moves[i] >= batch.moves.size()) continue;
    const platform::MoveStep& step = batch.moves[moves[i]].step;
    const FilePlan& file = area.files[i];
    if (platform::AwaitsFinish(step) &&
        platform::OpenedElsewhere(DirectoryName(file.fromDir), FromName(file), step))
      return platform::kErrorSharingViolation;
  }
  return 0;
}

void BeginFileMoves(platform::MoveBatch* batch) { platform::BeginBatch(batch, true); }

int StartFileMove(platform::MoveBatch* batch, const FilePlan& file, std::size_t group,
                  std::size_t* index) {
  return platform::BatchAddPlanned(batch, MoveOf(file), group, index);
}

int CommitFileMoves(platform::MoveBatch* batch) { return platform::BatchCommit(batch); }

int FinishFileMove(platform::MoveBatch* batch, std::size_t index) {
  return platform::BatchFinish(batch, index);
}

void DropFileMove(platform::MoveBatch* batch, std::size_t index) {
  platform::BatchDrop(batch, index);
}

void DropFileMoves(platform::MoveBatch* batch) { platform::BatchDropAll(batch); }

bool AbsentAtOldPlace(const FilePlan& plan) {
  if (plan.fromDir == 0) return false;
  platform::FileState state;
  return platform::StatPath(FromPath(plan), &state) == 0 && !state.exists;
}
