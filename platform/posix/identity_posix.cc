// What a later run needs to tell a file or a directory again: its device
// and inode, its birth time, the id of its file system, and the boot that
// the device numbers belong to; whether a name still denotes an open file;
// the current directory and which build this is.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/lookup_posix.h"

namespace platform {
namespace {

int LastError() { return SystemErrorCode(errno); }

// statx of path relative to dir: a link itself (flags
// AT_SYMLINK_NOFOLLOW), what it names (0), or an open file (AT_EMPTY_PATH).
int StatAt(int dir, const char* path, int flags, FileState* state) {
  *state = FileState{};
  struct statx st;
  if (statx(dir, path, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return errno == ENOENT ? 0 : LastError();
  state->exists = true;
  state->volume = makedev(st.stx_dev_major, st.stx_dev_minor);
  state->id = st.stx_ino;
  if (st.stx_mask & STATX_BTIME)
    state->birth = static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1000000000u +
                   st.stx_btime.tv_nsec;
  return 0;
}

}  // namespace

int StatPath(const std::string& path, FileState* state) {
  return StatAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, state);
}

int OpenFileState(File file, FileState* state) {
  return StatAt(static_cast<int>(file), "", AT_EMPTY_PATH, state);
}

// A directory is the one its path resolves to: a link on the way, or the
// path itself a link (C:\MSG a link to a disk's mount point), stands for
// what it names at this moment, never for the link.
int DirectoryState(const std::string& path, FileState* state) {
  if (int code = StatAt(AT_FDCWD, path.c_str(), 0, state); code != 0 || !state->exists)
    return code;
  struct statfs fs;
  if (statfs(path.c_str(), &fs) != 0) return LastError();
  std::uint32_t halves[2];
  static_assert(sizeof halves == sizeof fs.f_fsid);
  std::memcpy(halves, &fs.f_fsid, sizeof halves);
  state->fileSystem = std::uint64_t{halves[0]} << 32 | halves[1];
  return 0;
}

int StillDirectory(const std::string& directory, const FileState& then, bool* same) {
  *same = false;
  FileState now;
  if (int code = DirectoryState(directory, &now); code != 0) return code;
  if (!then.exists || !now.exists || now.volume != then.volume || now.id != then.id) return 0;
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
