// The names and directory numbers of the planned files (file_plan.h).
#include "run/journal/file_plan.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// The names of planned files, in one arena, each FilePlan holding the
// place of its two: a few bytes a name instead of a string each. Each
// name follows its length: one byte below kSameName, else 255 and four
// bytes.
// Names may hold any byte (a journal's are read as they stand). The
// source's name comes first; the destination's follows, or a length byte
// of kSameName where it is the source's. Place 0 holds both names empty.
struct FilePlanNames {
  std::string arena;
  std::vector<const std::string*> directories;  // by number; the keys of ids
  std::unordered_map<std::string, std::uint32_t> ids;
  // PlanMove's answer, kept so that its strings keep their room.
  platform::PlannedMove found;
};
FilePlanNames names;

constexpr unsigned char kSameName = 254;
constexpr std::size_t kMostNames = (std::size_t{1} << 28) - 1;
constexpr std::uint32_t kCodeBits = (1u << 30) - 1;

void AppendName(std::string_view name) {
  std::string& arena = names.arena;
  if (name.size() < kSameName) {
    arena.push_back(static_cast<char>(name.size()));
  } else {
    arena.push_back(static_cast<char>(255));
    for (int i = 0; i < 4; ++i) arena.push_back(static_cast<char>(name.size() >> (8 * i)));
  }
  arena.append(name);
}

// The name at *at, which then moves past it.
std::string_view NameAt(std::size_t* at) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(names.arena.data()) + *at;
  std::size_t head = 1, length = bytes[0];
  if (length == 255) {
    head = 5;
    length = 0;
    for (int i = 0; i < 4; ++i) length |= std::size_t{bytes[1 + i]} << (8 * i);
  }
  *at += head + length;
  return std::string_view(reinterpret_cast<const char*>(bytes + head), length);
}

std::string_view FromView(const FilePlan& plan) {
  if (plan.namesAt == 0) return {};
  std::size_t at = plan.namesAt - 1;
  return NameAt(&at);
}

std::string_view ToView(const FilePlan& plan) {
  if (plan.namesAt == 0) return {};
  std::size_t at = plan.namesAt - 1;
  std::string_view from = NameAt(&at);
  return static_cast<unsigned char>(names.arena[at]) == kSameName ? from : NameAt(&at);
}

}  // namespace

void EndFilePlans() { names = FilePlanNames{}; }

bool SetFileNames(FilePlan* plan, const std::string& from, const std::string& to) {
  plan->namesAt = 0;
  if (from.empty() && to.empty()) return true;
  std::size_t at = names.arena.size() + 1;
  if (at + 10 + from.size() + to.size() > kMostNames) return false;
  AppendName(from);
  if (to == from) names.arena.push_back(static_cast<char>(kSameName));
  else AppendName(to);
  plan->namesAt = static_cast<std::uint32_t>(at) & kMostNames;
  return true;
}

std::string FromName(const FilePlan& plan) { return std::string(FromView(plan)); }

std::string ToName(const FilePlan& plan) { return std::string(ToView(plan)); }

void PrefetchNames(const FilePlan& plan) {
  if (plan.namesAt != 0) __builtin_prefetch(names.arena.data() + plan.namesAt - 1);
}

std::uint32_t DirectoryId(const std::string& directory) {
  if (names.directories.empty())
    names.directories.push_back(&names.ids.emplace("", 0).first->first);
  // Found before it is added: an emplace makes its node first.
  if (auto known = names.ids.find(directory); known != names.ids.end()) return known->second;
  auto number = static_cast<std::uint32_t>(names.directories.size());
  auto at = names.ids.emplace(directory, number).first;
  names.directories.push_back(&at->first);
  return at->second;
}

const std::string& DirectoryName(std::uint32_t id) {
  if (names.directories.empty()) DirectoryId("");
  return id < names.directories.size() ? *names.directories[id] : *names.directories[0];
}

std::string FromPath(const FilePlan& plan) {
  return platform::PathIn(DirectoryName(plan.fromDir), FromName(plan));
}

std::string ToPath(const FilePlan& plan) {
  return platform::PathIn(DirectoryName(plan.toDir), ToName(plan));
}

void PlanMove(const std::string& destination, const std::string& source, FilePlan* plan) {
  platform::PlannedMove& found = names.found;
  platform::PlanMove(destination, source, &found);
  *plan = FilePlan{};
  plan->fromDir = DirectoryId(found.fromDir);
  plan->toDir = DirectoryId(found.toDir);
  // Always room: the names a lookup finds are a few hundred bytes at most.
  SetFileNames(plan, found.fromName, found.toName);
  plan->lookupCode = static_cast<std::uint32_t>(found.lookupCode) & kCodeBits;
  plan->sourceFound = found.sourceFound;
  plan->targetTaken = found.targetTaken;
  plan->onItself = found.onItself;
}

int PlannedSourceState(FilePlan* plan, platform::FileState* state) {
  platform::PlannedMove move = MoveOf(*plan);
  int code = platform::PlannedSourceState(&move, state);
  plan->sourceListed = move.sourceListed;
  return code;
}

platform::PlannedMove MoveOf(const FilePlan& plan) {
  platform::PlannedMove move;
  move.fromDir = DirectoryName(plan.fromDir);
  move.fromName = FromView(plan);
  move.toDir = DirectoryName(plan.toDir);
  move.toName = ToView(plan);
  move.lookupCode = static_cast<int>(plan.lookupCode);
  move.sourceFound = plan.sourceFound;
  move.targetTaken = plan.targetTaken;
  move.onItself = plan.onItself;
  move.sourceListed = plan.sourceListed;
  move.sourceVolume = plan.sourceVolume;
  move.sourceId = plan.sourceId;
  return move;
}
