// The runtime abort: the end of the run for every failure that has no
// handling of its own.
#ifndef PATHHOP_COMMON_ABORT_H_
#define PATHHOP_COMMON_ABORT_H_

#include <cstdint>
#include <string_view>

#include "common/exit_codes.h"  // the abort's own codes

// Writes "Runtime error N at XXXXXXXX TID=1." to standard error and ends
// the process with N as its status. The eight digits name the call site,
// see AbortSite.
// The default arguments take the caller's file and line.
[[noreturn]] void RuntimeAbort(int code, const char* file = __builtin_FILE(),
                               std::uint32_t line = __builtin_LINE());

// Registers the routine that a runtime abort calls before it ends the
// process, with the report line (without its line end): the run's undo.
// nullptr for none. A runtime abort inside it ends the process at once
// with the first abort's report and status.
void SetAbortCleanup(void (*cleanup)(std::string_view report));

// The call site as a number: the source file's number in the site table
// in the upper 16 bits, the line in the lower 16.
std::uint32_t AbortSite(std::string_view fileName, std::uint32_t line);

#endif  // PATHHOP_COMMON_ABORT_H_
