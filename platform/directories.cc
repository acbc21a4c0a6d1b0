// Directories by number (DirectoryId), the same on both sides.
#include <string>

#include "platform/directories.h"
#include "platform/platform.h"

namespace platform {

std::uint32_t DirectoryId(const std::string& directory) {
  DirectoryNames& table = RunDirectoryNames();
  if (table.names.empty()) table.names.push_back(&table.ids.emplace("", 0).first->first);
  auto [at, added] =
      table.ids.emplace(directory, static_cast<std::uint32_t>(table.names.size()));
  if (added) table.names.push_back(&at->first);
  return at->second;
}

const std::string& DirectoryName(std::uint32_t id) {
  const DirectoryNames& table = RunDirectoryNames();
  if (table.names.empty()) DirectoryId("");
  return id < table.names.size() ? *table.names[id] : *table.names[0];
}

}  // namespace platform
