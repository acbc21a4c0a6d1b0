// pathhop-list's own output: lines with the platform's line end (LF on
// Linux, CR LF on Windows), written at every line end.
#ifndef PATHHOP_APP_LIST_OUTPUT_H_
#define PATHHOP_APP_LIST_OUTPUT_H_

#include <string>
#include <string_view>

// Writes the text and the line end to standard output in one write.
void ListLine(std::string_view text);

// The line for a file that cannot be opened, with the current directory
// where the name is looked for there.
std::string OpenFailure(const std::string& name, int code);

#endif  // PATHHOP_APP_LIST_OUTPUT_H_
