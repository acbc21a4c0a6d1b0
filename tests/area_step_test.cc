/*
 * Checks how a base's name is cut out of its stored path, and how an area is chosen by format and
 * group, on literal paths and a zeroed record in which just the bytes that matter are set.
 */
#include "run/area_step.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config/layout.h"

namespace {

TEST(SplitPath, Table) {
  const struct {
    const char* path;
    const char* name;
  } kCases[] = {
      {"C:\\MSGBASE\\JAM\\NETMAIL", "NETMAIL"},
      {"NETMAIL", "NETMAIL"},
      {"C:\\MAIL\\NET.OLD", "NET"},
      {"C:\\MAIL\\NET.OLD.BAK", "NET.OLD"},
      {"C:\\A.B\\NET", "NET"},  // a mark forgets the dot before it
      {"C:NET", "NET"},
      {"C:\\MAIL\\", ""},
      {"", ""},
      {"C:\\MAIL\\.JAM", ""},
      {"/srv/msg/net", "/srv/msg/net"},  // a forward slash is no mark
      {"C:\\M\\N\xC4T\xE9", "N\xC4T\xE9"},
  };
  for (const auto& c : kCases) EXPECT_EQ(SplitPath(c.path), c.name) << c.path;
}

TEST(IsSelected, FormatAndGroup) {
  unsigned char record[kAreaRecordSize] = {};
  // Stores the word low byte first: 0xFFF3 puts F3 at 62 and FF at 63.
  auto set = [&](unsigned word, unsigned group) {
    record[62] = static_cast<unsigned char>(word);
    record[63] = static_cast<unsigned char>(word >> 8);
    record[61] = static_cast<unsigned char>(group);
  };
  RunOptions jam;
  jam.jamAreas = true;
  RunOptions squish;
  squish.squishAreas = true;
  RunOptions jamGroupB = jam;
  jamGroupB.groupNumber = 1;

  set(3, 0);
  EXPECT_TRUE(IsSelected(record, jam));
  EXPECT_FALSE(IsSelected(record, squish));
  EXPECT_FALSE(IsSelected(record, jamGroupB));
  set(0xFFF3, 1);  // upper bits are other settings
  EXPECT_TRUE(IsSelected(record, jamGroupB));
  set(2, 1);
  EXPECT_TRUE(IsSelected(record, squish));
  EXPECT_FALSE(IsSelected(record, jamGroupB));
  // Both formats are asked for, so the low four bits alone decide: 0x22 gives 2 and 0x123 gives 3,
  // which are selected, while 0, 1, 4 and 0xF are not.
  for (unsigned type : {0u, 1u, 4u, 0xFu, 0x22u, 0x123u}) {
    set(type, 0);
    RunOptions both = jam;
    both.squishAreas = true;
    EXPECT_EQ(IsSelected(record, both), (type & 0xF) == 3 || (type & 0xF) == 2) << type;
  }
}

}  // namespace
