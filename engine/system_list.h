// The engine's growable array of untyped pointers. The list never frees what
// its items point to.
//
// Capacity and count never exceed kMaxListSize and the capacity never falls
// below the count; index, count and capacity outside those bounds raise
// EListError with the platform's list texts.
#ifndef QN_ENGINE_SYSTEM_LIST_H
#define QN_ENGINE_SYSTEM_LIST_H

#include <cstdint>
#include <string>

// Three-way comparison of two items: negative, 0 or positive.
using TListSortCompare = int (*)(void* item1, void* item2);

class TSystemList {
 public:
  static constexpr int32_t kMaxListSize = 262140;

  TSystemList() = default;
  virtual ~TSystemList();
  TSystemList(const TSystemList&) = delete;
  TSystemList& operator=(const TSystemList&) = delete;

  // Appends an item; returns its index.
  int32_t Add(void* item);
  // Inserts at 0 .. Count(), shifting the rest up.
  void Insert(int32_t index, void* item);
  // Removes the item at index, shifting the rest down.
  void Delete(int32_t index);
  void* Items(int32_t index) const;
  void Put(int32_t index, void* item);
  void* First() const { return Items(0); }
  void* Last() const { return Items(count_ - 1); }
  // The index of the first slot holding item, -1 when none.
  int32_t IndexOf(const void* item) const;
  // Takes the item out at curIndex and inserts it at newIndex.
  void Move(int32_t curIndex, int32_t newIndex);
  // 0 frees the array.
  void SetCapacity(int32_t newCapacity);
  // New slots are zeroed.
  void SetCount(int32_t newCount);
  // Count and capacity to 0.
  void Clear();
  // Quicksort with the middle element of each range as pivot.
  void Sort(TListSortCompare compare);

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  void** List() const { return list_; }

 protected:
  // Enlarges the capacity: by a quarter when above 64, by 16 when above 8,
  // else by 4 (never beyond kMaxListSize).
  virtual void Grow();
  // Raises EListError with the message, "%d" replaced by the index.
  [[noreturn]] virtual void Error(const std::string& message, int32_t index);

 private:
  void** list_ = nullptr;  // from AllocZeroed
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

#endif  // QN_ENGINE_SYSTEM_LIST_H
