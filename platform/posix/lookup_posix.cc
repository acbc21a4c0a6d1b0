// Stored drive-letter paths found on the Linux file system (see
// lookup_posix.h), and the lookup of a stored name for a preview.
#include "platform/posix/lookup_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/fold.h"
#include "platform/platform.h"
#include "platform/posix/codepage_posix.h"
#include "platform/posix/run_files_posix.h"
#include "platform/slot_table.h"

namespace platform::posix {
namespace {

// Each name in a listing's arena follows its length: one byte below 255,
// else 255 and four bytes; a slot holds its place.
std::uint32_t AppendName(Listing* listing, std::string_view name) {
  std::string& arena = listing->names;
  auto at = static_cast<std::uint32_t>(arena.size());
  if (name.size() < 255) {
    arena.push_back(static_cast<char>(name.size()));
  } else {
    arena.push_back(static_cast<char>(255));
    for (int i = 0; i < 4; ++i) arena.push_back(static_cast<char>(name.size() >> (8 * i)));
  }
  arena.append(name);
  return at;
}

// The length of the name at a place and the bytes of its length.
std::size_t NameLength(const unsigned char* bytes, std::size_t* head) {
  *head = 1;
  if (bytes[0] != 255) return bytes[0];
  *head = 5;
  std::size_t length = 0;
  for (int i = 0; i < 4; ++i) length |= std::size_t{bytes[1 + i]} << (8 * i);
  return length;
}

std::string_view NameAt(const Listing& listing, std::uint32_t at) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(listing.names.data()) + at;
  std::size_t head = 0;
  std::size_t length = NameLength(bytes, &head);
  return std::string_view(reinterpret_cast<const char*>(bytes + head), length);
}

// Where what the listing said of the name at a place begins: its type
// byte, with kWideInode set where an inode of eight bytes follows rather
// than one of four.
constexpr unsigned char kWideInode = 0x80;
std::size_t FactsAt(const Listing& listing, std::uint32_t at) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(listing.names.data());
  std::size_t head = 0;
  std::size_t length = NameLength(bytes + at, &head);
  return at + head + length;
}

// The bytes an entry takes in the arena beyond its name: its type byte,
// and its inode where the type is known (an unknown type says nothing
// that lstat would, so its inode is never read).
std::size_t EntryExtra(unsigned char facts) {
  if (facts == DT_UNKNOWN) return 1;
  return 1 + ((facts & kWideInode) != 0 ? sizeof(std::uint64_t) : sizeof(std::uint32_t));
}

// Appends name with what the listing said of it to the listing's arena;
// gives its place there. Most inodes take four bytes.
std::uint32_t AppendEntry(Listing* listing, std::string_view name, unsigned char type,
                          std::uint64_t inode) {
  std::uint32_t at = AppendName(listing, name);
  std::string& arena = listing->names;
  bool wide = inode > UINT32_MAX;
  arena.push_back(static_cast<char>(type == DT_UNKNOWN || !wide ? type : type | kWideInode));
  if (type == DT_UNKNOWN) return at;
  char bytes[sizeof inode];
  auto narrow = static_cast<std::uint32_t>(inode);
  if (wide) std::memcpy(bytes, &inode, sizeof inode);
  else std::memcpy(bytes, &narrow, sizeof narrow);
  arena.append(bytes, wide ? sizeof inode : sizeof narrow);
  return at;
}

// Calls visit(slot index) for each live slot whose name folds like name,
// until visit returns true.
template <typename Visit>
void ForEachFolded(const Listing& listing, std::string_view name, Visit visit) {
  const SlotTable& table = listing.table;
  if (table.slots.empty()) return;
  for (std::size_t i = FirstSlot(table, FoldedHash(name)); table.slots[i] != kEmptySlot;
       i = NextSlot(table, i)) {
    std::uint32_t at = table.slots[i];
    if (at != kRemovedSlot && SameFolded(NameAt(listing, at), name) && visit(i)) return;
  }
}

// Fills the name at a place into the empty slot where a look for it ends.
void PlaceName(Listing* listing, std::uint32_t at) {
  SlotTable& table = listing->table;
  std::size_t i = FirstSlot(table, FoldedHash(NameAt(*listing, at)));
  while (table.slots[i] != kEmptySlot) i = NextSlot(table, i);
  FillSlot(&table, i, at);
}

// Keeps the table at most half full, removed slots counted, with room
// for one more name: a table made anew takes the names that live again,
// and the removed ones' slots are freed.
void MakeRoomForName(Listing* listing) {
  std::vector<std::uint32_t> old;
  if (!MakeRoom(&listing->table, &old)) return;
  for (std::uint32_t at : old)
    if (LiveSlot(at)) PlaceName(listing, at);
}

