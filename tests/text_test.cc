/*
 * Checks the text helpers at their edges: where a joined string, a fixed-size field or a padded
 * column is cut, and numbers beyond 32 bits.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Join, KeepsTheFirst255Characters) {
  EXPECT_EQ(Join({"ab", "", "cd"}), "abcd");
  std::string long_a(200, 'a'), long_b(100, 'b');
  std::string joined = Join({long_a, long_b});
  EXPECT_EQ(joined.size(), 255u);
  // 200 of a leave room for 255 - 200 = 55 of b.
  EXPECT_EQ(joined, long_a + std::string(55, 'b'));
}

TEST(FieldText, StopsAtNulOrFieldEnd) {
  const unsigned char field[6] = {'N', 'E', 0, 'X', 'Y', 'Z'};
  EXPECT_EQ(FieldText(field, 6), "NE");
  const unsigned char full[4] = {'A', 0xE9, 'C', 'D'};
  // The literal is split because \xE9CD would be read as one hex escape.
  EXPECT_EQ(FieldText(full, 4), "A\xE9" "CD");
  const unsigned char empty[2] = {0, 'Q'};
  EXPECT_EQ(FieldText(empty, 2), "");
}

TEST(PadRight, FillsOrCuts) {
  EXPECT_EQ(PadRight("NET", 6, '.'), "NET...");
  EXPECT_EQ(PadRight("NETMAIL", 4, '.'), "NETM");
  EXPECT_EQ(PadRight("", 3, '.'), "...");
  EXPECT_EQ(PadRight(std::string(52, 'N'), 54, '.'), std::string(52, 'N') + "..");
}

TEST(StatusLine, NameInADottedColumn) {
  // 3 letters and 51 dots fill the 54 columns before the message.
  EXPECT_EQ(StatusLine("NET", " moved OK."), "NET" + std::string(51, '.') + " moved OK.");
  EXPECT_EQ(StatusLine(std::string(60, 'N'), "!"), std::string(54, 'N') + "!");
}

TEST(DecimalText, PlainDigits) {
  EXPECT_EQ(DecimalText(0), "0");
  EXPECT_EQ(DecimalText(65535), "65535");
  EXPECT_EQ(DecimalText(-2147483648LL), "-2147483648");
  // The sum needs more than 32 bits.
  EXPECT_EQ(DecimalText(4294967295LL + 4644), "4294971939");
}

}  // namespace
