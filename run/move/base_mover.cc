#include "run/move/base_mover.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "run/run_log.h"
#include "common/text.h"
#include "platform/move_protocol.h"
#include "platform/platform.h"
#include "run/move/base_files.h"
#include "run/move/in_use.h"
#include "run/move/way_back.h"
#include "run/journal/state.h"

namespace {

// The message of a known code; empty for another.
std::string_view KnownMoveError(int code) {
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
      return {};
  }
}

}  // namespace

int SyncEachDirectory(std::vector<std::uint32_t> directories) {
  std::sort(directories.begin(), directories.end());
  directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
  for (std::uint32_t directory : directories)
    if (int code = platform::SyncDirectory(platform::DirectoryName(directory)); code != 0)
      return code;
  return 0;
}

std::string MoveErrorText(int code) {
  // An errno without a Windows code is unknown, whatever its number.
  std::string_view known = platform::IsUnmapped(code) ? std::string_view{} : KnownMoveError(code);
  if (!known.empty()) return std::string(known);
  return Join({"Error unknown, code: ", DecimalText(platform::ShownNumber(code)), ".",
               " Cannot move "});
}

namespace {

// The moves of several areas go together: across volumes their copies are
// flushed at once rather than one by one, and one look for files that
// other processes have open serves them all. A window is bounded by bytes
// and by files copied (base_mover.h), and by areas, each of which holds
// its base's lock open until its turn. It never splits an area.
constexpr std::size_t kMostWindowAreas = 1024;

// An area of the window: its base's lock, and what each of its files'
// moves has come to.
struct WindowArea {
  AreaPlan* area = nullptr;
  platform::File lock = platform::kNoFile;
  int codes[kMostBaseFiles] = {};
  platform::MoveStep steps[kMostBaseFiles] = {};
};

std::vector<WindowArea> window;
std::size_t windowNext = 0;  // the first area of the window not yet finished
bool windowInterrupted = false;
bool windowAcross = false;   // the window copies across volumes
bool looked = false;         // whether this run has looked for open files
int lookCode = 0;            // the code of the last look, when it failed

bool AcrossVolumes(const AreaPlan& area) {
  for (std::size_t f = 0; f < area.fileCount; ++f)
    if (!platform::OnOneVolume(area.files[f])) return true;
  return false;
}

bool Fails(int code) { return code != 0 && code != platform::kErrorFileNotFound; }

// As many areas as the open files allow, each holding its lock.
std::size_t MostWindowAreas() {
  std::size_t limit = platform::OpenFileLimit();
  return std::clamp<std::size_t>(limit > 128 ? (limit - 64) / 2 : 16, 16, kMostWindowAreas);
}

// Starts the moves of one area under its base's lock: a base that another
// program holds fails with each file that would move, and so does one
// with a file open elsewhere at the last look, before it is copied across
// volumes. Gives whether the window ends with the area: one of its files
// failed or is missing, or moved by a rename at once (the lines of the
// areas before it come first).
bool StartArea(WindowArea* entry, std::uint64_t* bytes, std::size_t* copies) {
  Require(Act::kMoveFile);
  AreaPlan& area = *entry->area;
  int refused = LockArea(area, &entry->lock);
  if (refused == 0 && windowAcross) {
    if (!looked) lookCode = platform::FindOpeners();
    looked = true;
    refused = lookCode != 0 ? lookCode : OpenFilesOf(area);
  }
  bool ends = false;
  for (std::size_t f = 0; f < area.fileCount; ++f) {
    if (platform::StopSignal() != 0) {
      windowInterrupted = true;
      return true;
    }
    platform::MoveStep& step = entry->steps[f];
    int code = MoveRefusal(area.files[f], refused, nullptr);
    if (code < 0) code = platform::StartMove(area.files[f], &step);
    if (code == platform::kErrorOperationAborted) {
      windowInterrupted = true;
      return true;
    }
    entry->codes[f] = code;
    area.moved[f] = step.stage == platform::MoveStage::kRenamed;
    *bytes += step.bytes;
    if (step.stage == platform::MoveStage::kCopied) ++*copies;
    ends = ends || code != 0 || area.moved[f];
  }
  return ends;
}

void ReleaseArea(WindowArea* entry) {
  platform::UnlockBase(entry->lock);
  entry->lock = platform::kNoFile;
}

void DropArea(WindowArea* entry) {
  for (std::size_t f = 0; f < entry->area->fileCount; ++f)
    platform::DropMove(entry->area->files[f], &entry->steps[f]);
  ReleaseArea(entry);
}

// Takes the areas after the window's k-th out of it: their copies go, a
// file renamed at once goes back, and they are moved afresh later.
void TruncateAfter(std::size_t k) {
  for (std::size_t i = window.size(); i-- > k + 1;) {
    DropArea(&window[i]);
    MoveAreaBack(window[i].area, false);
  }
  window.resize(k + 1);
}

// A failure that hit every copy of the window: the first area with a copy
// fails with it, and the window ends there.
void FailCopies(platform::MoveStage stage, int code) {
  for (std::size_t i = 0; i < window.size(); ++i) {
    bool hit = false;
    for (std::size_t f = 0; f < window[i].area->fileCount; ++f) {
      if (window[i].steps[f].stage != stage) continue;
      window[i].codes[f] = code;
      platform::DropMove(window[i].area->files[f], &window[i].steps[f]);
      hit = true;
    }
    if (hit) return TruncateAfter(i);
  }
}

// Publishes the flushed copies in order; the first that fails ends the
// window after its area.
void PublishCopies() {
  Require(Act::kMoveFile);
  for (std::size_t i = 0; i < window.size(); ++i) {
    bool failed = false;
    WindowArea& entry = window[i];
    for (std::size_t f = 0; f < entry.area->fileCount; ++f) {
      if (entry.steps[f].stage != platform::MoveStage::kCopied) continue;
      int code = platform::PublishCopy(entry.area->files[f], &entry.steps[f]);
      if (code == 0) continue;
      entry.codes[f] = code;
      failed = true;
    }
    if (failed) return TruncateAfter(i);
  }
}

// Flushes the directories that received published copies, once each.
int SyncPublished() {
  std::vector<std::uint32_t> directories;
  for (const WindowArea& entry : window)
    for (std::size_t f = 0; f < entry.area->fileCount; ++f)
      if (entry.steps[f].stage == platform::MoveStage::kPublished)
        directories.push_back(entry.area->files[f].toDir);
  return SyncEachDirectory(std::move(directories));
}

// Looks once for the window's files open in other processes, after every
// base of the window is locked and copied: a peer that locks before it
// writes can start no write after it, and one that opened a file during
// the copy is found before its source goes.
void LookForOpenFiles() {
  lookCode = 0;
  for (const WindowArea& entry : window)
    for (std::size_t f = 0; f < entry.area->fileCount; ++f)
      if (platform::AwaitsFinish(entry.steps[f])) {
        lookCode = platform::FindOpeners();
        looked = true;
        return;
      }
}

// Starts the moves of the areas from first on, up to the window's bounds
// or the first area that fails or is interrupted, brings every copy to its
// name on stable storage, and looks for open files.
void OpenWindow(AreaPlan* first, AreaPlan* end) {
  window.clear();
  windowNext = 0;
  windowInterrupted = false;
  std::size_t copies = 0, mostAreas = MostWindowAreas();
  std::uint64_t bytes = 0;
  windowAcross = AcrossVolumes(*first);
  for (AreaPlan* area = first; area != end; ++area) {
    // Renames on one volume and copies across go in windows of their own.
    if (area != first && AcrossVolumes(*area) != windowAcross) break;
    WindowArea& entry = window.emplace_back();
    entry.area = area;
    bool ends = StartArea(&entry, &bytes, &copies);
    if (ends || window.size() >= mostAreas || copies >= kWindowFiles || bytes >= kWindowBytes)
      break;
  }
  if (windowInterrupted) return;
  if (int code = platform::FlushCopies(); code != 0)
    FailCopies(platform::MoveStage::kCopied, code);
  PublishCopies();
  if (int code = SyncPublished(); code != 0) FailCopies(platform::MoveStage::kPublished, code);
  LookForOpenFiles();
}

// The area's turn: its renames, and the removal of the sources of its
// published copies. A base with a file open elsewhere fails with each
// file still to move. A failed area keeps its sources and its copies go;
// gives whether any did.
bool FinishArea(WindowArea* entry) {
  Require(Act::kMoveFile);
  AreaPlan& area = *entry->area;
  bool failed = false;
  for (std::size_t f = 0; f < area.fileCount; ++f) failed = failed || Fails(entry->codes[f]);
  int busy = failed ? 0 : lookCode != 0 ? lookCode : OpenFilesOf(area, entry->steps);
  bool dropped = false;
  for (std::size_t f = 0; f < area.fileCount; ++f) {
    platform::MoveStep& step = entry->steps[f];
    if (!platform::AwaitsFinish(step)) continue;
    if (failed || busy != 0) {
      if (busy != 0) entry->codes[f] = busy;
      else dropped = true;
      platform::DropMove(area.files[f], &step);
      continue;
    }
    entry->codes[f] = platform::FinishMove(area.files[f], &step);
    area.moved[f] = step.stage == platform::MoveStage::kFinished;
  }
  ReleaseArea(entry);
  return dropped;
}

// Whether a file that failed as missing is indeed absent where it was: a
// file that is there after all keeps the area from its new path.
bool AbsentAtOldPlace(const platform::FilePlan& plan) {
  if (plan.fromDir == 0) return false;
  platform::FileState state;
  return platform::StatPath(platform::FromPath(plan), &state) == 0 && !state.exists;
}

}  // namespace

