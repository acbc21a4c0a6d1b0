// The state of a run that changes things, in one place: the plan of every
// change, the run journal on disk, and the undo. See state.cc for the
// states and what each allows.
#ifndef PATHHOP_RUN_RUN_STATE_H_
#define PATHHOP_RUN_RUN_STATE_H_

#include <cstddef>
#include <string>

#include "run/journal.h"
#include "common/run_end.h"
#include "config/layout.h"

// Forgets an earlier run in this process and registers the undo with the
// runtime abort. The run is opened: nothing may change yet.
void BeginRun(const ConfigHeader* header, const AreaTable* table);
// The new directory of the run, as the journal keeps it.
void PlanNewPath(const std::string& newPath);

// Makes room for the plans of count areas at once.
void ReservePlans(std::size_t count);
// Plans the change of record index to newBase, with the moves of its base
// files when moveFiles is set. Areas are planned in table order.
void PlanArea(std::size_t index, const unsigned char* record, const std::string& newBase,
              bool moveFiles);
// The plan of record index; nullptr when the run does not change it.
AreaPlan* PlanOf(std::size_t index);
// Just past the last plan: the plans lie in table order in one array.
AreaPlan* PlansEnd();
// Settles the planned moves with each other, once every area is planned:
// of two moves of one file the later finds it gone, of two moves to one
// name the later finds it taken. Changes nothing on disk, so a preview
// plans and settles as the run does; StartChanges settles before the
// journal is written.
void SettlePlans();

// The planned base file that file is (by the identity the plan noted), by
// its name on disk; empty when it is none of them.
std::string BaseFileThatIs(const platform::FileState& file);

// Before the first change: checks that keelpost.cfg is still the file
// that was read, then writes the journal and flushes it. Ends the run
// with exit code 2 when keelpost.cfg was changed.
RunEnd StartChanges();

// Moves the files of one area back, newest first, each with one more try
// when the first fails; a file that stays is reported under its current
// name when report is set. Gives whether any file went back, or copies of
// a failed area were taken away again (area->copiesDropped).
bool MoveAreaBack(AreaPlan* area, bool report);

// Whether every file of the area that an earlier area's move takes away
// (a base listed twice) is moved by that area and not back: only then is
// the base at the area's new place.
bool SharedSourcesMoved(const AreaPlan& area);

// Whether any file of the area is moved and not back.
bool AnyMoved(const AreaPlan& area);

// Ends a run that stops before writing keelpost.cfg: every file back,
// newest first, with " moved back." for each area that had files moved
// back, then the journal removed once nothing is left moved.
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

#endif  // PATHHOP_RUN_RUN_STATE_H_
