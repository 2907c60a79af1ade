/*
 * Checks a list of raw pointers whose slots are filled with small integers, so contents can be
 * compared as plain text. The cases cover how capacity grows, the message raised for a bad index,
 * count or capacity, the order after inserting, deleting and moving, and sorting. The helpers turn
 * slots into text and a raised list error into its message.
 */
#include "engine/system_list.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/core/exceptions.h"

namespace {

// The number is the pointer's own value and points at no object, so these items must not be
// dereferenced.
void* P(intptr_t v) { return reinterpret_cast<void*>(v); }
intptr_t V(void* p) { return reinterpret_cast<intptr_t>(p); }

std::string Contents(const TSystemList& list) {
  std::string s;
  for (int i = 0; i < list.Count(); ++i) s += std::to_string(V(list.Items(i))) + " ";
  return s;
}

// Catches list errors alone; an exception of another type leaves this helper and fails the calling
// test.
std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const EListError& e) {
    return e.Message();
  }
  return "no error";
}

}  // namespace

TEST(SystemList, GrowsByTheFixedSteps) {
  struct Case { int32_t capacity; int32_t grown; };
  const Case cases[] = {{0, 4}, {4, 8}, {8, 12}, {9, 25}, {64, 80}, {65, 81}, {1000, 1250},
                        {262000, TSystemList::kMaxListSize}};
  for (const Case& c : cases) {
    TSystemList list;
    list.SetCapacity(c.capacity);
    // Count now equals capacity, so the next Add has to grow the list: 9 goes up by 16 to 25, 1000
    // by a quarter to 1250.
    list.SetCount(c.capacity);
    list.Add(P(1));
    EXPECT_EQ(list.Capacity(), c.grown) << c.capacity;
  }
}

TEST(SystemList, RefusesOutOfBoundsWithListTexts) {
  TSystemList list;
  list.Add(P(1));
  EXPECT_EQ(ErrorText([&] { list.Items(1); }), "List index out of bounds (1)");
  EXPECT_EQ(ErrorText([&] { list.Insert(-1, nullptr); }), "List index out of bounds (-1)");
  EXPECT_EQ(ErrorText([&] { list.Delete(5); }), "List index out of bounds (5)");
  // Zero is refused here because the list still holds one item.
  EXPECT_EQ(ErrorText([&] { list.SetCapacity(0); }), "List capacity out of bounds (0)");
  EXPECT_EQ(ErrorText([&] { list.SetCapacity(262141); }), "List capacity out of bounds (262141)");
  EXPECT_EQ(ErrorText([&] { list.SetCount(-1); }), "List count out of bounds (-1)");
  TSystemList full;
  full.SetCount(TSystemList::kMaxListSize);
  // The message names the size growth asked for: 262140 plus a quarter of it, 65535, is 327675.
  EXPECT_EQ(ErrorText([&] { full.Add(nullptr); }), "List capacity out of bounds (327675)");
  EXPECT_EQ(full.Count(), TSystemList::kMaxListSize);
}

TEST(SystemList, InsertsDeletesAndMovesInPlace) {
  TSystemList list;
  for (int i = 1; i <= 5; ++i) list.Add(P(i));
  list.Insert(0, P(9));
  // An index equal to the count, 6 here, is valid and appends.
  list.Insert(6, P(8));
  EXPECT_EQ(Contents(list), "9 1 2 3 4 5 8 ");
  list.Delete(3);
  EXPECT_EQ(Contents(list), "9 1 2 4 5 8 ");
  list.Move(4, 0);  // to the front, as the caches do
  EXPECT_EQ(Contents(list), "5 9 1 2 4 8 ");
  // The target index applies after the item is taken out: without the 5, five items remain, so
  // index 5 is the end.
  list.Move(0, 5);
  EXPECT_EQ(Contents(list), "9 1 2 4 8 5 ");
  EXPECT_EQ(V(list.First()), 9);
  EXPECT_EQ(V(list.Last()), 5);
  EXPECT_EQ(list.IndexOf(P(4)), 3);
  // Shrinking and growing the count gives zeroed slots, not old items.
  list.SetCount(2);
  list.SetCount(4);
  EXPECT_EQ(Contents(list), "9 1 0 0 ");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
  EXPECT_EQ(list.List(), nullptr);
}

TEST(SystemList, SortsWithTheCallersComparison) {
  TSystemList list;
  uint32_t seed = 7;
  for (int i = 0; i < 500; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The fixed seed repeats the same data on each run, and 500 values below 100 must include
    // duplicates.
    list.Add(P((seed >> 8) % 100));
  }
  list.Sort([](void* a, void* b) { return static_cast<int>(V(a) - V(b)); });
  for (int i = 1; i < list.Count(); ++i) ASSERT_LE(V(list.Items(i - 1)), V(list.Items(i)));
}
