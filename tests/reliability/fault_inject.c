/* A test-only LD_PRELOAD library: makes the k-th call of the chosen file
 * system calls fail with a chosen errno, and counts the calls.
 *
 *   FAULT_AT=k          fail the k-th counted call (none when unset)
 *   FAULT_ERRNO=EIO     EIO, ENOSPC or EACCES
 *   FAULT_COUNT_FILE=f  write the number of counted calls to f at exit
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static long counted;
static long failAt = -1;
static int failErrno = EIO;

__attribute__((constructor)) static void Setup(void) {
  const char* at = getenv("FAULT_AT");
  const char* name = getenv("FAULT_ERRNO");
  if (at) failAt = atol(at);
  if (name && strcmp(name, "ENOSPC") == 0) failErrno = ENOSPC;
  if (name && strcmp(name, "EACCES") == 0) failErrno = EACCES;
}

__attribute__((destructor)) static void Report(void) {
  const char* file = getenv("FAULT_COUNT_FILE");
  if (!file) return;
  char text[32];
  int n = snprintf(text, sizeof text, "%ld\n", counted);
  int fd = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  syscall(SYS_write, fd, text, (size_t)n);
  syscall(SYS_close, fd);
}

/* Counts the call; 1 when it is the one to fail (errno is then set). */
static int Fail(void) {
  if (++counted != failAt) return 0;
  errno = failErrno;
  return 1;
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
  if (Fail()) return -1;
  return REAL(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  if (Fail()) return -1;
  return REAL(open64)(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  if (Fail()) return -1;
  return REAL(openat)(dir, path, flags, mode);
}

ssize_t read(int fd, void* buf, size_t n) {
  if (Fail()) return -1;
  return REAL(read)(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  if (Fail()) return -1;
  return REAL(pread)(fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
  if (Fail()) return -1;
  return REAL(pread64)(fd, buf, n, at);
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (Fail()) return -1;
  return REAL(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  if (Fail()) return -1;
  return REAL(pwrite)(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  if (Fail()) return -1;
  return REAL(pwrite64)(fd, buf, n, at);
}

int fsync(int fd) {
  if (Fail()) return -1;
  return REAL(fsync)(fd);
}

int ftruncate(int fd, off_t length) {
  if (Fail()) return -1;
  return REAL(ftruncate)(fd, length);
}

int ftruncate64(int fd, off_t length) {
  if (Fail()) return -1;
  return REAL(ftruncate64)(fd, length);
}

int rename(const char* from, const char* to) {
  if (Fail()) return -1;
  return REAL(rename)(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (Fail()) return -1;
  return REAL(renameat2)(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
  if (Fail()) return -1;
  return REAL(link)(from, to);
}

int unlink(const char* path) {
  if (Fail()) return -1;
  return REAL(unlink)(path);
}

ssize_t copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t n,
                        unsigned flags) {
  if (Fail()) return -1;
  return REAL(copy_file_range)(in, inAt, out, outAt, n, flags);
}

int sync_file_range(int fd, off_t at, off_t n, unsigned flags) {
  if (Fail()) return -1;
  return REAL(sync_file_range)(fd, at, n, flags);
}

int close(int fd) {
  if (Fail()) return -1;
  return REAL(close)(fd);
}
