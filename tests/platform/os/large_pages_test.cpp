#include "platform/os/large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// After the heap's reserve (asked twice, as a second caller would), what is
// allocated keeps what is written in it: small objects by the thousand,
// buffers of a few megabytes and one past the size the heap keeps, each
// freed and taken again.
TEST(LargePages, ReservedHeapKeepsWhatIsWrittenInEverySize) {
  auto before = std::make_unique<std::vector<uint32_t>>(1000, 0xC0FFEEu);
  ReserveLargePageHeap(size_t(16) << 20);
  ReserveLargePageHeap(size_t(16) << 20);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<uint64_t[]>> small;
    for (uint64_t i = 0; i < 20000; ++i) {
      small.push_back(std::make_unique<uint64_t[]>(3));
      small.back()[0] = small.back()[2] = i;
    }
    std::vector<std::pair<unsigned char*, size_t>> large;
    for (size_t bytes : {size_t(1) << 20, size_t(5) << 20, size_t(20) << 20, size_t(48) << 20}) {
      auto* p = static_cast<unsigned char*>(std::malloc(bytes));
      ASSERT_NE(p, nullptr);
      std::memset(p, int(bytes >> 20), bytes);
      large.emplace_back(p, bytes);
    }
    for (uint64_t i = 0; i < small.size(); ++i) ASSERT_TRUE(small[i][0] == i && small[i][2] == i) << i;
    for (auto [p, bytes] : large) {
      for (size_t at = 0; at < bytes; at += 4093) ASSERT_EQ(p[at], (unsigned char)(bytes >> 20)) << at;
      std::free(p);
    }
  }
  for (uint32_t v : *before) ASSERT_EQ(v, 0xC0FFEEu);
}
