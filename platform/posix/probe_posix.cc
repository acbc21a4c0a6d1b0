// What a preview of a run asks of a planned move without changing or
// locking anything (the base lock's probe is beside the lock, in
// in_use_posix.cc).
#include <string>

#include "platform/platform.h"
#include "platform/posix/movable_posix.h"

namespace platform {

int SourceRefusal(const FilePlan& plan) {
  std::string link;
  return posix::MovableFile(FromPath(plan), &link);
}

int DestinationRefusal(const FilePlan&) { return 0; }

}  // namespace platform
