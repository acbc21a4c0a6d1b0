// Moving a file with the behaviour of MoveFileA: a rename on one volume, a
// copy across volumes, never replacing an existing file.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/move_protocol.h"
#include "platform/platform.h"
#include "platform/posix/codepage_posix.h"
#include "platform/posix/lookup_posix.h"
#include "platform/posix/plain_files_posix.h"

namespace platform {
namespace {

using posix::MappedPath;

std::uint32_t temporaryId = static_cast<std::uint32_t>(getpid());

int LastError() { return SystemErrorCode(errno); }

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

int CopyContents(int in, int out, bool mayAbandon) {
  bool plain = false;
  off_t copied = 0, flushed = 0;
  for (;;) {
    // A stop abandons a move, never a move back; the caller removes the
    // temporary file.
    if (mayAbandon && StopSignal() != 0) return kErrorOperationAborted;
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

// The next name for a temporary file of this run in directory.
std::string NextTemporary(const std::string& directory) {
  static unsigned counter = 0;
  return PathIn(directory, TemporaryName(temporaryId, ++counter));
}

// Writes a complete copy of in under a temporary name in directory, with
// the source's mode and times, on stable storage.
int WriteTemporaryCopy(int in, const struct stat& st, const std::string& directory,
                       bool mayAbandon, std::string* temporary) {
  int out = -1;
  while (out < 0) {
    *temporary = NextTemporary(directory);
    out = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST) return LastError();
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  int code = CopyContents(in, out, mayAbandon);
  if (code == 0 && fchmod(out, st.st_mode & 07777) != 0) code = LastError();
  if (code == 0 && futimens(out, times) != 0) code = LastError();
  if (code == 0 && fsync(out) != 0) code = LastError();
  if (close(out) != 0 && code == 0) code = LastError();
  if (code != 0) unlink(temporary->c_str());
  return code;
}

// kErrorSharingViolation when another process has the file open now.
int StillUnused(const std::string& path) {
  if (int code = FindOpeners(); code != 0) return code;
  return OpenedElsewhere(path) ? kErrorSharingViolation : 0;
}

// Across volumes: the copy is published under the destination name only
// when complete, and the source goes only after that. At every moment a
// complete file exists under the source or the destination name.
int MoveAcross(const std::string& from, const std::string& directory,
               const std::string& to, bool mayAbandon) {
  // Never a FIFO put in the source's place since it was looked at.
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return LastError();
  struct stat st;
  if (fstat(in, &st) != 0) {
    int code = LastError();
    close(in);
    return code;
  }
  std::string temporary;
  int code = WriteTemporaryCopy(in, st, directory, mayAbandon, &temporary);
  close(in);
  if (code != 0) return code;
  if (RenameNoReplace(temporary, to) != 0) {
    code = LastError();
    unlink(temporary.c_str());
    return code;
  }
  code = SyncDirectory(directory);
  // A process that opened the source during the copy would go on writing
  // into it: it is looked for once more, under the base's lock.
  if (code == 0 && mayAbandon) code = StillUnused(from);
  if (code == 0 && unlink(from.c_str()) != 0) code = LastError();
  // The source stays as it was: take the published copy away again.
  if (code != 0) unlink(to.c_str());
  return code;
}

// Moves from into directory under name, on one volume or across; a stop
// signal abandons a copy when mayAbandon is set.
int MoveNative(const std::string& from, const std::string& directory,
               const std::string& name, bool mayAbandon) {
  std::string link;
  if (int code = posix::MovableFile(from, &link); code != 0) return code;
  std::string to = PathIn(directory, name);
  if (RenameNoReplace(from, to) == 0) return 0;
  if (errno != EXDEV) return LastError();
  if (!link.empty()) return posix::MoveLinkAcross(from, directory, to, link, NextTemporary);
  return MoveAcross(from, directory, to, mayAbandon);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The directory and name on disk that a stored path maps to, with the
// directory's listing read: 0, 3 when the directory is missing or its
// drive is not mapped, or the code of a listing that could not be read.
int FindDirectory(const std::string& stored, std::string* directory, std::string* name) {
  MappedPath mapped;
  bool mappedOk = posix::MapStoredPath(stored, &mapped);
  *name = mapped.name;
  if (!mappedOk) return kErrorPathNotFound;
  if (int code = posix::FindDirectory(mapped, directory); code != 0) return code;
  return posix::ReadListing(*directory);
}

// A source that Wine named from its stored 8-bit bytes gives the
// destination Wine's spelling too, so that the tosser under Wine finds it.
void TakeWineSpelling(const std::string& actual, const std::string& stored,
                      std::string* toName) {
  if (!posix::IsWineSpelling(actual, stored)) return;
  std::string wine = posix::WineSpelling(*toName);
  if (!wine.empty()) *toName = wine;
}

// The entry that takes the destination, in any letter case: one under the
// name the file is to get, or, when that is Wine's spelling, one under the
// stored name as well.
std::string TakenEntry(const std::string& directory, const std::string& toName,
                       const std::string& storedTarget) {
  std::string taken = posix::FindEntry(directory, toName);
  if (taken.empty() && posix::IsWineSpelling(toName, storedTarget))
    taken = posix::FindEntry(directory, storedTarget);
  return taken;
}

}  // namespace

std::string PathIn(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// The source directory is looked at first, as MoveFileA does: code 3 when
// it is missing or its drive is not mapped. The source goes by its name on
// disk, found whatever its case or in Wine's spelling; the destination
// takes Wine's spelling when the source had it, and keeps lower case when
// the source's name has no upper-case letter.
void PlanMove(const std::string& destination, const std::string& source,
              FilePlan* plan) {
  *plan = FilePlan{};
  std::string stored, fromDir, toDir;
  if (int code = FindDirectory(source, &fromDir, &stored); code != 0) {
    plan->fromName = stored;
    plan->lookupCode = code;
    return;
  }
  plan->fromDir = DirectoryId(fromDir);
  std::string actual = posix::FindEntry(fromDir, stored);
  plan->sourceFound = !actual.empty();
  plan->fromName = plan->sourceFound ? actual : stored;
  int targetCode = FindDirectory(destination, &toDir, &plan->toName);
  plan->toDir = DirectoryId(toDir);
  const std::string storedTarget = plan->toName;
  if (plan->sourceFound) TakeWineSpelling(actual, stored, &plan->toName);
  if (plan->sourceFound && actual != stored && !posix::HasUpperCase(actual))
    plan->toName = posix::LowerCase(plan->toName);
  if (targetCode == kErrorPathNotFound && !plan->sourceFound) targetCode = kErrorFileNotFound;
  if (targetCode != 0) {
    plan->lookupCode = targetCode;
    return;
  }
  std::string taken = TakenEntry(toDir, plan->toName, storedTarget);
  if (taken.empty()) return;
  if (plan->sourceFound && SameFile(FromPath(*plan), PathIn(toDir, taken)))
    plan->onItself = true;
  else
    plan->targetTaken = true;
}

int MovePlanned(const FilePlan& plan, bool* moved) {
  *moved = false;
  if (int refused = PlannedRefusal(plan); refused >= 0) return refused;
  // A destination counts as taken whatever its case, also when an earlier
  // move of this run took it.
  const std::string& fromDir = DirectoryName(plan.fromDir);
  const std::string& toDir = DirectoryName(plan.toDir);
  if (posix::HasEntryFolded(toDir, plan.toName)) return kErrorAlreadyExists;
  int code = MoveNative(FromPath(plan), toDir, plan.toName, true);
  if (code != 0) return code;
  posix::NoteRemoved(fromDir, plan.fromName);
  posix::NoteAdded(toDir, plan.toName);
  *moved = true;
  return 0;
}

int MovePlannedBack(const FilePlan& plan) {
  const std::string& fromDir = DirectoryName(plan.fromDir);
  int code = MoveNative(ToPath(plan), fromDir, plan.fromName, false);
  if (code != 0) return code;
  posix::NoteRemoved(DirectoryName(plan.toDir), plan.toName);
  posix::NoteAdded(fromDir, plan.fromName);
  return 0;
}

int StatPath(const std::string& path, FileState* state) {
  struct stat st;
  *state = FileState{};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : LastError();
  state->exists = true;
  state->volume = static_cast<std::uint64_t>(st.st_dev);
  state->id = static_cast<std::uint64_t>(st.st_ino);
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

int RenamePath(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return LastError();
  return 0;
}

int SyncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  int code = fsync(fd) == 0 ? 0 : LastError();
  if (close(fd) != 0 && code == 0) code = LastError();
  return code;
}

void SetTemporaryId(std::uint32_t id) { temporaryId = id; }

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(getpid()); }

int RemoveTemporaries(const std::string& directory, std::uint32_t id) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return errno == ENOENT ? 0 : LastError();
  int code = 0;
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (!IsTemporaryOf(entry->d_name, id)) continue;
    if (unlinkat(dirfd(dir), entry->d_name, 0) != 0 && errno != ENOENT && code == 0)
      code = LastError();
    errno = 0;
  }
  if (errno != 0 && code == 0) code = LastError();
  closedir(dir);
  return code;
}

}  // namespace platform
