// Moving a file on Windows with the behaviour of MoveFileA: the Win32 side
// of the move protocol's primitives (move_protocol.h) and the planned
// moves. Error codes are those of GetLastError, as they are.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/move_protocol.h"
#include "platform/platform.h"
#include "platform/win32/files_win32.h"
#include "platform/win32/lookup_win32.h"
#include "platform/win32/movable_win32.h"
#include "platform/win32/run_files_win32.h"

namespace platform {
namespace {

using win32::DirectoryOf;
using win32::LastError;
using win32::runFiles;

// Across volumes MoveFileA would copy straight into the destination name
// and leave a partial file there when the copy fails part way; the move
// protocol (move_protocol.h) copies to a temporary name instead.
DWORD CALLBACK CopyProgress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                            DWORD, HANDLE, HANDLE, LPVOID mayAbandon) {
  return *static_cast<bool*>(mayAbandon) && StopSignal() != 0 ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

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

}  // namespace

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
// Windows takes no lease: step->lease stays kUnknown.
int CopyToTemporary(const std::string& from, const std::string&, const std::string& directory,
                    bool mayAbandon, bool, MoveStep* step) {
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
  runFiles.pendingCopies.push_back(temporary);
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

void PlanMove(const std::string& destination, const std::string& source,
              PlannedMove* plan) {
  *plan = PlannedMove{};
  std::string fromDir = DirectoryOf(source), toDir = DirectoryOf(destination);
  std::string fromName = source.substr(fromDir.size());
  std::string toName = destination.substr(toDir.size());
  plan->fromDir = fromDir;
  plan->toDir = toDir;
  bool found = GetFileAttributesA(source.c_str()) != INVALID_FILE_ATTRIBUTES;
  DWORD error = found ? 0 : GetLastError();
  if (found) {
    plan->sourceFound = true;
    // The name as spelt on disk, which a move back gives the file again:
    // Windows would name it as the stored path is composed.
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(source.c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      fromName = entry.cFileName;
    }
  }
  plan->fromName = fromName;
  plan->toName = toName;
  if (error == ERROR_PATH_NOT_FOUND) {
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

int MovePlannedBack(const PlannedMove& plan) {
  return MoveOnItsOwn(PathIn(plan.toDir, plan.toName), plan.fromDir, plan.fromName, false,
                      false);
}

bool OnOneVolume(const std::string& fromDir, const std::string& toDir) {
  char from[MAX_PATH], to[MAX_PATH];
  return GetVolumePathNameA(fromDir.c_str(), from, MAX_PATH) &&
         GetVolumePathNameA(toDir.c_str(), to, MAX_PATH) && EqualFolded(from, to);
}

int ExaminePlanned(const PlannedMove& plan, MoveStep* step, PlannedStart* start) {
  *step = MoveStep{};
  *start = PlannedStart::kNothing;
  if (int refused = PlannedRefusal(plan); refused >= 0) return refused;
  if (int odd = win32::MovableFile(PathIn(plan.fromDir, plan.fromName)); odd != 0) return odd;
  // A rename waits for the area's turn.
  *start = OnOneVolume(plan.fromDir, plan.toDir) ? PlannedStart::kDefer
                                                 : PlannedStart::kRenameOrCopy;
  return 0;
}

int RenamePlanned(const PlannedMove& plan, const MoveStep&, bool* moved) {
  *moved = false;
  return MoveOnItsOwn(PathIn(plan.fromDir, plan.fromName), plan.toDir, plan.toName, true, true);
}

// Windows keeps no listing of its own.
void NotePlannedStage(const PlannedMove&, MoveStage, MoveStage) {}

int FlushCopies() {
  int code = 0;
  for (const std::string& copy : runFiles.pendingCopies)
    if (int flushed = FlushFile(copy); flushed != 0 && code == 0) code = flushed;
  runFiles.pendingCopies.clear();
  return code;
}

int PlannedSourceState(PlannedMove* plan, FileState* state) {
  return StatPath(PathIn(plan->fromDir, plan->fromName), state);
}

// Windows keeps no listing of its own.
void DropListings() {}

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

namespace {

}  // namespace

}  // namespace platform
