// The numbers that DirectoryId (platform.h) gives directories, each name
// kept once. Each side keeps them among the run's files (run_files_posix.h,
// run_files_win32.h), so that they begin and end with the run. Internal to
// platform/.
#ifndef PATHHOP_PLATFORM_DIRECTORIES_H_
#define PATHHOP_PLATFORM_DIRECTORIES_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

struct DirectoryNames {
  std::vector<const std::string*> names;  // by number; the keys of ids
  std::unordered_map<std::string, std::uint32_t> ids;
  // The names of planned files (FileNameAt), each followed by a NUL.
  std::string fileNames;
};

// The run's directory numbers.
DirectoryNames& RunDirectoryNames();

}  // namespace platform

#endif  // PATHHOP_PLATFORM_DIRECTORIES_H_
