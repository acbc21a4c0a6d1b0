#include "app/list_output.h"

#include "common/abort.h"
#include "platform/platform.h"
#include "run/base_mover.h"

void ListLine(std::string_view text) {
  std::string line(text);
  line += platform::BuildTag() == 'W' ? "\r\n" : "\n";
  int code = platform::WriteStdout(line.data(), line.size());
  if (code != 0) RuntimeAbort(code);
}

std::string ErrorMeaning(int code) {
  std::string text = MoveErrorText(code);
  constexpr std::string_view kTail = " Cannot move ";
  if (text.size() >= kTail.size() && text.compare(text.size() - kTail.size(), kTail.size(), kTail) == 0)
    text.resize(text.size() - kTail.size());
  return text;
}
