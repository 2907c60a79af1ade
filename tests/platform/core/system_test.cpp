#include "platform/core/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/core/files.h"
#include "platform/core/process.h"
#include "platform/core/sync.h"

TEST(System, CriticalSectionIsReentrantAndExcludesOtherThreads) {
  TCriticalSection section;
  TCriticalSectionGuard outer(section);
  {
    TCriticalSectionGuard inner(section);  // the holder may enter again
  }
  bool otherEntered = true;
  std::thread other([&] { otherEntered = section.TryEnter(); });
  other.join();
  EXPECT_FALSE(otherEntered);
}

TEST(System, ThreadIdsDiffer) {
  uint32_t mine = GetCurrentThreadId();
  uint32_t theirs = 0;
  std::thread other([&] { theirs = GetCurrentThreadId(); });
  other.join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(mine, theirs);
}

TEST(System, CurrentDirectoryRoundTrip) {
  std::string saved = GetCurrentDir();
  std::string pattern = (std::filesystem::temp_directory_path() / "qnsyXXXXXX").string();
  std::string dir = ::mkdtemp(pattern.data());
  ASSERT_EQ(SetCurrentDir(dir), 0u);
  EXPECT_EQ(GetCurrentDir(), std::filesystem::canonical(dir).string());
  EXPECT_EQ(SetCurrentDir(dir + "/none"), ERROR_PATH_NOT_FOUND);
  ASSERT_EQ(SetCurrentDir(saved), 0u);
  std::filesystem::remove_all(dir);
}

TEST(System, ZeroAllocGivesZeros) {
  EXPECT_EQ(ZeroAlloc(0), nullptr);
  auto* p = static_cast<unsigned char*>(ZeroAlloc(64));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  std::free(p);
}

TEST(Process, RunsAProgramAndReturnsItsExitCode) {
  int exitCode = -1;
  EXPECT_EQ(RunProcessAndWait({"sh", "-c", "exit 7"}, "", &exitCode), 0u);
  EXPECT_EQ(exitCode, 7);
  // Arguments are passed as they are, never read by a shell.
  EXPECT_EQ(RunProcessAndWait({"test", "a;exit 3", "=", "a;exit 3"}, "", &exitCode), 0u);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(RunProcessAndWait({"no-such-program-qn"}, "", &exitCode), ERROR_FILE_NOT_FOUND);
}
