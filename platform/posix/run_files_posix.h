// What the POSIX side keeps of the files a run looks at, in one struct
// whose life BeginRunFiles begins and EndRunFiles ends (platform.h): the
// listings read and the directories resolved, the drive map, the
// directory handles, each directory's volume, the copies
// still to flush, the files open elsewhere at the last look and whether
// leases tell of such files. Internal to the POSIX side.
#ifndef PATHHOP_PLATFORM_POSIX_RUN_FILES_POSIX_H_
#define PATHHOP_PLATFORM_POSIX_RUN_FILES_POSIX_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/slot_table.h"

namespace platform::posix {

// The names of one directory, found through a slot table
// (platform/slot_table.h) keyed by the hash of the folded name
// (platform/fold.h): four bytes a slot, at most half of them used. The
// names are in the listing's own arena, each followed by what the listing
// said of it: its type (d_type) and, where the type is known, its inode
// (d_ino), which are what lstat would give on the file systems that the
// listing trusts; names the program added itself say DT_UNKNOWN and carry
// no inode (lookup_posix.cc). The arena goes with the listing.
struct Listing {
  std::string names;
  SlotTable table;           // each name by its place in names
  bool trusted = false;      // d_type and d_ino equal what lstat gives
  std::uint64_t device = 0;  // the directory's device
};

// One of the two listings looked up last.
struct Recent {
  std::string directory;
  Listing* listing = nullptr;
};

// One of the two directories of stored paths found last, by the stored
// text up to and with the last separator.
struct FoundDirectory {
  std::string stored;
  std::string directory;
};

// The device and the mount of a directory, looked up once: a device of -1
// when the lookup failed (move_posix.cc).
struct DirectoryVolume {
  std::int64_t device = 0;
  std::uint64_t mount = 0;
};

// One of the two directories whose volume was asked for last.
struct RecentVolume {
  std::string directory;
  DirectoryVolume volume;
};

// The destination file system of copies made since the last FlushCopies,
// by a descriptor opened before the first copy into it, so that syncfs
// reports every write-back error of those copies.
// flushEach where syncfs does not reach the copies' bytes (FUSE, network
// file systems): there each copy is flushed on its own.
struct PendingVolume {
  dev_t device;
  int descriptor;
  bool flushEach;
};

// A file system that refuses the calls that rename without replacing
// (a FAT or exFAT disk through FUSE), by the device of its files, so that
// a refused call is not tried again for every file (move_posix.cc).
struct ExclusiveRefusal {
  dev_t device;
  bool noFlag;  // renameat2 refuses RENAME_NOREPLACE
  bool noLink;  // link(2) refuses too
};

// What a pair of file systems, by the devices of a source and its copy,
// refused of the ways to copy in the kernel or to find holes, so that a
// refused call is made once a pair rather than once a file
// (move_posix.cc).
struct CopyRefusal {
  dev_t from, to;
  bool noRange;     // copy_file_range refuses the pair (EXDEV between file systems)
  bool noSendfile;  // sendfile refuses it too: pread and pwrite
  bool noHoles;     // the source's file system cannot tell holes (SEEK_DATA)
};

struct RunFiles {
  std::unordered_map<std::string, Listing> listings;
  int listingsRead = 0;
  // Resolved directories by their mapped spelling; empty when missing.
  std::unordered_map<std::string, std::string> directories;
  std::map<char, std::string> driveRoots;
  // Handles of the directories that moves go between, by their path; -1
  // for one that could not be opened or did not fit.
  std::unordered_map<std::string, int> handles;
  // The two listings looked up last, since a move asks for its source and
  // destination directories over and over; map elements keep their address.
  Recent recent[2];
  int older = 0;
  FoundDirectory foundDirectories[2];
  int olderFound = 0;
  // The volumes of directories by their path; a move asks for the same two
  // over and over.
  std::unordered_map<std::string, DirectoryVolume> volumes;
  RecentVolume recentVolumes[2];
  int olderVolume = 0;
  std::vector<PendingVolume> pendingVolumes;
  std::vector<ExclusiveRefusal> exclusiveRefusals;
  std::vector<CopyRefusal> copyRefusals;
  // The files (volume, inode) other processes had open at the last
  // FindOpeners, sorted (lock_posix.cc).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> openers;
  // Whether the kernel's write lease counts read-only openers: 0 not yet
  // known, 1 it does, -1 it does not and no lease tells (lock_posix.cc).
  int leasesTell = 0;
};

extern RunFiles runFiles;

// The write lease on fd, where leases are known to tell (leasesTell > 0):
// kOpened while another open file description of the file exists
// (lock_posix.cc).
LeaseAnswer LeaseOnOpenFile(int fd);

}  // namespace platform::posix

#endif  // PATHHOP_PLATFORM_POSIX_RUN_FILES_POSIX_H_
