// The exit codes of pathhop, in one place. A runtime error exits with the
// code of the failed operation instead (common/abort.h).
#ifndef PATHHOP_RUN_EXIT_CODES_H_
#define PATHHOP_RUN_EXIT_CODES_H_

// Done, with or without changes; also the usage screen, an unknown group
// and a missing new path.
constexpr int kExitOk = 0;
// keelpost.cfg cannot be opened, another run has it open, another
// program changed it during the run, or areahop.log is keelpost.cfg, the
// journal or a base file of the run.
constexpr int kExitConfigNotOpened = 2;
// A base file failed to move without /E, a directory of the run was
// replaced during it, or the recovery of an interrupted run cannot finish.
constexpr int kExitStopOnError = 4;
// A new base path is longer than the path field takes.
constexpr int kExitPathTooLong = 13;
// Area records shorter than the fields the program uses.
constexpr int kExitBadRecordSize = 100;
// A stop by signal exits with 128 and the signal's number.
constexpr int kExitSignalBase = 128;

// pathhop-list: a preview that finds a problem the run would meet; the
// other ends use the codes above (0, 2 and 100).
constexpr int kExitPreviewProblems = 1;

#endif  // PATHHOP_RUN_EXIT_CODES_H_
