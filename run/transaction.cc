// The changes of a run from the journal's creation to the new table on
// disk, and their undo. The states and what each allows are in
// run/state.cc; every routine here that moves a base file, changes
// a record or writes the journal checks the state through state.h.
#include "run/transaction.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "run/console.h"
#include "common/exit_codes.h"
#include "run/run_log.h"
#include "common/abort.h"
#include "common/crc32c.h"
#include "common/text.h"
#include "config/config_file.h"
#include "platform/platform.h"
#include "run/move/base_mover.h"
#include "run/move/move_checks.h"
#include "run/move/way_back.h"
#include "run/recovery.h"
#include "run/state.h"

namespace {

// What the run changes, from BeginRun to EndRun.
struct ChangesState {
  const ConfigHeader* header = nullptr;
  AreaTable* table = nullptr;  // the sequence's, written here and by the area steps
  // The CRC of the journal's body, which its commit record continues.
  std::uint32_t journalCrc = 0;
};
ChangesState run;

bool AnyMovedAtAll() {
  for (const AreaPlan& area : ThePlan().areas)
    if (AnyMoved(area)) return true;
  return false;
}

// Whether keelpost.cfg is still the file that was read, with the header
// and the table as they were read (the planned path fields as they were
// before the run).
bool ConfigUnchanged() {
  if (!ConfigStillNamed()) return false;
  unsigned char bytes[kHeaderSize];
  if (!ReadConfigBytes(0, bytes, kHeaderSize) ||
      std::memcmp(bytes, run.header->bytes, kHeaderSize) != 0)
    return false;
  const AreaTable& table = *run.table;
  if (table.count == 0) return true;
  std::size_t perChunk = std::max<std::size_t>(1, (std::size_t{1} << 20) / table.recordSize);
  std::vector<unsigned char> chunk(perChunk * table.recordSize);
  std::size_t next = 0;
  for (std::size_t first = 0; first < table.count; first += perChunk) {
    std::size_t n = std::min(perChunk, table.count - first);
    if (!ReadConfigBytes(run.header->areaOffset + first * table.recordSize, chunk.data(),
                         n * table.recordSize))
      return false;
    for (std::size_t k = 0; k < n; ++k) {
      const unsigned char* disk = chunk.data() + k * table.recordSize;
      const unsigned char* memory = AreaRecord(table, first + k);
      if (next < ThePlan().areas.size() && ThePlan().areas[next].index == first + k) {
        if (std::memcmp(disk, memory, kPathAt) != 0 ||
            std::memcmp(disk + kPathAt, ThePlan().areas[next].oldField, kPathWidth) != 0 ||
            std::memcmp(disk + kPathAt + kPathWidth, memory + kPathAt + kPathWidth,
                        table.recordSize - kPathAt - kPathWidth) != 0)
          return false;
        ++next;
      } else if (std::memcmp(disk, memory, table.recordSize) != 0) {
        return false;
      }
    }
  }
  return true;
}

// Whether every directory that the moves named is still the one recorded
// in the journal, by its path and by the run's handle of it: one renamed
// away and made anew, or mounted over, during the run would leave the
// moved files where keelpost.cfg does not name them. Names each that is
// not.
bool DirectoriesUnchanged() {
  bool unchanged = true;
  for (const auto& [id, then] : ThePlan().directories) {
    if (!then.exists) continue;
    bool same = false;
    const std::string& directory = DirectoryName(id);
    int code = platform::StillDirectory(directory, then, &same);
    if (code != 0) RuntimeAbort(code);
    if (same) continue;
    LogLine(Join({"*** Not the directory the run began with: ", directory,
                  " (renamed, replaced or mounted over during the run)"}));
    unchanged = false;
  }
  return unchanged;
}

// Writes the old path fields back into the file that the new table went
// to, and flushes it.
int RestoreOldTable() {
  Require(Act::kChangeRecord);
  Require(Act::kWriteTable);
  for (const AreaPlan& area : ThePlan().areas)
    std::memcpy(AreaRecord(*run.table, area.index) + kPathAt, area.oldField, kPathWidth);
  return TryStoreAreaTable(*run.header, *run.table);
}

// The log's last line when the console failed: the runtime error, and
// what its code stood for, since 32 is also the code of a base in use.
std::string ConsoleFailureLine(std::string_view report, int code) {
  int shown = platform::ShownNumber(code);
  return Join({"*** ", report, " The console could not be written: code ", DecimalText(shown),
               shown == platform::kErrorSharingViolation ? ", a closed pipe, not a base in use."
                                                         : "."});
}

// Puts back what the run changed once its journal is on disk, as far as
// it can go: where the new table may be on disk (stored), the old one
// first, then every file the run moved, newest area first, then the
// directories flushed and the journal removed: undone. Until the old
// table is back on disk, the bases stay where the table there names them,
// and the journal tells the next run which table it found; a file that
// could not go back keeps the journal for the next run, which is no
// failure. Gives the first failure's code, or 0. Outside the abort's
// cleanup, each area with files moved back gets " moved back." and what
// is left gets its lines; inside it, it goes without a word unless the
// console has failed.
int PutRunBack(bool inAbort) {
  // After EndRun the plan is gone; a journal kept then tells the next run.
  if (run.table == nullptr) return 0;
  if (CurrentState() == State::kStored) {
    if (int code = RestoreOldTable(); code != 0) return code;
    Take(Transition::kPutOldTableBack);
  }
  if (CurrentState() != State::kChanging) return 0;
  EndMoves();
  MoveRunBack(&ThePlan(), *run.table, !inAbort || ConsoleFailure() != 0);
  // The files go back before the journal that names them does; what is
  // left, the next run puts back.
  if (AnyMovedAtAll()) {
    if (inAbort) return 0;
    if (NameUnreachable(ThePlan()))
      LogLine(Join({"*** Mount the disk again (or unmount what is mounted over it), then run ",
                    RecoveryCommand(), " to put the files back."}));
    else
      LogLine("*** pathhop-list shows what areahop.jnl holds and where each file is now.");
    LogLine("*** Recovery cannot finish: areahop.jnl is kept.");
    return 0;
  }
  int code = SyncDirectories(PlanDirectories(ThePlan()));
  if (code == 0) code = RemoveJournal();
  if (code == 0) Take(Transition::kUndo);
  return code;
}

// The log's last line after a runtime abort when the console has failed
// (a closed pipe or terminal): the log is the only record left.
void EndLogAfterAbort(std::string_view report, int console) {
  if (console != 0) EndLogOnAbort(ConsoleFailureLine(report, console));
}

// A runtime abort before the journal is on disk: nothing has changed.
void ReportAfterAbort(std::string_view report) { EndLogAfterAbort(report, ConsoleFailure()); }

// A runtime abort once the journal is on disk: what this run changed goes
// back as far as it can, silently unless the console has failed: then the
// log gets the lines of the undo and the report. A put-back that fails is
// an abort inside this one, which ends the process at once with this
// one's report; the journal stays for the next run.
void CleanUpAfterAbort(std::string_view report) {
  int console = ConsoleFailure();
  if (console != 0) QuietLog();
  int code = PutRunBack(true);
  EndLogAfterAbort(report, console);
  if (code != 0) RuntimeAbort(code);
}

}  // namespace

