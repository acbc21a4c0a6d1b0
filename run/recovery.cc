#include "run/recovery.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "run/console.h"
#include "common/exit_codes.h"
#include "run/journal/journal.h"
#include "run/run_log.h"
#include "common/abort.h"
#include "common/crc32c.h"
#include "common/text.h"
#include "config/config_file.h"
#include "platform/platform.h"
#include "config/base_files.h"
#include "run/move/way_back.h"
#include "run/state.h"

namespace {

// What a recovery knows, from TakeJournal to the end of
// RecoverInterruptedRun, or for pathhop-list from DecideRecovery to the
// next.
struct RecoveryState {
  JournalHold hold = JournalHold::kNone;
  // Whether device numbers recorded by the interrupted run still mean
  // what they meant: only under the same boot.
  bool sameBoot = false;
};
RecoveryState recovery;

void BeginRecovery() { recovery = RecoveryState{}; }
void EndRecovery() { recovery = RecoveryState{}; }

// What tells a directory from the one the run recorded, for the line
// that refuses it.
enum class Differs { kNothing, kGone, kFileSystem, kInode, kBirth };

// Whether a directory is the one the run recorded. A file system id of
// the file system's own that differs means another file system, whatever
// the numbers below say (a btrfs snapshot put in a subvolume's place has
// its inode numbers and birth times). The inode number comes next, then
// what lasts on the platform (platform::MatchRecordedDirectory): on POSIX
// the birth time and, under the same boot, the device number, where a
// directory under another one is the recorded one when it still holds
// the journal's files (kIfItHoldsItsFiles); on Windows the volume.
Same SameDirectory(const platform::FileState& then, const platform::FileState& now,
                   Differs* differs) {
  *differs = Differs::kGone;
  if (!then.exists || !now.exists) return Same::kNo;
  *differs = Differs::kFileSystem;
  if (then.fileSystem != 0 && now.fileSystem != 0 && then.fileSystem != now.fileSystem)
    return Same::kNo;
  *differs = Differs::kInode;
  if (then.id != now.id) return Same::kNo;
  *differs = Differs::kNothing;
  switch (platform::MatchRecordedDirectory(then, now, recovery.sameBoot)) {
    case platform::DirectoryMatch::kSame:
      return Same::kYes;
    case platform::DirectoryMatch::kOtherVolume:
      *differs = Differs::kFileSystem;
      return Same::kNo;
    case platform::DirectoryMatch::kOtherBirth:
      *differs = Differs::kBirth;
      return Same::kNo;
    case platform::DirectoryMatch::kIfItHoldsItsFiles:
      return Same::kIfItHoldsItsFiles;
    case platform::DirectoryMatch::kCannotTell:
      return Same::kCannotTell;
  }
  return Same::kCannotTell;
}

// What differs, as the refusal's line says it: a question about a disk
// only where nothing is mounted at the directory now.
std::string DifferenceText(Differs differs, const platform::FileState& now) {
  if (now.mountRoot) return " (another file system is mounted there)";
  switch (differs) {
    case Differs::kFileSystem:
      return " (its file system's id differs: a disk not mounted?)";
    case Differs::kInode:
      return " (its inode number differs: a disk not mounted?)";
    case Differs::kBirth:
      return " (its birth time differs: a disk not mounted?)";
    case Differs::kGone:
    case Differs::kNothing:
      break;
  }
  return " (a disk not mounted?)";
}

// Windows volumes keep their serial numbers; elsewhere device numbers
// keep their meaning only under the same boot.
bool SameBoot(const RunPlan& plan) {
  return plan.bootId == platform::BootId() &&
         (platform::BuildTag() == 'W' || !plan.bootId.empty());
}

// Whether the file at path is the log, as found in log; *code gets the
// code of a look that failed.
bool IsTheLog(const std::string& path, const platform::FileState& log, int* code) {
  platform::FileState now;
  *code = platform::StatPath(path, &now);
  return *code == 0 && now.exists && now.volume == log.volume && now.id == log.id;
}

// The base file of the interrupted run that the run log is, by its old
// name on disk; empty when it is none of them. The recorded identity
// picks out the candidates (a device number counts under the same boot
// only, a birth time where the file system gives one); an inode number
// freed since may have been given to the log, so a candidate counts only
// when the log is at one of the file's places now.
std::string BaseFileLogIs(const RunPlan& plan, const platform::FileState& log, int* code) {
  *code = 0;
  if (!log.exists) return {};
  for (const AreaPlan& area : plan.areas)
    for (std::size_t f = 0; f < area.fileCount; ++f) {
      const platform::FileState then = SourceOf(plan, area.files[f]);
      const FilePlan& file = area.files[f];
      if (!file.sourceFound || !then.exists || then.id != log.id) continue;
      if (!(recovery.sameBoot && then.volume == log.volume) &&
          (then.birth == 0 || then.birth != log.birth))
        continue;
      if (IsTheLog(FromPath(file), log, code) ||
          (*code == 0 && IsTheLog(ToPath(file), log, code)))
        return FromPath(file);
      if (*code != 0) return {};
    }
  return {};
}

// The journal goes only once the report of what was done with it is on
// disk too.
void RemoveJournalOrAbort() {
  SyncLog();
  int code = RemoveJournal();
  if (code != 0) RuntimeAbort(code);
}

// Whether every byte of the path field on disk is the old or the new one:
// the field is ours, whole or torn.
bool FieldIsOurs(const unsigned char* field, const RunPlan& plan, const AreaPlan& area) {
  PathField newField = NewPathField(plan.newPath, area.oldField);
  for (std::size_t j = 0; j < kPathWidth; ++j)
    if (field[j] != area.oldField[j] && field[j] != newField.bytes[j]) return false;
  return true;
}

bool TableIsOurs(const ConfigHeader& header, const AreaTable& table, const RunPlan& plan) {
  if (Crc32c(0, header.bytes, kHeaderSize) != plan.headerSum ||
      header.areaOffset != plan.areaOffset || table.recordSize != plan.recordSize ||
      table.count != plan.areaCount || SkeletonSum(table, plan) != plan.skeletonSum)
    return false;
  for (const AreaPlan& area : plan.areas)
    if (!FieldIsOurs(AreaRecord(table, area.index) + kPathAt, plan, area)) return false;
  return true;
}

// Whether keelpost.cfg holds the run's final table: every planned path
// field new, but those the commit record says were put back, old.
bool TableIsFinal(const AreaTable& table, const RunPlan& plan) {
  if (table.recordSize != plan.recordSize || table.count != plan.areaCount) return false;
  std::size_t next = 0;
  for (std::size_t i = 0; i < plan.areas.size(); ++i) {
    const AreaPlan& area = plan.areas[i];
    bool putBack = next < plan.putBack.size() && plan.putBack[next] == i;
    if (putBack) ++next;
    PathField newField = NewPathField(plan.newPath, area.oldField);
    const unsigned char* final = putBack ? area.oldField : newField.bytes;
    if (std::memcmp(AreaRecord(table, area.index) + kPathAt, final, kPathWidth) != 0) return false;
  }
  return true;
}

// Whether this directory is the one the journal belongs to; *code gets the
// code of a look that failed.
Same JournalDirectory(const RunPlan& plan, int* code) {
  platform::FileState here;
  *code = platform::DirectoryState(".", &here);
  if (*code != 0) return Same::kCannotTell;
  Differs differs;
  Same same = SameDirectory(plan.workDirState, here, &differs);
  // Under another device number it holds the journal, which is proof.
  return same == Same::kIfItHoldsItsFiles ? Same::kYes : same;
}

// Whether the journal is this build's and this directory's; the course
// and its line where it is not.
bool JournalIsOurs(RecoveryDecision* decision) {
  const RunPlan& plan = decision->plan;
  if (plan.build != platform::BuildTag()) {
    decision->course = RecoveryCourse::kOtherBuild;
    decision->lines.push_back(
        platform::BuildTag() == 'W'
            ? "*** Found areahop.jnl of the Linux build: run pathhop on Linux here to recover it."
            : "*** Found areahop.jnl of the Windows build: run pathhop.exe here to recover it.");
    return false;
  }
  switch (JournalDirectory(plan, &decision->code)) {
    case Same::kYes:
    case Same::kIfItHoldsItsFiles:
      break;
    case Same::kNo:
      decision->course = RecoveryCourse::kOtherDirectory;
      decision->lines.push_back(
          Join({"*** Found areahop.jnl of keelpost.cfg in another directory: ", plan.workDir}));
      return false;
    case Same::kCannotTell:
      decision->course = RecoveryCourse::kCannotTellDirectory;
      decision->lines.push_back(
          "*** Cannot tell whether areahop.jnl belongs to this directory: its file system "
          "gives no lasting id.");
      return false;
  }
  if (decision->code == 0) return true;
  decision->course = RecoveryCourse::kCannotLook;
  return false;
}

// Whether the files of the journal that left directory are there (or, by
// a rename, at their new place) with their recorded inode numbers, as far
// as any is: what proves a directory whose device number changed. One
// that no source left is proven by its own identity; one whose sources
// are all gone (copied away) cannot be told.
bool HoldsItsFiles(const RunPlan& plan, std::uint32_t directory) {
  bool any = false;
  for (const AreaPlan& area : plan.areas)
    for (std::size_t f = 0; f < area.fileCount; ++f) {
      const FilePlan& file = area.files[f];
      if (file.fromDir != directory || !file.sourceFound || file.lookupCode != 0) continue;
      any = true;
      for (const std::string& path : {FromPath(file), ToPath(file)}) {
        platform::FileState now;
        if (platform::StatPath(path, &now) == 0 && now.exists && now.id == area.files[f].sourceId &&
            SameSource(SourceOf(plan, area.files[f]), now) != Same::kNo)
          return true;
      }
    }
  return !any;
}

// Whether a directory the moves name is the one the run recorded: yes,
// no, or cannot tell; *code gets the code of a look that failed, *why
// what differs where it is not.
Same RecordedDirectory(const RunPlan& plan, const std::string& directory, int* code,
                       std::string* why) {
  platform::FileState now;
  *code = platform::DirectoryState(directory, &now);
  if (*code != 0) return Same::kCannotTell;
  auto then = plan.directories.find(DirectoryId(directory));
  Differs differs = Differs::kGone;
  Same same = then == plan.directories.end() ? Same::kNo
                                             : SameDirectory(then->second, now, &differs);
  if (same == Same::kIfItHoldsItsFiles)
    same = HoldsItsFiles(plan, then->first) ? Same::kYes : Same::kCannotTell;
  *why = DifferenceText(differs, now);
  return same;
}

// Before anything changes: every directory the moves name is the one the
// run used, and every file the journal says existed is at one of its
// places; then whether every file can go back. The course, with a line
// for each directory or file that is not where it can go back.
void DecideUndo(const AreaTable& table, RecoveryDecision* decision) {
  const RunPlan& plan = decision->plan;
  for (const std::string& directory : PlanDirectories(plan)) {
    std::string why;
    Same same = RecordedDirectory(plan, directory, &decision->code, &why);
    if (decision->code != 0) {
      decision->course = RecoveryCourse::kCannotLook;
      return;
    }
    if (same == Same::kNo) {
      decision->course = RecoveryCourse::kNotTheDirectory;
      decision->lines.push_back(Join({"*** Not the directory the interrupted run used: ",
                                      platform::LocalName(directory), why}));
    }
    if (same == Same::kCannotTell) {
      if (decision->course != RecoveryCourse::kNotTheDirectory)
        decision->course = RecoveryCourse::kCannotTellTheDirectory;
      decision->lines.push_back(Join({"*** Cannot tell whether ", platform::LocalName(directory),
                                      " is the directory the interrupted run used."}));
    }
  }
  if (!decision->lines.empty()) return;
  bool whole = true;
  for (const AreaPlan& area : plan.areas) {
    unsigned type = RecordBaseType(AreaRecord(table, area.index));
    for (std::size_t f = 0; f < area.fileCount; ++f) {
      int code = 0;
      Found found = Locate(plan, area, f, &code);
      if (found == Found::kTakenAgain || found == Found::kCannotTell || found == Found::kError)
        whole = false;
      if (found != Found::kMissing) continue;
      decision->course = RecoveryCourse::kAtNeither;
      PathField newField = NewPathField(plan.newPath, area.oldField);
      decision->lines.push_back(Join({"*** Found at neither place: ",
                                      BaseFileName(area.oldField, type, f), " and ",
                                      BaseFileName(newField.bytes, type, f),
                                      " (a disk not mounted?)"}));
    }
  }
  if (!decision->lines.empty()) return;
  decision->course = whole ? RecoveryCourse::kUndo : RecoveryCourse::kUndoInPart;
  decision->lines.push_back("*** Found areahop.jnl of an interrupted run: undoing it.");
}

void RemoveTemporaries(const std::set<std::string>& directories, std::uint32_t id) {
  for (const std::string& directory : directories) {
    int code = platform::RemoveTemporaries(directory, id);
    if (code != 0) RuntimeAbort(code);
  }
}

void SyncDirectoriesOrAbort(const std::set<std::string>& directories) {
  int code = SyncDirectories(directories);
  if (code != 0) RuntimeAbort(code);
}

void SyncConfigOrAbort() {
  int code = SyncConfig();
  if (code != 0) RuntimeAbort(code);
}

// Every refusal that keeps the journal says what shows it: pathhop-list
// where it can read the journal, else what the sysop can do.
RunEnd CannotFinish(RecoveryCourse course) {
  switch (course) {
    case RecoveryCourse::kNotAPlainFile:
      LogLine("*** ls -l areahop.jnl shows what it is; the README's \"When recovery refuses\" "
              "says what to do.");
      break;
    case RecoveryCourse::kDamaged:
      LogLine("*** areahop.log shows which areas the interrupted run moved: put them back by "
              "hand, as the README's \"When recovery refuses\" says.");
      break;
    case RecoveryCourse::kOtherVersion:
      LogLine("*** Run the version of pathhop that wrote it here, or put things right by hand, "
              "as the README's \"When recovery refuses\" says.");
      break;
    default:
      LogLine("*** pathhop-list shows what areahop.jnl holds and where each file is now.");
      break;
  }
  LogLine("*** Recovery cannot finish: areahop.jnl is kept.");
  LogLine("*** Program halted.");
  return EndWith(kExitStopOnError);
}

}  // namespace

