#include "run/move/back_acts.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/move_protocol.h"
#include "platform/platform.h"
#include "run/move/base_mover.h"
#include "run/state.h"

namespace {

// The move back of one file on its own, with one more try.
int MoveOneBack(const FilePlan& file) {
  Require(Act::kMoveFile);
  int code = platform::MovePlannedBack(MoveOf(file));
  if (code != 0) code = platform::MovePlannedBack(MoveOf(file));
  return code;
}

// Whether the file goes back in a batch: a plain file across volumes. A
// rename, a link made anew and a file that cannot go as it is go alone,
// where the one-file move gives each its code.
bool GoesInBatch(const FilePlan& file) {
  if (OnOneVolume(file)) return false;
  std::string link;
  return platform::ExamineSource(ToPath(file), &link) == 0 && link.empty();
}

}  // namespace

void MoveFilesBack(FileBack* files, std::size_t count) {
  Require(Act::kMoveFile);
  platform::MoveBatch batch;
  std::vector<FileBack*> inBatch, alone;
  for (std::size_t next = 0; next < count;) {
    platform::BeginBatch(&batch, false);
    inBatch.clear();
    alone.clear();
    std::uint64_t bytes = 0;
    std::size_t copies = 0;
    for (; next < count && copies < kWindowFiles && bytes < kWindowBytes; ++next) {
      FileBack& back = files[next];
      back.code = 0;
      if (!GoesInBatch(*back.file)) {
        alone.push_back(&back);
        continue;
      }
      Require(Act::kMoveFile);
      const FilePlan& file = *back.file;
      std::size_t index = 0;
      platform::BatchAdd(&batch, ToPath(file), DirectoryName(file.fromDir),
                         FromName(file), platform::Examine::kExamined, 0, &index);
      inBatch.push_back(&back);
      const platform::MoveStep& step = batch.moves[index].step;
      bytes += step.bytes;
      if (step.stage == platform::MoveStage::kCopied) ++copies;
    }
    // Each copy is published at its old place and the files at the new
    // places go; what fails is left at its new place, to go alone.
    Require(Act::kMoveFile);
    platform::BatchCommit(&batch);
    for (std::size_t i = 0; i < batch.moves.size(); ++i)
      if (platform::AwaitsFinish(batch, i)) platform::BatchFinish(&batch, i);
    RequireBatchStages(batch);
    for (std::size_t i = 0; i < batch.moves.size(); ++i) {
      platform::MoveStage stage = batch.moves[i].step.stage;
      if (stage != platform::MoveStage::kRenamed && stage != platform::MoveStage::kFinished)
        alone.push_back(inBatch[i]);
    }
    for (FileBack* back : alone) back->code = MoveOneBack(*back->file);
  }
}
