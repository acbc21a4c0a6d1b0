// The POSIX side of the platform interface.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {
namespace {

int LastError() { return SystemErrorCode(errno); }

// The first stop signal; later ones are only noted.
volatile sig_atomic_t stopSignal = 0;

void NoteStopSignal(int number) {
  if (stopSignal == 0) stopSignal = number;
}

// The run lock: one byte far beyond any real end of keelpost.cfg, so that
// no reader or writer of the file itself ever meets it.
constexpr off_t kRunLockAt = off_t{1} << 62;

int WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

// A file without any write permission bit is read-only for everyone,
// root included, as the read-only attribute is on Windows. Closes fd when
// it refuses it.
int RefuseReadOnly(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int code = LastError();
    close(fd);
    return code;
  }
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    close(fd);
    return kErrorAccessDenied;
  }
  return 0;
}

}  // namespace

void Init() {
  // A closed console pipe must show up as a failed write that the program
  // reports, not as a silent death by signal.
  signal(SIGPIPE, SIG_IGN);
}

void EndQuietlyOnClosedOutput() { signal(SIGPIPE, SIG_DFL); }

int OpenExisting(const std::string& name, File* file) {
  int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return LastError();
  int code = RefuseReadOnly(fd);
  if (code != 0) return code;
  *file = fd;
  return 0;
}

int OpenForReading(const std::string& name, File* file) {
  // O_NONBLOCK: a FIFO under the name must not hold the reader up.
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return LastError();
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kErrorAccessDenied;
  }
  *file = fd;
  return 0;
}

int CreateEmpty(const std::string& name, File* file) {
  // Emptied only after the read-only test, which Windows makes as well.
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return LastError();
  int code = RefuseReadOnly(fd);
  if (code != 0) return code;
  if (ftruncate(fd, 0) != 0) {
    code = LastError();
    close(fd);
    return code;
  }
  *file = fd;
  return 0;
}

int FileSize(File file, std::uint64_t* size) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) return LastError();
  *size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

int ReadAt(File file, std::uint64_t offset, void* buffer, std::size_t count,
           std::size_t* got) {
  char* at = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pread(static_cast<int>(file), at + done, count - done,
                      static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  *got = done;
  return 0;
}

int WriteAt(File file, std::uint64_t offset, const void* buffer,
            std::size_t count, std::size_t* put) {
  const char* at = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(static_cast<int>(file), at + done, count - done,
                       static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *put = done;
      return LastError();
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  *put = done;
  return 0;
}

int Truncate(File file, std::uint64_t length) {
  if (ftruncate(static_cast<int>(file), static_cast<off_t>(length)) != 0)
    return LastError();
  return 0;
}

int Sync(File file) {
  if (fsync(static_cast<int>(file)) != 0) return LastError();
  return 0;
}

int Close(File file) {
  // POSIX leaves the descriptor closed even when close() reports EINTR,
  // so it is never retried.
  if (close(static_cast<int>(file)) != 0 && errno != EINTR) return LastError();
  return 0;
}

std::string PathIn(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

int WriteStdout(const char* bytes, std::size_t count) {
  return WriteAll(STDOUT_FILENO, bytes, count);
}

int WriteStderr(const char* bytes, std::size_t count) {
  return WriteAll(STDERR_FILENO, bytes, count);
}

int ReadStdinByte(int* byte) {
  unsigned char c;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    *byte = n == 0 ? -1 : c;
    return 0;
  }
}

void UnreadStdinByte() { lseek(STDIN_FILENO, -1, SEEK_CUR); }

namespace {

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

int CreateNew(const std::string& name, File* file) {
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return LastError();
  *file = fd;
  return 0;
}

int OpenPlainFile(const std::string& name, File* file) {
  // O_NONBLOCK: a FIFO under the name must not hold the run up.
  int fd = open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? kErrorFileNotFound : kErrorAccessDenied;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kErrorAccessDenied;
  }
  *file = fd;
  return 0;
}

int RenameNew(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  // A file system without the flag: link and unlink never replace either.
  if (link(from.c_str(), to.c_str()) != 0) return LastError();
  if (unlink(from.c_str()) != 0) return LastError();
  return 0;
}

bool NamesFile(const std::string& name, File file) {
  struct stat named, open;
  return stat(name.c_str(), &named) == 0 && fstat(static_cast<int>(file), &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = NoteStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

void DefaultStopSignals() {
  for (int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
}

int StopSignal() { return stopSignal; }

int WriteRefusal(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return LastError();
  bool directory = S_ISDIR(st.st_mode);
  if (!directory && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return kErrorAccessDenied;
  // The effective ids, as the run's own opens and renames are judged;
  // a read-only file system fails this for root too.
  if (faccessat(AT_FDCWD, path.c_str(), directory ? W_OK | X_OK : W_OK, AT_EACCESS) != 0)
    return LastError();
  return 0;
}

int SizeOf(const std::string& path, std::uint64_t* bytes) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return LastError();
  *bytes = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

int FreeSpace(const std::string& directory, std::uint64_t* bytes, std::uint64_t* block) {
  struct statvfs fs;
  if (statvfs(directory.c_str(), &fs) != 0) return LastError();
  // Root may write into the blocks kept back from other users.
  std::uint64_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  *block = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  *bytes = blocks * *block;
  return 0;
}

LocalTime Now() {
  time_t now = time(nullptr);
  struct tm parts {};
  localtime_r(&now, &parts);
  return {parts.tm_hour, parts.tm_min, parts.tm_sec,
          parts.tm_mday, parts.tm_mon + 1, parts.tm_year + 1900};
}

void EndBySignal(int number) {
  signal(number, SIG_DFL);
  raise(number);
  ExitNow(128 + number);
}

void ExitNow(int status) {
  // An 8-bit exit status would turn code 256 into 0, a failure into success.
  _exit(status < 0 || status > 255 ? 255 : status);
}

}  // namespace platform
