// The preview plays a run without changing anything: the run's own option
// parsing, selection, planning (run/journal/plan.h: the moves of every file, of
// two moves of one file the later finding it gone, of two to one name the
// later finding it taken) and the run's own step for each area
// (RelocateArea, its mover and what it settles), whose acts this program
// links in their dry form (run/move/acts_dry.cc): they play the moves on
// a model of the disk as it is now. keelpost.cfg is opened for reading
// only, no lock is taken and no log is written; this file only tells what
// the run's steps report.
#include "app/preview.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/journal_view.h"
#include "run/recovery.h"
#include "app/list_output.h"
#include "common/text.h"
#include "config/config_file.h"
#include "platform/fold.h"
#include "platform/move_protocol.h"
#include "platform/platform.h"
#include "run/area_step.h"
#include "config/base_files.h"
#include "run/move/base_mover.h"
#include "common/exit_codes.h"
#include "run/move/acts.h"
#include "run/journal/journal.h"
#include "run/journal/plan.h"
#include "run/move/move_checks.h"
#include "run/run_log.h"
#include "run/sequence.h"
#include "run/transaction.h"
#include "run/journal/plan.h"
#include "run/state.h"

namespace {

constexpr int kPreviewClean = kExitOk;
constexpr int kPreviewProblems = kExitPreviewProblems;
constexpr int kPreviewNoConfig = kExitConfigNotOpened;
constexpr int kPreviewBasesStay = kExitPreviewBasesStay;

struct Findings {
  std::vector<std::string> problems;
  std::vector<std::string> notes;
  std::vector<std::string> files;  // a line for each base file found
};

// The preview, from Preview's start to its summary.
struct PreviewState {
  RunOptions options;
  ConfigHeader header;
  AreaTable table;
  // The new bases, by their name folded as the file system compares
  // names, with the first area of each.
  std::map<std::string, std::string> newBases;
  std::uint32_t changing = 0;
  std::uint32_t problemCount = 0;
  std::uint32_t noteCount = 0;
  std::uint32_t staysAtOld = 0;  // areas whose base stays without /M
  bool failing = false;  // the run stops or puts an area back
  bool runEnds = false;  // the run stops
  // The run is refused as a whole, before any area: it changes none.
  bool refused = false;
  // What the run's entry checks find, found by looking.
  EntryLook entry;
  // An interrupted run's journal is here: a missing directory may be a
  // disk not mounted, whose empty mount point is no place to create
  // anything.
  bool journalLeft = false;
};
PreviewState the;

// What follows "not found" for a new directory: where to create it, or
// with a journal here, that a disk may not be mounted.
std::string ToCreate(const std::string& local, const std::string& stored) {
  if (the.journalLeft)
    return ": a disk not mounted? Mount it and recover the interrupted run first";
  return Join({": create ", local.empty() ? stored : local});
}

void AddOnce(std::vector<std::string>* texts, const std::string& text) {
  for (const std::string& known : *texts)
    if (known == text) return;
  texts->push_back(text);
}

std::string DirectoryPart(const std::string& stored) {
  std::size_t mark = stored.find_last_of(":\\");
  return mark == std::string::npos ? "" : stored.substr(0, mark + 1);
}

std::string DriveOf(const std::string& stored) { return stored.substr(0, 2); }

// Where a stored name maps to on disk, and by which drive map: nothing
// on Windows.
std::string LocalPlace(const platform::StoredLookup& found, const std::string& stored) {
  if (found.local.empty() || found.driveSource.empty()) return found.local;
  return Join({found.local, " (", DriveOf(stored), " from ", found.driveSource, ")"});
}

// The same, set off after a name.
std::string LocalText(const platform::StoredLookup& found, const std::string& stored) {
  if (found.local.empty()) return "";
  return Join({"  ", LocalPlace(found, stored)});
}

// That a drive is not mapped, with where its map was looked for.
std::string NotMapped(const std::string& stored) {
  std::string text = Join({"drive ", DriveOf(stored), " not mapped"});
  std::string tried = platform::DriveMapTried(stored[0]);
  return tried.empty() ? text : Join({text, " (", tried, ")"});
}

// Why the directory of a stored name cannot be reached; which is "old" or
// "new". The new directory is named for the sysop to create, the old one
// with the local path looked at.
std::string Unreachable(const char* which, const std::string& stored) {
  platform::StoredLookup found = platform::LookUpStored(stored);
  std::string directory = DirectoryPart(stored);
  if (!found.driveMapped) return Join({which, " directory ", directory, ": ", NotMapped(stored)});
  std::string text = Join({which, " directory ", directory, " not found"});
  if (std::string(which) == "new")
    text += ToCreate(found.local, directory);
  else if (!found.local.empty())
    text += Join({": looked for ", found.local});
  return text;
}

std::string FileLine(const std::string& stored) {
  platform::StoredLookup found = platform::LookUpStored(stored);
  return Join({"    ", DirectoryPart(stored), found.nameOnDisk, LocalText(found, stored)});
}

// The file on disk that takes a destination name.
std::string TakenBy(const std::string& destination) {
  platform::StoredLookup found = platform::LookUpStored(destination);
  return Join({"destination file already there: ", destination, ", taken by ",
               DirectoryPart(destination), found.nameOnDisk, LocalText(found, destination)});
}

// A base none of whose files is where the area names it.
std::string NoBaseFiles(const std::string& oldPath) {
  platform::StoredLookup found = platform::LookUpStored(oldPath);
  return Join({"no base files found at ", oldPath, LocalText(found, oldPath)});
}

std::string AreaName(const AreaPlan& area) {
  return RecordName(AreaRecord(the.table, area.index));
}

// Why a base is in use, for its file f whose stored name is source: the
// file whose lock is held or that is open elsewhere, its local path, and
// the programs that /proc shows with it open.
std::string InUse(const AreaPlan& area, const std::string& source, std::size_t f) {
  std::size_t count = 0;
  const char* const* extensions = ExtensionsOf(area.baseType, &count);
  std::string base = source.substr(0, source.size() - std::string_view(extensions[f]).size());
  std::size_t locked = LockFileOf(area.baseType);
  for (std::size_t i = 0; i < area.fileCount; ++i) {
    const FilePlan& file = area.files[i];
    if (PlannedRefusal(file) >= 0) continue;
    std::string local = FromPath(file);
    bool lockHeld = i == locked && platform::BaseLockHeld(local);
    if (!lockHeld && !platform::OpenedElsewhere(local)) continue;
    std::string stored = Join({base, extensions[i]});
    std::string text = Join({"in use by another program: ", stored});
    std::string onDisk = platform::LookUpStored(stored).local;
    if (!onDisk.empty()) text += Join({" (", onDisk, ")"});
    if (lockHeld) text += ", its lock held";
    std::string users = platform::ProcessesUsing(local);
    if (!users.empty()) text += Join({", open in ", users});
    return text;
  }
  return Join({"in use by another program: ", source});
}

// What the finding of one file's code says, and whether it is why the
// area fails rather than a note.
void FindingOf(const AreaPlan& area, std::size_t f, int code, const std::string& source,
               const std::string& destination, Findings* found, bool* fails) {
  const FilePlan& file = area.files[f];
  *fails = true;
  if (code == platform::kErrorPathNotFound) {
    bool old = !platform::LookUpStored(source).directoryFound;
    AddOnce(&found->problems, Unreachable(old ? "old" : "new", old ? source : destination));
  } else if (code == platform::kErrorFileNotFound && area.files[f].sourceKnown) {
    // A base listed twice: an earlier area takes the file away.
    const AreaPlan* taker = SourceTakenBy(area, f);
    std::string earlier = taker != nullptr ? AreaName(*taker) : "an earlier area";
    *fails = !SharedSourcesMoved(area);
    std::string text = Join({"base listed twice: its files ", *fails ? "stay with " : "move with ",
                             earlier, *fails ? ", which the run puts back" : ""});
    AddOnce(*fails ? &found->problems : &found->notes, text);
  } else if (code == platform::kErrorFileNotFound) {
    *fails = false;  // reported with the area's other missing files
  } else if (code == platform::kErrorAlreadyExists) {
    const AreaPlan* claimer = NameClaimedBy(area, f);
    AddOnce(&found->problems, claimer != nullptr
                                  ? Join({"same new base as ", AreaName(*claimer), ": the files clash"})
                                  : TakenBy(destination));
  } else if (code == platform::kErrorSharingViolation) {
    AddOnce(&found->problems, InUse(area, source, f));
  } else if (code == platform::kErrorAccessDenied && file.lookupCode == 0) {
    AddOnce(&found->problems, Join({"not a plain file: ", source}));
  } else {
    AddOnce(&found->problems, Join({MoveErrorText(code), source}));
  }
}

// What the run's moves of the area came to, file by file (its own mover,
// whose acts play on a model of the disk: run/move/acts_dry.cc), told as
// the preview's problems and notes.
void ShowMoves(const unsigned char* record, const AreaPlan& area, const AreaMoves& moves,
               Findings* found) {
  std::size_t count = 0;
  const char* const* extensions = BaseExtensions(record, &count);
  std::string oldPath = RecordPath(record);
  std::string newBase = NewBasePath(ThePlan().newPath, area.oldField);
  std::vector<std::string> missing;
  for (std::size_t f = 0; f < area.fileCount; ++f) {
    const FilePlan& file = area.files[f];
    std::string source = Join({oldPath, extensions[f]});
    if (file.sourceFound) found->files.push_back(FileLine(source));
    int code = moves.codes[f];
    if (code == 0) continue;  // moved, or onto itself
    if (moves.lookCode != 0 && code == moves.lookCode) {
      AddOnce(&found->problems, Join({"cannot ", LookFailure(code)}));
      continue;
    }
    bool fails = false;
    FindingOf(area, f, code, source, Join({newBase, extensions[f]}), found, &fails);
    if (code == platform::kErrorFileNotFound && !area.files[f].sourceKnown) missing.push_back(source);
  }
  if (!missing.empty() && missing.size() == count) {
    AddOnce(the.options.stopOnError ? &found->problems : &found->notes, NoBaseFiles(oldPath));
  } else {
    for (const std::string& file : missing) {
      if (the.options.stopOnError)
        AddOnce(&found->problems, Join({file, " not found: a run without /E stops here"}));
      else
        AddOnce(&found->notes, Join({file, " not found: the run goes on without it"}));
    }
  }
}

// Without /M the files stay where they are: a note when the new path
// holds no base, as when /M was forgotten.
void CheckBaseStays(const unsigned char* record, const std::string& oldPath,
                    const std::string& newBase, Findings* found) {
  std::size_t count = 0;
  const char* const* extensions = BaseExtensions(record, &count);
  bool atNew = false;
  bool atOld = false;
  for (std::size_t i = 0; i < count; ++i) {
    atNew = atNew || platform::LookUpStored(Join({newBase, extensions[i]})).entryFound;
    atOld = atOld || platform::LookUpStored(Join({oldPath, extensions[i]})).entryFound;
  }
  if (atNew) return;
  if (atOld) ++the.staysAtOld;
  AddOnce(&found->notes, atOld ? "no base files at the new path: without /M they stay at the old one"
                               : "no base files at the new path");
}

std::string Listed(const char* lead, const std::vector<std::string>& texts) {
  if (texts.empty()) return "";
  std::string line = lead;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) line += "; ";
    line += texts[i];
  }
  return line;
}

