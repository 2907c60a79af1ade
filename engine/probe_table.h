#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Tables with open addressing and linear probing over a power-of-two number
// of slots, where a free slot ends every run of probes.

// Empties the slot at hole and moves up into it the later entries of its
// run whose home does not lie cyclically in (hole, their slot]: every entry
// stays reachable from its home without a free slot between, and nothing
// is marked deleted. isFree tells a free slot; homeOf gives an entry's home.
template <class Slot, class IsFree, class HomeOf>
void CloseProbeHole(Slot* table, size_t size, size_t hole, const Slot& freeSlot, IsFree isFree, HomeOf homeOf) {
  const size_t mask = size - 1;
  for (size_t next = (hole + 1) & mask; !isFree(table[next]); next = (next + 1) & mask) {
    const size_t home = homeOf(table[next]);
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    table[hole] = table[next];
    hole = next;
  }
  table[hole] = freeSlot;
}

// Objects by a number other than 0: open addressing over a power-of-two
// table kept at most a quarter full, so a look-up costs a probe or two and
// entering or forgetting a number allocates nothing (but when the table
// grows). Number 0 marks a free slot. The objects are not owned.
template <class T>
class TNumberTable {
 public:
  T* Find(uint32_t number) const {
    if (count_ == 0) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t at = Home(number);; at = (at + 1) & mask) {
      const TSlot& slot = slots_[at];
      if (slot.Number == number) return slot.Object;
      if (slot.Number == 0) return nullptr;
    }
  }
  // Enters the object under number, replacing the one entered there before.
  void Insert(uint32_t number, T* object) {
    if ((count_ + 1) * 4 > slots_.size()) Grow();
    const size_t mask = slots_.size() - 1;
    for (size_t at = Home(number);; at = (at + 1) & mask) {
      TSlot& slot = slots_[at];
      if (slot.Number == number) {
        slot.Object = object;
        return;
      }
      if (slot.Number == 0) {
        slot = TSlot{number, object};
        ++count_;
        return;
      }
    }
  }
  void Erase(uint32_t number) {
    if (count_ == 0) return;
    const size_t mask = slots_.size() - 1;
    size_t at = Home(number);
    while (slots_[at].Number != number) {
      if (slots_[at].Number == 0) return;
      at = (at + 1) & mask;
    }
    CloseProbeHole(
        slots_.data(), slots_.size(), at, TSlot{}, [](const TSlot& slot) { return slot.Number == 0; },
        [this](const TSlot& slot) { return Home(slot.Number); });
    --count_;
  }
  void Clear() {
    if (count_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), TSlot{});
    count_ = 0;
  }

 private:
  struct TSlot {
    uint32_t Number = 0;
    T* Object = nullptr;
  };
  size_t Home(uint32_t number) const {
    return static_cast<size_t>((number * uint64_t{0x9E3779B97F4A7C15}) >> shift_);
  }
  // The larger table is made before the old one is given up: an allocation
  // that fails leaves every entry where it was.
  void Grow() {
    const size_t size = slots_.empty() ? 64 : slots_.size() * 2;
    std::vector<TSlot> old = std::exchange(slots_, std::vector<TSlot>(size, TSlot{}));
    shift_ = 64 - std::countr_zero(size);
    count_ = 0;
    for (const TSlot& slot : old) {
      if (slot.Number != 0) Insert(slot.Number, slot.Object);
    }
  }

  std::vector<TSlot> slots_;
  size_t count_ = 0;
  int shift_ = 64;
};
