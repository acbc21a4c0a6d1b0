// What a later run needs to tell a file or a directory again on Windows:
// its volume's serial number, its file index and its creation time;
// whether a name still denotes an open file; the current directory and
// which build this is.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/files_win32.h"

namespace platform {
namespace {

using win32::AsHandle;
using win32::LastError;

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

}  // namespace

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

std::string LocalName(const std::string& path) { return path; }

int StillDirectory(const std::string& directory, const FileState& then, bool* same) {
  FileState now;
  *same = false;
  if (int code = DirectoryState(directory, &now); code != 0) return code;
  *same = then.exists && now.exists && now.volume == then.volume && now.id == then.id;
  return 0;
}

const std::string& BootId() {
  static const std::string none;
  return none;
}

// Windows volumes keep their serial numbers, and a directory's creation
// time (under Wine its change time, where Linux gives no birth time) is
// no identity: the volume decides.
DirectoryMatch MatchRecordedDirectory(const FileState& then, const FileState& now, bool) {
  return then.volume == now.volume ? DirectoryMatch::kSame : DirectoryMatch::kOtherVolume;
}

std::string CurrentDirectory() {
  char name[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(MAX_PATH, name);
  return length > 0 && length < MAX_PATH ? std::string(name, length) : std::string(".");
}

char BuildTag() { return 'W'; }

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

}  // namespace platform