std::string TooLong(const std::string& newBase) {
  return Join({"new base path is too long: ", DecimalText(static_cast<std::int64_t>(newBase.size())),
               " characters, maximum is ", DecimalText(kMaxPathLength),
               " (for every selected area to fit, the new directory may have at most ",
               DecimalText(static_cast<std::int64_t>(PlannedDirectoryRoom())),
               " characters, its final backslash included)"});
}

// Plays one selected area; index is its place in the table.
void PreviewArea(std::size_t index, const unsigned char* record) {
  std::string area = RecordName(record);
  std::string oldPath = RecordPath(record);
  std::string newBase = NewBasePath(the.options.newPath, record + kPathAt);
  std::string line = PadRight(area, 24, ' ');
  line += " " + oldPath + " -> " + newBase;
  if (the.runEnds) {
    ListLine(line + "  (the run stops before this area)");
    return;
  }
  Findings found;
  AreaPlan* plan = PlanOf(index);
  // The run's own step for the area, on a copy of its record and with its
  // lines silenced: its path, its moves, and what it settles.
  std::vector<unsigned char> copy(record, record + the.table.recordSize);
  AreaReport report;
  std::uint32_t changedInRun = 0;
  RelocateArea(copy.data(), plan, the.options, &changedInRun, &report);
  AreaVerdict verdict = report.verdict;
  if (plan == nullptr) {
    // Planning ends at the first new path that does not fit: so does the run.
    AddOnce(&found.problems, TooLong(newBase));
  } else if (the.options.moveFiles) {
    ShowMoves(record, *plan, report.moves, &found);
  } else {
    CheckBaseStays(record, oldPath, newBase, &found);
  }
  // Two areas with one new base are a problem only where their files clash.
  auto first = the.newBases.emplace(platform::Folded(newBase), area);
  if (!first.second) {
    std::string clash = Join({"same new base as ", first.first->second});
    bool named = false;
    for (const std::string& problem : found.problems) named = named || problem.rfind(clash, 0) == 0;
    if (!named) AddOnce(&found.notes, clash);
  }
  if (verdict == AreaVerdict::kMovedOn || verdict == AreaVerdict::kKeepsNewPath) ++the.changing;
  if (verdict == AreaVerdict::kPutBack || verdict == AreaVerdict::kStops) the.failing = true;
  if (verdict == AreaVerdict::kStops) the.runEnds = true;
  the.problemCount += static_cast<std::uint32_t>(found.problems.size());
  the.noteCount += static_cast<std::uint32_t>(found.notes.size());
  // Built without Join: a line with several problems may pass 255 bytes.
  line += Listed("  *** ", found.problems);
  line += Listed("  note: ", found.notes);
  ListLine(line);
  for (const std::string& file : found.files) ListLine(file);
}

