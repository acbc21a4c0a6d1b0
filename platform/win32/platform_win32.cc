// The Win32 side of the platform interface. Error codes are those of
// GetLastError, as they are.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/move_protocol.h"
#include "platform/platform.h"
#include "platform/win32/plain_files_win32.h"

namespace platform {
namespace {

HANDLE AsHandle(File file) { return reinterpret_cast<HANDLE>(file); }
File AsFile(HANDLE handle) { return reinterpret_cast<File>(handle); }

int LastError() { return static_cast<int>(GetLastError()); }

// The first stop asked for, as a POSIX signal number: 2 for Ctrl-C and
// Ctrl-Break, 1 for the console closed, log-off and shutdown.
volatile LONG stopSignal = 0;

// The run lock: one byte far beyond any real end of keelpost.cfg, so that
// the tosser's own reads and writes never meet it.
constexpr DWORD kRunLockHigh = 1u << 30;

bool IsReadOnly(const std::string& name) {
  DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Read-only files are refused before opening: Wine running as root would
// open them for writing where Windows refuses.
int OpenShared(const std::string& name, DWORD disposition, File* file) {
  if (IsReadOnly(name)) return ERROR_ACCESS_DENIED;
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *file = AsFile(handle);
  return 0;
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

DWORD Chunk(std::size_t count) {
  return count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
}

int WriteAllTo(HANDLE handle, const char* bytes, std::size_t count) {
  while (count > 0) {
    DWORD put = 0;
    if (!WriteFile(handle, bytes, Chunk(count), &put, nullptr)) return LastError();
    if (put == 0) return ERROR_DISK_FULL;
    bytes += put;
    count -= put;
  }
  return 0;
}

// The directory part of path with its final mark, empty for none.
std::string DirectoryOf(const std::string& path) {
  std::size_t mark = path.find_last_of("\\/:");
  return mark == std::string::npos ? "" : path.substr(0, mark + 1);
}

// Across volumes MoveFileA would copy straight into the destination name
// and leave a partial file there when the copy fails part way; the move
// protocol (move_protocol.h) copies to a temporary name instead.
DWORD CALLBACK CopyProgress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                            DWORD, HANDLE, HANDLE, LPVOID mayAbandon) {
  return *static_cast<bool*>(mayAbandon) && stopSignal != 0 ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

// The copies made since the last FlushCopies.
std::vector<std::string> pendingCopies;

// The code of a failed move of from: a file not found is the source
// missing only where the source is missing; with the source there, it is
// the destination's directory or drive (Wine gives 2 for a drive whose
// directory does not exist).
int MoveError(const std::string& from, int code) {
  if (code == ERROR_FILE_EXISTS) return ERROR_ALREADY_EXISTS;
  if (code != ERROR_FILE_NOT_FOUND) return code;
  if (GetFileAttributesA(from.c_str()) != INVALID_FILE_ATTRIBUTES ||
      GetLastError() != ERROR_FILE_NOT_FOUND)
    return ERROR_PATH_NOT_FOUND;
  return code;
}

int FlushFile(const std::string& path) {
  HANDLE copy = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (copy == INVALID_HANDLE_VALUE) return LastError();
  int code = FlushFileBuffers(copy) ? 0 : LastError();
  if (!CloseHandle(copy) && code == 0) code = LastError();
  return code;
}

// Whether two names are equal, letter case aside, as Windows compares them.
bool EqualFolded(const char* a, const char* b) {
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}

// Whether two names denote one file, as Windows compares them.
bool SameName(const std::string& a, const std::string& b) {
  char fullA[MAX_PATH], fullB[MAX_PATH];
  DWORD la = GetFullPathNameA(a.c_str(), MAX_PATH, fullA, nullptr);
  DWORD lb = GetFullPathNameA(b.c_str(), MAX_PATH, fullB, nullptr);
  return la > 0 && la < MAX_PATH && lb > 0 && lb < MAX_PATH && EqualFolded(fullA, fullB);
}

// The volume, index and creation time of an open file or directory. The
// volume's serial number lasts across reboots, so it serves as the file
// system's id too.
bool IdentityOf(HANDLE handle, FileState* state) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  state->volume = info.dwVolumeSerialNumber;
  state->id = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  std::uint64_t created =
      (std::uint64_t{info.ftCreationTime.dwHighDateTime} << 32) | info.ftCreationTime.dwLowDateTime;
  state->birth = created * 100;
  state->fileSystem = info.dwVolumeSerialNumber;
  return true;
}

HANDLE OpenForIdentity(const std::string& name) {
  return CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

BOOL WINAPI NoteStop(DWORD event) {
  LONG number = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 2 : 1;
  InterlockedCompareExchange(&stopSignal, number, 0);
  if (number == 2) return TRUE;
  // Closing the console, log-off and shutdown end the process once this
  // returns: the run ends itself after its undo, in the meantime.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

int SystemErrorCode(int nativeError) { return nativeError; }

// The primitives of the move protocol.

int RenameSource(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), 0)) return 0;
  int code = LastError();
  return code == ERROR_NOT_SAME_DEVICE ? kErrorNotSameDevice : MoveError(from, code);
}

// ExaminePlanned refuses what is not a plain file (win32::MovableFile); a file
// moved back or in one go needs no further look.
int ExamineSource(const std::string&, std::string* linkTarget) {
  linkTarget->clear();
  return 0;
}

bool SourceState(const std::string& path, MoveStep* state) {
  HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  bool known = GetFileInformationByHandle(handle, &info) &&
               GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
  CloseHandle(handle);
  if (!known) return false;
  state->volume = info.dwVolumeSerialNumber;
  state->id = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  state->bytes = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  state->modified = basic.LastWriteTime.QuadPart;
  state->changed = basic.ChangeTime.QuadPart;
  return true;
}

// The source is noted before its copy, to be compared before it is
// removed: a change in between, during the copy too, shows.
int CopyToTemporary(const std::string& from, const std::string&, const std::string& directory,
                    bool mayAbandon, MoveStep* step) {
  if (!SourceState(from, step)) return LastError();
  std::string temporary;
  for (;;) {
    temporary = NextTemporary(directory, step);
    if (CopyFileExA(from.c_str(), temporary.c_str(), CopyProgress, &mayAbandon, nullptr,
                    COPY_FILE_FAIL_IF_EXISTS))
      break;
    int code = LastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      DeleteFileA(temporary.c_str());
      return code == ERROR_REQUEST_ABORTED ? kErrorOperationAborted : MoveError(from, code);
    }
  }
  pendingCopies.push_back(temporary);
  return 0;
}

// Written through: Windows has no flush of a directory.
int RenameTemporary(const std::string& temporary, const std::string& to) {
  if (MoveFileExA(temporary.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  int code = LastError();
  // The source is in its place: what is missing is the destination's.
  if (code == ERROR_FILE_NOT_FOUND) return ERROR_PATH_NOT_FOUND;
  return code == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : code;
}

void Init() {
  // File names are taken in the code page the console shows them in.
  UINT console = GetConsoleOutputCP();
  if (console != 0 && console == GetOEMCP()) SetFileApisToOEM();
}

int OpenExisting(const std::string& name, File* file) {
  return OpenShared(name, OPEN_EXISTING, file);
}

int OpenForReading(const std::string& name, File* file) {
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  // A pipe or a device under the name is no file to read.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return kErrorAccessDenied;
  }
  *file = AsFile(handle);
  return 0;
}

int CreateEmpty(const std::string& name, File* file) {
  return OpenShared(name, CREATE_ALWAYS, file);
}

int FileSize(File file, std::uint64_t* size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(AsHandle(file), &length)) return LastError();
  *size = static_cast<std::uint64_t>(length.QuadPart);
  return 0;
}

int ReadAt(File file, std::uint64_t offset, void* buffer, std::size_t count,
           std::size_t* got) {
  char* at = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    OVERLAPPED where = At(offset + done);
    DWORD n = 0;
    if (!ReadFile(AsHandle(file), at + done, Chunk(count - done), &n, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return LastError();
    }
    if (n == 0) break;
    done += n;
  }
  *got = done;
  return 0;
}

int WriteAt(File file, std::uint64_t offset, const void* buffer,
            std::size_t count, std::size_t* put) {
  const char* at = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    OVERLAPPED where = At(offset + done);
    DWORD n = 0;
    if (!WriteFile(AsHandle(file), at + done, Chunk(count - done), &n, &where)) {
      *put = done;
      return LastError();
    }
    if (n == 0) break;
    done += n;
  }
  *put = done;
  return 0;
}