bool HasExact(const Listing& listing, std::string_view name) {
  bool found = false;
  ForEachFolded(listing, name, [&](std::size_t i) {
    found = NameAt(listing, listing.table.slots[i]) == name;
    return found;
  });
  return found;
}

// The place of name in its exact spelling; kEmptySlot when it is not there.
std::uint32_t ExactSlot(const Listing& listing, std::string_view name) {
  std::uint32_t found = kEmptySlot;
  ForEachFolded(listing, name, [&](std::size_t i) {
    if (NameAt(listing, listing.table.slots[i]) != name) return false;
    found = listing.table.slots[i];
    return true;
  });
  return found;
}

void AddName(Listing* listing, std::string_view name) {
  if (std::uint32_t at = ExactSlot(*listing, name); at != kEmptySlot) {
    // Added again by the program: what the listing said is past.
    listing->names[FactsAt(*listing, at)] = static_cast<char>(DT_UNKNOWN);
    return;
  }
  MakeRoomForName(listing);
  PlaceName(listing, AppendEntry(listing, name, DT_UNKNOWN, 0));
}

// Whether the file system of the open directory gives in its listings the
// type and inode that lstat gives: a file system not known to is asked.
bool TrustedListing(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
      return true;
    default:
      return false;
  }
}

void RemoveName(Listing* listing, std::string_view name) {
  ForEachFolded(*listing, name, [&](std::size_t i) {
    if (NameAt(*listing, listing->table.slots[i]) != name) return false;
    RemoveSlot(&listing->table, i);
    return true;
  });
}

// The first name in byte order that folds like name; empty when none.
// With exact, name itself when it is there, in one pass.
std::string FirstFolded(const Listing& listing, std::string_view name, bool exact = false) {
  std::string_view first;
  bool any = false;
  ForEachFolded(listing, name, [&](std::size_t i) {
    std::string_view candidate = NameAt(listing, listing.table.slots[i]);
    if (exact && candidate == name) {
      first = candidate;
      return true;
    }
    if (!any || candidate < first) first = candidate;
    any = true;
    return false;
  });
  return std::string(first);
}

// The listing of directory when it has been read; nullptr otherwise.
Listing* KnownListing(const std::string& directory) {
  for (const Recent& one : runFiles.recent)
    if (one.listing != nullptr && one.directory == directory) return one.listing;
  auto found = runFiles.listings.find(directory);
  if (found == runFiles.listings.end()) return nullptr;
  runFiles.recent[runFiles.older] = {directory, &found->second};
  runFiles.older = 1 - runFiles.older;
  return &found->second;
}

// The listing of directory, read once; nullptr when it cannot be read,
// with errno telling why. A failed listing is not remembered, so that it
// is never taken for an empty directory.
const Listing* ListingOf(const std::string& directory) {
  if (const Listing* known = KnownListing(directory)) return known;
  ++runFiles.listingsRead;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return nullptr;
  Listing listing;
  struct stat st;
  if (fstat(dirfd(dir), &st) == 0 && TrustedListing(dirfd(dir))) {
    listing.trusted = true;
    listing.device = static_cast<std::uint64_t>(st.st_dev);
  }
  // The names go into the arena first, and the table is sized once for
  // as many as there are: a directory names each entry once.
  std::size_t count = 0;
  for (;;) {
    errno = 0;  // readdir tells its end from its failure only by errno
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    AppendEntry(&listing, name, entry->d_type, static_cast<std::uint64_t>(entry->d_ino));
    ++count;
  }
  int failed = errno;
  closedir(dir);
  if (failed != 0) {
    errno = failed;
    return nullptr;
  }
  SizeSlots(&listing.table, count);
  const std::string& arena = listing.names;
  for (std::size_t at = 0; at < arena.size();) {
    PlaceName(&listing, static_cast<std::uint32_t>(at));
    std::size_t facts = FactsAt(listing, static_cast<std::uint32_t>(at));
    at = facts + EntryExtra(static_cast<unsigned char>(arena[facts]));
  }
  return &(runFiles.listings[directory] = std::move(listing));
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The component under directory, exact spelling first: 0 with *path
// empty when it is missing, or the code of a listing that failed.
int ResolveComponent(const std::string& directory, const std::string& component,
                     std::string* path) {
  std::string exact = PathIn(directory, component);
  path->clear();
  if (IsDirectory(exact)) {
    *path = exact;
    return 0;
  }
  if (int code = ReadListing(directory); code != 0) return code;
  std::string name = FindEntry(directory, component);
  if (!name.empty() && IsDirectory(PathIn(directory, name))) *path = PathIn(directory, name);
  return 0;
}

}  // namespace

