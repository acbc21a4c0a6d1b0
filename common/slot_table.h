// A small open-addressing table of numbers, for a set whose size is known
// before it is filled: four bytes a slot and at most half of the slots
// used, however many it holds, so that a look ends soon at an empty slot.
// The caller keeps the keys: a slot holds the number of what is stored
// there (anything but kEmptySlot), and a look steps from FirstSlot with
// NextSlot while the slot holds a number whose key is another:
//
//   std::size_t i = FirstSlot(table, hash);
//   while (table.slots[i] != kEmptySlot && !Same(table.slots[i], key))
//     i = NextSlot(table, i);
//
// and ends at the slot of the key, or at the empty slot where it goes.
#ifndef PATHHOP_COMMON_SLOT_TABLE_H_
#define PATHHOP_COMMON_SLOT_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::uint32_t kEmptySlot = UINT32_MAX;

struct SlotTable {
  std::vector<std::uint32_t> slots;  // a power of two of them
};

// Empties the table and sizes it for count numbers at most half full: the
// smallest power of two of slots that is twice count, at least 16.
void SizeSlots(SlotTable* table, std::size_t count);
// Lets go of the slots.
void DropSlots(SlotTable* table);
// The slot where a look for a key of this hash starts.
std::size_t FirstSlot(const SlotTable& table, std::uint64_t hash);
// The slot after slot i, from the last back to the first.
std::size_t NextSlot(const SlotTable& table, std::size_t i);

#endif  // PATHHOP_COMMON_SLOT_TABLE_H_
