/* A test-only LD_PRELOAD library: makes the k-th call of the chosen file
 * system calls fail with a chosen errno, counts the calls, and records
 * whether the fault fired.
 *
 *   FAULT_AT=k          fail the k-th counted call (none when unset); a
 *                       list "k,j,..." fails each of them
 *   FAULT_ERRNO=EIO     the errno: EIO (default), ENOSPC, EACCES, EMFILE, ENOMEM,
 *                       ENOENT, EINVAL
 *   FAULT_CALL=name     count only the calls of this function (all when unset);
 *                       a list "name,name,..." counts the calls of each
 *   FAULT_PATH=text     count only calls on a path containing text (for
 *                       readdir: on a directory opened by such a path; for
 *                       a call on a descriptor: on a file opened by one;
 *                       for a name relative to a directory descriptor: on
 *                       the directory's path joined with the name);
 *                       "=text" counts only calls on the path text itself
 *                       ("=." the current directory)
 *   FAULT_REPORT=f      append "fired NAME K" to f when the fault fires, and
 *                       "calls N" and "call NAME N" (per function) at exit
 *   FAULT_KILL=1        at the k-th call, end the process with SIGKILL
 *                       before the call is made: a crash at that point
 *   FAULT_ACTION=what   at the k-th call, instead of failing it, change the
 *                       file it is on as another program would, then make
 *                       the call: "append" writes a line at its end,
 *                       "replace" saves a new file over it by rename,
 *                       "rewrite" changes its first byte in place and sets
 *                       its times back, so that its size and mtime stay
 *                       and only its ctime tells
 *   FAULT_RENAME=a:b    at the k-th call, rename a over b and then make the
 *                       call as asked, without failing it: another program
 *                       saving a file at that moment
 *   FAULT_SLEEP=ms      at the k-th call, sleep ms milliseconds or until a
 *                       signal arrives, then make the call as asked: a run
 *                       held at that point
 *   FAULT_STOP=1        at the k-th call, stop the process with SIGSTOP
 *                       before the call is made, and make the call as usual
 *                       once it is continued: a test holds the run there
 *   FAULT_LEASES=none   every write lease (fcntl F_SETLEASE) is refused with
 *                       EINVAL, as on a file system without leases;
 *                       "blind" grants every one without taking it, as a
 *                       kernel that counts no read-only opener would; the
 *                       F_SETLEASE calls are then not counted
 *
 * Calls on /proc (the look for other processes' open files) are neither
 * counted nor failed, they change nothing on disk; only the open of /proc
 * itself is, so that a sweep meets a look that cannot begin.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

/* Every function the library can fail; the index is the argument of Fail. */
#define CALLS(X)                                                                \
  X(open) X(open64) X(openat) X(read) X(pread) X(pread64) X(write) X(pwrite)    \
  X(pwrite64) X(fsync) X(ftruncate) X(ftruncate64) X(rename) X(renameat2)       \
  X(link) X(unlink) X(copy_file_range) X(sync_file_range) X(close) X(opendir)   \
  X(fdopendir) X(readdir) X(readdir64) X(stat) X(stat64) X(lstat) X(lstat64)    \
  X(fstat) X(fstat64) X(fchmod) X(fchown) X(futimens) X(syncfs) X(fcntl)         \
  X(fcntl64) X(fstatat) X(fstatat64) X(unlinkat) X(linkat) X(lseek) X(lseek64)  \
  X(readlink) X(readlinkat) X(symlink) X(flistxattr) X(fgetxattr) X(fsetxattr)  \
  X(listxattr) X(getxattr) X(setxattr) X(lsetxattr) X(statx) X(statfs)       \
  X(statfs64) X(fstatfs) X(fstatfs64)                                          \
  X(sendfile)

#define AS_ENUM(name) k_##name,
#define AS_TEXT(name) #name,
enum { CALLS(AS_ENUM) kCallKinds };
static const char* const kNames[] = {CALLS(AS_TEXT)};

#define MOST_LISTED 8

