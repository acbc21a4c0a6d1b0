// Which files may move on POSIX (see movable_posix.h), and what a preview
// asks of a planned move by that rule.
#include "platform/posix/movable_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform::posix {
namespace {

// The target of the link name relative to dir, or empty.
std::string LinkTarget(int dir, const char* name) {
  char target[4096];
  ssize_t n = readlinkat(dir, name, target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return "";
  return std::string(target, static_cast<std::size_t>(n));
}

std::string LinkTarget(const std::string& path) { return LinkTarget(AT_FDCWD, path.c_str()); }

// The rule, for what lstat found at name relative to dir: a plain file
// moves, a link only with an absolute target (then in *linkTarget).
int MovableKind(const struct stat& st, int dir, const char* name, std::string* linkTarget) {
  linkTarget->clear();
  if (S_ISREG(st.st_mode)) return 0;
  if (!S_ISLNK(st.st_mode)) return kErrorAccessDenied;
  *linkTarget = LinkTarget(dir, name);
  if (linkTarget->empty() || (*linkTarget)[0] != '/') return kErrorAccessDenied;
  return 0;
}

}  // namespace

int MovableFile(const std::string& path, std::string* linkTarget,
                std::pair<std::uint64_t, std::uint64_t>* identity) {
  return MovableFileAt(AT_FDCWD, path.c_str(), linkTarget, identity);
}

int MovableFileAt(int dir, const char* name, std::string* linkTarget,
                  std::pair<std::uint64_t, std::uint64_t>* identity) {
  linkTarget->clear();
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return SystemErrorCode(errno);
  if (identity != nullptr)
    *identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return MovableKind(st, dir, name, linkTarget);
}

int MovableAt(int dir, const char* name) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return SystemErrorCode(errno);
  std::string linkTarget;
  return MovableKind(st, dir, name, &linkTarget);
}

bool SameLink(const std::string& a, const std::string& b) {
  std::string target = LinkTarget(a);
  return !target.empty() && target == LinkTarget(b);
}

}  // namespace platform::posix

// What a preview of a run asks of a planned move without changing or
// locking anything.
namespace platform {

int SourceRefusal(const std::string& path) {
  std::string link;
  return posix::MovableFile(path, &link);
}

int DestinationRefusal(const std::string&) { return 0; }

}  // namespace platform
