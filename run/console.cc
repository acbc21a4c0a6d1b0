#include "run/console.h"

#include <string>

#include "common/abort.h"
#include "platform/platform.h"

void ConsoleLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  int code = platform::WriteStdout(line.data(), line.size());
  // A run that a signal stops goes on undoing even when the console went
  // with the signal (a closed terminal): the log still gets every line.
  if (code != 0 && platform::StopSignal() == 0) RuntimeAbort(code);
}
