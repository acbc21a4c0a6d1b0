// pathhop-list: prints each area of a keelpost.cfg with its name, group
// letter, format and stored path, to check a configuration before and
// after a run. Usage: pathhop-list [file], keelpost.cfg by default. Given
// pathhop's own arguments it previews that run instead (app/preview.h).
// Its lines end as the platform's text does: LF on Linux, CR LF on Windows.
#include <string>
#include <vector>

#include "app/journal_view.h"
#include "run/recovery.h"
#include "app/list_output.h"
#include "common/exit_codes.h"
#include "app/preview.h"
#include "common/text.h"
#include "config/config_file.h"
#include "platform/platform.h"
#include "run/journal/journal.h"
#include "run/move/base_mover.h"

namespace {

std::string GroupLetter(unsigned group) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";
  return group < 32 ? std::string(1, kLetters[group]) : "?";
}

std::string FormatName(unsigned type) {
  if (type == kBaseJam) return "JAM";
  if (type == kBaseSquish) return "Squish";
  return Join({"type ", DecimalText(type)});
}

void ShowJournalLeft(const ConfigHeader& header, const AreaTable& table) {
  RecoveryDecision decision;
  int code = 0;
  if (!DecideHere(header, table, &decision, &code)) {
    ListLine(Join({"*** ", kJournalName, " is here, but it cannot be looked at: ",
                   ErrorMeaning(code)}));
    return;
  }
  if (decision.course == RecoveryCourse::kNoJournal) return;
  if (RecoveryFinishes(decision.course)) {
    ListLine(Join({"*** ", kJournalName, " is here: an interrupted run left it. ",
                   RecoveryCommand(), " recovers it; pathhop-list ", kJournalName,
                   " shows what that does."}));
    return;
  }
  ListLine(Join({"*** ", kJournalName, " is here: a run now (", RecoveryCommand(), ") ",
                 CourseText(decision)}));
}

}  // namespace

int main(int argc, char** argv) {
  platform::Init();
  platform::EndQuietlyOnClosedOutput();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.size() == 1 && args[0] == "--help") {
    ShowListUsage();
    return kExitOk;
  }
  if (args.size() == 1 && args[0] == "--version") {
    ListLine("pathhop-list " PATHHOP_VERSION);
    return kExitOk;
  }
  if (args.size() == 1 && args[0] == kJournalName) return ShowJournal();
  if (WantsPreview(args)) return Preview(args);
  std::string name = argc > 1 ? argv[1] : kConfigFileName;
  if (int code = OpenConfigForReading(name); code != 0) {
    ListLine(OpenFailure(name, code));
    return kExitConfigNotOpened;
  }
  ConfigHeader header;
  ReadHeader(&header);
  AreaTable table;
  if (!RecordSizeAccepted(header)) {
    ListLine(RecordSizeRefusal(header));
    CloseConfig();
    return kExitBadRecordSize;
  }
  LoadAreaTable(header, &table);
  for (std::size_t i = 0; i < table.count; ++i) {
    const unsigned char* record = AreaRecord(table, i);
    ListLine(Join({PadRight(RecordName(record), 24, ' '), " ", GroupLetter(RecordGroup(record)),
                      "  ", PadRight(FormatName(RecordBaseType(record)), 7, ' '), " ",
                      RecordPath(record)}));
  }
  CloseConfig();
  // The paths above may be an interrupted run's: say so, and what a run
  // does with it, where its journal lies beside the file listed.
  if (argc <= 1) ShowJournalLeft(header, table);
  FreeAreaTable(&table);
  return kExitOk;
}
