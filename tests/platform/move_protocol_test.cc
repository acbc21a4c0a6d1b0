// The move protocol: the one-file move as a move back takes it (the file at
// the new place is examined before anything of it moves), and a batch
// across volumes (published in order, up to the group of a failed publish).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/move_protocol.h"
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

// Under PATHHOP_REQUIRE_PEERS=1 (the test command) a missing second volume
// fails; by hand it skips.
bool Required() {
  const char* required = getenv("PATHHOP_REQUIRE_PEERS");
  return required != nullptr && std::string(required) == "1";
}

std::size_t TemporariesIn(const fs::path& directory) {
  std::size_t count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory))
    if (entry.path().extension() == ".tmp") ++count;
  return count;
}

TEST(MoveProtocolTest, BatchPublishesUpToTheGroupOfAFailedPublish) {
  fs::path from = Scratch(fs::temp_directory_path()), to = Scratch("/dev/shm");
  if (!OnOtherVolume(from, to)) {
    fs::remove_all(from);
    fs::remove_all(to);
    if (Required()) FAIL() << "missing: a volume other than " << from << "'s on /dev/shm";
    GTEST_SKIP() << "/dev/shm lies on the volume of " << from;
  }
  for (const char* name : {"A", "B", "C", "D"}) std::ofstream(from / name) << name;
  platform::MoveBatch batch;
  platform::BeginBatch(&batch, false);
  std::size_t a, b, c, d;
  // B and C are one group; D is the group after the failed publish.
  ASSERT_EQ(platform::BatchAdd(&batch, from / "A", to, "A", platform::Examine::kFirst, 0, &a), 0);
  ASSERT_EQ(platform::BatchAdd(&batch, from / "B", to, "B", platform::Examine::kFirst, 1, &b), 0);
  ASSERT_EQ(platform::BatchAdd(&batch, from / "C", to, "C", platform::Examine::kFirst, 1, &c), 0);
  ASSERT_EQ(platform::BatchAdd(&batch, from / "D", to, "D", platform::Examine::kFirst, 2, &d), 0);
  EXPECT_EQ(TemporariesIn(to), 4u);
  std::ofstream(to / "B") << "taken";  // B's publish fails

  EXPECT_EQ(platform::BatchCommit(&batch), platform::kErrorAlreadyExists);
  EXPECT_EQ(batch.moves[a].step.stage, platform::MoveStage::kPublished);
  EXPECT_EQ(batch.moves[b].step.stage, platform::MoveStage::kNone);
  EXPECT_EQ(batch.moves[b].code, platform::kErrorAlreadyExists);
  EXPECT_EQ(batch.moves[c].step.stage, platform::MoveStage::kPublished);
  EXPECT_EQ(batch.moves[d].step.stage, platform::MoveStage::kCopied);
  EXPECT_FALSE(fs::exists(to / "D"));
  EXPECT_EQ(TemporariesIn(to), 1u);

  // A source saved over since its copy began stays, and its copy goes.
  std::ofstream(from / "C") << "written meanwhile";
  EXPECT_EQ(platform::BatchFinish(&batch, a), 0);
  EXPECT_EQ(platform::BatchFinish(&batch, c), platform::kErrorSharingViolation);
  EXPECT_FALSE(fs::exists(from / "A"));
  EXPECT_TRUE(fs::exists(to / "A"));
  EXPECT_TRUE(fs::exists(from / "C"));
  EXPECT_FALSE(fs::exists(to / "C"));

  platform::BatchDropAll(&batch);
  EXPECT_TRUE(batch.moves.empty());
  EXPECT_EQ(TemporariesIn(to), 0u);
  EXPECT_TRUE(fs::exists(from / "D"));
  EXPECT_FALSE(batch.fault);
  fs::remove_all(from);
  fs::remove_all(to);
}

// A change of stage that the protocol's table does not allow leaves the
// stage as it was and is given as a fault of the program.
TEST(MoveProtocolTest, AStageChangeOutsideTheTableIsAFault) {
  platform::MoveBatch batch;
  platform::BeginBatch(&batch, false);
  platform::BatchMove& move = batch.moves.emplace_back();
  move.step.stage = platform::MoveStage::kRenamed;
  move.from = "/nonexistent-source";
  move.directory = "/nonexistent-directory";
  move.name = "X";
  // Nothing waits for a finish: no change is asked.
  EXPECT_EQ(platform::BatchFinish(&batch, 0), 0);
  EXPECT_FALSE(batch.fault);
  // Only a planned move defers its rename to the finish.
  move.step.stage = platform::MoveStage::kDeferred;
  EXPECT_EQ(platform::BatchFinish(&batch, 0), platform::kErrorStageFault);
  EXPECT_TRUE(batch.fault);
  EXPECT_EQ(batch.moves[0].step.stage, platform::MoveStage::kDeferred);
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
        if (Required()) FAIL() << "missing: a volume other than " << work << "'s on /dev/shm";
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

    platform::PlannedMove plan;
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
