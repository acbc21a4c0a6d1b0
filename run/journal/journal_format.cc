// The journal's format: the plan encoded and decoded, with its checks.
#include "run/journal/journal.h"

#include <cstring>
#include <map>

#include "common/crc32c.h"
#include "common/text.h"

namespace {

// Turns a run's plan into journal bytes and back. Encoding starts with BeginEncoding, which
// numbers the directories and measures the whole body because the head states its length, and goes
// on with EncodeNext until it returns false; JournalEncoding carries the position and the running
// CRC between calls. DecodeJournal checks a body against its CRC before it fills the plan, then
// looks for the commit record behind it. The writing functions, BodyLength and DecodeBody spell
// out one layout separately, so a field changed in one must change in all of them.
constexpr unsigned char kMagic[8] = {'P', 'H', 'J', 'O', 'U', 'R', 'N', 0x1A};
constexpr unsigned char kCommitMagic[8] = {'P', 'H', 'C', 'O', 'M', 'M', 'I', 'T'};

// Bits of the flags byte that PutArea writes for each file and DecodeBody tests, so their values
// are part of the format on disk.
constexpr std::uint8_t kSourceFound = 1;
constexpr std::uint8_t kTargetTaken = 2;
constexpr std::uint8_t kOnItself = 4;

// Lowest byte first whatever the machine's own order: 0x0102 in 2 bytes becomes 02 01. bytes may
// be 8 at most, the size of the buffer.
void Put(std::string* out, std::uint64_t value, int bytes) {
  char little[8];
  for (int i = 0; i < bytes; ++i) little[i] = static_cast<char>(value >> (8 * i));
  out->append(little, static_cast<std::size_t>(bytes));
}

// The length goes in 2 bytes, so text must stay below 65536 bytes for GetText to find its end.
void PutText(std::string* out, const std::string& text) {
  Put(out, text.size(), 2);
  out->append(text);
}

void PutState(std::string* out, const platform::FileState& state) {
  Put(out, state.exists ? 1 : 0, 1);
  Put(out, state.volume, 8);
  Put(out, state.id, 8);
  Put(out, state.birth, 8);
  Put(out, state.fileSystem, 8);
}

// Given the result for earlier bytes, it carries on from there. EncodeNext sums piece by piece and
// DecodeJournal in one go, and both must come to the same value.
std::uint32_t Crc(std::string_view bytes, std::uint32_t crc = 0) {
  return Crc32c(crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

constexpr std::size_t kCrcSize = 4;
// The existence byte and four 8-byte numbers of PutState: 1 + 4 * 8.
constexpr std::size_t kStateSize = 33;
// Texts longer than these are no names a run writes.
constexpr std::size_t kMostDirectoryText = 4096;
constexpr std::size_t kMostNameText = 1024;
// magic, version, build, body length
constexpr std::size_t kLeadSize = 8 + 4 + 1 + 8;

// Reads what EncodeJournal wrote, refusing to step past the end.
struct Reader {
  const unsigned char* at;
  std::size_t left;
  bool ok = true;

  // A read past the end yields 0 and moves nothing: with 3 bytes left, Get(4) clears ok and leaves
  // at where it was. ok never becomes true again, so a caller may read several fields and test it
  // once, before using any of them.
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
  std::string GetText(std::size_t most) {
    std::size_t count = static_cast<std::size_t>(Get(2));
    if (count > most) ok = false;
    // A count beyond the bytes left makes an empty text while ok is still true; GetBytes then
    // refuses the same count and clears ok, so a damaged length neither allocates nor copies.
    std::string text(ok && count <= left ? count : 0, '\0');
    GetBytes(text.data(), count);
    return text;
  }
  platform::FileState GetState() {
    platform::FileState state;
    state.exists = Get(1) != 0;
    state.volume = Get(8);
    state.id = Get(8);
    state.birth = Get(8);
    state.fileSystem = Get(8);
    return state;
  }
};

// The body after its lead, up to its CRC; false when it does not read
// exactly to there.
bool DecodeBody(Reader in, RunPlan* plan) {
  // From here the reads follow PutHead field by field, starting behind the build and the length.
  plan->runId = static_cast<std::uint32_t>(in.Get(4));
  plan->areaOffset = in.Get(8);
  plan->recordSize = static_cast<std::uint32_t>(in.Get(4));
  plan->areaCount = static_cast<std::uint32_t>(in.Get(4));
  plan->headerSum = static_cast<std::uint32_t>(in.Get(4));
  plan->skeletonSum = static_cast<std::uint32_t>(in.Get(4));
  plan->newPath = in.GetText(kMaxTextLength);
  plan->bootId = in.GetText(kMostNameText);
  plan->workDir = in.GetText(kMostDirectoryText);
  plan->workDirState = in.GetState();
  std::uint64_t directoryCount = in.Get(4);
  std::uint64_t areaCount = in.Get(4);
  // Every directory takes 2 + 33 bytes and every area 61 at least: a count
  // beyond what the file holds is damage, not a reason to allocate.
  if (!in.ok || directoryCount > in.left / (2 + kStateSize) || areaCount > in.left / 61)
    return false;
  // Files refer to directories by their place in this list, which turns that number back into the
  // id DirectoryId gives in this process.
  std::vector<std::uint32_t> directories;
  for (std::uint64_t i = 0; i < directoryCount && in.ok; ++i) {
    std::uint32_t id = DirectoryId(in.GetText(kMostDirectoryText));
    directories.push_back(id);
    plan->directories[id] = in.GetState();
  }
  plan->areas.resize(static_cast<std::size_t>(areaCount));
  std::uint64_t nextIndex = 0;
  for (AreaPlan& area : plan->areas) {
    area.index = static_cast<std::uint32_t>(in.Get(4));
    // Areas come in table order, each once, inside the table.
    if (area.index < nextIndex || area.index >= plan->areaCount) in.ok = false;
    // After area 5 the next index must be 6 or more, so a second 5 or a later 4 fails.
    nextIndex = std::uint64_t{area.index} + 1;
    in.GetBytes(area.oldField, kPathWidth);
    // The new path of every area fits its field, as the run wrote it.
    if (in.ok && !NewPathFits(NewBasePath(plan->newPath, area.oldField))) in.ok = false;
    area.fileCount = static_cast<std::uint8_t>(in.Get(1));
    // Tested before AddFiles, which hands out consecutive entries of one block and does not check
    // the count itself.
    if (area.fileCount > kMostBaseFiles) in.ok = false;
    if (in.ok) area.files = AddFiles(plan, area.fileCount);
    for (std::size_t f = 0; f < area.fileCount && in.ok; ++f) {
      FilePlan& file = area.files[f];
      auto flags = static_cast<std::uint8_t>(in.Get(1));
      file.sourceFound = flags & kSourceFound;
      file.targetTaken = flags & kTargetTaken;
      file.onItself = flags & kOnItself;
      file.lookupCode = static_cast<std::uint16_t>(in.Get(2));
      std::uint64_t from = in.Get(4), to = in.Get(4);
      // Both numbers are checked before either is used as an index into directories.
      if (from >= directories.size() || to >= directories.size()) in.ok = false;
      if (!in.ok) break;
      file.fromDir = directories[from];
      file.toDir = directories[to];
      // Read in a statement of its own: the order in which arguments are evaluated is not fixed,
      // and the target name must be read second.
      std::string fromName = in.GetText(kMostNameText);
      if (!SetFileNames(&file, fromName, in.GetText(kMostNameText))) in.ok = false;
      // SetSource finds the file's block by its address, so it needs the entry AddFiles gave; a
      // copy would end in an abort.
      SetSource(plan, &area.files[f], in.GetState());
    }
    if (!in.ok) break;
  }
  return in.ok && in.left == 0;
}

// The commit record after a body whose CRC is bodyCrc; false when it is
// cut short, fails its check or names no area of the plan.
bool DecodeCommit(const unsigned char* bytes, std::size_t size, std::uint32_t bodyCrc,
                  RunPlan* plan) {
  Reader in{bytes, size};
  unsigned char magic[sizeof kCommitMagic];
  in.GetBytes(magic, sizeof magic);
  std::uint64_t count = in.Get(4);
  // The size must match exactly, so bytes after the record fail it too: two areas put back need 8
  // + 4 + 8 + 4 = 24. The magic and count having been read, size is at least 12 and the
  // subtraction below cannot wrap.
  if (!in.ok || std::memcmp(magic, kCommitMagic, sizeof magic) != 0 ||
      count > plan->areas.size() || size != 8 + 4 + count * 4 + kCrcSize)
    return false;
  std::string_view record(reinterpret_cast<const char*>(bytes), size - kCrcSize);
  Reader sum{bytes + size - kCrcSize, kCrcSize};
  // The sum starts from the body's CRC, which ties the record to the body before it: a commit made
  // for another body does not match.
  if (Crc(record, bodyCrc) != sum.Get(4)) return false;
  std::vector<std::uint32_t> putBack;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto at = static_cast<std::uint32_t>(in.Get(4));
    // Entries are positions in plan->areas, not table indexes, and must rise strictly, which rules
    // out duplicates.
    if (at >= plan->areas.size() || (!putBack.empty() && at <= putBack.back())) return false;
    putBack.push_back(at);
  }
  // Set only after every entry has passed, so a refused record leaves the plan's list as it was.
  plan->putBack = std::move(putBack);
  return true;
}

}  // namespace

std::set<std::string> PlanDirectories(const RunPlan& plan) {
  std::set<std::string> directories;
  for (const AreaPlan& area : plan.areas)
    for (std::size_t f = 0; f < area.fileCount; ++f) {
      const FilePlan& file = area.files[f];
      // Leaves out files that will not move. A taken target is not tested here, so the directories
      // of such a move are still included.
      if (!file.sourceFound || file.lookupCode != 0 || file.onItself) continue;
      directories.insert(DirectoryName(file.fromDir));
      directories.insert(DirectoryName(file.toDir));
    }
  return directories;
}

// FNV-1a over 64-bit words, with the length mixed in: quick enough for the
// keys of many thousand names.
std::uint64_t Checksum(const unsigned char* bytes, std::size_t count) {
  constexpr std::uint64_t kPrime = 0x100000001B3ull;
  std::uint64_t hash = 0xCBF29CE484222325ull ^ count;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word;
    // Copied because the bytes need not be aligned for a 64-bit read. The word has the machine's
    // byte order, and so the sum depends on it.
    std::memcpy(&word, bytes + i, 8);
    hash = (hash ^ word) * kPrime;
    // Multiplying carries changes only towards the high bits; the shift brings them back down for
    // the next round.
    hash ^= hash >> 29;
  }
  for (; i < count; ++i) hash = (hash ^ bytes[i]) * kPrime;
  return hash ^ (hash >> 32);
}

