// Recovery of a run that was killed: the next run that opens keelpost.cfg
// finds its journal and finishes or undoes it before going on.
#ifndef PATHHOP_RUN_RECOVERY_H_
#define PATHHOP_RUN_RECOVERY_H_

#include "common/run_end.h"

// Looks for the journal of an interrupted run as keelpost.cfg is opened,
// before anything is logged, and takes it when its run is dead; false when
// a live run holds it, and this run must end as a second run does.
bool TakeJournal();

// Finishes the interrupted run when keelpost.cfg holds its complete new
// table, else moves back every file it moved and restores every path
// field it changed. Ends the run with exit code 4, keeping the journal,
// when that cannot be done.
RunEnd RecoverInterruptedRun();

#endif  // PATHHOP_RUN_RECOVERY_H_
