#include "run/move/base_mover.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "run/run_log.h"
#include "common/abort.h"
#include "common/text.h"
#include "platform/move_protocol.h"
#include "platform/platform.h"
#include "config/base_files.h"
#include "run/move/acts.h"
#include "run/move/way_back.h"
#include "run/state.h"

namespace {

// What a known code means; empty for another.
std::string_view KnownMeaning(int code) {
  switch (code) {
    case 2:
      return "File not found.";
    case 3:
      return "Path not found.";
    case 4:
      return "Out of file handles.";
    case 5:
      return "Access denied.";
    case 6:
      return "Invalid handle.";
    case 18:
      return "No more files.";
    case 110:
      return "File open failed.";
    case 112:
      return "Disk full.";
    case 183:
      return "File exists.";
    default:
      return {};
  }
}

}  // namespace

void RequireBatchStages(const platform::MoveBatch& batch) {
  if (batch.fault) RuntimeAbort(kAbortStateFault);
}

std::string ErrorMeaning(int code) {
  // An errno without a Windows code is unknown, whatever its number.
  std::string_view known = platform::IsUnmapped(code) ? std::string_view{} : KnownMeaning(code);
  if (!known.empty()) return std::string(known);
  return Join({"Error unknown, code: ", DecimalText(platform::ShownNumber(code)), "."});
}

std::string MoveErrorText(int code) {
  std::string_view known = platform::IsUnmapped(code) ? std::string_view{} : KnownMeaning(code);
  return Join({known.empty() ? "" : "Error: ", ErrorMeaning(code), " Cannot move "});
}

