// Moving a file with the behaviour of MoveFileA: a rename on one volume, a
// copy across volumes, never replacing an existing file.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <unordered_map>

#include "platform/platform.h"
#include "platform/posix/lookup_posix.h"

namespace platform {
namespace {

using posix::MappedPath;

// Directories that received files since the last SyncMoves.
std::set<std::string> movedInto;

int LastError() { return SystemErrorCode(errno); }

std::string PathIn(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// rename(2) that never replaces; where the file system refuses the flag,
// link and unlink, which never replace either.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (link(from.c_str(), to.c_str()) != 0) return -1;
  if (unlink(from.c_str()) != 0) {
    int saved = errno;
    unlink(to.c_str());
    errno = saved;
    return -1;
  }
  return 0;
}

// Starts writing back what was copied since the last call, without waiting,
// so that the device works while the copy goes on and the fsync that
// follows finds little left to do. Only a hint: fsync stays the guarantee.
void StartWriteBack(int out, off_t* flushed, off_t copied) {
#ifdef SYNC_FILE_RANGE_WRITE
  constexpr off_t kStep = 1 << 20;
  if (copied - *flushed < kStep) return;
  sync_file_range(out, *flushed, copied - *flushed, SYNC_FILE_RANGE_WRITE);
  *flushed = copied;
#else
  (void)out, (void)flushed, (void)copied;
#endif
}

int CopyContents(int in, int out) {
  bool plain = false;
  off_t copied = 0, flushed = 0;
  for (;;) {
    ssize_t n;
    if (!plain) {
      n = copy_file_range(in, nullptr, out, nullptr, 8 << 20, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                    errno == EOPNOTSUPP)) {
        plain = true;
        continue;
      }
    } else {
      static char buffer[1 << 16];
      n = read(in, buffer, sizeof buffer);
      for (ssize_t done = 0; n > 0 && done < n;) {
        ssize_t put = write(out, buffer + done, static_cast<size_t>(n - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put < 0 ? LastError() : kErrorDiskFull;
        done += put;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) return 0;
    copied += n;
    StartWriteBack(out, &flushed, copied);
  }
}

int SyncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  int code = fsync(fd) == 0 ? 0 : LastError();
  if (close(fd) != 0 && code == 0) code = LastError();
  return code;
}

// Writes a complete copy of in under a temporary name in directory, with
// the source's mode and times, on stable storage.
int WriteTemporaryCopy(int in, const struct stat& st, const std::string& directory,
                       std::string* temporary) {
  static unsigned counter = 0;
  int out = -1;
  while (out < 0) {
    *temporary = PathIn(directory, ".pathhop-" + std::to_string(getpid()) + "-" +
                                       std::to_string(++counter) + ".tmp");
    out = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST) return LastError();
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  int code = CopyContents(in, out);
  if (code == 0 && fchmod(out, st.st_mode & 07777) != 0) code = LastError();
  if (code == 0 && futimens(out, times) != 0) code = LastError();
  if (code == 0 && fsync(out) != 0) code = LastError();
  if (close(out) != 0 && code == 0) code = LastError();
  if (code != 0) unlink(temporary->c_str());
  return code;
}

// Across volumes: the copy is published under the destination name only
// when complete, and the source goes only after that. At every moment a
// complete file exists under the source or the destination name.
int MoveAcross(const std::string& from, const std::string& directory,
               const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return LastError();
  struct stat st;
  if (fstat(in, &st) != 0) {
    int code = LastError();
    close(in);
    return code;
  }
  std::string temporary;
  int code = WriteTemporaryCopy(in, st, directory, &temporary);
  close(in);
  if (code != 0) return code;
  if (RenameNoReplace(temporary, to) != 0) {
    code = LastError();
    unlink(temporary.c_str());
    return code;
  }
  code = SyncDirectory(directory);
  if (code == 0 && unlink(from.c_str()) != 0) code = LastError();
  // The source stays as it was: take the published copy away again.
  if (code != 0) unlink(to.c_str());
  return code;
}

// Moves from into directory under name, on one volume or across.
int MoveNative(const std::string& from, const std::string& directory,
               const std::string& name) {
  std::string to = PathIn(directory, name);
  int code = 0;
  if (RenameNoReplace(from, to) != 0)
    code = errno == EXDEV ? MoveAcross(from, directory, to) : LastError();
  if (code == 0) movedInto.insert(directory);
  return code;
}

// Whether copy is a complete copy of file that an interrupted move across
// volumes left behind: published with the file's size and modification
// time to the nanosecond, and the same bytes.
bool IsLeftCopy(const std::string& file, const std::string& copy) {
  struct stat sf, sc;
  if (lstat(file.c_str(), &sf) != 0 || lstat(copy.c_str(), &sc) != 0) return false;
  if (!S_ISREG(sf.st_mode) || !S_ISREG(sc.st_mode) || sf.st_size != sc.st_size ||
      sf.st_mtim.tv_sec != sc.st_mtim.tv_sec || sf.st_mtim.tv_nsec != sc.st_mtim.tv_nsec ||
      sf.st_dev == sc.st_dev)
    return false;
  int a = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  int b = a < 0 ? -1 : open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = b >= 0;
  static char left[1 << 16], right[1 << 16];
  while (same) {
    ssize_t n = read(a, left, sizeof left);
    ssize_t m = n <= 0 ? n : read(b, right, static_cast<size_t>(n));
    if (n < 0 || m != n) same = false;
    else if (n == 0) break;
    else same = memcmp(left, right, static_cast<size_t>(n)) == 0;
  }
  if (b >= 0) close(b);
  if (a >= 0) close(a);
  return same;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The directory of the source, looked at first as MoveFileA does: code 3
// when it is missing or its drive is not mapped.
int FindSourceDirectory(const std::string& stored, std::string* directory,
                        std::string* name) {
  MappedPath mapped;
  if (!posix::MapStoredPath(stored, &mapped)) return kErrorPathNotFound;
  if (int code = posix::FindDirectory(mapped, directory); code != 0) return code;
  *name = mapped.name;
  return 0;
}

// How a source found on disk as actual, stored as stored, was moved; a
// spelling that the stored name does not give back is remembered by the
// destination's path.
std::unordered_map<std::string, std::string> renamedSources;

MoveKind KindOfMove(const std::string& stored, const std::string& actual,
                    const std::string& from, const std::string& to) {
  if (actual == stored) return kMovedAsStored;
  if (actual == posix::LowerCase(stored)) return kMovedLowered;
  renamedSources[to] = from;
  return kMovedRenamed;
}

// The destination exists: the source comes first (2 when it is missing);
// a file moved onto itself, or whose complete copy an interrupted move
// left at the destination, has moved; anything else is in the way.
int MoveOntoTaken(const std::string& sourceDir, const std::string& stored,
                  const std::string& taken, MoveKind* kind) {
  if (int code = posix::ReadListing(sourceDir); code != 0) return code;
  std::string actual = posix::FindEntry(sourceDir, stored);
  if (actual.empty()) return kErrorFileNotFound;
  std::string from = PathIn(sourceDir, actual);
  if (SameFile(from, taken)) {
    *kind = kNotMoved;
    return 0;
  }
  if (!IsLeftCopy(from, taken)) return kErrorAlreadyExists;
  if (unlink(from.c_str()) != 0) return LastError();
  posix::NoteRemoved(sourceDir, actual);
  *kind = KindOfMove(stored, actual, from, taken);
  return 0;
}

// The source goes by its name on disk, found case-insensitively; when that
// name has no upper-case letter, the destination keeps lower case too.
void TakeNameOnDisk(const std::string& actual, std::string* sourceName,
                    std::string* targetName) {
  if (!posix::HasUpperCase(actual)) *targetName = posix::LowerCase(*targetName);
  *sourceName = actual;
}

// The directory and name on disk that a stored destination maps to: 0,
// 3 when its directory is missing or its drive is not mapped, or the code
// of a directory listing that failed.
int FindTarget(const std::string& destination, std::string* directory,
               std::string* name) {
  MappedPath target;
  if (!posix::MapStoredPath(destination, &target)) return kErrorPathNotFound;
  *name = target.name;
  return posix::FindDirectory(target, directory);
}

}  // namespace

int MoveStoredFile(const std::string& destination, const std::string& source,
                   MoveKind* kind) {
  *kind = kNotMoved;
  std::string sourceDir, stored;
  int code = FindSourceDirectory(source, &sourceDir, &stored);
  if (code != 0) return code;
  std::string targetDir, targetName;
  int targetCode = FindTarget(destination, &targetDir, &targetName);
  if (targetCode != 0 && targetCode != kErrorPathNotFound) return targetCode;
  std::string sourceName = stored;
  // A directory listed already answers the lookup at no cost; elsewhere
  // the stored spelling is tried first, so that on the common path the
  // rename is the only system call for the file.
  if (posix::IsListed(sourceDir)) {
    std::string actual = posix::FindEntry(sourceDir, sourceName);
    if (!actual.empty() && actual != sourceName)
      TakeNameOnDisk(actual, &sourceName, &targetName);
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string from = PathIn(sourceDir, sourceName);
    if (targetCode != 0) {
      if (int listed = posix::ReadListing(sourceDir); listed != 0) return listed;
      if (!posix::FindEntry(sourceDir, sourceName).empty())
        return kErrorPathNotFound;
      return kErrorFileNotFound;
    }
    if (int listed = posix::ReadListing(targetDir); listed != 0) return listed;
    if (posix::HasEntryFolded(targetDir, targetName))
      return MoveOntoTaken(sourceDir, stored,
                           PathIn(targetDir, posix::FindEntry(targetDir, targetName)), kind);
    code = MoveNative(from, targetDir, targetName);
    if (code == 0) {
      posix::NoteRemoved(sourceDir, sourceName);
      posix::NoteAdded(targetDir, targetName);
      *kind = KindOfMove(stored, sourceName, from, PathIn(targetDir, targetName));
      return 0;
    }
    if (code != kErrorFileNotFound || attempt > 0) return code;
    // Not under its stored spelling: look it up whatever its case.
    if (int listed = posix::ReadListing(sourceDir); listed != 0) return listed;
    std::string actual = posix::FindEntry(sourceDir, sourceName);
    if (actual.empty() || actual == sourceName) return kErrorFileNotFound;
    TakeNameOnDisk(actual, &sourceName, &targetName);
  }
  return code;
}

int MoveStoredBack(const std::string& destination, const std::string& source,
                   MoveKind kind) {
  if (kind == kNotMoved) return 0;
  std::string sourceDir, name;
  int code = FindSourceDirectory(source, &sourceDir, &name);
  if (code != 0) return code;
  std::string targetDir, targetName;
  code = FindTarget(destination, &targetDir, &targetName);
  if (code == 0) code = posix::ReadListing(targetDir);
  if (code != 0) return code;
  std::string onDisk = posix::FindEntry(targetDir, targetName);
  if (!onDisk.empty()) targetName = onDisk;
  std::string to = PathIn(targetDir, targetName);
  if (kind == kMovedLowered) name = posix::LowerCase(name);
  if (kind == kMovedRenamed) {
    auto known = renamedSources.find(to);
    if (known == renamedSources.end()) return kErrorFileNotFound;
    name = known->second.substr(known->second.rfind('/') + 1);
  }
  code = MoveNative(to, sourceDir, name);
  if (code != 0) return code;
  posix::NoteRemoved(targetDir, targetName);
  posix::NoteAdded(sourceDir, name);
  if (kind == kMovedRenamed) renamedSources.erase(to);
  return 0;
}

int SyncMoves() {
  for (const std::string& directory : movedInto) {
    int code = SyncDirectory(directory);
    if (code != 0) return code;
  }
  movedInto.clear();
  return 0;
}

}  // namespace platform