const char* RecoveryCommand() {
  return platform::BuildTag() == 'W' ? "pathhop C:\\" : "pathhop 'C:\\'";
}

bool RecoveryFinishes(RecoveryCourse course) {
  return course == RecoveryCourse::kNoJournal || course == RecoveryCourse::kFinish ||
         course == RecoveryCourse::kUndo;
}

void DecideRecovery(JournalHold hold, const std::string& bytes, const ConfigHeader& header,
                    const AreaTable& table, const platform::FileState& log,
                    RecoveryDecision* decision) {
  recovery.sameBoot = false;
  *decision = RecoveryDecision{};
  switch (hold) {
    case JournalHold::kNone:
      return;
    case JournalHold::kLive:
      decision->course = RecoveryCourse::kLive;
      return;
    case JournalHold::kUnreadable:
      decision->course = RecoveryCourse::kNotAPlainFile;
      decision->lines.push_back(
          "*** Found areahop.jnl, but it is not a plain file: it is kept, nothing changed.");
      return;
    case JournalHold::kHeld:
      break;
  }
  RunPlan& plan = decision->plan;
  if (bytes.size() <= JournalSizeLimit(header.areaCount))
    decision->read = DecodeJournal(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size(), &plan);
  if (decision->read == JournalRead::kDamaged) {
    // The journal is whole under its name: damage came later, and what it
    // held cannot be trusted to undo or finish anything.
    decision->course = RecoveryCourse::kDamaged;
    decision->lines.push_back("*** Found a damaged areahop.jnl: it is kept, nothing changed.");
    return;
  }
  if (decision->read == JournalRead::kOtherVersion) {
    decision->course = RecoveryCourse::kOtherVersion;
    decision->lines.push_back(Join({"*** Found areahop.jnl of version ",
                                    DecimalText(plan.version),
                                    ", which this pathhop does not read: it is kept, nothing "
                                    "changed."}));
    return;
  }
  recovery.sameBoot = SameBoot(plan);
  if (!JournalIsOurs(decision)) return;
  decision->logBase = BaseFileLogIs(plan, log, &decision->code);
  if (decision->code != 0) {
    decision->course = RecoveryCourse::kCannotLook;
    return;
  }
  if (!decision->logBase.empty()) {
    decision->course = RecoveryCourse::kLogIsABaseFile;
    return;
  }
  if (decision->read == JournalRead::kCommitted && TableIsFinal(table, plan)) {
    decision->course = RecoveryCourse::kFinish;
    decision->lines.push_back(
        "*** Found areahop.jnl of an interrupted run: keelpost.cfg holds its new table, the run "
        "is finished.");
    return;
  }
  if (!TableIsOurs(header, table, plan)) {
    decision->course = RecoveryCourse::kConfigChanged;
    decision->lines.push_back(
        "*** Found areahop.jnl of an interrupted run, but keelpost.cfg was changed by another "
        "program since.");
    return;
  }
  DecideUndo(table, decision);
}