namespace {

// The moves of several areas go together: across volumes their copies are
// flushed at once rather than one by one, and one look for files that
// other processes have open serves them all. A window is bounded by bytes
// and by files copied (base_mover.h), and by areas, each of which holds
// its base's lock open until its turn. It never splits an area.
constexpr std::size_t kMostWindowAreas = 1024;

// A file of an area that no move of the batch stands for: refused before
// its start.
constexpr std::size_t kNoMove = static_cast<std::size_t>(-1);

// An area of the window: its base's lock, what each of its files' moves
// has come to, and the move of the batch that each file is.
struct WindowArea {
  AreaPlan* area = nullptr;
  platform::File lock = platform::kNoFile;
  int codes[kMostBaseFiles] = {};
  std::size_t moves[kMostBaseFiles] = {};
  int lookCode = 0;  // the failed look for open files that its files failed with
  AreaLeases leases;  // held through its turn
};

// The mover's window, from BeginMoves to EndMoves: the areas whose moves
// have started, the batch of their moves, and this run's look for files
// open elsewhere.
struct Window {
  std::vector<WindowArea> areas;
  std::size_t next = 0;      // the first area of the window not yet finished
  bool interrupted = false;
  bool across = false;       // the window copies across volumes
  platform::MoveBatch batch;
  bool looked = false;       // whether this run has looked for open files
  bool lookDue = false;      // the window's copies are made and it has not looked since
  int lookCode = 0;          // the code of the last look, when it failed
  bool lookReported = false;  // the run's line for a failed look is written
};
Window window;

void RequireStages() { RequireBatchStages(window.batch); }

bool AcrossVolumes(const AreaPlan& area) {
  for (std::size_t f = 0; f < area.fileCount; ++f)
    if (!OnOneVolume(area.files[f])) return true;
  return false;
}

bool Fails(int code) { return code != 0 && code != platform::kErrorFileNotFound; }

// As many areas as the open files allow, each holding its lock.
std::size_t MostWindowAreas() {
  std::size_t limit = platform::OpenFileLimit();
  return std::clamp<std::size_t>(limit > 128 ? (limit - 64) / 2 : 16, 16, kMostWindowAreas);
}

const platform::MoveStep& StepOf(const WindowArea& entry, std::size_t f) {
  static const platform::MoveStep kUnstarted;
  return entry.moves[f] == kNoMove ? kUnstarted : window.batch.moves[entry.moves[f]].step;
}

// The window's look for open files on behalf of an area: made afresh when
// due, else the last one's answer; gives its code, which the area's files
// that it must tell of fail with.
int LookFor(WindowArea* entry, bool due) {
  if (due) window.lookCode = LookForOpeners();
  window.looked = true;
  entry->lookCode = window.lookCode;
  return window.lookCode;
}

// Whether a file of the area that is to move is open elsewhere, across
// volumes, before its moves start or once its copies are made: the leases
// tell of the files they can (the lock file's, taken on the lock before
// the copies, where lockTold; each other file's as its copy opened it),
// and the run's last look tells of the others.
int OpenAtCopy(WindowArea* entry, bool lockTold) {
  AreaPlan& area = *entry->area;
  const FilePlan* locked = MovingLockFile(area);
  bool told[kMostBaseFiles] = {};
  bool unknown = false;
  for (std::size_t f = 0; f < area.fileCount; ++f) {
    if (PlannedRefusal(area.files[f]) >= 0) continue;
    told[f] = &area.files[f] == locked
                  ? lockTold
                  : StepOf(*entry, f).lease == platform::LeaseAnswer::kUnopened;
    unknown = unknown || !told[f];
  }
  if (!unknown) return 0;
  int look = LookFor(entry, !window.looked);
  return look != 0 ? look : OpenBeforeStart(area, told);
}

// A base found in use as it was copied: each of its files that is to move
// fails with code, and the copies made go. A file that a rename moved at
// once (its volume could not be told) keeps its move, and the area's way
// back returns it.
void FailInUse(WindowArea* entry, int code) {
  AreaPlan& area = *entry->area;
  for (std::size_t f = 0; f < area.fileCount; ++f) {
    if (PlannedRefusal(area.files[f]) >= 0 || area.files[f].moved) continue;
    if (entry->moves[f] != kNoMove) DropFileMove(&window.batch, entry->moves[f]);
    entry->codes[f] = code;
  }
  RequireStages();
}

// Starts the moves of one area under its base's lock: a base that another
// program holds fails with each file that would move, and so does one
// with a file open elsewhere across volumes: found as it is copied where
// leases may tell (its other files are not copied further), else before
// any of its moves starts, since a move whose volume could not be told
// may be a rename at once. Gives whether the window ends with the area:
// one of its files failed or is missing, or moved by a rename at once (the
// lines of the areas before it come first).
bool StartArea(WindowArea* entry, std::size_t group, std::uint64_t* bytes,
               std::size_t* copies) {
  Require(Act::kMoveFile);
  AreaPlan& area = *entry->area;
  const FilePlan* locked = MovingLockFile(area);
  bool lockTold = false;
  for (std::size_t f = 0; f < area.fileCount; ++f) entry->moves[f] = kNoMove;
  int refused = LockArea(area, &entry->lock);
  if (refused == 0 && window.across) refused = LeaseLockFile(area, entry->lock, &lockTold);
  bool leaseAtCopy = window.across && LeasesMayTell();
  if (refused == 0 && window.across && !leaseAtCopy) refused = OpenAtCopy(entry, lockTold);
  bool ends = false;
  for (std::size_t f = 0; f < area.fileCount; ++f) {
    if (platform::StopSignal() != 0) {
      window.interrupted = true;
      return true;
    }
    int code = MoveRefusal(area.files[f], refused);
    if (code < 0) {
      bool lease = leaseAtCopy && &area.files[f] != locked;
      code = StartFileMove(&window.batch, area.files[f], group, lease, &entry->moves[f]);
      RequireStages();
      if (StepOf(*entry, f).lease == platform::LeaseAnswer::kOpened) refused = code;
    }
    if (code == platform::kErrorOperationAborted) {
      window.interrupted = true;
      return true;
    }
    const platform::MoveStep& step = StepOf(*entry, f);
    entry->codes[f] = code;
    area.files[f].moved = step.stage == platform::MoveStage::kRenamed;
    *bytes += step.bytes;
    if (step.stage == platform::MoveStage::kCopied) ++*copies;
    ends = ends || code != 0 || area.files[f].moved;
  }
  if (leaseAtCopy && refused == 0) refused = OpenAtCopy(entry, lockTold);
  if (leaseAtCopy && refused != 0) FailInUse(entry, refused);
  return ends || refused != 0;
}

void ReleaseArea(WindowArea* entry) {
  LetGoOfLeases(&entry->leases, false);
  UnlockArea(entry->lock);
  entry->lock = platform::kNoFile;
}

void DropArea(WindowArea* entry) {
  for (std::size_t f = 0; f < entry->area->fileCount; ++f)
    if (entry->moves[f] != kNoMove) DropFileMove(&window.batch, entry->moves[f]);
  RequireStages();
  ReleaseArea(entry);
}

// Takes the areas after the window's k-th out of it: their copies go, a
// file renamed at once goes back, and they are moved afresh later.
void TruncateAfter(std::size_t k) {
  for (std::size_t i = window.areas.size(); i-- > k + 1;) {
    DropArea(&window.areas[i]);
    MoveAreaBack(window.areas[i].area, false);
  }
  window.areas.resize(k + 1);
}

// Brings every copy of the window to its name on stable storage. A copy
// that failed there fails its area, whose files get the codes, and the
// window ends after the first such area.
void CommitCopies() {
  Require(Act::kMoveFile);
  int code = CommitFileMoves(&window.batch);
  RequireStages();
  if (code == 0) return;
  for (std::size_t i = 0; i < window.areas.size(); ++i) {
    WindowArea& entry = window.areas[i];
    bool hit = false;
    for (std::size_t f = 0; f < entry.area->fileCount; ++f) {
      if (entry.moves[f] == kNoMove) continue;
      const platform::BatchMove& move = window.batch.moves[entry.moves[f]];
      if (move.code == 0 || move.step.stage != platform::MoveStage::kNone) continue;
      entry.codes[f] = move.code;
      hit = true;
    }
    if (hit) return TruncateAfter(i);
  }
}

// Whether a file of the area still to finish is open elsewhere, at its
// turn, after every base of the window is locked and copied: a peer that
// locks before it writes can start no write after that, and one that
// opened a file during the copy is found before its source goes. Each
// file's lease tells where it can, and is held through the turn; the
// others are told by one look for the window, made at the first area
// that needs it.
int OpenAtTurn(WindowArea* entry) {
  AreaPlan& area = *entry->area;
  int code = LeaseArea(area, entry->lock, window.batch, entry->moves, &entry->leases);
  if (code != 0 || !entry->leases.unknown) return code;
  int look = LookFor(entry, window.lookDue);
  window.lookDue = false;
  return look != 0 ? look : OpenSinceStart(area, window.batch, entry->moves, entry->leases.told);
}

// Starts the moves of the areas from first on, up to the window's bounds
// or the first area that fails or is interrupted, and brings every copy
// to its name on stable storage.
void OpenWindow(AreaPlan* first, AreaPlan* end) {
  window.areas.clear();
  BeginFileMoves(&window.batch);
  window.next = 0;
  window.interrupted = false;
  std::size_t copies = 0, mostAreas = MostWindowAreas();
  std::uint64_t bytes = 0;
  window.across = AcrossVolumes(*first);
  for (AreaPlan* area = first; area != end; ++area) {
    // Renames on one volume and copies across go in windows of their own.
    if (area != first && AcrossVolumes(*area) != window.across) break;
    if (area + 1 != end) PrefetchNames(area[1]);  // read while this area's lock is taken
    WindowArea& entry = window.areas.emplace_back();
    entry.area = area;
    bool ends = StartArea(&entry, window.areas.size() - 1, &bytes, &copies);
    if (ends || window.areas.size() >= mostAreas || copies >= kWindowFiles ||
        bytes >= kWindowBytes)
      break;
  }
  if (window.interrupted) return;
  CommitCopies();
  window.lookDue = true;
}

// The area's turn: its renames, and the removal of the sources of its
// published copies. A base with a file open elsewhere fails with each
// file still to move. A source that another program began to open during
// the turn is in use and stays (the program gets it once the lease is let
// go); a file renamed meanwhile is moved, and the program gets it at its
// new place. A failed area keeps its sources and its copies go; gives
// whether any did.
bool FinishArea(WindowArea* entry) {
  Require(Act::kMoveFile);
  AreaPlan& area = *entry->area;
  bool failed = false;
  for (std::size_t f = 0; f < area.fileCount; ++f) failed = failed || Fails(entry->codes[f]);
  int busy = failed ? 0 : OpenAtTurn(entry);
  bool dropped = false;
  for (std::size_t f = 0; f < area.fileCount; ++f) {
    if (!platform::AwaitsFinish(StepOf(*entry, f))) continue;
    if (busy == 0 && StepOf(*entry, f).stage == platform::MoveStage::kPublished &&
        LeaseBroken(entry->leases, f)) {
      entry->codes[f] = platform::kErrorSharingViolation;
      DropFileMove(&window.batch, entry->moves[f]);
      continue;
    }
    if (failed || busy != 0) {
      if (busy != 0) entry->codes[f] = busy;
      else dropped = true;
      DropFileMove(&window.batch, entry->moves[f]);
      continue;
    }
    entry->codes[f] = FinishFileMove(&window.batch, entry->moves[f]);
    area.files[f].moved = StepOf(*entry, f).stage == platform::MoveStage::kFinished;
  }
  RequireStages();
  ReleaseArea(entry);
  return dropped;
}

// Takes away the copies of the moves that started and did not finish, and
// lets go of the locks of their areas.
void DropUnfinished() {
  for (std::size_t i = window.next; i < window.areas.size(); ++i) DropArea(&window.areas[i]);
  DropFileMoves(&window.batch);
  RequireStages();
  window.areas.clear();
  window.next = 0;
}

}  // namespace