// A problem that refuses the whole run.
void Refuse() {
  ++the.problemCount;
  the.failing = true;
  the.refused = true;
}

void ShowNewPath() {
  platform::StoredLookup target = platform::LookUpStored(the.options.newPath);
  std::string line = Join({"New path ", the.options.newPath});
  if (!target.driveMapped) {
    line += Join({": ", NotMapped(the.options.newPath)});
  } else if (!target.directoryFound) {
    line += Join({" not found", ToCreate(target.local, the.options.newPath)});
  } else if (!target.local.empty()) {
    line += Join({" is ", LocalPlace(target, the.options.newPath)});
  }
  if (the.options.moveFiles && target.directoryFound) {
    std::string directory = target.local.empty() ? the.options.newPath : target.local;
    if (int code = platform::WriteRefusal(directory); code != 0) {
      line += Join({"  *** cannot be written: ", ErrorMeaning(code),
                    " Every base would fail to move there."});
      Refuse();
    }
  }
  ListLine(line);
}

// What the run refuses before it reaches any area: a keelpost.cfg or
// areahop.log that it cannot write (or create), as its entry checks find.
void CheckRunFiles() {
  if (int code = the.entry.configRefusal; code != 0) {
    ListLine(Join({"*** ", kConfigFileName, " cannot be written: ", ErrorMeaning(code),
                   " The run ends with \"", EntryRefusalLine(), "\", exit code 2."}));
    Refuse();
  }
  if (int code = the.entry.log.refusal; code != 0) {
    ListLine(Join({"*** ", kLogFileName, the.entry.log.there ? " cannot be written: "
                                                             : " cannot be created: ",
                   ErrorMeaning(code), " The run ends with a runtime error."}));
    Refuse();
  }
}

