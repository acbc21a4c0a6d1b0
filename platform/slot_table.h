// A small open-addressing table of numbers: four bytes a slot and at most
// half of the slots used, removed ones counted, so that a look ends soon
// at an empty slot. The plan sizes one for a set whose size it knows
// before filling it; a POSIX listing adds and removes names as the
// program moves files, and makes room before each one it adds. Free of
// the operating system.
//
// The caller keeps the keys: a slot holds the number of what is stored
// there (anything but kEmptySlot and kRemovedSlot), and a look steps from
// FirstSlot with NextSlot while the slot is not empty, over removed slots
// and over numbers whose key is another:
//
//   std::size_t i = FirstSlot(table, hash);
//   while (table.slots[i] != kEmptySlot &&
//          (table.slots[i] == kRemovedSlot || !Same(table.slots[i], key)))
//     i = NextSlot(table, i);
//
// and ends at the slot of the key, or at the empty slot where it goes
// (FillSlot). A table without removals needs no test for kRemovedSlot.
#ifndef PATHHOP_PLATFORM_SLOT_TABLE_H_
#define PATHHOP_PLATFORM_SLOT_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

constexpr std::uint32_t kEmptySlot = UINT32_MAX;
constexpr std::uint32_t kRemovedSlot = UINT32_MAX - 1;

struct SlotTable {
  std::vector<std::uint32_t> slots;  // a power of two of them
  std::size_t used = 0;              // slots not empty, removed ones counted
};

// Whether a slot's value is a number, neither empty nor removed.
constexpr bool LiveSlot(std::uint32_t slot) { return slot < kRemovedSlot; }

// Empties the table and sizes it for count numbers at most half full: the
// smallest power of two of slots that is twice count, at least 16.
void SizeSlots(SlotTable* table, std::size_t count);
// Lets go of the slots.
void DropSlots(SlotTable* table);
// The slot where a look for a key of this hash starts.
std::size_t FirstSlot(const SlotTable& table, std::uint64_t hash);
// The slot after slot i, from the last back to the first.
std::size_t NextSlot(const SlotTable& table, std::size_t i);
// Puts number into slot i, the empty slot where a look ended.
void FillSlot(SlotTable* table, std::size_t i, std::uint32_t number);
// Marks the number in slot i removed: looks step over it, and its slot
// stays used until the table is sized anew.
void RemoveSlot(SlotTable* table, std::size_t i);
// Makes room for one more number. While one more keeps the table at most
// half full, removed slots counted, it does nothing and gives false.
// Otherwise it sizes the table anew for its live numbers and one more,
// moves the old slots into *old and gives true: the caller then fills
// the live numbers among them in again, each where a look for its key
// ends.
bool MakeRoom(SlotTable* table, std::vector<std::uint32_t>* old);

}  // namespace platform

#endif  // PATHHOP_PLATFORM_SLOT_TABLE_H_
