#include "relocate/in_use.h"

#include "platform/move_protocol.h"
#include "relocate/base_files.h"

namespace {

// Whether the planned file is to move at all: not missing, not onto itself.
bool WouldMove(const platform::FilePlan& file) { return platform::PlannedRefusal(file) < 0; }

}  // namespace

int ClaimBase(unsigned baseType, const AreaPlan& area, platform::File* lock) {
  *lock = platform::kNoFile;
  std::size_t locked = LockFileOf(baseType);
  // The lock comes first: a peer that locks before it writes can start no
  // write after the look for open files below.
  if (locked < area.fileCount && WouldMove(area.files[locked])) {
    if (int code = platform::LockBase(platform::FromPath(area.files[locked]), lock); code != 0)
      return code;
  }
  bool any = false;
  for (std::size_t i = 0; i < area.fileCount; ++i) any = any || WouldMove(area.files[i]);
  if (!any) return 0;
  if (int code = platform::FindOpeners(); code != 0) return code;
  for (std::size_t i = 0; i < area.fileCount; ++i)
    if (WouldMove(area.files[i]) && platform::OpenedElsewhere(platform::FromPath(area.files[i])))
      return platform::kErrorSharingViolation;
  return 0;
}
