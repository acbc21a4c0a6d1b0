/*
 * Turns a RunPlan into bytes and back, with checksums that tell a whole journal from a damaged
 * one. EncodeJournal writes little-endian fields and closes them with a sum of everything before
 * it; EncodeCommit makes a separate record to stand behind that sum. DecodeJournal reads the same
 * fields in the same order, so encoder and decoder must change together. New path fields are not
 * stored: they are rebuilt from the old ones through SetNewField. The checksums also cover the
 * table, where SkeletonSum leaves out the path fields of the planned areas.
 */
#include "app/journal.h"

#include <cstring>
#include <map>

#include "common/text.h"
#include "relocate/area_step.h"

namespace {

constexpr unsigned char kMagic[8] = {'P', 'H', 'J', 'O', 'U', 'R', 'N', 0x1A};
constexpr unsigned char kCommitMagic[8] = {'P', 'H', 'C', 'O', 'M', 'M', 'I', 'T'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kSumSize = 8;
// Magic, table sum and the record's own sum: 8 + 8 + 8 = 24 bytes.
constexpr std::size_t kCommitSize = 8 + 8 + kSumSize;

// Bits of the one flag byte stored for each file: a source found with its target taken is stored
// as 1 + 2 = 3.
constexpr std::uint8_t kSourceFound = 1;
constexpr std::uint8_t kTargetTaken = 2;
constexpr std::uint8_t kOnItself = 4;

// Appends the low bytes of value, lowest first: 0x0102 in 2 bytes becomes 02 01. At most 8 bytes
// fit the buffer, and higher bits of value are dropped.
void Put(std::string* out, std::uint64_t value, int bytes) {
  char little[8];
  for (int i = 0; i < bytes; ++i) little[i] = static_cast<char>(value >> (8 * i));
  out->append(little, static_cast<std::size_t>(bytes));
}

// The length has 2 bytes, so text must be shorter than 65536 bytes; a wrapped length would put
// every later read in the wrong place.
void PutText(std::string* out, const std::string& text) {
  Put(out, text.size(), 2);
  out->append(text);
}

// The sum is computed before Put appends it, so it does not cover itself.
void PutSum(std::string* out, std::size_t from) {
  Put(out, Checksum(reinterpret_cast<const unsigned char*>(out->data()) + from,
                    out->size() - from),
      8);
}

// Reads what EncodeJournal wrote, refusing to step past the end.
struct Reader {
  const unsigned char* at;
  std::size_t left;
  // Never set back to true, so several reads can be checked once at their end. Get may still
  // return bytes after a failure, so values count only while this holds.
  bool ok = true;

  std::uint64_t Get(int bytes) {
    if (left < static_cast<std::size_t>(bytes)) {
      ok = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{at[i]} << (8 * i);
    at += bytes;
    left -= static_cast<std::size_t>(bytes);
    return value;
  }
  // Copies nothing once a read has failed: the text it would fill was
  // sized for nothing.
  void GetBytes(void* to, std::size_t count) {
    if (!ok || left < count) {
      ok = false;
      return;
    }
    std::memcpy(to, at, count);
    at += count;
    left -= count;
  }
  std::string GetText() {
    std::size_t count = static_cast<std::size_t>(Get(2));
    // A length beyond the end gives an empty text here, and GetBytes then fails on the same test
    // before it copies.
    std::string text(ok && count <= left ? count : 0, '\0');
    GetBytes(text.data(), count);
    return text;
  }
};

// The area's new path field: its old one with the new directory and the
// base's name written over its start, as the run wrote it. False when that
// would not fit, which no run writes.
bool MakeNewField(const std::string& newPath, AreaPlan* area) {
  std::string newBase = newPath + SplitPath(FieldText(area->oldField, kPathWidth));
  if (newBase.size() > kMaxPathLength) return false;
  SetNewField(area, newBase);
  return true;
}

// The last 8 bytes are the stored sum and the ones before them are what it covers, as PutSum
// leaves them.
bool SumHolds(const unsigned char* bytes, std::size_t size) {
  if (size < kSumSize) return false;
  Reader sum{bytes + size - kSumSize, kSumSize};
  return Checksum(bytes, size - kSumSize) == sum.Get(8);
}

}  // namespace

// Checks no length: newBase must be shorter than kPathWidth so that its NUL fits. MakeNewField
// tests this before it calls. Old bytes behind the NUL stay, so rebuilding from the same old field
// gives the same bytes.
void SetNewField(AreaPlan* area, std::string_view newBase) {
  std::memcpy(area->newField, area->oldField, kPathWidth);
  std::memcpy(area->newField, newBase.data(), newBase.size());
  area->newField[newBase.size()] = 0;
}

std::set<std::string> PlanDirectories(const RunPlan& plan) {
  std::set<std::string> directories;
  for (const AreaPlan& area : plan.areas)
    for (const platform::FilePlan& file : area.files) {
      // A file with only targetTaken set passes this test, so its two directories are still named.
      if (!file.sourceFound || file.lookupCode != 0 || file.onItself) continue;
      directories.insert(platform::DirectoryName(file.fromDir));
      directories.insert(platform::DirectoryName(file.toDir));
    }
  return directories;
}

// FNV-1a over 64-bit words, with the length mixed in: quick enough for a
// table of many megabytes, and not meant to stand against a forger.
std::uint64_t Checksum(const unsigned char* bytes, std::size_t count) {
  constexpr std::uint64_t kPrime = 0x100000001B3ull;
  std::uint64_t hash = 0xCBF29CE484222325ull ^ count;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word;
    // Copied because bytes need not be aligned for a 64-bit read.
    std::memcpy(&word, bytes + i, 8);
    hash = (hash ^ word) * kPrime;
    hash ^= hash >> 29;
  }
  // The last count % 8 bytes go in one at a time: 20 bytes are two words and four single bytes.
  for (; i < count; ++i) hash = (hash ^ bytes[i]) * kPrime;
  return hash ^ (hash >> 32);
}

std::uint64_t SkeletonSum(const AreaTable& table, const RunPlan& plan) {
  constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
  std::uint64_t sum = Checksum(nullptr, 0);
  // Walks plan.areas beside the table, so the areas must be in rising index order. One out of
  // order would never match, and its path field would enter the sum.
  std::size_t next = 0;
  for (std::size_t i = 0; i < table.count; ++i) {
    const unsigned char* record = AreaRecord(table, i);
    std::uint64_t part;
    if (next < plan.areas.size() && plan.areas[next].index == i) {
      // The bytes before and after the path field, each on its own.
      std::size_t after = kPathAt + kPathWidth;
      // The product binds before the XOR, so the two parts are not interchangeable.
      part = Checksum(record, kPathAt) * kMix ^ Checksum(record + after, table.recordSize - after);
      ++next;
    } else {
      part = Checksum(record, table.recordSize);
    }
    sum = (sum ^ part) * kMix;
  }
  return sum;
}

std::string EncodeJournal(const RunPlan& plan) {
  // The journal numbers the directories it names from 0, in order.
  std::map<std::uint32_t, std::uint32_t> directories;
  std::vector<std::uint32_t> order;
  // Gives a directory its number at first sight and the same one later: ids 7, 9, 7 get 0, 1, 0,
  // and order holds 7, 9.
  auto directoryId = [&](std::uint32_t directory) {
    auto [at, added] = directories.emplace(directory, static_cast<std::uint32_t>(order.size()));
    if (added) order.push_back(directory);
    return at->second;
  };
  // All directories are numbered before anything is written, because their names stand ahead of
  // the areas that refer to them.
  for (const AreaPlan& area : plan.areas)
    for (std::size_t f = 0; f < area.fileCount; ++f) {
      directoryId(area.files[f].fromDir);
      directoryId(area.files[f].toDir);
    }

  std::string out(reinterpret_cast<const char*>(kMagic), sizeof kMagic);
  out.reserve(64 + plan.areas.size() * (4 + kPathWidth + 1));
  Put(&out, kVersion, 4);
  Put(&out, plan.runId, 4);
  Put(&out, plan.areaOffset, 8);
  Put(&out, plan.recordSize, 4);
  Put(&out, plan.areaCount, 4);
  Put(&out, plan.headerSum, 8);
  Put(&out, plan.skeletonSum, 8);
  PutText(&out, plan.newPath);
  // Both counts precede the lists so that DecodeJournal can hold them against the bytes left
  // before it allocates.
  Put(&out, order.size(), 4);
  Put(&out, plan.areas.size(), 4);
  for (std::uint32_t directory : order) PutText(&out, platform::DirectoryName(directory));
  for (const AreaPlan& area : plan.areas) {
    Put(&out, area.index, 4);
    out.append(reinterpret_cast<const char*>(area.oldField), kPathWidth);
    Put(&out, area.fileCount, 1);
    for (std::size_t f = 0; f < area.fileCount; ++f) {
      const platform::FilePlan& file = area.files[f];
      Put(&out, (file.sourceFound ? kSourceFound : 0) | (file.targetTaken ? kTargetTaken : 0) |
                    (file.onItself ? kOnItself : 0),
          1);
      // Two bytes are kept, so only codes from 0 to 65535 come back unchanged.
      Put(&out, static_cast<std::uint16_t>(file.lookupCode), 2);
      Put(&out, directories[file.fromDir], 4);
      Put(&out, directories[file.toDir], 4);
      PutText(&out, file.fromName);
      PutText(&out, file.toName);
    }
  }
  PutSum(&out, 0);
  return out;
}

std::string EncodeCommit(std::uint64_t newTableSum) {
  std::string out(reinterpret_cast<const char*>(kCommitMagic), sizeof kCommitMagic);
  Put(&out, newTableSum, 8);
  PutSum(&out, 0);
  return out;
}

// On kTorn the plan may be partly filled and must not be used; newTableSum is set only with
// kCommitted.
JournalRead DecodeJournal(const unsigned char* bytes, std::size_t size, RunPlan* plan,
                          std::uint64_t* newTableSum) {
  Reader in{bytes, size};
  unsigned char magic[sizeof kMagic];
  in.GetBytes(magic, sizeof magic);
  if (!in.ok || std::memcmp(magic, kMagic, sizeof magic) != 0 || in.Get(4) != kVersion)
    return JournalRead::kTorn;
  *plan = RunPlan{};
  plan->runId = static_cast<std::uint32_t>(in.Get(4));
  plan->areaOffset = in.Get(8);
  plan->recordSize = static_cast<std::uint32_t>(in.Get(4));
  plan->areaCount = static_cast<std::uint32_t>(in.Get(4));
  plan->headerSum = in.Get(8);
  plan->skeletonSum = in.Get(8);
  plan->newPath = in.GetText();
  std::uint64_t directoryCount = in.Get(4);
  std::uint64_t areaCount = in.Get(4);
  // Every directory takes 2 bytes and every area 61 at least: a count
  // beyond what the file holds is damage, not a reason to allocate.
  if (!in.ok || directoryCount > in.left / 2 || areaCount > in.left / 61)
    return JournalRead::kTorn;
  // Maps the journal's numbers to this process's ids: a stored 2 means the id DirectoryId gives
  // for the third name.
  std::vector<std::uint32_t> directories;
  for (std::uint64_t i = 0; i < directoryCount && in.ok; ++i)
    directories.push_back(platform::DirectoryId(in.GetText()));
  plan->areas.resize(static_cast<std::size_t>(areaCount));
  // One past the last index taken: after 4, another 4 is refused. It has 64 bits so that adding 1
  // to the largest index does not wrap to 0.
  std::uint64_t nextIndex = 0;
  for (AreaPlan& area : plan->areas) {
    area.index = static_cast<std::uint32_t>(in.Get(4));
    // Areas come in table order, each once, inside the table.
    if (area.index < nextIndex || area.index >= plan->areaCount) in.ok = false;
    nextIndex = std::uint64_t{area.index} + 1;
    in.GetBytes(area.oldField, kPathWidth);
    if (in.ok && !MakeNewField(plan->newPath, &area)) in.ok = false;
    area.fileCount = static_cast<std::uint8_t>(in.Get(1));
    // AreaPlan::moved has kMostBaseFiles entries, so a larger count is refused before files is
    // sized by it.
    if (area.fileCount > kMostBaseFiles) in.ok = false;
    if (in.ok) area.files.resize(area.fileCount);
    for (std::size_t f = 0; f < area.fileCount && in.ok; ++f) {
      platform::FilePlan& file = area.files[f];
      auto flags = static_cast<std::uint8_t>(in.Get(1));
      file.sourceFound = flags & kSourceFound;
      file.targetTaken = flags & kTargetTaken;
      file.onItself = flags & kOnItself;
      file.lookupCode = static_cast<int>(in.Get(2));
      std::uint64_t from = in.Get(4), to = in.Get(4);
      // Tested before the numbers are used to index directories.
      if (from >= directories.size() || to >= directories.size()) in.ok = false;
      if (!in.ok) break;
      file.fromDir = directories[from];
      file.toDir = directories[to];
      file.fromName = in.GetText();
      file.toName = in.GetText();
    }
    if (!in.ok) break;
  }
  // What is left starts with the stored sum, so body reaches through it. With 1000 bytes and 32
  // left, body is 976 and rest is 24, exactly one commit record.
  std::size_t body = size - in.left + kSumSize;
  // The test of in.left must come before SumHolds: with fewer than 8 bytes left, body would reach
  // past the buffer.
  if (!in.ok || in.left < kSumSize || !SumHolds(bytes, body)) return JournalRead::kTorn;
  std::size_t rest = size - body;
  // A missing or damaged commit record does not spoil the plan before it, so the result is kWhole.
  // Bytes behind a good one are not looked at.
  if (rest < kCommitSize || !SumHolds(bytes + body, kCommitSize) ||
      std::memcmp(bytes + body, kCommitMagic, sizeof kCommitMagic) != 0)
    return JournalRead::kWhole;
  Reader commit{bytes + body + sizeof kCommitMagic, 8};
  *newTableSum = commit.Get(8);
  return JournalRead::kCommitted;
}

// A journal that is already gone counts as removed, and the directory is flushed then too, so an
// earlier removal also reaches the disk. Gives 0 or the code of the step that failed.
int RemoveJournalFile() {
  int code = platform::RemovePath(kJournalName);
  if (code == platform::kErrorFileNotFound) code = 0;
  if (code == 0) code = platform::SyncDirectory(".");
  return code;
}
