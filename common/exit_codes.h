// Every exit code of pathhop and pathhop-list, in one place: the ends of
// a run, and the codes of the runtime abort (common/abort.h) that are the
// program's own. Every other runtime error exits with the code of the
// failed operation, a Windows system error code (on Linux errno mapped
// onto one, platform/platform.h).
#ifndef PATHHOP_COMMON_EXIT_CODES_H_
#define PATHHOP_COMMON_EXIT_CODES_H_

// Done, with or without changes; also the usage screen, an unknown group
// and a missing new path.
constexpr int kExitOk = 0;
// keelpost.cfg cannot be opened, another run has it open, another
// program changed it during the run, or areahop.log is keelpost.cfg, the
// journal or a base file of the run.
constexpr int kExitConfigNotOpened = 2;
// A base file failed to move without /E, a directory of the run was
// replaced during it, the recovery of an interrupted run cannot finish,
// or the copies across volumes do not fit the new directory's free space.
constexpr int kExitStopOnError = 4;
// A new base path is longer than the path field takes.
constexpr int kExitPathTooLong = 13;
// Area records shorter than the fields the program uses: refused before
// the pause. Windows names no error 90 to 99.
constexpr int kExitBadRecordSize = 99;
// A stop by signal exits with 128 and the signal's number.
constexpr int kExitSignalBase = 128;

// pathhop-list: a preview that finds a problem the run would meet; the
// other ends use the codes above (0, 2 and 99).
constexpr int kExitPreviewProblems = 1;
// pathhop-list: a preview without /M of a run that would meet no problem
// but leave areas naming a new path without their bases, which stay at
// the old one (/M mistyped or forgotten).
constexpr int kExitPreviewBasesStay = 3;

// The runtime abort's own codes.
// A read of the header or the area table got fewer bytes than asked.
constexpr int kAbortShortRead = 100;
// The write of the area table put fewer bytes than asked.
constexpr int kAbortShortWrite = 101;
// No memory for the area table.
constexpr int kAbortNoMemory = 203;
// A state of the run that does not allow what a routine is about to do
// (run/state.h): a fault of the program that no run should meet.
constexpr int kAbortStateFault = 98;

#endif  // PATHHOP_COMMON_EXIT_CODES_H_
