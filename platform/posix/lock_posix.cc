// Locks and users of files on POSIX: the run lock that keeps a second run
// off, and whether another process uses a base: its lock, the kernel's
// write lease on each of its files, and where a lease cannot tell, the
// files that other processes have open or mapped, found as fuser finds
// them in /proc. A process of another user shows nothing in /proc to a
// user who is not root; a lease sees every opener.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/lookup_posix.h"
#include "platform/posix/run_files_posix.h"

namespace platform {
namespace {

int LastError() { return SystemErrorCode(errno); }

using Identity = std::pair<std::uint64_t, std::uint64_t>;  // volume, inode
using posix::runFiles;

bool IsNumber(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

// The files behind the descriptors in /proc/PID/fd.
void NoteDescriptors(int procDir, const char* pid) {
  int fd = openat(procDir, (std::string(pid) + "/fd").c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // gone, or another user's
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  while (struct dirent* entry = readdir(dir)) {
    struct stat st;
    if (entry->d_name[0] == '.') continue;
    if (fstatat(fd, entry->d_name, &st, 0) != 0) {
      // A process that this one may not trace shows none of its files.
      if (errno == EACCES) break;
      continue;
    }
    runFiles.openers.emplace_back(static_cast<std::uint64_t>(st.st_dev),
                         static_cast<std::uint64_t>(st.st_ino));
  }
  closedir(dir);
}

// The files mapped into the process, by the device and inode that each
// line of /proc/PID/maps gives: "start-end perms offset MAJ:MIN inode path".
void NoteMappings(int procDir, const char* pid) {
  int fd = openat(procDir, (std::string(pid) + "/maps").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  static char buffer[1 << 16];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    char* p = line.data();
    for (int field = 0; field < 3 && p != nullptr; ++field) {
      p = strchr(p, ' ');
      if (p != nullptr) ++p;
    }
    if (p == nullptr) continue;
    char* rest;
    unsigned long major = strtoul(p, &rest, 16);
    if (*rest != ':') continue;
    unsigned long minor = strtoul(rest + 1, &rest, 16);
    unsigned long long inode = strtoull(rest, nullptr, 10);
    if (inode == 0) continue;  // anonymous memory
    runFiles.openers.emplace_back(static_cast<std::uint64_t>(makedev(static_cast<unsigned>(major),
                                                            static_cast<unsigned>(minor))),
                         inode);
  }
}

}  // namespace

namespace {

// The base lock: the byte at offset 0, shared, which a peer's lock of it
// for writing conflicts with.
struct flock BaseLockByte() {
  struct flock byte {};
  byte.l_type = F_RDLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = 0;
  byte.l_len = 1;
  return byte;
}

// Takes the lock on a file known to be a plain file, opened relative to
// its directory's handle when there is one.
int LockPlainFile(int directory, const std::string& name, File* lock) {
  // Reading is enough for a shared lock and needs no write permission.
  int fd = openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SystemErrorCode(errno);
  struct flock byte = BaseLockByte();
  // An open-file-description lock stays while the copy opens and closes the
  // file again; a process lock, where the kernel lacks it, would not.
  int taken = fcntl(fd, F_OFD_SETLK, &byte);
  if (taken != 0 && errno == EINVAL) taken = fcntl(fd, F_SETLK, &byte);
  if (taken != 0) {
    int code = errno == EAGAIN || errno == EACCES ? kErrorSharingViolation
                                                  : SystemErrorCode(errno);
    close(fd);
    return code;
  }
  *lock = fd;
  return 0;
}

}  // namespace

int LockBase(const std::string& path, File* lock) {
  *lock = kNoFile;
  // A missing file and one that is no plain file fail when they are to
  // move; a FIFO is never opened.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return LockPlainFile(AT_FDCWD, path, lock);
}

int LockBase(const PlannedMove& move, File* lock) {
  *lock = kNoFile;
  if (!move.sourceListed) return LockBase(PathIn(move.fromDir, move.fromName), lock);
  int handle = posix::DirectoryHandle(move.fromDir);
  if (handle < 0) return LockPlainFile(AT_FDCWD, PathIn(move.fromDir, move.fromName), lock);
  return LockPlainFile(handle, move.fromName, lock);
}

bool BaseLockHeld(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The lock LockBase would take, tested without taking it.
  struct flock byte = BaseLockByte();
  int tested = fcntl(fd, F_OFD_GETLK, &byte);
  if (tested != 0 && errno == EINVAL) tested = fcntl(fd, F_GETLK, &byte);
  close(fd);
  return tested == 0 && byte.l_type != F_UNLCK;
}

void UnlockBase(File lock) {
  if (lock != kNoFile) close(static_cast<int>(lock));
}

namespace {

// The source of a planned move opened for its lease: for reading, which
// needs no write permission, never waiting for another holder's lease
// (a file that someone holds a lease on is in use) and never through a
// link. -1 with errno set when it cannot be opened.
int OpenForLease(const PlannedMove& move) {
  int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
  int handle = posix::DirectoryHandle(move.fromDir);
  if (handle < 0) return open(PathIn(move.fromDir, move.fromName).c_str(), flags);
  return openat(handle, move.fromName.c_str(), flags);
}

LeaseAnswer TakeLease(int fd) {
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return LeaseAnswer::kUnopened;
  // Refused while another open file description exists (or the file is
  // open for writing or executed); any other refusal cannot tell.
  return errno == EAGAIN ? LeaseAnswer::kOpened : LeaseAnswer::kUnknown;
}

// Whether the kernel counts a read-only opener against a write lease: it
// counts open file descriptions, not processes, so a second open of the
// file by this process must make it refuse a lease that it granted a
// moment ago. 1 it does, -1 it does not, 0 when the second open failed.
int ReadersCounted(int fd, const PlannedMove& move) {
  int second = OpenForLease(move);
  if (second < 0) return 0;
  int counted = 0;
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    counted = -1;
  } else if (errno == EAGAIN) {
    counted = 1;
  }
  close(second);
  return counted;
}

// The lease on fd, the run's only open file of the source of move; the
// run's first granted lease finds out whether a lease tells at all.
LeaseAnswer Leased(int fd, const PlannedMove& move) {
  if (runFiles.leasesTell < 0) return LeaseAnswer::kUnknown;
  LeaseAnswer answer = TakeLease(fd);
  if (answer != LeaseAnswer::kUnopened || runFiles.leasesTell > 0) return answer;
  // The second open would break the lease: it is let go for the probe.
  fcntl(fd, F_SETLEASE, F_UNLCK);
  runFiles.leasesTell = ReadersCounted(fd, move);
  return runFiles.leasesTell > 0 ? TakeLease(fd) : LeaseAnswer::kUnknown;
}

// Whether fd, opened by the source's name, is the source of move itself
// and not what a link names: a source that its listing told to be a plain
// file is one.
bool IsSource(int fd, const PlannedMove& move) {
  if (move.sourceListed) return true;
  struct stat held, named;
  if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) return false;
  int handle = posix::DirectoryHandle(move.fromDir);
  int got = handle < 0 ? lstat(PathIn(move.fromDir, move.fromName).c_str(), &named)
                       : fstatat(handle, move.fromName.c_str(), &named, AT_SYMLINK_NOFOLLOW);
  return got == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

}  // namespace

bool LeasesMayTell() { return runFiles.leasesTell >= 0; }

LeaseAnswer posix::LeaseOnOpenFile(int fd) {
  return runFiles.leasesTell > 0 ? TakeLease(fd) : LeaseAnswer::kUnknown;
}

LeaseAnswer LeaseOpenFile(File file, const PlannedMove& move) {
  if (runFiles.leasesTell < 0) return LeaseAnswer::kUnknown;
  int fd = static_cast<int>(file);
  return IsSource(fd, move) ? Leased(fd, move) : LeaseAnswer::kUnknown;
}

LeaseAnswer LeaseSource(const PlannedMove& move, File* lease) {
  *lease = kNoFile;
  if (runFiles.leasesTell < 0) return LeaseAnswer::kUnknown;
  int fd = OpenForLease(move);
  // Another program's lease on it: a file in use.
  if (fd < 0) return errno == EWOULDBLOCK ? LeaseAnswer::kOpened : LeaseAnswer::kUnknown;
  LeaseAnswer answer = Leased(fd, move);
  if (answer == LeaseAnswer::kUnopened) *lease = fd;
  else close(fd);
  return answer;
}

void LetGoOfLease(File file) { fcntl(static_cast<int>(file), F_SETLEASE, F_UNLCK); }

// A lease that is breaking tells the type it is to become.
bool LeaseBroken(File file) { return fcntl(static_cast<int>(file), F_GETLEASE) != F_WRLCK; }

int FindOpeners() {
  runFiles.openers.clear();
  int procDir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* proc = procDir < 0 ? nullptr : fdopendir(procDir);
  // Without /proc nobody can be seen: no base counts as unused.
  if (proc == nullptr) {
    if (procDir >= 0) close(procDir);
    return kErrorAccessDenied;
  }
  std::string self = std::to_string(getpid());
  while (struct dirent* entry = readdir(proc)) {
    if (!IsNumber(entry->d_name) || self == entry->d_name) continue;
    // A kernel thread or a zombie has no program and no files: one call
    // tells, where reading its lists would take several.
    char program[1];
    if (readlinkat(procDir, (std::string(entry->d_name) + "/exe").c_str(), program,
                   sizeof program) < 0 &&
        errno == ENOENT)
      continue;
    NoteDescriptors(procDir, entry->d_name);
    NoteMappings(procDir, entry->d_name);
  }
  closedir(proc);
  std::sort(runFiles.openers.begin(), runFiles.openers.end());
  runFiles.openers.erase(std::unique(runFiles.openers.begin(), runFiles.openers.end()),
                         runFiles.openers.end());
  return 0;
}

std::string ProcessesUsing(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  Identity wanted(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
  int procDir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* proc = procDir < 0 ? nullptr : fdopendir(procDir);
  if (proc == nullptr) {
    if (procDir >= 0) close(procDir);
    return "";
  }
  // The notes of the last FindOpeners stay as they were.
  std::vector<Identity> kept;
  kept.swap(runFiles.openers);
  std::string self = std::to_string(getpid());
  std::string found;
  while (struct dirent* entry = readdir(proc)) {
    if (!IsNumber(entry->d_name) || self == entry->d_name) continue;
    runFiles.openers.clear();
    NoteDescriptors(procDir, entry->d_name);
    NoteMappings(procDir, entry->d_name);
    if (std::find(runFiles.openers.begin(), runFiles.openers.end(), wanted) ==
        runFiles.openers.end())
      continue;
    char name[64] = "";
    int fd = openat(procDir, (std::string(entry->d_name) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = fd < 0 ? -1 : read(fd, name, sizeof name - 1);
    if (fd >= 0) close(fd);
    std::string command(name, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (!command.empty() && command.back() == '\n') command.pop_back();
    found += (found.empty() ? "PID " : ", PID ") + std::string(entry->d_name) + " (" + command + ")";
  }
  closedir(proc);
  runFiles.openers.swap(kept);
  return found;
}

bool OpenedElsewhere(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return std::binary_search(runFiles.openers.begin(), runFiles.openers.end(),
                            Identity(static_cast<std::uint64_t>(st.st_dev),
                                     static_cast<std::uint64_t>(st.st_ino)));
}

// A link that moves as a link is known by its own identity: a process that
// has its target open keeps it where it is.
bool OpenedElsewhere(const std::string& directory, const std::string& name,
                     const MoveStep& step) {
  if (step.id == 0) return OpenedElsewhere(PathIn(directory, name));
  return std::binary_search(runFiles.openers.begin(), runFiles.openers.end(),
                            Identity(step.volume, step.id));
}

// The directory handles that moves keep are not counted in.
std::size_t OpenFileLimit() {
  struct rlimit limit;
  std::size_t most = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    most = static_cast<std::size_t>(limit.rlim_cur);
  return most > 2 * posix::kMostDirectoryHandles ? most - posix::kMostDirectoryHandles : most / 2;
}

namespace {

// The run lock: one byte far beyond any real end of keelpost.cfg, so that
// no reader or writer of the file itself ever meets it.
constexpr off_t kRunLockAt = off_t{1} << 62;

// The run lock's byte, for writing.
struct flock RunLockByte() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kRunLockAt;
  lock.l_len = 1;
  return lock;
}

}  // namespace

bool LockRun(File file) {
  struct flock lock = RunLockByte();
  // An open-file-description lock also keeps off a second open in the
  // same process; where the kernel lacks it, a process lock.
  int fd = static_cast<int>(file);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  if (errno != EINVAL) return false;
  return fcntl(fd, F_SETLK, &lock) == 0;
}

int RunLockHeld(File file, bool* held) {
  struct flock lock = RunLockByte();
  // F_OFD_GETLK tells of a conflicting lock and takes none; a process
  // lock of another process shows to it as well.
  int fd = static_cast<int>(file);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) {
    if (errno != EINVAL) return LastError();
    lock = RunLockByte();
    if (fcntl(fd, F_GETLK, &lock) != 0) return LastError();
  }
  *held = lock.l_type != F_UNLCK;
  return 0;
}

}  // namespace platform