// Sums the table's records but skips the path field of each planned area, so rewriting those
// fields leaves the result the same. The plan's areas must be in rising index order, since next
// only moves forward, and a record must reach at least to the end of its path field.
std::uint32_t SkeletonSum(const AreaTable& table, const RunPlan& plan) {
  std::uint32_t crc = 0;
  std::size_t next = 0;
  std::size_t after = kPathAt + kPathWidth;
  for (std::size_t i = 0; i < table.count; ++i) {
    const unsigned char* record = AreaRecord(table, i);
    if (next < plan.areas.size() && plan.areas[next].index == i) {
      crc = Crc32c(crc, record, kPathAt);
      crc = Crc32c(crc, record + after, table.recordSize - after);
      ++next;
    } else {
      crc = Crc32c(crc, record, table.recordSize);
    }
  }
  return crc;
}

namespace {

std::uint64_t TextSize(const std::string& text) { return 2 + text.size(); }

// The journal's number of each directory the plan names, from 0 in the
// order of their first mention.
void NumberDirectories(JournalEncoding* encoding) {
  // Directories met as 7, 9, 7 get the numbers 0 and 1, and order holds 7, 9. Files that will not
  // move are numbered too, because PutArea writes both directories of every file.
  auto number = [&](std::uint32_t directory) {
    auto [at, added] = encoding->directories.emplace(
        directory, static_cast<std::uint32_t>(encoding->order.size()));
    if (added) encoding->order.push_back(directory);
  };
  for (const AreaPlan& area : encoding->plan->areas)
    for (std::size_t f = 0; f < area.fileCount; ++f) {
      number(area.files[f].fromDir);
      number(area.files[f].toDir);
    }
}

// The length of the whole body, its CRC included, which its head names.
std::uint64_t BodyLength(const JournalEncoding& encoding) {
  // Adds up what PutHead and PutArea will write without writing it. WriteBody aborts the run if
  // the pieces come to a different length.
  const RunPlan& plan = *encoding.plan;
  std::uint64_t length = kLeadSize + 4 + 8 + 4 + 4 + 4 + 4 + TextSize(plan.newPath) +
                         TextSize(plan.bootId) + TextSize(plan.workDir) + kStateSize + 4 + 4;
  for (std::uint32_t directory : encoding.order)
    length += TextSize(DirectoryName(directory)) + kStateSize;
  for (std::size_t a = 0; a < plan.areas.size(); ++a) {
    const AreaPlan& area = plan.areas[a];
    if (a + 1 < plan.areas.size()) PrefetchNames(plan.areas[a + 1]);
    length += 4 + kPathWidth + 1;
    for (std::size_t f = 0; f < area.fileCount; ++f)
      length += 1 + 2 + 4 + 4 + TextSize(FromName(area.files[f])) +
                TextSize(ToName(area.files[f])) + kStateSize;
  }
  return length + kCrcSize;
}

void PutHead(const JournalEncoding& encoding, std::string* out) {
  const RunPlan& plan = *encoding.plan;
  out->append(reinterpret_cast<const char*>(kMagic), sizeof kMagic);
  Put(out, plan.version, 4);
  out->push_back(plan.build);
  Put(out, encoding.length, 8);
  Put(out, plan.runId, 4);
  Put(out, plan.areaOffset, 8);
  Put(out, plan.recordSize, 4);
  Put(out, plan.areaCount, 4);
  Put(out, plan.headerSum, 4);
  Put(out, plan.skeletonSum, 4);
  PutText(out, plan.newPath);
  PutText(out, plan.bootId);
  PutText(out, plan.workDir);
  PutState(out, plan.workDirState);
  Put(out, encoding.order.size(), 4);
  Put(out, plan.areas.size(), 4);
  for (std::uint32_t directory : encoding.order) {
    PutText(out, DirectoryName(directory));
    // A directory without a recorded state gets a default one, which keeps every entry at the size
    // BodyLength counted.
    auto state = plan.directories.find(directory);
    PutState(out, state == plan.directories.end() ? platform::FileState{} : state->second);
  }
}

void PutArea(const JournalEncoding& encoding, const AreaPlan& area, std::string* out) {
  Put(out, area.index, 4);
  out->append(reinterpret_cast<const char*>(area.oldField), kPathWidth);
  Put(out, area.fileCount, 1);
  for (std::size_t f = 0; f < area.fileCount; ++f) {
    const FilePlan& file = area.files[f];
    Put(out, (file.sourceFound ? kSourceFound : 0) | (file.targetTaken ? kTargetTaken : 0) |
                 (file.onItself ? kOnItself : 0),
        1);
    Put(out, static_cast<std::uint16_t>(file.lookupCode), 2);
    // at() throws for a directory without a number, so the plan's files must not change once
    // BeginEncoding has numbered them.
    Put(out, encoding.directories.at(file.fromDir), 4);
    Put(out, encoding.directories.at(file.toDir), 4);
    PutText(out, FromName(file));
    PutText(out, ToName(file));
    PutState(out, SourceOf(*encoding.plan, file));
  }
}

}  // namespace

