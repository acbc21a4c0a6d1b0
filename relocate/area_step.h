// The per-area step of the walk: select, rewrite the base path into the
// new directory, report.
#ifndef PATHHOP_RELOCATE_AREA_STEP_H_
#define PATHHOP_RELOCATE_AREA_STEP_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "app/run_options.h"
#include "common/run_end.h"

// The base's name in a stored path: the text after the last ':' or '\',
// up to the last '.' after it.
std::string SplitPath(std::string_view path);

// The area's path in the new directory: newPath and the base's name.
std::string NewBasePath(const unsigned char* record, const RunOptions& options);

// Whether the options select the area record.
bool IsSelected(const unsigned char* record, const RunOptions& options);

// Handles one area record in memory, raising *changedCount for a rewrite,
// and with /M moves its base from where original (the record as read,
// kept unchanged) names it. Ends the run with exit code 13 when the new
// path does not fit.
RunEnd RelocateArea(unsigned char* record, const unsigned char* original,
                    const RunOptions& options, std::uint32_t* changedCount);

#endif  // PATHHOP_RELOCATE_AREA_STEP_H_