// The run refuses an areahop.log that is keelpost.cfg or the journal (as
// it opens the log) or, with /M, a base file of the run (before its first
// change), changing nothing; which names the file.
void RefuseOwnLog(const std::string& which) {
  ListLine(Join({"*** ", LogIsText(which), ": the run changes nothing and ends with exit code 2."}));
  Refuse();
}

// With /M the run refuses an areahop.log that is a base file it would
// move, before its first change.
void CheckLogIsNoBaseFile() {
  std::string base = LogIsBaseFile(the.entry.log.state);
  if (!base.empty()) RefuseOwnLog(base);
}

// Copies across volumes that the new directory's file system cannot hold
// all at once: the run refuses as a whole, by the same measure.
void CheckFreeSpace() {
  CopyRoom room = RoomForCopies(ThePlan());
  if (CopiesFit(room)) return;
  ListLine(Join({"*** not enough ", NoRoomText(the.options.newPath, room)}));
  Refuse();
}

// The run is refused before any file leaves an old directory that no file
// could come back into.
void CheckWayBack() {
  std::uint32_t directory = 0;
  int code = UnreturnableDirectory(&directory);
  if (code == 0) return;
  ListLine(Join({UnreturnableLine(directory, code), " The run ends with exit code 4."}));
  Refuse();
}

