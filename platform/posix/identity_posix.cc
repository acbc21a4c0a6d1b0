// What a later run needs to tell a file or a directory again: its device
// and inode, its birth time, the id of its file system, and the boot that
// the device numbers belong to.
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

namespace platform {
namespace {

int LastError() { return SystemErrorCode(errno); }

}  // namespace

int StatPath(const std::string& path, FileState* state) {
  *state = FileState{};
  struct statx st;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return errno == ENOENT ? 0 : LastError();
  state->exists = true;
  state->volume = makedev(st.stx_dev_major, st.stx_dev_minor);
  state->id = st.stx_ino;
  if (st.stx_mask & STATX_BTIME)
    state->birth = static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1000000000u +
                   st.stx_btime.tv_nsec;
  return 0;
}

int DirectoryState(const std::string& path, FileState* state) {
  if (int code = StatPath(path, state); code != 0 || !state->exists) return code;
  struct statfs fs;
  if (statfs(path.c_str(), &fs) != 0) return LastError();
  std::uint32_t halves[2];
  static_assert(sizeof halves == sizeof fs.f_fsid);
  std::memcpy(halves, &fs.f_fsid, sizeof halves);
  state->fileSystem = std::uint64_t{halves[0]} << 32 | halves[1];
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

}  // namespace platform
