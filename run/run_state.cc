// The plan of a run that changes things, the journal it writes, and its
// undo. The states and what each allows are in state.cc; every routine
// here that moves a base file, changes a record or writes the journal
// checks the state through state.h.
#include "run/run_state.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "run/console.h"
#include "common/exit_codes.h"
#include "run/run_log.h"
#include "common/abort.h"
#include "common/crc32c.h"
#include "common/text.h"
#include "config/config_file.h"
#include "platform/move_protocol.h"
#include "platform/platform.h"
#include "run/base_files.h"
#include "run/base_mover.h"
#include "run/move_back.h"
#include "run/state.h"

namespace {

const ConfigHeader* runHeader = nullptr;
const AreaTable* runTable = nullptr;
RunPlan plan;
// Destinations that planned moves will take, by a hash of their directory
// and their name in lower case: of two moves to one name, the later finds
// it taken.
struct Claim {
  std::uint64_t hash;
  std::uint32_t area, file;
};
std::vector<Claim> claims;
// The files that planned moves take away, by their identity on disk: of
// two moves of one file (a base listed twice, in any spelling), the later
// finds it gone, as the mover would.
struct Source {
  std::uint64_t volume, id;
  std::uint32_t area, file;
};
std::vector<Source> sources;
// The later of two moves of one file, and the earlier move that takes it.
struct Shared {
  std::uint32_t area, file, takerArea, takerFile;
};
std::vector<Shared> shared;
bool cleaningUp = false;

std::string Folded(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

std::uint64_t ClaimHash(const platform::FilePlan& file) {
  std::string key = Folded(file.toName);
  return Checksum(reinterpret_cast<const unsigned char*>(key.data()), key.size()) ^
         (std::uint64_t{file.toDir} * 0x9E3779B97F4A7C15ull);
}

platform::FilePlan& ClaimedFile(const Claim& claim) {
  return plan.areas[claim.area].files[claim.file];
}

platform::FilePlan& FileOf(std::uint32_t area, std::uint32_t file) {
  return plan.areas[area].files[file];
}

// Marks every planned move of a file that an earlier move of the run takes
// away as finding no source: it fails with "File not found", and the
// journal has it as not there.
void SettleSources() {
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
    return std::tie(a.volume, a.id, a.area, a.file) < std::tie(b.volume, b.id, b.area, b.file);
  });
  for (std::size_t first = 0; first < sources.size();) {
    std::size_t end = first + 1;
    while (end < sources.size() && sources[end].volume == sources[first].volume &&
           sources[end].id == sources[first].id)
      ++end;
    const Source* taker = nullptr;
    for (std::size_t i = first; i < end; ++i) {
      platform::FilePlan& file = FileOf(sources[i].area, sources[i].file);
      if (taker != nullptr) {
        file.sourceFound = false;
        shared.push_back({sources[i].area, sources[i].file, taker->area, taker->file});
      } else if (platform::PlannedRefusal(file) < 0) {
        taker = &sources[i];
      }
    }
    first = end;
  }
  std::sort(shared.begin(), shared.end(), [](const Shared& a, const Shared& b) {
    return std::tie(a.area, a.file) < std::tie(b.area, b.file);
  });
  sources.clear();
  sources.shrink_to_fit();
}

// Marks every planned move to a name that an earlier move of the run will
// take as taken, as the mover would find it.
void SettleClaims() {
  std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) {
    return std::tie(a.hash, a.area, a.file) < std::tie(b.hash, b.area, b.file);
  });
  for (std::size_t first = 0; first < claims.size();) {
    std::size_t end = first + 1;
    while (end < claims.size() && claims[end].hash == claims[first].hash) ++end;
    for (std::size_t i = first + 1; i < end; ++i) {
      platform::FilePlan& later = ClaimedFile(claims[i]);
      for (std::size_t j = first; j < i; ++j) {
        const platform::FilePlan& earlier = ClaimedFile(claims[j]);
        if (!earlier.targetTaken && earlier.sourceFound && earlier.toDir == later.toDir &&
            Folded(earlier.toName) == Folded(later.toName))
          later.targetTaken = true;
      }
    }
    first = end;
  }
  claims.clear();
  claims.shrink_to_fit();
}

// The stored name of file f of the area at its new place.
std::string NewFileName(const AreaPlan& area, std::size_t f) {
  return BaseFileName(area.newField, RecordBaseType(AreaRecord(*runTable, area.index)), f);
}

bool AnyMovedAtAll() {
  for (const AreaPlan& area : plan.areas)
    if (AnyMoved(area)) return true;
  return false;
}

// The CRC of the journal's body, which its commit record continues.
std::uint32_t journalCrc = 0;

