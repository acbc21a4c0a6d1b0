// One planned file's move as a batch of one of the mover takes it, for the
// tests of the platform's moves on their own: the look for files open
// elsewhere is the mover's (run/move/base_mover.cc) and is tested end to
// end.
#ifndef PATHHOP_TESTS_PLATFORM_POSIX_MOVE_ONE_TEST_H_
#define PATHHOP_TESTS_PLATFORM_POSIX_MOVE_ONE_TEST_H_

#include "platform/move_protocol.h"
#include "platform/platform.h"

inline int MoveOne(const platform::PlannedMove& plan, bool* moved) {
  platform::MoveBatch batch;
  platform::BeginBatch(&batch, true);
  std::size_t index = 0;
  int code = platform::BatchAddPlanned(&batch, plan, 0, &index);
  if (code == 0) code = platform::BatchCommit(&batch);
  if (code == 0) code = platform::BatchFinish(&batch, index);
  *moved = code == 0 && batch.moves[index].step.stage != platform::MoveStage::kNone;
  platform::BatchDropAll(&batch);
  return code;
}

#endif  // PATHHOP_TESTS_PLATFORM_POSIX_MOVE_ONE_TEST_H_
