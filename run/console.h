// Lines to the console: standard output, written at every line end.
#ifndef PATHHOP_RUN_CONSOLE_H_
#define PATHHOP_RUN_CONSOLE_H_

#include <string_view>

// Writes the text and CR LF to standard output in one write. A failed
// write is a runtime abort, unless a signal is stopping the run; after it
// nothing more is written.
void ConsoleLine(std::string_view text);

// The code of the console's failed write, 0 while the console works.
int ConsoleFailure();

#endif  // PATHHOP_RUN_CONSOLE_H_
