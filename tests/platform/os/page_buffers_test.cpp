#include "platform/os/page_buffers.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <new>
#include <vector>

#include "tests/common/mapped_size.h"

namespace {

bool Filled(const void* p, unsigned char fill) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  return std::all_of(bytes, bytes + kPageBufferBytes, [&](unsigned char b) { return b == fill; });
}

}  // namespace

// Buffers enough for several blocks do not overlap and keep what was
// written in them while others are freed and handed out again (on another
// thread too); a freed buffer is the next one handed out.
TEST(PageBuffers, BuffersOverSeveralBlocksStayApartAndComeBackAfterFree) {
  const size_t count = 3 * (size_t{2} << 20) / kPageBufferBytes + 5;
  std::vector<void*> buffers;
  for (size_t i = 0; i < count; ++i) {
    buffers.push_back(AllocatePageBuffer());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffers.back()) % 16, 0u);
    std::memset(buffers.back(), static_cast<int>(i % 251), kPageBufferBytes);
  }
  std::set<uintptr_t> starts;
  for (void* p : buffers) starts.insert(reinterpret_cast<uintptr_t>(p));
  ASSERT_EQ(starts.size(), count);
  for (auto it = starts.begin(); std::next(it) != starts.end(); ++it) EXPECT_GE(*std::next(it) - *it, kPageBufferBytes);

  void* freed = buffers[7];
  FreePageBuffer(freed);
  void* again = AllocatePageBuffer();
  EXPECT_EQ(again, freed);
  std::memset(again, 7 % 251, kPageBufferBytes);

  std::thread([&] {
    for (size_t i = 0; i < count; i += 2) FreePageBuffer(buffers[i]);
    FreePageBuffer(nullptr);
  }).join();
  std::vector<void*> more;
  for (size_t i = 0; i < count / 2; ++i) {
    more.push_back(AllocatePageBuffer());
    std::memset(more.back(), 0xEE, kPageBufferBytes);
  }
  for (size_t i = 1; i < count; i += 2) EXPECT_TRUE(Filled(buffers[i], static_cast<unsigned char>(i % 251))) << i;
  for (size_t i = 1; i < count; i += 2) FreePageBuffer(buffers[i]);
  for (void* p : more) FreePageBuffer(p);
}

// A container takes a page buffer for storage of a quarter of one up to a
// whole one, and the heap's for any other; what it holds survives growth
// from one to the other and copies.
TEST(PageBuffers, ContainersKeepTheirBytesAcrossEverySize) {
  std::vector<uint8_t, TPageBufferAllocator<uint8_t>> keys;
  std::vector<uint8_t> model;
  for (size_t size : {size_t{10}, kPageBufferBytes / 4, kPageBufferBytes - 13, kPageBufferBytes,
                      kPageBufferBytes + 1, 3 * kPageBufferBytes, size_t{100}}) {
    SCOPED_TRACE(size);
    const size_t before = keys.size();
    keys.resize(size);
    model.resize(size);
    for (size_t i = before; i < size; ++i) keys[i] = model[i] = static_cast<uint8_t>(i * 31 + size);
    auto copy = keys;
    keys.shrink_to_fit();
    EXPECT_TRUE(std::equal(keys.begin(), keys.end(), model.begin(), model.end()));
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), model.begin(), model.end()));
  }
}

// Held to an address space one megabyte above what it maps, a program
// still gets buffers from that megabyte: once the buffers freed and carved
// before are used up, it maps blocks no longer than that megabyte can hold
// (a block of large pages' length would be refused whole).
TEST(PageBuffers, UnderALimitBuffersFillTheLastMegabyte) {
  if constexpr (kSanitizedHeap) GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit";
  constexpr size_t kMegabyte = size_t{1} << 20;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<void*> buffers;
    buffers.reserve(8192);
    const unsigned long mapped = MappedBytes();
    if (mapped == 0) _exit(3);
    const rlimit space{mapped + kMegabyte, mapped + kMegabyte};
    if (setrlimit(RLIMIT_AS, &space) != 0) _exit(3);
    try {
      while (buffers.size() < buffers.capacity()) {
        buffers.push_back(AllocatePageBuffer());
        std::memset(buffers.back(), 0x5A, kPageBufferBytes);
      }
    } catch (const std::bad_alloc&) {
    }
    // Half of the megabyte at least is carved into buffers, each kept.
    if (MappedBytes() < mapped + kMegabyte / 2) _exit(1);
    for (void* p : buffers)
      if (!Filled(p, 0x5A)) _exit(2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the megabyte was left unused, 2: a buffer lost its bytes, 3: no limit set";
}
