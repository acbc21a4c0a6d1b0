#include "platform/posix/lookup_posix.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <string_view>
#include <set>
#include <unordered_map>
#include <utility>

namespace platform::posix {
namespace {

struct Listing {
  std::set<std::string> names;
  // (lower-cased name, name): the first entry of a folded name is its
  // first match in byte order.
  std::set<std::pair<std::string, std::string>> folded;
};

std::unordered_map<std::string, Listing> listings;
// Resolved directories by their mapped spelling; empty when missing.
std::unordered_map<std::string, std::string> directories;
std::map<char, std::string> driveRoots;
int listingsRead = 0;

char LowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

Listing& ListingOf(const std::string& directory) {
  auto found = listings.find(directory);
  if (found != listings.end()) return found->second;
  Listing& listing = listings[directory];
  ++listingsRead;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return listing;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.names.insert(name);
    listing.folded.emplace(LowerCase(name), name);
  }
  closedir(dir);
  return listing;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// The component under directory, exact spelling first.
std::string ResolveComponent(const std::string& directory,
                             const std::string& component) {
  std::string exact = Join(directory, component);
  if (IsDirectory(exact)) return exact;
  std::string name = FindEntry(directory, component);
  if (name.empty()) return "";
  std::string path = Join(directory, name);
  return IsDirectory(path) ? path : "";
}

}  // namespace

bool HasUpperCase(const std::string& name) {
  for (char c : name)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

std::string LowerCase(std::string name) {
  for (char& c : name) c = LowerChar(c);
  return name;
}

std::string DriveRoot(char letter) {
  letter = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
  auto known = driveRoots.find(letter);
  if (known != driveRoots.end()) return known->second;
  std::string root;
  std::string variable = std::string("PATHHOP_DRIVE_") + letter;
  if (const char* mapped = getenv(variable.c_str()); mapped && *mapped) {
    root = mapped;
  } else {
    std::string prefix;
    if (const char* wine = getenv("WINEPREFIX"); wine && *wine) {
      prefix = wine;
    } else if (const char* home = getenv("HOME"); home && *home) {
      prefix = std::string(home) + "/.wine";
    }
    std::string device = prefix + "/dosdevices/" + LowerChar(letter) + ":";
    if (!prefix.empty() && IsDirectory(device)) root = device;
  }
  driveRoots[letter] = root;
  return root;
}

bool MapStoredPath(const std::string& stored, MappedPath* mapped) {
  bool letter = stored.size() >= 2 && stored[1] == ':' &&
                ((stored[0] >= 'A' && stored[0] <= 'Z') ||
                 (stored[0] >= 'a' && stored[0] <= 'z'));
  bool rooted = !stored.empty() && (stored[0] == '\\' || stored[0] == '/');
  std::string_view rest = stored;
  if (letter) {
    mapped->root = DriveRoot(stored[0]);
    if (mapped->root.empty()) return false;
    rest.remove_prefix(2);
  } else {
    mapped->root = std::string(1, rooted ? '/' : '.');
  }
  std::vector<std::string> parts;
  std::string part;
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  mapped->name = part;
  mapped->dirs = std::move(parts);
  return true;
}

bool ResolveDirectory(const MappedPath& mapped, std::string* directory) {
  std::string key = mapped.root;
  std::string path = mapped.root;
  for (const std::string& component : mapped.dirs) {
    key += '/';
    key += component;
    auto known = directories.find(key);
    if (known != directories.end()) {
      path = known->second;
    } else {
      path = ResolveComponent(path, component);
      directories[key] = path;
    }
    if (path.empty()) return false;
  }
  if (mapped.dirs.empty()) {
    auto known = directories.find(key);
    if (known == directories.end())
      known = directories.emplace(key, IsDirectory(path) ? path : "").first;
    path = known->second;
    if (path.empty()) return false;
  }
  *directory = path;
  return true;
}

std::string FindEntry(const std::string& directory, const std::string& name) {
  const Listing& listing = ListingOf(directory);
  if (listing.names.count(name)) return name;
  std::string folded = LowerCase(name);
  auto match = listing.folded.lower_bound({folded, ""});
  if (match == listing.folded.end() || match->first != folded) return "";
  return match->second;
}

bool IsListed(const std::string& directory) { return listings.count(directory) != 0; }

bool HasEntryFolded(const std::string& directory, const std::string& name) {
  const Listing& listing = ListingOf(directory);
  std::string folded = LowerCase(name);
  auto match = listing.folded.lower_bound({folded, ""});
  return match != listing.folded.end() && match->first == folded;
}

void NoteAdded(const std::string& directory, const std::string& name) {
  auto found = listings.find(directory);
  if (found == listings.end()) return;
  found->second.names.insert(name);
  found->second.folded.emplace(LowerCase(name), name);
}

void NoteRemoved(const std::string& directory, const std::string& name) {
  auto found = listings.find(directory);
  if (found == listings.end()) return;
  found->second.names.erase(name);
  found->second.folded.erase({LowerCase(name), name});
}

void ForgetListings() {
  listings.clear();
  directories.clear();
  driveRoots.clear();
  listingsRead = 0;
}

int ListingsRead() { return listingsRead; }

}  // namespace platform::posix
