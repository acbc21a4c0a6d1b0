// The settings of one run, taken from the command line.
#ifndef PATHHOP_RUN_RUN_OPTIONS_H_
#define PATHHOP_RUN_RUN_OPTIONS_H_

#include <cstdint>
#include <string>

// groupNumber of "every group".
constexpr std::uint16_t kEveryGroup = 0xFFFF;

struct RunOptions {
  std::string newPath;  // ends with a backslash once parsing is done
  std::uint16_t groupNumber = kEveryGroup;
  char groupChar = '*';
  bool jamAreas = false;
  bool squishAreas = false;
  bool moveFiles = false;
  bool stopOnError = true;
};

#endif  // PATHHOP_RUN_RUN_OPTIONS_H_