static long counted;
static long perCall[kCallKinds];
static long failAt[MOST_LISTED];
static int failCount;
static int failErrno = EIO;
static unsigned char onlyCalls[kCallKinds + 1];
static int anyCall = 1;
static int killAtFault;
static const char* action;
static int stopAtFault;
static const char* onlyPath;
static const char* renameSpec;
static long sleepMs;
static DIR* matchedDir; /* the last directory opened by a matching path */

static const struct {
  const char* name;
  int value;
} kErrnos[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES},
               {"EMFILE", EMFILE}, {"ENOMEM", ENOMEM}, {"ENOENT", ENOENT},
               {"EINVAL", EINVAL}};

__attribute__((constructor)) static void Setup(void) {
  const char* at = getenv("FAULT_AT");
  const char* name = getenv("FAULT_ERRNO");
  const char* call = getenv("FAULT_CALL");
  for (const char* next = at; next && failCount < MOST_LISTED; ++next) {
    failAt[failCount++] = atol(next);
    next = strchr(next, ',');
    if (!next) break;
  }
  for (size_t i = 0; name && i < sizeof kErrnos / sizeof kErrnos[0]; ++i)
    if (strcmp(name, kErrnos[i].name) == 0) failErrno = kErrnos[i].value;
  anyCall = call == NULL;
  while (call && *call) {
    size_t length = strcspn(call, ",");
    for (int i = 0; i < kCallKinds; ++i)
      if (strlen(kNames[i]) == length && strncmp(call, kNames[i], length) == 0) onlyCalls[i] = 1;
    call += length + (call[length] == ',');
  }
  onlyPath = getenv("FAULT_PATH");
  killAtFault = getenv("FAULT_KILL") != NULL;
  action = getenv("FAULT_ACTION");
  renameSpec = getenv("FAULT_RENAME");
  if (getenv("FAULT_SLEEP")) sleepMs = atol(getenv("FAULT_SLEEP"));
  stopAtFault = getenv("FAULT_STOP") != NULL;
}

/* Appends text to the report file, through the kernel directly: open and
 * write are this library's own. */
static void Record(const char* text) {
  const char* file = getenv("FAULT_REPORT");
  if (!file) return;
  int fd = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  syscall(SYS_write, fd, text, strlen(text));
  syscall(SYS_close, fd);
}

__attribute__((destructor)) static void Report(void) {
  char text[64];
  snprintf(text, sizeof text, "calls %ld\n", counted);
  Record(text);
  for (int i = 0; i < kCallKinds; ++i) {
    if (perCall[i] == 0) continue;
    snprintf(text, sizeof text, "call %s %ld\n", kNames[i], perCall[i]);
    Record(text);
  }
}

static int PathMatches(const char* path) {
  if (!onlyPath) return 1;
  if (!path) return 0;
  if (onlyPath[0] == '=') return strcmp(path, onlyPath + 1) == 0;
  return strstr(path, onlyPath) != NULL;
}

/* Changes the file at path as a program that takes no lock would, through
 * the kernel directly: a line appended, a new file saved over it, or a
 * byte rewritten with its times set back. */
static void ChangeFile(const char* path) {
  static const char kLine[] = "changed by another program\n";
  if (!path) return;
  if (strcmp(action, "append") == 0) {
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND);
    if (fd < 0) return;
    syscall(SYS_write, fd, kLine, sizeof kLine - 1);
    syscall(SYS_close, fd);
    return;
  }
  if (strcmp(action, "rewrite") == 0) {
    struct statx was;
    if (syscall(SYS_statx, AT_FDCWD, path, 0, STATX_ATIME | STATX_MTIME, &was) != 0) return;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDWR);
    if (fd < 0) return;
    char first = 0;
    if (syscall(SYS_pread64, fd, &first, 1, (off_t)0) == 1) {
      first = first == 'X' ? 'Y' : 'X';
      syscall(SYS_pwrite64, fd, &first, 1, (off_t)0);
    }
    const struct timespec times[2] = {{was.stx_atime.tv_sec, was.stx_atime.tv_nsec},
                                      {was.stx_mtime.tv_sec, was.stx_mtime.tv_nsec}};
    syscall(SYS_utimensat, fd, NULL, times, 0);
    syscall(SYS_close, fd);
    return;
  }
  char saved[4096];
  snprintf(saved, sizeof saved, "%s.saved", path);
  int fd = (int)syscall(SYS_openat, AT_FDCWD, saved, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  syscall(SYS_write, fd, kLine, sizeof kLine - 1);
  syscall(SYS_close, fd);
  syscall(SYS_renameat, AT_FDCWD, saved, AT_FDCWD, path);
}

