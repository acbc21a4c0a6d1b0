// The one interface between pathhop and the operating system. Everything
// here returns 0 on success or a Windows system error code on failure;
// the POSIX side maps errno onto those codes in one table.
#ifndef PATHHOP_PLATFORM_PLATFORM_H_
#define PATHHOP_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// An open file; kNoFile when none is open.
using File = std::intptr_t;
constexpr File kNoFile = -1;

// Windows system error codes the program names.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorPathNotFound = 3;
constexpr int kErrorTooManyOpenFiles = 4;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorInvalidHandle = 6;
constexpr int kErrorNotSameDevice = 17;
constexpr int kErrorSharingViolation = 32;
constexpr int kErrorDiskFull = 112;
constexpr int kErrorAlreadyExists = 183;
// A copy abandoned because the run was asked to stop.
constexpr int kErrorOperationAborted = 995;

// A platform error number that no Windows code stands for is passed on
// with this bit set, so that it never reads as a code of the same value
// (EIO is 5 on Linux, which Windows uses for access denied).
constexpr int kUnmappedError = 1 << 29;
inline bool IsUnmapped(int code) { return (code & kUnmappedError) != 0; }
// The number a code is shown and exits with: an unmapped error's own.
inline int ShownNumber(int code) { return code & ~kUnmappedError; }

// The Windows code for the platform's own error number (errno on POSIX).
int SystemErrorCode(int nativeError);

// Process set-up before anything else runs (signal dispositions).
void Init();
// For a listing: standard output closed by its reader (a pipe to head)
// ends the process quietly, as it ends ls, instead of as a failed write:
// by SIGPIPE on POSIX, and with the pipe's error code as exit status and
// no report on Windows.
void EndQuietlyOnClosedOutput();

// Opens an existing file for reading and writing, shared; a file marked
// read-only is refused with kErrorAccessDenied.
int OpenExisting(const std::string& name, File* file);
// Opens an existing plain file for reading only, shared, never waiting on
// a FIFO: kErrorAccessDenied for anything that is not a plain file.
int OpenForReading(const std::string& name, File* file);
// Creates a file for reading and writing, emptying one that exists.
int CreateEmpty(const std::string& name, File* file);
int FileSize(File file, std::uint64_t* size);
// Reads up to count bytes at offset; *got tells how many arrived (fewer
// only at the end of the file).
int ReadAt(File file, std::uint64_t offset, void* buffer, std::size_t count,
           std::size_t* got);
// Writes up to count bytes at offset; *put tells how many were written.
int WriteAt(File file, std::uint64_t offset, const void* buffer,
            std::size_t count, std::size_t* put);
int Truncate(File file, std::uint64_t length);
// Flushes the file's data to stable storage.
int Sync(File file);
int Close(File file);

// What is at a name: whether it exists, and the file's identity. Device
// numbers may change at a reboot; the file system's id and the birth time
// do not, so a later run can still tell the file or directory by them.
struct FileState {
  bool exists = false;
  std::uint64_t volume = 0, id = 0;
  std::uint64_t birth = 0;       // birth (creation) time in ns; 0 where unknown
  // DirectoryState only: the file system's own id, 0 where it has none
  // (see OwnFileSystemId), and whether a file system is mounted at it.
  std::uint64_t fileSystem = 0;
  bool mountRoot = false;
};

// Lets go of the directory listings that planned the moves, once the plan
// is made: each stood for its directory only when it was read, and the
// moves look at the files themselves. A later lookup reads its directory
// again.
void DropListings();

// What the side keeps of the files a run looks at: the listings and
// directories found (POSIX), the directory handles and volumes, the copies
// still to flush and the files open elsewhere at the last look. Begins
// empty, ending any earlier one; its end closes the handles it holds.
void BeginRunFiles();
void EndRunFiles();

// The kernel's own word on whether another process has a file open
// (Linux: a write lease, F_SETLEASE, which it grants only while no other
// open file description of the file exists, mapped ones included, and
// which holds off other opens and truncates of the file until it is let
// go). kUnknown where a lease cannot tell: not the file's owner and
// without CAP_LEASE, a file system without leases, a link, a kernel that
// grants one whoever has the file open for reading (found out at the
// run's first granted lease), and Windows; FindOpeners tells then. A
// lease is let go before the run itself opens its file again: such an
// open would break it.
enum class LeaseAnswer : std::uint8_t { kUnopened, kOpened, kUnknown };

