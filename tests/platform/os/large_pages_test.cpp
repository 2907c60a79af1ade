#include "platform/os/large_pages.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tests/common/child_report.h"
#include "tests/common/mapped_size.h"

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

// Held to an address space with room for a block but not for twice its
// length, a block is still mapped, aligned to its length and writable.
TEST(LargePages, BlockIsMappedWhereTwiceItsLengthDoesNotFit) {
  if constexpr (kSanitizedHeap) GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit";
  constexpr size_t kBlock = size_t(2) << 20;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const unsigned long mapped = MappedBytes();
    if (mapped == 0) _exit(3);
    const rlim_t limit = mapped + kBlock + kBlock / 2;
    const rlimit space{limit, limit};
    if (setrlimit(RLIMIT_AS, &space) != 0) _exit(3);
    try {
      auto* block = static_cast<unsigned char*>(MapLargePageBlock(kBlock));
      if (reinterpret_cast<uintptr_t>(block) % kBlock != 0) _exit(1);
      std::memset(block, 0x5A, kBlock);
      _exit(block[kBlock - 1] == 0x5A ? 0 : 1);
    } catch (const std::bad_alloc&) {
      _exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not aligned or not kept, 2: refused, 3: no limit set";
}

// Memory counts as limited under a limit of the address space or of the
// data size, and where the system never overcommits (its setting read
// through a file put over the system's own in a private mount namespace).
TEST(LargePages, MemoryIsLimitedByEitherLimitOrASystemThatNeverOvercommits) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  struct TCase {
    const char* Name;
    int Limit;              // RLIMIT_AS, RLIMIT_DATA or -1
    const char* Overcommit;  // the system's setting
    bool Limited;
  };
  const TCase cases[] = {
      {"no limit, overcommit by guess", -1, "0\n", false},
      {"no limit, overcommit always", -1, "1\n", false},
      {"no limit, never overcommit", -1, "2\n", true},
      {"address space limited", RLIMIT_AS, "0\n", true},
      {"data size limited", RLIMIT_DATA, "0\n", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TChildReport report = ReportFromChild([&]() -> std::string {
      char setting[] = "/tmp/qn-overcommit-XXXXXX";
      const int fd = ::mkstemp(setting);
      if (fd < 0 || ::write(fd, c.Overcommit, std::strlen(c.Overcommit)) < 0) return "no setting file";
      ::close(fd);
      const bool mounted = ::unshare(CLONE_NEWNS) == 0 &&
                           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                           ::mount(setting, "/proc/sys/vm/overcommit_memory", nullptr, MS_BIND, nullptr) == 0;
      ::unlink(setting);
      if (!mounted) return "no private setting";
      if (c.Limit >= 0) {
        const rlimit limit{rlim_t(1) << 40, rlim_t(1) << 40};
        if (::setrlimit(c.Limit, &limit) != 0) return "no limit set";
      }
      return MemoryLimited() ? "limited" : "not limited";
    });
    EXPECT_EQ(report.text, c.Limited ? "limited" : "not limited");
  }
}
