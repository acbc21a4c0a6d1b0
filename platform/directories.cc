#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

std::vector<const std::string*> names;
std::unordered_map<std::string, std::uint32_t> ids;

}  // namespace

std::uint32_t DirectoryId(const std::string& directory) {
  if (names.empty()) names.push_back(&ids.emplace("", 0).first->first);
  auto [at, added] = ids.emplace(directory, static_cast<std::uint32_t>(names.size()));
  if (added) names.push_back(&at->first);
  return at->second;
}

void ForgetDirectories() {
  names.clear();
  ids.clear();
}

const std::string& DirectoryName(std::uint32_t id) {
  if (names.empty()) DirectoryId("");
  return id < names.size() ? *names[id] : *names[0];
}

}  // namespace platform