int Truncate(File file, std::uint64_t length) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFilePointerEx(AsHandle(file), to, nullptr, FILE_BEGIN)) return LastError();
  if (!SetEndOfFile(AsHandle(file))) return LastError();
  return 0;
}

int Sync(File file) {
  if (!FlushFileBuffers(AsHandle(file))) return LastError();
  return 0;
}

int Close(File file) {
  if (!CloseHandle(AsHandle(file))) return LastError();
  return 0;
}

void PlanMove(const std::string& destination, const std::string& source,
              FilePlan* plan) {
  *plan = FilePlan{};
  std::string fromDir = DirectoryOf(source), toDir = DirectoryOf(destination);
  plan->fromDir = DirectoryId(fromDir);
  plan->fromName = source.substr(fromDir.size());
  plan->toDir = DirectoryId(toDir);
  plan->toName = destination.substr(toDir.size());
  if (GetFileAttributesA(source.c_str()) != INVALID_FILE_ATTRIBUTES) {
    plan->sourceFound = true;
    // The name as spelt on disk, which a move back gives the file again:
    // Windows would name it as the stored path is composed.
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(source.c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      plan->fromName = entry.cFileName;
    }
  } else if (GetLastError() == ERROR_PATH_NOT_FOUND) {
    plan->lookupCode = ERROR_PATH_NOT_FOUND;
    return;
  }
  if (GetFileAttributesA(destination.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  // Windows moves a file onto itself with success; a taken destination
  // that is the source itself is that case.
  if (plan->sourceFound && SameName(source, destination))
    plan->onItself = true;
  else
    plan->targetTaken = true;
}

int MovePlannedBack(const FilePlan& plan) {
  return MoveOneFile(ToPath(plan), DirectoryName(plan.fromDir), plan.fromName, false, false);
}

bool OnOneVolume(const FilePlan& plan) {
  char from[MAX_PATH], to[MAX_PATH];
  return GetVolumePathNameA(DirectoryName(plan.fromDir).c_str(), from, MAX_PATH) &&
         GetVolumePathNameA(DirectoryName(plan.toDir).c_str(), to, MAX_PATH) &&
         EqualFolded(from, to);
}

int ExaminePlanned(const FilePlan& plan, MoveStep* step, PlannedStart* start) {
  *step = MoveStep{};
  *start = PlannedStart::kNothing;
  if (int refused = PlannedRefusal(plan); refused >= 0) return refused;
  if (int odd = win32::MovableFile(FromPath(plan)); odd != 0) return odd;
  // A rename waits for the area's turn.
  *start = OnOneVolume(plan) ? PlannedStart::kDefer : PlannedStart::kRenameOrCopy;
  return 0;
}

int RenamePlanned(const FilePlan& plan, const MoveStep&, bool* moved) {
  *moved = false;
  return MoveOneFile(FromPath(plan), DirectoryName(plan.toDir), plan.toName, true, true);
}

// Windows keeps no listing of its own.
void NotePlannedStage(const FilePlan&, MoveStage, MoveStage) {}

int FlushCopies() {
  int code = 0;
  for (const std::string& copy : pendingCopies)
    if (int flushed = FlushFile(copy); flushed != 0 && code == 0) code = flushed;
  pendingCopies.clear();
  return code;
}

std::string PathIn(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.find_last_of("\\/:") == directory.size() - 1)
    return directory + name;
  return directory + "\\" + name;
}

int StatPath(const std::string& path, FileState* state) {
  *state = FileState{};
  HANDLE handle = OpenForIdentity(path);
  if (handle == INVALID_HANDLE_VALUE) {
    int code = LastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? 0 : code;
  }
  state->exists = true;
  int code = IdentityOf(handle, state) ? 0 : LastError();
  CloseHandle(handle);
  return code;
}

int DirectoryState(const std::string& path, FileState* state) { return StatPath(path, state); }

int StillDirectory(const std::string& directory, const FileState& then, bool* same) {
  FileState now;
  *same = false;
  if (int code = DirectoryState(directory, &now); code != 0) return code;
  *same = then.exists && now.exists && now.volume == then.volume && now.id == then.id;
  return 0;
}

int PlannedSourceState(const FilePlan& plan, FileState* state) {
  return StatPath(FromPath(plan), state);
}

const std::string& BootId() {
  static const std::string none;
  return none;
}

std::string CurrentDirectory() {
  char name[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(MAX_PATH, name);
  return length > 0 && length < MAX_PATH ? std::string(name, length) : std::string(".");
}

char BuildTag() { return 'W'; }

bool SameContents(const std::string& a, const std::string& b) {
  HANDLE ha = CreateFileA(a.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE hb = CreateFileA(b.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER sa, sb;
  bool same = ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE &&
              GetFileSizeEx(ha, &sa) && GetFileSizeEx(hb, &sb) && sa.QuadPart == sb.QuadPart;
  static char left[1 << 16], right[1 << 16];
  while (same) {
    DWORD n = 0, m = 0;
    if (!ReadFile(ha, left, sizeof left, &n, nullptr) || !ReadFile(hb, right, n, &m, nullptr) ||
        m != n) {
      same = false;
    } else if (n == 0) {
      break;
    } else {
      same = memcmp(left, right, n) == 0;
    }
  }
  if (ha != INVALID_HANDLE_VALUE) CloseHandle(ha);
  if (hb != INVALID_HANDLE_VALUE) CloseHandle(hb);
  return same;
}

int RemovePath(const std::string& path) {
  if (!DeleteFileA(path.c_str())) return LastError();
  return 0;
}

int RenamePath(const std::string& from, const std::string& to) {
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return LastError();
  return 0;
}

// Windows has no flush of a directory; the renames that matter are
// written through instead.
int SyncDirectory(const std::string&) { return 0; }

std::uint32_t ProcessId() { return GetCurrentProcessId(); }

int RemoveTemporaries(const std::string& directory, std::uint32_t id) {
  WIN32_FIND_DATAA found;
  std::string pattern = PathIn(directory, ".pathhop-" + std::to_string(id) + "-*.tmp");
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    int code = LastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? 0 : code;
  }
  int code = 0;
  do {
    if (!IsTemporaryOf(found.cFileName, id)) continue;
    if (!DeleteFileA(PathIn(directory, found.cFileName).c_str()) && code == 0 &&
        GetLastError() != ERROR_FILE_NOT_FOUND)
      code = LastError();
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return code;
}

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

int CreateNew(const std::string& name, File* file) {
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *file = AsFile(handle);
  return 0;
}

int OpenPlainFile(const std::string& name, File* file) {
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    int code = LastError();
    return code == ERROR_FILE_NOT_FOUND ? kErrorFileNotFound : kErrorAccessDenied;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(handle);
    return kErrorAccessDenied;
  }
  *file = AsFile(handle);
  return 0;
}

int RenameNew(const std::string& from, const std::string& to) {
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return LastError();
  return 0;
}

bool NamesFile(const std::string& name, File file) {
  FileState named, open;
  HANDLE handle = OpenForIdentity(name);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool known = IdentityOf(handle, &named) && IdentityOf(AsHandle(file), &open);
  CloseHandle(handle);
  return known && named.volume == open.volume && named.id == open.id;
}

int OpenFileState(File file, FileState* state) {
  *state = FileState{};
  if (!IdentityOf(AsHandle(file), state)) return LastError();
  state->exists = true;
  return 0;
}

void CatchStopSignals() { SetConsoleCtrlHandler(NoteStop, TRUE); }

void DefaultStopSignals() { SetConsoleCtrlHandler(NoteStop, FALSE); }

int StopSignal() { return static_cast<int>(stopSignal); }

namespace {

bool quietOnClosedOutput = false;

}  // namespace

void EndQuietlyOnClosedOutput() { quietOnClosedOutput = true; }

int WriteStdout(const char* bytes, std::size_t count) {
  int code = WriteAllTo(GetStdHandle(STD_OUTPUT_HANDLE), bytes, count);
  // Windows says ERROR_NO_DATA for a pipe closed by its reader, Wine
  // ERROR_PIPE_NOT_CONNECTED.
  if (quietOnClosedOutput && (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE ||
                              code == ERROR_PIPE_NOT_CONNECTED))
    ExitProcess(static_cast<UINT>(code));
  return code;
}

int WriteStderr(const char* bytes, std::size_t count) {
  return WriteAllTo(GetStdHandle(STD_ERROR_HANDLE), bytes, count);
}

int ReadStdinByte(int* byte) {
  unsigned char c;
  DWORD n = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr)) {
    int code = LastError();
    // A finished pipe is the end of input.
    if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF) return code;
    n = 0;
  }
  *byte = n == 0 ? -1 : c;
  return 0;
}

