// Recovery of a run that was killed: the next run that opens keelpost.cfg
// finds its journal and finishes or undoes it before going on.
#ifndef PATHHOP_RUN_RECOVERY_H_
#define PATHHOP_RUN_RECOVERY_H_

#include <cstddef>
#include <string>
#include <vector>

#include "common/run_end.h"
#include "config/layout.h"
#include "platform/platform.h"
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

// What a run does with the journal it finds as it starts: one decision,
// which the run acts on (RecoverInterruptedRun) and pathhop-list shows.
enum class RecoveryCourse {
  kNoJournal,               // no interrupted run
  kLive,                    // another run holds it: this one ends as a second run
  kNotAPlainFile,           // kept, nothing changed, exit code 4
  kDamaged,                 // likewise
  kOtherVersion,            // likewise
  kOtherBuild,              // written by the other build: likewise
  kOtherDirectory,          // of keelpost.cfg in another directory: likewise
  kCannotTellDirectory,     // whether it is this directory's: likewise
  kLogIsABaseFile,          // areahop.log is a base file of it: exit code 2
  kFinish,                  // keelpost.cfg holds the run's new table
  kConfigChanged,           // keelpost.cfg changed by another program since
  kNotTheDirectory,         // a directory of the moves is not the one used
  kCannotTellTheDirectory,  // whether it is
  kAtNeither,               // a file of the run at neither of its places
  kUndo,                    // every file found goes back (see ForeseeFile)
  kUndoInPart,              // what can go back does, the rest stays: exit code 4
  kCannotLook,              // a look failed: the run ends with a runtime error
};

struct RecoveryDecision {
  RecoveryCourse course = RecoveryCourse::kNoJournal;
  JournalRead read = JournalRead::kDamaged;
  RunPlan plan;                    // as decoded, where the journal could be
  int code = 0;                    // kCannotLook: the failed look's
  std::string logBase;             // kLogIsABaseFile: the base file it is
  std::vector<std::string> lines;  // what the run says of it before it acts
};

// Decides, changing and logging nothing: hold is what HoldJournal (or,
// for pathhop-list, LookAtJournal) found, bytes the journal's as read
// (at most the size limit and one), header and table keelpost.cfg's, log
// the identity of areahop.log (not there where there is none).
void DecideRecovery(JournalHold hold, const std::string& bytes, const ConfigHeader& header,
                    const AreaTable& table, const platform::FileState& log,
                    RecoveryDecision* decision);
// Whether a run with the journal in this course goes on as asked.
bool RecoveryFinishes(RecoveryCourse course);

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
// Valid after DecideRecovery of the plan the area belongs to.
FileCourse ForeseeFile(const RunPlan& plan, const AreaPlan& area, std::size_t f, int* code);

#endif  // PATHHOP_RUN_RECOVERY_H_