// One file's planned move as PlanMove finds it and the calls below take
// it: where the file is and where it goes, as the file system names them,
// and what the two places held.
struct PlannedMove {
  std::string fromDir, fromName;  // the source as found on disk
  std::string toDir, toName;      // the destination it gets
  int lookupCode = 0;             // a missing directory or drive: 3
  bool sourceFound = false;       // the source existed
  bool targetTaken = false;       // the destination name (any case) was taken
  bool onItself = false;          // source and destination are one file
  // The listing said the source was a plain file, on the destination's
  // volume, with the identity below (PlannedSourceState).
  bool sourceListed = false;
  std::uint64_t sourceVolume = 0, sourceId = 0;
  // Across volumes, the copy takes the source's lease on its own open of
  // it and holds it while it copies (MoveStep::lease): one call instead of
  // an open of its own. Never for the base's lock file, which the lock
  // holds open: a lease counts that open as another.
  bool leaseAtCopy = false;
};

// Plans the move of the file source to destination, both in their stored
// drive-letter form, looking up the names as MoveFileA would find them.
// The source's identity is left for PlannedSourceState.
void PlanMove(const std::string& destination, const std::string& source,
              PlannedMove* move);
// Moves a file that a planned move moved back to where it was, never
// replacing a file there.
int MovePlannedBack(const PlannedMove& move);

// A planned move in steps, so that the copies of a batch of files are
// flushed together (see move_protocol.h). On one volume the move is one
// rename; across volumes the source is copied under a temporary name,
// flushed, published under its name, and removed only once the
// destination directory is flushed too.
enum class MoveStage : std::uint8_t {
  kNone,       // nothing of the move is left: not started, refused or dropped
  kRenamed,    // moved by a rename
  kDeferred,   // to be renamed (or a link made anew) at its finish
  kCopied,     // copied under a temporary name, not yet flushed or named
  kPublished,  // the copy has its name; the source is still there
  kFinished,   // the source is gone
};
struct MoveStep {
  MoveStage stage = MoveStage::kNone;
  unsigned temporary = 0;      // the number in the copy's temporary name
  std::uint64_t bytes = 0;     // the size of the source as its copy began
  // The source's identity as the move's start found it (from the open source
  // when it is copied), so that a look for files open elsewhere needs no
  // further call.
  std::uint64_t volume = 0, id = 0;
  // The source's modification and change times as its copy began, in
  // nanoseconds (Windows: its 100-nanosecond units). A source whose
  // identity, size or times differ when it is about to be removed was
  // changed during its copy: the copy goes and the move fails with
  // kErrorSharingViolation.
  std::int64_t modified = 0, changed = 0;
  // What the copy's lease told (PlannedMove::leaseAtCopy): kOpened fails
  // the copy with kErrorSharingViolation before it copies anything.
  LeaseAnswer lease = LeaseAnswer::kUnknown;
};
// Whether a started move still waits for its finish (or its drop).
inline bool AwaitsFinish(const MoveStep& step) {
  return step.stage == MoveStage::kDeferred || step.stage == MoveStage::kPublished;
}
// Whether two directories are on one volume, where a move between them
// is a rename.
bool OnOneVolume(const std::string& fromDir, const std::string& toDir);
// The full name of name in directory, as the file system takes it.
std::string PathIn(const std::string& directory, const std::string& name);

