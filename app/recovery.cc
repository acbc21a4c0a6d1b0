#include "app/recovery.h"

#include <cstring>
#include <set>
#include <string>

#include "app/exit_codes.h"
#include "app/journal.h"
#include "app/run_log.h"
#include "common/abort.h"
#include "common/text.h"
#include "config/config_file.h"
#include "platform/platform.h"
#include "relocate/base_files.h"
#include "relocate/base_mover.h"

namespace {

// The journal's bytes; false when there is none.
bool ReadJournal(std::string* bytes) {
  platform::File file = platform::kNoFile;
  int code = platform::OpenForReading(kJournalName, &file);
  if (code == platform::kErrorFileNotFound) return false;
  if (code != 0) RuntimeAbort(code);
  std::uint64_t size = 0;
  code = platform::FileSize(file, &size);
  if (code != 0) RuntimeAbort(code);
  bytes->assign(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  code = platform::ReadAt(file, 0, bytes->data(), bytes->size(), &got);
  if (code != 0) RuntimeAbort(code);
  bytes->resize(got);
  code = platform::Close(file);
  if (code != 0) RuntimeAbort(code);
  return true;
}

// The journal goes only once the report of what was done with it is on
// disk too.
void RemoveJournalOrAbort() {
  SyncLog();
  int code = RemoveJournalFile();
  if (code != 0) RuntimeAbort(code);
}

// Where one file of the interrupted run is now. The journal says which
// names were free at the new place before the run: a file there under
// such a name is the run's own.
enum class Found { kNothingToDo, kAtNewPlace, kUnderBothNames, kTakenAgain, kError };

Found Locate(const platform::FilePlan& file, int* code) {
  *code = 0;
  if (!file.sourceFound || file.targetTaken || file.onItself || file.lookupCode != 0)
    return Found::kNothingToDo;
  std::string from = platform::FromPath(file);
  std::string to = platform::ToPath(file);
  platform::FileState atOld, atNew;
  *code = platform::StatPath(from, &atOld);
  if (*code == 0) *code = platform::StatPath(to, &atNew);
  if (*code != 0) return Found::kError;
  if (!atNew.exists) return Found::kNothingToDo;
  if (!atOld.exists) return Found::kAtNewPlace;
  // Under both names: one file whose rename by link and unlink was cut
  // short, or a complete copy whose source had not been removed yet. Any
  // other file at the old place was made there since.
  bool copy = atOld.volume == atNew.volume ? atOld.id == atNew.id
                                            : platform::SameContents(from, to);
  return copy ? Found::kUnderBothNames : Found::kTakenAgain;
}

// Puts back one file; gives the error code.
int PutBack(const platform::FilePlan& file, Found found) {
  if (found == Found::kUnderBothNames)
    return platform::RemovePath(platform::ToPath(file));
  int code = platform::MovePlannedBack(file);
  if (code != 0) code = platform::MovePlannedBack(file);
  return code;
}

// Whether every byte of the path field on disk is the old or the new one:
// the field is ours, whole or torn.
bool FieldIsOurs(const unsigned char* field, const AreaPlan& area) {
  for (std::size_t j = 0; j < kPathWidth; ++j)
    if (field[j] != area.oldField[j] && field[j] != area.newField[j]) return false;
  return true;
}

bool TableIsOurs(const ConfigHeader& header, const AreaTable& table, const RunPlan& plan) {
  if (Checksum(header.bytes, kHeaderSize) != plan.headerSum ||
      header.areaOffset != plan.areaOffset || table.recordSize != plan.recordSize ||
      table.count != plan.areaCount || SkeletonSum(table, plan) != plan.skeletonSum)
    return false;
  for (const AreaPlan& area : plan.areas)
    if (!FieldIsOurs(AreaRecord(table, area.index) + kPathAt, area)) return false;
  return true;
}

void RemoveTemporaries(const std::set<std::string>& directories, std::uint32_t id) {
  for (const std::string& directory : directories) {
    int code = platform::RemoveTemporaries(directory, id);
    if (code != 0) RuntimeAbort(code);
  }
}

void SyncDirectoriesOrAbort(const std::set<std::string>& directories) {
  for (const std::string& directory : directories) {
    int code = platform::SyncDirectory(directory);
    if (code != 0) RuntimeAbort(code);
  }
}

void SyncConfigOrAbort() {
  int code = SyncConfig();
  if (code != 0) RuntimeAbort(code);
}

RunEnd CannotFinish() {
  LogLine("*** Recovery cannot finish: areahop.jnl is kept.");
  LogLine("*** Program halted.");
  return EndWith(kExitStopOnError);
}

// Puts back the files of one area, newest first; an area with a file at
// an old place taken again is left whole where it is. Gives whether the
// area is done and sets *movedBack when any file went back.
bool UndoArea(const AreaPlan& area, unsigned type, bool* movedBack) {
  Found found[kMostBaseFiles];
  bool whole = true;
  for (std::size_t f = 0; f < area.fileCount; ++f) {
    int code = 0;
    found[f] = Locate(area.files[f], &code);
    std::string newName = BaseFileName(area.newField, type, f);
    if (found[f] == Found::kError) LogLine(Join({MoveErrorText(code), newName}));
    if (found[f] == Found::kTakenAgain)
      LogLine(Join({"*** Old place taken again: ", BaseFileName(area.oldField, type, f),
                    " (the moved file is ", newName, ")."}));
    if (found[f] == Found::kError || found[f] == Found::kTakenAgain) whole = false;
  }
  if (!whole) return false;
  for (std::size_t f = area.fileCount; f-- > 0;) {
    if (found[f] != Found::kAtNewPlace && found[f] != Found::kUnderBothNames) continue;
    int code = PutBack(area.files[f], found[f]);
    if (code != 0) {
      LogLine(Join({MoveErrorText(code), BaseFileName(area.newField, type, f)}));
      whole = false;
    } else if (found[f] == Found::kAtNewPlace) {
      *movedBack = true;
    }
  }
  return whole;
}

// Undoes the interrupted run, newest area first; false when a file could
// not be put back. A stop signal ends it between areas.
bool Undo(const RunPlan& plan, AreaTable* table) {
  bool whole = true;
  for (std::size_t i = plan.areas.size(); i-- > 0;) {
    if (platform::StopSignal() != 0) return false;
    const AreaPlan& area = plan.areas[i];
    unsigned char* record = AreaRecord(*table, area.index);
    bool movedBack = false;
    if (!UndoArea(area, RecordBaseType(record), &movedBack)) whole = false;
    bool restored = std::memcmp(record + kPathAt, area.oldField, kPathWidth) != 0;
    std::memcpy(record + kPathAt, area.oldField, kPathWidth);
    if (movedBack)
      LogLine(StatusLine(RecordName(record), " moved back."));
    else if (restored)
      LogLine(StatusLine(RecordName(record), " path restored."));
  }
  return whole;
}

}  // namespace

RunEnd RecoverInterruptedRun() {
  std::string bytes;
  if (!ReadJournal(&bytes)) return kGoOn;
  RunPlan plan;
  std::uint64_t newTableSum = 0;
  JournalRead read = DecodeJournal(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size(), &plan, &newTableSum);
  bytes.clear();
  bytes.shrink_to_fit();
  if (read == JournalRead::kTorn) {
    // The journal is complete under its name before anything changes.
    LogLine("*** Found a torn areahop.jnl: nothing had changed yet, it is removed.");
    RemoveJournalOrAbort();
    return kGoOn;
  }
  ConfigHeader header;
  ReadHeader(&header);
  AreaTable table{};
  if (RecordSizeAccepted(header)) LoadAreaTable(header, &table);
  std::set<std::string> directories = PlanDirectories(plan);
  if (read == JournalRead::kCommitted && table.recordSize == plan.recordSize &&
      table.count == plan.areaCount &&
      Checksum(table.block, table.recordSize * table.count) == newTableSum) {
    LogLine("*** Found areahop.jnl of an interrupted run: keelpost.cfg holds its new table, "
            "the run is finished.");
    RemoveTemporaries(directories, plan.runId);
    FreeAreaTable(&table);
    // The table may have been cut off before its flush, the moves before
    // theirs: both reach the disk before the journal goes.
    SyncConfigOrAbort();
    SyncDirectoriesOrAbort(directories);
    RemoveJournalOrAbort();
    return kGoOn;
  }
  if (!TableIsOurs(header, table, plan)) {
    LogLine("*** Found areahop.jnl of an interrupted run, but keelpost.cfg was changed by "
            "another program since.");
    FreeAreaTable(&table);
    return CannotFinish();
  }
  LogLine("*** Found areahop.jnl of an interrupted run: undoing it.");
  // Moves back across volumes use the interrupted run's temporary names,
  // so that whatever a killed recovery leaves, the next one removes.
  platform::SetTemporaryId(plan.runId);
  bool whole = Undo(plan, &table);
  if (platform::StopSignal() != 0) {
    // The table on disk is as the interrupted run left it, and so is the
    // journal: the next recovery goes on from there.
    FreeAreaTable(&table);
    platform::SetTemporaryId(platform::ProcessId());
    LogLine("*** Interrupted.");
    return EndWith(kExitSignalBase + platform::StopSignal());
  }
  RemoveTemporaries(directories, plan.runId);
  SyncDirectoriesOrAbort(directories);
  StoreAreaTable(header, table);
  FreeAreaTable(&table);
  platform::SetTemporaryId(platform::ProcessId());
  if (!whole) return CannotFinish();
  RemoveJournalOrAbort();
  return kGoOn;
}
