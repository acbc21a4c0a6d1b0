// The sequence of a run on keelpost.cfg, in two parts around the pause
// for Enter, which the caller makes.
#ifndef PATHHOP_RUN_SEQUENCE_H_
#define PATHHOP_RUN_SEQUENCE_H_

#include "common/run_end.h"
#include "run/run_options.h"

// Shows the banner, opens keelpost.cfg and the log, recovers an
// interrupted run and shows the header: the run goes on to the pause, or
// ends.
RunEnd OpenRun(const RunOptions& options);
// After the pause: plans, moves and writes the new table.
RunEnd ChangeRun();
// Closes what OpenRun opened and gives the exit code of the run's end.
int CloseRun(RunEnd end);

#endif  // PATHHOP_RUN_SEQUENCE_H_