void UnreadStdinByte() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (GetFileType(input) == FILE_TYPE_DISK) SetFilePointer(input, -1, nullptr, FILE_CURRENT);
}

int WriteRefusal(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return kErrorAccessDenied;
  return 0;
}

int SizeOf(const std::string& path, std::uint64_t* bytes) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return LastError();
  *bytes = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return 0;
}

int FreeSpace(const std::string& directory, std::uint64_t* bytes, std::uint64_t* block) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(directory.c_str(), &available, nullptr, nullptr)) return LastError();
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  *block = 4096;
  if (GetDiskFreeSpaceA(directory.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                        &clusters))
    *block = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
  *bytes = available.QuadPart;
  return 0;
}

LocalTime Now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wHour, t.wMinute, t.wSecond, t.wDay, t.wMonth, t.wYear};
}

void EndBySignal(int) { ExitProcess(STATUS_CONTROL_C_EXIT); }

void ExitNow(int status) { ExitProcess(static_cast<UINT>(status)); }

bool DriveVariablesSet() { return false; }

std::string DriveMapTried(char) { return ""; }

// Windows finds every name whatever its case and maps drives itself, so
// the lookup asks it for the drive, the directory and the name's spelling.
StoredLookup LookUpStored(const std::string& stored) {
  StoredLookup found;
  if (stored.size() >= 2 && stored[1] == ':') {
    const char root[] = {stored[0], ':', '\\', '\0'};
    if (GetDriveTypeA(root) == DRIVE_NO_ROOT_DIR) return found;
  }
  found.driveMapped = true;
  std::string directory = DirectoryOf(stored);
  if (!directory.empty()) {
    DWORD attributes = GetFileAttributesA(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return found;
  }
  found.directoryFound = true;
  found.nameOnDisk = stored.substr(directory.size());
  if (found.nameOnDisk.empty()) return found;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(stored.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  FindClose(search);
  found.entryFound = true;
  found.nameOnDisk = entry.cFileName;
  return found;
}

// The test MoveStoredFile makes for a move onto itself.
bool IsSameStoredFile(const std::string& a, const std::string& b) {
  return SameName(a, b) && GetFileAttributesA(a.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace platform
