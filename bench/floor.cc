// The floors of two workloads: what pathhop cannot avoid doing.
//
// floor (in the folder of keelpost.cfg): a rewrite-only run of a table of
// N areas. Reads keelpost.cfg's header and table, writes the table back in
// place with an fsync, writes one console line per area (one write each)
// and the same lines to a buffered log.
//
// floor move FROM TO N (in the folder of keelpost.cfg): a same-volume move
// of the N JAM bases B0 to B<N-1> that the benchmark makes, with every
// promise's system calls and nothing else. Before the first rename: one
// read of FROM's listing, keelpost.cfg's table read, and a journal of each
// area's record and its files' names written, flushed and named with its
// folder flushed. Then, in windows of 1,024 areas: each base's lock (open
// and lock of the .JHR), one look in /proc for files open elsewhere, and
// for each area four exclusive renames relative to the directory handles,
// each followed by the look at what it moved (fstatat of the new name
// against the listing's inode), the lock closed, two console lines and one
// log write. After the last: both folders and the log flushed, the
// journal's end mark flushed, the table written back and flushed, and the
// journal removed with its folder flushed.
//
// Where FROM and TO are on different devices, the same move across
// volumes: the same journal, then in windows of up to 1,024 areas, 4,096
// files or 64 MiB (never splitting an area) the base locks and one look in
// /proc; each file opened relative to FROM's handle and copied in the
// kernel (copy_file_range, else sendfile) to a new temporary name
// relative to TO's handle, given the source's mode and times (and looked
// at for extended attributes); one syncfs of TO's file system by a handle
// opened before the window's first copy; each copy renamed to its name
// without replacing, TO flushed; then each source looked at (inode, size,
// times as its copy began) and removed, the lines and the log write. After
// the last window FROM is flushed as well, then the same end as above.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWindowAreas = 1024;
constexpr std::size_t kHeaderSize = 4644;

// keelpost.cfg's area table: the count and size of its records at 8 and
// 4630 of the header, the records after it.
bool ReadTable(int fd, std::vector<unsigned char>* table, unsigned* count, unsigned* size) {
  unsigned char header[kHeaderSize];
  if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  *count = header[8] | header[9] << 8;
  *size = header[4630] | header[4631] << 8;
  table->resize(std::size_t{*count} * *size);
  return pread(fd, table->data(), table->size(), kHeaderSize) ==
         static_cast<ssize_t>(table->size());
}

