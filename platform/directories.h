// The numbers that DirectoryId (platform.h) gives directories, each name
// kept once. Each side keeps them among the run's files (run_files_posix.h,
// run_files_win32.h), so that they begin and end with the run. Internal to
// platform/.
#ifndef PATHHOP_PLATFORM_DIRECTORIES_H_
#define PATHHOP_PLATFORM_DIRECTORIES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

struct FilePlan;

struct DirectoryNames {
  std::vector<const std::string*> names;  // by number; the keys of ids
  std::unordered_map<std::string, std::uint32_t> ids;
  // The names of planned files (FileNameAt), and on POSIX the names that
  // listings read, each followed by what the listing said of it.
  std::string fileNames;
};

// The run's directory numbers.
DirectoryNames& RunDirectoryNames();

// Appends name to the arena of file names, as FileNameAt does, also when
// it is empty; gives its place.
std::uint32_t AppendFileName(std::string_view name);
// The name at a place of the arena, as a view that holds until the arena
// next grows.
std::string_view FileNameView(std::uint32_t at);
// Where the bytes after the name at a place begin in the arena.
std::size_t AfterFileName(std::uint32_t at);
// Sets both names of a planned file, the source's already in the arena at
// fromAt (a listing's entry).
void SetFileNamesAt(FilePlan* plan, std::uint32_t fromAt, const std::string& from,
                    const std::string& to);

}  // namespace platform

#endif  // PATHHOP_PLATFORM_DIRECTORIES_H_
