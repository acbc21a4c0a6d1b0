// errno to Windows system error codes, for the messages and exit codes
// that the program shares with its Windows build. POSIX only: the Windows
// build's codes are the system's own (SystemErrorCode in files_win32.cc).
#include <cerrno>

#include "platform/platform.h"

namespace platform {

int SystemErrorCode(int nativeError) {
  switch (nativeError) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EEXIST:
      return kErrorAlreadyExists;
    default:
      return nativeError == 0 ? 0 : nativeError | kUnmappedError;
  }
}

}  // namespace platform
