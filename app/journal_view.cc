#include "app/journal_view.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/list_output.h"
#include "common/text.h"
#include "config/config_file.h"
#include "platform/platform.h"
#include "run/move/base_files.h"
#include "run/journal/journal.h"
#include "run/journal/recovery.h"

namespace {

constexpr int kRecoverable = 0;
constexpr int kKept = 1;
constexpr int kUnreadable = 2;

// The journal's bytes, read as a file that is only read: never waiting on
// a FIFO, never beyond what keelpost.cfg's table could need.
int ReadJournal(std::uint64_t limit, std::string* bytes, bool* live) {
  platform::File file = platform::kNoFile;
  int code = platform::OpenForReading(kJournalName, &file);
  if (code != 0) return code;
  std::uint64_t size = 0;
  code = platform::RunLockHeld(file, live);
  if (code == 0) code = platform::FileSize(file, &size);
  if (code == 0 && size > limit) size = limit + 1;
  std::size_t got = 0;
  if (code == 0) {
    bytes->assign(static_cast<std::size_t>(size), '\0');
    code = platform::ReadAt(file, 0, bytes->data(), bytes->size(), &got);
    bytes->resize(got);
  }
  platform::Close(file);
  return code;
}

std::string CourseText(RecoveryCourse course, const RunPlan& plan) {
  switch (course) {
    case RecoveryCourse::kFinish:
      return "finishes it: keelpost.cfg holds its new table, every file stays at its new place.";
    case RecoveryCourse::kUndo:
      return "undoes it, file by file as shown.";
    case RecoveryCourse::kOtherBuild:
      return plan.build == 'W' ? "keeps it: the Windows build wrote it; run pathhop.exe here."
                               : "keeps it: the Linux build wrote it; run pathhop on Linux here.";
    case RecoveryCourse::kOtherDirectory:
      return "keeps it: it belongs to keelpost.cfg in another directory; recover it there.";
    case RecoveryCourse::kCannotTellDirectory:
      return "keeps it: it cannot tell whether the journal belongs to this directory.";
    case RecoveryCourse::kConfigChanged:
      return "keeps it: keelpost.cfg was changed by another program since the run.";
    case RecoveryCourse::kNotTheDirectory:
      return "keeps it: a directory of the moves is not the one the run used (a disk not "
             "mounted?).";
    case RecoveryCourse::kCannotTellTheDirectory:
      return "keeps it: it cannot tell whether a directory of the moves is the one the run used.";
  }
  return "";
}

std::string FileCourseText(FileCourse course, int code) {
  switch (course) {
    case FileCourse::kStays:
      return "nothing to do";
    case FileCourse::kMovesBack:
      return "moves back";
    case FileCourse::kNewNameRemoved:
      return "the file at the new place goes, the original stays";
    case FileCourse::kTakenAgain:
      return "old place taken again: the area stays, recovery cannot finish";
    case FileCourse::kCannotTell:
      return "cannot tell which file is the base: both stay, recovery cannot finish";
    case FileCourse::kAtNeither:
      return "found at neither place: recovery cannot finish";
    case FileCourse::kError:
      return Join({"cannot be looked at: ", ErrorMeaning(code)});
  }
  return "";
}

const char* WhereNow(const platform::FilePlan& file) {
  platform::FileState atOld, atNew;
  bool old = platform::StatPath(platform::FromPath(file), &atOld) == 0 && atOld.exists;
  bool now = platform::StatPath(platform::ToPath(file), &atNew) == 0 && atNew.exists;
  return old && now ? "both" : old ? "old" : now ? "new" : "neither";
}

// One line for each planned file of the area: its two places, where it
// is now and what the run does with it. Gives whether the area is whole.
bool ShowFiles(const RunPlan& plan, const AreaPlan& area, RecoveryCourse course) {
  bool whole = true;
  for (std::size_t f = 0; f < area.fileCount; ++f) {
    const platform::FilePlan& file = area.files[f];
    std::string line = Join({"    ", platform::FromPath(file), " -> ", platform::ToPath(file)});
    line += Join({"  now: ", WhereNow(file), "  run: "});
    if (!file.sourceFound) {
      line += "nothing to do (not there before the run)";
    } else if (file.targetTaken) {
      line += "nothing to do (its new name was taken before the run)";
    } else if (course == RecoveryCourse::kFinish) {
      line += "stays at the new place";
    } else if (course != RecoveryCourse::kUndo) {
      line += "nothing: the journal is kept";
    } else {
      int code = 0;
      FileCourse fileCourse = ForeseeFile(plan, area, f, &code);
      whole = whole && fileCourse != FileCourse::kTakenAgain &&
              fileCourse != FileCourse::kCannotTell &&
              fileCourse != FileCourse::kAtNeither && fileCourse != FileCourse::kError;
      line += FileCourseText(fileCourse, code);
    }
    ListLine(line);
  }
  return whole;
}

}  // namespace

int ShowJournal() {
  if (int code = OpenConfigForReading(kConfigFileName); code != 0) {
    ListLine(OpenFailure(kConfigFileName, code));
    return kUnreadable;
  }
  ConfigHeader header;
  ReadHeader(&header);
  AreaTable table{};
  if (RecordSizeAccepted(header)) LoadAreaTable(header, &table);
  CloseConfig();
  std::string bytes;
  bool live = false;
  if (int code = ReadJournal(JournalSizeLimit(header.areaCount), &bytes, &live); code != 0) {
    FreeAreaTable(&table);
    ListLine(OpenFailure(kJournalName, code));
    return kUnreadable;
  }
  RunPlan plan;
  JournalRead read =
      bytes.size() > JournalSizeLimit(header.areaCount)
          ? JournalRead::kDamaged
          : DecodeJournal(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          &plan);
  if (read == JournalRead::kDamaged || read == JournalRead::kOtherVersion) {
    FreeAreaTable(&table);
    ListLine(read == JournalRead::kDamaged
                 ? "areahop.jnl is damaged: a run keeps it and changes nothing."
                 : Join({"areahop.jnl is of version ", DecimalText(plan.version),
                         ", which this pathhop-list does not read: a run keeps it."}));
    return kKept;
  }
  ListLine(Join({"areahop.jnl of an interrupted run, written by the ",
                 plan.build == 'W' ? "Windows build (W)" : "Linux build (L)",
                 read == JournalRead::kCommitted ? ", committed" : ", not committed"}));
  ListLine(Join({"It belongs to keelpost.cfg in ", plan.workDir}));
  if (live) {
    FreeAreaTable(&table);
    ListLine("A run of pathhop is working with it now.");
    return kKept;
  }
  RecoveryCourse course = ForeseeRecovery(plan, read == JournalRead::kCommitted, header, table);
  ListLine(Join({"A run now (", RecoveryCommand(), ") ", CourseText(course, plan)}));
  bool whole = true;
  for (const AreaPlan& area : plan.areas) {
    std::string name = area.index < table.count ? RecordName(AreaRecord(table, area.index)) : "?";
    ListLine(Join({PadRight(name, 24, ' '), " ", FieldText(area.oldField, kPathWidth), " -> ",
                   NewBase(plan, area)}));
    if (!ShowFiles(plan, area, course)) whole = false;
  }
  FreeAreaTable(&table);
  bool recovers = course == RecoveryCourse::kFinish || (course == RecoveryCourse::kUndo && whole);
  if (!recovers) ListLine("Recovery cannot finish: a run keeps areahop.jnl and ends with exit code 4.");
  return recovers ? kRecoverable : kKept;
}
