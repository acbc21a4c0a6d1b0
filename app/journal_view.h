// pathhop-list areahop.jnl: what an interrupted run left and what the
// next run would do with it, shown without changing anything.
#ifndef PATHHOP_APP_JOURNAL_VIEW_H_
#define PATHHOP_APP_JOURNAL_VIEW_H_

#include <string>

#include "config/layout.h"
#include "run/recovery.h"

// Shows the journal in the current directory: the build that wrote it,
// the directory it belongs to, what a run would do with it, and for each
// file of the run its old and new place, where it is now and what a run
// would do with it. Gives 0 when a run would finish or undo it, 1 when a
// run would keep it, 2 when it or keelpost.cfg cannot be read.
int ShowJournal();

// What a run does with the journal, in words that follow "A run now".
std::string CourseText(const RecoveryDecision& decision);
// Decides what a run here would do with the journal, taking nothing:
// false with *code set when the journal cannot be looked at.
bool DecideHere(const ConfigHeader& header, const AreaTable& table, RecoveryDecision* decision,
                int* code);

#endif  // PATHHOP_APP_JOURNAL_VIEW_H_
