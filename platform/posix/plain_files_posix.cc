/*
 * Decides from lstat, which doesn't follow links, whether a path may be moved, accepting regular
 * files and links with an absolute target, and compares two links by their target text.
 */
#include "platform/posix/plain_files_posix.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform::posix {
namespace {

// The target of the link at path, or empty.
std::string LinkTarget(const std::string& path) {
  char target[4096];
  ssize_t n = readlink(path.c_str(), target, sizeof target);
  // readlink cuts a long target silently, so a full buffer counts as failure.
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
  // A relative target is resolved from the link's own directory, so moving the link could change
  // what it names.
  if (linkTarget->empty() || (*linkTarget)[0] != '/') return kErrorAccessDenied;
  return 0;
}

bool SameLink(const std::string& a, const std::string& b) {
  std::string target = LinkTarget(a);
  return !target.empty() && target == LinkTarget(b);
}

}  // namespace platform::posix
