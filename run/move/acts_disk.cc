// The acts of the forward move on the disk (acts.h), for pathhop.
#include "run/move/acts.h"

#include <utility>

#include "platform/move_protocol.h"
#include "run/move/move_checks.h"

// Carries out each act by calls into the platform layer, with a planned file turned into a
// platform move by MoveOf. The functions keep no state here: what one act leaves for the next is
// in the lock, leases and batch that the caller passes. An area whose lock file does not move gets
// kNoFile and 0, and the lease functions then treat no file as the lock's. LetGoOfLeases comes
// before UnlockArea, since it may still use the lock's handle.
int LockArea(const AreaPlan& area, platform::File* lock) {
  *lock = platform::kNoFile;
  const FilePlan* locked = MovingLockFile(area);
  return locked == nullptr ? 0 : platform::LockBase(MoveOf(*locked), lock);
}

void UnlockArea(platform::File lock) { platform::UnlockBase(lock); }

namespace {

// Whether file f of the area is one whose openers LeaseArea asks for.
bool ToMove(const platform::MoveBatch& batch, const std::size_t* moves, std::size_t f) {
  // A file refused before its start has an index past the batch, so the bound must be tested
  // before the step is read.
  return moves[f] < batch.moves.size() && platform::AwaitsFinish(batch.moves[moves[f]].step);
}

}  // namespace

int LeaseArea(const AreaPlan& area, platform::File lock, const platform::MoveBatch& batch,
              const std::size_t* moves, AreaLeases* leases) {
  *leases = AreaLeases{};
  leases->lock = lock;
  const FilePlan* locked = lock == platform::kNoFile ? nullptr : MovingLockFile(area);
  for (std::size_t f = 0; f < area.fileCount; ++f) {
    if (!ToMove(batch, moves, f)) continue;
    const FilePlan& file = area.files[f];
    platform::LeaseAnswer answer;
    // A second open of the lock file would count as an opener.
    if (&file == locked) {
      leases->files[f] = lock;
      answer = platform::LeaseOpenFile(lock, MoveOf(file));
    } else {
      answer = platform::LeaseSource(MoveOf(file), &leases->files[f]);
    }
    if (answer == platform::LeaseAnswer::kOpened) {
      // The caller still holds the lock, so its lease is given up explicitly. File f is not yet
      // marked told, so only the files before it are let go.
      LetGoOfLeases(leases, true);
      return platform::kErrorSharingViolation;
    }
    // An unknown answer does not end the loop: unopened, unknown, unopened gives told 1, 0, 1 with
    // unknown set, and the look need only tell of the second file.
    leases->told[f] = answer == platform::LeaseAnswer::kUnopened;
    leases->unknown = leases->unknown || answer == platform::LeaseAnswer::kUnknown;
  }
  return 0;
}

int LeaseLockFile(const AreaPlan& area, platform::File lock, bool* told) {
  *told = false;
  const FilePlan* locked = lock == platform::kNoFile ? nullptr : MovingLockFile(area);
  if (locked == nullptr) return 0;
  platform::LeaseAnswer answer = platform::LeaseOpenFile(lock, MoveOf(*locked));
  if (answer == platform::LeaseAnswer::kOpened) return platform::kErrorSharingViolation;
  *told = answer == platform::LeaseAnswer::kUnopened;
  // *told stays true after this: it records the answer, not a lease still held.
  if (*told) platform::LetGoOfLease(lock);
  return 0;
}

bool LeasesMayTell() { return platform::LeasesMayTell(); }

void LetGoOfLeases(AreaLeases* leases, bool lockStays) {
  for (std::size_t f = 0; f < kMostBaseFiles; ++f) {
    if (!leases->told[f]) continue;
    // The lock file's entry is the caller's own lock handle; closing it here would leave
    // UnlockArea a closed handle.
    if (leases->files[f] != leases->lock) platform::Close(leases->files[f]);
    else if (lockStays) platform::LetGoOfLease(leases->lock);
    // Clearing the mark makes a second call harmless.
    leases->told[f] = false;
  }
}

bool LeaseBroken(const AreaLeases& leases, std::size_t f) {
  return leases.told[f] && platform::LeaseBroken(leases.files[f]);
}

int LookForOpeners() { return platform::FindOpeners(); }

int OpenSinceStart(const AreaPlan& area, const platform::MoveBatch& batch, const std::size_t* moves,
                   const bool* told) {
  for (std::size_t i = 0; i < area.fileCount; ++i) {
    if (moves[i] >= batch.moves.size() || told[i]) continue;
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
                  bool leaseAtCopy, std::size_t* index) {
  platform::PlannedMove move = MoveOf(file);
  // Set on this local move only, so the plan itself is unchanged.
  move.leaseAtCopy = leaseAtCopy;
  return platform::BatchAddPlanned(batch, std::move(move), group, index);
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
  // A look that fails gives false as well: only a successful one that finds nothing proves
  // absence.
  return platform::StatPath(FromPath(plan), &state) == 0 && !state.exists;
}
