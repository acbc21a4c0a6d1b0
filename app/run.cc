#include "app/run.h"

#include <cstdint>

#include "app/command_line.h"
#include "app/console.h"
#include "app/run_log.h"
#include "common/text.h"
#include "config/config_file.h"
#include "relocate/area_step.h"
#include "relocate/base_mover.h"

namespace {

constexpr int kExitConfigNotOpened = 2;
constexpr int kExitBadRecordSize = 100;

RunOptions options;
ConfigHeader header;
AreaTable table;
std::uint32_t changedCount = 0;

// Shows what the header holds; refuses a table whose records are too
// short for the fields the program reads and writes.
RunEnd ShowHeader() {
  LogLine(Join({"Totally areas found: ", DecimalText(header.areaCount)}));
  LogLine(Join({"Area's offset: ", DecimalText(static_cast<std::int64_t>(header.areaOffset))}));
  LogLine(Join({"Arearecord size: ", DecimalText(header.areaRecordSize), "\n"}));
  LogLine(Join({"Selected group: ", std::string(1, options.groupChar), "\n"}));
  if (!RecordSizeAccepted(header)) {
    LogLine(RecordSizeRefusal(header));
    LogLine("*** Program halted.");
    return EndWith(kExitBadRecordSize);
  }
  return kGoOn;
}

RunEnd WalkTable() {
  changedCount = 0;
  for (std::size_t i = 0; i < table.count; ++i) {
    RunEnd end = RelocateArea(AreaRecord(table, i), OriginalRecord(table, i), options,
                              &changedCount);
    if (end.ends) {
      // keelpost.cfg will not be written, so the bases go back to where
      // it still says they are.
      MoveAllBack();
      return end;
    }
  }
  return kGoOn;
}

void WriteBack() {
  if (changedCount == 0) {
    CloseConfig();
    LogLine("Nothing to do.");
    return;
  }
  LogLine(Join({"\n", DecimalText(changedCount), " areas changed."}));
  LogLine("Writing keelpost.cfg...");
  SyncMovedBases();
  StoreAreaTable(header, table);
  CommitMoves();
  CloseConfig();
  LogLine("*** OK.");
}

// The run from the open configuration file on; the caller closes both
// files afterwards.
RunEnd RunOnConfig() {
  LogLine(Join({"\n*** Started at: ", TimeStamp()}));
  LogLine(Join({"New path specified: ", options.newPath}));
  ReadHeader(&header);
  RunEnd end = ShowHeader();
  if (end.ends) return end;
  ConsoleLine("Press Enter to continue or CTRL-C to exit...");
  ReadOneLine();
  LoadAreaTable(header, &table);
  if (options.moveFiles) KeepOriginalTable(table);
  end = WalkTable();
  if (end.ends) return end;
  WriteBack();
  return EndWith(0);
}

}  // namespace

// A runtime abort after files were moved would leave keelpost.cfg naming
// their old places: the old table goes back where its write had begun,
// and the files go back to where it names them.
void RollBackRun() {
  static bool rollingBack = false;
  if (rollingBack) return;
  rollingBack = true;
  RestoreOriginalTable(header);
  UndoMovesQuietly();
  rollingBack = false;
}

int Run(const std::vector<std::string>& args) {
  options = RunOptions{};
  ForgetMoves();
  RunEnd end = ParseCommandLine(args, &options);
  if (end.ends) return end.exitCode;
  ConsoleLine("KeelPost bases move and rename utility v.0.1.");
  if (!OpenConfig()) {
    ConsoleLine("*** Error opening keelpost.cfg!");
    return kExitConfigNotOpened;
  }
  OpenLog();
  end = RunOnConfig();
  // Early ends leave keelpost.cfg as it was: closing writes nothing.
  CloseConfig();
  FreeAreaTable(&table);
  ForgetMoves();
  CloseLog();
  return end.exitCode;
}
