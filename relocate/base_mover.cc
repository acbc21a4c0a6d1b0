#include "relocate/base_mover.h"

#include "app/run_log.h"
#include "common/text.h"
#include "platform/move_protocol.h"
#include "platform/platform.h"
#include "relocate/base_files.h"
#include "relocate/in_use.h"

std::string MoveErrorText(int code) {
  switch (code) {
    case 2:
      return "Error: File not found. Cannot move ";
    case 3:
      return "Error: Path not found. Cannot move ";
    case 4:
      return "Error: Out of file handles. Cannot move ";
    case 5:
      return "Error: Access denied. Cannot move ";
    case 6:
      return "Error: Invalid handle. Cannot move ";
    case 18:
      return "Error: No more files. Cannot move ";
    case 110:
      return "Error: File open failed. Cannot move ";
    case 112:
      return "Error: Disk full. Cannot move ";
    case 183:
      return "Error: File exists. Cannot move ";
    default:
      return Join({"Error unknown, code: ", DecimalText(code), ".", " Cannot move "});
  }
}

namespace {

// Moves the area's files in order; a base that may not move (refused with
// code) has each file that would move fail with that code instead.
MoveOutcome MoveFiles(const unsigned char* record, AreaPlan* area, int refused) {
  std::size_t count = 0;
  const char* const* extensions = ExtensionsOf(RecordBaseType(record), &count);
  std::string oldPath = FieldText(area->oldField, kPathWidth);
  MoveOutcome outcome = MoveOutcome::kAllMoved;
  for (std::size_t i = 0; i < count && i < area->fileCount; ++i) {
    if (platform::StopSignal() != 0) return MoveOutcome::kInterrupted;
    bool moved = false;
    int code = refused != 0 && platform::PlannedRefusal(area->files[i]) < 0
                   ? refused
                   : platform::MovePlanned(area->files[i], &moved);
    area->moved[i] = moved;
    if (code == platform::kErrorOperationAborted) return MoveOutcome::kInterrupted;
    if (code == 0) continue;
    LogLine(Join({MoveErrorText(code), oldPath, extensions[i]}));
    if (code != platform::kErrorFileNotFound) outcome = MoveOutcome::kFailed;
    else if (outcome == MoveOutcome::kAllMoved) outcome = MoveOutcome::kOnlyMissing;
  }
  return outcome;
}

}  // namespace

MoveOutcome MoveBase(const unsigned char* record, AreaPlan* area) {
  // The lines so far reach the log before this area's first move, so that
  // after a kill the log shows how far the run got.
  FlushLog();
  platform::File lock = platform::kNoFile;
  int refused = ClaimBase(RecordBaseType(record), *area, &lock);
  MoveOutcome outcome = MoveFiles(record, area, refused);
  platform::UnlockBase(lock);
  return outcome;
}
