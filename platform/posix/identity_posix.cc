// What a later run needs to tell a file or a directory again: its device
// and inode, its birth time, the id of its file system, and the boot that
// the device numbers belong to; whether a name still denotes an open file;
// the current directory and which build this is.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/identity_posix.h"
#include "platform/posix/lookup_posix.h"

namespace platform {
namespace {

int LastError() { return SystemErrorCode(errno); }

void Note(const struct statx& st, FileState* state) {
  state->exists = true;
  state->volume = makedev(st.stx_dev_major, st.stx_dev_minor);
  state->id = st.stx_ino;
  if (st.stx_mask & STATX_BTIME)
    state->birth = static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1000000000u +
                   st.stx_btime.tv_nsec;
}

// statx of path relative to dir: a link itself (flags
// AT_SYMLINK_NOFOLLOW), what it names (0), or an open file (AT_EMPTY_PATH).
int StatAt(int dir, const char* path, int flags, FileState* state) {
  *state = FileState{};
  struct statx st;
  if (statx(dir, path, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return errno == ENOENT ? 0 : LastError();
  Note(st, state);
  return 0;
}

}  // namespace

int StatPath(const std::string& path, FileState* state) {
  return StatAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, state);
}

namespace posix {

int StatNameAt(int dir, const char* name, FileState* state) {
  return StatAt(dir, name, AT_SYMLINK_NOFOLLOW, state);
}

}  // namespace posix

int OpenFileState(File file, FileState* state) {
  return StatAt(static_cast<int>(file), "", AT_EMPTY_PATH, state);
}

// The id statfs gives, where it is the file system's own: ext4 and btrfs
// give one from the file system's UUID (a btrfs subvolume its own), kept
// across boots and devices; xfs and others give the device number, which
// proves nothing a device number does not, and FUSE often none.
std::uint64_t posix::OwnFileSystemId(const std::uint32_t halves[2], dev_t device) {
  std::uint32_t major = gnu_dev_major(device), minor = gnu_dev_minor(device);
  // The kernel's encodings of a device number: the one user space sees
  // (new_encode_dev) and its own (MKDEV).
  std::uint32_t userDevice = (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
  std::uint32_t kernelDevice = major << 20 | minor;
  if (halves[1] == 0 && (halves[0] == 0 || halves[0] == userDevice || halves[0] == kernelDevice))
    return 0;
  return std::uint64_t{halves[0]} << 32 | halves[1];
}

// A directory is the one its path resolves to: a link on the way, or the
// path itself a link (C:\MSG a link to a disk's mount point), stands for
// what it names at this moment, never for the link. One handle answers
// every look, so that they all see the same directory.
int DirectoryState(const std::string& path, FileState* state) {
  *state = FileState{};
  int handle = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (handle < 0) return errno == ENOENT ? 0 : LastError();
  struct statx st;
  struct statfs fs;
  int code = 0;
  if (statx(handle, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0 ||
      fstatfs(handle, &fs) != 0)
    code = LastError();
  close(handle);
  if (code != 0) return code;
  Note(st, state);
  std::uint32_t halves[2];
  static_assert(sizeof halves == sizeof fs.f_fsid);
  std::memcpy(halves, &fs.f_fsid, sizeof halves);
  state->fileSystem = posix::OwnFileSystemId(halves, makedev(st.stx_dev_major, st.stx_dev_minor));
  state->mountRoot = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                     (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return 0;
}

std::string LocalName(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return path;
  char resolved[PATH_MAX];
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (realpath(parent.c_str(), resolved) == nullptr) return path;
  std::string name(resolved);
  if (name != "/") name += '/';
  return name + path.substr(slash + 1);
}

int StillDirectory(const std::string& directory, const FileState& then, bool* same) {
  *same = false;
  FileState now;
  if (int code = DirectoryState(directory, &now); code != 0) return code;
  if (!then.exists || !now.exists || now.volume != then.volume || now.id != then.id) return 0;
  if (then.fileSystem != 0 && now.fileSystem != 0 && then.fileSystem != now.fileSystem) return 0;
  int handle = posix::OpenedDirectoryHandle(directory);
  struct stat st;
  if (handle >= 0 && fstat(handle, &st) != 0) return LastError();
  *same = handle < 0 || (static_cast<std::uint64_t>(st.st_dev) == then.volume &&
                         static_cast<std::uint64_t>(st.st_ino) == then.id);
  return 0;
}

const std::string& BootId() {
  static std::string id = [] {
    std::string text;
    FILE* file = fopen("/proc/sys/kernel/random/boot_id", "re");
    if (file == nullptr) return text;
    char line[64];
    if (fgets(line, sizeof line, file) != nullptr) text.assign(line, strcspn(line, "\n"));
    fclose(file);
    return text;
  }();
  return id;
}

// A birth time, where both have one, tells apart another disk mounted in
// its place whose root has the same number. A device number means the
// same volume only under the same boot and while the disk stays plugged
// in: a disk plugged in again, or xfs after a reboot, comes back under
// another one, and then the directory is the recorded one when it still
// holds the run's files. Without birth times another device number
// cannot be told from another disk, and a later boot goes by the file
// system's id.
DirectoryMatch MatchRecordedDirectory(const FileState& then, const FileState& now, bool sameBoot) {
  bool births = then.birth != 0 && now.birth != 0;
  if (births && then.birth != now.birth) return DirectoryMatch::kOtherBirth;
  if (sameBoot && then.volume == now.volume) return DirectoryMatch::kSame;
  if (births) return DirectoryMatch::kIfItHoldsItsFiles;
  if (sameBoot) return DirectoryMatch::kCannotTell;
  if (then.fileSystem == 0 || now.fileSystem == 0) return DirectoryMatch::kCannotTell;
  return DirectoryMatch::kSame;
}

std::string CurrentDirectory() {
  char name[PATH_MAX];
  if (getcwd(name, sizeof name) == nullptr) return ".";
  return name;
}

char BuildTag() { return 'L'; }

bool NamesFile(const std::string& name, File file) {
  struct stat named, open;
  return stat(name.c_str(), &named) == 0 && fstat(static_cast<int>(file), &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace platform
