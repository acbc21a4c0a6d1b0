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

// How a journal is found: a run takes it (opens it to write and locks it,
// and removes a dead run's temporary journal); pathhop-list looks at it,
// opening it to read and taking, removing and locking nothing.
enum class Finding { kTake, kLook };

// What a name holds, from the code of its open and whether another run
// holds the run lock of the file opened.
JournalHold HoldOf(int openCode, bool live) {
  if (openCode == platform::kErrorFileNotFound) return JournalHold::kNone;
  if (openCode != 0) return JournalHold::kUnreadable;
  return live ? JournalHold::kLive : JournalHold::kHeld;
}

// Opens and locks name; kHeld leaves *file open and locked, and name
// still denoting it.
JournalHold OpenAndLock(const char* name, platform::File* file) {
  // A live run may remove its journal between the open and the lock: then
  // the name no longer denotes the file locked, and it is looked at again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int code = platform::OpenPlainFile(name, file);
    if (code != 0) return HoldOf(code, false);
    if (!platform::LockRun(*file)) {
      platform::Close(*file);
      return HoldOf(0, true);
    }
    if (platform::NamesFile(name, *file)) return JournalHold::kHeld;
    platform::Close(*file);
  }
  return JournalHold::kLive;
}

// Opens name to read and tells whether another run holds its lock,
// taking nothing; kHeld with *code 0 leaves *file open. *code gets a
// probe that failed.
JournalHold OpenToLook(const char* name, platform::File* file, int* code) {
  *code = 0;
  int opened = platform::OpenPlainFileToRead(name, file);
  if (opened != 0) return HoldOf(opened, false);
  bool live = false;
  *code = platform::RunLockHeld(*file, &live);
  JournalHold hold = HoldOf(0, live);
  if (hold != JournalHold::kHeld || *code != 0) platform::Close(*file);
  return hold;
}

JournalHold Open(Finding how, const char* name, platform::File* file, int* code) {
  if (how == Finding::kLook) return OpenToLook(name, file, code);
  *code = 0;
  return OpenAndLock(name, file);
}

// Finds the journal, the temporary one first: a live run's keeps this run
// off, a dead run's had not changed anything yet and goes when a run
// takes it. kHeld leaves *file open, as the runner opened it.
JournalHold Find(Finding how, platform::File* file, int* code) {
  platform::File temporary = platform::kNoFile;
  JournalHold hold = Open(how, kJournalTemporaryName, &temporary, code);
  if (*code != 0 || hold == JournalHold::kLive) return hold;
  if (hold == JournalHold::kHeld) {
    if (how == Finding::kTake) {
      Require(Act::kWriteJournal);
      platform::RemovePath(kJournalTemporaryName);
    }
    platform::Close(temporary);
  }
  return Open(how, kJournalName, file, code);
}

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

}  // namespace

JournalHold HoldJournal() {
  ReleaseJournal();
  platform::File file = platform::kNoFile;
  int code = 0;
  JournalHold hold = Find(Finding::kTake, &file, &code);
  if (hold == JournalHold::kHeld) journalFile = file;
  return hold;
}

JournalLook LookAtJournal(std::uint64_t limit, std::string* bytes) {
  JournalLook look;
  platform::File file = platform::kNoFile;
  look.hold = Find(Finding::kLook, &file, &look.code);
  if (look.hold != JournalHold::kHeld || look.code != 0) return look;
  if (bytes != nullptr) look.code = ReadUpTo(file, limit, bytes);
  // The identity a run holding it would give; none where it cannot be had.
  if (platform::OpenFileState(file, &look.state) != 0) look.state = platform::FileState{};
  platform::Close(file);
  return look;
}

void ReadHeldJournal(std::uint64_t limit, std::string* bytes) {
  if (int code = ReadUpTo(journalFile, limit, bytes); code != 0) RuntimeAbort(code);
}
