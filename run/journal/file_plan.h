// The planned files of a run: where each is and where it goes, kept in a
// few bytes a file, with the names of the files and the directory numbers
// the plan keeps for them. They begin with BeginPlan and end with EndPlan
// (plan.h). The platform is asked about a planned file through the plain
// names and flags of a platform::PlannedMove (MoveOf).
#ifndef PATHHOP_RUN_JOURNAL_FILE_PLAN_H_
#define PATHHOP_RUN_JOURNAL_FILE_PLAN_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

// One file's move, planned before the run changes anything: where the
// file is and where it goes, as the file system names them, and what the
// two places held before the run. The run journal keeps these, so that a
// later run can undo the move without looking anything up again. 32
// bytes, as a run plans many: both names are at one place, and the flags
// share the words of that place and of the lookup's code.
struct FilePlan {
  std::uint32_t fromDir = 0;      // the source as found on disk: its
  std::uint32_t toDir = 0;        // directory (see DirectoryId), the
                                  // destination's
  // Where the source's name and the destination's are (SetFileNames).
  std::uint32_t namesAt : 28 = 0;
  bool sourceFound : 1 = false;   // the source existed before the run
  bool targetTaken : 1 = false;   // the destination name (any case) was taken
  bool onItself : 1 = false;      // source and destination are one file
  // The listing said the source was a plain file, on the destination's
  // volume, with the identity below: its move needs no further look.
  bool sourceListed : 1 = false;
  // A missing directory or drive: 3. Every code of the platform's fits,
  // one with platform::kUnmappedError too.
  std::uint32_t lookupCode : 30 = 0;
  // The found source's identity when the journal was written, so that a
  // later run tells the original from a new file under its name; the
  // plan keeps its birth time apart (a few bytes a file).
  bool sourceKnown : 1 = false;
  // This process has moved the file and not yet moved it back, as the
  // mover and the way back found; never on disk: a later run finds that
  // out from the files themselves.
  bool moved : 1 = false;
  std::uint64_t sourceVolume = 0, sourceId = 0;
};

// Forgets every name and directory number; BeginPlan and EndPlan call it.
void EndFilePlans();

// Sets both names of a planned file, a destination named as its source
// kept once; false, with both names empty, when the names of the plan
// would pass 256 MiB (a plan names a few hundred thousand files).
bool SetFileNames(FilePlan* plan, const std::string& from, const std::string& to);
std::string FromName(const FilePlan& plan);
std::string ToName(const FilePlan& plan);
// Asks the processor ahead for the names of a planned move that a pass
// over the plan reads soon.
void PrefetchNames(const FilePlan& plan);

// Directories by number, each name kept once however many planned moves
// name it; 0 is the empty name.
std::uint32_t DirectoryId(const std::string& directory);
const std::string& DirectoryName(std::uint32_t id);

// The full names of a planned file at its old and its new place.
std::string FromPath(const FilePlan& plan);
std::string ToPath(const FilePlan& plan);

// Plans the move of the file source to destination, both in their stored
// drive-letter form, as platform::PlanMove finds them.
void PlanMove(const std::string& destination, const std::string& source, FilePlan* plan);
// The source of a planned move as platform::PlannedSourceState finds it,
// noting in plan->sourceListed whether the listing told it.
int PlannedSourceState(FilePlan* plan, platform::FileState* state);

// The planned file's move in the platform's terms.
platform::PlannedMove MoveOf(const FilePlan& plan);
// What a planned move comes to before any system call (see
// platform::PlannedRefusal): 0 for a file moved onto itself, the error
// code of a move that cannot be made, or -1 when the move is to be made.
inline int PlannedRefusal(const FilePlan& plan) {
  if (plan.lookupCode != 0) return static_cast<int>(plan.lookupCode);
  if (plan.onItself) return 0;
  if (!plan.sourceFound) return platform::kErrorFileNotFound;
  if (plan.targetTaken) return platform::kErrorAlreadyExists;
  return -1;
}
// Whether a planned file's directory and its destination's are on one
// volume, where its move is a rename.
inline bool OnOneVolume(const FilePlan& plan) {
  return platform::OnOneVolume(DirectoryName(plan.fromDir), DirectoryName(plan.toDir));
}

#endif  // PATHHOP_RUN_JOURNAL_FILE_PLAN_H_
