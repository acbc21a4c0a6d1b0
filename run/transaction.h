// The changes of a run, from the journal's creation to the new table on
// disk, and their undo. The states and what each allows are in
// run/state.cc.
#ifndef PATHHOP_RUN_TRANSACTION_H_
#define PATHHOP_RUN_TRANSACTION_H_

#include <cstddef>
#include <string>

#include "run/journal/journal.h"
#include "run/journal/plan.h"
#include "common/run_end.h"
#include "config/layout.h"
#include "platform/platform.h"

// Begins a run on the header and table: an empty plan and the state
// opened (nothing may change yet). The table is the caller's, which the
// run writes its records into and, putting the run back, its old path
// fields. The runtime abort puts the run back once the journal is on disk
// (StartChanges, StoreChanges). EndRun lets go of what the run held.
void BeginRun(const ConfigHeader* header, AreaTable* table);
void EndRun();

// Has a runtime abort before the journal is on disk write its report to
// the log when the console has failed: the run's, not the preview's.
void ReportAbortsInLog();

// Which base file of the plan the log with this identity is, as the
// refusal names it ("the base file NAME"); empty for none. It looks and
// changes nothing: StartChanges refuses the run on it, pathhop-list
// prints it.
std::string LogIsBaseFile(const platform::FileState& log);

// Before the first change: checks that keelpost.cfg is still the file
// that was read, then writes the journal and flushes it. Ends the run
// with exit code 2 when keelpost.cfg was changed, or when the log is a
// base file of the plan (LogIsBaseFile), having written nothing.
RunEnd StartChanges();

// Ends a run that stops without its new table: the old table back on
// disk where the new one may be there, every file back, newest first,
// with " moved back." for each area that had files moved back, then the
// journal removed once nothing is left moved. A failure of any of it is a
// runtime error.
void UndoRun();

// The end for a run asked to stop by a signal: the undo, then
// "*** Interrupted." and exit code 128 + the signal.
RunEnd InterruptedEnd();

// Writes the new table: the log and the directories that received files
// flushed first, keelpost.cfg checked once more, the commit record
// flushed. Ends the run with exit code 2 when keelpost.cfg was changed,
// or as a stop when a signal asked for it.
RunEnd StoreChanges();

// The new table and "*** OK." are on disk: removes the journal, and the
// run's changes stand.
void MakeFinal();
// Whether the run's changes stand.
bool RunIsFinal();

#endif  // PATHHOP_RUN_TRANSACTION_H_
