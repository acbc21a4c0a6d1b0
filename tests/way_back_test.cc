#include "run/move/way_back.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// What a place of the file holds when Locate looks.
enum class Held {
  kNothing,
  kOriginal,  // the file the journal recorded (moved there, at the new place)
  kLink,      // another name of the file at the old place
  kSameBytes, // another file with the original's bytes
  kOther,     // another file with other bytes
};

struct Case {
  const char* what;
  Held old, now;      // at the old place, at the new place
  bool across;        // the new place on another device
  bool targetTaken;   // the new name was taken before the run
  bool notADirectory; // the old directory's path names a plain file
  Found found;
};

constexpr Case kCases[] = {
    {"at its old place only", Held::kOriginal, Held::kNothing, false, false, false,
     Found::kNothingToDo},
    {"never to move: its new name was taken before the run", Held::kOriginal, Held::kOther,
     false, true, false, Found::kNothingToDo},
    {"at the new place only", Held::kNothing, Held::kOriginal, false, false, false,
     Found::kAtNewPlace},
    {"under both names as one file", Held::kOriginal, Held::kLink, false, false, false,
     Found::kUnderBothNames},
    {"the original at the old place, a copy at the new", Held::kOriginal, Held::kSameBytes,
     false, false, false, Found::kUnderBothNames},
    // Written to since, or an older file put back under its identity (a
    // snapshot): no file goes on identity alone.
    {"the original by identity at the old place, other bytes at the new, across devices",
     Held::kOriginal, Held::kOther, true, false, false, Found::kCannotTell},
    {"a copy back at the old place across devices", Held::kSameBytes, Held::kOriginal, true,
     false, false, Found::kUnderBothNames},
    {"the original by identity at the old place, other bytes at the new, one device",
     Held::kOriginal, Held::kOther, false, false, false, Found::kTakenAgain},
    {"taken again on one device", Held::kOther, Held::kOriginal, false, false, false,
     Found::kTakenAgain},
    {"taken again across devices", Held::kOther, Held::kOriginal, true, false, false,
     Found::kTakenAgain},
    {"at neither place", Held::kNothing, Held::kNothing, false, false, false, Found::kMissing},
    {"a look that fails: not a directory", Held::kNothing, Held::kNothing, false, false, true,
     Found::kError},
};

void Put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class LocateTest : public testing::Test {
 protected:
  void TearDown() override {
    for (const fs::path& d : made_) fs::remove_all(d);
  }

  fs::path Scratch(const fs::path& under) {
    std::string pattern = (under / "pathhop-locate-XXXXXX").string();
    fs::path made = mkdtemp(pattern.data());
    made_.push_back(made);
    return made;
  }

  // A scratch directory on /dev/shm when that is another device; empty
  // when it is not.
  fs::path OtherDevice(const fs::path& here) {
    struct stat a, b;
    if (stat(here.c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev ||
        access("/dev/shm", W_OK) != 0)
      return {};
    return Scratch("/dev/shm");
  }

  std::vector<fs::path> made_;
};

// Each case lays out one file's two places as a run or its undo may have
// left them, with the source's identity as the journal recorded it.
TEST_F(LocateTest, EachPlaceOfTheFileFoundAsWhatItIs) {
  fs::path work = Scratch(fs::temp_directory_path());
  fs::path other = OtherDevice(work);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.across && other.empty()) {
      std::printf("skipped (no second device at /dev/shm): %s\n", c.what);
      continue;
    }
    fs::path oldDir = Scratch(work);
    fs::path newDir = Scratch(c.across ? other : work);
    fs::path from = oldDir / "B.JHR", to = newDir / "B.JHR";
    RunPlan plan;
    AreaPlan area;
    area.fileCount = 1;
    area.files = AddFiles(&plan, 1);
    FilePlan& file = area.files[0];
    SetFileNames(&file, "B.JHR", "B.JHR");
    file.toDir = DirectoryId(newDir.string());
    file.sourceFound = true;
    file.targetTaken = c.targetTaken;
    if (c.notADirectory) {
      Put(oldDir / "plain", "x");
      file.fromDir = DirectoryId((oldDir / "plain").string());
    } else {
      file.fromDir = DirectoryId(oldDir.string());
    }
    // The original as the journal recorded it, then moved where the case
    // has it.
    Put(from, "base");
    platform::FileState original;
    ASSERT_EQ(platform::StatPath(from.string(), &original), 0);
    SetSource(&plan, &file, original);
    bool births = original.birth != 0;
    if (c.now == Held::kOriginal) {
      if (c.across) {
        fs::copy_file(from, to);
        fs::remove(from);
      } else {
        fs::rename(from, to);
      }
    }
    if (c.now == Held::kLink) fs::create_hard_link(from, to);
    if (c.now == Held::kSameBytes) Put(to, "base");
    if (c.now == Held::kOther) Put(to, "other bytes");
    if (c.old == Held::kNothing) fs::remove(from);
    if (c.old == Held::kSameBytes) Put(from, "base");
    if (c.old == Held::kOther) Put(from, "made since");
    Found expected = c.found;
    // Without birth times the original at the old place cannot be told
    // from a file made there since.
    if (!births && c.old == Held::kOriginal && c.found == Found::kUnderBothNames &&
        c.now != Held::kLink)
      expected = Found::kTakenAgain;
    int code = -1;
    EXPECT_EQ(Locate(plan, area, 0, &code), expected);
    EXPECT_EQ(code != 0, expected == Found::kError) << code;
  }
}

}  // namespace
