// The sequence of a run on keelpost.cfg, in two parts around the pause
// for Enter, which the caller makes.
#ifndef PATHHOP_RUN_SEQUENCE_H_
#define PATHHOP_RUN_SEQUENCE_H_

#include "common/run_end.h"
#include "run/run_log.h"
#include "run/run_options.h"

// The entry checks on keelpost.cfg and an interrupted run's journal,
// before anything is logged. A run opens keelpost.cfg to write, taking
// its lock as it opens it, then takes a dead run's journal (OpenRun);
// pathhop-list looks at both, taking and locking nothing (LookAtEntry).
// A refusal ends a run with EntryRefusalLine and exit code 2, having
// changed nothing.
enum class Entry {
  kGoesOn,
  kNotOpened,  // keelpost.cfg cannot be opened (for a run: or locked): code
  kUntested,   // a look only: the probe of the run's lock on name failed: code
  kSecondRun,  // another run holds keelpost.cfg or its journal
};
// What a run now would find as it enters, found by looking.
struct EntryLook {
  Entry entry = Entry::kGoesOn;
  int code = 0;
  const char* name = "";
  // keelpost.cfg cannot be opened to write: the run refuses as at
  // kNotOpened, which a look to read does not meet.
  int configRefusal = 0;
  LogLook log;            // areahop.log, as OpenRun opens it
  const char* logIs = "";  // the file of the run that the log is: OpenRun refuses
};
// Looks as a run now would enter, changing nothing; with kGoesOn
// keelpost.cfg is left open to read.
EntryLook LookAtEntry();
// The run's console line for a refusal at its entry.
const char* EntryRefusalLine();

// Shows the banner, opens keelpost.cfg and the log, recovers an
// interrupted run and shows the header: the run goes on to the pause, or
// ends.
RunEnd OpenRun(const RunOptions& options);
// After the pause: plans, moves and writes the new table.
RunEnd ChangeRun();
// Closes what OpenRun opened and gives the exit code of the run's end.
int CloseRun(RunEnd end);

#endif  // PATHHOP_RUN_SEQUENCE_H_
