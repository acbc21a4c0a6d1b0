#include "common/fold.h"

#include <gtest/gtest.h>

#include <string>

#include "common/slot_table.h"
#include "platform/platform.h"

namespace {

// Two names, and whether each build's file system takes them as one: the
// POSIX build folds ASCII letters only, the Windows build the 8-bit
// letters of its code page too (under Wine 1252, whose 8-bit letters
// come in pairs but for the multiplication and division signs).
constexpr struct {
  const char* a;
  const char* b;
  bool posix, windows;
} kNames[] = {
    {"NETMAIL.JHR", "netmail.jhr", true, true},
    {"AZaz.JDT", "azAZ.jdt", true, true},
    {"NET", "NEU", false, false},
    {"NET", "NETS", false, false},
    {"@[\\]^_", "`{|}~\x7F", false, false},  // 0x20 apart, no letters
    {"N\xC4T", "n\xE4t", false, true},       // A with diaeresis
    {"\xC0\xDE", "\xE0\xFE", false, true},
    {"\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF", false, true},  // S, OE, Z with caron, Y
    {"\xD7", "\xF7", false, false},
    {"\xDF", "\xFF", false, false},
};

TEST(Fold, NamesAreTheSameAsTheFileSystemTakesThem) {
  bool windows = platform::BuildTag() == 'W';
  for (const auto& row : kNames) {
    SCOPED_TRACE(std::string(row.a) + " / " + row.b);
    bool same = windows ? row.windows : row.posix;
    EXPECT_EQ(SameFolded(row.a, row.b), same);
    EXPECT_EQ(Folded(row.a) == Folded(row.b), same);
    if (same) {
      EXPECT_EQ(FoldedHash(row.a), FoldedHash(row.b));
    }
  }
  // Folded names are in lower case, where a letter has both.
  EXPECT_EQ(Folded("NETMAIL.JHR"), "netmail.jhr");
}

// A table filled with count numbers whose keys all have one hash, so that
// every look steps over the slots of the others, past the last slot.
TEST(SlotTable, FindsEveryNumberHalfFullAtMost) {
  for (std::size_t count : {0u, 1u, 8u, 9u, 1000u}) {
    SCOPED_TRACE(count);
    SlotTable table;
    SizeSlots(&table, count);
    std::size_t size = table.slots.size();
    EXPECT_GE(size, 16u);
    EXPECT_GE(size, 2 * count);
    EXPECT_EQ(size & (size - 1), 0u);
    // A hash whose look starts at the last slot.
    std::uint64_t hash = 0;
    while (FirstSlot(table, hash) != size - 1) ++hash;
    for (std::uint32_t n = 0; n < count; ++n) {
      std::size_t i = FirstSlot(table, hash);
      while (table.slots[i] != kEmptySlot) i = NextSlot(table, i);
      table.slots[i] = n;
    }
    for (std::uint32_t n = 0; n < count; ++n) {
      std::size_t i = FirstSlot(table, hash);
      std::size_t steps = 0;
      while (table.slots[i] != kEmptySlot && table.slots[i] != n && steps++ < size)
        i = NextSlot(table, i);
      EXPECT_EQ(table.slots[i], n);
    }
    // The second number wrapped round to the first slot.
    if (count > 0) {
      EXPECT_EQ(table.slots[0], count > 1 ? 1u : kEmptySlot);
    }
    DropSlots(&table);
    EXPECT_TRUE(table.slots.empty());
  }
}

}  // namespace
