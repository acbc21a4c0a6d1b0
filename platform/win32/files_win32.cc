// Files on Windows: the run's own files opened, read, written, flushed,
// renamed and removed, and what a preview asks of a file it may write.
// Error codes are those of GetLastError, as they are.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/win32/files_win32.h"

namespace platform {
namespace {

using win32::AsFile;
using win32::AsHandle;
using win32::Chunk;
using win32::LastError;

// A name whose attributes cannot be read counts as not read-only, so the open that follows reports
// the real error or, with CREATE_ALWAYS, makes the missing file.
bool IsReadOnly(const std::string& name) {
  DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Read-only files are refused before opening: Wine running as root would
// open them for writing where Windows refuses.
int OpenShared(const std::string& name, DWORD disposition, File* file) {
  if (IsReadOnly(name)) return ERROR_ACCESS_DENIED;
  // Without FILE_SHARE_DELETE, nobody can rename or delete the file by name while this handle is
  // open.
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *file = AsFile(handle);
  return 0;
}

// ReadFile and WriteFile take a 64-bit offset in two halves: 0x100000010 becomes Offset 0x10 and
// OffsetHigh 1. The handles here are opened without FILE_FLAG_OVERLAPPED, so the calls still wait
// until they are done.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

int SystemErrorCode(int nativeError) { return nativeError; }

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

// CREATE_ALWAYS cuts an existing file to nothing, where CreateNew fails on one.
int CreateEmpty(const std::string& name, File* file) {
  return OpenShared(name, CREATE_ALWAYS, file);
}

int FileSize(File file, std::uint64_t* size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(AsHandle(file), &length)) return LastError();
  *size = static_cast<std::uint64_t>(length.QuadPart);
  return 0;
}

// Reads until count bytes are in or the file ends, so a short read gives 0 with *got below count.
// Chunk caps each call at 1 GiB: 2.5 GiB takes reads of 1, 1 and 0.5 GiB. On an error *got is left
// as it was.
int ReadAt(File file, std::uint64_t offset, void* buffer, std::size_t count,
           std::size_t* got) {
  char* at = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    OVERLAPPED where = At(offset + done);
    DWORD n = 0;
    if (!ReadFile(AsHandle(file), at + done, Chunk(count - done), &n, &where)) {
      // A read given an offset at or past the end fails with this code instead of succeeding with
      // no bytes.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return LastError();
    }
    if (n == 0) break;
    done += n;
  }
  *got = done;
  return 0;
}

// Unlike ReadAt, this sets *put on failure too, so the caller knows how many bytes went out before
// the error.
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
    // A write that takes nothing ends the loop instead of repeating forever. The result is still
    // 0, so a caller has to compare *put with count.
    if (n == 0) break;
    done += n;
  }
  *put = done;
  return 0;
}

// SetEndOfFile cuts or extends the file at the file pointer, so the pointer has to move first.
// ReadAt and WriteAt pass offsets of their own and do not depend on where it is left.
int Truncate(File file, std::uint64_t length) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFilePointerEx(AsHandle(file), to, nullptr, FILE_BEGIN)) return LastError();
  if (!SetEndOfFile(AsHandle(file))) return LastError();
  return 0;
}

// FlushFileBuffers needs a handle with write access, so one from OpenForReading or
// OpenPlainFileToRead does not do.
int Sync(File file) {
  if (!FlushFileBuffers(AsHandle(file))) return LastError();
  return 0;
}

int Close(File file) {
  if (!CloseHandle(AsHandle(file))) return LastError();
  return 0;
}

std::string PathIn(const std::string& directory, const std::string& name) {
  // A directory that ends in a colon gets no backslash: "C:" and "A" give "C:A", in the drive's
  // current directory, where "C:\A" would be in its root.
  if (directory.empty() || directory.find_last_of("\\/:") == directory.size() - 1)
    return directory + name;
  return directory + "\\" + name;
}

// Any failure to open, size or read either file gives false, so false does not prove that the
// contents differ. Two empty files are the same.
bool SameContents(const std::string& a, const std::string& b) {
  HANDLE ha = CreateFileA(a.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE hb = CreateFileA(b.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER sa, sb;
  bool same = ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE &&
              GetFileSizeEx(ha, &sa) && GetFileSizeEx(hb, &sb) && sa.QuadPart == sb.QuadPart;
  // Static, to keep 128 KiB off the stack; calls share the buffers and so must not overlap.
  static char left[1 << 16], right[1 << 16];
  while (same) {
    DWORD n = 0, m = 0;
    // The second read asks for just the n bytes the first one got, so a file that shrank meanwhile
    // shows as m != n.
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

// Windows has no flush of a directory; the renames that matter are
// written through instead.
int SyncDirectory(const std::string&) { return 0; }

// The test for a taken name and the creation are one step in CREATE_NEW. Delete sharing lets the
// file be renamed while it is still open.
int CreateNew(const std::string& name, File* file) {
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *file = AsFile(handle);
  return 0;
}

namespace {

// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, not its target, and the checks ask the open
// handle, so they hold for the very file handed back. Every failure but a missing file, even a
// missing directory, becomes kErrorAccessDenied.
int OpenPlain(const std::string& name, DWORD access, File* file) {
  HANDLE handle = CreateFileA(name.c_str(), access,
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

}  // namespace

int OpenPlainFile(const std::string& name, File* file) {
  return OpenPlain(name, GENERIC_READ | GENERIC_WRITE, file);
}

int OpenPlainFileToRead(const std::string& name, File* file) {
  return OpenPlain(name, GENERIC_READ, file);
}

// With neither replacing nor copying allowed, a taken target or one on another volume is an error.
// Write-through returns only once the move is on disk, which SyncDirectory relies on.
int RenameNew(const std::string& from, const std::string& to) {
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return LastError();
  return 0;
}

int WriteRefusal(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  // On a directory the read-only attribute does not stop writes inside it, so it refuses files
  // only.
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

// The space is what the calling user may use, quotas counted. The block is the cluster size, such
// as 8 sectors of 512 bytes for 4096, and stays at 4096 if Windows does not tell it.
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

}  // namespace platform
