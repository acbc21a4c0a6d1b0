// The journal file on disk: created whole under a temporary name, held
// with the run lock from its creation or its finding to its removal or
// release, appended to and read.
#include "run/journal/journal.h"

#include <string>

#include "common/abort.h"
#include "platform/platform.h"
#include "run/state.h"

namespace {

// The held journal, from its creation (CreateJournal) or its finding
// (HoldJournal) to its removal or release.
platform::File journalFile = platform::kNoFile;

}  // namespace

namespace {

// The pieces a journal is written in: the memory a body takes at once.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// Writes the plan's encoded body into file from its start, piece by piece.
int WriteBody(platform::File file, const RunPlan& plan, std::uint32_t* bodyCrc) {
  JournalEncoding encoding;
  BeginEncoding(plan, &encoding);
  std::string piece;
  std::uint64_t at = 0;
  while (EncodeNext(&encoding, kPieceBytes, &piece)) {
    std::size_t put = 0;
    int code = platform::WriteAt(file, at, piece.data(), piece.size(), &put);
    if (code == 0 && put != piece.size()) code = platform::kErrorDiskFull;
    if (code != 0) return code;
    at += put;
  }
  // The head named a length that the pieces must make up exactly.
  if (at != encoding.length) RuntimeAbort(kAbortStateFault);
  *bodyCrc = encoding.crc;
  return 0;
}

// Removes the journal that CreateJournal could not finish, under either
// name or both (a rename by link that failed at its unlink leaves both),
// and lets go of it; a name that no longer denotes it is left alone.
// Under its own name it would be taken by the next run for an
// interrupted run's journal. One that cannot be removed stays held while
// this run ends, and the next run undoes it: nothing has changed yet.
void RemoveUnfinished(platform::File file) {
  if (platform::NamesFile(kJournalTemporaryName, file))
    platform::RemovePath(kJournalTemporaryName);
  if (platform::NamesFile(kJournalName, file)) {
    if (platform::RemovePath(kJournalName) != 0) {
      journalFile = file;
      return;
    }
    platform::SyncDirectory(".");
  }
  platform::Close(file);
}

}  // namespace

int CreateJournal(const RunPlan& plan, std::uint32_t* bodyCrc) {
  Require(Act::kWriteJournal);
  platform::File file = platform::kNoFile;
  int code = platform::CreateNew(kJournalTemporaryName, &file);
  if (code != 0) return code;
  // Locked before anything is in it: a run that finds it locked leaves it.
  if (!platform::LockRun(file)) code = platform::kErrorSharingViolation;
  if (code == 0) code = WriteBody(file, plan, bodyCrc);
  if (code == 0) code = platform::Sync(file);
  if (code == 0) code = platform::RenameNew(kJournalTemporaryName, kJournalName);
  if (code == 0) code = platform::SyncDirectory(".");
  if (code != 0) {
    RemoveUnfinished(file);
    return code;
  }
  journalFile = file;
  NoteJournalOnDisk(true);
  return 0;
}

int AppendToJournal(const std::string& bytes) {
  Require(Act::kWriteJournal);
  std::uint64_t size = 0;
  int code = platform::FileSize(journalFile, &size);
  std::size_t put = 0;
  if (code == 0) code = platform::WriteAt(journalFile, size, bytes.data(), bytes.size(), &put);
  if (code == 0 && put != bytes.size()) code = platform::kErrorDiskFull;
  if (code == 0) code = platform::Sync(journalFile);
  return code;
}

int RemoveJournal() {
  Require(Act::kWriteJournal);
  int code = platform::RemovePath(kJournalName);
  if (code == platform::kErrorFileNotFound) code = 0;
  if (code == 0) code = platform::SyncDirectory(".");
  if (code == 0) ReleaseJournal();
  return code;
}

void ReleaseJournal() {
  if (journalFile == platform::kNoFile) return;
  platform::Close(journalFile);
  journalFile = platform::kNoFile;
  NoteJournalOnDisk(false);
}

platform::FileState HeldJournalState() {
  platform::FileState state;
  if (journalFile == platform::kNoFile) return state;
  int code = platform::OpenFileState(journalFile, &state);
  if (code != 0) RuntimeAbort(code);
  return state;
}

namespace {

// Opens and locks name: kNone when there is none, kLive when another run
// holds it, kUnreadable for what is no plain file; kHeld leaves *file open
// and locked, and name still denoting it.
JournalHold OpenAndLock(const char* name, platform::File* file) {
  // A live run may remove its journal between the open and the lock: then
  // the name no longer denotes the file locked, and it is looked at again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int code = platform::OpenPlainFile(name, file);
    if (code == platform::kErrorFileNotFound) return JournalHold::kNone;
    if (code != 0) return JournalHold::kUnreadable;
    if (!platform::LockRun(*file)) {
      platform::Close(*file);
      return JournalHold::kLive;
    }
    if (platform::NamesFile(name, *file)) return JournalHold::kHeld;
    platform::Close(*file);
  }
  return JournalHold::kLive;
}

}  // namespace

JournalHold HoldJournal() {
  ReleaseJournal();
  platform::File file = platform::kNoFile;
  // A temporary journal of a dead run: it had not changed anything yet.
  JournalHold temporary = OpenAndLock(kJournalTemporaryName, &file);
  if (temporary == JournalHold::kLive) return JournalHold::kLive;
  if (temporary == JournalHold::kHeld) {
    Require(Act::kWriteJournal);
    platform::RemovePath(kJournalTemporaryName);
    platform::Close(file);
  }
  JournalHold hold = OpenAndLock(kJournalName, &file);
  if (hold == JournalHold::kHeld) journalFile = file;
  return hold;
}

namespace {

// Reads file from its start: at most limit + 1 bytes, so that one too
// large for the table shows as such.
int ReadUpTo(platform::File file, std::uint64_t limit, std::string* bytes) {
  std::uint64_t size = 0;
  int code = platform::FileSize(file, &size);
  if (code != 0) return code;
  if (size > limit) size = limit + 1;
  bytes->assign(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  code = platform::ReadAt(file, 0, bytes->data(), bytes->size(), &got);
  bytes->resize(got);
  return code;
}

// Looks at name as Take would find it, taking nothing: kHeld for a dead
// run's journal, which a run would take, read into *bytes (where bytes
// is given) from the handle that was looked at.
JournalHold Look(const char* name, std::uint64_t limit, std::string* bytes, int* code) {
  platform::File file = platform::kNoFile;
  *code = platform::OpenPlainFileToRead(name, &file);
  if (*code == platform::kErrorFileNotFound) {
    *code = 0;
    return JournalHold::kNone;
  }
  if (*code != 0) {
    *code = 0;
    return JournalHold::kUnreadable;
  }
  bool live = false;
  *code = platform::RunLockHeld(file, &live);
  if (*code == 0 && !live && bytes != nullptr) *code = ReadUpTo(file, limit, bytes);
  platform::Close(file);
  return live ? JournalHold::kLive : JournalHold::kHeld;
}

}  // namespace

JournalHold LookAtJournal(std::uint64_t limit, std::string* bytes, int* code) {
  JournalHold temporary = Look(kJournalTemporaryName, 0, nullptr, code);
  if (*code != 0 || temporary == JournalHold::kLive) return temporary;
  return Look(kJournalName, limit, bytes, code);
}

void ReadHeldJournal(std::uint64_t limit, std::string* bytes) {
  if (int code = ReadUpTo(journalFile, limit, bytes); code != 0) RuntimeAbort(code);
}
