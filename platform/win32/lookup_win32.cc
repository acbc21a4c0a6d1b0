// Stored names on Windows, which finds every name whatever its case and
// maps drives itself (see lookup_win32.h).
#include "platform/win32/lookup_win32.h"

#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace platform {

namespace win32 {

// The directory part of path with its final mark, empty for none.
std::string DirectoryOf(const std::string& path) {
  std::size_t mark = path.find_last_of("\\/:");
  return mark == std::string::npos ? "" : path.substr(0, mark + 1);
}

}  // namespace win32

namespace {

using win32::DirectoryOf;

}  // namespace

bool DriveVariablesSet() { return false; }

std::string DriveMapTried(char) { return ""; }

// Windows finds every name whatever its case and maps drives itself, so
// the lookup asks it for the drive, the directory and the name's spelling.
StoredLookup LookUpStored(const std::string& stored) {
  StoredLookup found;
  if (stored.size() >= 2 && stored[1] == ':') {
    const char root[] = {stored[0], ':', '\\', '\0'};
    if (GetDriveTypeA(root) == DRIVE_NO_ROOT_DIR) return found;
  }
  found.driveMapped = true;
  std::string directory = DirectoryOf(stored);
  if (!directory.empty()) {
    DWORD attributes = GetFileAttributesA(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return found;
  }
  found.directoryFound = true;
  found.nameOnDisk = stored.substr(directory.size());
  if (found.nameOnDisk.empty()) return found;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(stored.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  FindClose(search);
  found.entryFound = true;
  found.nameOnDisk = entry.cFileName;
  return found;
}

}  // namespace platform
