// The POSIX mover on real scratch directories.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "platform/posix/lookup_posix.h"
#include "tests/platform/posix/move_one_test.h"

namespace fs = std::filesystem;

namespace {

// Under PATHHOP_REQUIRE_PEERS=1 (the test command) a test that lacks a
// second volume or a privilege fails, saying what is missing; by hand it
// skips and says why.
bool Required() {
  const char* required = getenv("PATHHOP_REQUIRE_PEERS");
  return required != nullptr && std::string(required) == "1";
}

#define LACKING(why)                                \
  do {                                              \
    if (Required()) FAIL() << "missing: " << (why); \
    GTEST_SKIP() << (why);                          \
  } while (0)

std::string Volume(const fs::path& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return path.string() + " (cannot stat)";
  return path.string() + " (device " + std::to_string(major(st.st_dev)) + ":" +
         std::to_string(minor(st.st_dev)) + ")";
}

class MoveTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = Scratch(fs::temp_directory_path());
    setenv("PATHHOP_DRIVE_C", (dir_ / "c").c_str(), 1);
    setenv("PATHHOP_DRIVE_D", (dir_ / "d").c_str(), 1);
    unsetenv("PATHHOP_DRIVE_W");
    fs::create_directories(dir_ / "c" / "MSG");
    fs::create_directories(dir_ / "d" / "NEW");
    platform::BeginRunFiles();
  }
  void TearDown() override {
    for (const fs::path& d : made_) fs::remove_all(d);
    platform::EndRunFiles();
  }

  fs::path Scratch(const fs::path& under) {
    std::string pattern = (under / "pathhop-move-XXXXXX").string();
    fs::path made = mkdtemp(pattern.data());
    made_.push_back(made);
    return made;
  }

  // A scratch directory on a volume other than the scratch directory's:
  // on /dev/shm, else in the directory the test runs in (the build
  // directory). Empty when there is none; says which two volumes it pairs.
  fs::path OtherVolume() {
    struct stat work, there;
    if (stat(dir_.c_str(), &work) != 0) return {};
    for (const fs::path& place : {fs::path("/dev/shm"), fs::current_path()}) {
      if (stat(place.c_str(), &there) != 0 || there.st_dev == work.st_dev ||
          access(place.c_str(), W_OK) != 0)
        continue;
      fs::path other = Scratch(place);
      std::printf("volumes: %s and %s\n", Volume(dir_).c_str(), Volume(other).c_str());
      return other;
    }
    return {};
  }
  std::string NoOtherVolume() {
    return "a second volume: /dev/shm and " + fs::current_path().string() +
           " lie on the volume of " + Volume(dir_) +
           "; put TMPDIR or the build directory on a volume other than /dev/shm's";
  }

  static void Put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string Get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Plans and carries out one move; the plan is what moving back needs.
  int Move(const std::string& to, const std::string& from, platform::PlannedMove* plan = nullptr,
           bool* moved = nullptr) {
    platform::PlannedMove local;
    bool movedLocal = false;
    if (plan == nullptr) plan = &local;
    if (moved == nullptr) moved = &movedLocal;
    platform::PlanMove(to, from, plan);
    return MoveOne(*plan, moved);
  }
  static std::vector<std::string> Names(const fs::path& d) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::vector<fs::path> made_;
};

TEST_F(MoveTest, SameVolumeRenameAndMoveBack) {
  Put(dir_ / "c/MSG/NET.JHR", "header");
  platform::PlannedMove plan;
  ASSERT_EQ(Move("D:\\NEW\\NET.JHR", "C:\\MSG\\NET.JHR", &plan), 0);
  EXPECT_EQ(Get(dir_ / "d/NEW/NET.JHR"), "header");
  EXPECT_FALSE(fs::exists(dir_ / "c/MSG/NET.JHR"));

  // The old name taken since, behind the back of a listing that says it
  // is free: the rename must refuse to replace it.
  EXPECT_EQ(platform::posix::FindEntry((dir_ / "c/MSG").string(), "NET.JHR"), "");
  Put(dir_ / "c/MSG/NET.JHR", "taken");
  EXPECT_EQ(platform::MovePlannedBack(plan), 183);
  EXPECT_EQ(Get(dir_ / "c/MSG/NET.JHR"), "taken");
  EXPECT_EQ(Get(dir_ / "d/NEW/NET.JHR"), "header");
  fs::remove(dir_ / "c/MSG/NET.JHR");
  ASSERT_EQ(platform::MovePlannedBack(plan), 0);
  EXPECT_EQ(Get(dir_ / "c/MSG/NET.JHR"), "header");
  EXPECT_TRUE(Names(dir_ / "d/NEW").empty());
}