bool TakeJournal() {
  Take(Transition::kStartRecovery);
  BeginRecovery();
  recovery.hold = HoldJournal();
  if (recovery.hold == JournalHold::kNone) Take(Transition::kRecovered);
  return recovery.hold != JournalHold::kLive;
}

namespace {

// Finishes the interrupted run: the table and the moves reach the disk
// (either may have been cut off before its flush) before the journal goes.
void Finish(const RunPlan& plan) {
  std::set<std::string> directories = PlanDirectories(plan);
  RemoveTemporaries(directories, plan.runId);
  SyncConfigOrAbort();
  SyncDirectoriesOrAbort(directories);
  RemoveJournalOrAbort();
  Take(Transition::kRecovered);
}

// Undoes the interrupted run as far as every file can go back; the
// journal goes only when all did.
RunEnd Undo(const ConfigHeader& header, AreaTable* table, RecoveryDecision* decision) {
  RunPlan& plan = decision->plan;
  std::set<std::string> directories = PlanDirectories(plan);
  // Moves back across volumes use the interrupted run's temporary names,
  // so that whatever a killed recovery leaves, the next one removes.
  platform::SetTemporaryId(plan.runId);
  bool whole = true;
  std::size_t left = UndoKilledRun(&plan, table, &whole);
  if (left != 0) {
    // The table on disk is as the interrupted run left it, and so is the
    // journal: the next recovery goes on from there. A signal that came
    // during the last batch lets the recovery finish.
    platform::SetTemporaryId(platform::ProcessId());
    LogLine("*** Interrupted.");
    auto count = [](std::size_t n) { return DecimalText(static_cast<std::int64_t>(n)); };
    LogLine(Join({"*** Recovery stopped with ", count(plan.areas.size() - left), " of ",
                  count(plan.areas.size()),
                  " areas put back: areahop.jnl is kept, and the next run puts back the other ",
                  count(left), "."}));
    return EndWith(kExitSignalBase + platform::StopSignal());
  }
  RemoveTemporaries(directories, plan.runId);
  SyncDirectoriesOrAbort(directories);
  Require(Act::kChangeRecord);
  Require(Act::kWriteTable);
  StoreAreaTable(header, *table);
  platform::SetTemporaryId(platform::ProcessId());
  if (!whole) return CannotFinish(RecoveryCourse::kUndoInPart);
  RemoveJournalOrAbort();
  Take(Transition::kRecovered);
  return kGoOn;
}

// Acts on the one decision about the journal found: what pathhop-list
// shows for it is what this does.
RunEnd Recover() {
  if (recovery.hold == JournalHold::kNone) return kGoOn;
  ConfigHeader header;
  ReadHeader(&header);
  AreaTable table{};
  if (RecordSizeAccepted(header)) LoadAreaTable(header, &table);
  std::string bytes;
  if (recovery.hold == JournalHold::kHeld)
    ReadHeldJournal(JournalSizeLimit(header.areaCount), &bytes);
  RecoveryDecision decision;
  DecideRecovery(recovery.hold, bytes, header, table, LogState(), &decision);
  bytes.clear();
  bytes.shrink_to_fit();
  RunEnd end = kGoOn;
  if (decision.course == RecoveryCourse::kCannotLook) {
    FreeAreaTable(&table);
    RuntimeAbort(decision.code);
  }
  if (decision.course == RecoveryCourse::kLogIsABaseFile) {
    // Nothing has been written to the log yet: a log that is a file the
    // interrupted run moved is left as it is, and so is everything else.
    FreeAreaTable(&table);
    ConsoleLine(LogIsOwnFileLine(Join({"the base file ", decision.logBase})));
    AbandonLog();
    ReleaseJournal();
    return EndWith(kExitConfigNotOpened);
  }
  for (const std::string& line : decision.lines) LogLine(line);
  switch (decision.course) {
    case RecoveryCourse::kFinish:
      Finish(decision.plan);
      break;
    case RecoveryCourse::kUndo:
    case RecoveryCourse::kUndoInPart:
      end = Undo(header, &table, &decision);
      break;
    default:
      end = CannotFinish(decision.course);
      break;
  }
  FreeAreaTable(&table);
  return end;
}

}  // namespace

RunEnd RecoverInterruptedRun() {
  RunEnd end = Recover();
  EndRecovery();
  return end;
}

FileCourse ForeseeFile(const RunPlan& plan, const AreaPlan& area, std::size_t f, int* code) {
  switch (Locate(plan, area, f, code)) {
    case Found::kNothingToDo:
      return FileCourse::kStays;
    case Found::kAtNewPlace:
      return FileCourse::kMovesBack;
    case Found::kUnderBothNames:
      return FileCourse::kNewNameRemoved;
    case Found::kTakenAgain:
      return FileCourse::kTakenAgain;
    case Found::kCannotTell:
      return FileCourse::kCannotTell;
    case Found::kMissing:
      return FileCourse::kAtNeither;
    case Found::kError:
      break;
  }
  return FileCourse::kError;
}