// With any PATHHOP_DRIVE_ variable set, a note for each drive of the
// selected areas and the new path that the Wine prefix maps instead: a
// rehearsal on a copy would reach the live files there.
void AddDriveLetter(const std::string& stored, std::string* letters) {
  if (stored.size() < 2 || stored[1] != ':') return;
  char letter = stored[0] >= 'A' && stored[0] <= 'Z' ? static_cast<char>(stored[0] - 'A' + 'a')
                                                     : stored[0];
  if (letter < 'a' || letter > 'z') return;
  if (letters->find(letter) == std::string::npos) *letters += letter;
}

void NoteWineDrives() {
  if (!platform::DriveVariablesSet()) return;
  std::string letters;
  for (std::size_t i = 0; i < the.table.count; ++i)
    if (IsSelected(AreaRecord(the.table, i), the.options))
      AddDriveLetter(RecordPath(AreaRecord(the.table, i)), &letters);
  AddDriveLetter(the.options.newPath, &letters);
  for (char lower : letters) {
    char letter = static_cast<char>(lower - 'a' + 'A');
    std::string drive = Join({std::string(1, letter), ":"});
    platform::StoredLookup found = platform::LookUpStored(drive + "\\");
    if (found.driveSource != "the Wine prefix") continue;
    ListLine(Join({"note: drive ", drive, " is mapped through the Wine prefix to ", found.local,
                      ", not by PATHHOP_DRIVE_", std::string(1, letter)}));
    ++the.noteCount;
  }
}

// What the run does first with an interrupted run's journal here, from
// the one decision the run acts on: the line that says so, empty without
// a journal.
std::string JournalLeftLine() {
  RecoveryDecision decision;
  int code = 0;
  if (!DecideHere(the.header, the.table, &decision, &code))
    return Join({"*** ", kJournalName, " found, but it cannot be looked at: ",
                 ErrorMeaning(code)});
  if (decision.course == RecoveryCourse::kNoJournal) return {};
  if (RecoveryFinishes(decision.course))
    return Join({"*** ", kJournalName, " found: a run first recovers the run that left it,"
                 " which this preview does not show: ", RecoveryCommand(),
                 " recovers it, pathhop-list ", kJournalName, " shows how."});
  return Join({"*** ", kJournalName, " found: a run now (", RecoveryCommand(), ") ",
               CourseText(decision)});
}

// The console's line for a probe of the run's lock that failed: it tells
// nothing of another run.
std::string Untested(const char* name, int code) {
  return Join({"*** Cannot test whether another run holds ", name, ": ", ErrorMeaning(code)});
}

std::string Counted(std::uint32_t n, const char* one, const char* many) {
  return Join({DecimalText(n), " ", n == 1 ? one : many});
}



void PreviewTable() {
  BeginRun(&the.header, &the.table);
  PlanNewPath(the.options.newPath);
  PlanSelectedAreas(the.table, the.options);
  SettlePlans();
  // The run's mover plays the moves on the model of the disk, in a state of
  // their own: nothing changes on disk, and no journal is written.
  SilenceLog();
  if (CurrentState() == State::kPlanned) Take(Transition::kRehearse);
  std::uint32_t selected = 0;
  for (std::size_t i = 0; i < the.table.count; ++i) {
    const unsigned char* record = AreaRecord(the.table, i);
    if (!IsSelected(record, the.options)) continue;
    ++selected;
    PreviewArea(i, record);
  }
  if (selected == 0) ListLine("No area is selected.");
}