// A base in use by another program is not moved. Its lock is taken
// without waiting and held for the whole move of the base; the files that
// other processes have open are found in one pass over them.
//
// Takes the lock of a base: a shared lock on the byte at offset 0 of the
// file at path, which makes a peer's lock of that byte for writing fail or
// wait. 0 with *lock set (kNoFile when there is no plain file to lock),
// kErrorSharingViolation when another process holds a conflicting lock,
// the code of an open that failed otherwise.
int LockBase(const std::string& path, File* lock);
// The same for the lock file that a planned move moves, where the lookup
// that planned it may have told that it is a plain file.
int LockBase(const PlannedMove& move, File* lock);
void UnlockBase(File lock);
// Notes the files that other processes have open or mapped now; POSIX
// reads /proc, Windows needs nothing. 0, or the code of a failed look.
int FindOpeners();
// The lease on the source of a planned move through file, the run's own
// open file of it (a base's lock: a second open would count as an
// opener); kUnknown when file is not the source itself (the lock followed
// a link).
LeaseAnswer LeaseOpenFile(File file, const PlannedMove& move);
// The lease on the source of a planned move, opened for it: *lease the
// open file that holds it, to be closed; kNoFile unless kUnopened.
LeaseAnswer LeaseSource(const PlannedMove& move, File* lease);
// Whether a lease may still tell of a file: false on Windows and once
// the run found that the kernel grants one whoever has the file open.
bool LeasesMayTell();
// Lets go of the lease on file, which stays open.
void LetGoOfLease(File file);
// Whether another process has begun to open the file since its lease was
// taken (it waits until the lease is let go).
bool LeaseBroken(File file);
// Whether the file at path, a link followed, was open in another process
// at the last FindOpeners (Windows: open without delete sharing now).
bool OpenedElsewhere(const std::string& path);
// The processes that have the file at path open or mapped now, as fuser
// shows them: "PID 1234 (name)", joined by ", "; empty when /proc shows
// none (Windows: always).
std::string ProcessesUsing(const std::string& path);
// The same for the source, name in directory, of a move that has started,
// by the identity its start noted where it has one.
bool OpenedElsewhere(const std::string& directory, const std::string& name,
                     const MoveStep& step);
// How many files the process may have open at once.
std::size_t OpenFileLimit();

// A link itself, not what it names.
int StatPath(const std::string& path, FileState* state);
// The source of a planned move as StatPath finds it, where the listing
// that planned the move may have told it already (then move->sourceListed
// is set); on one volume without its birth time (0), which only a move
// across volumes needs.
int PlannedSourceState(PlannedMove* move, FileState* state);
// A directory, with the id of the file system it is on.
int DirectoryState(const std::string& path, FileState* state);
// A path as a message names it: the links on the way to its last name
// resolved (a drive's link in Wine's dosdevices), the last name as it is.
std::string LocalName(const std::string& path);
// Whether directory is still the directory recorded in then: by what its
// path names now and, where the run holds a handle of it, by the handle
// too (a directory renamed away and made anew, or a disk mounted over it,
// keeps the handle on the old one). 0 with *same set, or the code of a
// look that failed.
int StillDirectory(const std::string& directory, const FileState& then, bool* same);
// An open file, as StatPath would find it by a name that denotes it.
int OpenFileState(File file, FileState* state);
// The id of this boot of the machine, under which device numbers keep
// their meaning; empty where volumes keep their numbers (Windows).
const std::string& BootId();
// What a directory looked at now is to the state a run recorded of it
// (both DirectoryState's), once their file system ids (where both have
// one) and file ids agree, by this platform's part of the rule: what
// differs, or whether it is the same, the same where it still holds the
// run's files, or cannot be told. sameBoot: the run recorded it under
// this boot.
enum class DirectoryMatch { kSame, kOtherVolume, kOtherBirth, kIfItHoldsItsFiles, kCannotTell };
DirectoryMatch MatchRecordedDirectory(const FileState& then, const FileState& now, bool sameBoot);
// The absolute name of the current directory, as the file system gives it.
std::string CurrentDirectory();
// Which build of the program this is: 'L' the POSIX one, 'W' the Windows one.
char BuildTag();
// A byte of a file name folded as this build's file system compares
// names whatever their case: ASCII letters in lower case on POSIX (as the
// lookup of stored names folds them); on Windows every letter of the code
// page of file names whose case the file system folds (the 8-bit ones of
// 1252 among them), as the highest byte that compares equal to it.
char FoldedChar(char c);
// Whether two files hold the same bytes.
bool SameContents(const std::string& a, const std::string& b);
int RemovePath(const std::string& path);
// Flushes a directory's entries to stable storage (nothing to do where
// renames are written through).
int SyncDirectory(const std::string& directory);

// The number in the names of this run's temporary files: the process id,
// or the id of the interrupted run that is being recovered.
void SetTemporaryId(std::uint32_t id);
std::uint32_t ProcessId();
// Removes the temporary files that the run with this id left in directory.
int RemoveTemporaries(const std::string& directory, std::uint32_t id);

