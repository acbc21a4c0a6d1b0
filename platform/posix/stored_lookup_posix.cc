// Stored names looked up as a move looks them up, changing nothing: the
// drive map, the directory and the entry's spelling on disk.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/lookup_posix.h"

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
// there, as spelled on disk, then the rest as stored.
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
  for (std::size_t k = known; k < mapped.dirs.size(); ++k)
    found += (found.empty() || found.back() == '/' ? "" : "/") + mapped.dirs[k];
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
