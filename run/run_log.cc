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

platform::File logFile = platform::kNoFile;
platform::FileState logState;
std::uint64_t logEnd = 0;  // where the next pending byte goes
std::string pending;
// While a runtime abort ends the run, a failed write of the log drops the
// log's remaining lines instead: the abort's own code stands.
bool quiet = false;
bool broken = false;
// A preview plays the run's steps without their lines: nothing reaches the
// console or a log.
bool silent = false;

// Cuts the log at the first end-of-file mark in its last 128 bytes and
// gives where writing goes on. Failures here are ignored.
std::uint64_t AppendPosition(std::uint64_t size) {
  std::size_t length = size < kMarkSearchLength ? static_cast<std::size_t>(size)
                                                : kMarkSearchLength;
  unsigned char tail[kMarkSearchLength];
  std::uint64_t start = size - length;
  std::size_t got = 0;
  if (platform::ReadAt(logFile, start, tail, length, &got) != 0) return size;
  for (std::size_t i = 0; i < got; ++i) {
    if (tail[i] != kEndOfFileMark) continue;
    if (platform::Truncate(logFile, start + i) != 0) return size;
    return start + i;
  }
  return size;
}

bool OpenForAppending() {
  if (platform::OpenExisting(kLogFileName, &logFile) != 0) return false;
  std::uint64_t size = 0;
  if (platform::FileSize(logFile, &size) != 0) {
    platform::Close(logFile);
    logFile = platform::kNoFile;
    return false;
  }
  logEnd = size;
  return true;
}

// Which of own the open log is, or -1.
int OwnFileOf(const std::vector<platform::FileState>& own) {
  int code = platform::OpenFileState(logFile, &logState);
  if (code != 0) RuntimeAbort(code);
  for (std::size_t i = 0; i < own.size(); ++i)
    if (own[i].exists && own[i].volume == logState.volume && own[i].id == logState.id)
      return static_cast<int>(i);
  return -1;
}

void WritePending() {
  if (broken) {
    pending.clear();
    return;
  }
  std::size_t put = 0;
  int code = platform::WriteAt(logFile, logEnd, pending.data(), pending.size(),
                               &put);
  if (code == 0 && put != pending.size()) code = platform::kErrorDiskFull;
  if (code != 0 && !quiet) RuntimeAbort(code);
  broken = code != 0;
  logEnd += put;
  pending.clear();
}

}  // namespace

int OpenLog(const std::vector<platform::FileState>& own) {
  pending.clear();
  quiet = false;
  broken = false;
  bool appending = OpenForAppending();
  if (!appending) {
    int code = platform::CreateEmpty(kLogFileName, &logFile);
    if (code != 0) RuntimeAbort(code);
    logEnd = 0;
  }
  // Nothing is cut or written before the log is known to be a file of
  // its own.
  int which = OwnFileOf(own);
  if (which >= 0) {
    AbandonLog();
    return which;
  }
  if (appending) logEnd = AppendPosition(logEnd);
  return -1;
}

const platform::FileState& LogState() { return logState; }

std::string LogIsOwnFileLine(std::string_view name) {
  std::string line = "*** Error: areahop.log is the same file as ";
  line.append(name);
  line += ": nothing changed.";
  return line;
}

void AbandonLog() {
  pending.clear();
  if (logFile == platform::kNoFile) return;
  platform::Close(logFile);
  logFile = platform::kNoFile;
}

void LogLine(std::string_view text) {
  if (silent) return;
  // A line the console fails to take is not logged either: the abort's
  // report in the log says what became of the run ("*** OK." would not).
  ConsoleLine(text);
  pending.append(text);
  pending += "\r\n";
  if (pending.size() >= kFlushLength) WritePending();
}

void FlushLog() {
  if (logFile != platform::kNoFile && !pending.empty()) WritePending();
}

void SyncLog() {
  if (logFile == platform::kNoFile) return;
  FlushLog();
  int code = platform::Sync(logFile);
  if (code != 0) RuntimeAbort(code);
}

void CloseFinishedLog() {
  if (logFile == platform::kNoFile) return;
  if (pending.empty()) {
    platform::Close(logFile);
    logFile = platform::kNoFile;
    return;
  }
  CloseLog();
}

void CloseLog() {
  if (logFile == platform::kNoFile) return;
  WritePending();
  platform::File file = logFile;
  logFile = platform::kNoFile;
  int code = platform::Close(file);
  if (code != 0) RuntimeAbort(code);
}

void QuietLog() { quiet = true; }

void SilenceLog() { silent = true; }

void EndLogOnAbort(std::string_view text) {
  if (logFile == platform::kNoFile) return;
  quiet = true;
  pending.append(text);
  pending += "\r\n";
  WritePending();
  if (!broken) platform::Sync(logFile);
}
