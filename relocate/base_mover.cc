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

// A file this run moved, newest last: its area, its stored name now, and
// where it came from and where it is on disk, for moving it back.
struct MovedEntry {
  unsigned char* record;
  std::string current;
  platform::MovedFile names;
};

std::vector<MovedEntry> journal;
bool movedOk = true;

std::string Status(const unsigned char* record, std::string_view tail) {
  return StatusLine(RecordName(record), tail);
}

// Moves the newest file of the journal back, with one more try when the
// first fails; the entry leaves the journal either way.
int MoveNewestBack(std::string* current) {
  MovedEntry entry = std::move(journal.back());
  journal.pop_back();
  int code = platform::MoveBack(entry.names);
  if (code != 0) code = platform::MoveBack(entry.names);
  *current = std::move(entry.current);
  return code;
}

// Moves back the journal's files from index first on, newest first, and
// reports the area when any of them went back.
void MoveAreaBack(std::size_t first) {
  unsigned char* record = journal[first].record;
  bool anyBack = false;
  while (journal.size() > first) {
    std::string current;
    int code = MoveNewestBack(&current);
    if (code == 0) {
      anyBack = true;
    } else {
      LogLine(Join({MoveErrorText(code), current}));
    }
  }
  if (anyBack) LogLine(Status(record, " moved back."));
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
                unsigned char* record) {
  platform::MovedFile names;
  int code = platform::MoveStoredFile(destination, source, &names);
  if (code != 0) {
    movedOk = false;
    LogLine(Join({MoveErrorText(code), source}));
    return code;
  }
  // A file moved onto itself has nothing to move back.
  if (names.from != names.to) journal.push_back({record, destination, std::move(names)});
  return 0;
}

RunEnd MoveBase(unsigned char* record, const std::string& oldPath,
                const unsigned char* savedPath, const RunOptions& options,
                std::uint32_t* changedCount) {
  bool jam = RecordBaseType(record) == kBaseJam;
  const char* const* extensions = jam ? kJamExtensions : kSquishExtensions;
  std::size_t count = jam ? std::size(kJamExtensions) : std::size(kSquishExtensions);
  std::string newPath = RecordPath(record);
  std::size_t first = journal.size();
  bool onlyMissing = true;

  movedOk = true;
  for (std::size_t i = 0; i < count; ++i) {
    int code = MoveOneFile(Join({newPath, extensions[i]}),
                           Join({oldPath, extensions[i]}), record);
    if (code != 0 && code != platform::kErrorFileNotFound) onlyMissing = false;
  }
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
  if (journal.size() > first) MoveAreaBack(first);
  std::memcpy(record + kPathAt, savedPath, kPathWidth);
  LogLine(Status(record, " path restored."));
  --*changedCount;
  return kGoOn;
}

void MoveAllBack() {
  while (!journal.empty()) {
    std::size_t first = journal.size() - 1;
    while (first > 0 && journal[first - 1].record == journal.back().record) --first;
    MoveAreaBack(first);
  }
}

void SyncMovedBases() {
  int code = platform::SyncMoves();
  if (code != 0) RuntimeAbort(code);
}

void CommitMoves() { journal.clear(); }

void UndoMovesQuietly() {
  std::string current;
  while (!journal.empty()) MoveNewestBack(&current);
}

void ForgetMoves() {
  journal.clear();
  journal.shrink_to_fit();
}