bool HasDriveLetter(std::string_view stored) {
  return stored.size() >= 2 && stored[1] == ':' &&
         ((stored[0] >= 'A' && stored[0] <= 'Z') || (stored[0] >= 'a' && stored[0] <= 'z'));
}

char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool HasUpperCase(const std::string& name) {
  for (char c : name)
    if (FoldedChar(c) != c) return true;
  return false;
}

std::string LowerCase(std::string name) { return Folded(name); }

std::string WineDevice(char letter) {
  std::string prefix;
  if (const char* wine = getenv("WINEPREFIX"); wine && *wine) {
    prefix = wine;
  } else if (const char* home = getenv("HOME"); home && *home) {
    prefix = std::string(home) + "/.wine";
  }
  if (prefix.empty()) return "";
  return prefix + "/dosdevices/" + FoldedChar(letter) + ":";
}

std::string DriveRoot(char letter) {
  letter = UpperChar(letter);
  auto known = runFiles.driveRoots.find(letter);
  if (known != runFiles.driveRoots.end()) return known->second;
  std::string root;
  std::string variable = std::string("PATHHOP_DRIVE_") + letter;
  if (const char* mapped = getenv(variable.c_str()); mapped && *mapped) {
    root = mapped;
  } else {
    std::string device = WineDevice(letter);
    if (!device.empty() && IsDirectory(device)) root = device;
  }
  runFiles.driveRoots[letter] = root;
  return root;
}

bool MapStoredPath(const std::string& stored, MappedPath* mapped) {
  bool letter = HasDriveLetter(stored);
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

int FindDirectory(const MappedPath& mapped, std::string* directory) {
  std::string key = mapped.root;
  std::string path = mapped.root;
  for (const std::string& component : mapped.dirs) {
    key += '/';
    key += component;
    auto known = runFiles.directories.find(key);
    if (known != runFiles.directories.end()) {
      path = known->second;
    } else {
      std::string next;
      if (int code = ResolveComponent(path, component, &next); code != 0) return code;
      path = next;
      runFiles.directories[key] = path;
    }
    if (path.empty()) return kErrorPathNotFound;
  }
  if (mapped.dirs.empty()) {
    auto known = runFiles.directories.find(key);
    if (known == runFiles.directories.end())
      known = runFiles.directories.emplace(key, IsDirectory(path) ? path : "").first;
    path = known->second;
    if (path.empty()) return kErrorPathNotFound;
  }
  *directory = path;
  return 0;
}

int FindListedDirectory(const std::string& stored, std::string* directory, std::string* name) {
  // The bases of a run sit in few directories: the stored text up to the
  // name, once found with its listing read, is not taken apart again.
  std::size_t cut = stored.find_last_of("\\/");
  std::string_view head;
  if (cut != std::string::npos) {
    head = std::string_view(stored).substr(0, cut + 1);
    for (const FoundDirectory& found : runFiles.foundDirectories) {
      if (found.directory.empty() || found.stored != head) continue;
      *name = stored.substr(cut + 1);
      *directory = found.directory;
      return 0;
    }
  }
  MappedPath mapped;
  bool mappedOk = MapStoredPath(stored, &mapped);
  *name = mapped.name;
  if (!mappedOk) return kErrorPathNotFound;
  if (int code = FindDirectory(mapped, directory); code != 0) return code;
  if (int code = ReadListing(*directory); code != 0) return code;
  if (cut != std::string::npos) {
    runFiles.foundDirectories[runFiles.olderFound] = {std::string(head), *directory};
    runFiles.olderFound = 1 - runFiles.olderFound;
  }
  return 0;
}

// A directory that is not there, the drive's own directory included, is
// a missing path (3), never a missing file.
int ReadListing(const std::string& directory) {
  if (ListingOf(directory) != nullptr) return 0;
  return errno == ENOENT ? kErrorPathNotFound : SystemErrorCode(errno);
}

std::string FindEntry(const std::string& directory, const std::string& name) {
  const Listing* listing = ListingOf(directory);
  if (listing == nullptr) return "";
  // Wine's spelling of an 8-bit name comes after the exact spelling and
  // before the case-insensitive match; an ASCII name has none.
  std::string wine = WineSpelling(name);
  if (wine.empty()) return FirstFolded(*listing, name, true);
  if (HasExact(*listing, name)) return name;
  if (HasExact(*listing, wine)) return wine;
  std::string folded = FirstFolded(*listing, name);
  return folded.empty() ? FirstFolded(*listing, wine) : folded;
}

bool IsWineSpelling(const std::string& actual, const std::string& stored) {
  std::string wine = WineSpelling(stored);
  return !wine.empty() && SameFolded(actual, wine);
}

bool ListedPlainFile(const std::string& directory, const std::string& name,
                     std::pair<std::uint64_t, std::uint64_t>* identity) {
  const Listing* known = KnownListing(directory);
  if (known == nullptr || !known->trusted) return false;
  const Listing& listing = *known;
  std::uint32_t at = ExactSlot(listing, name);
  if (at == kEmptySlot) return false;
  const char* facts = listing.names.data() + FactsAt(listing, at);
  auto type = static_cast<unsigned char>(facts[0]);
  if ((type & ~kWideInode) != DT_REG) return false;
  std::uint64_t inode = 0;
  std::uint32_t narrow = 0;
  if (type & kWideInode) {
    std::memcpy(&inode, facts + 1, sizeof inode);
  } else {
    std::memcpy(&narrow, facts + 1, sizeof narrow);
    inode = narrow;
  }
  *identity = {listing.device, inode};
  return true;
}

void NoteAdded(const std::string& directory, const std::string& name) {
  if (Listing* listing = KnownListing(directory)) AddName(listing, name);
}

void NoteRemoved(const std::string& directory, const std::string& name) {
  if (Listing* listing = KnownListing(directory)) RemoveName(listing, name);
}

int DirectoryHandle(const std::string& directory) {
  auto known = runFiles.handles.find(directory);
  if (known != runFiles.handles.end()) return known->second;
  int fd = runFiles.handles.size() < kMostDirectoryHandles
               ? open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
               : -1;
  runFiles.handles.emplace(directory, fd);
  return fd;
}

int OpenedDirectoryHandle(const std::string& directory) {
  auto known = runFiles.handles.find(directory);
  return known == runFiles.handles.end() ? -1 : known->second;
}

int ListingsRead() { return runFiles.listingsRead; }

}  // namespace platform::posix