TEST_F(MoveTest, NeverReplacesAndSourceComesFirst) {
  Put(dir_ / "c/MSG/NET.JHR", "mine");
  Put(dir_ / "d/NEW/net.jhr", "theirs");  // taken whatever the case
  EXPECT_EQ(Move("D:\\NEW\\NET.JHR", "C:\\MSG\\NET.JHR"), 183);
  EXPECT_EQ(Get(dir_ / "c/MSG/NET.JHR"), "mine");
  EXPECT_EQ(Get(dir_ / "d/NEW/net.jhr"), "theirs");

  const struct {
    const char *to, *from;
    int code;
  } kCases[] = {
      {"D:\\NEW\\X.JHR", "C:\\MSG\\GONE.JHR", 2},
      {"D:\\MISSING\\X.JHR", "C:\\MSG\\GONE.JHR", 2},  // source first
      {"D:\\MISSING\\X.JHR", "C:\\MSG\\NET.JHR", 3},
      {"D:\\NEW\\X.JHR", "C:\\NODIR\\NET.JHR", 3},
      {"D:\\NEW\\X.JHR", "W:\\MSG\\NET.JHR", 3},  // drive not mapped
      {"W:\\NEW\\X.JHR", "C:\\MSG\\NET.JHR", 3},
      {"W:\\NEW\\X.JHR", "C:\\MSG\\GONE.JHR", 2},
      {"D:\\NEW\\NET.JHR", "C:\\MSG\\GONE.JHR", 2},
  };
  setenv("HOME", dir_.c_str(), 1);
  unsetenv("WINEPREFIX");
  for (const auto& c : kCases) EXPECT_EQ(Move(c.to, c.from), c.code) << c.to << " " << c.from;
  EXPECT_EQ(Get(dir_ / "c/MSG/NET.JHR"), "mine");
}


TEST_F(MoveTest, LetterCaseLookupAndLowerCaseRule) {
  fs::create_directories(dir_ / "c/fido/msg");
  Put(dir_ / "c/fido/msg/netmail.jhr", "lower");
  Put(dir_ / "c/fido/msg/MixEd.JHR", "mixed");
  fs::create_directories(dir_ / "d/NEW");
  EXPECT_EQ(Move("D:\\new\\NETMAIL.JHR", "C:\\FIDO\\MSG\\NETMAIL.JHR"), 0);
  EXPECT_EQ(Move("D:\\NEW\\MIXED.JHR", "C:\\Fido\\Msg\\MIXED.JHR"), 0);
  EXPECT_EQ(Names(dir_ / "d/NEW"), (std::vector<std::string>{"MIXED.JHR", "netmail.jhr"}));

  // The exact spelling wins, else the first match in byte order.
  Put(dir_ / "c/MSG/Ab.SQD", "1");
  Put(dir_ / "c/MSG/aB.SQD", "2");
  Put(dir_ / "c/MSG/AB.SQD", "3");
  EXPECT_EQ(Move("D:\\NEW\\ab.SQD", "C:\\MSG\\ab.SQD"), 0);
  EXPECT_EQ(Get(dir_ / "d/NEW/ab.SQD"), "3");
  EXPECT_EQ(Move("D:\\NEW\\X.SQD", "C:\\MSG\\Ab.SQD"), 0);
  EXPECT_EQ(Get(dir_ / "d/NEW/X.SQD"), "1");
}

