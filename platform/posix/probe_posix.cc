// What a preview of a run asks of a planned move without changing or
// locking anything.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/plain_files_posix.h"

namespace platform {

int SourceRefusal(const FilePlan& plan) {
  std::string link;
  return posix::MovableFile(FromPath(plan), &link);
}

int DestinationRefusal(const FilePlan&) { return 0; }

bool BaseLockHeld(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The shared lock LockBase would take, tested: a peer's lock for
  // writing conflicts with it.
  struct flock byte {};
  byte.l_type = F_RDLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = 0;
  byte.l_len = 1;
  int tested = fcntl(fd, F_OFD_GETLK, &byte);
  if (tested != 0 && errno == EINVAL) {
    byte.l_type = F_RDLCK;
    tested = fcntl(fd, F_GETLK, &byte);
  }
  close(fd);
  return tested == 0 && byte.l_type != F_UNLCK;
}

}  // namespace platform
