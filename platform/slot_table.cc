#include "platform/slot_table.h"

namespace platform {

void SizeSlots(SlotTable* table, std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  table->slots.assign(size, kEmptySlot);
  table->used = 0;
}

void DropSlots(SlotTable* table) {
  table->slots.clear();
  table->slots.shrink_to_fit();
  table->used = 0;
}

std::size_t FirstSlot(const SlotTable& table, std::uint64_t hash) {
  // The hash's bits mixed, since keys that differ in a few bytes differ in
  // a few bits of their hash only, and the low bits pick the slot.
  hash = (hash ^ (hash >> 33)) * 0xFF51AFD7ED558CCDull;
  hash = (hash ^ (hash >> 33)) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<std::size_t>(hash ^ (hash >> 33)) & (table.slots.size() - 1);
}

std::size_t NextSlot(const SlotTable& table, std::size_t i) {
  return (i + 1) & (table.slots.size() - 1);
}

void FillSlot(SlotTable* table, std::size_t i, std::uint32_t number) {
  if (table->slots[i] == kEmptySlot) ++table->used;
  table->slots[i] = number;
}

void RemoveSlot(SlotTable* table, std::size_t i) { table->slots[i] = kRemovedSlot; }

bool MakeRoom(SlotTable* table, std::vector<std::uint32_t>* old) {
  old->clear();
  if (2 * (table->used + 1) <= table->slots.size()) return false;
  old->swap(table->slots);
  std::size_t live = 0;
  for (std::uint32_t slot : *old) live += LiveSlot(slot);
  SizeSlots(table, live + 1);
  return true;
}

}  // namespace platform