TEST_F(MoveTest, MovingBackRestoresTheSpellingOnDisk) {
  Put(dir_ / "c/MSG/net.jhr", "lower");
  Put(dir_ / "c/MSG/Net.Jdx", "mixed");
  Put(dir_ / "c/MSG/NET.JDT", "exact");
  const char* kExtensions[] = {".JHR", ".JDX", ".JDT"};
  platform::PlannedMove plans[3];
  for (int i = 0; i < 3; ++i) {
    std::string e = kExtensions[i];
    ASSERT_EQ(Move("D:\\NEW\\NET" + e, "C:\\MSG\\NET" + e, &plans[i]), 0) << e;
  }
  EXPECT_EQ(Names(dir_ / "d/NEW"), (std::vector<std::string>{"NET.JDT", "NET.JDX", "net.jhr"}));
  for (int i = 2; i >= 0; --i) ASSERT_EQ(platform::MovePlannedBack(plans[i]), 0);
  EXPECT_EQ(Names(dir_ / "c/MSG"), (std::vector<std::string>{"NET.JDT", "Net.Jdx", "net.jhr"}));
  EXPECT_EQ(Get(dir_ / "c/MSG/Net.Jdx"), "mixed");
  EXPECT_TRUE(Names(dir_ / "d/NEW").empty());
}