void BeginEncoding(const RunPlan& plan, JournalEncoding* encoding) {
  *encoding = JournalEncoding{};
  // Only the address is kept: the plan must outlive the encoding and stay unchanged until the last
  // piece.
  encoding->plan = &plan;
  // Must come before BodyLength, which measures the directories listed in order.
  NumberDirectories(encoding);
  encoding->length = BodyLength(*encoding);
}

// most is a threshold, not a cap: it is tested before each area, so a piece can exceed it by the
// last area and the CRC, and the head goes in whole. It must be above 0, or no area is ever put
// and the encoding never finishes.
bool EncodeNext(JournalEncoding* encoding, std::size_t most, std::string* out) {
  out->clear();
  const std::vector<AreaPlan>& areas = encoding->plan->areas;
  if (encoding->done) return false;
  if (!encoding->headPut) {
    PutHead(*encoding, out);
    encoding->headPut = true;
  }
  while (encoding->nextArea < areas.size() && out->size() < most) {
    if (encoding->nextArea + 1 < areas.size()) PrefetchNames(areas[encoding->nextArea + 1]);
    PutArea(*encoding, areas[encoding->nextArea++], out);
  }
  // Taken before the CRC itself is appended, as the stored sum covers only the bytes ahead of it.
  encoding->crc = Crc(*out, encoding->crc);
  encoding->put += out->size();
  // The CRC joins the last piece, so a plan with no areas is a single piece of head and CRC. The
  // call after that returns false with out empty.
  if (encoding->nextArea == areas.size()) {
    Put(out, encoding->crc, 4);
    encoding->put += kCrcSize;
    encoding->done = true;
  }
  return true;
}

