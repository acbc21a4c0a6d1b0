// The run journal, areahop.jnl: what a run will change, written and
// flushed before its first change, so that the next run can finish or
// undo a run that was killed. This file holds the plan and its encoding.
//
// On disk, little-endian: a header (magic, version, run id, the table's
// place and size, a checksum of the header and of the table as read with
// the planned path fields left out), the directories the planned moves
// name, one entry per area the run will change (record index, old path
// field, and for each base file where it is, where it goes and what both
// places held before the run), and a checksum of all of it. The new path
// fields follow from the old ones and the new directory. Just
// before the table is written, a commit record with a checksum of the new
// table is appended: a table that matches it is the run's complete result.
#ifndef PATHHOP_APP_JOURNAL_H_
#define PATHHOP_APP_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/layout.h"
#include "platform/platform.h"

constexpr char kJournalName[] = "areahop.jnl";
constexpr char kJournalTemporaryName[] = "areahop.jnl.tmp";
constexpr std::size_t kMostBaseFiles = 4;

// One area the run will change, and how each of its base files moves.
struct AreaPlan {
  std::uint32_t index = 0;
  unsigned char oldField[kPathWidth] = {};
  unsigned char newField[kPathWidth] = {};
  std::uint8_t fileCount = 0;
  std::uint8_t baseType = 0;  // JAM or Squish; not in the journal
  std::vector<platform::FilePlan> files;  // fileCount of them, with /M only
  // Which files this process has moved and not yet moved back; never on
  // disk: a later run finds that out from the files themselves.
  bool moved[kMostBaseFiles] = {};
  // Copies of a failed area taken away again while its sources stayed: it
  // is reported as moved back, as when its files had moved one by one.
  bool copiesDropped = false;
};

struct RunPlan {
  std::uint32_t runId = 0;
  // The new directory: each area's new path field is its old one with
  // this and the base's name written over its start.
  std::string newPath;
  std::uint64_t areaOffset = 0;
  std::uint32_t recordSize = 0;
  std::uint32_t areaCount = 0;
  std::uint64_t headerSum = 0;
  std::uint64_t skeletonSum = 0;
  std::vector<AreaPlan> areas;
};

// Removes the journal and flushes its directory.
int RemoveJournalFile();

enum class JournalRead { kTorn, kWhole, kCommitted };

// Sets the area's new path field: its old one with newBase and a NUL
// written over its start, as the run writes the record.
void SetNewField(AreaPlan* area, std::string_view newBase);
// The directories that files of the plan may leave or enter, once each.
std::set<std::string> PlanDirectories(const RunPlan& plan);

std::uint64_t Checksum(const unsigned char* bytes, std::size_t count);
// The checksum of the table with the path fields of the planned areas
// left out: what stays the same whether the table is old, new or torn.
std::uint64_t SkeletonSum(const AreaTable& table, const RunPlan& plan);

std::string EncodeJournal(const RunPlan& plan);
std::string EncodeCommit(std::uint64_t newTableSum);
// Decodes a journal file; kTorn when it is incomplete or damaged.
JournalRead DecodeJournal(const unsigned char* bytes, std::size_t size, RunPlan* plan,
                          std::uint64_t* newTableSum);

#endif  // PATHHOP_APP_JOURNAL_H_
