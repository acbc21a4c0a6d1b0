// Moving the files of a rewritten area's base.
#ifndef PATHHOP_RUN_MOVE_BASE_MOVER_H_
#define PATHHOP_RUN_MOVE_BASE_MOVER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/move_protocol.h"
#include "run/journal/journal.h"
#include "run/move/move_checks.h"

// The bounds of a batch of copies across volumes, there and back: by
// bytes and by files copied, so that a nearly full disk fails where a
// move one by one would.
constexpr std::uint64_t kWindowBytes = std::uint64_t{64} << 20;
constexpr std::size_t kWindowFiles = 4096;

// What a Windows error code means, as a failed move's message says it:
// "File not found.", or "Error unknown, code: N." for a code without a
// meaning of its own.
std::string ErrorMeaning(int code);
// The message for a failed move with this Windows error code, to be
// followed by the file's name.
std::string MoveErrorText(int code);

// A stage change of the batch that the move protocol does not allow is a
// fault of the program: the run ends with a runtime error, as at a change
// of the run's state that its state does not allow.
void RequireBatchStages(const platform::MoveBatch& batch);

// What the moves of an area came to, file by file: each file's code (0
// when it moved or had nothing to move), and the code of a failed look
// for files open elsewhere where that is what its files failed with.
struct AreaMoves {
  int codes[kMostBaseFiles] = {};
  int lookCode = 0;
};
// Moves the planned files of the area from its old path to its new one,
// reporting each failure with the source's stored name. Across volumes
// the moves of the areas that follow, up to plansEnd, start with it and
// their copies are flushed together; each area's sources go only when
// that area's turn comes. A failed area keeps its sources, and its copies
// go again (area->copiesDropped). A stop signal is obeyed between files.
// *report gets what each file's move came to.
MoveOutcome MoveBase(const unsigned char* record, AreaPlan* area, AreaPlan* plansEnd,
                     AreaMoves* report);

// What could not be done when the look for open files failed with code,
// said after "Cannot " once in a run instead of a line for each file
// that could not move.
std::string LookFailure(int code);

// The life of the mover's window of moves in a run. BeginMoves starts it
// afresh, without the moves and the look for open files of an earlier
// run; EndMoves ends it: the moves that started and did not finish (the
// run is ending before their areas' turn) have their copies taken away,
// and their bases' locks go.
void BeginMoves();
void EndMoves();

#endif  // PATHHOP_RUN_MOVE_BASE_MOVER_H_
