// The floor for a rewrite-only run: what pathhop cannot avoid doing for a
// table of N areas. Reads keelpost.cfg's header and table, writes the table
// back in place with an fsync, writes one console line per area (one write
// each) and the same lines to a buffered log. Usage: floor (in the folder
// of keelpost.cfg).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

int main() {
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
