#include "app/list_output.h"

#include "common/abort.h"
#include "common/text.h"
#include "platform/platform.h"
#include "run/move/base_mover.h"

void ListLine(std::string_view text) {
  std::string line(text);
  line += platform::BuildTag() == 'W' ? "\r\n" : "\n";
  int code = platform::WriteStdout(line.data(), line.size());
  // Callers get no result to check: a non-zero code goes to RuntimeAbort.
  if (code != 0) RuntimeAbort(code);
}

std::string OpenFailure(const std::string& name, int code) {
  std::string line = Join({"*** Error opening ", name});
  // A bare name is looked for in the current directory: say which.
  if (name.find_first_of(platform::BuildTag() == 'W' ? "/\\:" : "/") == std::string::npos)
    line += Join({" in ", platform::CurrentDirectory()});
  return Join({line, ": ", ErrorMeaning(code)});
}