static int IsFaultAt(long call) {
  for (int i = 0; i < failCount; ++i)
    if (failAt[i] == call) return 1;
  return 0;
}

/* The action that stands in for a failure: a rename by another program,
 * made through the kernel directly, or a pause. */
static void Act(void) {
  if (renameSpec) {
    char from[4096];
    const char* mark = strchr(renameSpec, ':');
    size_t length = mark ? (size_t)(mark - renameSpec) : 0;
    if (!mark || length >= sizeof from) return;
    memcpy(from, renameSpec, length);
    from[length] = '\0';
    syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, mark + 1, 0);
  }
  if (sleepMs > 0) {
    struct timespec pause = {sleepMs / 1000, (sleepMs % 1000) * 1000000};
    nanosleep(&pause, NULL);
  }
}

/* Counts a call of kind on path (NULL for a call on a descriptor of no
 * known path); 1 when it is the one to fail, with errno set. */
static int FailOn(int kind, const char* path) {
  if (!anyCall && !onlyCalls[kind]) return 0;
  if (onlyPath && !PathMatches(path)) return 0;
  ++perCall[kind];
  if (!IsFaultAt(++counted)) return 0;
  char text[64];
  snprintf(text, sizeof text, "fired %s %ld\n", kNames[kind], counted);
  Record(text);
  if (killAtFault) syscall(SYS_kill, getpid(), SIGKILL);
  if (stopAtFault) {
    syscall(SYS_kill, getpid(), SIGSTOP);
    return 0;
  }
  if (action) {
    ChangeFile(path);
    return 0;
  }
  if (renameSpec || sleepMs > 0) {
    int saved = errno;
    Act();
    errno = saved;
    return 0;
  }
  errno = failErrno;
  return 1;
}


/* The descriptors open on /proc, the path each other descriptor was
 * opened by, and the call that opens one. */
static unsigned char procFd[1 << 16];
static char* fdPath[1 << 16];

static int OnProc(int fd) { return fd >= 0 && fd < (1 << 16) && procFd[fd]; }

static const char* PathOf(int fd) { return fd >= 0 && fd < (1 << 16) ? fdPath[fd] : NULL; }

static int FailFd(int kind, int fd) { return OnProc(fd) ? 0 : FailOn(kind, PathOf(fd)); }

static int NoteProc(int fd, int onProc) {
  if (fd >= 0 && fd < (1 << 16)) procFd[fd] = (unsigned char)onProc;
  return fd;
}

static int NotePath(int fd, const char* path) {
  if (fd < 0 || fd >= (1 << 16)) return fd;
  free(fdPath[fd]);
  fdPath[fd] = path ? strdup(path) : NULL;
  return fd;
}

/* The path that a name relative to the directory descriptor dir stands
 * for: the path the directory was opened by joined with the name; the
 * name itself for AT_FDCWD, an absolute name or a directory of no known
 * path. */
#define AT_PATH_SIZE 4096
static const char* AtPath(int dir, const char* path, char* buffer) {
  const char* base = PathOf(dir);
  if (dir == AT_FDCWD || path == NULL || path[0] == '/' || base == NULL) return path;
  snprintf(buffer, AT_PATH_SIZE, "%s/%s", base, path);
  return buffer;
}

