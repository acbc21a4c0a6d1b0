// The plan of a run: every change it will make, found before the first
// one. Of two planned moves of one file the later finds it gone, of two
// to one name the later finds it taken, as the mover would; the journal
// is written from this plan.
#include "run/journal/plan.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "common/abort.h"
#include "common/text.h"
#include "config/layout.h"
#include "platform/move_protocol.h"
#include "platform/platform.h"
#include "run/journal/state.h"
#include "run/move/base_files.h"

namespace {

// Destinations that planned moves will take, by a hash of their directory
// and their name in lower case: of two moves to one name, the later finds
// it taken.
struct Claim {
  std::uint64_t hash;
  std::uint32_t area, file;
};
// The files that planned moves take away, by their identity on disk: of
// two moves of one file (a base listed twice, in any spelling), the later
// finds it gone, as the mover would.
struct Source {
  std::uint64_t volume, id;
  std::uint32_t area, file;
};
// The later of two moves of one file, and the earlier move that takes it.
struct Shared {
  std::uint32_t area, file, takerArea, takerFile;
};

// The plan and what settling it needs, from BeginPlan to EndPlan.
struct PlanState {
  RunPlan plan;
  std::vector<Claim> claims;
  std::vector<Source> sources;
  std::vector<Shared> shared;  // sorted by area and file
  std::size_t cursor = 0;  // PlanOf's last find
};
PlanState the;

std::string Folded(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

std::uint64_t ClaimHash(const platform::FilePlan& file) {
  std::string key = Folded(platform::ToName(file));
  return Checksum(reinterpret_cast<const unsigned char*>(key.data()), key.size()) ^
         (std::uint64_t{file.toDir} * 0x9E3779B97F4A7C15ull);
}

platform::FilePlan& ClaimedFile(const Claim& claim) {
  return the.plan.areas[claim.area].files[claim.file];
}

platform::FilePlan& FileOf(std::uint32_t area, std::uint32_t file) {
  return the.plan.areas[area].files[file];
}

// Whether the file was planned to move, with its source found: what
// claims a destination and takes its source away.
bool PlannedToMove(const platform::FilePlan& file) {
  return file.sourceFound && file.lookupCode == 0 && !file.onItself;
}

// The sources and claims are gathered from the plan once it is whole, one
// list at a time, after the listings that made it have gone.
void GatherSources() {
  std::size_t count = 0;
  for (const AreaPlan& area : the.plan.areas)
    for (const platform::FilePlan& file : area.files) count += PlannedToMove(file);
  the.sources.reserve(count);
  for (std::uint32_t a = 0; a < the.plan.areas.size(); ++a)
    for (std::uint32_t f = 0; f < the.plan.areas[a].files.size(); ++f) {
      const platform::FilePlan& file = the.plan.areas[a].files[f];
      if (PlannedToMove(file) && file.sourceKnown)
        the.sources.push_back({file.sourceVolume, file.sourceId, a, f});
    }
}

// Marks every planned move of a file that an earlier move of the run takes
// away as finding no source: it fails with "File not found", and the
// journal has it as not there.
void SettleSources() {
  GatherSources();
  std::sort(the.sources.begin(), the.sources.end(), [](const Source& a, const Source& b) {
    return std::tie(a.volume, a.id, a.area, a.file) < std::tie(b.volume, b.id, b.area, b.file);
  });
  for (std::size_t first = 0; first < the.sources.size();) {
    std::size_t end = first + 1;
    while (end < the.sources.size() && the.sources[end].volume == the.sources[first].volume &&
           the.sources[end].id == the.sources[first].id)
      ++end;
    const Source* taker = nullptr;
    for (std::size_t i = first; i < end; ++i) {
      platform::FilePlan& file = FileOf(the.sources[i].area, the.sources[i].file);
      if (taker != nullptr) {
        file.sourceFound = false;
        the.shared.push_back({the.sources[i].area, the.sources[i].file, taker->area, taker->file});
      } else if (platform::PlannedRefusal(file) < 0) {
        taker = &the.sources[i];
      }
    }
    first = end;
  }
  std::sort(the.shared.begin(), the.shared.end(), [](const Shared& a, const Shared& b) {
    return std::tie(a.area, a.file) < std::tie(b.area, b.file);
  });
  the.sources.clear();
  the.sources.shrink_to_fit();
}

// Every planned move to a free name claims it, the later of two moves of
// one file too (SettleSources has marked it as finding no source).
void GatherClaims() {
  std::size_t count = 0;
  for (const AreaPlan& area : the.plan.areas)
    for (const platform::FilePlan& file : area.files) count += PlannedToMove(file);
  the.claims.reserve(count);
  auto shared = the.shared.begin();
  for (std::uint32_t a = 0; a < the.plan.areas.size(); ++a)
    for (std::uint32_t f = 0; f < the.plan.areas[a].files.size(); ++f) {
      const platform::FilePlan& file = the.plan.areas[a].files[f];
      bool taken = shared != the.shared.end() && shared->area == a && shared->file == f;
      if (taken) ++shared;
      if (file.targetTaken || !(file.sourceFound || taken) || file.lookupCode != 0 ||
          file.onItself)
        continue;
      the.claims.push_back({ClaimHash(file), a, f});
    }
}

// Marks every planned move to a name that an earlier move of the run will
// take as taken, as the mover would find it.
void SettleClaims() {
  GatherClaims();
  std::sort(the.claims.begin(), the.claims.end(), [](const Claim& a, const Claim& b) {
    return std::tie(a.hash, a.area, a.file) < std::tie(b.hash, b.area, b.file);
  });
  for (std::size_t first = 0; first < the.claims.size();) {
    std::size_t end = first + 1;
    while (end < the.claims.size() && the.claims[end].hash == the.claims[first].hash) ++end;
    for (std::size_t i = first + 1; i < end; ++i) {
      platform::FilePlan& later = ClaimedFile(the.claims[i]);
      for (std::size_t j = first; j < i; ++j) {
        const platform::FilePlan& earlier = ClaimedFile(the.claims[j]);
        if (!earlier.targetTaken && earlier.sourceFound && earlier.toDir == later.toDir &&
            Folded(platform::ToName(earlier)) == Folded(platform::ToName(later)))
          later.targetTaken = true;
      }
    }
    first = end;
  }
  the.claims.clear();
  the.claims.shrink_to_fit();
}

}  // namespace

void BeginPlan() { the = PlanState{}; }

void EndPlan() { the = PlanState{}; }

RunPlan& ThePlan() { return the.plan; }

bool SharedSourcesMoved(const AreaPlan& area) {
  auto index = static_cast<std::uint32_t>(&area - the.plan.areas.data());
  auto at = std::lower_bound(the.shared.begin(), the.shared.end(), index,
                             [](const Shared& s, std::uint32_t i) { return s.area < i; });
  for (; at != the.shared.end() && at->area == index; ++at)
    if (!the.plan.areas[at->takerArea].moved[at->takerFile]) return false;
  return true;
}

bool AnyMoved(const AreaPlan& area) {
  for (std::size_t f = 0; f < area.fileCount; ++f)
    if (area.moved[f]) return true;
  return false;
}

void ReservePlans(std::size_t count) { the.plan.areas.reserve(count); }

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
  area.files.resize(count);
  for (std::size_t f = 0; f < count; ++f) {
    platform::FilePlan& file = area.files[f];
    platform::PlanMove(Join({newBase, extensions[f]}), Join({oldPath, extensions[f]}), &file);
    if (!PlannedToMove(file)) continue;
    if (int code = platform::PlannedSourceState(&file); code != 0) RuntimeAbort(code);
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
      const platform::FilePlan& source = area.files[f];
      if (source.sourceKnown && source.sourceVolume == file.volume && source.sourceId == file.id)
        return platform::FromPath(area.files[f]);
    }
  return {};
}
