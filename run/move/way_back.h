// The way back: every undo once the journal is on disk, a stop, a signal,
// a put-back with /E, the abort's cleanup and the next run's recovery of
// a killed run, goes through one playback. It looks on disk where each
// file is before it moves it, and moves the files back in batches
// (run/move/back_acts.h).
#ifndef PATHHOP_RUN_MOVE_WAY_BACK_H_
#define PATHHOP_RUN_MOVE_WAY_BACK_H_

#include <cstddef>
#include <set>
#include <string>

#include "config/layout.h"
#include "platform/platform.h"
#include "run/journal/journal.h"

enum class Same { kYes, kNo, kCannotTell, kIfItHoldsItsFiles };

// Whether a file is the source the run recorded: a freed inode number is
// given out again, so the birth time must match too; without one it
// cannot be told. Its directory has been found to be the same already,
// whatever its device number is now.
Same SameSource(const platform::FileState& then, const platform::FileState& now);

// Where one file of a run is now. The journal says which names were free
// at the new place before the run: a file there under such a name is the
// run's own.
enum class Found {
  kNothingToDo,     // at its old place only, or never to move
  kAtNewPlace,      // at its new place only: it moves back
  kUnderBothNames,  // one file under both names, or two with the same
                    // bytes, the original at the old place: the new name goes
  kTakenAgain,      // another file at the old place: the area stays
  kCannotTell,      // the original at the old place by its identity, with
                    // other bytes than the copy at the new: both stay
  kMissing,         // at neither place
  kError,           // it could not be looked at: *code
};
Found Locate(const RunPlan& plan, const AreaPlan& area, std::size_t f, int* code);

// Moves the files that this run moved of one area back, newest first,
// each where Locate finds it; a file that stays is reported under its
// current name when report is set. An area with a file that cannot go
// back (its old place taken again, missing, or a look that failed) stays
// whole where it is. Gives whether any file went back, or copies of a
// failed area were taken away again (area->copiesDropped); the area's
// moved flags tell what stays at the new place.
bool MoveAreaBack(AreaPlan* area, bool report);

// Moves back the files that this run moved of every area of plan, newest
// area first, as MoveAreaBack does, the files of as many areas as a batch
// takes at once; with report, " moved back." for each area that had files
// moved back. A stop signal does not end it.
void MoveRunBack(RunPlan* plan, const AreaTable& table, bool report);

// Names each directory of this run's moves whose path no longer shows
// the directory the run began with (a disk unmounted), with how many of
// the files this run moved wait to go back through it; gives whether any
// was named.
bool NameUnreachable(const RunPlan& plan);

// Undoes a killed run from its journal, newest area first: every file
// that may have moved goes back where Locate finds it, and each area's
// record in table gets its old path field, with " moved back." or
// " path restored.". *whole is false when a file could not be put back.
// A stop signal ends it between batches: gives the number of areas not
// yet undone.
std::size_t UndoKilledRun(RunPlan* plan, AreaTable* table, bool* whole);

// Flushes each directory; gives the first failure's code.
int SyncDirectories(const std::set<std::string>& directories);

#endif  // PATHHOP_RUN_MOVE_WAY_BACK_H_
