// The plan of a run: every change it will make, found before the first
// one. Of two planned moves of one file the later finds it gone, of two
// to one name the later finds it taken, as the mover would; the journal
// is written from this plan.
#include "run/journal/plan.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

#include "common/abort.h"
#include "common/text.h"
#include "config/layout.h"
#include "platform/fold.h"
#include "platform/move_protocol.h"
#include "platform/platform.h"
#include "platform/slot_table.h"
#include "run/state.h"
#include "config/base_files.h"

namespace {

// The later of two moves of one file, or to one name, and the earlier
// move that takes the file or the name.
struct Shared {
  std::uint32_t area, file, takerArea, takerFile;
};

// Planned files by number (area * kMostBaseFiles + file), found by a key
// through the table of platform/slot_table.h, however many files the run
// moves.
constexpr std::uint32_t kNoFile = platform::kEmptySlot;
constexpr auto kPerArea = static_cast<std::uint32_t>(kMostBaseFiles);

// The plan and what settling it needs, from BeginPlan to EndPlan.
struct PlanState {
  RunPlan plan;
  platform::SlotTable table;  // while SettlePlans runs
  std::vector<Shared> shared;  // sorted by area and file
  // Moves to a name that an earlier move takes, sorted by area and file.
  std::vector<Shared> claimed;
  std::size_t cursor = 0;  // PlanOf's last find
  // How long the new directory may be for every selected base's name to
  // fit after it.
  std::size_t directoryRoom = kMaxPathLength;
};
PlanState the;

// A hash of the destination: its directory, and its name folded as the
// file system compares names.
std::uint64_t ClaimHash(const FilePlan& file) {
  return platform::FoldedHash(ToName(file)) ^ (std::uint64_t{file.toDir} * 0x9E3779B97F4A7C15ull);
}

std::uint64_t SourceHash(const FilePlan& file) {
  return (file.sourceVolume * 0x9E3779B97F4A7C15ull) ^ (file.sourceId * 0xC2B2AE3D27D4EB4Full);
}

bool SameClaimedName(const FilePlan& a, const FilePlan& b) {
  return a.toDir == b.toDir && platform::SameFolded(ToName(a), ToName(b));
}

bool SameSourceFile(const FilePlan& a, const FilePlan& b) {
  return a.sourceVolume == b.sourceVolume && a.sourceId == b.sourceId;
}

FilePlan& FileOf(std::uint32_t area, std::uint32_t file) {
  return the.plan.areas[area].files[file];
}

FilePlan& FileNumbered(std::uint32_t number) {
  return FileOf(number / kPerArea, number % kPerArea);
}

// The slot of the file in the table that has the same key as file, or the
// empty slot where it would go. Settling removes no slot.
template <typename Same>
std::size_t SlotOf(const FilePlan& file, std::uint64_t hash, Same same) {
  std::size_t i = platform::FirstSlot(the.table, hash);
  while (the.table.slots[i] != kNoFile && !same(FileNumbered(the.table.slots[i]), file))
    i = platform::NextSlot(the.table, i);
  return i;
}

// Whether the file was planned to move, with its source found: what
// claims a destination and takes its source away.
bool PlannedToMove(const FilePlan& file) {
  return file.sourceFound && file.lookupCode == 0 && !file.onItself;
}

std::size_t PlannedCount() {
  std::size_t count = 0;
  for (const AreaPlan& area : the.plan.areas)
    for (std::size_t f = 0; f < area.fileCount; ++f) count += PlannedToMove(area.files[f]);
  return count;
}

// Marks every planned move of a file that an earlier move of the run takes
// away as finding no source: it fails with "File not found", and the
// journal has it as not there. The first move of a file that is not
// refused takes it; a refused one before it keeps its source.
void SettleSources() {
  platform::SizeSlots(&the.table, PlannedCount());
  for (std::uint32_t a = 0; a < the.plan.areas.size(); ++a)
    for (std::uint32_t f = 0; f < the.plan.areas[a].fileCount; ++f) {
      FilePlan& file = FileOf(a, f);
      if (!PlannedToMove(file) || !file.sourceKnown) continue;
      std::size_t i = SlotOf(file, SourceHash(file), SameSourceFile);
      std::uint32_t slot = the.table.slots[i];
      if (slot != kNoFile) {
        file.sourceFound = false;
        the.shared.push_back({a, f, slot / kPerArea, slot % kPerArea});
      } else if (PlannedRefusal(file) < 0) {
        platform::FillSlot(&the.table, i, a * kPerArea + f);
      }
    }
  platform::DropSlots(&the.table);
}

// Marks every planned move to a name that an earlier move of the run will
// take as taken, as the mover would find it: the first with its source
// found takes it. The later of two moves of one file claims the name too
// (SettleSources has marked it as finding no source), and is taken by an
// earlier claim as any other. Each move found taken notes the move that
// takes the name, for NameClaimedBy.
void SettleClaims() {
  platform::SizeSlots(&the.table, PlannedCount() + the.shared.size());
  auto shared = the.shared.begin();
  for (std::uint32_t a = 0; a < the.plan.areas.size(); ++a) {
    if (a + 1 < the.plan.areas.size()) PrefetchNames(the.plan.areas[a + 1]);
    for (std::uint32_t f = 0; f < the.plan.areas[a].fileCount; ++f) {
      FilePlan& file = FileOf(a, f);
      bool wasShared = shared != the.shared.end() && shared->area == a && shared->file == f;
      if (wasShared) ++shared;
      if (file.targetTaken || !(file.sourceFound || wasShared) || file.lookupCode != 0 ||
          file.onItself)
        continue;
      std::size_t i = SlotOf(file, ClaimHash(file), SameClaimedName);
      std::uint32_t slot = the.table.slots[i];
      if (slot != kNoFile) {
        file.targetTaken = true;
        the.claimed.push_back({a, f, slot / kPerArea, slot % kPerArea});
      } else if (file.sourceFound) {
        platform::FillSlot(&the.table, i, a * kPerArea + f);
      }
    }
  }
  platform::DropSlots(&the.table);
}

// The entry of the area's file f in a list sorted by area and file;
// nullptr where it has none.
const Shared* EntryOf(const std::vector<Shared>& list, const AreaPlan& area, std::size_t f) {
  auto index = static_cast<std::uint32_t>(&area - the.plan.areas.data());
  auto at = std::lower_bound(list.begin(), list.end(), std::make_pair(index, f),
                             [](const Shared& s, std::pair<std::uint32_t, std::size_t> key) {
                               return std::make_pair(s.area, std::size_t{s.file}) < key;
                             });
  return at != list.end() && at->area == index && at->file == f ? &*at : nullptr;
}


}  // namespace

