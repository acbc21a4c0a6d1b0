// The plan of a run: every change it will make, found in memory before
// the first one, in table order. The journal is written from it, and the
// run and the preview ask it the same questions.
#ifndef PATHHOP_RUN_JOURNAL_PLAN_H_
#define PATHHOP_RUN_JOURNAL_PLAN_H_

#include <cstddef>
#include <string>

#include "platform/platform.h"
#include "run/journal/journal.h"

// Begins an empty plan, forgetting an earlier run's in this process.
void BeginPlan();
// Lets go of the plan and all it holds.
void EndPlan();
// The plan itself, for the routines that write, check or undo it.
RunPlan& ThePlan();

// The new directory of the run, as the journal keeps it.
void PlanNewPath(const std::string& newPath);
// Makes room for the plans of count areas at once.
void ReservePlans(std::size_t count);
// How many characters the new directory, its final backslash included,
// may have for the base name of every selected area to fit the path
// field: noted as the areas are selected, the whole field until then.
void PlanDirectoryRoom(std::size_t room);
std::size_t PlannedDirectoryRoom();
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

// Whether every file of the area that an earlier area's move takes away
// (a base listed twice) is moved by that area and not back: only then is
// the base at the area's new place.
bool SharedSourcesMoved(const AreaPlan& area);
// The earlier area whose planned move takes away the source of the
// area's file f (a base listed twice), as settled; nullptr where none
// does, or where that move is refused and the file stays.
const AreaPlan* SourceTakenBy(const AreaPlan& area, std::size_t f);
// The earlier area whose planned move takes the new name of the area's
// file f, as settled; nullptr where no move of the run does.
const AreaPlan* NameClaimedBy(const AreaPlan& area, std::size_t f);
// Whether any file of the area is moved and not back.
bool AnyMoved(const AreaPlan& area);

#endif  // PATHHOP_RUN_JOURNAL_PLAN_H_
