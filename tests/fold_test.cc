#include "platform/fold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/slot_table.h"

namespace {

using platform::DropSlots;
using platform::FillSlot;
using platform::FirstSlot;
using platform::Folded;
using platform::FoldedHash;
using platform::kEmptySlot;
using platform::LiveSlot;
using platform::MakeRoom;
using platform::NextSlot;
using platform::RemoveSlot;
using platform::SameFolded;
using platform::SizeSlots;
using platform::SlotTable;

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
      FillSlot(&table, i, n);
    }
    EXPECT_EQ(table.used, count);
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

// The slot of number n, the key of which is n itself, its hash shared by
// groups of eight; the empty slot where n goes when it is not there.
std::size_t Look(const SlotTable& table, std::uint32_t n) {
  std::size_t i = FirstSlot(table, n / 8);
  for (std::size_t steps = 0; steps < table.slots.size(); ++steps) {
    if (table.slots[i] == kEmptySlot || table.slots[i] == n) break;
    i = NextSlot(table, i);
  }
  return i;
}

// Numbers added, and every third one removed, with room made before each
// one added, as a listing adds and removes names: a look steps over the
// removed slots, the table stays at most half full with them counted, and
// a table made anew holds the live numbers alone.
TEST(SlotTable, RemovedSlotsAndGrowthKeepEveryLiveNumber) {
  SlotTable table;
  SizeSlots(&table, 0);
  std::vector<bool> live;
  std::size_t grown = 0;
  for (std::uint32_t n = 0; n < 300; ++n) {
    SCOPED_TRACE(n);
    std::vector<std::uint32_t> old;
    std::size_t size = table.slots.size();
    if (MakeRoom(&table, &old)) {
      ++grown;
      EXPECT_EQ(old.size(), size);
      for (std::uint32_t m : old)
        if (LiveSlot(m)) FillSlot(&table, Look(table, m), m);
      EXPECT_EQ(table.used, static_cast<std::size_t>(std::count(live.begin(), live.end(), true)));
    } else {
      EXPECT_TRUE(old.empty());
    }
    FillSlot(&table, Look(table, n), n);
    live.push_back(true);
    if (n % 3 == 2) {
      RemoveSlot(&table, Look(table, n - 1));
      live[n - 1] = false;
    }
    auto taken = static_cast<std::size_t>(
        std::count_if(table.slots.begin(), table.slots.end(),
                      [](std::uint32_t slot) { return slot != kEmptySlot; }));
    EXPECT_EQ(table.used, taken);
    EXPECT_LE(2 * taken, table.slots.size());
    for (std::uint32_t m = 0; m <= n; ++m) EXPECT_EQ(table.slots[Look(table, m)] == m, live[m]);
  }
  // 200 live numbers: at least 512 slots, reached through several tables.
  EXPECT_GE(table.slots.size(), 512u);
  EXPECT_GE(grown, 5u);
}

}  // namespace