// Stored names looked up as a move looks them up, changing nothing: the
// drive map, the directory and the entry's spelling on disk.
namespace platform {
namespace {

// Where the map of a drive came from: its variable when the drive's root
// is the variable's value, else Wine's dosdevices link.
std::string DriveSource(char letter, const std::string& root) {
  std::string variable = std::string("PATHHOP_DRIVE_") + posix::UpperChar(letter);
  const char* mapped = getenv(variable.c_str());
  return mapped != nullptr && root == mapped ? variable : "the Wine prefix";
}

// Where a directory that is not found would be: the part of it that is
// there, as spelled on disk, then the rest as the tosser under Wine would
// make it (Wine's spelling of an 8-bit name, else as stored).
std::string MissingDirectory(const posix::MappedPath& mapped) {
  std::string found = mapped.root;
  std::size_t known = 0;
  for (std::size_t k = 1; k <= mapped.dirs.size(); ++k) {
    posix::MappedPath part{mapped.root, {mapped.dirs.begin(), mapped.dirs.begin() + static_cast<long>(k)}, ""};
    std::string directory;
    if (posix::FindDirectory(part, &directory) != 0) break;
    found = directory;
    known = k;
  }
  for (std::size_t k = known; k < mapped.dirs.size(); ++k) {
    std::string wine = posix::WineSpelling(mapped.dirs[k]);
    found += found.empty() || found.back() == '/' ? "" : "/";
    found += wine.empty() ? mapped.dirs[k] : wine;
  }
  return found;
}

}  // namespace

StoredLookup LookUpStored(const std::string& stored) {
  StoredLookup found;
  posix::MappedPath mapped;
  if (!posix::MapStoredPath(stored, &mapped)) return found;
  found.driveMapped = true;
  if (posix::HasDriveLetter(stored)) found.driveSource = DriveSource(stored[0], mapped.root);
  std::string directory;
  if (posix::FindDirectory(mapped, &directory) != 0) {
    found.local = MissingDirectory(mapped);
    return found;
  }
  found.directoryFound = true;
  found.local = directory;
  if (mapped.name.empty()) return found;
  std::string onDisk = posix::FindEntry(directory, mapped.name);
  found.entryFound = !onDisk.empty();
  found.nameOnDisk = found.entryFound ? onDisk : mapped.name;
  found.local = PathIn(directory, found.nameOnDisk);
  return found;
}

void DropListings() {
  posix::runFiles.listings.clear();
  for (posix::Recent& one : posix::runFiles.recent) one = posix::Recent{};
}

bool DriveVariablesSet() {
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (strncmp(*entry, "PATHHOP_DRIVE_", 14) == 0) return true;
  return false;
}

std::string DriveMapTried(char letter) {
  std::string variable = std::string("PATHHOP_DRIVE_") + posix::UpperChar(letter);
  std::string device = posix::WineDevice(letter);
  if (device.empty()) return variable + " is not set, and neither WINEPREFIX nor HOME is";
  return variable + " is not set and there is no " + device;
}

}  // namespace platform
