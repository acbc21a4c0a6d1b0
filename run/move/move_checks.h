// The decisions of a run about its moves, in one place: whether a planned
// file's move is refused before it starts, and what an area comes to from
// its files' codes. The run asks them of what its acts meet on the file
// system, pathhop-list's preview of what its dry acts meet on a model of
// it (run/move/acts.h), so that the two cannot disagree.
#ifndef PATHHOP_RUN_MOVE_MOVE_CHECKS_H_
#define PATHHOP_RUN_MOVE_MOVE_CHECKS_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "run/journal/journal.h"

// How the files of an area moved.
enum class MoveOutcome {
  kAllMoved,     // every file moved
  kOnlyMissing,  // the files that failed were missing: the base is whole
  kFailed,       // a file could not follow for another reason
  kInterrupted,  // a signal asked the run to stop before all were tried
};

// What becomes of an area after its moves.
enum class AreaVerdict {
  kMovedOn,       // every file moved: " moved OK."
  kKeepsNewPath,  // with /E, only missing files: the base is whole there
  kPutBack,       // with /E: its files go back and it keeps its old path
  kStops,         // without /E, or at a signal: the run stops
};

// The code a planned file's move is refused with before it starts, in the
// run's order: the plan's own refusal (a missing directory; 0 for a file
// onto itself; a missing source; a destination taken on disk or by an
// earlier move of the run), then the base in use (baseRefusal, nonzero
// while another program holds it). -1 when the move is to be made: its
// start (run/move/acts.h) tests the source and its destination.
int MoveRefusal(const FilePlan& file, int baseRefusal);

// The outcome so far with one more file's code: 0 moved; a missing file
// that is indeed absent at its old place leaves the base whole.
MoveOutcome WithFileCode(MoveOutcome outcome, int code, bool absentAtOldPlace);

// The verdict of an area from its outcome: sharedSourcesMoved tells
// whether every file that an earlier area takes away (a base listed twice)
// is moved by that area and not back.
AreaVerdict VerdictOf(MoveOutcome outcome, bool stopOnError, bool sharedSourcesMoved);

// The planned file of the area whose lock is the base's (JAM: its .JHR,
// Squish: its .SQD) when it is to move; nullptr when there is none to lock.
const FilePlan* MovingLockFile(const AreaPlan& area);

// Whether a file of the area that would move, and that no lease told of
// (told), was open in another process at the last look for open files
// (run/move/acts.h, LookForOpeners): kErrorSharingViolation, else 0. The
// run and the preview look alike.
int OpenBeforeStart(const AreaPlan& area, const bool* told);

// The first old directory that a planned file leaves across volumes and
// that no file could come back into (platform::PublishRefusal), each
// tried once: the code, with *directory its number; 0 when every one can
// take its files back. Files leave no such directory: the run is refused.
int UnreturnableDirectory(std::uint32_t* directory);
// The line that refuses the run for that directory.
std::string UnreturnableLine(std::uint32_t directory, int code);

// Across volumes every moved file is copied into the new directory before
// any source goes, so the new directory's file system must hold all the
// copies at once. needed counts each file of a planned move across volumes
// in whole blocks; both stay 0 when there is no such move or the sizes
// cannot be read (the copies then find out).
struct CopyRoom {
  std::uint64_t needed = 0;
  std::uint64_t free = 0;
};
CopyRoom RoomForCopies(const RunPlan& plan);
// Whether the copies fit: the run refuses as a whole when they do not,
// before its journal, and the preview names it.
inline bool CopiesFit(const CopyRoom& room) { return room.needed <= room.free; }
// "free space in NEWPATH for the copies: N bytes needed, M free.", which
// the run and the preview say is not enough.
std::string NoRoomText(const std::string& newPath, const CopyRoom& room);

#endif  // PATHHOP_RUN_MOVE_MOVE_CHECKS_H_
