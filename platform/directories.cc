// Directories by number (DirectoryId) and the names of planned files
// (FileNameAt), the same on both sides.
#include <string>

#include "platform/directories.h"
#include "platform/platform.h"

namespace platform {

std::uint32_t DirectoryId(const std::string& directory) {
  DirectoryNames& table = RunDirectoryNames();
  if (table.names.empty()) table.names.push_back(&table.ids.emplace("", 0).first->first);
  // Found before it is added: an emplace makes its node first.
  if (auto known = table.ids.find(directory); known != table.ids.end()) return known->second;
  auto at = table.ids.emplace(directory, static_cast<std::uint32_t>(table.names.size())).first;
  table.names.push_back(&at->first);
  return at->second;
}

const std::string& DirectoryName(std::uint32_t id) {
  const DirectoryNames& table = RunDirectoryNames();
  if (table.names.empty()) DirectoryId("");
  return id < table.names.size() ? *table.names[id] : *table.names[0];
}

// Each name in the arena follows its length: one byte below 255, else 255
// and four bytes. Names may hold any byte (a journal's are read as they
// stand).
std::uint32_t AppendFileName(std::string_view name) {
  std::string& arena = RunDirectoryNames().fileNames;
  auto at = static_cast<std::uint32_t>(arena.size() + 1);
  if (name.size() < 255) {
    arena.push_back(static_cast<char>(name.size()));
  } else {
    arena.push_back(static_cast<char>(255));
    for (int i = 0; i < 4; ++i) arena.push_back(static_cast<char>(name.size() >> (8 * i)));
  }
  arena.append(name);
  return at;
}

std::uint32_t FileNameAt(const std::string& name) {
  return name.empty() ? 0 : AppendFileName(name);
}

namespace {

// The length of the name at a place and the bytes of its length.
std::size_t NameLength(const unsigned char* bytes, std::size_t* head) {
  *head = 1;
  if (bytes[0] != 255) return bytes[0];
  *head = 5;
  std::size_t length = 0;
  for (int i = 0; i < 4; ++i) length |= std::size_t{bytes[1 + i]} << (8 * i);
  return length;
}

}  // namespace

std::string_view FileNameView(std::uint32_t at) {
  const std::string& arena = RunDirectoryNames().fileNames;
  if (at == 0 || at > arena.size()) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(arena.data()) + at - 1;
  std::size_t head = 0;
  std::size_t length = NameLength(bytes, &head);
  return std::string_view(reinterpret_cast<const char*>(bytes + head), length);
}

std::size_t AfterFileName(std::uint32_t at) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(RunDirectoryNames().fileNames.data());
  std::size_t head = 0;
  std::size_t length = NameLength(bytes + at - 1, &head);
  return at - 1 + head + length;
}

std::string FileNameOf(std::uint32_t at) { return std::string(FileNameView(at)); }

void PrefetchNames(const FilePlan& plan) {
  const char* arena = RunDirectoryNames().fileNames.data();
  if (plan.fromNameAt != 0) __builtin_prefetch(arena + plan.fromNameAt - 1);
  if (plan.toNameAt != 0 && plan.toNameAt != plan.fromNameAt)
    __builtin_prefetch(arena + plan.toNameAt - 1);
}

void SetFileNames(FilePlan* plan, const std::string& from, const std::string& to) {
  plan->fromNameAt = FileNameAt(from);
  plan->toNameAt = to == from ? plan->fromNameAt : FileNameAt(to);
}

void SetFileNamesAt(FilePlan* plan, std::uint32_t fromAt, const std::string& from,
                    const std::string& to) {
  plan->fromNameAt = fromAt;
  plan->toNameAt = to == from ? fromAt : FileNameAt(to);
}

}  // namespace platform
