// One planned file's move in the steps that a batch of the mover takes,
// for the tests of the platform's moves on their own: the look for files
// open elsewhere is the mover's (run/move/base_mover.cc) and is tested
// end to end.
#ifndef PATHHOP_TESTS_PLATFORM_POSIX_MOVE_ONE_TEST_H_
#define PATHHOP_TESTS_PLATFORM_POSIX_MOVE_ONE_TEST_H_

#include "platform/platform.h"

inline int MoveOne(const platform::FilePlan& plan, bool* moved) {
  platform::MoveStep step;
  int code = platform::StartMove(plan, &step);
  if (code == 0 && step.stage == platform::MoveStage::kCopied) {
    code = platform::FlushCopies();
    if (code == 0) code = platform::PublishCopy(plan, &step);
    if (code == 0) code = platform::SyncDirectory(platform::DirectoryName(plan.toDir));
  }
  if (code == 0) code = platform::FinishMove(plan, &step);
  if (code != 0) platform::DropMove(plan, &step);
  *moved = code == 0 && step.stage != platform::MoveStage::kNone;
  return code;
}

#endif  // PATHHOP_TESTS_PLATFORM_POSIX_MOVE_ONE_TEST_H_