void BeginRun(const ConfigHeader* header, AreaTable* table) {
  ResetState();
  run = ChangesState{header, table, 0};
  BeginPlan();
  BeginMoves();
  platform::BeginRunFiles();
  platform::SetTemporaryId(platform::ProcessId());
}

void ReportAbortsInLog() { SetAbortCleanup(ReportAfterAbort); }

void EndRun() {
  EndMoves();
  EndPlan();
  platform::EndRunFiles();
  run = ChangesState{};
}

namespace {

// Notes the identity of every directory the moves name, so that a later
// run can tell a mounted disk from an empty mount point; the sources'
// identities were noted as they were planned.
void NoteIdentities() {
  ThePlan().build = platform::BuildTag();
  ThePlan().bootId = platform::BootId();
  ThePlan().workDir = platform::CurrentDirectory();
  int code = platform::DirectoryState(".", &ThePlan().workDirState);
  if (code != 0) RuntimeAbort(code);
  for (AreaPlan& area : ThePlan().areas)
    for (std::size_t f = 0; f < area.fileCount; ++f) {
      const FilePlan& file = area.files[f];
      if (!file.sourceFound || file.lookupCode != 0) continue;
      for (std::uint32_t directory : {file.fromDir, file.toDir}) {
        if (ThePlan().directories.count(directory) != 0) continue;
        code = platform::DirectoryState(DirectoryName(directory),
                                        &ThePlan().directories[directory]);
        if (code != 0) RuntimeAbort(code);
      }
    }
}

// Writes and flushes the journal: planned becomes changing, and a runtime
// abort puts the run back from here on.
void BeginChanging() {
  ThePlan().runId = platform::ProcessId();
  ThePlan().areaOffset = run.header->areaOffset;
  ThePlan().recordSize = static_cast<std::uint32_t>(run.table->recordSize);
  ThePlan().areaCount = static_cast<std::uint32_t>(run.table->count);
  ThePlan().headerSum = Crc32c(0, run.header->bytes, kHeaderSize);
  ThePlan().skeletonSum = SkeletonSum(*run.table, ThePlan());
  NoteIdentities();
  int code = CreateJournal(ThePlan(), &run.journalCrc);
  if (code != 0) RuntimeAbort(code);
  Take(Transition::kBeginChanges);
  SetAbortCleanup(CleanUpAfterAbort);
}

// The areas whose final path field is the old one: put back with /E.
std::vector<std::uint32_t> PutBackAreas() {
  std::vector<std::uint32_t> putBack;
  for (std::size_t i = 0; i < ThePlan().areas.size(); ++i) {
    const AreaPlan& area = ThePlan().areas[i];
    if (std::memcmp(AreaRecord(*run.table, area.index) + kPathAt,
                    NewPathField(ThePlan().newPath, area.oldField).bytes, kPathWidth) != 0)
      putBack.push_back(static_cast<std::uint32_t>(i));
  }
  return putBack;
}

}  // namespace

