/*
 * Discards standard input byte by byte through one line end, handing a read error to RuntimeAbort.
 */
#include "app/console_input.h"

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
      // After a lone CR the byte just read belongs to the next line, so it goes back.
      if (next >= 0 && next != '\n') platform::UnreadStdinByte();
      return;
    }
  }
}
