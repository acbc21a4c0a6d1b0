// The run log, areahop.log in the current directory, and LogLine, which
// reports every line to the console and the log alike.
#ifndef PATHHOP_RUN_RUN_LOG_H_
#define PATHHOP_RUN_RUN_LOG_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

constexpr char kLogFileName[] = "areahop.log";

// Opens the run log for appending, cutting it at an end-of-file mark in
// its last 128 bytes; creates it anew when it cannot be opened. When the
// file opened is one of own (keelpost.cfg under another name, say), it is
// closed again with nothing cut or written, and the position of that file
// in own is given; else -1.
int OpenLog(const std::vector<platform::FileState>& own);
// What OpenLog would come to, found by looking and changing nothing:
// for pathhop-list, which prints it.
struct LogLook {
  bool there = false;         // there to append to; else created anew
  int refusal = 0;            // the code of the open that would fail: a runtime error
  platform::FileState state;  // the identity of the log there, followed through links
  int own = -1;               // which of own it is, as OpenLog gives it
};
LogLook LookAtLog(const std::vector<platform::FileState>& own);
// The identity of the open log, for the files that only the plan names.
const platform::FileState& LogState();
// Closes the log without writing anything more to it: it has turned out
// to be a file of the run.
void AbandonLog();
// That the log is the file named, as a refusal says it: "areahop.log is
// the same file as NAME".
std::string LogIsText(std::string_view name);
// The console's line for a log that is the file named: the run refuses.
std::string LogIsOwnFileLine(std::string_view name);

// Writes the text and CR LF to standard output, then to the run log. The
// log's lines are collected and written out in pieces.
void LogLine(std::string_view text);

// Writes out what is pending, so that a kill does not lose it.
void FlushLog();
// Writes out what is pending and flushes the log to stable storage.
void SyncLog();

// Writes out what is pending and closes the log. Does nothing when the
// log is not open.
void CloseLog();
// From here on a failed write of the log is not reported: a runtime abort
// is ending the run, and its code stands.
void QuietLog();
// From here on LogLine writes nothing, to the console or a log: pathhop-list
// plays the run's steps for its preview, which shows lines of its own.
void SilenceLog();
// The last line of a run that a runtime abort ends: appended to the log
// alone, written out with what is pending and flushed to disk; failures
// are not reported.
void EndLogOnAbort(std::string_view text);

// Closes the log once the run's changes and its last line are on disk.
// With nothing left to write, a failed close can no longer change what
// the run did and is not reported; lines still pending are written out
// and the log closed as CloseLog does, a failure a runtime error.
void CloseFinishedLog();

#endif  // PATHHOP_RUN_RUN_LOG_H_