// What the listing tells of a base file is what lstat would: only a plain
// file under its exact name, with lstat's device and inode, and nothing
// for a name the run moved there or back itself, nor on a file system
// whose listings are not known to give lstat's answers.
TEST_F(MoveTest, ListingTellsOnlyPlainFilesAsLstatSeesThem) {
  fs::path msg = dir_ / "c/MSG";
  Put(msg / "PLAIN.JHR", "x");
  Put(msg / "MOVED.JHR", "x");
  fs::create_symlink(msg / "PLAIN.JHR", msg / "LINK.JHR");
  ASSERT_EQ(mkfifo((msg / "FIFO.JHR").c_str(), 0600), 0);
  fs::create_directory(msg / "DIR.JHR");
  ASSERT_EQ(platform::posix::ReadListing(msg.string()), 0);
  std::pair<std::uint64_t, std::uint64_t> identity;
  ASSERT_TRUE(platform::posix::ListedPlainFile(msg.string(), "PLAIN.JHR", &identity));
  struct stat st;
  ASSERT_EQ(lstat((msg / "PLAIN.JHR").c_str(), &st), 0);
  EXPECT_EQ(identity.first, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(identity.second, static_cast<std::uint64_t>(st.st_ino));
  for (const char* name : {"LINK.JHR", "FIFO.JHR", "DIR.JHR", "plain.jhr", "NONE.JHR"})
    EXPECT_FALSE(platform::posix::ListedPlainFile(msg.string(), name, &identity)) << name;
  platform::posix::NoteRemoved(msg.string(), "MOVED.JHR");
  EXPECT_FALSE(platform::posix::ListedPlainFile(msg.string(), "MOVED.JHR", &identity));
  platform::posix::NoteAdded(msg.string(), "MOVED.JHR");
  EXPECT_FALSE(platform::posix::ListedPlainFile(msg.string(), "MOVED.JHR", &identity));
  platform::posix::NoteAdded(msg.string(), "PLAIN.JHR");
  EXPECT_FALSE(platform::posix::ListedPlainFile(msg.string(), "PLAIN.JHR", &identity));
  // procfs lists its plain files as such, with inodes of its own.
  ASSERT_EQ(platform::posix::ReadListing("/proc"), 0);
  EXPECT_FALSE(platform::posix::ListedPlainFile("/proc", "version", &identity));
}

// A listing keeps in step with the program's own moves however many
// names they add and remove: its table grows past its first size, the
// names it had and the ones added are found in their spelling on disk,
// and the removed ones are not, with the directory listed once.
TEST_F(MoveTest, ListingKeepsInStepAsItGrows) {
  std::string msg = (dir_ / "c/MSG").string();
  for (int i = 0; i < 10; ++i) Put(dir_ / ("c/MSG/B" + std::to_string(i) + ".JHR"), "x");
  ASSERT_EQ(platform::posix::ReadListing(msg), 0);
  for (int i = 0; i < 10; i += 2)
    platform::posix::NoteRemoved(msg, "B" + std::to_string(i) + ".JHR");
  for (int i = 0; i < 100; ++i) platform::posix::NoteAdded(msg, "n" + std::to_string(i) + ".jhr");
  for (int i = 0; i < 10; ++i) {
    std::string n = std::to_string(i);
    std::string listed = i % 2 != 0 ? "B" + n + ".JHR" : "";
    EXPECT_EQ(platform::posix::FindEntry(msg, "b" + n + ".jhr"), listed);
  }
  for (int i = 0; i < 100; ++i) {
    std::string n = std::to_string(i);
    EXPECT_EQ(platform::posix::FindEntry(msg, "N" + n + ".JHR"), "n" + n + ".jhr");
  }
  EXPECT_EQ(platform::posix::ListingsRead(), 1);
}

TEST_F(MoveTest, EachDirectoryListedOnce) {
  for (int i = 0; i < 20; ++i) Put(dir_ / ("c/MSG/b" + std::to_string(i) + ".jhr"), "x");
  for (int i = 0; i < 20; ++i) {
    std::string n = "B" + std::to_string(i) + ".JHR";
    ASSERT_EQ(Move("D:\\NEW\\" + n, "C:\\MSG\\" + n), 0);
  }
  EXPECT_EQ(Names(dir_ / "d/NEW").size(), 20u);
  EXPECT_EQ(platform::posix::ListingsRead(), 2);  // the source and the new directory
}

// The end of the run's files closes the directory handles it opened and
// forgets what it found: listings and the drive map.
TEST_F(MoveTest, RunFilesEndClosesHandlesAndEachBeginningForgets) {
  Put(dir_ / "c/MSG/NET.JHR", "x");
  std::string msg = (dir_ / "c/MSG").string();
  int handle = platform::posix::DirectoryHandle(msg);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(platform::posix::FindEntry(msg, "net.jhr"), "NET.JHR");
  ASSERT_EQ(platform::posix::ListingsRead(), 1);
  std::string root = platform::posix::DriveRoot('C');
  platform::EndRunFiles();
  EXPECT_EQ(fcntl(handle, F_GETFD), -1);
  EXPECT_EQ(platform::posix::OpenedDirectoryHandle(msg), -1);
  EXPECT_EQ(platform::posix::ListingsRead(), 0);
  // A new beginning forgets as well: a drive mapped anew is read anew, and
  // a listing too.
  ASSERT_EQ(platform::posix::FindEntry(msg, "net.jhr"), "NET.JHR");
  ASSERT_EQ(platform::posix::DriveRoot('C'), root);
  setenv("PATHHOP_DRIVE_C", (dir_ / "d").c_str(), 1);
  Put(dir_ / "c/MSG/ECHO.JHR", "x");
  platform::BeginRunFiles();
  EXPECT_NE(platform::posix::DriveRoot('C'), root);
  EXPECT_EQ(platform::posix::FindEntry(msg, "echo.jhr"), "ECHO.JHR");
  EXPECT_EQ(platform::posix::ListingsRead(), 1);
}

TEST_F(MoveTest, MovingOntoItselfChangesNothing) {
  Put(dir_ / "d/NEW/NET.JHR", "same");
  bool moved = true;
  EXPECT_EQ(Move("D:\\NEW\\NET.JHR", "D:\\NEW\\NET.JHR", nullptr, &moved), 0);
  EXPECT_FALSE(moved);
  setenv("PATHHOP_DRIVE_E", (dir_ / "d").c_str(), 1);  // another way to the same file
  EXPECT_EQ(Move("E:\\new\\net.jhr", "D:\\NEW\\NET.JHR"), 0);
  EXPECT_EQ(Get(dir_ / "d/NEW/NET.JHR"), "same");
  unsetenv("PATHHOP_DRIVE_E");
}

TEST_F(MoveTest, PathWithoutDriveLetterFromTheRoot) {
  // A stored path that starts with a backslash is taken from the root,
  // one without it from the current directory (the test runs elsewhere).
  Put(dir_ / "c/MSG/ROOT.JHR", "rooted");
  std::string stored = (dir_ / "c/MSG/ROOT.JHR").string();
  std::replace(stored.begin(), stored.end(), '/', '\\');
  ASSERT_EQ(stored[0], '\\');
  EXPECT_EQ(Move("D:\\NEW\\ROOT.JHR", stored.substr(1)), 3);
  ASSERT_EQ(Move("D:\\NEW\\ROOT.JHR", stored), 0);
  EXPECT_EQ(Get(dir_ / "d/NEW/ROOT.JHR"), "rooted");
}

TEST_F(MoveTest, WineDosdevicesMap) {
  fs::path prefix = dir_ / "prefix";
  fs::create_directories(prefix / "dosdevices");
  fs::create_directory_symlink(dir_ / "c", prefix / "dosdevices/w:");
  setenv("WINEPREFIX", prefix.c_str(), 1);
  Put(dir_ / "c/MSG/NET.SQI", "idx");
  EXPECT_EQ(Move("D:\\NEW\\NET.SQI", "w:\\MSG\\NET.SQI"), 0);
  EXPECT_EQ(Get(dir_ / "d/NEW/NET.SQI"), "idx");
  unsetenv("WINEPREFIX");
}

TEST_F(MoveTest, AcrossVolumesKeepsContentModeAndTime) {
  fs::path other = OtherVolume();
  if (other.empty()) LACKING(NoOtherVolume());
  setenv("PATHHOP_DRIVE_D", other.c_str(), 1);
  std::string content(3 << 20, 'j');
  for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i >> 12);
  Put(dir_ / "c/MSG/BIG.JDT", content);
  fs::permissions(dir_ / "c/MSG/BIG.JDT", fs::perms(0640));
  auto stamp = fs::last_write_time(dir_ / "c/MSG/BIG.JDT") - std::chrono::hours(50);
  fs::last_write_time(dir_ / "c/MSG/BIG.JDT", stamp);

  platform::PlannedMove plan;
  ASSERT_EQ(Move("D:\\BIG.JDT", "C:\\MSG\\BIG.JDT", &plan), 0);
  EXPECT_FALSE(fs::exists(dir_ / "c/MSG/BIG.JDT"));
  EXPECT_EQ(Get(other / "BIG.JDT"), content);
  EXPECT_EQ(fs::status(other / "BIG.JDT").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::last_write_time(other / "BIG.JDT"), stamp);
  EXPECT_EQ(Names(other), std::vector<std::string>{"BIG.JDT"});  // no temporary left

  Put(dir_ / "c/MSG/BIG.JDT", "taken");
  EXPECT_EQ(platform::MovePlannedBack(plan), 183);
  fs::remove(dir_ / "c/MSG/BIG.JDT");
  ASSERT_EQ(platform::MovePlannedBack(plan), 0);
  EXPECT_EQ(Get(dir_ / "c/MSG/BIG.JDT"), content);
  EXPECT_TRUE(Names(other).empty());
}

