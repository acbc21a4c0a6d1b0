// Moving the files of a rewritten area's base, and moving them back when
// the run stops or an area is put back.
#ifndef PATHHOP_RELOCATE_BASE_MOVER_H_
#define PATHHOP_RELOCATE_BASE_MOVER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "app/run_options.h"
#include "common/run_end.h"
#include "config/layout.h"
#include "platform/platform.h"

// The message for a failed move with this Windows error code, to be
// followed by the file's name.
std::string MoveErrorText(int code);

// Moves one file and reports a failure with the source's stored name;
// clears movedOk on failure. Gives the error code, 0 when it moved, and
// in *kind how it moved.
int MoveOneFile(const std::string& destination, const std::string& source,
                platform::MoveKind* kind);

// Moves the files of the area from the path of original (the record as
// read) to its rewritten path. Ends the run with exit code 4 at a failed
// move without /E; with /E, puts back an area whose move failed for
// another reason than a missing file: its files return, its path field
// gets the original back and *changedCount drops.
RunEnd MoveBase(unsigned char* record, const unsigned char* original,
                const RunOptions& options, std::uint32_t* changedCount);

// Moves every file this run moved back to where it was, newest first, and
// reports each area that had files moved back.
void MoveAllBack();

// Makes the moves of this run durable before keelpost.cfg names their
// new places; a failure is a runtime abort.
void SyncMovedBases();

// The moves are final: keelpost.cfg names their new places.
void CommitMoves();

// Moves every file this run moved back without reporting anything, for a
// run that ends by a runtime abort.
void UndoMovesQuietly();

// Forgets the moves of an earlier run (for runs in one process).
void ForgetMoves();

#endif  // PATHHOP_RELOCATE_BASE_MOVER_H_
