// The stages of a move across volumes and their undoing, written once over
// the primitives that each side provides (see move_protocol.h).
#include "platform/move_protocol.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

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

// The name of a step's copy while it is unpublished.
std::string TemporaryPath(const std::string& directory, const MoveStep& step) {
  return PathIn(directory, TemporaryName(temporaryId, step.temporary));
}

}  // namespace

void SetTemporaryId(std::uint32_t id) { temporaryId = id; }

std::string NextTemporary(const std::string& directory, MoveStep* step) {
  step->temporary = ++temporaryCounter;
  return TemporaryPath(directory, *step);
}

namespace {

// The changes of a step's stage that the protocol allows: step 1 starts a
// move, a copy is published or goes, and a started move finishes or goes.
struct StageChange {
  MoveStage from, to;
};
constexpr StageChange kStageChanges[] = {
    {MoveStage::kNone, MoveStage::kRenamed},       // step 1, a rename
    {MoveStage::kNone, MoveStage::kDeferred},      // step 1, a rename at the finish
    {MoveStage::kNone, MoveStage::kCopied},        // step 1, a copy
    {MoveStage::kCopied, MoveStage::kPublished},   // step 3
    {MoveStage::kCopied, MoveStage::kNone},        // a copy that goes
    {MoveStage::kPublished, MoveStage::kFinished},  // step 5
    {MoveStage::kPublished, MoveStage::kNone},     // a published copy that goes
    {MoveStage::kDeferred, MoveStage::kFinished},  // the deferred rename
    {MoveStage::kDeferred, MoveStage::kNone},      // a deferred rename dropped or failed
};

}  // namespace

bool ChangeStage(MoveBatch* batch, BatchMove* move, MoveStage to) {
  for (const StageChange& change : kStageChanges) {
    if (change.from != move->step.stage || change.to != to) continue;
    move->step.stage = to;
    return true;
  }
  batch->fault = true;
  return false;
}

