// The command line: options, the new directory, the usage screen and the
// three ends before anything is opened.
#ifndef PATHHOP_APP_COMMAND_LINE_H_
#define PATHHOP_APP_COMMAND_LINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_options.h"
#include "common/run_end.h"

// How parsing the arguments came out.
enum class ParseOutcome { kRun, kUsage, kUnknownGroup, kNoNewPath };

struct ParseResult {
  ParseOutcome outcome;
  // With kUnknownGroup: the group argument's third character, empty when
  // it has none.
  std::string groupText;
};

// Group number of a group character: 'A'..'Z' are 0..25, '1'..'6' are
// 26..31, anything else kEveryGroup.
std::uint16_t GroupIndex(char c);

// Fills options from the arguments (program name excluded); reports
// nothing.
ParseResult ParseArguments(const std::vector<std::string>& args,
                           RunOptions* options);

// Parses the arguments and shows what ends the run, if anything does.
RunEnd ParseCommandLine(const std::vector<std::string>& args,
                        RunOptions* options);

// Writes the usage screen; the run then ends with exit code 0.
RunEnd ShowUsage();

#endif  // PATHHOP_APP_COMMAND_LINE_H_
