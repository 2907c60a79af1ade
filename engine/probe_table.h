#pragma once

#include <cstddef>

// Tables with open addressing and linear probing over a power-of-two number
// of slots, where a free slot ends every run of probes.

// Empties the slot at hole and moves up into it the later entries of its
// run whose home does not lie cyclically in (hole, their slot]: every entry
// stays reachable from its home without a free slot between, and nothing
// is marked deleted. isFree tells a free slot; homeOf gives an entry's home.
template <class Slot, class IsFree, class HomeOf>
void CloseProbeHole(Slot* slots, size_t size, size_t hole, const Slot& freeSlot, IsFree isFree, HomeOf homeOf) {
  const size_t mask = size - 1;
  for (size_t next = (hole + 1) & mask; !isFree(slots[next]); next = (next + 1) & mask) {
    const size_t home = homeOf(slots[next]);
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    slots[hole] = slots[next];
    hole = next;
  }
  slots[hole] = freeSlot;
}
