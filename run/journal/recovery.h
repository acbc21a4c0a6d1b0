// Recovery of a run that was killed: the next run that opens keelpost.cfg
// finds its journal and finishes or undoes it before going on.
#ifndef PATHHOP_RUN_JOURNAL_RECOVERY_H_
#define PATHHOP_RUN_JOURNAL_RECOVERY_H_

#include <cstddef>

#include "common/run_end.h"
#include "config/layout.h"
#include "run/journal/journal.h"

// The command that recovers an interrupted run: a run that selects
// nothing, in this build's shell quoting.
const char* RecoveryCommand();

// Looks for the journal of an interrupted run as keelpost.cfg is opened,
// before anything is logged, and takes it when its run is dead; false when
// a live run holds it, and this run must end as a second run does.
bool TakeJournal();

// Finishes the interrupted run when keelpost.cfg holds its complete new
// table, else moves back every file it moved and restores every path
// field it changed. Ends the run with exit code 4, keeping the journal,
// when that cannot be done.
RunEnd RecoverInterruptedRun();

// A look at what a recovery would do with a decoded journal, taken in the
// journal's directory without changing or logging anything: for
// pathhop-list. The same checks as the recovery, in its order.
enum class RecoveryCourse {
  kFinish,                  // keelpost.cfg holds the run's new table
  kUndo,                    // every file found goes back (see ForeseeFile)
  kOtherBuild,              // written by the other build
  kOtherDirectory,          // of keelpost.cfg in another directory
  kCannotTellDirectory,     // whether it is this directory's
  kConfigChanged,           // keelpost.cfg changed by another program since
  kNotTheDirectory,         // a directory of the moves is not the one used
  kCannotTellTheDirectory,  // whether it is
};
RecoveryCourse ForeseeRecovery(const RunPlan& plan, bool committed, const ConfigHeader& header,
                               const AreaTable& table);
// What an undo does with one file of an area, from where it is now.
enum class FileCourse {
  kStays,           // nothing to do: at its old place, or never moved
  kMovesBack,       // at its new place only: it moves back
  kNewNameRemoved,  // the original at the old place: the new name goes
  kTakenAgain,      // another file at the old place: the area stays
  kCannotTell,      // which of the two files is the base: the area stays
  kAtNeither,       // at neither place: recovery cannot finish
  kError,           // it could not be looked at: *code
};
// Valid after ForeseeRecovery of the plan the area belongs to.
FileCourse ForeseeFile(const RunPlan& plan, const AreaPlan& area, std::size_t f, int* code);

#endif  // PATHHOP_RUN_JOURNAL_RECOVERY_H_