namespace {

constexpr std::size_t kBlockFiles = 4096;

// The block of the plan's files that file is in, and its place there.
std::size_t BlockOf(const RunPlan& plan, const FilePlan& file, std::size_t* at) {
  for (std::size_t b = plan.fileBlocks.size(); b-- > 0;) {
    const FilePlan* first = plan.fileBlocks[b].get();
    if (std::less_equal<>()(first, &file) && std::less<>()(&file, first + kBlockFiles)) {
      *at = static_cast<std::size_t>(&file - first);
      return b;
    }
  }
  RuntimeAbort(kAbortStateFault);
}

}  // namespace

platform::FileState SourceOf(const RunPlan& plan, const FilePlan& file) {
  platform::FileState state;
  state.exists = file.sourceKnown;
  state.volume = file.sourceVolume;
  state.id = file.sourceId;
  std::size_t at = 0;
  std::size_t block = BlockOf(plan, file, &at);
  if (plan.birthBlocks[block] != nullptr) state.birth = plan.birthBlocks[block][at];
  return state;
}

void SetSource(RunPlan* plan, FilePlan* file, const platform::FileState& state) {
  file->sourceKnown = state.exists;
  file->sourceVolume = state.volume;
  file->sourceId = state.id;
  std::size_t at = 0;
  std::size_t block = BlockOf(*plan, *file, &at);
  std::unique_ptr<std::uint64_t[]>& births = plan->birthBlocks[block];
  if (births == nullptr && state.birth == 0) return;
  if (births == nullptr) births = std::make_unique<std::uint64_t[]>(kBlockFiles);
  births[at] = state.birth;
}

