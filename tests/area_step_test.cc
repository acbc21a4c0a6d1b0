/*
 * Sets format and group bytes in a blank area record and checks which run options select it.
 */
#include "run/area_step.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config/layout.h"

namespace {

TEST(IsSelected, FormatAndGroup) {
  unsigned char record[kAreaRecordSize] = {};
  auto set = [&](unsigned word, unsigned group) {
    // Low byte first: 0xFFF3 puts 0xF3 at 62 and 0xFF at 63.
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
  // These options set no group, so group 1 does not rule the record out.
  EXPECT_TRUE(IsSelected(record, squish));
  EXPECT_FALSE(IsSelected(record, jamGroupB));
  // With both formats asked for, 0x22 (low four bits 2) and 0x123 (3) are selected, the other four
  // not.
  for (unsigned type : {0u, 1u, 4u, 0xFu, 0x22u, 0x123u}) {
    set(type, 0);
    RunOptions both = jam;
    both.squishAreas = true;
    EXPECT_EQ(IsSelected(record, both), (type & 0xF) == 3 || (type & 0xF) == 2) << type;
  }
}

}  // namespace
