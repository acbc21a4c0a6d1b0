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
constexpr int kErrorDiskFull = 112;
constexpr int kErrorAlreadyExists = 183;

// The Windows code for the platform's own error number (errno on POSIX).
int SystemErrorCode(int nativeError);

// Process set-up before anything else runs (signal dispositions).
void Init();

// Opens an existing file for reading and writing, shared; a file marked
// read-only is refused with kErrorAccessDenied.
int OpenExisting(const std::string& name, File* file);
// Opens an existing file for reading only, shared.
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

// How MoveStoredFile moved a file, all that MoveStoredBack needs to know
// of it besides the two stored names.
enum MoveKind : std::uint8_t {
  kNotMoved,       // the file was moved onto itself: nothing to move back
  kMovedAsStored,  // the source had its stored spelling on disk
  kMovedLowered,   // the source was the stored name in lower case
  kMovedRenamed,   // any other spelling, which the platform remembers
};

// Moves the file source to destination, both in their stored drive-letter
// form, as MoveFileA does: a rename on one volume, a copy across volumes,
// failing with kErrorAlreadyExists when the destination exists. Moving a
// file onto itself succeeds and changes nothing; *kind is kNotMoved
// unless the file moved.
int MoveStoredFile(const std::string& destination, const std::string& source,
                   MoveKind* kind);
// Moves a file that MoveStoredFile(destination, source) moved back to
// where it was.
int MoveStoredBack(const std::string& destination, const std::string& source,
                   MoveKind kind);
// Flushes to stable storage the directories that files were moved into,
// so that the moves are on disk before a configuration naming them is.
int SyncMoves();

// What the disk holds under a stored name, found as a move would find it
// and without changing anything, for a preview of a run.
struct StoredLookup {
  bool driveMapped = false;     // its drive letter, if it has one, is mapped
  bool directoryFound = false;  // its directory exists
  bool entryFound = false;      // its name exists there, in any letter case
  std::string nameOnDisk;       // that name as spelled on disk, else as stored
  std::string local;            // POSIX: the path it maps to; Windows: empty
  std::string driveSource;      // POSIX: PATHHOP_DRIVE_X or "the Wine prefix"
};
StoredLookup LookUpStored(const std::string& stored);
// Whether two stored names are one existing file, as a move onto itself
// would find.
bool IsSameStoredFile(const std::string& a, const std::string& b);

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
