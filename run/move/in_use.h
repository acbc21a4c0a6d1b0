// A base that another program uses is not moved: its lock is taken for
// the whole move, and no file of it may be open in another process.
#ifndef PATHHOP_RUN_MOVE_IN_USE_H_
#define PATHHOP_RUN_MOVE_IN_USE_H_

#include <cstddef>

#include "run/journal/journal.h"
#include "platform/move_protocol.h"
#include "platform/platform.h"

// Takes the lock of the area's base (JAM: its .JHR, Squish: its .SQD)
// without waiting. Gives 0, or the code that each of its files that would
// move fails with: kErrorSharingViolation while another program holds it.
// *lock is held until platform::UnlockBase.
int LockArea(const AreaPlan& area, platform::File* lock);

// Whether a file of the area that would move was open in another process
// at the last platform::FindOpeners: kErrorSharingViolation, else 0.
int OpenFilesOf(const AreaPlan& area);
// The same for the files whose moves have started and are still to finish:
// file f of the area is move moves[f] of the batch, where it started.
int OpenFilesOf(const AreaPlan& area, const platform::MoveBatch& batch, const std::size_t* moves);

#endif  // PATHHOP_RUN_MOVE_IN_USE_H_
