// The one line read from the console, at the pause.
#ifndef PATHHOP_APP_CONSOLE_INPUT_H_
#define PATHHOP_APP_CONSOLE_INPUT_H_

// Reads one line from standard input and discards it: up to and including
// the first LF, CR or CR LF. A byte 26 ends the line too and is left
// unread; at the end of input it returns at once.
void ReadOneLine();

#endif  // PATHHOP_APP_CONSOLE_INPUT_H_
