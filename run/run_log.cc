#include "run/run_log.h"

#include <cstdint>
#include <string>
#include <vector>

#include "run/console.h"
#include "common/abort.h"
#include "platform/platform.h"

namespace {

constexpr unsigned char kEndOfFileMark = 26;
constexpr std::size_t kMarkSearchLength = 128;
constexpr std::size_t kFlushLength = 64 * 1024;

// The open log, from OpenLog to its close (EndLog); the abort's cleanup
// reaches it too, to write the last line.
struct Log {
  platform::File file = platform::kNoFile;
  platform::FileState state;
  std::uint64_t end = 0;  // where the next pending byte goes
  std::string pending;
  // While a runtime abort ends the run, a failed write of the log drops
  // the log's remaining lines instead: the abort's own code stands.
  bool quiet = false;
  bool broken = false;
};
Log the;
// A preview plays the run's steps without their lines: nothing reaches the
// console or a log. Set for the whole process.
bool silent = false;

// Forgets the closed log, and any line not written.
void EndLog() { the = Log{}; }

// Cuts the log at the first end-of-file mark in its last 128 bytes and
// gives where writing goes on. Failures here are ignored.
std::uint64_t AppendPosition(std::uint64_t size) {
  std::size_t length = size < kMarkSearchLength ? static_cast<std::size_t>(size)
                                                : kMarkSearchLength;
  unsigned char tail[kMarkSearchLength];
  std::uint64_t start = size - length;
  std::size_t got = 0;
  if (platform::ReadAt(the.file, start, tail, length, &got) != 0) return size;
  for (std::size_t i = 0; i < got; ++i) {
    if (tail[i] != kEndOfFileMark) continue;
    if (platform::Truncate(the.file, start + i) != 0) return size;
    return start + i;
  }
  return size;
}

bool OpenForAppending() {
  if (platform::OpenExisting(kLogFileName, &the.file) != 0) return false;
  std::uint64_t size = 0;
  if (platform::FileSize(the.file, &size) != 0) {
    platform::Close(the.file);
    the.file = platform::kNoFile;
    return false;
  }
  the.end = size;
  return true;
}

// Which of own the log with this identity is, or -1.
int OwnFileOf(const platform::FileState& log, const std::vector<platform::FileState>& own) {
  if (!log.exists) return -1;
  for (std::size_t i = 0; i < own.size(); ++i)
    if (own[i].exists && own[i].volume == log.volume && own[i].id == log.id)
      return static_cast<int>(i);
  return -1;
}

void WritePending() {
  if (the.broken) {
    the.pending.clear();
    return;
  }
  std::size_t put = 0;
  int code = platform::WriteAt(the.file, the.end, the.pending.data(), the.pending.size(),
                               &put);
  if (code == 0 && put != the.pending.size()) code = platform::kErrorDiskFull;
  if (code != 0 && !the.quiet) RuntimeAbort(code);
  the.broken = code != 0;
  the.end += put;
  the.pending.clear();
}

}  // namespace

int OpenLog(const std::vector<platform::FileState>& own) {
  the = Log{};
  bool appending = OpenForAppending();
  if (!appending) {
    int code = platform::CreateEmpty(kLogFileName, &the.file);
    if (code != 0) RuntimeAbort(code);
    the.end = 0;
  }
  // Nothing is cut or written before the log is known to be a file of
  // its own.
  int code = platform::OpenFileState(the.file, &the.state);
  if (code != 0) RuntimeAbort(code);
  int which = OwnFileOf(the.state, own);
  if (which >= 0) {
    AbandonLog();
    return which;
  }
  if (appending) the.end = AppendPosition(the.end);
  return -1;
}

LogLook LookAtLog(const std::vector<platform::FileState>& own) {
  LogLook look;
  std::uint64_t size = 0;
  look.there = platform::SizeOf(kLogFileName, &size) == 0;
  // A log there is opened to write; else it is created in the current
  // directory.
  look.refusal = platform::WriteRefusal(look.there ? kLogFileName : ".");
  // Followed through links, as the run opens it.
  platform::File file = platform::kNoFile;
  if (platform::OpenForReading(kLogFileName, &file) != 0) return look;
  if (platform::OpenFileState(file, &look.state) != 0) look.state = platform::FileState{};
  platform::Close(file);
  look.own = OwnFileOf(look.state, own);
  return look;
}

const platform::FileState& LogState() { return the.state; }

std::string LogIsText(std::string_view name) {
  std::string text = "areahop.log is the same file as ";
  text.append(name);
  return text;
}

std::string LogIsOwnFileLine(std::string_view name) {
  return "*** Error: " + LogIsText(name) + ": nothing changed.";
}

void AbandonLog() {
  if (the.file != platform::kNoFile) platform::Close(the.file);
  EndLog();
}

void LogLine(std::string_view text) {
  if (silent) return;
  // A line the console fails to take is not logged either: the abort's
  // report in the log says what became of the run ("*** OK." would not).
  ConsoleLine(text);
  the.pending.append(text);
  the.pending += "\r\n";
  if (the.pending.size() >= kFlushLength) WritePending();
}

void FlushLog() {
  if (the.file != platform::kNoFile && !the.pending.empty()) WritePending();
}

void SyncLog() {
  if (the.file == platform::kNoFile) return;
  FlushLog();
  int code = platform::Sync(the.file);
  if (code != 0) RuntimeAbort(code);
}

void CloseFinishedLog() {
  if (the.file == platform::kNoFile) return;
  if (the.pending.empty()) {
    platform::Close(the.file);
    EndLog();
    return;
  }
  CloseLog();
}

void CloseLog() {
  if (the.file == platform::kNoFile) return;
  WritePending();
  platform::File file = the.file;
  EndLog();
  int code = platform::Close(file);
  if (code != 0) RuntimeAbort(code);
}

void QuietLog() { the.quiet = true; }

void SilenceLog() { silent = true; }

void EndLogOnAbort(std::string_view text) {
  if (the.file == platform::kNoFile) return;
  the.quiet = true;
  the.pending.append(text);
  the.pending += "\r\n";
  WritePending();
  if (!the.broken) platform::Sync(the.file);
}
