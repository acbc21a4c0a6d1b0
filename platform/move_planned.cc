// One planned file's move on its own, in the steps a batch takes.
#include "platform/platform.h"

namespace platform {

int MovePlanned(const FilePlan& plan, bool* moved) {
  *moved = false;
  MoveStep step;
  int code = StartMove(plan, &step);
  if (code == 0 && step.stage == MoveStage::kCopied) {
    code = FlushCopies();
    if (code == 0) code = PublishCopy(plan, &step);
    if (code == 0) code = SyncDirectory(DirectoryName(plan.toDir));
    // A process that opened the source during the copy would go on
    // writing into it.
    if (code == 0) code = FindOpeners();
    if (code == 0 && OpenedElsewhere(plan, step)) code = kErrorSharingViolation;
  }
  if (code == 0) code = FinishMove(plan, &step);
  if (code != 0) DropMove(plan, &step);
  *moved = code == 0 && step.stage != MoveStage::kNone;
  return code;
}

}  // namespace platform
