// A base that another program uses is not moved: its lock is taken for
// the whole move, and no file of it may be open in another process.
#ifndef PATHHOP_RELOCATE_IN_USE_H_
#define PATHHOP_RELOCATE_IN_USE_H_

#include "app/journal.h"
#include "platform/platform.h"

// Takes the lock of the area's base (JAM: its .JHR, Squish: its .SQD) and
// looks for its files open elsewhere. Gives 0 when the base may move, else
// the code that each of its files that would move fails with:
// kErrorSharingViolation for a base in use. *lock is held until
// platform::UnlockBase, also when the base is refused.
int ClaimBase(unsigned baseType, const AreaPlan& area, platform::File* lock);

#endif  // PATHHOP_RELOCATE_IN_USE_H_