// Whether keelpost.cfg is still the file that was read, with the header
// and the table as they were read (the planned path fields as they were
// before the run).
bool ConfigUnchanged() {
  if (!ConfigStillNamed()) return false;
  unsigned char bytes[kHeaderSize];
  if (!ReadConfigBytes(0, bytes, kHeaderSize) ||
      std::memcmp(bytes, runHeader->bytes, kHeaderSize) != 0)
    return false;
  const AreaTable& table = *runTable;
  if (table.count == 0) return true;
  std::size_t perChunk = std::max<std::size_t>(1, (std::size_t{1} << 20) / table.recordSize);
  std::vector<unsigned char> chunk(perChunk * table.recordSize);
  std::size_t next = 0;
  for (std::size_t first = 0; first < table.count; first += perChunk) {
    std::size_t n = std::min(perChunk, table.count - first);
    if (!ReadConfigBytes(runHeader->areaOffset + first * table.recordSize, chunk.data(),
                         n * table.recordSize))
      return false;
    for (std::size_t k = 0; k < n; ++k) {
      const unsigned char* disk = chunk.data() + k * table.recordSize;
      const unsigned char* memory = AreaRecord(table, first + k);
      if (next < plan.areas.size() && plan.areas[next].index == first + k) {
        if (std::memcmp(disk, memory, kPathAt) != 0 ||
            std::memcmp(disk + kPathAt, plan.areas[next].oldField, kPathWidth) != 0 ||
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

// Flushes the directories that files of this run left or entered, once
// each, so that the moves are on disk before a table naming them is, and
// the moves back before the journal goes.
int SyncDirectories() {
  for (const std::string& directory : PlanDirectories(plan)) {
    int code = platform::SyncDirectory(directory);
    if (code != 0) return code;
  }
  return 0;
}

// Whether every directory that the moves named is still the one recorded
// in the journal, by its path and by the run's handle of it: one renamed
// away and made anew, or mounted over, during the run would leave the
// moved files where keelpost.cfg does not name them. Names each that is
// not.
bool DirectoriesUnchanged() {
  bool unchanged = true;
  for (const auto& [id, then] : plan.directories) {
    if (!then.exists) continue;
    bool same = false;
    const std::string& directory = platform::DirectoryName(id);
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
  AreaTable* table = const_cast<AreaTable*>(runTable);
  for (const AreaPlan& area : plan.areas)
    std::memcpy(AreaRecord(*table, area.index) + kPathAt, area.oldField, kPathWidth);
  return TryStoreAreaTable(*runHeader, *table);
}

// Adds the moved files of the area to files, newest first.
void GatherMoved(AreaPlan* area, std::vector<FileBack>* files) {
  for (std::size_t f = area->fileCount; f-- > 0;)
    if (area->moved[f]) files->push_back({&area->files[f], 0});
}

// Takes what came of the area's files gathered at *next on, newest first,
// reporting a file that stays under its current name when report is set.
// Gives whether any file went back, or copies of a failed area were taken
// away again.
bool TakeBack(AreaPlan* area, const FileBack** next, bool report) {
  bool anyBack = area->copiesDropped;
  area->copiesDropped = false;
  for (std::size_t f = area->fileCount; f-- > 0;) {
    if (!area->moved[f]) continue;
    int code = (*next)++->code;
    if (code == 0) {
      area->moved[f] = false;
      anyBack = true;
    } else if (report) {
      LogLine(Join({MoveErrorText(code), NewFileName(*area, f)}));
    }
  }
  return anyBack;
}

// Moves every area's files back, newest area first, the files of as many
// areas as a batch takes at once; with report, the lines of MoveAreaBack
// and " moved back." for each area that had files moved back.
void MoveEveryAreaBack(bool report) {
  std::vector<FileBack> files;
  std::vector<AreaPlan*> areas;
  for (std::size_t i = plan.areas.size(); i > 0;) {
    files.clear();
    areas.clear();
    while (i > 0 && files.size() + kMostBaseFiles <= kWindowFiles) {
      AreaPlan& area = plan.areas[--i];
      if (!AnyMoved(area) && !area.copiesDropped) continue;
      areas.push_back(&area);
      GatherMoved(&area, &files);
    }
    MoveFilesBack(files.data(), files.size());
    const FileBack* next = files.data();
    for (AreaPlan* area : areas)
      if (TakeBack(area, &next, report) && report)
        LogLine(StatusLine(RecordName(AreaRecord(*runTable, area->index)), " moved back."));
  }
}

// The log's last line when the console failed: the runtime error, and
// what its code stood for, since 32 is also the code of a base in use.
std::string ConsoleFailureLine(std::string_view report, int code) {
  int shown = platform::ShownNumber(code);
  return Join({"*** ", report, " The console could not be written: code ", DecimalText(shown),
               shown == platform::kErrorSharingViolation ? ", a closed pipe, not a base in use."
                                                         : "."});
}

// A runtime abort: what this run changed goes back as far as it can; the
// journal stays when anything could not, so that the next run finishes
// the undo. It goes without a word, unless the console has failed (a
// closed pipe or terminal): then the log, the only record left, gets the
// lines of the undo and the report.
void CleanUpAfterAbort(std::string_view report) {
  if (cleaningUp) return;
  cleaningUp = true;
  int console = ConsoleFailure();
  if (console != 0) QuietLog();
  // Until the old table is back on disk, the table there may be the new
  // one: the bases stay where it names them, and the journal tells the
  // next run which table it found.
  if (CurrentState() == State::kStored && RestoreOldTable() == 0)
    Take(Transition::kPutOldTableBack);
  if (CurrentState() == State::kChanging) {
    DropUnfinishedMoves();
    MoveEveryAreaBack(console != 0);
    if (!AnyMovedAtAll() && SyncDirectories() == 0 && RemoveJournal() == 0)
      Take(Transition::kUndo);
  }
  if (console != 0) EndLogOnAbort(ConsoleFailureLine(report, console));
  cleaningUp = false;
}

}  // namespace

bool SharedSourcesMoved(const AreaPlan& area) {
  auto index = static_cast<std::uint32_t>(&area - plan.areas.data());
  auto at = std::lower_bound(shared.begin(), shared.end(), index,
                             [](const Shared& s, std::uint32_t i) { return s.area < i; });
  for (; at != shared.end() && at->area == index; ++at)
    if (!plan.areas[at->takerArea].moved[at->takerFile]) return false;
  return true;
}

bool AnyMoved(const AreaPlan& area) {
  for (std::size_t f = 0; f < area.fileCount; ++f)
    if (area.moved[f]) return true;
  return false;
}

void BeginRun(const ConfigHeader* header, const AreaTable* table) {
  ResetState();
  runHeader = header;
  runTable = table;
  plan = RunPlan{};
  claims.clear();
  sources.clear();
  shared.clear();
  ForgetMoves();
  platform::SetTemporaryId(platform::ProcessId());
  SetAbortCleanup(CleanUpAfterAbort);
}

void ReservePlans(std::size_t count) { plan.areas.reserve(count); }

void PlanNewPath(const std::string& newPath) { plan.newPath = newPath; }

namespace {

void NoteSource(const platform::FilePlan& file, std::size_t f) {
  platform::FileState found;
  int code = platform::PlannedSourceState(file, &found);
  if (code != 0) RuntimeAbort(code);
  if (!found.exists) return;
  plan.areas.back().sources[f] = found;
  sources.push_back({found.volume, found.id, static_cast<std::uint32_t>(plan.areas.size() - 1),
                     static_cast<std::uint32_t>(f)});
}

}  // namespace

void PlanArea(std::size_t index, const unsigned char* record, const std::string& newBase,
              bool moveFiles) {
  Take(Transition::kPlan);
  AreaPlan& area = plan.areas.emplace_back();
  area.index = static_cast<std::uint32_t>(index);
  std::memcpy(area.oldField, record + kPathAt, kPathWidth);
  SetNewField(&area, newBase);
  if (!moveFiles) return;
  std::size_t count = 0;
  const char* const* extensions = ExtensionsOf(RecordBaseType(record), &count);
  std::string oldPath = RecordPath(record);
  area.fileCount = static_cast<std::uint8_t>(count);
  area.baseType = static_cast<std::uint8_t>(RecordBaseType(record));
  area.files.resize(count);
  for (std::size_t f = 0; f < count; ++f) {
    platform::FilePlan& file = area.files[f];
    platform::PlanMove(Join({newBase, extensions[f]}), Join({oldPath, extensions[f]}), &file);
    if (!file.sourceFound || file.lookupCode != 0 || file.onItself) continue;
    NoteSource(file, f);
    if (file.targetTaken) continue;
    claims.push_back({ClaimHash(file), static_cast<std::uint32_t>(plan.areas.size() - 1),
                      static_cast<std::uint32_t>(f)});
  }
}

AreaPlan* PlanOf(std::size_t index) {
  // Looked up in table order, so a cursor finds each plan at once.
  static std::size_t cursor = 0;
  if (cursor >= plan.areas.size() || plan.areas[cursor].index > index) cursor = 0;
  while (cursor < plan.areas.size() && plan.areas[cursor].index < index) ++cursor;
  if (cursor < plan.areas.size() && plan.areas[cursor].index == index) return &plan.areas[cursor];
  return nullptr;
}

AreaPlan* PlansEnd() { return plan.areas.data() + plan.areas.size(); }

void SettlePlans() {
  SettleSources();
  SettleClaims();
}

namespace {

// Notes the identity of every directory the moves name, so that a later
// run can tell a mounted disk from an empty mount point; the sources'
// identities were noted as they were planned.
void NoteIdentities() {
  plan.build = platform::BuildTag();
  plan.bootId = platform::BootId();
  plan.workDir = platform::CurrentDirectory();
  int code = platform::DirectoryState(".", &plan.workDirState);
  if (code != 0) RuntimeAbort(code);
  for (AreaPlan& area : plan.areas)
    for (std::size_t f = 0; f < area.fileCount; ++f) {
      const platform::FilePlan& file = area.files[f];
      if (!file.sourceFound || file.lookupCode != 0) continue;
      for (std::uint32_t directory : {file.fromDir, file.toDir}) {
        if (plan.directories.count(directory) != 0) continue;
        code = platform::DirectoryState(platform::DirectoryName(directory),
                                        &plan.directories[directory]);
        if (code != 0) RuntimeAbort(code);
      }
    }
}

// Writes and flushes the journal: planned becomes changing.
void BeginChanging() {
  plan.runId = platform::ProcessId();
  plan.areaOffset = runHeader->areaOffset;
  plan.recordSize = static_cast<std::uint32_t>(runTable->recordSize);
  plan.areaCount = static_cast<std::uint32_t>(runTable->count);
  plan.headerSum = Crc32c(0, runHeader->bytes, kHeaderSize);
  plan.skeletonSum = SkeletonSum(*runTable, plan);
  NoteIdentities();
  std::string body = EncodeJournal(plan);
  journalCrc = BodyCrc(body);
  int code = CreateJournal(body);
  if (code != 0) RuntimeAbort(code);
  Take(Transition::kBeginChanges);
}

// The areas whose final path field is the old one: put back with /E.
std::vector<std::uint32_t> PutBackAreas() {
  std::vector<std::uint32_t> putBack;
  for (std::size_t i = 0; i < plan.areas.size(); ++i) {
    const AreaPlan& area = plan.areas[i];
    if (std::memcmp(AreaRecord(*runTable, area.index) + kPathAt, area.newField, kPathWidth) != 0)
      putBack.push_back(static_cast<std::uint32_t>(i));
  }
  return putBack;
}

}  // namespace

std::string BaseFileThatIs(const platform::FileState& file) {
  for (const AreaPlan& area : plan.areas)
    for (std::size_t f = 0; f < area.fileCount; ++f) {
      const platform::FileState& source = area.sources[f];
      if (source.exists && source.volume == file.volume && source.id == file.id)
        return platform::FromPath(area.files[f]);
    }
  return {};
}

RunEnd StartChanges() {
  if (CurrentState() != State::kPlanned) return kGoOn;
  // Nothing has been written to the log yet: a log that is a base file
  // of the run is left as it is, and so is everything else.
  if (std::string base = BaseFileThatIs(LogState()); !base.empty()) {
    ConsoleLine(LogIsOwnFileLine(Join({"the base file ", base})));
    AbandonLog();
    return EndWith(kExitConfigNotOpened);
  }
  SettlePlans();
  if (!ConfigUnchanged()) {
    LogLine("*** Error: keelpost.cfg was changed by another program.");
    LogLine("*** Program halted.");
    return EndWith(kExitConfigNotOpened);
  }
  BeginChanging();
  return kGoOn;
}

bool MoveAreaBack(AreaPlan* area, bool report) {
  Require(Act::kMoveFile);
  std::vector<FileBack> files;
  GatherMoved(area, &files);
  MoveFilesBack(files.data(), files.size());
  const FileBack* next = files.data();
  return TakeBack(area, &next, report);
}

void UndoRun() {
  if (CurrentState() != State::kChanging) return;
  DropUnfinishedMoves();
  MoveEveryAreaBack(true);
  if (AnyMovedAtAll()) return;
  int code = SyncDirectories();
  if (code == 0) code = RemoveJournal();
  if (code != 0) RuntimeAbort(code);
  Take(Transition::kUndo);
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
    int code = SyncDirectories();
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
  int code = AppendToJournal(EncodeCommit(journalCrc, PutBackAreas()));
  if (code != 0) RuntimeAbort(code);
  Take(Transition::kCommit);
  StoreAreaTable(*runHeader, *runTable);
  // A save by rename between the last check and the write leaves the new
  // table in a file that no longer has the name: the run is undone there.
  if (!ConfigStillNamed()) {
    LogLine("*** Error: keelpost.cfg was changed by another program.");
    code = RestoreOldTable();
    if (code != 0) RuntimeAbort(code);
    Take(Transition::kPutOldTableBack);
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
