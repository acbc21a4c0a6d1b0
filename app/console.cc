#include "app/console.h"

#include <string>

#include "common/abort.h"
#include "platform/platform.h"

namespace {

constexpr int kEndOfFileMark = 26;

int ReadByte() {
  int byte = -1;
  int code = platform::ReadStdinByte(&byte);
  if (code != 0) RuntimeAbort(code);
  return byte;
}

}  // namespace

void ConsoleLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  int code = platform::WriteStdout(line.data(), line.size());
  // A run that a signal stops goes on undoing even when the console went
  // with the signal (a closed terminal): the log still gets every line.
  if (code != 0 && platform::StopSignal() == 0) RuntimeAbort(code);
}

void ReadOneLine() {
  for (;;) {
    int byte = ReadByte();
    if (byte < 0 || byte == '\n') return;
    if (byte == kEndOfFileMark) {
      platform::UnreadStdinByte();
      return;
    }
    if (byte == '\r') {
      int next = ReadByte();
      if (next >= 0 && next != '\n') platform::UnreadStdinByte();
      return;
    }
  }
}
