// Moving files back from their new places to their old ones: across
// volumes in batches, with the flush order of the way there
// (platform/move_protocol.h), on one volume by one rename each.
#ifndef PATHHOP_RUN_MOVE_BACK_ACTS_H_
#define PATHHOP_RUN_MOVE_BACK_ACTS_H_

#include <cstddef>

#include "platform/platform.h"
#include "run/journal/file_plan.h"

// A file to move back, and what came of it: 0 when it is back at its old
// place, else the code of its last try (it stays at its new place).
struct FileBack {
  const FilePlan* file = nullptr;
  int code = 0;
};

// Moves the files back in their order, never replacing a file at an old
// place. Across volumes the copies of a batch are flushed together, each
// is published at its old place, those directories are flushed once each,
// and only then are the files at the new places removed. A file that
// fails in its batch, a link, and a file on one volume move on their own
// with one more try when the first fails. A stop signal abandons nothing.
void MoveFilesBack(FileBack* files, std::size_t count);

#endif  // PATHHOP_RUN_MOVE_BACK_ACTS_H_
