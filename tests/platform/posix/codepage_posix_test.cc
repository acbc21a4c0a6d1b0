// The tosser's code page and Wine's spelling of 8-bit names, on their own
// and in the mover on real scratch directories. The expected spellings
// are the names that Wine 8 gave the same bytes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "platform/posix/codepage_posix.h"
#include "platform/posix/lookup_posix.h"
#include "tests/platform/posix/move_one_test.h"

namespace fs = std::filesystem;
using platform::posix::ForgetCodePage;
using platform::posix::TosserCodePage;
using platform::posix::WineSpelling;

namespace {

// Sets or, for nullptr, unsets the variables that choose the code page.
void ChooseCodePage(const char* chosen, const char* lcAll = nullptr,
                    const char* lcCtype = nullptr, const char* lang = nullptr) {
  const char* names[] = {"PATHHOP_CODEPAGE", "LC_ALL", "LC_CTYPE", "LANG"};
  const char* values[] = {chosen, lcAll, lcCtype, lang};
  for (int i = 0; i < 4; ++i) {
    if (values[i]) setenv(names[i], values[i], 1);
    else unsetenv(names[i]);
  }
  ForgetCodePage();
}

class CodePageTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PATHHOP_CODEPAGE", "LC_ALL", "LC_CTYPE", "LANG"})
      if (const char* value = getenv(name)) saved_.emplace_back(name, value);
  }
  void TearDown() override {
    ChooseCodePage(nullptr);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    ForgetCodePage();
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(CodePageTest, LocaleAsWineMapsIt) {
  const struct {
    const char* locale;
    int codePage;
  } kCases[] = {
      {"C", 1252},           {"POSIX", 1252},         {"C.UTF-8", 1252},
      {"en_US.UTF-8", 1252}, {"de_DE@euro", 1252},    {"ru_RU.UTF-8", 1251},
      {"ru_RU.KOI8-R", 1251}, {"ru_RU.UTF-8@euro", 1251}, {"ru", 1251},
      {"ru_UA.UTF-8", 1252},  // not a locale of Wine's: it runs en-US
      {"uk_UA.UTF-8", 1251}, {"pl_PL.ISO-8859-2", 1250}, {"sr_RS.UTF-8", 1252},
      {"sr_RS.UTF-8@latin", 1250}, {"sr_RS@cyrillic", 1251}, {"be_BY@latin", 1252},
      {"tt_RU.UTF-8@iqtelif", 1251}, {"el_GR@euro", 1253}, {"tr_TR", 1254},
      {"ja_JP.UTF-8", 932},  {"hi_IN", 65001},        {"xx_YY", 1252},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(platform::posix::LocaleCodePage(c.locale), c.codePage) << c.locale;
}

TEST_F(CodePageTest, ChosenFromTheEnvironment) {
  const struct {
    const char *chosen, *lcAll, *lcCtype, *lang;
    int codePage;
  } kCases[] = {
      {nullptr, "ru_RU.UTF-8", "pl_PL", "de_DE", 1251},
      {nullptr, "", "pl_PL.UTF-8", "ru_RU", 1250},  // an empty variable counts as unset
      {nullptr, nullptr, nullptr, "ru_RU.UTF-8", 1251},
      {nullptr, nullptr, nullptr, nullptr, 1252},
      {"866", "de_DE.UTF-8", nullptr, nullptr, 866},
      {"", nullptr, nullptr, "el_GR", 1253},
      {"cp866", nullptr, nullptr, "ru_RU", 0},
      {"99999", nullptr, nullptr, nullptr, 0},
  };
  for (const auto& c : kCases) {
    ChooseCodePage(c.chosen, c.lcAll, c.lcCtype, c.lang);
    EXPECT_EQ(TosserCodePage(), c.codePage)
        << (c.chosen ? c.chosen : "-") << " " << (c.lcAll ? c.lcAll : "-");
  }
}

TEST_F(CodePageTest, WineSpellingInEachCodePage) {
  const struct {
    const char* codePage;
    std::string stored, wine;
  } kCases[] = {
      {"1252", "\x8e\x99" "BASE", "\xc5\xbd\xe2\x84\xa2" "BASE"},  // Ž™
      {"437", "\x8e\x99" "BASE", "\xc3\x84\xc3\x96" "BASE"},         // ÄÖ
      {"1251", "\x8e\x99", "\xd0\x8b\xe2\x84\xa2"},                   // Ћ™
      {"866", "n\x84\x94.jdt", "n\xd0\x94\xd0\xa4.jdt"},              // ДФ
      {"850", "\x81\xe1", "\xc3\xbc\xc3\x9f"},                        // üß
      // Unassigned in 1252 and 1251: the C1 control, as Wine names it.
      {"1252", "\x81" "X", "\xc2\x81" "X"},
      {"1251", "\x98", "\xc2\x98"},
      {"1253", "\x9f" "Z", "\xc2\x9f" "Z"},  // the last of them
      // Unassigned above 0x9F: no spelling.
      {"1253", "\xaa", ""},
      // A combining mark stays a character of its own.
      {"1258", "a\xec", "a\xcc\x81"},
      {"1252", "NETMAIL.JHR", ""},  // ASCII: the stored name is Wine's
      // No single-byte code page: no spelling.
      {"932", "\x8e\x99", ""},
      {"65001", "\x8e\x99", ""},
      {"abc", "\x8e\x99", ""},
  };
  for (const auto& c : kCases) {
    ChooseCodePage(c.codePage);
    EXPECT_EQ(WineSpelling(c.stored), c.wine) << c.codePage << " " << c.stored;
  }
}

// The mover on names as Wine put them on disk.
class WineNamesTest : public CodePageTest {
 protected:
  void SetUp() override {
    CodePageTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "pathhop-names-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    setenv("PATHHOP_DRIVE_C", (dir_ / "c").c_str(), 1);
    setenv("PATHHOP_DRIVE_D", (dir_ / "d").c_str(), 1);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    platform::EndRunFiles();
    CodePageTest::TearDown();
  }
  // A fresh pair of drives holding the given files, empty directories
  // given with a final '/'.
  void Lay(const std::vector<std::string>& paths) {
    fs::remove_all(dir_ / "c");
    fs::remove_all(dir_ / "d");
    platform::BeginRunFiles();
    for (const std::string& p : paths) {
      fs::path at = dir_ / p;
      if (p.back() == '/') {
        fs::create_directories(at);
        continue;
      }
      fs::create_directories(at.parent_path());
      std::ofstream(at, std::ios::binary) << p;
    }
  }
  static int Move(const std::string& destination, const std::string& source,
                  platform::PlannedMove* plan) {
    platform::PlanMove(destination, source, plan);
    bool moved = false;
    return MoveOne(*plan, &moved);
  }
  // Every file and directory under the drives, relative to the scratch
  // directory, sorted.
  std::vector<std::string> Tree() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      found.push_back(fs::relative(e.path(), dir_).string() + (e.is_directory() ? "/" : ""));
    std::sort(found.begin(), found.end());
    return found;
  }
  fs::path dir_;
};

TEST_F(WineNamesTest, FoundAndNamedAsWineDoes) {
  const struct {
    const char* codePage;
    std::vector<std::string> laid;
    std::string source, destination;
    std::vector<std::string> after;  // the tree after the move
  } kCases[] = {
      // In a directory name.
      {"1252", {"c/MSG/\xc5\xbd\xe2\x84\xa2/NET.JHR", "d/"}, "C:\\MSG\\\x8e\x99\\NET.JHR",
       "D:\\NET.JHR", {"c/", "c/MSG/", "c/MSG/\xc5\xbd\xe2\x84\xa2/", "d/", "d/NET.JHR"}},
      // In a base name, the new one in Wine's spelling too.
      {"1252", {"c/MSG/\xc5\xbd\xe2\x84\xa2" "BASE.JHR", "d/"}, "C:\\MSG\\\x8e\x99" "BASE.JHR",
       "D:\\\x8e\x99" "BASE.JHR", {"c/", "c/MSG/", "d/", "d/\xc5\xbd\xe2\x84\xa2" "BASE.JHR"}},
      // Letter case differs in the directory and the name; the name on disk
      // has an upper-case letter, so the new name keeps the stored case.
      {"866", {"c/msg/\xd0\x9e\xd0\xa9/N\xd0\x94\xd0\xa4.JDT", "d/"},
       "C:\\MSG\\\x8e\x99\\n\x84\x94.jdt", "D:\\n\x84\x94.jdt",
       {"c/", "c/msg/", "c/msg/\xd0\x9e\xd0\xa9/", "d/", "d/n\xd0\x94\xd0\xa4.jdt"}},
      // ... and none, so the new name is in lower case.
      {"437", {"c/msg/\xc3\x84\xc3\x96/n\xc3\xa4\xc3\xb6" "base.jhr", "d/"},
       "C:\\MSG\\\x8e\x99\\N\x84\x94" "BASE.JHR", "D:\\N\x84\x94" "BASE.JHR",
       {"c/", "c/msg/", "c/msg/\xc3\x84\xc3\x96/", "d/", "d/n\xc3\xa4\xc3\xb6" "base.jhr"}},
      // Into a new directory that exists in Wine's spelling only.
      {"1251", {"c/MSG/\xd0\x8b\xe2\x84\xa2.SQD", "d/\xd0\x8b\xe2\x84\xa2/"},
       "C:\\MSG\\\x8e\x99.SQD", "D:\\\x8e\x99\\\x8e\x99.SQD",
       {"c/", "c/MSG/", "d/", "d/\xd0\x8b\xe2\x84\xa2/",
        "d/\xd0\x8b\xe2\x84\xa2/\xd0\x8b\xe2\x84\xa2.SQD"}},
      // A byte that 1252 or 1253 leaves unassigned.
      {"1252", {"c/MSG/\xc2\x81X.JHR", "d/"}, "C:\\MSG\\\x81X.JHR", "D:\\\x81X.JHR",
       {"c/", "c/MSG/", "d/", "d/\xc2\x81X.JHR"}},
      {"1253", {"c/MSG/\xc2\x9fX.JHR", "d/"}, "C:\\MSG\\\x9fX.JHR", "D:\\\x9fX.JHR",
       {"c/", "c/MSG/", "d/", "d/\xc2\x9fX.JHR"}},
      // Raw bytes on disk still work, and keep their bytes.
      {"1252", {"c/MSG/\x8e\x99RAW.JHR", "d/"}, "C:\\MSG\\\x8e\x99RAW.JHR",
       "D:\\\x8e\x99RAW.JHR", {"c/", "c/MSG/", "d/", "d/\x8e\x99RAW.JHR"}},
      {"1253", {"c/MSG/\xaa.JHR", "d/"}, "C:\\MSG\\\xaa.JHR", "D:\\\xaa.JHR",
       {"c/", "c/MSG/", "d/", "d/\xaa.JHR"}},
  };
  for (const auto& c : kCases) {
    ChooseCodePage(c.codePage);
    Lay(c.laid);
    std::vector<std::string> before = Tree();
    platform::PlannedMove plan;
    ASSERT_EQ(Move(c.destination, c.source, &plan), 0) << c.source;
    EXPECT_EQ(Tree(), c.after) << c.source;
    ASSERT_EQ(platform::MovePlannedBack(plan), 0) << c.source;
    EXPECT_EQ(Tree(), before) << c.source;
  }
}

TEST_F(WineNamesTest, EitherSpellingTakesTheDestination) {
  ChooseCodePage("1252");
  const std::string wine = "\xc5\xbd\xe2\x84\xa2.JHR", raw = "\x8e\x99.JHR";
  const struct {
    std::string onDisk, taken;
  } kCases[] = {
      {"c/MSG/" + wine, "d/" + raw},
      {"c/MSG/" + raw, "d/" + wine},
      {"c/MSG/" + wine, "d/\xc5\xbd\xe2\x84\xa2.jhr"},
  };
  for (const auto& c : kCases) {
    Lay({c.onDisk, c.taken});
    std::vector<std::string> before = Tree();
    platform::PlannedMove plan;
    EXPECT_EQ(Move("D:\\" + raw, "C:\\MSG\\" + raw, &plan), 183) << c.taken;
    EXPECT_EQ(Tree(), before);
  }
}

TEST_F(WineNamesTest, StoredBytesThenWineSpellingThenLetterCase) {
  ChooseCodePage("1252");
  const std::string raw = "\x8e\x99" "B.JHR", wine = "\xc5\xbd\xe2\x84\xa2" "B.JHR";
  const std::string rawFolded = "\x8e\x99" "b.jhr", wineFolded = "\xc5\xbd\xe2\x84\xa2" "b.jhr";
  const struct {
    std::vector<std::string> laid;
    std::string moved;
  } kCases[] = {
      {{"c/" + raw, "c/" + wine, "c/" + rawFolded}, raw},
      {{"c/" + wine, "c/" + rawFolded, "c/" + wineFolded}, wine},
      {{"c/" + rawFolded, "c/" + wineFolded}, rawFolded},
      {{"c/" + wineFolded}, wineFolded},
  };
  for (const auto& c : kCases) {
    Lay(c.laid);
    fs::create_directories(dir_ / "d");
    platform::PlannedMove plan;
    ASSERT_EQ(Move("D:\\NEW.JHR", "C:\\" + raw, &plan), 0) << c.moved;
    EXPECT_FALSE(fs::exists(dir_ / "c" / c.moved)) << c.moved;
    // The moved file holds the path it was laid under.
    std::ifstream in(fs::directory_iterator(dir_ / "d")->path());
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "c/" + c.moved);
  }
}

}  // namespace
