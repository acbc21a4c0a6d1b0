// The floors of two workloads: what pathhop cannot avoid doing.
//
// floor (in the folder of keelpost.cfg): a rewrite-only run of a table of
// N areas. Reads keelpost.cfg's header and table, writes the table back in
// place with an fsync, writes one console line per area (one write each)
// and the same lines to a buffered log.
//
// floor move FROM TO N: a same-volume move of the N JAM bases B0 to B<N-1>
// that the benchmark makes, with every promise's system calls and nothing
// else: one read of FROM's listing, each directory opened once, and for each
// area the base lock (open, lock, close of the .JHR), four exclusive renames
// relative to the directory handles, each followed by the look at what it
// moved (fstatat of the new name against the listing's inode), two console
// lines and one log write.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Move(const char* from, const char* to, int count) {
  const char* const kExtensions[] = {".JHR", ".JDX", ".JDT", ".JLR"};
  DIR* listing = opendir(from);
  if (listing == nullptr) return 2;
  // The listing's inode of each base file, by area and extension.
  std::vector<ino_t> listed(4u * static_cast<unsigned>(count), 0);
  std::size_t names = 0;
  while (struct dirent* entry = readdir(listing)) {
    ++names;
    char* end = nullptr;
    long i = entry->d_name[0] == 'B' ? strtol(entry->d_name + 1, &end, 10) : -1;
    if (i < 0 || i >= count || end == nullptr) continue;
    for (int e = 0; e < 4; ++e)
      if (std::strcmp(end, kExtensions[e]) == 0) listed[4 * i + e] = entry->d_ino;
  }
  closedir(listing);
  if (names < 4u * static_cast<unsigned>(count)) return 2;
  int source = open(from, O_PATH | O_DIRECTORY | O_CLOEXEC);
  int target = open(to, O_PATH | O_DIRECTORY | O_CLOEXEC);
  int log = open("areahop.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (source < 0 || target < 0 || log < 0) return 2;
  off_t at = 0;
  for (int i = 0; i < count; ++i) {
    std::string base = "B" + std::to_string(i);
    int lock = openat(source, (base + ".JHR").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct flock byte {};
    byte.l_type = F_RDLCK;
    byte.l_len = 1;
    if (lock < 0 || fcntl(lock, F_OFD_SETLK, &byte) != 0) return 3;
    for (int e = 0; e < 4; ++e) {
      std::string name = base + kExtensions[e];
      if (renameat2(source, name.c_str(), target, name.c_str(), RENAME_NOREPLACE) != 0) return 4;
      struct stat st;
      if (fstatat(target, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          st.st_ino != listed[4 * i + e])
        return 6;
    }
    close(lock);
    std::string area = "AREA" + std::to_string(i);
    area.resize(54, '.');
    std::string changed = area + " path changed OK.\r\n", moved = area + " moved OK.\r\n";
    if (write(1, changed.data(), changed.size()) < 0 || write(1, moved.data(), moved.size()) < 0)
      return 5;
    std::string both = changed + moved;
    if (pwrite(log, both.data(), both.size(), at) < 0) return 5;
    at += static_cast<off_t>(both.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "move") == 0) return Move(argv[2], argv[3], atoi(argv[4]));
  int fd = open("keelpost.cfg", O_RDWR);
  if (fd < 0) return 2;
  unsigned char header[4644];
  if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return 3;
  unsigned count = header[8] | header[9] << 8;
  unsigned size = header[4630] | header[4631] << 8;
  std::vector<unsigned char> table(std::size_t{count} * size);
  if (pread(fd, table.data(), table.size(), 4644) != static_cast<ssize_t>(table.size())) return 3;
  int log = open("areahop.log", O_WRONLY | O_CREAT | O_APPEND, 0666);
  std::string pending;
  for (unsigned i = 0; i < count; ++i) {
    std::string line(reinterpret_cast<char*>(&table[std::size_t{i} * size]), 52);
    line.resize(std::strlen(line.c_str()));
    line.resize(54, '.');
    line += " path changed OK.\r\n";
    if (write(1, line.data(), line.size()) < 0) return 4;
    pending += line;
    if (pending.size() >= 65536) {
      if (write(log, pending.data(), pending.size()) < 0) return 4;
      pending.clear();
    }
  }
  if (write(log, pending.data(), pending.size()) < 0) return 4;
  if (pwrite(fd, table.data(), table.size(), 4644) != static_cast<ssize_t>(table.size())) return 5;
  if (fsync(fd) != 0) return 5;
  close(log);
  close(fd);
  return 0;
}