// The last line: what the run would change, the problems it would meet,
// and the notes, with a word where /M looks forgotten.
std::string Summary() {
  if (the.runEnds || the.refused) the.changing = 0;
  std::string problems = the.problemCount == 0
                             ? "no problems"
                             : Counted(the.problemCount, "problem", "problems");
  std::string line = Join({Counted(the.changing, "area", "areas"), " would change, ", problems});
  if (the.noteCount != 0) line += Join({", ", Counted(the.noteCount, "note", "notes")});
  if (the.staysAtOld != 0) return line + ": no base files at the new path; was /M meant?";
  return line + ".";
}

}  // namespace

void ShowListUsage() {
  ListLine("usage: pathhop-list [file]");
  ListLine("         lists the areas of keelpost.cfg, or of file");
  ListLine("       pathhop-list /J|S [/G<group>] [/M] [/E] disk:\\path");
  ListLine("         shows what pathhop with these arguments would do, changing nothing");
  ListLine("       pathhop-list areahop.jnl");
  ListLine("         shows an interrupted run's journal and what a run now does with it");
  ListLine("       pathhop-list --help | --version");
}

bool WantsPreview(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (!arg.empty() && (arg[0] == '/' || arg[0] == '-') &&
        arg.find_first_of("/\\", 1) == std::string::npos)
      return true;
  }
  return false;
}

int Preview(const std::vector<std::string>& args) {
  the = PreviewState{};
  ParseResult parsed = ParseArguments(args, &the.options);
  switch (parsed.outcome) {
    case ParseOutcome::kRun:
      break;
    case ParseOutcome::kUsage:
      ShowListUsage();
      return kPreviewClean;
    case ParseOutcome::kUnknownGroup:
      ListLine(Join({"Unknown group - ", parsed.groupText}));
      return kPreviewProblems;
    case ParseOutcome::kNoNewPath:
      ListLine("*** Error: No new path specified.");
      return kPreviewProblems;
  }
  the.entry = LookAtEntry();
  switch (the.entry.entry) {
    case Entry::kGoesOn:
      break;
    case Entry::kNotOpened:
      ListLine(OpenFailure(kConfigFileName, the.entry.code));
      return kPreviewNoConfig;
    case Entry::kUntested:
      ListLine(Untested(the.entry.name, the.entry.code));
      return kPreviewNoConfig;
    case Entry::kSecondRun:
      ListLine("*** Another run of pathhop is working on keelpost.cfg: a run now is refused.");
      return kPreviewNoConfig;
  }
  ReadHeader(&the.header);
  if (!RecordSizeAccepted(the.header)) {
    ListLine(RecordSizeRefusal(the.header));
    CloseConfig();
    return kPreviewProblems;
  }
  LoadAreaTable(the.header, &the.table);
  CloseConfig();

  std::string command = "Preview of pathhop";
  for (const std::string& arg : args) command += " " + arg;
  ListLine(command + " (this changes nothing):");
  std::string journalLine = JournalLeftLine();
  the.journalLeft = !journalLine.empty();
  ShowNewPath();
  NoteWineDrives();
  if (the.journalLeft) {
    ListLine(journalLine);
    ++the.problemCount;
    the.failing = true;
  }
  CheckRunFiles();
  if (*the.entry.logIs != '\0') RefuseOwnLog(the.entry.logIs);
  PreviewTable();
  if (the.options.moveFiles) CheckLogIsNoBaseFile();
  if (the.options.moveFiles) CheckWayBack();
  if (the.options.moveFiles) CheckFreeSpace();
  FreeAreaTable(&the.table);
  ListLine(Summary());
  if (the.failing) return kPreviewProblems;
  // The run would go through and leave paths that name no base.
  return the.staysAtOld != 0 ? kPreviewBasesStay : kPreviewClean;
}
