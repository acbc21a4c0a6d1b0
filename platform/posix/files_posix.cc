// Files on POSIX: the run's own files opened, read, written, flushed,
// renamed and removed, a directory flushed, and what a preview asks of a
// file it may write.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/lookup_posix.h"
#include "platform/posix/movable_posix.h"

namespace platform {
namespace {

int LastError() { return SystemErrorCode(errno); }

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

int CreateNew(const std::string& name, File* file) {
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return LastError();
  *file = fd;
  return 0;
}

namespace {

int OpenPlain(const std::string& name, int access, File* file) {
  // O_NONBLOCK: a FIFO under the name must not hold the run up.
  int fd = open(name.c_str(), access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? kErrorFileNotFound : kErrorAccessDenied;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kErrorAccessDenied;
  }
  *file = fd;
  return 0;
}

}  // namespace

int OpenPlainFile(const std::string& name, File* file) { return OpenPlain(name, O_RDWR, file); }

int OpenPlainFileToRead(const std::string& name, File* file) {
  return OpenPlain(name, O_RDONLY, file);
}

int RenameNew(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  // A file system without the flag: link and unlink never replace either.
  if (link(from.c_str(), to.c_str()) != 0) return LastError();
  if (unlink(from.c_str()) != 0) return LastError();
  return 0;
}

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

bool SameContents(const std::string& a, const std::string& b) {
  if (posix::SameLink(a, b)) return true;
  int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  int fb = fa < 0 ? -1 : open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat sa, sb;
  bool same = fb >= 0 && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 &&
              S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_size == sb.st_size;
  static char left[1 << 16], right[1 << 16];
  while (same) {
    ssize_t n = read(fa, left, sizeof left);
    ssize_t m = n <= 0 ? n : read(fb, right, static_cast<size_t>(n));
    if (n < 0 || m != n) same = false;
    else if (n == 0) break;
    else same = memcmp(left, right, static_cast<size_t>(n)) == 0;
  }
  if (fb >= 0) close(fb);
  if (fa >= 0) close(fa);
  return same;
}

int RemovePath(const std::string& path) {
  if (unlink(path.c_str()) != 0) return LastError();
  return 0;
}

int SyncDirectory(const std::string& directory) {
  // Through the run's handle where it holds one: the directory that its
  // files moved through, also when the path names another one now.
  int handle = posix::OpenedDirectoryHandle(directory);
  int fd = handle >= 0 ? openat(handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  int code = fsync(fd) == 0 ? 0 : LastError();
  if (close(fd) != 0 && code == 0) code = LastError();
  return code;
}

}  // namespace platform