void BeginMoves() {
  DropUnfinished();
  window.looked = false;
  window.lookDue = false;
  window.lookCode = 0;
  window.lookReported = false;
}

void EndMoves() {
  DropUnfinished();
  window.looked = false;
  window.lookDue = false;
  window.lookCode = 0;
  window.lookReported = false;
}

namespace {

// The moves of MoveBase without its lines.
MoveOutcome MoveAreaFiles(AreaPlan* area, AreaPlan* plansEnd, AreaMoves* report) {
  *report = AreaMoves{};
  if (window.next >= window.areas.size() || window.areas[window.next].area != area) {
    DropUnfinished();
    OpenWindow(area, plansEnd);
  }
  WindowArea& entry = window.areas[window.next];
  if (window.interrupted || platform::StopSignal() != 0) return MoveOutcome::kInterrupted;
  ++window.next;
  area->copiesDropped = FinishArea(&entry);
  MoveOutcome outcome = MoveOutcome::kAllMoved;
  for (std::size_t i = 0; i < area->fileCount; ++i) {
    int code = entry.codes[i];
    report->codes[i] = code;
    if (code == 0) continue;
    if (entry.lookCode != 0 && code == entry.lookCode) report->lookCode = code;
    bool absent = code == platform::kErrorFileNotFound && AbsentAtOldPlace(area->files[i]);
    outcome = WithFileCode(outcome, code, absent);
  }
  return outcome;
}

}  // namespace

