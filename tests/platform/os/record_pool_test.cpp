#include "platform/os/record_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t kRecord = 88;

struct Record {
  void* At;
  unsigned char Fill;
};

void FillAll(std::vector<Record>& records) {
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].Fill = static_cast<unsigned char>(i * 7 + 1);
    std::memset(records[i].At, records[i].Fill, kRecord);
  }
}

bool AllIntact(const std::vector<Record>& records) {
  for (const Record& r : records) {
    const auto* bytes = static_cast<const unsigned char*>(r.At);
    if (std::any_of(bytes, bytes + kRecord, [&](unsigned char b) { return b != r.Fill; })) return false;
  }
  return true;
}

}  // namespace

// Enough records for several blocks: none overlaps another, each is
// aligned, and records freed on another thread (as a window frees what a
// scan thread built) leave the rest intact and the pool usable.
TEST(RecordPool, RecordsOverSeveralBlocksStayApartAndFreeFromAnyThread) {
  TRecordPool pool(kRecord);
  const size_t count = 3 * TRecordPool::kBlockBytes / 96 + 17;
  std::vector<Record> records;
  for (size_t i = 0; i < count; ++i) records.push_back({pool.Allocate(), 0});
  for (const Record& r : records) EXPECT_EQ(reinterpret_cast<uintptr_t>(r.At) % 16, 0u);
  FillAll(records);
  EXPECT_TRUE(AllIntact(records));

  // Every other record, then all of the first half, from another thread.
  std::vector<Record> kept;
  std::thread([&] {
    for (size_t i = 0; i < records.size(); ++i) {
      if (i % 2 == 0 || i < records.size() / 2)
        pool.Free(records[i].At);
      else
        kept.push_back(records[i]);
    }
  }).join();
  EXPECT_TRUE(AllIntact(kept));

  std::vector<Record> more;
  for (size_t i = 0; i < count; ++i) more.push_back({pool.Allocate(), 0});
  FillAll(more);
  EXPECT_TRUE(AllIntact(more));
  EXPECT_TRUE(AllIntact(kept));
  for (const Record& r : kept) pool.Free(r.At);
  for (const Record& r : more) pool.Free(r.At);
  pool.Free(nullptr);
}