FilePlan* AddFiles(RunPlan* plan, std::size_t count) {
  if (plan->fileBlocks.empty() || plan->blockUsed + count > kBlockFiles) {
    plan->fileBlocks.push_back(std::make_unique<FilePlan[]>(kBlockFiles));
    plan->birthBlocks.emplace_back();
    plan->blockUsed = 0;
  }
  FilePlan* files = plan->fileBlocks.back().get() + plan->blockUsed;
  plan->blockUsed += count;
  return files;
}

void BeginPlan() {
  the = PlanState{};
  EndFilePlans();
}

void EndPlan() {
  the = PlanState{};
  EndFilePlans();
}

RunPlan& ThePlan() { return the.plan; }

bool SharedSourcesMoved(const AreaPlan& area) {
  auto index = static_cast<std::uint32_t>(&area - the.plan.areas.data());
  auto at = std::lower_bound(the.shared.begin(), the.shared.end(), index,
                             [](const Shared& s, std::uint32_t i) { return s.area < i; });
  for (; at != the.shared.end() && at->area == index; ++at)
    if (!the.plan.areas[at->takerArea].files[at->takerFile].moved) return false;
  return true;
}

const AreaPlan* SourceTakenBy(const AreaPlan& area, std::size_t f) {
  const Shared* entry = EntryOf(the.shared, area, f);
  if (entry == nullptr) return nullptr;
  const AreaPlan& taker = the.plan.areas[entry->takerArea];
  return PlannedRefusal(taker.files[entry->takerFile]) < 0 ? &taker : nullptr;
}

const AreaPlan* NameClaimedBy(const AreaPlan& area, std::size_t f) {
  const Shared* entry = EntryOf(the.claimed, area, f);
  return entry == nullptr ? nullptr : &the.plan.areas[entry->takerArea];
}

bool AnyMoved(const AreaPlan& area) {
  for (std::size_t f = 0; f < area.fileCount; ++f)
    if (area.files[f].moved) return true;
  return false;
}

void ReservePlans(std::size_t count) { the.plan.areas.reserve(count); }

void PlanDirectoryRoom(std::size_t room) { the.directoryRoom = room; }

std::size_t PlannedDirectoryRoom() { return the.directoryRoom; }

void PlanNewPath(const std::string& newPath) { the.plan.newPath = newPath; }

void PlanArea(std::size_t index, const unsigned char* record, const std::string& newBase,
              bool moveFiles) {
  Take(Transition::kPlan);
  AreaPlan& area = the.plan.areas.emplace_back();
  area.index = static_cast<std::uint32_t>(index);
  std::memcpy(area.oldField, record + kPathAt, kPathWidth);
  if (!moveFiles) return;
  std::size_t count = 0;
  const char* const* extensions = ExtensionsOf(RecordBaseType(record), &count);
  std::string oldPath = RecordPath(record);
  area.fileCount = static_cast<std::uint8_t>(count);
  area.baseType = static_cast<std::uint8_t>(RecordBaseType(record));
  area.files = AddFiles(&the.plan, count);
  for (std::size_t f = 0; f < count; ++f) {
    FilePlan& file = area.files[f];
    PlanMove(Join({newBase, extensions[f]}), Join({oldPath, extensions[f]}), &file);
    if (!PlannedToMove(file)) continue;
    platform::FileState found;
    if (int code = PlannedSourceState(&file, &found); code != 0) RuntimeAbort(code);
    SetSource(&the.plan, &file, found);
  }
}

AreaPlan* PlanOf(std::size_t index) {
  // Looked up in table order, so a cursor finds each plan at once.
  std::vector<AreaPlan>& areas = the.plan.areas;
  std::size_t& at = the.cursor;
  if (at >= areas.size() || areas[at].index > index) at = 0;
  while (at < areas.size() && areas[at].index < index) ++at;
  if (at < areas.size() && areas[at].index == index) return &areas[at];
  return nullptr;
}

AreaPlan* PlansEnd() { return the.plan.areas.data() + the.plan.areas.size(); }

void SettlePlans() {
  platform::DropListings();
  SettleSources();
  SettleClaims();
}

std::string BaseFileThatIs(const platform::FileState& file) {
  for (const AreaPlan& area : the.plan.areas)
    for (std::size_t f = 0; f < area.fileCount; ++f) {
      const FilePlan& source = area.files[f];
      if (source.sourceKnown && source.sourceVolume == file.volume && source.sourceId == file.id)
        return FromPath(area.files[f]);
    }
  return {};
}
