// The pathhop command: its arguments, the run up to the pause, the pause
// for Enter, the run after it, and the exit code.
#ifndef PATHHOP_APP_COMMAND_H_
#define PATHHOP_APP_COMMAND_H_

#include <string>
#include <vector>

// Runs the program on the arguments (program name excluded) in the
// current directory and gives the exit code.
int RunCommand(const std::vector<std::string>& args);

#endif  // PATHHOP_APP_COMMAND_H_
