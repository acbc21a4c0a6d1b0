// Moving a file with the behaviour of MoveFileA: a rename on one volume, a
// copy across volumes, never replacing an existing file. The POSIX side of
// the move protocol's primitives (move_protocol.h) and the planned moves.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/move_protocol.h"
#include "platform/platform.h"
#include "platform/posix/codepage_posix.h"
#include "platform/posix/identity_posix.h"
#include "platform/posix/lookup_posix.h"
#include "platform/posix/movable_posix.h"
#include "platform/posix/run_files_posix.h"

namespace platform {
namespace {

using posix::DirectoryVolume;
using posix::MappedPath;
using posix::PendingVolume;
using posix::runFiles;

int LastError() { return SystemErrorCode(errno); }

// The code of a move of from that failed with errno: ENOENT is a missing
// file only where the source is missing; with the source there, it is a
// directory of the destination that is (3).
int MoveError(const std::string& from) {
  if (errno != ENOENT) return LastError();
  struct stat st;
  return lstat(from.c_str(), &st) != 0 && errno == ENOENT ? kErrorFileNotFound
                                                          : kErrorPathNotFound;
}

// The code of a failed call on the destination directory or a file the
// run made in it: ENOENT there is a missing directory.
int DestinationError() { return errno == ENOENT ? kErrorPathNotFound : LastError(); }

// What is known of the file system of from in fromDir: nullptr where no
// file system has refused a call yet (the stat is spared then), or where
// this one has not.
posix::ExclusiveRefusal* RefusalOf(int fromDir, const char* from, dev_t* device) {
  *device = 0;
  if (runFiles.exclusiveRefusals.empty()) return nullptr;
  struct stat st;
  if (fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
  *device = st.st_dev;
  for (posix::ExclusiveRefusal& refusal : runFiles.exclusiveRefusals)
    if (refusal.device == st.st_dev) return &refusal;
  return nullptr;
}

// Notes that from's file system refused a call (*device as RefusalOf
// found it, 0 where it did not look).
posix::ExclusiveRefusal* NoteRefusal(posix::ExclusiveRefusal* known, int fromDir,
                                     const char* from, dev_t device) {
  if (known != nullptr) return known;
  struct stat st;
  if (device == 0 && fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) == 0) device = st.st_dev;
  if (device == 0) return nullptr;
  return &runFiles.exclusiveRefusals.emplace_back(posix::ExclusiveRefusal{device, false, false});
}

// Whether link(2) failed as a file system without hard links fails it.
bool LinksRefused(int error) {
  return error == EPERM || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// rename(2) only where nothing is under to just before it, as mv -n does:
// the one way left on a file system that refuses both calls that never
// replace. The run holds the base's lock meanwhile, and a name taken in
// any case is found, since such a file system looks names up so.
int RenameIfFree(int fromDir, const char* from, int toDir, const char* to) {
  struct stat st;
  if (fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return renameat(fromDir, from, toDir, to);
}

// rename(2) that never replaces, of from relative to the directory fromDir
// to to relative to toDir (AT_FDCWD for whole paths); where the file
// system refuses the flag, link and unlink, which never replace either;
// where it refuses links too (FAT and exFAT through FUSE), a rename where
// the name is free. What a file system refused is not tried again on it.
// -1 with errno set.
int RenameExclusiveAt(int fromDir, const char* from, int toDir, const char* to) {
  dev_t device = 0;
  posix::ExclusiveRefusal* known = RefusalOf(fromDir, from, &device);
  if (known == nullptr || !known->noFlag) {
    if (renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if ((known = NoteRefusal(known, fromDir, from, device)) != nullptr) known->noFlag = true;
  }
  if (known != nullptr && known->noLink) return RenameIfFree(fromDir, from, toDir, to);
  if (linkat(fromDir, from, toDir, to, 0) != 0) {
    if (!LinksRefused(errno)) return -1;
    if ((known = NoteRefusal(known, fromDir, from, device)) != nullptr) known->noLink = true;
    return RenameIfFree(fromDir, from, toDir, to);
  }
  if (unlinkat(fromDir, from, 0) != 0) {
    int saved = errno;
    unlinkat(toDir, to, 0);
    errno = saved;
    return -1;
  }
  return 0;
}

int RenameExclusive(const std::string& from, const std::string& to) {
  return RenameExclusiveAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

DirectoryVolume VolumeOf(const std::string& directory);

// The directory that holds path, and the name in it.
std::string ParentOf(const std::string& path, std::string* name) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) {
    *name = path;
    return std::string();
  }
  *name = path.substr(slash + 1);
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The run's handle of the directory that holds path, for a call on the
// name in it (*name) that looks no path up again; AT_FDCWD with the whole
// path in *name where the run holds no handle of it.
int HeldParent(const std::string& path, std::string* name) {
  std::string directory = ParentOf(path, name);
  int handle = directory.empty() ? -1 : posix::DirectoryHandle(directory);
  if (handle >= 0) return handle;
  *name = path;
  return AT_FDCWD;
}

// Starts writing back what was copied since the last call, without waiting,
// so that the device works while the copy goes on and the flush that
// follows finds little left to do. Only a hint, and only for large files:
// the flush stays the guarantee.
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

// One copy of in to the new file out: what its pair of file systems
// refused so far, how far out is written and flushed, and where out's
// file offset stands (sendfile writes there).
struct Copying {
  int in, out;
  bool mayAbandon;
  posix::CopyRefusal* refusal;
  off_t flushed, written, position;
};

// What the pair of file systems of a source on from and a copy on to
// refused so far; a pair met first refused nothing.
posix::CopyRefusal* CopyRefusalOf(dev_t from, dev_t to) {
  for (posix::CopyRefusal& known : runFiles.copyRefusals)
    if (known.from == from && known.to == to) return &known;
  return &runFiles.copyRefusals.emplace_back(posix::CopyRefusal{from, to, false, false, false});
}

// Whether a copy in the kernel failed as a pair of file systems that
// cannot make it fails it, rather than as the file or the disk fails.
bool CopyRefused(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// One step of the copy of in's bytes at at (up to want of them) to the same
// offset of out, in the kernel where the file systems take it:
// copy_file_range, else sendfile, else pread and pwrite; a refused way is
// noted for the pair and not tried again. The bytes copied, or -1.
ssize_t CopyStep(Copying* copying, off_t at, size_t want) {
  static char buffer[1 << 16];
  posix::CopyRefusal* refusal = copying->refusal;
  if (!refusal->noRange) {
    off_t inAt = at, outAt = at;
    ssize_t n = copy_file_range(copying->in, &inAt, copying->out, &outAt, want, 0);
    if (n >= 0 || !CopyRefused(errno)) return n;
    refusal->noRange = true;
  }
  if (!refusal->noSendfile) {
    if (copying->position != at && lseek(copying->out, at, SEEK_SET) != at) return -1;
    copying->position = at;
    off_t inAt = at;
    ssize_t n = sendfile(copying->out, copying->in, &inAt, want);
    if (n > 0) copying->position += n;
    if (n >= 0 || (errno != EINVAL && errno != ENOSYS)) return n;
    refusal->noSendfile = true;
  }
  ssize_t n = pread(copying->in, buffer, std::min(want, sizeof buffer), at);
  for (ssize_t done = 0; n > 0 && done < n;) {
    ssize_t put = pwrite(copying->out, buffer + done, static_cast<size_t>(n - done), at + done);
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = ENOSPC;  // a disk full, as a short write tells it
    if (put <= 0) return -1;
    done += put;
  }
  return n;
}

// Copies the bytes of in from at to end to the same offsets of out. A
// file that ends sooner ends the range.
int CopyRange(Copying* copying, off_t at, off_t end) {
  // Pieces of the write-back step, so that the device starts on each piece
  // while the next is copied.
  constexpr off_t kChunk = 1 << 20;
  while (at < end) {
    // A stop abandons a move, never a move back; the caller removes the
    // temporary file.
    if (copying->mayAbandon && StopSignal() != 0) return kErrorOperationAborted;
    ssize_t n = CopyStep(copying, at, static_cast<size_t>(std::min(kChunk, end - at)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) return 0;
    at += n;
    copying->written = std::max(copying->written, at);
    StartWriteBack(copying->out, &copying->flushed, at);
  }
  return 0;
}

// Copies the data of in (of size bytes) to out extent by extent, so that
// the holes of a sparse file stay holes, then gives out the full size. A
// hole that reaches size ends the copy without a further look.
int CopySparse(Copying* copying, off_t size) {
  off_t at = 0;
  while (at < size) {
    off_t data = lseek(copying->in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole up to the end
    if (data < 0 && errno == EINVAL) {      // a file system that cannot tell holes
      copying->refusal->noHoles = true;
      return CopyRange(copying, at, size);
    }
    if (data < 0) return LastError();
    off_t hole = lseek(copying->in, data, SEEK_HOLE);
    if (hole < 0) return LastError();
    if (int code = CopyRange(copying, data, std::min(hole, size)); code != 0) return code;
    at = hole;
  }
  // out is new: its size is where its data ends, unless a hole ends in.
  if (copying->written < size && ftruncate(copying->out, size) != 0) return LastError();
  return 0;
}

// Copies the bytes of in (st as its copy began) to the new file out. Only
// a file with fewer blocks than its size can have holes: the others are
// copied whole, in the kernel where the file systems take it, up to the
// size they had (one that grew meanwhile is no longer the file that was
// checked, and stays).
int CopyContents(int in, int out, const struct stat& st, dev_t outDevice, bool mayAbandon) {
  Copying copying{in, out, mayAbandon, CopyRefusalOf(st.st_dev, outDevice), 0, 0, 0};
  bool holes = static_cast<off_t>(st.st_blocks) * 512 < st.st_size;
  if (holes && !copying.refusal->noHoles) return CopySparse(&copying, st.st_size);
  return CopyRange(&copying, 0, st.st_size);
}

// Whether syncfs leaves the copies on the file system of f_type short of
// stable storage, or its errors unreported: FUSE sends no flush to the
// file system's program (only virtiofs takes one), and a network file
// system's server is asked to commit a file's writes by fsync. There each
// copy is flushed on its own.
bool FlushedEach(int directory) {
  struct statfs fs;
  if (fstatfs(directory, &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x65735546:  // FUSE
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
      return true;
    default:
      return false;
  }
}

// Notes the file system of directory (on device) as one that copies went
// to since the last FlushCopies, by a descriptor opened before the first
// copy into it; *flushEach where each copy there is flushed on its own.
int NotePendingVolume(const std::string& directory, dev_t device, bool* flushEach) {
  for (const PendingVolume& pending : runFiles.pendingVolumes)
    if (pending.device == device) {
      *flushEach = pending.flushEach;
      return 0;
    }
  int handle = posix::DirectoryHandle(directory);
  int fd = handle >= 0 ? openat(handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DestinationError();
  *flushEach = FlushedEach(fd);
  runFiles.pendingVolumes.push_back({device, fd, *flushEach});
  return 0;
}

// The list of in's extended attribute names, or an empty list where its
// file system has none.
int ExtendedAttributeNames(int in, std::vector<char>* names) {
  for (;;) {
    ssize_t size = flistxattr(in, nullptr, 0);
    if (size < 0) return errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : LastError();
    names->resize(static_cast<size_t>(size));
    if (size == 0) return 0;
    size = flistxattr(in, names->data(), names->size());
    if (size >= 0) {
      names->resize(static_cast<size_t>(size));
      return 0;
    }
    if (errno != ERANGE) return LastError();
  }
}

// The value of one extended attribute of in; *gone when it went meanwhile.
int ExtendedAttribute(int in, const char* name, std::vector<char>* value, bool* gone) {
  *gone = false;
  for (;;) {
    ssize_t size = fgetxattr(in, name, nullptr, 0);
    if (size >= 0) {
      value->resize(static_cast<size_t>(size));
      size = size == 0 ? 0 : fgetxattr(in, name, value->data(), value->size());
    }
    if (size >= 0) {
      value->resize(static_cast<size_t>(size));
      return 0;
    }
    if (errno == ENODATA) {
      *gone = true;
      return 0;
    }
    if (errno != ERANGE) return LastError();
  }
}

// Whether an attribute that could not be given to the copy is left
// behind, as mv leaves it: the new volume cannot hold it (FAT through FUSE
// gives ENOSYS for a mode, most give EOPNOTSUPP) or refuses it (EPERM:
// a namespace only root may set, or a file system that takes no mode).
bool LeftBehind(int error) {
  return error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

// Gives the copy the source's extended attributes, its POSIX ACLs among
// them (system.posix_acl_access), after its mode: a mode set after an
// ACL would rewrite the ACL's mask.
int CopyExtendedAttributes(int in, int out) {
  std::vector<char> names, value;
  if (int code = ExtendedAttributeNames(in, &names); code != 0) return code;
  for (size_t at = 0; at < names.size(); at += strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    bool gone = false;
    if (int code = ExtendedAttribute(in, name, &value, &gone); code != 0) return code;
    if (gone) continue;
    if (fsetxattr(out, name, value.data(), value.size(), 0) != 0 && !LeftBehind(errno))
      return LastError();
  }
  return 0;
}

// Gives the copy the source's owner and group where the run may (root;
// otherwise the group alone where the user belongs to it, as mv does),
// then its mode, extended attributes and times. A file whose owner cannot
// be set keeps going, and so does one whose new volume cannot hold the
// rest (LeftBehind). created is what the new copy was given: an owner and
// group it already has are not set again.
int CopyAttributes(int in, int out, const struct stat& st, const struct stat& created) {
  bool owned = created.st_uid == st.st_uid && created.st_gid == st.st_gid;
  if (!owned && fchown(out, st.st_uid, st.st_gid) != 0 &&
      fchown(out, static_cast<uid_t>(-1), st.st_gid) != 0)
    errno = 0;  // the copy stays the user's, as mv leaves it
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (fchmod(out, st.st_mode & 07777) != 0 && !LeftBehind(errno)) return LastError();
  if (int code = CopyExtendedAttributes(in, out); code != 0) return code;
  if (futimens(out, times) != 0 && !LeftBehind(errno)) return LastError();
  return 0;
}

std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Notes the source as its copy begins: identity, size and times.
void NoteSource(const struct stat& st, MoveStep* step) {
  step->volume = static_cast<std::uint64_t>(st.st_dev);
  step->id = static_cast<std::uint64_t>(st.st_ino);
  step->bytes = static_cast<std::uint64_t>(st.st_size);
  step->modified = Nanoseconds(st.st_mtim);
  step->changed = Nanoseconds(st.st_ctim);
}

// Writes a complete copy of in under a temporary name in directory, with
// the source's owner, mode and times. The copy is flushed later, together
// with the other copies of its batch (FlushCopies), or at once where its
// file system needs each copy flushed on its own.
int WriteTemporaryCopy(int in, const struct stat& st, const std::string& directory,
                       bool mayAbandon, MoveStep* step) {
  bool flushEach = true;
  std::int64_t volume = VolumeOf(directory).device;
  if (volume > 0) {
    if (int code = NotePendingVolume(directory, static_cast<dev_t>(volume - 1), &flushEach);
        code != 0)
      return code;
  }
  int out = -1, at = AT_FDCWD;
  std::string name;
  while (out < 0) {
    at = HeldParent(NextTemporary(directory, step), &name);
    out = openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST) return DestinationError();
  }
  struct stat copied;
  int code = fstat(out, &copied) == 0 ? 0 : LastError();
  if (code == 0) code = CopyContents(in, out, st, copied.st_dev, mayAbandon);
  if (code == 0) code = CopyAttributes(in, out, st, copied);
#ifndef __linux__
  flushEach = true;  // without syncfs each copy is flushed on its own
#endif
  if (code == 0 && flushEach && fsync(out) != 0) code = LastError();
  if (close(out) != 0 && code == 0) code = LastError();
  if (code != 0) unlinkat(at, name.c_str(), 0);
  return code;
}

// Makes a link anew under a temporary name in directory.
int MakeLinkAnew(const std::string& target, const std::string& directory, MoveStep* step) {
  std::string temporary = NextTemporary(directory, step);
  while (symlink(target.c_str(), temporary.c_str()) != 0) {
    if (errno != EEXIST) return LastError();
    temporary = NextTemporary(directory, step);
  }
  return 0;
}

}  // namespace

// The source is noted as it was opened, to be compared before it is
// removed; it is not held open until then.
int CopyToTemporary(const std::string& from, const std::string& linkTarget,
                    const std::string& directory, bool mayAbandon, bool lease, MoveStep* step) {
  if (!linkTarget.empty()) return MakeLinkAnew(linkTarget, directory, step);
  // Never a FIFO put in the source's place since it was looked at.
  std::string name;
  int at = HeldParent(from, &name);
  int in = openat(at, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) {
    // Another program's lease on the source: a file in use.
    if (!lease || errno != EWOULDBLOCK) return LastError();
    step->lease = LeaseAnswer::kOpened;
    return kErrorSharingViolation;
  }
  struct stat st;
  int code = fstat(in, &st) == 0 ? 0 : LastError();
  if (code == 0 && !S_ISREG(st.st_mode)) code = kErrorAccessDenied;
  // The lease holds off other opens until the copy closes the source.
  if (code == 0 && lease) step->lease = posix::LeaseOnOpenFile(in);
  if (step->lease == LeaseAnswer::kOpened) code = kErrorSharingViolation;
  if (code == 0) NoteSource(st, step);
  if (code == 0) code = WriteTemporaryCopy(in, st, directory, mayAbandon, step);
  close(in);
  return code;
}

int RenameSource(const std::string& from, const std::string& to) {
  if (RenameExclusive(from, to) == 0) return 0;
  return errno == EXDEV ? kErrorNotSameDevice : MoveError(from);
}

int ExamineSource(const std::string& from, std::string* linkTarget) {
  std::string name;
  int at = HeldParent(from, &name);
  return posix::MovableFileAt(at, name.c_str(), linkTarget);
}

// Both names are in one directory: relative to its handle.
int RenameTemporary(const std::string& temporary, const std::string& to) {
  std::string from, name;
  int at = HeldParent(temporary, &from);
  if (at == AT_FDCWD) return RenameExclusive(temporary, to) == 0 ? 0 : DestinationError();
  ParentOf(to, &name);
  return RenameExclusiveAt(at, from.c_str(), at, name.c_str()) == 0 ? 0 : DestinationError();
}

// By path, as RemovePath removes the source after this look: both name
// the same entry.
bool SourceState(const std::string& path, MoveStep* state) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  NoteSource(st, state);
  return true;
}

namespace {

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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

// The source directory is looked at first, as MoveFileA does: code 3 when
// it is missing or its drive is not mapped. The source goes by its name on
// disk, found whatever its case or in Wine's spelling; the destination
// takes Wine's spelling when the source had it, and keeps lower case when
// the source's name has no upper-case letter.
void PlanMove(const std::string& destination, const std::string& source,
              PlannedMove* move) {
  move->fromDir.clear();
  move->toDir.clear();
  move->toName.clear();
  move->lookupCode = 0;
  move->sourceFound = move->targetTaken = move->onItself = move->sourceListed = false;
  move->sourceVolume = move->sourceId = 0;
  std::string stored;
  if (int code = posix::FindListedDirectory(source, &move->fromDir, &stored); code != 0) {
    move->fromDir.clear();
    move->fromName = stored;
    move->lookupCode = code;
    return;
  }
  std::string actual = posix::FindEntry(move->fromDir, stored);
  move->sourceFound = !actual.empty();
  move->fromName = move->sourceFound ? actual : stored;
  std::string& toName = move->toName;
  int targetCode = posix::FindListedDirectory(destination, &move->toDir, &toName);
  const std::string storedTarget = toName;
  if (move->sourceFound) TakeWineSpelling(actual, stored, &toName);
  if (move->sourceFound && actual != stored && !posix::HasUpperCase(actual))
    toName = posix::LowerCase(toName);
  if (targetCode == kErrorPathNotFound && !move->sourceFound) targetCode = kErrorFileNotFound;
  if (targetCode != 0) {
    move->lookupCode = targetCode;
    return;
  }
  std::string taken = TakenEntry(move->toDir, toName, storedTarget);
  if (taken.empty()) return;
  if (move->sourceFound &&
      SameFile(PathIn(move->fromDir, move->fromName), PathIn(move->toDir, taken)))
    move->onItself = true;
  else
    move->targetTaken = true;
}

namespace {

// The volume of a directory, looked up once.
DirectoryVolume VolumeOf(const std::string& directory) {
  for (const posix::RecentVolume& one : runFiles.recentVolumes)
    if (one.volume.device != 0 && one.directory == directory) return one.volume;
  auto [known, added] = runFiles.volumes.try_emplace(directory);
  DirectoryVolume& volume = known->second;
  if (added) {
    struct statx st;
    volume.device = -1;
    if (statx(AT_FDCWD, directory.c_str(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &st) == 0) {
      volume.device = static_cast<std::int64_t>(makedev(st.stx_dev_major, st.stx_dev_minor)) + 1;
      volume.mount = st.stx_mask & STATX_MNT_ID ? st.stx_mnt_id : 0;
    }
  }
  runFiles.recentVolumes[runFiles.olderVolume] = {directory, volume};
  runFiles.olderVolume = 1 - runFiles.olderVolume;
  return volume;
}

std::string SourcePath(const PlannedMove& plan) { return PathIn(plan.fromDir, plan.fromName); }

std::string DestinationPath(const PlannedMove& plan) { return PathIn(plan.toDir, plan.toName); }

}  // namespace

// Two places are one volume when a rename can join them: one device and
// one mount (a bind mount shows one device under two mounts, and a rename
// between them fails with EXDEV).
bool OnOneVolume(const std::string& fromDir, const std::string& toDir) {
  DirectoryVolume from = VolumeOf(fromDir), to = VolumeOf(toDir);
  return from.device > 0 && from.device == to.device && from.mount == to.mount;
}

namespace {

// Whether the two directories are known to be on different devices, where
// a rename between them fails.
bool Apart(const PlannedMove& plan) {
  std::int64_t from = VolumeOf(plan.fromDir).device, to = VolumeOf(plan.toDir).device;
  return from > 0 && to > 0 && from != to;
}

}  // namespace

int PlannedSourceState(PlannedMove* plan, FileState* state) {
  std::pair<std::uint64_t, std::uint64_t> identity;
  plan->sourceListed = OnOneVolume(plan->fromDir, plan->toDir) &&
                       posix::ListedPlainFile(plan->fromDir, plan->fromName, &identity);
  if (!plan->sourceListed) {
    int from = posix::DirectoryHandle(plan->fromDir);
    return from < 0 ? StatPath(SourcePath(*plan), state)
                    : posix::StatNameAt(from, plan->fromName.c_str(), state);
  }
  *state = FileState{};
  state->exists = true;
  state->volume = identity.first;
  state->id = identity.second;
  return 0;
}

int ExaminePlanned(const PlannedMove& plan, MoveStep* step, PlannedStart* start) {
  *step = MoveStep{};
  *start = PlannedStart::kNothing;
  // A destination taken in any case, also by an earlier move of this run,
  // is in the plan; a rename never replaces what came since.
  if (int refused = PlannedRefusal(plan); refused >= 0) return refused;
  std::string link;
  // A plain file by the listing needs no further look.
  std::pair<std::uint64_t, std::uint64_t> identity{plan.sourceVolume, plan.sourceId};
  if (!plan.sourceListed) {
    int from = posix::DirectoryHandle(plan.fromDir);
    std::string path = from < 0 ? SourcePath(plan) : plan.fromName;
    if (int code = posix::MovableFileAt(from < 0 ? AT_FDCWD : from, path.c_str(), &link,
                                        &identity);
        code != 0)
      return code;
  }
  // A copy notes the identity of the file it copies again.
  step->volume = identity.first;
  step->id = identity.second;
  // A rename, and a link made anew, wait for the area's turn.
  if (OnOneVolume(plan.fromDir, plan.toDir) || !link.empty()) *start = PlannedStart::kDefer;
  else *start = Apart(plan) ? PlannedStart::kCopy : PlannedStart::kRenameOrCopy;
  return 0;
}

// The listing follows each planned move: the destination's entry is there
// from the move's start until it goes again, the source's is gone once it
// moved.
void NotePlannedStage(const PlannedMove& plan, MoveStage from, MoveStage to) {
  if (runFiles.listings.empty()) return;  // gone with the plan made (DropListings)
  if (from == MoveStage::kNone) posix::NoteAdded(plan.toDir, plan.toName);
  if (to == MoveStage::kRenamed || to == MoveStage::kFinished)
    posix::NoteRemoved(plan.fromDir, plan.fromName);
  if (to == MoveStage::kNone) posix::NoteRemoved(plan.toDir, plan.toName);
}

int FlushCopies() {
  int code = 0;
  for (const PendingVolume& pending : runFiles.pendingVolumes) {
#ifdef __linux__
    if (syncfs(pending.descriptor) != 0 && code == 0) code = LastError();
#endif
    if (close(pending.descriptor) != 0 && code == 0) code = LastError();
  }
  runFiles.pendingVolumes.clear();
  return code;
}

namespace {

// What a rename moved must be the file that was checked, not one put
// under its name since the listing or the look (a link, a FIFO, a file
// saved over it): its type and inode, looked at by its new name relative
// to the directory it went to, at once. 0 when it is; else the code that
// file would have met before the run, 5 for what is not a plain file and
// 32 for another plain file, and the caller moves it back.
int MovedWhatWasChecked(int toDir, const char* toName, const MoveStep& step) {
  struct stat st;
  if (fstatat(toDir, toName, &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  if (static_cast<std::uint64_t>(st.st_ino) == step.id &&
      static_cast<std::uint64_t>(st.st_dev) == step.volume)
    return 0;
  return S_ISREG(st.st_mode) ? kErrorSharingViolation : kErrorAccessDenied;
}

// Renames fromName in fromDir to toName in toDir, never replacing, and
// checks what moved; what is not the checked file goes back. -1 with errno
// set when the rename fails; else 0, or the check's code with *moved
// telling whether the file stayed at the new place (its way back failed).
int RenameChecked(int fromDir, const char* fromName, int toDir, const char* toName,
                  const MoveStep& step, bool* moved) {
  *moved = false;
  if (RenameExclusiveAt(fromDir, fromName, toDir, toName) != 0) return -1;
  int code = MovedWhatWasChecked(toDir, toName, step);
  if (code != 0 && RenameExclusiveAt(toDir, toName, fromDir, fromName) != 0) *moved = true;
  return code;
}

// The rename of a planned move on one volume, relative to the handles of
// its two directories, so that the kernel walks no whole path, or by whole
// paths for a directory without a handle: 0, the code of the failed rename
// or of what it moved, or -1 where it meets another volume (a move between
// two mounts of one device), which takes the whole move across.
int RenameOnOneVolume(const PlannedMove& plan, const MoveStep& step, bool* moved) {
  *moved = false;
  if (!OnOneVolume(plan.fromDir, plan.toDir)) return -1;
  int from = posix::DirectoryHandle(plan.fromDir);
  int to = from < 0 ? -1 : posix::DirectoryHandle(plan.toDir);
  int code = to < 0 ? RenameChecked(AT_FDCWD, SourcePath(plan).c_str(), AT_FDCWD,
                                    DestinationPath(plan).c_str(), step, moved)
                    : RenameChecked(from, plan.fromName.c_str(), to, plan.toName.c_str(), step,
                                    moved);
  if (code >= 0) return code;
  return errno == EXDEV ? -1 : MoveError(SourcePath(plan));
}

}  // namespace

// ExaminePlanned examined the source: a rename on one volume is all. A
// link to be made anew across, and a move between mounts of one device,
// take the whole move across.
int RenamePlanned(const PlannedMove& plan, const MoveStep& step, bool* moved) {
  int code = RenameOnOneVolume(plan, step, moved);
  if (code < 0) code = MoveOnItsOwn(SourcePath(plan), plan.toDir, plan.toName, true, true);
  return code;
}

namespace {

// A move back on one volume through the handles the run moved by, so that
// a file goes back into the directory it came from even when a path names
// another directory now (renamed away and made anew, mounted over): -1
// where there are no handles or the rename meets another mount.
int RenameBackByHandles(const PlannedMove& plan) {
  if (!OnOneVolume(plan.fromDir, plan.toDir)) return -1;
  int from = posix::OpenedDirectoryHandle(plan.fromDir);
  int to = from < 0 ? -1 : posix::OpenedDirectoryHandle(plan.toDir);
  if (to < 0) return -1;
  const char* name = plan.fromName.c_str();
  if (RenameExclusiveAt(to, plan.toName.c_str(), from, name) != 0)
    return errno == EXDEV ? -1 : MoveError(DestinationPath(plan));
  // Only what may move goes back, as on the way there: what came back is
  // looked at under its old name at once, and anything else returns.
  int code = posix::MovableAt(from, name);
  if (code != 0) RenameExclusiveAt(from, name, to, plan.toName.c_str());
  return code;
}

}  // namespace

int MovePlannedBack(const PlannedMove& plan) {
  int code = RenameBackByHandles(plan);
  if (code < 0)
    code = MoveOnItsOwn(DestinationPath(plan), plan.fromDir, plan.fromName, false, false);
  if (code != 0) return code;
  posix::NoteRemoved(plan.toDir, plan.toName);
  posix::NoteAdded(plan.fromDir, plan.fromName);
  return 0;
}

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
