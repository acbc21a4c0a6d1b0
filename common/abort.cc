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
    "run/changes.cc",
    "run/journal/recovery.cc",
    "run/journal/journal.cc",
    "app/console_input.cc",
    "run/journal/state.cc",
    "app/list_output.cc",
    "run/journal/plan.cc",
};

void (*abortCleanup)(std::string_view report) = nullptr;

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

void SetAbortCleanup(void (*cleanup)(std::string_view report)) { abortCleanup = cleanup; }

void RuntimeAbort(int code, const char* file, std::uint32_t line) {
  code = platform::ShownNumber(code);
  std::string report =
      Join({"Runtime error ", DecimalText(code), " at ",
            HexText(AbortSite(file, line)), " TID=1."});
  if (abortCleanup != nullptr) abortCleanup(report);
  report += "\r\n";
  // Standard output is unbuffered, so all of it is out already; a failing
  // standard error leaves nothing else to tell.
  platform::WriteStderr(report.data(), report.size());
  platform::ExitNow(code);
}
