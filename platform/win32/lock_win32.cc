// Locks and users of files on Windows: the run lock that keeps a second
// run off, and whether another program uses a base: its lock, and a file
// of it open without delete sharing, which MoveFileA would refuse with
// ERROR_SHARING_VIOLATION in the middle of the base.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/files_win32.h"

namespace platform {

int LockBase(const std::string& path, File* lock) {
  *lock = kNoFile;
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return 0;
  // Delete sharing, so that the held file can still be moved.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  // Shared: Windows locks are mandatory, and an exclusive one would keep
  // this program's own copy from reading the byte.
  OVERLAPPED at{};
  if (!LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD code = GetLastError();
    CloseHandle(handle);
    return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? kErrorSharingViolation
                                                                     : static_cast<int>(code);
  }
  *lock = reinterpret_cast<File>(handle);
  return 0;
}

int LockBase(const PlannedMove& move, File* lock) {
  return LockBase(PathIn(move.fromDir, move.fromName), lock);
}

void UnlockBase(File lock) {
  if (lock != kNoFile) CloseHandle(reinterpret_cast<HANDLE>(lock));
}

// Windows says at the open whether another program keeps a file.
int FindOpeners() { return 0; }

// Sharing modes tell Windows' programs' opens; there are no leases.
LeaseAnswer LeaseOpenFile(File, const PlannedMove&) { return LeaseAnswer::kUnknown; }

LeaseAnswer LeaseSource(const PlannedMove&, File* lease) {
  *lease = kNoFile;
  return LeaseAnswer::kUnknown;
}

void LetGoOfLease(File) {}

bool LeaseBroken(File) { return false; }

bool LeasesMayTell() { return false; }

std::string ProcessesUsing(const std::string&) { return ""; }

bool OpenedElsewhere(const std::string& path) {
  HANDLE handle = CreateFileA(path.c_str(), DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(handle);
  return false;
}

bool OpenedElsewhere(const std::string& directory, const std::string& name, const MoveStep&) {
  return OpenedElsewhere(PathIn(directory, name));
}

// Handles are not counted against a small limit as descriptors are.
std::size_t OpenFileLimit() { return 8192; }

bool BaseLockHeld(const std::string& path) {
  File lock = kNoFile;
  // Windows has no test of a lock: LockBase's shared lock, let go at once.
  int code = LockBase(path, &lock);
  UnlockBase(lock);
  return code == kErrorSharingViolation;
}

namespace {

using win32::AsHandle;

// The run lock: one byte far beyond any real end of keelpost.cfg, so that
// the tosser's own reads and writes never meet it.
constexpr DWORD kRunLockHigh = 1u << 30;

}  // namespace

bool LockRun(File file) {
  OVERLAPPED at{};
  at.OffsetHigh = kRunLockHigh;
  return LockFileEx(AsHandle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at) != 0;
}

int RunLockHeld(File file, bool* held) {
  // Windows has no test of a lock: the usual probe takes it without
  // waiting and lets go at once, so a run starting meanwhile may find it
  // taken only for that instant. Only a lock violation means it is held.
  OVERLAPPED at{};
  at.OffsetHigh = kRunLockHigh;
  if (!LockFileEx(AsHandle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                  &at)) {
    DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return static_cast<int>(error);
    *held = true;
    return 0;
  }
  UnlockFileEx(AsHandle(file), 0, 1, 0, &at);
  *held = false;
  return 0;
}

}  // namespace platform
