#include "app/journal_view.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/list_output.h"
#include "common/text.h"
#include "config/config_file.h"
#include "platform/platform.h"
#include "config/base_files.h"
#include "run/journal/journal.h"
#include "run/move/base_mover.h"
#include "run/recovery.h"
#include "run/run_log.h"

namespace {

constexpr int kRecoverable = 0;
constexpr int kKept = 1;
constexpr int kUnreadable = 2;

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

const char* WhereNow(const FilePlan& file) {
  platform::FileState atOld, atNew;
  bool old = platform::StatPath(FromPath(file), &atOld) == 0 && atOld.exists;
  bool now = platform::StatPath(ToPath(file), &atNew) == 0 && atNew.exists;
  return old && now ? "both" : old ? "old" : now ? "new" : "neither";
}

// One line for each planned file of the area: its two places, where it
// is now and what the run does with it. Gives whether the area is whole.
bool ShowFiles(const RunPlan& plan, const AreaPlan& area, RecoveryCourse course) {
  bool whole = true;
  for (std::size_t f = 0; f < area.fileCount; ++f) {
    const FilePlan& file = area.files[f];
    std::string line = Join({"    ", FromPath(file), " -> ", ToPath(file)});
    line += Join({"  now: ", WhereNow(file), "  run: "});
    if (!file.sourceFound) {
      line += "nothing to do (not there before the run)";
    } else if (file.targetTaken) {
      line += "nothing to do (its new name was taken before the run)";
    } else if (course == RecoveryCourse::kFinish) {
      line += "stays at the new place";
    } else if (course != RecoveryCourse::kUndo && course != RecoveryCourse::kUndoInPart) {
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

std::string CourseText(const RecoveryDecision& decision) {
  const RunPlan& plan = decision.plan;
  switch (decision.course) {
    case RecoveryCourse::kNoJournal:
      return "finds no interrupted run.";
    case RecoveryCourse::kLive:
      return "is refused: a run of pathhop is working with it now.";
    case RecoveryCourse::kNotAPlainFile:
      return "keeps it and changes nothing: it is not a plain file.";
    case RecoveryCourse::kDamaged:
      return "keeps it and changes nothing: it is damaged.";
    case RecoveryCourse::kOtherVersion:
      return Join({"keeps it and changes nothing: it is of version ", DecimalText(plan.version),
                   ", which this pathhop does not read."});
    case RecoveryCourse::kFinish:
      return "finishes it: keelpost.cfg holds its new table, every file stays at its new place.";
    case RecoveryCourse::kUndo:
      return "undoes it, file by file as shown.";
    case RecoveryCourse::kUndoInPart:
      return "undoes what it can, file by file as shown, and keeps it: a file stays where it is.";
    case RecoveryCourse::kOtherBuild:
      return plan.build == 'W' ? "keeps it: the Windows build wrote it; run pathhop.exe here."
                               : "keeps it: the Linux build wrote it; run pathhop on Linux here.";
    case RecoveryCourse::kOtherDirectory:
      return "keeps it: it belongs to keelpost.cfg in another directory; recover it there.";
    case RecoveryCourse::kCannotTellDirectory:
      return "keeps it: it cannot tell whether the journal belongs to this directory.";
    case RecoveryCourse::kLogIsABaseFile:
      return Join({"changes nothing and ends with exit code 2: ", kLogFileName,
                   " is the base file ", decision.logBase, " of the run."});
    case RecoveryCourse::kConfigChanged:
      return "keeps it: keelpost.cfg was changed by another program since the run.";
    case RecoveryCourse::kNotTheDirectory:
      return "keeps it: a directory of the moves is not the one the run used.";
    case RecoveryCourse::kCannotTellTheDirectory:
      return "keeps it: it cannot tell whether a directory of the moves is the one the run used.";
    case RecoveryCourse::kAtNeither:
      return "keeps it: a file of the run is at neither of its places.";
    case RecoveryCourse::kCannotLook:
      return Join({"ends with a runtime error, changing nothing: ", ErrorMeaning(decision.code)});
  }
  return "";
}

bool DecideHere(const ConfigHeader& header, const AreaTable& table, RecoveryDecision* decision,
                int* code) {
  std::string bytes;
  JournalLook look = LookAtJournal(JournalSizeLimit(header.areaCount), &bytes);
  *code = look.code;
  if (*code != 0) return false;
  platform::FileState log;
  if (platform::StatPath(kLogFileName, &log) != 0) log = platform::FileState{};
  DecideRecovery(look.hold, bytes, header, table, log, decision);
  return true;
}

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
  RecoveryDecision decision;
  int code = 0;
  if (!DecideHere(header, table, &decision, &code) ||
      decision.course == RecoveryCourse::kNoJournal) {
    FreeAreaTable(&table);
    ListLine(OpenFailure(kJournalName, code != 0 ? code : platform::kErrorFileNotFound));
    return kUnreadable;
  }
  const RunPlan& plan = decision.plan;
  bool decoded = decision.read == JournalRead::kWhole || decision.read == JournalRead::kCommitted;
  if (decoded) {
    ListLine(Join({"areahop.jnl of an interrupted run, written by the ",
                   plan.build == 'W' ? "Windows build (W)" : "Linux build (L)",
                   decision.read == JournalRead::kCommitted ? ", committed" : ", not committed"}));
    ListLine(Join({"It belongs to keelpost.cfg in ", plan.workDir}));
  }
  ListLine(Join({"A run now (", RecoveryCommand(), ") ", CourseText(decision)}));
  // The run's own lines for a refusal, as it will say them.
  if (!RecoveryFinishes(decision.course) && decision.course != RecoveryCourse::kUndoInPart)
    for (const std::string& line : decision.lines) ListLine(line);
  if (decoded && decision.course != RecoveryCourse::kLive) {
    for (const AreaPlan& area : plan.areas) {
      std::string name =
          area.index < table.count ? RecordName(AreaRecord(table, area.index)) : "?";
      ListLine(Join({PadRight(name, 24, ' '), " ", FieldText(area.oldField, kPathWidth), " -> ",
                     NewBasePath(plan.newPath, area.oldField)}));
      ShowFiles(plan, area, decision.course);
    }
  }
  FreeAreaTable(&table);
  if (decision.course == RecoveryCourse::kCannotLook) return kUnreadable;
  if (RecoveryFinishes(decision.course)) return kRecoverable;
  if (decision.course != RecoveryCourse::kLive && decision.course != RecoveryCourse::kLogIsABaseFile)
    ListLine("Recovery cannot finish: a run keeps areahop.jnl and ends with exit code 4.");
  return kKept;
}