bool SyncDirectory(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// The journal: the table's records as they were and the names of the
// files that move, written in 1 MiB pieces to a new file that is flushed
// and then named, with its folder flushed.
int WriteJournal(const std::vector<unsigned char>& table, int count) {
  std::string text(reinterpret_cast<const char*>(table.data()), table.size());
  const char* const kExtensions[] = {".JHR", ".JDX", ".JDT", ".JLR"};
  for (int i = 0; i < count; ++i)
    for (const char* extension : kExtensions) {
      text += "B" + std::to_string(i) + extension;
      text += '\0';
    }
  int fd = open("areahop.jnl.tmp", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  for (std::size_t at = 0; at < text.size(); at += 1 << 20) {
    std::size_t piece = std::min<std::size_t>(1 << 20, text.size() - at);
    if (pwrite(fd, text.data() + at, piece, static_cast<off_t>(at)) !=
        static_cast<ssize_t>(piece))
      return -1;
  }
  if (fsync(fd) != 0 || !SyncDirectory(".") ||
      renameat2(AT_FDCWD, "areahop.jnl.tmp", AT_FDCWD, "areahop.jnl", RENAME_NOREPLACE) != 0)
    return -1;
  return fd;
}

// The look for files open in other processes, as fuser makes it: each
// other process's descriptors and its mapped files.
void LookInProc() {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  int procFd = dirfd(proc);
  std::vector<std::pair<dev_t, ino_t>> open;
  char buffer[1 << 16];
  std::string self = std::to_string(getpid());
  while (struct dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || self == entry->d_name) continue;
    std::string pid = entry->d_name;
    char program[1];
    if (readlinkat(procFd, (pid + "/exe").c_str(), program, sizeof program) < 0 &&
        errno == ENOENT)
      continue;
    int fds = openat(procFd, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* dir = fds < 0 ? nullptr : fdopendir(fds)) {
      while (struct dirent* fd = readdir(dir)) {
        struct stat st;
        if (fd->d_name[0] == '.') continue;
        if (fstatat(fds, fd->d_name, &st, 0) == 0)
          open.emplace_back(st.st_dev, st.st_ino);
        else if (errno == EACCES)
          break;  // a process this one may not trace shows none of its files
      }
      closedir(dir);
    }
    int maps = openat(procFd, (pid + "/maps").c_str(), O_RDONLY | O_CLOEXEC);
    if (maps < 0) continue;
    while (read(maps, buffer, sizeof buffer) > 0) {
    }
    close(maps);
  }
  closedir(proc);
}

// The console lines and the log write of area i.
bool AreaLines(int i, int log, off_t* at) {
  std::string area = "AREA" + std::to_string(i);
  area.resize(54, '.');
  std::string changed = area + " path changed OK.\r\n", moved = area + " moved OK.\r\n";
  if (write(1, changed.data(), changed.size()) < 0 || write(1, moved.data(), moved.size()) < 0)
    return false;
  std::string both = changed + moved;
  if (pwrite(log, both.data(), both.size(), *at) < 0) return false;
  *at += static_cast<off_t>(both.size());
  return true;
}

// Takes the base lock of each area from first to end (open and lock of
// the .JHR relative to source).
bool LockWindow(int source, int first, int end, std::vector<int>* locks) {
  locks->clear();
  for (int i = first; i < end; ++i) {
    std::string name = "B" + std::to_string(i) + ".JHR";
    int lock = openat(source, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct flock byte {};
    byte.l_type = F_RDLCK;
    byte.l_len = 1;
    if (lock < 0 || fcntl(lock, F_OFD_SETLK, &byte) != 0) return false;
    locks->push_back(lock);
  }
  return true;
}

// One copy of a file across volumes as the promises need it: source name
// relative to source, a new temporary relative to target, the bytes in
// the kernel, mode and times; *st as the copy began.
bool CopyOne(int source, const char* name, int target, const char* temporary, struct stat* st) {
  int in = openat(source, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0 || fstat(in, st) != 0) return false;
  int out = openat(target, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  struct stat made;
  if (out < 0 || fstat(out, &made) != 0) return false;
  static bool noRange = false;
  for (off_t at = 0; at < st->st_size;) {
    size_t want = static_cast<size_t>(std::min<off_t>(8 << 20, st->st_size - at));
    off_t inAt = at, outAt = at;
    ssize_t n = noRange ? -1 : copy_file_range(in, &inAt, out, &outAt, want, 0);
    if (n < 0 && !noRange && errno != EXDEV && errno != EINVAL) return false;
    if (n < 0) {
      noRange = true;
      inAt = at;
      n = sendfile(out, in, &inAt, want);
    }
    if (n <= 0) return false;
    at += n;
  }
  const struct timespec times[2] = {st->st_atim, st->st_mtim};
  bool done = fchmod(out, st->st_mode & 07777) == 0 && flistxattr(in, nullptr, 0) >= 0 &&
              futimens(out, times) == 0;
  return close(out) == 0 && close(in) == 0 && done;
}

// Whether the source name relative to source is still the file st tells.
bool Unchanged(int source, const char* name, const struct stat& st) {
  struct stat now;
  return fstatat(source, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
         now.st_size == st.st_size && now.st_mtim.tv_sec == st.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == st.st_mtim.tv_nsec && now.st_ctim.tv_sec == st.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
}

// The windows of a move across volumes; returns as Move does.
int CopyWindows(const char* to, int source, int target, int count, int log, off_t* at) {
  const char* const kExtensions[] = {".JHR", ".JDX", ".JDT", ".JLR"};
  constexpr std::size_t kWindowFiles = 4096;
  constexpr off_t kWindowBytes = 64 << 20;
  std::vector<int> locks;
  std::vector<struct stat> sources;
  unsigned temporary = 0;
  for (int first = 0; first < count;) {
    // The window's areas: as many as fit, at least one.
    int end = first;
    std::size_t files = 0;
    off_t bytes = 0;
    while (end < count && end - first < kWindowAreas && files + 4 <= kWindowFiles) {
      struct stat st;
      off_t area = 0;
      for (const char* extension : kExtensions) {
        std::string name = "B" + std::to_string(end) + extension;
        if (fstatat(source, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) area += st.st_size;
      }
      if (end > first && bytes + area > kWindowBytes) break;
      bytes += area;
      files += 4;
      ++end;
    }
    if (!LockWindow(source, first, end, &locks)) return 3;
    LookInProc();
    int volume = open(to, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (volume < 0) return 4;
    sources.assign(4u * static_cast<unsigned>(end - first), {});
    unsigned firstTemporary = temporary;
    for (int i = first; i < end; ++i)
      for (int e = 0; e < 4; ++e) {
        std::string name = "B" + std::to_string(i) + kExtensions[e];
        std::string copy = ".floor-" + std::to_string(temporary++) + ".tmp";
        if (!CopyOne(source, name.c_str(), target, copy.c_str(),
                     &sources[4u * static_cast<unsigned>(i - first) + e]))
          return 4;
      }
    if (syncfs(volume) != 0 || close(volume) != 0) return 5;
    temporary = firstTemporary;
    for (int i = first; i < end; ++i)
      for (const char* extension : kExtensions) {
        std::string name = "B" + std::to_string(i) + extension;
        std::string copy = ".floor-" + std::to_string(temporary++) + ".tmp";
        if (renameat2(target, copy.c_str(), target, name.c_str(), RENAME_NOREPLACE) != 0)
          return 4;
      }
    if (!SyncDirectory(to)) return 5;
    for (int i = first; i < end; ++i) {
      for (int e = 0; e < 4; ++e) {
        std::string name = "B" + std::to_string(i) + kExtensions[e];
        if (!Unchanged(source, name.c_str(), sources[4u * static_cast<unsigned>(i - first) + e]) ||
            unlinkat(source, name.c_str(), 0) != 0)
          return 6;
      }
      close(locks[static_cast<std::size_t>(i - first)]);
      if (!AreaLines(i, log, at)) return 5;
    }
    first = end;
  }
  return 0;
}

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
  std::vector<unsigned char> table;
  unsigned records, size;
  int config = open("keelpost.cfg", O_RDWR | O_CLOEXEC);
  if (config < 0 || !ReadTable(config, &table, &records, &size)) return 2;
  int journal = WriteJournal(table, count);
  int source = open(from, O_PATH | O_DIRECTORY | O_CLOEXEC);
  int target = open(to, O_PATH | O_DIRECTORY | O_CLOEXEC);
  int log = open("areahop.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (journal < 0 || source < 0 || target < 0 || log < 0) return 2;
  off_t at = 0;
  std::vector<int> locks;
  struct stat fromDir, toDir;
  if (fstat(source, &fromDir) != 0 || fstat(target, &toDir) != 0) return 2;
  bool across = fromDir.st_dev != toDir.st_dev;
  if (across)
    if (int code = CopyWindows(to, source, target, count, log, &at); code != 0) return code;
  for (int first = 0; !across && first < count; first += kWindowAreas) {
    int end = std::min(count, first + kWindowAreas);
    if (!LockWindow(source, first, end, &locks)) return 3;
    LookInProc();
    for (int i = first; i < end; ++i) {
      std::string base = "B" + std::to_string(i);
      for (int e = 0; e < 4; ++e) {
        std::string name = base + kExtensions[e];
        if (renameat2(source, name.c_str(), target, name.c_str(), RENAME_NOREPLACE) != 0)
          return 4;
        struct stat st;
        if (fstatat(target, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            st.st_ino != listed[4 * i + e])
          return 6;
      }
      close(locks[static_cast<std::size_t>(i - first)]);
      if (!AreaLines(i, log, &at)) return 5;
    }
  }
  const char kEndMark[16] = "end";
  struct stat st;
  if (fsync(log) != 0 || !SyncDirectory(from) || !SyncDirectory(to) || fstat(journal, &st) != 0 ||
      pwrite(journal, kEndMark, sizeof kEndMark, st.st_size) != sizeof kEndMark ||
      fsync(journal) != 0)
    return 5;
  if (pwrite(config, table.data(), table.size(), kHeaderSize) !=
          static_cast<ssize_t>(table.size()) ||
      fsync(config) != 0 || unlink("areahop.jnl") != 0 || !SyncDirectory("."))
    return 5;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "move") == 0) return Move(argv[2], argv[3], atoi(argv[4]));
  int fd = open("keelpost.cfg", O_RDWR);
  if (fd < 0) return 2;
  std::vector<unsigned char> table;
  unsigned count, size;
  if (!ReadTable(fd, &table, &count, &size)) return 3;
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
