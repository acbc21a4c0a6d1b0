// The one-file move of the move protocol as a move back takes it: the file
// at the new place is examined before anything of it moves.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/posix/lookup_posix.h"
#include "tests/platform/posix/move_one_test.h"

namespace fs = std::filesystem;

namespace {

fs::path Scratch(const fs::path& under) {
  std::string pattern = (under / "pathhop-protocol-XXXXXX").string();
  return mkdtemp(pattern.data());
}

bool OnOtherVolume(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev != sb.st_dev;
}

// What is at the new place when the move back comes.
enum class Odd { kFifo, kRelativeLink, kAbsoluteLink };

struct Case {
  const char* what;
  Odd kind;
  bool across;
  int code;        // of the move back
  bool movesBack;  // the thing at the new place comes back
};

TEST(MoveProtocolTest, MovingBackExaminesTheFileFirst) {
  const Case cases[] = {
      {"FIFO, one volume", Odd::kFifo, false, platform::kErrorAccessDenied, false},
      {"relative link, one volume", Odd::kRelativeLink, false, platform::kErrorAccessDenied,
       false},
      {"absolute link, across volumes", Odd::kAbsoluteLink, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path work = Scratch(fs::temp_directory_path());
    fs::path old = work;
    if (c.across) {
      old = Scratch("/dev/shm");
      if (!OnOtherVolume(old, work)) {
        fs::remove_all(old);
        fs::remove_all(work);
        // Under PATHHOP_REQUIRE_PEERS=1 (the test command) a missing
        // second volume fails; by hand it skips.
        const char* required = getenv("PATHHOP_REQUIRE_PEERS");
        if (required != nullptr && std::string(required) == "1")
          FAIL() << "missing: a volume other than " << work << "'s on /dev/shm";
        GTEST_SKIP() << "/dev/shm lies on the volume of " << work;
      }
    }
    fs::create_directories(old / "c/MSG");
    fs::create_directories(work / "d/NEW");
    setenv("PATHHOP_DRIVE_C", (old / "c").c_str(), 1);
    setenv("PATHHOP_DRIVE_D", (work / "d").c_str(), 1);
    platform::BeginRunFiles();
    std::ofstream(old / "c/MSG/NET.JDT") << "text";
    std::ofstream(work / "target") << "target";

    platform::FilePlan plan;
    platform::PlanMove("D:\\NEW\\NET.JDT", "C:\\MSG\\NET.JDT", &plan);
    bool moved = false;
    ASSERT_EQ(MoveOne(plan, &moved), 0);
    fs::path now = work / "d/NEW/NET.JDT", back = old / "c/MSG/NET.JDT";
    fs::remove(now);
    if (c.kind == Odd::kFifo) {
      ASSERT_EQ(mkfifo(now.c_str(), 0600), 0);
    }
    if (c.kind == Odd::kRelativeLink) fs::create_symlink("../../target", now);
    if (c.kind == Odd::kAbsoluteLink) fs::create_symlink(work / "target", now);

    EXPECT_EQ(platform::MovePlannedBack(plan), c.code);
    EXPECT_EQ(fs::exists(fs::symlink_status(back)), c.movesBack);
    EXPECT_EQ(fs::exists(fs::symlink_status(now)), !c.movesBack);
    if (c.movesBack) {
      EXPECT_EQ(fs::read_symlink(back), work / "target");
    }
    EXPECT_TRUE(fs::exists(work / "target"));
    fs::remove_all(work);
    if (c.across) fs::remove_all(old);
  }
  platform::EndRunFiles();
}

}  // namespace
