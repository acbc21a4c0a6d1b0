// The console, the clock and the process on POSIX: standard output,
// error and input, the stop signals, the local time and the exit.
#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {
namespace {

int LastError() { return SystemErrorCode(errno); }

// The first stop signal; later ones are only noted. The signal handler
// sets it, so it is a lone volatile sig_atomic_t and in no struct.
volatile sig_atomic_t stopSignal = 0;

void NoteStopSignal(int number) {
  if (stopSignal == 0) stopSignal = number;
}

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

}  // namespace

void Init() {
  // A closed console pipe must show up as a failed write that the program
  // reports, not as a silent death by signal.
  signal(SIGPIPE, SIG_IGN);
  // Another program's open of a file that the run holds a lease on sends
  // the lease's break signal, which would end the run: the open waits
  // until the run lets go of the lease, and the move goes on (a source
  // across volumes is then kept: base_mover.cc).
  signal(SIGIO, SIG_IGN);
}

void EndQuietlyOnClosedOutput() { signal(SIGPIPE, SIG_DFL); }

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
