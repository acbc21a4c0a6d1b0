// The run journal, areahop.jnl: what a run will change, written and
// flushed before its first change, so that the next run can finish or
// undo a run that was killed. This file holds the plan, its encoding, and
// the journal file with its lock.
//
// On disk, little-endian: a header (magic, version, the build that wrote
// it, the body's length, the run id, the table's place and size, CRC-32C
// of the header and of the table as read with the planned path fields left
// out, the boot the device numbers belong to, and the directory of
// keelpost.cfg with its identity), the directories the planned moves name
// with their identities, one entry per area the run will change (record
// index, old path field, and for each base file where it is, where it goes,
// what both places held before the run and the source's identity), and a
// CRC-32C of all of it. The new path fields follow from the old ones and
// the new directory. Just before the table is written, a commit record is
// appended: which areas keep their old path (put back with /E), with a
// CRC-32C that continues the body's. A commit record that is cut short or
// fails its check means the run had not committed.
//
// The journal reaches its name whole (written under a temporary name,
// flushed, renamed without replacing), so a body that fails its check
// under the journal's name was damaged afterwards: it is kept, not read.
#ifndef PATHHOP_RUN_JOURNAL_JOURNAL_H_
#define PATHHOP_RUN_JOURNAL_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/layout.h"
#include "platform/platform.h"
#include "run/journal/file_plan.h"

constexpr char kJournalName[] = "areahop.jnl";
constexpr char kJournalTemporaryName[] = "areahop.jnl.tmp";
constexpr std::size_t kMostBaseFiles = 4;
constexpr std::uint32_t kJournalVersion = 2;

// One area the run will change, and how each of its base files moves.
struct AreaPlan {
  std::uint32_t index = 0;
  unsigned char oldField[kPathWidth] = {};
  std::uint8_t fileCount = 0;
  std::uint8_t baseType = 0;  // JAM or Squish; not in the journal
  // Copies of a failed area taken away again while its sources stayed: it
  // is reported as moved back, as when its files had moved one by one.
  bool copiesDropped = false;
  // fileCount of them, with /M only, in the plan's store (AddFiles); each
  // says whether this process has moved it (FilePlan::moved).
  FilePlan* files = nullptr;
};

// Asks ahead for the names of an area's files, which a pass over the plan
// reads next.
inline void PrefetchNames(const AreaPlan& area) {
  for (std::size_t f = 0; f < area.fileCount; ++f) PrefetchNames(area.files[f]);
}

struct RunPlan {
  std::uint32_t version = kJournalVersion;
  char build = 0;  // platform::BuildTag() of the build that wrote it
  std::uint32_t runId = 0;
  // The new directory: each area's new path field is its old one with
  // this and the base's name written over its start.
  std::string newPath;
  std::uint64_t areaOffset = 0;
  std::uint32_t recordSize = 0;
  std::uint32_t areaCount = 0;
  std::uint32_t headerSum = 0;
  std::uint32_t skeletonSum = 0;
  // Device numbers below count only under this boot.
  std::string bootId;
  // The directory of keelpost.cfg and the journal, and its identity.
  std::string workDir;
  platform::FileState workDirState;
  // The identity of each directory the planned moves name, by number.
  std::map<std::uint32_t, platform::FileState> directories;
  std::vector<AreaPlan> areas;
  // The planned files of all areas, in blocks that never move, so that an
  // area's stay where it points: a few bytes an area beyond the files.
  std::vector<std::unique_ptr<FilePlan[]>> fileBlocks;
  std::size_t blockUsed = 0;
  // The birth times of the files' sources, a block for each block of
  // files that has one: only a move across volumes needs them.
  std::vector<std::unique_ptr<std::uint64_t[]>> birthBlocks;
  // From the commit record: the positions in areas of those whose final
  // path field is the old one.
  std::vector<std::uint32_t> putBack;
};

enum class JournalRead { kDamaged, kOtherVersion, kWhole, kCommitted };

// count (at most kMostBaseFiles) new planned files, kept with the plan.
FilePlan* AddFiles(RunPlan* plan, std::size_t count);

// The identity of a planned file's source, as StatPath gave it; not there
// when none was found.
platform::FileState SourceOf(const RunPlan& plan, const FilePlan& file);
// Notes it, for one of the plan's files (AddFiles).
void SetSource(RunPlan* plan, FilePlan* file, const platform::FileState& state);

