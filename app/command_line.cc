/*
 * Turns the argument list into RunOptions or into a reason to stop. ParseArguments takes the
 * arguments in order and writes straight into the caller's options, so an early stop leaves what
 * earlier arguments have set. ParseCommandLine turns the outcome into console text and a RunEnd,
 * and each outcome other than kRun ends with exit code 0.
 */
#include "app/command_line.h"

#include "run/console.h"
#include "common/text.h"

namespace {

char UpperCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsOption(const std::string& arg) {
  return !arg.empty() && (arg[0] == '/' || arg[0] == '-');
}

// The drive letter itself is not checked, and a slash after the colon does not count: C:\mail
// passes, while C:/mail and a bare C: do not.
bool IsNewPath(const std::string& arg) {
  return arg.size() >= 3 && arg[1] == ':' && arg[2] == '\\';
}

// Applies one option argument; false when it ends the parse.
bool ApplyOption(const std::string& arg, RunOptions* options,
                 ParseResult* result) {
  // A lone / or - gives NUL, which matches no option below and is passed over.
  char letter = arg.size() >= 2 ? UpperCase(arg[1]) : '\0';
  if (letter == 'H' || letter == '?') {
    result->outcome = ParseOutcome::kUsage;
    return false;
  }
  // Just this one letter is looked at: /MOVE acts as /M, and an unknown letter changes nothing.
  if (letter == 'E') options->stopOnError = false;
  if (letter == 'M') options->moveFiles = true;
  if (letter == 'J') options->jamAreas = true;
  if (letter == 'S') options->squishAreas = true;
  if (letter != 'G') return true;

  if (arg.size() < 3) {
    result->outcome = ParseOutcome::kUnknownGroup;
    return false;
  }
  char c = UpperCase(arg[2]);
  if ((c >= 'A' && c <= 'Z') || (c >= '1' && c <= '6')) {
    options->groupNumber = GroupIndex(c);
    options->groupChar = c;
  } else if (c == '*') {
    options->groupChar = '*';
  } else {
    result->outcome = ParseOutcome::kUnknownGroup;
    result->groupText = std::string(1, arg[2]);
    return false;
  }
  return true;
}

}  // namespace

std::uint16_t GroupIndex(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint16_t>(c - 65);
  // '1' is 49, so it gives 49 - 23 = 26, the number after 'Z' at 90 - 65 = 25.
  if (c >= '1' && c <= '6') return static_cast<std::uint16_t>(c - 23);
  return kEveryGroup;
}

ParseResult ParseArguments(const std::vector<std::string>& args,
                           RunOptions* options) {
  ParseResult result{ParseOutcome::kRun, ""};
  if (args.empty()) {
    result.outcome = ParseOutcome::kUsage;
    return result;
  }
  for (const std::string& arg : args) {
    if (IsOption(arg) && !ApplyOption(arg, options, &result)) return result;
    // A later path replaces an earlier one, and a longer text is cut to kMaxTextLength.
    if (IsNewPath(arg)) options->newPath = arg.substr(0, kMaxTextLength);
  }
  if (options->newPath.empty()) {
    result.outcome = ParseOutcome::kNoNewPath;
    return result;
  }
  // The empty path has returned above, so back() has a character to read.
  if (options->newPath.back() != '\\') {
    // A path of the full text length gives up its last character, so
    // that the new path always ends with the backslash.
    if (options->newPath.size() == kMaxTextLength) options->newPath.pop_back();
    options->newPath += '\\';
  }
  return result;
}

RunEnd ParseCommandLine(const std::vector<std::string>& args,
                        RunOptions* options) {
  ParseResult result = ParseArguments(args, options);
  switch (result.outcome) {
    case ParseOutcome::kRun:
      return kGoOn;
    case ParseOutcome::kUsage:
      return ShowUsage();
    case ParseOutcome::kUnknownGroup:
      ConsoleLine(Join({"Unknown group - ", result.groupText}));
      return EndWith(0);
    case ParseOutcome::kNoNewPath:
      ConsoleLine("*** Error: No new path specified.");
      return EndWith(0);
  }
  // Reached only by a value outside the enum, since each named outcome returns above.
  return EndWith(0);
}

RunEnd ShowUsage() {
  ConsoleLine("KeelPost bases move and rename utility v.0.1.\n");
  ConsoleLine(" usage: pathhop.exe /J|S [/G<group>] [/M] disk:\\path");
  ConsoleLine("  /J - process only JAM areas");
  ConsoleLine("  /S - process only Squish areas");
  ConsoleLine("  /G<group> - process only this group (A...6), default - everyone");
  ConsoleLine("\n  default action - change only area paths in keelpost.cfg");
  ConsoleLine("  /M - also move bases to new destination");
  ConsoleLine("  /E - continue work if errors (file not found, etc.)");
  ConsoleLine("       see areahop.log for error details");
  ConsoleLine("\nAND MAKE BACKUP OF YOUR KEELPOST.CFG BEFORE ANY ACTION!");
  return EndWith(0);
}
