#include "run/sequence.h"

#include <cstdint>

#include "common/text.h"
#include "config/config_file.h"
#include "platform/platform.h"
#include "run/area_step.h"
#include "run/console.h"
#include "common/exit_codes.h"
#include "run/journal/journal.h"
#include "run/recovery.h"
#include "run/run_log.h"
#include "run/transaction.h"

namespace {

// The run, from OpenRun to CloseRun.
struct Sequence {
  RunOptions options;
  ConfigHeader header;
  AreaTable table;
  std::uint32_t changedCount = 0;
  bool logOpened = false;
};
Sequence the;

// Shows what the header holds; refuses a table whose records are too
// short for the fields the program reads and writes.
RunEnd ShowHeader() {
  LogLine(Join({"Totally areas found: ", DecimalText(the.header.areaCount)}));
  auto offset = static_cast<std::int64_t>(the.header.areaOffset);
  LogLine(Join({"Area's offset: ", DecimalText(offset)}));
  LogLine(Join({"Arearecord size: ", DecimalText(the.header.areaRecordSize), "\n"}));
  LogLine(Join({"Selected group: ", std::string(1, the.options.groupChar), "\n"}));
  if (!RecordSizeAccepted(the.header)) {
    LogLine(RecordSizeRefusal(the.header));
    LogLine("*** Program halted.");
    return EndWith(kExitBadRecordSize);
  }
  return kGoOn;
}

RunEnd WalkTable() {
  the.changedCount = 0;
  for (std::size_t i = 0; i < the.table.count; ++i) {
    RunEnd end =
        RelocateArea(AreaRecord(the.table, i), PlanOf(i), the.options, &the.changedCount);
    if (end.ends) {
      // keelpost.cfg will not be written, so the bases go back to where
      // it still says they are.
      UndoRun();
      return end;
    }
  }
  return kGoOn;
}

RunEnd WriteBack() {
  if (the.changedCount == 0) {
    // Every area was put back: nothing is left moved.
    UndoRun();
    LogLine("Nothing to do.");
    return EndWith(kExitOk);
  }
  LogLine(Join({"\n", DecimalText(the.changedCount), " areas changed."}));
  LogLine("Writing keelpost.cfg...");
  RunEnd end = StoreChanges();
  if (end.ends) return end;
  LogLine("*** OK.");
  MakeFinal();
  return EndWith(kExitOk);
}

// The run from the open configuration file to the pause.
RunEnd StartOnConfig() {
  LogLine(Join({"\n*** Started at: ", TimeStamp()}));
  // A signal during the recovery stops it between areas, so that the
  // lines it wrote reach the log; the pause keeps the default handling.
  platform::CatchStopSignals();
  RunEnd end = RecoverInterruptedRun();
  if (end.ends) return end;
  // A signal that came once nothing was left to recover ends the run as
  // it would at the pause that follows: the recovery is done and on disk.
  if (int signal = platform::StopSignal(); signal != 0) platform::EndBySignal(signal);
  platform::DefaultStopSignals();
  LogLine(Join({"New path specified: ", the.options.newPath}));
  ReadHeader(&the.header);
  return ShowHeader();
}

// The run after the pause; the caller closes both files afterwards.
RunEnd ChangeOnConfig() {
  // From here on a signal stops the run as a stop on error does.
  platform::CatchStopSignals();
  LoadAreaTable(the.header, &the.table);
  PlanNewPath(the.options.newPath);
  PlanSelectedAreas(the.table, the.options);
  if (platform::StopSignal() != 0) return InterruptedEnd();
  RunEnd end = kGoOn;
  if (the.options.moveFiles) {
    end = StartChanges();
    if (end.ends) return end;
  }
  end = WalkTable();
  if (end.ends) return end;
  return WriteBack();
}

// The run's entry, as LookAtEntry foresees it: keelpost.cfg opened to
// write and locked, a dead run's journal taken.
Entry Enter() {
  if (!OpenConfig()) return Entry::kNotOpened;
  // A live run's journal keeps this run off as its lock of keelpost.cfg
  // does, also when keelpost.cfg was saved anew under its name since.
  if (!TakeJournal()) {
    CloseConfig();
    return Entry::kSecondRun;
  }
  return Entry::kGoesOn;
}

// The file of the run that OpenLog found the log to be, by its place in
// the files OpenLog is given.
const char* OwnFileName(int which) { return which == 0 ? kConfigFileName : kJournalName; }

}  // namespace

RunEnd OpenRun(const RunOptions& runOptions) {
  the = Sequence{};
  the.options = runOptions;
  BeginRun(&the.header, &the.table);
  ReportAbortsInLog();
  ConsoleLine("KeelPost bases move and rename utility v.0.1.");
  if (Enter() != Entry::kGoesOn) {
    ConsoleLine(EntryRefusalLine());
    return EndWith(kExitConfigNotOpened);
  }
  // The log is never keelpost.cfg or the journal (a link named
  // areahop.log): nothing is cut or written then, and nothing changes.
  int which = OpenLog({ConfigFileState(), HeldJournalState()});
  if (which >= 0) {
    ConsoleLine(LogIsOwnFileLine(OwnFileName(which)));
    CloseConfig();
    ReleaseJournal();
    return EndWith(kExitConfigNotOpened);
  }
  the.logOpened = true;
  return StartOnConfig();
}

const char* EntryRefusalLine() { return "*** Error opening keelpost.cfg!"; }

namespace {

// A look that meets a refusal: keelpost.cfg is closed again.
EntryLook RefusedEntry(Entry entry, int code, const char* name) {
  CloseConfig();
  EntryLook look;
  look.entry = entry;
  look.code = code;
  look.name = name;
  return look;
}

}  // namespace

EntryLook LookAtEntry() {
  if (int code = OpenConfigForReading(kConfigFileName); code != 0)
    return RefusedEntry(Entry::kNotOpened, code, kConfigFileName);
  bool configHeld = false;
  if (int code = ConfigHeldByRun(&configHeld); code != 0)
    return RefusedEntry(Entry::kUntested, code, kConfigFileName);
  JournalLook journal = LookAtJournal(0, nullptr);
  if (journal.code != 0) return RefusedEntry(Entry::kUntested, journal.code, kJournalName);
  if (configHeld || journal.hold == JournalHold::kLive)
    return RefusedEntry(Entry::kSecondRun, 0, kConfigFileName);
  EntryLook look;
  look.configRefusal = platform::WriteRefusal(kConfigFileName);
  // The journal a run would hold: a dead run's.
  look.log = LookAtLog({ConfigFileState(), journal.state});
  if (look.log.own >= 0) look.logIs = OwnFileName(look.log.own);
  return look;
}

RunEnd ChangeRun() { return ChangeOnConfig(); }

int CloseRun(RunEnd end) {
  bool final = RunIsFinal();
  bool logOpened = the.logOpened;
  FreeAreaTable(&the.table);
  EndRun();
  the = Sequence{};
  if (!logOpened) return end.exitCode;
  if (final) {
    // Everything is on disk: exit code 0 says the change was made.
    CloseFinishedConfig();
    CloseFinishedLog();
    return end.exitCode;
  }
  // Early ends leave keelpost.cfg as it was: closing writes nothing.
  CloseConfig();
  CloseLog();
  return end.exitCode;
}
