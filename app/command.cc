/*
 * Runs the command in stages: a parse that ends the run gives its exit code directly, while
 * everything from OpenRun on, failures included, leaves through CloseRun.
 */
#include "app/command.h"

#include "app/command_line.h"
#include "app/console_input.h"
#include "run/console.h"
#include "run/sequence.h"

int RunCommand(const std::vector<std::string>& args) {
  RunOptions options;
  RunEnd end = ParseCommandLine(args, &options);
  if (end.ends) return end.exitCode;
  end = OpenRun(options);
  if (!end.ends) {
    ConsoleLine("Press Enter to continue or CTRL-C to exit...");
    ReadOneLine();
    end = ChangeRun();
  }
  return CloseRun(end);
}
