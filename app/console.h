// The console: lines to standard output, one line read at the pause.
#ifndef PATHHOP_APP_CONSOLE_H_
#define PATHHOP_APP_CONSOLE_H_

#include <string_view>

// Writes the text and CR LF to standard output in one write.
void ConsoleLine(std::string_view text);

// Reads one line from standard input and discards it: up to and including
// the first LF, CR or CR LF. A byte 26 ends the line too and is left
// unread; at the end of input it returns at once.
void ReadOneLine();

#endif  // PATHHOP_APP_CONSOLE_H_
