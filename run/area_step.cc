/*
 * Takes the selected area records from plan to finished change. PlanSelectedAreas runs over the
 * whole table first, while the records still hold their old paths, and stores a plan for each
 * selected area. RelocateArea then rewrites one record in memory and, when files are to move,
 * hands its plan to MoveBase; Settle turns the outcome into going on, ending the run or restoring
 * the record. Both passes ask IsSelected and NewPathFits, so they agree on which areas change and
 * where the walk ends.
 */
#include "run/area_step.h"

#include <algorithm>
#include <cstring>

#include "common/exit_codes.h"
#include "run/run_log.h"
#include "run/transaction.h"
#include "run/journal/plan.h"
#include "common/text.h"
#include "config/layout.h"
#include "run/move/base_mover.h"
#include "run/move/move_checks.h"
#include "run/move/way_back.h"
#include "run/state.h"

namespace {

// After the moves of an area: go on, stop the run, or put the area back.
RunEnd Settle(unsigned char* record, AreaPlan* area, MoveOutcome outcome,
              const RunOptions& options, std::uint32_t* changedCount, AreaVerdict* verdict) {
  std::string name = RecordName(record);
  // Missing files alone raise the question of shared sources; after any other outcome it is not
  // asked.
  bool shared = outcome == MoveOutcome::kOnlyMissing && SharedSourcesMoved(*area);
  *verdict = VerdictOf(outcome, options.stopOnError, shared);
  switch (*verdict) {
    case AreaVerdict::kMovedOn:
      LogLine(StatusLine(name, " moved OK."));
      return kGoOn;
    // The count stays raised and the record keeps its rewritten path, with no further line logged
    // here.
    case AreaVerdict::kKeepsNewPath:
      return kGoOn;
    case AreaVerdict::kStops:
      if (outcome == MoveOutcome::kInterrupted) return InterruptedEnd();
      LogLine("*** Stop on error.");
      return EndWith(kExitStopOnError);
    case AreaVerdict::kPutBack:
      break;
  }
  if (MoveAreaBack(area, true)) LogLine(StatusLine(name, " moved back."));
  // A file that would not go back leaves the base split whichever path is
  // kept: the run stops and moves everything back, or leaves the journal
  // for the next run to finish that.
  if (AnyMoved(*area)) {
    *verdict = AreaVerdict::kStops;
    LogLine("*** Stop on error.");
    return EndWith(kExitStopOnError);
  }
  Require(Act::kChangeRecord);
  // The whole field is copied, not just the path text, so bytes behind the old name return too.
  std::memcpy(record + kPathAt, area->oldField, kPathWidth);
  LogLine(StatusLine(name, " path restored."));
  // Takes back the increment in RelocateArea: a count of 5 went to 6 for this area and is 5 again.
  --*changedCount;
  return kGoOn;
}

}  // namespace

bool IsSelected(const unsigned char* record, const RunOptions& options) {
  unsigned type = RecordBaseType(record);
  // A record of any other base type fails both tests, whatever its group.
  bool format = (type == kBaseJam && options.jamAreas) ||
                (type == kBaseSquish && options.squishAreas);
  bool group = options.groupNumber == kEveryGroup ||
               RecordGroup(record) == options.groupNumber;
  return format && group;
}

void PlanSelectedAreas(const AreaTable& table, const RunOptions& options) {
  std::size_t selected = 0;
  std::size_t longest = 0;
  for (std::size_t i = 0; i < table.count; ++i) {
    const unsigned char* record = AreaRecord(table, i);
    if (!IsSelected(record, options)) continue;
    ++selected;
    longest = std::max(longest, SplitPath(RecordPath(record)).size());
  }
  // The longest name leaves the least room for a directory: with names of 5 and 8 bytes,
  // kMaxPathLength - 8. The sizes are unsigned, so a longer name must give 0 rather than wrap
  // around.
  PlanDirectoryRoom(longest < kMaxPathLength ? kMaxPathLength - longest : 0);
  ReservePlans(selected);
  for (std::size_t i = 0; i < table.count; ++i) {
    const unsigned char* record = AreaRecord(table, i);
    if (!IsSelected(record, options)) continue;
    std::string newBase = NewBasePath(options.newPath, record + kPathAt);
    if (!NewPathFits(newBase)) return;
    PlanArea(i, record, newBase, options.moveFiles);
  }
}

RunEnd RelocateArea(unsigned char* record, AreaPlan* area, const RunOptions& options,
                    std::uint32_t* changedCount, AreaReport* report) {
  // Stands in for a report the caller did not ask for, so that the code below can write through
  // the pointer unconditionally.
  AreaReport unasked;
  if (report == nullptr) report = &unasked;
  *report = AreaReport{};
  if (!IsSelected(record, options)) return kGoOn;
  std::string name = RecordName(record);
  std::string newBase = NewBasePath(options.newPath, record + kPathAt);
  // Checked before the record or the count is touched, so an area that does not fit stays as it
  // was read.
  if (!NewPathFits(newBase)) {
    LogLine("*** Error! New base path is too long:");
    LogLine(Join({name, "  ", newBase}));
    LogLine(Join({"Maximum is ", DecimalText(kMaxPathLength), " symbols."}));
    LogLine("*** Program halted.");
    report->verdict = AreaVerdict::kStops;
    return EndWith(kExitPathTooLong);
  }
  Require(Act::kChangeRecord);
  SetRecordPath(record, newBase);
  LogLine(StatusLine(name, " path changed OK."));
  ++*changedCount;
  if (!options.moveFiles || area == nullptr) return kGoOn;
  MoveOutcome outcome = MoveBase(record, area, PlansEnd(), &report->moves);
  return Settle(record, area, outcome, options, changedCount, &report->verdict);
}
