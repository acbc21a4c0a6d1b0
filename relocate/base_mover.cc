#include "relocate/base_mover.h"

#include <cstring>
#include <vector>

#include "app/run_log.h"
#include "common/abort.h"
#include "common/text.h"
#include "platform/platform.h"

namespace {

constexpr int kExitStopOnError = 4;

constexpr const char* kJamExtensions[] = {".JHR", ".JDX", ".JDT", ".JLR"};
constexpr const char* kSquishExtensions[] = {".SQI", ".SQD", ".SQL"};

constexpr std::size_t kMostFiles = std::size(kJamExtensions);

// An area whose files this run moved, newest last: its record (with the
// new path), the record as read (with the old one), and how each of its
// files moved. A few bytes an area, however many files move.
struct MovedArea {
  unsigned char* record;
  const unsigned char* original;
  platform::MoveKind kinds[kMostFiles];
};

std::vector<MovedArea> journal;
bool movedOk = true;

std::string Status(const unsigned char* record, std::string_view tail) {
  return StatusLine(RecordName(record), tail);
}

const char* const* ExtensionsOf(const unsigned char* record, std::size_t* count) {
  if (RecordBaseType(record) == kBaseJam) {
    *count = std::size(kJamExtensions);
    return kJamExtensions;
  }
  *count = std::size(kSquishExtensions);
  return kSquishExtensions;
}

// Moves the files of the newest area of the journal back, newest first,
// each with one more try when the first fails, and takes the area off the
// journal. Gives whether any file went back; with report, a file that
// stays is reported under its current name.
bool MoveNewestAreaBack(bool report) {
  MovedArea& area = journal.back();
  std::size_t count = 0;
  const char* const* extensions = ExtensionsOf(area.record, &count);
  std::string newPath = RecordPath(area.record);
  std::string oldPath = RecordPath(area.original);
  bool anyBack = false;
  for (std::size_t i = count; i-- > 0;) {
    if (area.kinds[i] == platform::kNotMoved) continue;
    std::string current = Join({newPath, extensions[i]});
    std::string old = Join({oldPath, extensions[i]});
    int code = platform::MoveStoredBack(current, old, area.kinds[i]);
    if (code != 0) code = platform::MoveStoredBack(current, old, area.kinds[i]);
    area.kinds[i] = platform::kNotMoved;
    if (code == 0) {
      anyBack = true;
    } else if (report) {
      LogLine(Join({MoveErrorText(code), current}));
    }
  }
  unsigned char* record = area.record;
  journal.pop_back();
  if (anyBack && report) LogLine(Status(record, " moved back."));
  return anyBack;
}

}  // namespace

std::string MoveErrorText(int code) {
  switch (code) {
    case 2:
      return "Error: File not found. Cannot move ";
    case 3:
      return "Error: Path not found. Cannot move ";
    case 4:
      return "Error: Out of file handles. Cannot move ";
    case 5:
      return "Error: Access denied. Cannot move ";
    case 6:
      return "Error: Invalid handle. Cannot move ";
    case 18:
      return "Error: No more files. Cannot move ";
    case 110:
      return "Error: File open failed. Cannot move ";
    case 112:
      return "Error: Disk full. Cannot move ";
    case 183:
      return "Error: File exists. Cannot move ";
    default:
      return Join({"Error unknown, code: ", DecimalText(code), ".", " Cannot move "});
  }
}

int MoveOneFile(const std::string& destination, const std::string& source,
                platform::MoveKind* kind) {
  int code = platform::MoveStoredFile(destination, source, kind);
  if (code != 0) {
    movedOk = false;
    LogLine(Join({MoveErrorText(code), source}));
  }
  return code;
}

RunEnd MoveBase(unsigned char* record, const unsigned char* original,
                const RunOptions& options, std::uint32_t* changedCount) {
  std::size_t count = 0;
  const char* const* extensions = ExtensionsOf(record, &count);
  std::string newPath = RecordPath(record);
  std::string oldPath = RecordPath(original);
  bool onlyMissing = true;
  bool anyMoved = false;

  // On the journal before the first move, so that a runtime abort in the
  // middle of the area still finds the files that moved.
  journal.push_back({record, original, {}});
  movedOk = true;
  for (std::size_t i = 0; i < count; ++i) {
    int code = MoveOneFile(Join({newPath, extensions[i]}),
                           Join({oldPath, extensions[i]}), &journal.back().kinds[i]);
    if (code != 0 && code != platform::kErrorFileNotFound) onlyMissing = false;
    if (journal.back().kinds[i] != platform::kNotMoved) anyMoved = true;
  }
  if (!anyMoved) journal.pop_back();
  if (movedOk) {
    LogLine(Status(record, " moved OK."));
    return kGoOn;
  }
  if (options.stopOnError) {
    LogLine("*** Stop on error.");
    return EndWith(kExitStopOnError);
  }
  // A base without some of its files is still whole at its new place; one
  // that could not follow stays where it was, with its old path.
  if (onlyMissing) return kGoOn;
  if (anyMoved) MoveNewestAreaBack(true);
  std::memcpy(record + kPathAt, original + kPathAt, kPathWidth);
  LogLine(Status(record, " path restored."));
  --*changedCount;
  return kGoOn;
}

void MoveAllBack() {
  while (!journal.empty()) MoveNewestAreaBack(true);
}

void SyncMovedBases() {
  int code = platform::SyncMoves();
  if (code != 0) RuntimeAbort(code);
}

void CommitMoves() { journal.clear(); }

void UndoMovesQuietly() {
  while (!journal.empty()) MoveNewestAreaBack(false);
}

void ForgetMoves() {
  journal.clear();
  journal.shrink_to_fit();
}