namespace {

// Changes the move's stage through the table, and tells the side of a
// planned move's change.
bool Change(MoveBatch* batch, BatchMove* move, MoveStage to) {
  MoveStage from = move->step.stage;
  if (!ChangeStage(batch, move, to)) return false;
  if (move->planned) NotePlannedStage(move->plan, from, to);
  return true;
}

// What a call gives once the batch met a fault of the program.
int Checked(const MoveBatch& batch, int code) { return batch.fault ? kErrorStageFault : code; }

std::string TemporaryOf(const BatchMove& move) {
  return TemporaryPath(move.directory, move.step);
}

std::string DestinationOf(const BatchMove& move) { return PathIn(move.directory, move.name); }

// Step 1 across volumes: the copy under a temporary name.
int Copy(MoveBatch* batch, BatchMove* move) {
  int code = CopyToTemporary(move->from, move->link, move->directory, batch->mayAbandon,
                             move->planned && move->plan.leaseAtCopy, &move->step);
  if (code == 0) Change(batch, move, MoveStage::kCopied);
  return code;
}

// Step 1 where a rename may join the two places, else the copy.
int RenameOrCopy(MoveBatch* batch, BatchMove* move, Examine examine) {
  int code = RenameSource(move->from, DestinationOf(*move));
  if (code == 0) {
    Change(batch, move, MoveStage::kRenamed);
    return 0;
  }
  if (code != kErrorNotSameDevice) return code;
  if (examine == Examine::kAcross)
    if (code = ExamineSource(move->from, &move->link); code != 0) return code;
  return Copy(batch, move);
}

BatchMove* Appended(MoveBatch* batch, std::size_t group, std::size_t* index) {
  *index = batch->moves.size();
  BatchMove* move = &batch->moves.emplace_back();
  move->group = group;
  return move;
}

// Takes the move's copy away, published or not, or its deferred rename.
void DropOne(MoveBatch* batch, BatchMove* move) {
  if (move->step.stage == MoveStage::kCopied) RemovePath(TemporaryOf(*move));
  if (move->step.stage == MoveStage::kPublished) RemovePath(DestinationOf(*move));
  if (move->step.stage == MoveStage::kCopied || move->step.stage == MoveStage::kPublished ||
      move->step.stage == MoveStage::kDeferred)
    Change(batch, move, MoveStage::kNone);
}

// Every move at stage fails with code and goes.
void FailAt(MoveBatch* batch, MoveStage stage, int code) {
  for (BatchMove& move : batch->moves) {
    if (move.step.stage != stage) continue;
    move.code = code;
    DropOne(batch, &move);
  }
}

// Step 4: the directories that received a published copy, once each.
int SyncPublished(const MoveBatch& batch) {
  std::vector<const std::string*> directories;
  for (const BatchMove& move : batch.moves)
    if (move.step.stage == MoveStage::kPublished) directories.push_back(&move.directory);
  std::sort(directories.begin(), directories.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  for (std::size_t i = 0; i < directories.size(); ++i) {
    if (i > 0 && *directories[i] == *directories[i - 1]) continue;
    if (int code = SyncDirectory(*directories[i]); code != 0) return code;
  }
  return 0;
}

}  // namespace

void BeginBatch(MoveBatch* batch, bool mayAbandon) {
  batch->moves.clear();
  batch->mayAbandon = mayAbandon;
  batch->fault = false;
}

int BatchAddPlanned(MoveBatch* batch, PlannedMove plan, std::size_t group,
                    std::size_t* index) {
  BatchMove* move = Appended(batch, group, index);
  move->planned = true;
  move->plan = std::move(plan);
  move->from = PathIn(move->plan.fromDir, move->plan.fromName);
  move->directory = move->plan.toDir;
  move->name = move->plan.toName;
  PlannedStart start = PlannedStart::kNothing;
  int code = ExaminePlanned(move->plan, &move->step, &start);
  if (code == 0 && start == PlannedStart::kDefer) Change(batch, move, MoveStage::kDeferred);
  if (code == 0 && start == PlannedStart::kCopy) code = Copy(batch, move);
  if (code == 0 && start == PlannedStart::kRenameOrCopy)
    code = RenameOrCopy(batch, move, Examine::kExamined);
  move->code = code;
  return Checked(*batch, code);
}

int BatchAdd(MoveBatch* batch, const std::string& from, const std::string& directory,
             const std::string& name, Examine examine, std::size_t group, std::size_t* index) {
  BatchMove* move = Appended(batch, group, index);
  move->from = from;
  move->directory = directory;
  move->name = name;
  int code = examine == Examine::kFirst ? ExamineSource(from, &move->link) : 0;
  if (code == 0) code = RenameOrCopy(batch, move, examine);
  move->code = code;
  return Checked(*batch, code);
}

int BatchCommit(MoveBatch* batch) {
  if (int code = FlushCopies(); code != 0) {
    FailAt(batch, MoveStage::kCopied, code);
    return Checked(*batch, code);
  }
  int first = 0;
  bool failed = false;
  std::size_t failedGroup = 0;
  for (BatchMove& move : batch->moves) {
    if (failed && move.group != failedGroup) break;
    if (move.step.stage != MoveStage::kCopied) continue;
    std::string temporary = TemporaryOf(move);
    move.code = RenameTemporary(temporary, DestinationOf(move));
    if (move.code == 0) {
      Change(batch, &move, MoveStage::kPublished);
      continue;
    }
    RemovePath(temporary);
    Change(batch, &move, MoveStage::kNone);
    if (!failed) first = move.code;
    failed = true;
    failedGroup = move.group;
  }
  if (int code = SyncPublished(*batch); code != 0) {
    FailAt(batch, MoveStage::kPublished, code);
    if (first == 0) first = code;
  }
  return Checked(*batch, first);
}

int BatchFinish(MoveBatch* batch, std::size_t index) {
  BatchMove& move = batch->moves[index];
  int code = 0;
  if (move.step.stage == MoveStage::kDeferred && move.planned) {
    bool moved = false;
    code = RenamePlanned(move.plan, move.step, &moved);
    Change(batch, &move, code == 0 || moved ? MoveStage::kFinished : MoveStage::kNone);
  } else if (move.step.stage == MoveStage::kPublished) {
    // A source changed during its copy (written into or saved over by a
    // program that takes no lock) is a file in use. A link made anew has
    // no contents that could have changed meanwhile.
    code = !move.link.empty() || Unchanged(move.from, move.step) ? RemovePath(move.from)
                                                                  : kErrorSharingViolation;
    if (code != 0) RemovePath(DestinationOf(move));  // the source stays as it is
    Change(batch, &move, code == 0 ? MoveStage::kFinished : MoveStage::kNone);
  } else if (move.step.stage == MoveStage::kDeferred) {
    batch->fault = true;  // only a planned move defers its rename
  }
  move.code = code;
  return Checked(*batch, code);
}

void BatchDrop(MoveBatch* batch, std::size_t index) { DropOne(batch, &batch->moves[index]); }

void BatchDropAll(MoveBatch* batch) {
  for (BatchMove& move : batch->moves) DropOne(batch, &move);
  batch->moves.clear();
}

int MoveOnItsOwn(const std::string& from, const std::string& directory,
                 const std::string& name, bool mayAbandon, bool examined) {
  MoveBatch batch;
  BeginBatch(&batch, mayAbandon);
  std::size_t index = 0;
  int code = BatchAdd(&batch, from, directory, name, examined ? Examine::kAcross : Examine::kFirst,
                      0, &index);
  if (code != 0 || batch.moves[index].step.stage == MoveStage::kRenamed) return code;
  if (code = BatchCommit(&batch); code != 0) return code;
  return BatchFinish(&batch, index);
}

int PublishRefusal(const std::string& directory) {
  MoveStep made, published;
  std::string first = NextTemporary(directory, &made);
  File file = kNoFile;
  if (CreateNew(first, &file) != 0) return 0;
  Close(file);
  std::string second = NextTemporary(directory, &published);
  int code = RenameTemporary(first, second);
  RemovePath(code == 0 ? second : first);
  return code;
}

}  // namespace platform