std::string LogIsBaseFile(const platform::FileState& log) {
  if (!log.exists) return {};
  std::string base = BaseFileThatIs(log);
  return base.empty() ? base : Join({"the base file ", base});
}

RunEnd StartChanges() {
  if (CurrentState() != State::kPlanned) return kGoOn;
  // Nothing has been written to the log yet: a log that is a base file
  // of the run is left as it is, and so is everything else.
  if (std::string which = LogIsBaseFile(LogState()); !which.empty()) {
    ConsoleLine(LogIsOwnFileLine(which));
    AbandonLog();
    return EndWith(kExitConfigNotOpened);
  }
  SettlePlans();
  if (!ConfigUnchanged()) {
    LogLine("*** Error: keelpost.cfg was changed by another program.");
    LogLine("*** Program halted.");
    return EndWith(kExitConfigNotOpened);
  }
  // A copy that finds the disk full would undo every area before it: the
  // run is refused before its journal, with nothing copied.
  if (CopyRoom room = RoomForCopies(ThePlan()); !CopiesFit(room)) {
    LogLine(Join({"*** Error: Not enough ", NoRoomText(ThePlan().newPath, room)}));
    LogLine("*** Program halted.");
    return EndWith(kExitStopOnError);
  }
  BeginChanging();
  // Before anything leaves: an old directory that no file could come back
  // into refuses the run, which a stop would strand otherwise.
  std::uint32_t directory = 0;
  if (int code = UnreturnableDirectory(&directory); code != 0) {
    LogLine(UnreturnableLine(directory, code));
    UndoRun();
    return EndWith(kExitStopOnError);
  }
  return kGoOn;
}

void UndoRun() {
  if (int code = PutRunBack(false); code != 0) RuntimeAbort(code);
}

RunEnd InterruptedEnd() {
  int signal = platform::StopSignal();
  UndoRun();
  LogLine("*** Interrupted.");
  return EndWith(kExitSignalBase + signal);
}

RunEnd StoreChanges() {
  SyncLog();
  if (CurrentState() == State::kChanging) {
    // The moves are on disk before a table naming them is.
    int code = SyncDirectories(PlanDirectories(ThePlan()));
    if (code != 0) RuntimeAbort(code);
    if (!DirectoriesUnchanged()) {
      // Every file goes back through the handles it moved by.
      LogLine("*** Stop on error.");
      UndoRun();
      return EndWith(kExitStopOnError);
    }
  }
  if (!ConfigUnchanged()) {
    LogLine("*** Error: keelpost.cfg was changed by another program.");
    UndoRun();
    LogLine("*** Program halted.");
    return EndWith(kExitConfigNotOpened);
  }
  if (platform::StopSignal() != 0) return InterruptedEnd();
  // Nothing moved: the journal goes out just before its commit record.
  if (CurrentState() == State::kPlanned) BeginChanging();
  int code = AppendToJournal(EncodeCommit(run.journalCrc, PutBackAreas()));
  if (code != 0) RuntimeAbort(code);
  Take(Transition::kCommit);
  Require(Act::kWriteTable);
  StoreAreaTable(*run.header, *run.table);
  // A save by rename between the last check and the write leaves the new
  // table in a file that no longer has the name: the run is undone there.
  if (!ConfigStillNamed()) {
    LogLine("*** Error: keelpost.cfg was changed by another program.");
    UndoRun();
    LogLine("*** Program halted.");
    return EndWith(kExitConfigNotOpened);
  }
  return kGoOn;
}

bool RunIsFinal() { return CurrentState() == State::kFinal; }

void MakeFinal() {
  if (CurrentState() != State::kStored) return;
  SyncLog();
  int code = RemoveJournal();
  if (code != 0) RuntimeAbort(code);
  Take(Transition::kFinish);
}
