// The stages of a move across volumes and their undoing, written once over
// the primitives that each side provides (see move_protocol.h).
#include "platform/move_protocol.h"

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

std::uint32_t temporaryId = ProcessId();

// The number in the name of this run's next temporary file.
unsigned temporaryCounter = 0;

// Whether the file under the source's name is still the source as its
// copy began: the same file, unwritten and not saved over since.
bool Unchanged(const std::string& from, const MoveStep& step) {
  MoveStep now;
  return SourceState(from, &now) && now.volume == step.volume && now.id == step.id &&
         now.bytes == step.bytes && now.modified == step.modified &&
         now.changed == step.changed;
}

}  // namespace

void SetTemporaryId(std::uint32_t id) { temporaryId = id; }

std::string TemporaryPath(const std::string& directory, const MoveStep& step) {
  return PathIn(directory, TemporaryName(temporaryId, step.temporary));
}

std::string NextTemporary(const std::string& directory, MoveStep* step) {
  step->temporary = ++temporaryCounter;
  return TemporaryPath(directory, *step);
}

int StartStep(const std::string& from, const std::string& directory, const std::string& name,
              bool mayAbandon, MoveStep* step) {
  *step = MoveStep{};
  int code = RenameSource(from, PathIn(directory, name));
  if (code == 0) {
    step->stage = MoveStage::kRenamed;
    return 0;
  }
  if (code != kErrorNotSameDevice) return code;
  return StartCopyStep(from, directory, mayAbandon, step);
}

int StartCopyStep(const std::string& from, const std::string& directory, bool mayAbandon,
                  MoveStep* step) {
  *step = MoveStep{};
  int code = CopyToTemporary(from, "", directory, mayAbandon, step);
  if (code == 0) step->stage = MoveStage::kCopied;
  return code;
}

int PublishStep(const std::string& directory, const std::string& name, MoveStep* step) {
  std::string temporary = TemporaryPath(directory, *step);
  if (int code = RenameTemporary(temporary, PathIn(directory, name)); code != 0) {
    RemovePath(temporary);
    step->stage = MoveStage::kNone;
    return code;
  }
  step->stage = MoveStage::kPublished;
  return 0;
}

int RemoveSourceStep(const std::string& from, const std::string& to, bool checkSource,
                     MoveStep* step) {
  // A source changed during its copy (written into or saved over by a
  // program that takes no lock) is a file in use.
  int code = !checkSource || Unchanged(from, *step) ? RemovePath(from) : kErrorSharingViolation;
  if (code != 0) {
    RemovePath(to);  // the source stays as it is
    step->stage = MoveStage::kNone;
    return code;
  }
  step->stage = MoveStage::kFinished;
  return 0;
}

void DropStep(const std::string& directory, const std::string& name, MoveStep* step) {
  if (step->stage == MoveStage::kCopied) RemovePath(TemporaryPath(directory, *step));
  if (step->stage == MoveStage::kPublished) RemovePath(PathIn(directory, name));
  if (step->stage == MoveStage::kCopied || step->stage == MoveStage::kPublished)
    step->stage = MoveStage::kNone;
}

int MoveOneFile(const std::string& from, const std::string& directory,
                const std::string& name, bool mayAbandon, bool examined) {
  std::string link, to = PathIn(directory, name);
  if (!examined)
    if (int code = ExamineSource(from, &link); code != 0) return code;
  int code = RenameSource(from, to);
  if (code != kErrorNotSameDevice) return code;
  if (examined)
    if (code = ExamineSource(from, &link); code != 0) return code;
  MoveStep step;
  if (code = CopyToTemporary(from, link, directory, mayAbandon, &step); code != 0) return code;
  step.stage = MoveStage::kCopied;
  code = FlushCopies();
  if (code == 0) code = PublishStep(directory, name, &step);
  if (code == 0) code = SyncDirectory(directory);
  // A link made anew has no contents that could have changed meanwhile.
  if (code == 0) return RemoveSourceStep(from, to, link.empty(), &step);
  DropStep(directory, name, &step);
  return code;
}

}  // namespace platform
