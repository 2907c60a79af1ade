/*
 * Keeps an ordered, growable array of untyped pointers. Adding and inserting go through Grow when
 * the array is full, and every change of its size ends in SetCapacity, while Clear releases it.
 * Only the pointers are managed: removing or clearing entries leaves the objects they point to
 * alone. Bad indexes, counts and capacities raise EListError.
 */
#include "engine/system_list.h"

#include <cstdio>
#include <cstring>

#include "engine/engine_globals.h"
#include "engine/engine_routines.h"
#include "platform/core/exceptions.h"

namespace {
const char kIndexError[] = "List index out of bounds (%d)";
const char kCapacityError[] = "List capacity out of bounds (%d)";
const char kCountError[] = "List count out of bounds (%d)";
}  // namespace

TSystemList::~TSystemList() { Clear(); }

// Always throws, so callers use it as a guard without a return after it. The message is the format
// string, and its %d takes index.
void TSystemList::Error(const std::string& message, int32_t index) {
  char text[128];
  std::snprintf(text, sizeof text, message.c_str(), static_cast<int>(index));
  throw EListError(text);
}

// From empty, the capacity runs 4, 8, 12, 28, 44, 60, 76, 95: steps of 4, then 16, then a quarter.
void TSystemList::Grow() {
  int32_t delta = capacity_ > 64 ? capacity_ / 4 : capacity_ > 8 ? 16 : 4;
  int64_t wanted = static_cast<int64_t>(capacity_) + delta;
  // The last step stops at the limit instead of refusing a list that still
  // has room below it; a full list raises the capacity error.
  if (wanted > kMaxListSize && capacity_ < kMaxListSize) wanted = kMaxListSize;
  SetCapacity(static_cast<int32_t>(wanted > INT32_MAX ? INT32_MAX : wanted));
}

int32_t TSystemList::Add(void* item) {
  if (count_ == capacity_) Grow();
  list_[count_] = item;
  return count_++;
}

void TSystemList::Insert(int32_t index, void* item) {
  if (index < 0 || index > count_) Error(kIndexError, index);
  if (count_ == capacity_) Grow();
  if (index < count_) {
    std::memmove(list_ + index + 1, list_ + index, sizeof(void*) * (count_ - index));
  }
  list_[index] = item;
  ++count_;
}

void TSystemList::Delete(int32_t index) {
  if (index < 0 || index >= count_) Error(kIndexError, index);
  --count_;
  // The count is already lowered, so it equals the number of entries to shift: deleting index 1 of
  // 5 moves 3.
  if (index < count_) {
    std::memmove(list_ + index, list_ + index + 1, sizeof(void*) * (count_ - index));
  }
  list_[count_] = nullptr;
}

void* TSystemList::Items(int32_t index) const {
  if (index < 0 || index >= count_) {
    const_cast<TSystemList*>(this)->Error(kIndexError, index);
  }
  return list_[index];
}

void TSystemList::Put(int32_t index, void* item) {
  if (index < 0 || index >= count_) Error(kIndexError, index);
  list_[index] = item;
}

int32_t TSystemList::IndexOf(const void* item) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (list_[i] == item) return i;
  }
  return -1;
}

void TSystemList::Move(int32_t curIndex, int32_t newIndex) {
  if (curIndex == newIndex) return;
  // Checked before Delete, since a failure in Insert would lose the item. newIndex is the final
  // position: moving 0 to 2 in A B C D gives B C A D.
  if (newIndex < 0 || newIndex >= count_) Error(kIndexError, newIndex);
  void* item = Items(curIndex);
  Delete(curIndex);
  Insert(newIndex, item);
}

void TSystemList::SetCapacity(int32_t newCapacity) {
  if (newCapacity < count_ || newCapacity > kMaxListSize) Error(kCapacityError, newCapacity);
  if (newCapacity == capacity_) return;
  list_ = static_cast<void**>(ReallocZeroed(list_, static_cast<std::ptrdiff_t>(newCapacity) *
                                                       static_cast<std::ptrdiff_t>(sizeof(void*))));
  capacity_ = newCapacity;
}

void TSystemList::SetCount(int32_t newCount) {
  if (newCount < 0 || newCount > kMaxListSize) Error(kCountError, newCount);
  if (newCount > capacity_) SetCapacity(newCount);
  if (newCount > count_) {
    // Shrinking leaves old pointers beyond the count, so slots exposed again must be nulled.
    std::memset(list_ + count_, 0, sizeof(void*) * (newCount - count_));
  }
  count_ = newCount;
}

void TSystemList::Clear() {
  count_ = 0;
  FreeAndClear(list_);
  capacity_ = 0;
}

void TSystemList::Sort(TListSortCompare compare) {
  if (list_ != nullptr && count_ > 1) QuickSort(list_, 0, count_ - 1, compare);
}