static int IsProcPath(const char* path) {
  return path && strncmp(path, "/proc", 5) == 0 && (path[5] == '/' || path[5] == '\0');
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* The mode argument of an open call that creates. */
#define MODE_OF(flags, mode)                \
  do {                                      \
    if ((flags) & (O_CREAT | O_TMPFILE)) {  \
      va_list ap;                           \
      va_start(ap, flags);                  \
      mode = va_arg(ap, mode_t);            \
      va_end(ap);                           \
    }                                       \
  } while (0)

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  if (IsProcPath(path)) {
    if (strcmp(path, "/proc") == 0 && FailOn(k_open, path)) return -1;
    return NoteProc(REAL(open)(path, flags, mode), 1);
  }
  if (FailOn(k_open, path)) return -1;
  return NotePath(NoteProc(REAL(open)(path, flags, mode), 0), path);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  if (FailOn(k_open64, path)) return -1;
  return NotePath(NoteProc(REAL(open64)(path, flags, mode), 0), path);
}

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  if (IsProcPath(path) || (OnProc(dir) && path[0] != '/'))
    return NoteProc(REAL(openat)(dir, path, flags, mode), 1);
  char whole[AT_PATH_SIZE];
  const char* named = AtPath(dir, path, whole);
  if (FailOn(k_openat, named)) return -1;
  return NotePath(NoteProc(REAL(openat)(dir, path, flags, mode), 0), named);
}

