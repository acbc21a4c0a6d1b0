// The preview plays a run on a model of the disk: the run's own option
// parsing, selection and base names, the platform's lookup of stored
// names, and the mover's order of tests for each file. keelpost.cfg is
// opened for reading only and no log is written.
//
// The model holds what earlier areas of the run would have moved away or
// into place, over what the disk holds now, so that a later area meets
// what the run would leave for it.
#include "app/preview.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/command_line.h"
#include "run/console.h"
#include "run/exit_codes.h"
#include "run/journal.h"
#include "common/text.h"
#include "config/config_file.h"
#include "platform/platform.h"
#include "run/area_step.h"
#include "run/base_files.h"

namespace {

constexpr int kPreviewClean = kExitOk;
constexpr int kPreviewProblems = kExitPreviewProblems;
constexpr int kPreviewNoConfig = kExitConfigNotOpened;
constexpr int kMoved = 0;

// The run journal a run keeps beside keelpost.cfg while it changes things.

// A file of the model: moved there by an area of the run, or moved away.
struct Place {
  bool present;
  std::string area;
};

// One move played, with what the model held before at both ends, so that
// a put-back can undo it.
struct Move {
  std::string from, to;
  std::optional<Place> wasFrom, wasTo;
};

struct Findings {
  std::vector<std::string> problems;
  std::vector<std::string> notes;
  std::vector<std::string> files;  // a line for each base file found
};

RunOptions options;
// Files the run would have changed, by key; any other is as on disk.
std::unordered_map<std::string, Place> model;
// The new bases, by key, with the first area that takes each.
std::unordered_map<std::string, std::string> newBases;
std::uint32_t changing = 0;
std::uint32_t problemCount = 0;
bool runEnds = false;

void AddOnce(std::vector<std::string>* texts, const std::string& text) {
  for (const std::string& known : *texts)
    if (known == text) return;
  texts->push_back(text);
}

std::string Lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A file's identity on the model: the local path it maps to where the
// platform has one, else the stored name; in lower case, as the lookups
// find names whatever their case.
std::string KeyOf(const platform::StoredLookup& found, const std::string& stored) {
  return Lowered(found.local.empty() ? stored : found.local);
}

std::string DirectoryPart(const std::string& stored) {
  std::size_t mark = stored.find_last_of(":\\");
  return mark == std::string::npos ? "" : stored.substr(0, mark + 1);
}

std::string DriveOf(const std::string& stored) { return stored.substr(0, 2); }

// Why the directory of a stored name cannot be reached; which is "old" or
// "new".
std::string Unreachable(const char* which, const platform::StoredLookup& found,
                        const std::string& stored) {
  if (!found.driveMapped)
    return Join({which, " directory ", DirectoryPart(stored), ": drive ", DriveOf(stored),
                 " not mapped"});
  return Join({which, " directory ", DirectoryPart(stored), " not found"});
}

// Where a stored name maps to on disk: nothing on Windows.
std::string LocalText(const platform::StoredLookup& found, const std::string& stored) {
  if (found.local.empty()) return "";
  std::string text = Join({"  ", found.local});
  if (!found.driveSource.empty())
    text += Join({" (", DriveOf(stored), " from ", found.driveSource, ")"});
  return text;
}

std::string FileLine(const std::string& stored, const platform::StoredLookup& found) {
  return Join({"    ", DirectoryPart(stored), found.nameOnDisk, LocalText(found, stored)});
}

bool Present(const platform::StoredLookup& found, const std::string& key) {
  auto known = model.find(key);
  return known != model.end() ? known->second.present : found.entryFound;
}

std::optional<Place> ModelAt(const std::string& key) {
  auto known = model.find(key);
  if (known == model.end()) return std::nullopt;
  return known->second;
}

void Restore(const std::string& key, const std::optional<Place>& was) {
  if (was) {
    model[key] = *was;
  } else {
    model.erase(key);
  }
}

// One file's move, tested in the mover's order: the source's directory,
// the destination's directory, a taken destination, the source itself.
// Gives the Windows code the move would fail with, or kMoved.
int PlayMove(const std::string& destination, const std::string& source,
             const std::string& area, std::vector<Move>* made, Findings* found) {
  platform::StoredLookup from = platform::LookUpStored(source);
  if (!from.driveMapped || !from.directoryFound) {
    AddOnce(&found->problems, Unreachable("old", from, source));
    return platform::kErrorPathNotFound;
  }
  std::string fromKey = KeyOf(from, source);
  bool present = Present(from, fromKey);
  if (present) found->files.push_back(FileLine(source, from));
  platform::StoredLookup to = platform::LookUpStored(destination);
  if (!to.driveMapped || !to.directoryFound) {
    if (!present) return platform::kErrorFileNotFound;
    AddOnce(&found->problems, Unreachable("new", to, destination));
    return platform::kErrorPathNotFound;
  }
  std::string toKey = KeyOf(to, destination);
  if (Present(to, toKey)) {
    if (!present) return platform::kErrorFileNotFound;
    if (toKey == fromKey || platform::IsSameStoredFile(source, destination)) return kMoved;
    std::optional<Place> there = ModelAt(toKey);
    AddOnce(&found->problems, there ? Join({"same new base as ", there->area})
                                    : Join({"destination file already there: ", destination}));
    return platform::kErrorAlreadyExists;
  }
  if (!present) return platform::kErrorFileNotFound;
  made->push_back({fromKey, toKey, ModelAt(fromKey), ModelAt(toKey)});
  model[fromKey] = {false, ""};
  model[toKey] = {true, area};
  return kMoved;
}

// A base none of whose files is where the area names it.
std::string NoBaseFiles(const std::string& oldPath) {
  platform::StoredLookup found = platform::LookUpStored(oldPath);
  return Join({"no base files found at ", oldPath, LocalText(found, oldPath)});
}

// Plays the moves of the area's files; gives whether the area keeps its
// new path: all moved, or with /E only missing files.
bool PlayArea(const unsigned char* record, const std::string& oldPath,
              const std::string& newBase, Findings* found) {
  std::size_t count = 0;
  const char* const* extensions = BaseExtensions(record, &count);
  std::string area = RecordName(record);
  std::vector<Move> made;
  std::vector<std::string> missing;
  bool failed = false;
  bool onlyMissing = true;
  for (std::size_t i = 0; i < count; ++i) {
    std::string source = Join({oldPath, extensions[i]});
    int code = PlayMove(Join({newBase, extensions[i]}), source, area, &made, found);
    if (code == kMoved) continue;
    failed = true;
    if (code == platform::kErrorFileNotFound) {
      missing.push_back(source);
    } else {
      onlyMissing = false;
    }
  }
  if (!missing.empty() && missing.size() == count) {
    AddOnce(&found->problems, NoBaseFiles(oldPath));
  } else {
    for (const std::string& file : missing) {
      if (options.stopOnError)
        AddOnce(&found->problems, Join({file, " not found: a run without /E stops here"}));
      else
        AddOnce(&found->notes, Join({file, " not found: the run goes on without it"}));
    }
  }
  if (!failed) return true;
  if (options.stopOnError) {
    runEnds = true;
    return false;
  }
  if (onlyMissing) return true;
  // Put back: the area's files return and it keeps its old path.
  for (auto move = made.rbegin(); move != made.rend(); ++move) {
    Restore(move->to, move->wasTo);
    Restore(move->from, move->wasFrom);
  }
  return false;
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

void PreviewArea(const unsigned char* record) {
  std::string area = RecordName(record);
  std::string oldPath = RecordPath(record);
  std::string newBase = NewBasePath(record, options);
  Findings found;
  auto first = newBases.emplace(Lowered(newBase), area);
  if (!first.second) AddOnce(&found.problems, Join({"same new base as ", first.first->second}));
  bool keeps = false;
  if (newBase.size() > kMaxPathLength) {
    AddOnce(&found.problems, Join({"new base path is too long: ", DecimalText(static_cast<std::int64_t>(newBase.size())),
                                   " characters, maximum is ", DecimalText(kMaxPathLength)}));
    runEnds = true;
  } else if (options.moveFiles) {
    keeps = PlayArea(record, oldPath, newBase, &found);
  } else {
    CheckBaseStays(record, oldPath, newBase, &found);
    keeps = true;
  }
  if (keeps) ++changing;
  problemCount += static_cast<std::uint32_t>(found.problems.size());
  // Built without Join: a line with several problems may pass 255 bytes.
  std::string line = PadRight(area, 24, ' ');
  line += " " + oldPath + " -> " + newBase;
  line += Listed("  *** ", found.problems);
  line += Listed("  note: ", found.notes);
  ConsoleLine(line);
  for (const std::string& file : found.files) ConsoleLine(file);
}

void ShowNewPath() {
  platform::StoredLookup target = platform::LookUpStored(options.newPath);
  std::string line = Join({"New path ", options.newPath});
  if (!target.driveMapped) {
    line += Join({": drive ", DriveOf(options.newPath), " not mapped"});
  } else if (!target.directoryFound) {
    line += " not found";
  } else if (!target.local.empty()) {
    line += Join({" is", LocalText(target, options.newPath).substr(1)});
  }
  ConsoleLine(line);
}

bool JournalFound() {
  platform::File file = platform::kNoFile;
  if (platform::OpenForReading(kJournalName, &file) != 0) return false;
  platform::Close(file);
  return true;
}

std::string Counted(std::uint32_t n, const char* one, const char* many) {
  return Join({DecimalText(n), " ", n == 1 ? one : many});
}

void ShowListUsage() {
  ConsoleLine("usage: pathhop-list [file]");
  ConsoleLine("         lists the areas of keelpost.cfg, or of file");
  ConsoleLine("       pathhop-list /J|S [/G<group>] [/M] [/E] disk:\\path");
  ConsoleLine("         shows what pathhop with these arguments would do, changing nothing");
}

void PreviewTable(const AreaTable& table) {
  std::uint32_t selected = 0;
  for (std::size_t i = 0; i < table.count; ++i) {
    const unsigned char* record = AreaRecord(table, i);
    if (!IsSelected(record, options)) continue;
    ++selected;
    PreviewArea(record);
  }
  if (selected == 0) ConsoleLine("No area is selected.");
}

}  // namespace

bool WantsPreview(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (!arg.empty() && (arg[0] == '/' || arg[0] == '-') &&
        arg.find_first_of("/\\", 1) == std::string::npos)
      return true;
  }
  return false;
}

