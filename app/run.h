// One run of pathhop from the command line to the exit code.
#ifndef PATHHOP_APP_RUN_H_
#define PATHHOP_APP_RUN_H_

#include <string>
#include <vector>

// Runs the program on the arguments (program name excluded) in the
// current directory and gives the exit code.
int Run(const std::vector<std::string>& args);

#endif  // PATHHOP_APP_RUN_H_