// Takes the lock that keeps a second run off an open keelpost.cfg or a
// live run's journal: one byte far beyond the end, taken without waiting,
// and the same byte in both builds. False when another run holds it.
bool LockRun(File file);
// Sets *held to whether another run holds that lock on the open file,
// found without taking it, so that a run starting meanwhile is never
// refused; the code of a probe that fails for any other reason.
int RunLockHeld(File file, bool* held);
// Creates a file that must not exist yet, for reading and writing; on
// Windows it can still be renamed and removed while open.
int CreateNew(const std::string& name, File* file);
// Opens an existing plain file for reading and writing, never following a
// link and never waiting on a FIFO: kErrorFileNotFound when there is none,
// kErrorAccessDenied for anything that is not a plain file.
int OpenPlainFile(const std::string& name, File* file);
// The same, for reading only: a look that takes nothing.
int OpenPlainFileToRead(const std::string& name, File* file);
// Renames a file of the program's own, never replacing a file, and (on
// Windows) written through.
int RenameNew(const std::string& from, const std::string& to);
// Whether name still denotes the open file.
bool NamesFile(const std::string& name, File file);

// From now on SIGINT, SIGTERM and SIGHUP (Ctrl-C, Ctrl-Break and console
// close on Windows) only note that the run is to stop.
void CatchStopSignals();
// Gives SIGINT, SIGTERM and SIGHUP (the console events on Windows) their
// default handling again: they end the process.
void DefaultStopSignals();
// The signal that asked the run to stop, as its POSIX number, or 0.
int StopSignal();
// Ends the process as the signal's default handling would (on Windows as
// the console event's would): for a signal noted once there was nothing
// left for it to stop.
[[noreturn]] void EndBySignal(int number);

// What the disk holds under a stored name, found as a move would find it
// and without changing anything, for a preview of a run.
struct StoredLookup {
  bool driveMapped = false;     // its drive letter, if it has one, is mapped
  bool directoryFound = false;  // its directory exists
  bool entryFound = false;      // its name exists there, in any letter case
  std::string nameOnDisk;       // that name as spelled on disk, else as stored
  std::string local;            // POSIX: the path it maps to, or for a
                                // missing directory where the tosser
                                // under Wine would make it (its 8-bit
                                // names in Wine's spelling); Windows: empty
  std::string driveSource;      // POSIX: PATHHOP_DRIVE_X or "the Wine prefix"
};
StoredLookup LookUpStored(const std::string& stored);
// POSIX: whether any PATHHOP_DRIVE_ variable is set, so that a drive left
// without one may reach the Wine prefix's drives unnoticed. Windows maps
// drives itself: false.
bool DriveVariablesSet();
// POSIX: where the map of an unmapped drive letter was looked for, for a
// message: "PATHHOP_DRIVE_X is not set and there is no
// PREFIX/dosdevices/x:". Windows maps drives itself: empty.
std::string DriveMapTried(char letter);
// What the source at path of a planned move is refused with when its move
// starts, found without opening it: kErrorAccessDenied for what is not a
// plain file or a link with an absolute target, else 0.
int SourceRefusal(const std::string& path);
// What the move then meets at its destination's directory: POSIX found it
// as it planned the move (0); on Windows a missing one fails the move
// with kErrorPathNotFound.
int DestinationRefusal(const std::string& directory);
// Whether another program holds the lock of the base whose lock file is
// at path (see LockBase), found without keeping any lock.
bool BaseLockHeld(const std::string& path);

// For a preview, found without opening anything: why the file or
// directory at path could not be written now, or 0. A file without any
// write permission bit is read-only for everyone (as the read-only
// attribute); a directory must let entries be made and removed; a
// read-only file system refuses both (kErrorAccessDenied).
int WriteRefusal(const std::string& path);
// The bytes of the file at path (a link itself).
int SizeOf(const std::string& path, std::uint64_t* bytes);
// The bytes this process may still write on the file system of
// directory, and the size of its blocks.
int FreeSpace(const std::string& directory, std::uint64_t* bytes, std::uint64_t* block);

// Writes all bytes to standard output or standard error.
int WriteStdout(const char* bytes, std::size_t count);
int WriteStderr(const char* bytes, std::size_t count);
// Reads one byte of standard input into *byte, or -1 at the end of input.
int ReadStdinByte(int* byte);
// Puts the last byte read from standard input back where the input allows
// it (a seekable file); elsewhere the byte stays consumed.
void UnreadStdinByte();

struct LocalTime {
  int hour, minute, second, day, month, year;
};
LocalTime Now();

// Ends the process at once with the given status; where the status has
// only 8 bits, a status above 255 becomes 255.
[[noreturn]] void ExitNow(int status);

}  // namespace platform

#endif  // PATHHOP_PLATFORM_PLATFORM_H_
