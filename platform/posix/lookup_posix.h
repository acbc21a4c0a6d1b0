// How a stored drive-letter path reaches the Linux file system: the drive
// map, and a lookup that finds names whatever their letter case, as
// Windows and Wine do, and 8-bit names where Wine put them. Internal to
// the POSIX side.
#ifndef PATHHOP_PLATFORM_POSIX_LOOKUP_POSIX_H_
#define PATHHOP_PLATFORM_POSIX_LOOKUP_POSIX_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::posix {

// A stored path taken apart: the directory its drive maps to ("." for a
// path without a drive letter), its directory components and its name.
struct MappedPath {
  std::string root;
  std::vector<std::string> dirs;
  std::string name;
};

// Wine's dosdevices link of the drive letter in ${WINEPREFIX:-$HOME/.wine},
// whether it exists or not; empty when neither variable is set.
std::string WineDevice(char letter);
// The directory drive letter maps to: PATHHOP_DRIVE_<letter>, else Wine's
// dosdevices link when it exists; empty when the drive is not mapped.
std::string DriveRoot(char letter);

// Splits a stored path; false when its drive is not mapped.
bool MapStoredPath(const std::string& stored, MappedPath* mapped);

// The directory of a mapped path on disk, each component found in its
// exact spelling or else case-insensitively: 0, 3 when one is missing, or
// the error code of a directory listing that could not be read.
int FindDirectory(const MappedPath& mapped, std::string* directory);

// The directory and name on disk that a stored path maps to, with the
// directory's listing read: 0, 3 when the directory is missing or its
// drive is not mapped, or the code of a listing that could not be read.
int FindListedDirectory(const std::string& stored, std::string* directory, std::string* name);

// Reads the listing of directory unless it is known: 0, or the error code
// of a listing that could not be read, which is not remembered (the next
// lookup reads it again). Call it before a lookup whose answer matters.
int ReadListing(const std::string& directory);

// The entry of directory named name on disk: the exact spelling when it
// exists, else Wine's spelling of an 8-bit name, else the first
// case-insensitive match in byte order of the one, then of the other;
// empty when there is none or the listing cannot be read. Lists the
// directory at most once per run.
std::string FindEntry(const std::string& directory, const std::string& name);

// Whether actual, a name found on disk for stored, is Wine's spelling of
// it in any letter case.
bool IsWineSpelling(const std::string& actual, const std::string& stored);

// Whether the remembered listing of directory says that name, in its
// exact spelling, is a plain file, on a file system whose listings give
// the type and inode that lstat gives; *identity then gets its device and
// inode. False where it cannot tell (a link, a type or file system the
// listing does not tell, a name the program moved there itself): the
// caller asks the file system.
bool ListedPlainFile(const std::string& directory, const std::string& name,
                     std::pair<std::uint64_t, std::uint64_t>* identity);

// A handle of directory (O_PATH) for calls relative to it, opened once
// for the run; -1 where it cannot be opened or more than
// kMostDirectoryHandles would be open: the caller goes by path.
constexpr std::size_t kMostDirectoryHandles = 64;
int DirectoryHandle(const std::string& directory);

// The handle of directory that the run has opened already, or -1.
int OpenedDirectoryHandle(const std::string& directory);

// Keeps the remembered listings in step with the program's own moves.
void NoteAdded(const std::string& directory, const std::string& name);
void NoteRemoved(const std::string& directory, const std::string& name);

// Counts of listings read, for tests of the once-per-directory rule.
int ListingsRead();

// The letter case of names on disk, by the fold of this build
// (FoldedChar: ASCII letters only, the 8-bit bytes as they are), with
// which the listings compare names (SameFolded, platform/fold.h).
bool HasUpperCase(const std::string& name);
std::string LowerCase(std::string name);
// A drive letter in upper case, as its variable spells it.
char UpperChar(char c);

// Whether a stored path begins with a drive letter and a colon.
bool HasDriveLetter(std::string_view stored);

}  // namespace platform::posix

#endif  // PATHHOP_PLATFORM_POSIX_LOOKUP_POSIX_H_
