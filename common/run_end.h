// What a routine that may end the run hands back: go on, or end with an
// exit code. Exit code 0 is a real end too (the usage screen), so a bare
// int cannot say "go on".
#ifndef PATHHOP_COMMON_RUN_END_H_
#define PATHHOP_COMMON_RUN_END_H_

struct RunEnd {
  bool ends;
  int exitCode;
};

constexpr RunEnd kGoOn{false, 0};
constexpr RunEnd EndWith(int exitCode) { return {true, exitCode}; }

#endif  // PATHHOP_COMMON_RUN_END_H_