TEST_F(MoveTest, AnIdenticalFileAtTheDestinationIsTaken) {
  // Only the run journal tells a copy of this run from a file that was
  // there: an identical file with the same time, on the source's volume or
  // on another one, is somebody else's and stays in the way.
  fs::path other = OtherVolume();
  for (const fs::path& target : {dir_ / "d/NEW", other}) {
    if (target.empty()) LACKING(NoOtherVolume());
    setenv("PATHHOP_DRIVE_D", target.c_str(), 1);
    platform::BeginRunFiles();
    Put(dir_ / "c/MSG/NET.JDT", "messages");
    fs::copy_file(dir_ / "c/MSG/NET.JDT", target / "NET.JDT");
    fs::last_write_time(target / "NET.JDT", fs::last_write_time(dir_ / "c/MSG/NET.JDT"));
    EXPECT_EQ(Move("D:\\NET.JDT", "C:\\MSG\\NET.JDT"), 183) << target;
    EXPECT_EQ(Get(dir_ / "c/MSG/NET.JDT"), "messages");
    EXPECT_EQ(Get(target / "NET.JDT"), "messages");
  }
}

TEST_F(MoveTest, AccessDeniedLeavesTheSource) {
  Put(dir_ / "c/MSG/NET.JHR", "kept");
  fs::path locked = dir_ / "d/NEW";
  // Root passes permission bits, so as root the directory is made immutable.
  bool root = geteuid() == 0;
  std::string lock = "chattr +i '" + locked.string() + "' 2>/dev/null";
  if (root ? std::system(lock.c_str()) != 0
           : (fs::permissions(locked, fs::perms(0555)), false))
    LACKING("chattr +i on " + locked.string() + ": as root, only the immutable flag denies access");
  int code = Move("D:\\NEW\\NET.JHR", "C:\\MSG\\NET.JHR");
  if (root) std::system(("chattr -i '" + locked.string() + "'").c_str());
  fs::permissions(locked, fs::perms(0755));
  EXPECT_EQ(code, 5);
  EXPECT_EQ(Get(dir_ / "c/MSG/NET.JHR"), "kept");
}

}  // namespace
