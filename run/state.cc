// The states of a run, and what each allows:
//
//   opened      keelpost.cfg is open and locked; nothing is planned. Nothing
//               may change. Any end leaves everything as it was.
//   recovering  taken at every start, journal or not: the run looks for
//               a dead run's journal, and back to opened when there is
//               none. With one held, its files move back, its records get
//               their old paths, the table and the journal are written. A
//               kill leaves the journal for the next run.
//   planned     one area or more is planned in memory (the first plan
//               enters it: in a run after the pause, in the preview
//               without one); nothing on disk has changed yet. Records
//               change in memory only; a run without /M walks the table
//               here, and its journal is written (changing) just before
//               the commit record. Any end leaves everything as it was.
//   changing    the journal is on disk; files move, records change in
//               memory. A stop, a signal, a runtime error or a changed
//               keelpost.cfg moves every file back and then removes the
//               journal (undone); a kill leaves the journal for the next
//               run to undo.
//   stored      the commit record is on disk and the new table is being
//               written. A runtime error writes the old table back (back to
//               changing) and then moves the files back; a kill leaves the
//               next run to finish (the table is complete) or undo (it is
//               not).
//   final       the new table and "*** OK." are on disk and the journal is
//               gone: the changes stand. Nothing may change.
//   undone      every file is back and the journal is gone: everything is
//               as it was. Nothing may change.
//   rehearsing  pathhop-list's preview plays the planned moves on its
//               model of the disk (from planned): files move on the model
//               and records change in memory, with no journal, and
//               keelpost.cfg is never written. It ends with the preview.
//
// The table is written to keelpost.cfg only in recovering and stored, and
// changing is reached only once the journal is on disk.
#include "run/state.h"

#include "common/abort.h"

namespace {

// Where the run is, and whether its journal is on disk (NoteJournalOnDisk).
struct RunState {
  State state = State::kOpened;
  bool journalOnDisk = false;
};
RunState run;

struct Step {
  Transition transition;
  State from, to;
};
constexpr Step kSteps[] = {
    {Transition::kStartRecovery, State::kOpened, State::kRecovering},
    {Transition::kRecovered, State::kRecovering, State::kOpened},
    {Transition::kPlan, State::kOpened, State::kPlanned},
    {Transition::kPlan, State::kPlanned, State::kPlanned},
    {Transition::kBeginChanges, State::kPlanned, State::kChanging},
    {Transition::kCommit, State::kChanging, State::kStored},
    {Transition::kPutOldTableBack, State::kStored, State::kChanging},
    {Transition::kFinish, State::kStored, State::kFinal},
    {Transition::kUndo, State::kChanging, State::kUndone},
    {Transition::kRehearse, State::kPlanned, State::kRehearsing},
};

bool Allows(State at, Act act) {
  switch (act) {
    case Act::kMoveFile:
      return at == State::kRecovering || at == State::kChanging || at == State::kRehearsing;
    case Act::kChangeRecord:
      return at == State::kRecovering || at == State::kPlanned || at == State::kChanging ||
             at == State::kStored || at == State::kRehearsing;
    case Act::kWriteJournal:
      return at == State::kRecovering || at == State::kPlanned || at == State::kChanging ||
             at == State::kStored;
    case Act::kWriteTable:
      return at == State::kRecovering || at == State::kStored;
  }
  return false;
}

// A change in a state that does not allow it is a fault of the program.
[[noreturn]] void Fault() { RuntimeAbort(kAbortStateFault); }

}  // namespace

void ResetState() { run = RunState{}; }

State CurrentState() { return run.state; }

void Take(Transition transition) {
  // Files may move only while the journal on disk names them.
  if (transition == Transition::kBeginChanges && !run.journalOnDisk) Fault();
  for (const Step& step : kSteps)
    if (step.transition == transition && step.from == run.state) {
      run.state = step.to;
      return;
    }
  Fault();
}

void Require(Act act) {
  if (!Allows(run.state, act)) Fault();
}

void NoteJournalOnDisk(bool onDisk) { run.journalOnDisk = onDisk; }
