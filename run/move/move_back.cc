#include "run/move/move_back.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/move_protocol.h"
#include "platform/platform.h"
#include "run/move/base_mover.h"
#include "run/journal/state.h"

namespace {

// A file of the batch and where its move back has come to.
struct Pending {
  FileBack* back = nullptr;
  platform::MoveStep step;
};

const std::string& OldDirectory(const platform::FilePlan& file) {
  return platform::DirectoryName(file.fromDir);
}

// The move back of one file on its own, with one more try.
int MoveOneBack(const platform::FilePlan& file) {
  Require(Act::kMoveFile);
  int code = platform::MovePlannedBack(file);
  if (code != 0) code = platform::MovePlannedBack(file);
  return code;
}

// Whether the file goes back in a batch: a plain file across volumes. A
// rename, a link made anew and a file that cannot go as it is go alone,
// where the one-file move gives each its code.
bool GoesInBatch(const platform::FilePlan& file) {
  if (platform::OnOneVolume(file)) return false;
  std::string link;
  return platform::ExamineSource(platform::ToPath(file), &link) == 0 && link.empty();
}

// Takes away the batch's copies that are at stage: their files go alone.
void DropAt(std::vector<Pending>* batch, platform::MoveStage stage) {
  for (Pending& pending : *batch)
    if (pending.step.stage == stage)
      platform::DropStep(OldDirectory(*pending.back->file), pending.back->file->fromName,
                         &pending.step);
}

// Flushes the old directories that received published copies, once each.
int SyncPublished(const std::vector<Pending>& batch) {
  std::vector<std::uint32_t> directories;
  for (const Pending& pending : batch)
    if (pending.step.stage == platform::MoveStage::kPublished)
      directories.push_back(pending.back->file->fromDir);
  return SyncEachDirectory(std::move(directories));
}

// Brings the batch's copies to their old names on stable storage, then
// removes the files at the new places; what fails is left at stage kNone
// with its file at the new place.
void FinishBatch(std::vector<Pending>* batch) {
  if (int code = platform::FlushCopies(); code != 0) DropAt(batch, platform::MoveStage::kCopied);
  Require(Act::kMoveFile);
  for (Pending& pending : *batch)
    if (pending.step.stage == platform::MoveStage::kCopied)
      platform::PublishStep(OldDirectory(*pending.back->file), pending.back->file->fromName,
                            &pending.step);
  if (SyncPublished(*batch) != 0) DropAt(batch, platform::MoveStage::kPublished);
  for (Pending& pending : *batch) {
    if (pending.step.stage != platform::MoveStage::kPublished) continue;
    const platform::FilePlan& file = *pending.back->file;
    platform::RemoveSourceStep(platform::ToPath(file), platform::FromPath(file), true,
                               &pending.step);
  }
}

}  // namespace

void MoveFilesBack(FileBack* files, std::size_t count) {
  Require(Act::kMoveFile);
  std::vector<Pending> batch;
  std::vector<FileBack*> alone;
  for (std::size_t next = 0; next < count;) {
    batch.clear();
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
      Pending& pending = batch.emplace_back();
      pending.back = &back;
      const platform::FilePlan& file = *back.file;
      int code = platform::StartStep(platform::ToPath(file), OldDirectory(file), file.fromName,
                                     false, &pending.step);
      if (code != 0) pending.step.stage = platform::MoveStage::kNone;
      bytes += pending.step.bytes;
      if (pending.step.stage == platform::MoveStage::kCopied) ++copies;
    }
    FinishBatch(&batch);
    for (Pending& pending : batch) {
      platform::MoveStage stage = pending.step.stage;
      if (stage != platform::MoveStage::kRenamed && stage != platform::MoveStage::kFinished)
        alone.push_back(pending.back);
    }
    for (FileBack* back : alone) back->code = MoveOneBack(*back->file);
  }
}
