// The state of a run, its named transitions, and the one check that every
// routine makes before it moves a base file, changes a record, writes
// the journal or writes the table to keelpost.cfg. See state.cc for the
// states and what each allows.
#ifndef PATHHOP_RUN_STATE_H_
#define PATHHOP_RUN_STATE_H_

enum class State {
  kOpened, kRecovering, kPlanned, kChanging, kStored, kFinal, kUndone, kRehearsing
};

enum class Transition {
  kStartRecovery,   // opened -> recovering: at every start, before the
                    // look for a dead run's journal
  kRecovered,       // recovering -> opened: no journal, or its run
                    // finished or undone
  kPlan,            // opened or planned -> planned: one more area planned
  kBeginChanges,    // planned -> changing: the journal is on disk
                    // (NoteJournalOnDisk), else a fault
  kCommit,          // changing -> stored: the commit record is on disk
  kPutOldTableBack, // stored -> changing: the old table is back on disk
  kFinish,          // stored -> final: the journal is gone
  kUndo,            // changing -> undone: every file back, the journal gone
  kRehearse,        // planned -> rehearsing: the preview plays the moves
};

// What a routine is about to do.
enum class Act {
  kMoveFile,      // move a base file, or move it back
  kChangeRecord,  // change a record of the table, in memory or on disk
  kWriteJournal,  // create, append to or remove the journal
  kWriteTable,    // write the table to keelpost.cfg
};

// Forgets the state of an earlier run in this process: opened, with no
// journal on disk.
void ResetState();
State CurrentState();
// Takes a transition; one that the state does not allow is a fault of the
// program and ends it with a runtime error.
void Take(Transition transition);
// Ends the program with a runtime error when the state does not allow act.
void Require(Act act);
// Tells the state whether this run's journal is on disk and held: the
// journal's file tells it once the journal has its name and is flushed,
// and again when it lets go of it.
void NoteJournalOnDisk(bool onDisk);

#endif  // PATHHOP_RUN_STATE_H_
