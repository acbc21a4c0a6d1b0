#include "run/console.h"

#include <string>

#include "common/abort.h"
#include "platform/platform.h"

namespace {

// The code of the console's first failed write, kept for the rest of the
// process: the abort's cleanup reads it too.
int failure = 0;

}  // namespace

void ConsoleLine(std::string_view text) {
  // Once the console has failed, the lines of the undo go to the log only.
  if (failure != 0) return;
  std::string line(text);
  line += "\r\n";
  int code = platform::WriteStdout(line.data(), line.size());
  if (code == 0) return;
  failure = code;
  // A run that a signal stops goes on undoing even when the console went
  // with the signal (a closed terminal): the log still gets every line.
  if (platform::StopSignal() == 0) RuntimeAbort(code);
}

int ConsoleFailure() { return failure; }