ssize_t read(int fd, void* buf, size_t n) {
  if (FailFd(k_read, fd)) return -1;
  return REAL(read)(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  if (FailFd(k_pread, fd)) return -1;
  return REAL(pread)(fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
  if (FailFd(k_pread64, fd)) return -1;
  return REAL(pread64)(fd, buf, n, at);
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (FailFd(k_write, fd)) return -1;
  return REAL(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  if (FailFd(k_pwrite, fd)) return -1;
  return REAL(pwrite)(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  if (FailFd(k_pwrite64, fd)) return -1;
  return REAL(pwrite64)(fd, buf, n, at);
}

int fsync(int fd) {
  if (FailFd(k_fsync, fd)) return -1;
  return REAL(fsync)(fd);
}

int syncfs(int fd) {
  if (FailFd(k_syncfs, fd)) return -1;
  return REAL(syncfs)(fd);
}

int ftruncate(int fd, off_t length) {
  if (FailFd(k_ftruncate, fd)) return -1;
  return REAL(ftruncate)(fd, length);
}

int ftruncate64(int fd, off_t length) {
  if (FailFd(k_ftruncate64, fd)) return -1;
  return REAL(ftruncate64)(fd, length);
}

int rename(const char* from, const char* to) {
  if (FailOn(k_rename, from)) return -1;
  return REAL(rename)(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  char whole[AT_PATH_SIZE];
  if (FailOn(k_renameat2, AtPath(fromDir, from, whole))) return -1;
  return REAL(renameat2)(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
  if (FailOn(k_link, from)) return -1;
  return REAL(link)(from, to);
}

int unlink(const char* path) {
  if (FailOn(k_unlink, path)) return -1;
  return REAL(unlink)(path);
}

ssize_t copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t n,
                        unsigned flags) {
  if (FailFd(k_copy_file_range, in)) return -1;
  return REAL(copy_file_range)(in, inAt, out, outAt, n, flags);
}

int sync_file_range(int fd, off_t at, off_t n, unsigned flags) {
  if (FailFd(k_sync_file_range, fd)) return -1;
  return REAL(sync_file_range)(fd, at, n, flags);
}

int close(int fd) {
  if (FailFd(k_close, fd)) return -1;
  NoteProc(fd, 0);
  NotePath(fd, NULL);
  return REAL(close)(fd);
}

DIR* opendir(const char* path) {
  if (FailOn(k_opendir, path)) return NULL;
  DIR* dir = REAL(opendir)(path);
  if (dir) NoteProc(dirfd(dir), 0);
  if (onlyPath && PathMatches(path)) matchedDir = dir;
  return dir;
}

DIR* fdopendir(int fd) {
  if (FailFd(k_fdopendir, fd)) return NULL;
  return REAL(fdopendir)(fd);
}

/* closedir closes its descriptor without calling close. */
int closedir(DIR* dir) {
  NoteProc(dirfd(dir), 0);
  return REAL(closedir)(dir);
}

/* A directory listing counts as on the path it was opened by. */
static int FailListing(int kind, DIR* dir) {
  if (OnProc(dirfd(dir))) return 0;
  if (onlyPath && dir != matchedDir) return 0;
  return FailOn(kind, onlyPath);
}

struct dirent* readdir(DIR* dir) {
  if (FailListing(k_readdir, dir)) return NULL;
  return REAL(readdir)(dir);
}

struct dirent64* readdir64(DIR* dir) {
  if (FailListing(k_readdir64, dir)) return NULL;
  return REAL(readdir64)(dir);
}

int stat(const char* path, struct stat* st) {
  if (FailOn(k_stat, path)) return -1;
  return REAL(stat)(path, st);
}

int stat64(const char* path, struct stat64* st) {
  if (FailOn(k_stat64, path)) return -1;
  return REAL(stat64)(path, st);
}

int lstat(const char* path, struct stat* st) {
  if (FailOn(k_lstat, path)) return -1;
  return REAL(lstat)(path, st);
}

int lstat64(const char* path, struct stat64* st) {
  if (FailOn(k_lstat64, path)) return -1;
  return REAL(lstat64)(path, st);
}

int fstat(int fd, struct stat* st) {
  if (FailFd(k_fstat, fd)) return -1;
  return REAL(fstat)(fd, st);
}

int fstat64(int fd, struct stat64* st) {
  if (FailFd(k_fstat64, fd)) return -1;
  return REAL(fstat64)(fd, st);
}

int fchmod(int fd, mode_t mode) {
  if (FailFd(k_fchmod, fd)) return -1;
  return REAL(fchmod)(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  if (FailFd(k_fchown, fd)) return -1;
  return REAL(fchown)(fd, owner, group);
}

int futimens(int fd, const struct timespec times[2]) {
  if (FailFd(k_futimens, fd)) return -1;
  return REAL(futimens)(fd, times);
}

/* Leases as FAULT_LEASES asks: 1 with *result what the F_SETLEASE call
 * comes to, 0 for a call to make as usual. */
static int LeaseAsAsked(int cmd, int* result) {
  const char* leases = getenv("FAULT_LEASES");
  if (leases == NULL || cmd != F_SETLEASE) return 0;
  if (strcmp(leases, "none") == 0) {
    errno = EINVAL;
    *result = -1;
    return 1;
  }
  if (strcmp(leases, "blind") != 0) return 0;
  *result = 0;
  return 1;
}

/* fcntl's third argument, where the command has one, is an int or a
 * pointer: passed on as the word it came in. */
int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  int leased;
  if (LeaseAsAsked(cmd, &leased)) return leased;
  if (FailFd(k_fcntl, fd)) return -1;
  return REAL(fcntl)(fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  int leased;
  if (LeaseAsAsked(cmd, &leased)) return leased;
  if (FailFd(k_fcntl64, fd)) return -1;
  return REAL(fcntl64)(fd, cmd, arg);
}

/* A call by a name relative to a directory on /proc is neither counted
 * nor failed, as the open of one is not. */
static int OnProcAt(int dir, const char* path) {
  return IsProcPath(path) || (OnProc(dir) && path && path[0] != '/');
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
  char whole[AT_PATH_SIZE];
  if (!OnProcAt(dir, path) && FailOn(k_fstatat, AtPath(dir, path, whole))) return -1;
  return REAL(fstatat)(dir, path, st, flags);
}

int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
  char whole[AT_PATH_SIZE];
  if (!OnProcAt(dir, path) && FailOn(k_fstatat64, AtPath(dir, path, whole))) return -1;
  return REAL(fstatat64)(dir, path, st, flags);
}

int unlinkat(int dir, const char* path, int flags) {
  char whole[AT_PATH_SIZE];
  if (FailOn(k_unlinkat, AtPath(dir, path, whole))) return -1;
  return REAL(unlinkat)(dir, path, flags);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  char whole[AT_PATH_SIZE];
  if (FailOn(k_linkat, AtPath(fromDir, from, whole))) return -1;
  return REAL(linkat)(fromDir, from, toDir, to, flags);
}

off_t lseek(int fd, off_t at, int whence) {
  if (FailFd(k_lseek, fd)) return -1;
  return REAL(lseek)(fd, at, whence);
}

off64_t lseek64(int fd, off64_t at, int whence) {
  if (FailFd(k_lseek64, fd)) return -1;
  return REAL(lseek64)(fd, at, whence);
}

ssize_t readlink(const char* path, char* buf, size_t n) {
  if (!IsProcPath(path) && FailOn(k_readlink, path)) return -1;
  return REAL(readlink)(path, buf, n);
}

ssize_t readlinkat(int dir, const char* path, char* buf, size_t n) {
  char whole[AT_PATH_SIZE];
  if (!OnProcAt(dir, path) && FailOn(k_readlinkat, AtPath(dir, path, whole))) return -1;
  return REAL(readlinkat)(dir, path, buf, n);
}

int symlink(const char* target, const char* path) {
  if (FailOn(k_symlink, path)) return -1;
  return REAL(symlink)(target, path);
}

ssize_t flistxattr(int fd, char* list, size_t n) {
  if (FailFd(k_flistxattr, fd)) return -1;
  return REAL(flistxattr)(fd, list, n);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t n) {
  if (FailFd(k_fgetxattr, fd)) return -1;
  return REAL(fgetxattr)(fd, name, value, n);
}

int fsetxattr(int fd, const char* name, const void* value, size_t n, int flags) {
  if (FailFd(k_fsetxattr, fd)) return -1;
  return REAL(fsetxattr)(fd, name, value, n, flags);
}

ssize_t listxattr(const char* path, char* list, size_t n) {
  if (FailOn(k_listxattr, path)) return -1;
  return REAL(listxattr)(path, list, n);
}

ssize_t getxattr(const char* path, const char* name, void* value, size_t n) {
  if (FailOn(k_getxattr, path)) return -1;
  return REAL(getxattr)(path, name, value, n);
}

int setxattr(const char* path, const char* name, const void* value, size_t n, int flags) {
  if (FailOn(k_setxattr, path)) return -1;
  return REAL(setxattr)(path, name, value, n, flags);
}

int lsetxattr(const char* path, const char* name, const void* value, size_t n, int flags) {
  if (FailOn(k_lsetxattr, path)) return -1;
  return REAL(lsetxattr)(path, name, value, n, flags);
}

int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* st) {
  if (!OnProcAt(dir, path) && FailOn(k_statx, path)) return -1;
  return REAL(statx)(dir, path, flags, mask, st);
}

int statfs(const char* path, struct statfs* st) {
  if (!IsProcPath(path) && FailOn(k_statfs, path)) return -1;
  return REAL(statfs)(path, st);
}

int fstatfs(int fd, struct statfs* st) {
  if (FailFd(k_fstatfs, fd)) return -1;
  return REAL(fstatfs)(fd, st);
}

int fstatfs64(int fd, struct statfs64* st) {
  if (FailFd(k_fstatfs64, fd)) return -1;
  return REAL(fstatfs64)(fd, st);
}

int statfs64(const char* path, struct statfs64* st) {
  if (!IsProcPath(path) && FailOn(k_statfs64, path)) return -1;
  return REAL(statfs64)(path, st);
}

/* The copy in the kernel between two file systems that copy_file_range
 * refuses: counted and failed on the source, as copy_file_range. */
ssize_t sendfile(int out, int in, off_t* inAt, size_t n) {
  if (FailFd(k_sendfile, in)) return -1;
  return REAL(sendfile)(out, in, inAt, n);
}
