// The acts of a base's forward move, file by file: its base's lock, the
// leases and the look for files that other programs have open, and the steps of its
// files' moves. One set of plain functions with two bodies, of which the
// link chooses one: run/move/acts_disk.cc makes them on the disk (pathhop),
// run/move/acts_dry.cc plays them on a model of the disk that it never
// changes (pathhop-list's preview), so that the preview is the run's own
// mover. The way back (back_acts.h) comes with them: run/move/back_acts_disk.cc
// for the run, and for the preview, where nothing moved, every file is
// back at its old place as it is.
#ifndef PATHHOP_RUN_MOVE_ACTS_H_
#define PATHHOP_RUN_MOVE_ACTS_H_

#include <cstddef>

#include "platform/move_protocol.h"
#include "platform/platform.h"
#include "run/journal/journal.h"

// A base that another program uses is not moved: its lock is taken for
// the whole move, and no file of it may be open in another process.
//
// Takes the lock of the area's base (JAM: its .JHR, Squish: its .SQD)
// without waiting. Gives 0, or the code that each of its files that would
// move fails with: kErrorSharingViolation while another program holds it.
// *lock is held until UnlockArea.
int LockArea(const AreaPlan& area, platform::File* lock);
void UnlockArea(platform::File lock);

// The kernel's word on the area's files that are to move, where it gives
// one (platform::LeaseAnswer): told[f] when file f's lease is held, in
// files[f] (the base's lock itself for its lock file), until
// LetGoOfLeases; unknown when a lease could not tell of some file, which
// the look for openers must then tell of.
struct AreaLeases {
  bool told[kMostBaseFiles] = {};
  platform::File files[kMostBaseFiles] = {};
  platform::File lock = platform::kNoFile;
  bool unknown = false;
};
// Takes the leases of the area's files whose moves await their finish
// (file f of the area is move moves[f] of the batch), the lock file's on
// lock. kErrorSharingViolation, with none held, when one is open
// elsewhere; else 0.
int LeaseArea(const AreaPlan& area, platform::File lock, const platform::MoveBatch& batch,
              const std::size_t* moves, AreaLeases* leases);
// Across volumes, before the area's copies: the lease of its lock file
// that is to move, on lock itself, let go at once, since the copy opens
// the file again. kErrorSharingViolation when it is open elsewhere; else
// 0, with *told whether the lease told. The copies take the other files'
// leases (StartFileMove) where a lease may tell (LeasesMayTell).
int LeaseLockFile(const AreaPlan& area, platform::File lock, bool* told);
bool LeasesMayTell();
// Lets go of the leases; the lock file's is let go too where the lock
// stays (lockStays), else it goes with the lock's close.
void LetGoOfLeases(AreaLeases* leases, bool lockStays);
// Whether another program has begun to open file f since its lease was
// taken.
bool LeaseBroken(const AreaLeases& leases, std::size_t f);

// Notes the files that other processes have open now: 0, or the code of a
// look that failed (POSIX: /proc could not be read).
int LookForOpeners();
// Whether a file of the area whose move has started and is still to
// finish, and that no lease told of (told), was open in another process
// at the last LookForOpeners (for a file before its move, see
// OpenBeforeStart in move_checks.h): file f of the area is move moves[f]
// of the batch, where it started.
int OpenSinceStart(const AreaPlan& area, const platform::MoveBatch& batch, const std::size_t* moves,
                   const bool* told);

// The steps of the moves (platform/move_protocol.h): a batch begun, a
// planned file's move started in it, the copies committed, a move
// finished or dropped, and every unfinished one dropped.
void BeginFileMoves(platform::MoveBatch* batch);
// With leaseAtCopy a copy takes its source's lease as it opens it
// (platform::PlannedMove::leaseAtCopy); the move's step tells the answer.
int StartFileMove(platform::MoveBatch* batch, const FilePlan& file, std::size_t group,
                  bool leaseAtCopy, std::size_t* index);
int CommitFileMoves(platform::MoveBatch* batch);
int FinishFileMove(platform::MoveBatch* batch, std::size_t index);
void DropFileMove(platform::MoveBatch* batch, std::size_t index);
void DropFileMoves(platform::MoveBatch* batch);

// Whether a file that failed as missing is indeed absent where it was: a
// file that is there after all keeps the area from its new path.
bool AbsentAtOldPlace(const FilePlan& plan);

#endif  // PATHHOP_RUN_MOVE_ACTS_H_
