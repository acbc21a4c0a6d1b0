#include "common/abort.h"

#include <string>

#include "common/text.h"
#include "platform/platform.h"

namespace {

// Every source file that calls RuntimeAbort, numbered from 1. Append new
// files at the end so that the numbers in old reports keep their meaning.
constexpr std::string_view kSiteFiles[] = {
    "run/console.cc",
    "run/run_log.cc",
    "config/config_file.cc",
    "run/move/base_mover.cc",
    "run/transaction.cc",
    "run/recovery.cc",
    "run/journal/journal_file.cc",
    "app/console_input.cc",
    "run/state.cc",
    "app/list_output.cc",
    "run/journal/plan.cc",
};

// The runtime abort: the cleanup that it calls, and once it has begun,
// the report (with its line end) and the status it ends the process with.
struct AbortState {
  void (*cleanup)(std::string_view report) = nullptr;
  bool begun = false;
  std::string report;
  int status = 0;
};
AbortState aborting;

// Writes the report of the abort that has begun and ends the process.
[[noreturn]] void EndAbort() {
  // Standard output is unbuffered, so all of it is out already; a failing
  // standard error leaves nothing else to tell.
  platform::WriteStderr(aborting.report.data(), aborting.report.size());
  platform::ExitNow(aborting.status);
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.substr(text.size() - tail.size()) == tail;
}

std::string HexText(std::uint32_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex(8, '0');
  for (int i = 7; i >= 0; --i, n >>= 4) hex[static_cast<std::size_t>(i)] = kDigits[n & 15];
  return hex;
}

}  // namespace

std::uint32_t AbortSite(std::string_view fileName, std::uint32_t line) {
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < std::size(kSiteFiles); ++i) {
    if (EndsWith(fileName, kSiteFiles[i])) number = static_cast<std::uint32_t>(i + 1);
  }
  return number << 16 | (line & 0xFFFF);
}

void SetAbortCleanup(void (*cleanup)(std::string_view report)) { aborting.cleanup = cleanup; }

void RuntimeAbort(int code, const char* file, std::uint32_t line) {
  // A failure inside the cleanup ends the process at once, with the report
  // of the failure that began the abort: that one says why the run ended.
  if (aborting.begun) EndAbort();
  aborting.begun = true;
  aborting.status = platform::ShownNumber(code);
  aborting.report = Join({"Runtime error ", DecimalText(aborting.status), " at ",
                          HexText(AbortSite(file, line)), " TID=1.\r\n"});
  if (aborting.cleanup != nullptr) {
    std::string_view report = aborting.report;
    aborting.cleanup(report.substr(0, report.size() - 2));
  }
  EndAbort();
}
