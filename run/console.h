// Lines to the console: standard output, written at every line end.
#ifndef PATHHOP_RUN_CONSOLE_H_
#define PATHHOP_RUN_CONSOLE_H_

#include <string_view>

// Writes the text and CR LF to standard output in one write.
void ConsoleLine(std::string_view text);

#endif  // PATHHOP_RUN_CONSOLE_H_