std::string EncodeJournal(const RunPlan& plan) {
  JournalEncoding encoding;
  BeginEncoding(plan, &encoding);
  std::string body, piece;
  while (EncodeNext(&encoding, std::size_t{1} << 20, &piece)) body += piece;
  return body;
}

// Reads the CRC stored in the last 4 bytes rather than computing it, so body must be a complete
// encoded body.
std::uint32_t BodyCrc(std::string_view body) {
  Reader sum{reinterpret_cast<const unsigned char*>(body.data()) + body.size() - kCrcSize, kCrcSize};
  return static_cast<std::uint32_t>(sum.Get(4));
}

// putBack must hold rising positions in the plan's areas, or DecodeCommit refuses the record.
std::string EncodeCommit(std::uint32_t bodyCrc, const std::vector<std::uint32_t>& putBack) {
  std::string out(reinterpret_cast<const char*>(kCommitMagic), sizeof kCommitMagic);
  Put(&out, putBack.size(), 4);
  for (std::uint32_t at : putBack) Put(&out, at, 4);
  Put(&out, Crc(out, bodyCrc), 4);
  return out;
}

// kWhole means a sound body without a valid commit record, kCommitted one with it; in both cases
// the plan is filled. After the other results it may be filled in part and is not to be used.
JournalRead DecodeJournal(const unsigned char* bytes, std::size_t size, RunPlan* plan) {
  *plan = RunPlan{};
  Reader in{bytes, size};
  unsigned char magic[sizeof kMagic];
  in.GetBytes(magic, sizeof magic);
  if (!in.ok || std::memcmp(magic, kMagic, sizeof magic) != 0) return JournalRead::kDamaged;
  plan->version = static_cast<std::uint32_t>(in.Get(4));
  if (!in.ok) return JournalRead::kDamaged;
  // Decided before the length and CRC are looked at, since another version may lay out the rest
  // differently.
  if (plan->version != kJournalVersion) return JournalRead::kOtherVersion;
  plan->build = static_cast<char>(in.Get(1));
  std::uint64_t length = in.Get(8);
  // These bounds keep the subtractions below from wrapping and the CRC inside the bytes given: the
  // lead takes 21 bytes and the CRC 4, so the least length is 25.
  if (!in.ok || length < kLeadSize + kCrcSize || length > size) return JournalRead::kDamaged;
  std::string_view body(reinterpret_cast<const char*>(bytes), length - kCrcSize);
  Reader sum{bytes + length - kCrcSize, kCrcSize};
  std::uint32_t bodyCrc = Crc(body);
  if (bodyCrc != sum.Get(4)) return JournalRead::kDamaged;
  if (!DecodeBody(Reader{bytes + kLeadSize, body.size() - kLeadSize}, plan))
    return JournalRead::kDamaged;
  if (!DecodeCommit(bytes + length, size - length, bodyCrc, plan)) return JournalRead::kWhole;
  return JournalRead::kCommitted;
}

std::uint64_t JournalSizeLimit(std::uint64_t areaCount) {
  constexpr std::uint64_t kFile = 1 + 2 + 4 + 4 + 2 * (2 + kMostNameText) + kStateSize;
  // Each file names two directories at most, each once in the journal.
  constexpr std::uint64_t kDirectories = 2 * kMostBaseFiles * (2 + kMostDirectoryText + kStateSize);
  // Counts every area as having the most files, with the longest names and directories of its own.
  // The last 4 bytes are its possible entry in the commit record.
  constexpr std::uint64_t kArea = 4 + kPathWidth + 1 + kMostBaseFiles * kFile + kDirectories + 4;
  constexpr std::uint64_t kFixed = kLeadSize + 36 + 3 * 2 + kMaxTextLength + kMostNameText +
                                   kMostDirectoryText + kStateSize + 8 + kCrcSize + 8 + 4 + 4;
  return kFixed + areaCount * kArea;
}
