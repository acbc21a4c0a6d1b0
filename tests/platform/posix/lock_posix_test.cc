// The base lock and the look for files that other processes use, with a
// child process as the other program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

class InUse : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pathhop-inuse-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    file_ = (dir_ / "NET.JHR").string();
    std::ofstream(file_) << "JAM header";
  }
  void TearDown() override {
    for (pid_t child : children_) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // A child that does what use says to the file, reports over a pipe that
  // it did, and then waits to be killed.
  enum class Use { kOpen, kMapOnly, kLockForWriting };
  void StartChild(Use use) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int fd = open(file_.c_str(), O_RDWR);
      if (use == Use::kMapOnly) {
        if (mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED) _exit(1);
        close(fd);
      }
      if (use == Use::kLockForWriting) {
        struct flock byte {};
        byte.l_type = F_WRLCK;
        byte.l_len = 1;
        if (fcntl(fd, F_SETLK, &byte) != 0) _exit(1);
      }
      (void)!write(ready[1], "x", 1);
      pause();
      _exit(0);
    }
    children_.push_back(child);
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
  }

  fs::path dir_;
  std::string file_;
  std::vector<pid_t> children_;
};

TEST_F(InUse, FilesOpenOrMappedInAnotherProcess) {
  const struct {
    const char* name;
    bool child;
    Use use;
  } kCases[] = {
      {"open in a child", true, Use::kOpen},
      {"mapped by a child that closed it", true, Use::kMapOnly},
      {"open only in this process", false, Use::kOpen},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int own = open(file_.c_str(), O_RDONLY);
    if (c.child) StartChild(c.use);
    ASSERT_EQ(platform::FindOpeners(), 0);
    EXPECT_EQ(platform::OpenedElsewhere(file_), c.child);
    // A link to the file names the same file.
    fs::create_symlink(file_, dir_ / "LINK");
    EXPECT_EQ(platform::OpenedElsewhere((dir_ / "LINK").string()), c.child);
    fs::remove(dir_ / "LINK");
    close(own);
    TearDown();
    children_.clear();
    SetUp();
  }
}

TEST_F(InUse, LockIsRefusedWhileAPeerWritesAndHeldAcrossOtherOpens) {
  StartChild(Use::kLockForWriting);
  platform::File lock = platform::kNoFile;
  EXPECT_EQ(platform::LockBase(file_, &lock), platform::kErrorSharingViolation);
  EXPECT_EQ(lock, platform::kNoFile);
  TearDown();
  children_.clear();
  SetUp();

  ASSERT_EQ(platform::LockBase(file_, &lock), 0);
  ASSERT_NE(lock, platform::kNoFile);
  // The copy opens and closes the file again; the lock must survive that.
  close(open(file_.c_str(), O_RDONLY));
  // A peer's write lock, tried from another open of the file, now fails.
  int peer = open(file_.c_str(), O_RDWR);
  struct flock byte {};
  byte.l_type = F_WRLCK;
  byte.l_len = 1;
  EXPECT_NE(fcntl(peer, F_OFD_SETLK, &byte), 0);
  platform::UnlockBase(lock);
  EXPECT_EQ(fcntl(peer, F_OFD_SETLK, &byte), 0);
  close(peer);
}

TEST_F(InUse, NoLockOnWhatIsNoPlainFile) {
  ASSERT_EQ(mkfifo((dir_ / "NET.JDT").c_str(), 0600), 0);
  for (const char* name : {"NET.JDT", "MISSING.JHR"}) {
    platform::File lock = 0;
    EXPECT_EQ(platform::LockBase((dir_ / name).string(), &lock), 0) << name;
    EXPECT_EQ(lock, platform::kNoFile) << name;
  }
}

}  // namespace
