// The per-area step of the walk: select, rewrite the base path into the
// new directory, report.
#ifndef PATHHOP_RUN_AREA_STEP_H_
#define PATHHOP_RUN_AREA_STEP_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "config/layout.h"
#include "run/journal/journal.h"
#include "run/move/base_mover.h"
#include "run/move/move_checks.h"
#include "run/run_options.h"
#include "common/run_end.h"

// Whether the options select the area record.
bool IsSelected(const unsigned char* record, const RunOptions& options);

// Plans every change the walk will make (run/journal/plan.h), up to the first
// area whose new path does not fit: the walk ends there. Changes nothing
// on disk.
void PlanSelectedAreas(const AreaTable& table, const RunOptions& options);

// Handles one area record in memory, raising *changedCount for a rewrite,
// and with /M moves its base as area plans it. Ends the run with exit code
// 13 when the new path does not fit, 4 at a failed move without /E, and
// as a stop when a signal asks for it; with /E an area whose base could
// not follow is put back: its files return, its path field gets the old
// one back and *changedCount drops.
//
// *report, where given, gets what became of the area: its verdict (kStops
// for a path that does not fit, kMovedOn without /M) and what each file's
// move came to, for pathhop-list's preview, which runs this step with the
// dry acts (run/move/acts.h) and tells it in lines of its own.
struct AreaReport {
  AreaVerdict verdict = AreaVerdict::kMovedOn;
  AreaMoves moves;
};
RunEnd RelocateArea(unsigned char* record, AreaPlan* area, const RunOptions& options,
                    std::uint32_t* changedCount, AreaReport* report = nullptr);

#endif  // PATHHOP_RUN_AREA_STEP_H_