std::string LookFailure(int code) {
  return Join({"look for programs using the bases: /proc could not be read (code ",
               DecimalText(platform::ShownNumber(code)), ")."});
}

MoveOutcome MoveBase(const unsigned char* record, AreaPlan* area, AreaPlan* plansEnd,
                     AreaMoves* report) {
  // The lines so far reach the log before this area's first rename or the
  // removal of its sources, so that after a kill the log shows how far the
  // run got.
  FlushLog();
  MoveOutcome outcome = MoveAreaFiles(area, plansEnd, report);
  if (outcome == MoveOutcome::kInterrupted) return outcome;
  std::size_t count = 0;
  const char* const* extensions = ExtensionsOf(RecordBaseType(record), &count);
  std::string oldPath = FieldText(area->oldField, kPathWidth);
  for (std::size_t i = 0; i < count && i < area->fileCount; ++i) {
    int code = report->codes[i];
    if (code == 0) continue;
    // A look that failed is named once in the run, not with each file.
    if (report->lookCode != 0 && code == report->lookCode) {
      if (!window.lookReported) LogLine(Join({"*** Cannot ", LookFailure(code)}));
      window.lookReported = true;
      continue;
    }
    LogLine(Join({MoveErrorText(code), oldPath, extensions[i]}));
  }
  return outcome;
}