void ForgetMoves() {
  DropUnfinishedMoves();
  looked = false;
  lookCode = 0;
}

void DropUnfinishedMoves() {
  for (std::size_t i = windowNext; i < window.size(); ++i) DropArea(&window[i]);
  window.clear();
  windowNext = 0;
}

MoveOutcome MoveBase(const unsigned char* record, AreaPlan* area, AreaPlan* plansEnd) {
  // The lines so far reach the log before this area's first rename or the
  // removal of its sources, so that after a kill the log shows how far the
  // run got.
  FlushLog();
  if (windowNext >= window.size() || window[windowNext].area != area) {
    DropUnfinishedMoves();
    OpenWindow(area, plansEnd);
  }
  WindowArea& entry = window[windowNext];
  if (windowInterrupted || platform::StopSignal() != 0) return MoveOutcome::kInterrupted;
  ++windowNext;
  area->copiesDropped = FinishArea(&entry);
  std::size_t count = 0;
  const char* const* extensions = ExtensionsOf(RecordBaseType(record), &count);
  std::string oldPath = FieldText(area->oldField, kPathWidth);
  MoveOutcome outcome = MoveOutcome::kAllMoved;
  for (std::size_t i = 0; i < count && i < area->fileCount; ++i) {
    int code = entry.codes[i];
    if (code == 0) continue;
    LogLine(Join({MoveErrorText(code), oldPath, extensions[i]}));
    bool absent = code == platform::kErrorFileNotFound && AbsentAtOldPlace(area->files[i]);
    outcome = WithFileCode(outcome, code, absent);
  }
  return outcome;
}