int Preview(const std::vector<std::string>& args) {
  options = RunOptions{};
  ParseResult parsed = ParseArguments(args, &options);
  switch (parsed.outcome) {
    case ParseOutcome::kRun:
      break;
    case ParseOutcome::kUsage:
      ShowListUsage();
      return kPreviewClean;
    case ParseOutcome::kUnknownGroup:
      ConsoleLine(Join({"Unknown group - ", parsed.groupText}));
      return kPreviewProblems;
    case ParseOutcome::kNoNewPath:
      ConsoleLine("*** Error: No new path specified.");
      return kPreviewProblems;
  }
  if (!OpenConfigForReading(kConfigFileName)) {
    ConsoleLine("*** Error opening keelpost.cfg!");
    return kPreviewNoConfig;
  }
  ConfigHeader header;
  ReadHeader(&header);
  if (!RecordSizeAccepted(header)) {
    ConsoleLine(RecordSizeRefusal(header));
    CloseConfig();
    return kPreviewProblems;
  }
  AreaTable table;
  LoadAreaTable(header, &table);
  CloseConfig();

  std::string command = "Preview of pathhop";
  for (const std::string& arg : args) command += " " + arg;
  ConsoleLine(command + " (this changes nothing):");
  ShowNewPath();
  if (JournalFound()) {
    ConsoleLine(Join({"*** ", kJournalName, " found: a run first recovers the run that left it,"
                      " which this preview does not show."}));
    ++problemCount;
  }
  PreviewTable(table);
  FreeAreaTable(&table);
  if (runEnds) changing = 0;
  ConsoleLine(Join({Counted(changing, "area", "areas"), " would change, ",
                    problemCount == 0 ? "no problems" : Counted(problemCount, "problem", "problems"),
                    "."}));
  return problemCount == 0 ? kPreviewClean : kPreviewProblems;
}
