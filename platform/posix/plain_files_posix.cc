#include "platform/posix/plain_files_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform::posix {
namespace {

// The target of the link at path, or empty.
std::string LinkTarget(const std::string& path) {
  char target[4096];
  ssize_t n = readlink(path.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return "";
  return std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

int MovableFile(const std::string& path, std::string* linkTarget,
                std::pair<std::uint64_t, std::uint64_t>* identity) {
  linkTarget->clear();
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return SystemErrorCode(errno);
  if (identity != nullptr)
    *identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  if (S_ISREG(st.st_mode)) return 0;
  if (!S_ISLNK(st.st_mode)) return kErrorAccessDenied;
  *linkTarget = LinkTarget(path);
  if (linkTarget->empty() || (*linkTarget)[0] != '/') return kErrorAccessDenied;
  return 0;
}

int MoveLinkAcross(const std::string& from, const std::string& directory,
                   const std::string& to, const std::string& target,
                   std::string (*temporaryIn)(const std::string& directory)) {
  std::string temporary = temporaryIn(directory);
  while (symlink(target.c_str(), temporary.c_str()) != 0) {
    if (errno != EEXIST) return SystemErrorCode(errno);
    temporary = temporaryIn(directory);
  }
  int code = 0;
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // Where the flag is refused, link(2) refuses a taken name as well.
    if ((errno != EINVAL && errno != ENOSYS) || link(temporary.c_str(), to.c_str()) != 0)
      code = SystemErrorCode(errno);
    unlink(temporary.c_str());
    if (code != 0) return code;
  }
  code = SyncDirectory(directory);
  if (code == 0 && unlink(from.c_str()) != 0) code = SystemErrorCode(errno);
  if (code != 0) unlink(to.c_str());
  return code;
}

bool SameLink(const std::string& a, const std::string& b) {
  std::string target = LinkTarget(a);
  return !target.empty() && target == LinkTarget(b);
}

}  // namespace platform::posix
