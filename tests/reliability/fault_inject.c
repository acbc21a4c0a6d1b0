/* A test-only LD_PRELOAD library: makes the k-th call of the chosen file
 * system calls fail with a chosen errno, counts the calls, and records
 * whether the fault fired.
 *
 *   FAULT_AT=k          fail the k-th counted call (none when unset)
 *   FAULT_ERRNO=EIO     the errno: EIO (default), ENOSPC, EACCES, EMFILE, ENOMEM
 *   FAULT_CALL=name     count only the calls of this function (all when unset)
 *   FAULT_PATH=text     count only calls on a path containing text (for
 *                       readdir: on a directory opened by such a path)
 *   FAULT_REPORT=f      append "fired NAME K" to f when the fault fires, and
 *                       "calls N" and "call NAME N" (per function) at exit
 *   FAULT_KILL=1        at the k-th call, end the process with SIGKILL
 *                       before the call is made: a crash at that point
 *   FAULT_STOP=1        at the k-th call, stop the process with SIGSTOP
 *                       before the call is made, and make the call as usual
 *                       once it is continued: a test holds the run there
 *
 * Calls on /proc (the look for other processes' open files) are neither
 * counted nor failed: they change nothing on disk.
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
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

/* Every function the library can fail; the index is the argument of Fail. */
#define CALLS(X)                                                                \
  X(open) X(open64) X(openat) X(read) X(pread) X(pread64) X(write) X(pwrite)    \
  X(pwrite64) X(fsync) X(ftruncate) X(ftruncate64) X(rename) X(renameat2)       \
  X(link) X(unlink) X(copy_file_range) X(sync_file_range) X(close) X(opendir)   \
  X(fdopendir) X(readdir) X(readdir64) X(stat) X(stat64) X(lstat) X(lstat64)    \
  X(fstat) X(fstat64) X(fchmod) X(fchown) X(futimens) X(syncfs)

#define AS_ENUM(name) k_##name,
#define AS_TEXT(name) #name,
enum { CALLS(AS_ENUM) kCallKinds };
static const char* const kNames[] = {CALLS(AS_TEXT)};

static long counted;
static long perCall[kCallKinds];
static long failAt = -1;
static int failErrno = EIO;
static int onlyCall = -1;
static int killAtFault;
static int stopAtFault;
static const char* onlyPath;
static DIR* matchedDir; /* the last directory opened by a matching path */

static const struct {
  const char* name;
  int value;
} kErrnos[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES},
               {"EMFILE", EMFILE}, {"ENOMEM", ENOMEM}};

__attribute__((constructor)) static void Setup(void) {
  const char* at = getenv("FAULT_AT");
  const char* name = getenv("FAULT_ERRNO");
  const char* call = getenv("FAULT_CALL");
  if (at) failAt = atol(at);
  for (size_t i = 0; name && i < sizeof kErrnos / sizeof kErrnos[0]; ++i)
    if (strcmp(name, kErrnos[i].name) == 0) failErrno = kErrnos[i].value;
  for (int i = 0; call && i < kCallKinds; ++i)
    if (strcmp(call, kNames[i]) == 0) onlyCall = i;
  if (call && onlyCall < 0) onlyCall = kCallKinds; /* unknown: nothing counts */
  onlyPath = getenv("FAULT_PATH");
  killAtFault = getenv("FAULT_KILL") != NULL;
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
  return !onlyPath || (path && strstr(path, onlyPath));
}

/* Counts a call of kind on path (NULL for a call on a descriptor); 1 when
 * it is the one to fail, with errno set. */
static int FailOn(int kind, const char* path) {
  if (onlyCall >= 0 && kind != onlyCall) return 0;
  if (onlyPath && !PathMatches(path)) return 0;
  ++perCall[kind];
  if (++counted != failAt) return 0;
  char text[64];
  snprintf(text, sizeof text, "fired %s %ld\n", kNames[kind], counted);
  Record(text);
  if (killAtFault) syscall(SYS_kill, getpid(), SIGKILL);
  if (stopAtFault) {
    syscall(SYS_kill, getpid(), SIGSTOP);
    return 0;
  }
  errno = failErrno;
  return 1;
}

static int Fail(int kind) { return FailOn(kind, NULL); }

/* The descriptors open on /proc, and the call that opens one. */
static unsigned char procFd[1 << 16];

static int OnProc(int fd) { return fd >= 0 && fd < (1 << 16) && procFd[fd]; }

static int FailFd(int kind, int fd) { return OnProc(fd) ? 0 : Fail(kind); }

static int NoteProc(int fd, int onProc) {
  if (fd >= 0 && fd < (1 << 16)) procFd[fd] = (unsigned char)onProc;
  return fd;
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
  if (IsProcPath(path)) return NoteProc(REAL(open)(path, flags, mode), 1);
  if (FailOn(k_open, path)) return -1;
  return NoteProc(REAL(open)(path, flags, mode), 0);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  if (FailOn(k_open64, path)) return -1;
  return REAL(open64)(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  if (IsProcPath(path) || (OnProc(dir) && path[0] != '/'))
    return NoteProc(REAL(openat)(dir, path, flags, mode), 1);
  if (FailOn(k_openat, path)) return -1;
  return NoteProc(REAL(openat)(dir, path, flags, mode), 0);
}

ssize_t read(int fd, void* buf, size_t n) {
  if (FailFd(k_read, fd)) return -1;
  return REAL(read)(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  if (Fail(k_pread)) return -1;
  return REAL(pread)(fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
  if (Fail(k_pread64)) return -1;
  return REAL(pread64)(fd, buf, n, at);
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (Fail(k_write)) return -1;
  return REAL(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  if (Fail(k_pwrite)) return -1;
  return REAL(pwrite)(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  if (Fail(k_pwrite64)) return -1;
  return REAL(pwrite64)(fd, buf, n, at);
}

int fsync(int fd) {
  if (Fail(k_fsync)) return -1;
  return REAL(fsync)(fd);
}

int syncfs(int fd) {
  if (Fail(k_syncfs)) return -1;
  return REAL(syncfs)(fd);
}

int ftruncate(int fd, off_t length) {
  if (Fail(k_ftruncate)) return -1;
  return REAL(ftruncate)(fd, length);
}

int ftruncate64(int fd, off_t length) {
  if (Fail(k_ftruncate64)) return -1;
  return REAL(ftruncate64)(fd, length);
}

int rename(const char* from, const char* to) {
  if (FailOn(k_rename, from)) return -1;
  return REAL(rename)(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (FailOn(k_renameat2, from)) return -1;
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
  if (Fail(k_copy_file_range)) return -1;
  return REAL(copy_file_range)(in, inAt, out, outAt, n, flags);
}

int sync_file_range(int fd, off_t at, off_t n, unsigned flags) {
  if (Fail(k_sync_file_range)) return -1;
  return REAL(sync_file_range)(fd, at, n, flags);
}

int close(int fd) {
  if (FailFd(k_close, fd)) return -1;
  NoteProc(fd, 0);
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
  if (Fail(k_fstat)) return -1;
  return REAL(fstat)(fd, st);
}

int fstat64(int fd, struct stat64* st) {
  if (Fail(k_fstat64)) return -1;
  return REAL(fstat64)(fd, st);
}

int fchmod(int fd, mode_t mode) {
  if (Fail(k_fchmod)) return -1;
  return REAL(fchmod)(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  if (Fail(k_fchown)) return -1;
  return REAL(fchown)(fd, owner, group);
}

int futimens(int fd, const struct timespec times[2]) {
  if (Fail(k_futimens)) return -1;
  return REAL(futimens)(fd, times);
}
