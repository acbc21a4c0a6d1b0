/*
 * Answers questions about planned moves without moving a file itself. A non-negative
 * PlannedRefusal means the plan has already settled a file, so the lock, open-file, directory and
 * space checks all pass over it. The codes of an area's files are folded one at a time into a
 * MoveOutcome, from which VerdictOf decides what becomes of the area.
 */
#include "run/move/move_checks.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "platform/move_protocol.h"
#include "run/journal/plan.h"
#include "config/base_files.h"

int MoveRefusal(const FilePlan& file, int baseRefusal) {
  // Zero is an answer here, not the absence of one: a file onto itself returns 0 even while the
  // base is in use.
  if (int planned = PlannedRefusal(file); planned >= 0) return planned;
  if (baseRefusal != 0) return baseRefusal;
  return -1;
}

MoveOutcome WithFileCode(MoveOutcome outcome, int code, bool absentAtOldPlace) {
  // Failure and interruption stick, and a success never lifts an earlier kOnlyMissing: moved,
  // missing, moved gives kOnlyMissing.
  if (code == 0 || outcome == MoveOutcome::kFailed || outcome == MoveOutcome::kInterrupted)
    return outcome;
  if (code != platform::kErrorFileNotFound || !absentAtOldPlace) return MoveOutcome::kFailed;
  return MoveOutcome::kOnlyMissing;
}

AreaVerdict VerdictOf(MoveOutcome outcome, bool stopOnError, bool sharedSourcesMoved) {
  if (outcome == MoveOutcome::kAllMoved) return AreaVerdict::kMovedOn;
  // Tested before the missing-file case, so stopOnError stops the run even when only missing files
  // failed.
  if (outcome == MoveOutcome::kInterrupted || stopOnError) return AreaVerdict::kStops;
  // A base without some of its files is still whole at its new place; one
  // that could not follow stays where it was, with its old path.
  if (outcome == MoveOutcome::kOnlyMissing && sharedSourcesMoved) return AreaVerdict::kKeepsNewPath;
  return AreaVerdict::kPutBack;
}

int OpenBeforeStart(const AreaPlan& area, const bool* told) {
  for (std::size_t i = 0; i < area.fileCount; ++i)
    if (PlannedRefusal(area.files[i]) < 0 && !told[i] &&
        platform::OpenedElsewhere(FromPath(area.files[i])))
      return platform::kErrorSharingViolation;
  return 0;
}

const FilePlan* MovingLockFile(const AreaPlan& area) {
  std::size_t locked = LockFileOf(area.baseType);
  // The index is checked first, as files[locked] may lie past the area's planned files.
  if (locked >= area.fileCount || PlannedRefusal(area.files[locked]) >= 0) return nullptr;
  return &area.files[locked];
}

int UnreturnableDirectory(std::uint32_t* directory) {
  std::vector<std::uint32_t> tried;
  for (const AreaPlan& area : ThePlan().areas)
    for (std::size_t i = 0; i < area.fileCount; ++i) {
      const FilePlan& file = area.files[i];
      if (PlannedRefusal(file) >= 0 || OnOneVolume(file)) continue;
      if (std::find(tried.begin(), tried.end(), file.fromDir) != tried.end()) continue;
      // Noted before the probe, so that later files from the same directory do not repeat it.
      tried.push_back(file.fromDir);
      int code = platform::PublishRefusal(DirectoryName(file.fromDir));
      if (code == 0) continue;
      *directory = file.fromDir;
      return code;
    }
  return 0;
}

std::string UnreturnableLine(std::uint32_t directory, int code) {
  return Join({"*** No file could be moved back into ", DirectoryName(directory),
               " (code ", DecimalText(platform::ShownNumber(code)), "): nothing is moved."});
}

CopyRoom RoomForCopies(const RunPlan& plan) {
  std::vector<std::uint64_t> sizes;
  std::uint32_t toDir = 0;
  for (const AreaPlan& area : plan.areas)
    for (std::size_t f = 0; f < area.fileCount; ++f) {
      const FilePlan& file = area.files[f];
      std::uint64_t bytes = 0;
      if (PlannedRefusal(file) >= 0 || OnOneVolume(file) ||
          platform::SizeOf(FromPath(file), &bytes) != 0)
        continue;
      // The last counted file's directory stands for all of them when free space is asked for.
      toDir = file.toDir;
      sizes.push_back(bytes);
    }
  CopyRoom room;
  std::uint64_t block = 1;
  // An empty CopyRoom passes CopiesFit, as 0 <= 0; a zero block would divide by zero below.
  if (sizes.empty() ||
      platform::FreeSpace(DirectoryName(toDir), &room.free, &block) != 0 || block == 0)
    return CopyRoom{};
  // Rounds up to whole blocks: with 4096-byte blocks, 5000 bytes need 8192, 4096 stay 4096 and an
  // empty file adds nothing.
  for (std::uint64_t bytes : sizes) room.needed += (bytes + block - 1) / block * block;
  return room;
}

std::string NoRoomText(const std::string& newPath, const CopyRoom& room) {
  return Join({"free space in ", newPath, " for the copies: ",
               DecimalText(static_cast<std::int64_t>(room.needed)), " bytes needed, ",
               DecimalText(static_cast<std::int64_t>(room.free)), " free."});
}