// The directories that files of the plan may leave or enter, once each.
std::set<std::string> PlanDirectories(const RunPlan& plan);

// A quick hash for keys, not a check of integrity.
std::uint64_t Checksum(const unsigned char* bytes, std::size_t count);
// CRC-32C of the table with the path fields of the planned areas left
// out: what stays the same whether the table is old, new or torn.
std::uint32_t SkeletonSum(const AreaTable& table, const RunPlan& plan);

// The journal's body, encoded a piece at a time, so that the run never
// holds the whole of it: the head (which names the body's length, found
// beforehand), whole area entries, and the CRC of it all at the end.
struct JournalEncoding {
  const RunPlan* plan = nullptr;
  // The journal's number of each directory, and the directories in it.
  std::map<std::uint32_t, std::uint32_t> directories;
  std::vector<std::uint32_t> order;
  std::uint64_t length = 0;  // of the whole body, its CRC included
  std::uint64_t put = 0;     // the bytes given so far
  std::size_t nextArea = 0;
  std::uint32_t crc = 0;     // of the bytes given so far
  bool headPut = false;
  bool done = false;
};
void BeginEncoding(const RunPlan& plan, JournalEncoding* encoding);
// Puts the next piece of the body in *out: whole entries up to about most
// bytes, the last with the body's CRC. False once the body is complete.
bool EncodeNext(JournalEncoding* encoding, std::size_t most, std::string* out);
// The whole body at once.
std::string EncodeJournal(const RunPlan& plan);
// The CRC that ends an encoded body, which its commit record continues.
std::uint32_t BodyCrc(std::string_view body);
std::string EncodeCommit(std::uint32_t bodyCrc, const std::vector<std::uint32_t>& putBack);
// Decodes a journal file. kOtherVersion with plan->version set, and
// plan->build for a whole journal of either build.
JournalRead DecodeJournal(const unsigned char* bytes, std::size_t size, RunPlan* plan);
// The most bytes a journal of a table with areaCount areas can hold.
std::uint64_t JournalSizeLimit(std::uint64_t areaCount);

// The journal file. One handle is held, with the run lock on it, from the
// journal's creation to its removal, so that no other run takes a live
// journal for a dead one, whatever happens to the name keelpost.cfg.
//
// Writes the plan as the temporary journal (created exclusively and
// locked), a piece at a time, flushes it and gives it its name without
// replacing a journal there. *bodyCrc gets the CRC that ends the body,
// which the commit record continues.
int CreateJournal(const RunPlan& plan, std::uint32_t* bodyCrc);
// Appends bytes to the held journal and flushes it.
int AppendToJournal(const std::string& bytes);
// Removes the held journal, flushes its directory and lets go of it.
int RemoveJournal();
// Lets go of the held journal, which stays.
void ReleaseJournal();
// The identity of the held journal; not there (exists false) when none
// is held.
platform::FileState HeldJournalState();

enum class JournalHold {
  kNone,        // no journal: no run was interrupted
  kHeld,        // a dead run's journal, now held by this run
  kLive,        // a journal that a live run holds
  kUnreadable,  // a journal name that is not a plain file this run can lock
};
// Looks for a journal before the run starts, removing a temporary one left
// by a dead run (nothing had changed yet) and taking a dead run's journal.
JournalHold HoldJournal();
// The bytes of the held journal: at most limit + 1, so that one too large
// for the table shows as such.
void ReadHeldJournal(std::uint64_t limit, std::string* bytes);
// What a look at the journal found, as HoldJournal would find it.
struct JournalLook {
  JournalHold hold = JournalHold::kNone;
  int code = 0;               // a failed probe of the run's lock, or a failed read
  platform::FileState state;  // kHeld: the identity of the journal a run would hold
};
// Looks for a journal as HoldJournal finds it, taking, removing and
// locking nothing: for pathhop-list. kHeld means a dead run's journal,
// which a run would take, read into *bytes as ReadHeldJournal reads it
// (where bytes is given).
JournalLook LookAtJournal(std::uint64_t limit, std::string* bytes);

#endif  // PATHHOP_RUN_JOURNAL_JOURNAL_H_
