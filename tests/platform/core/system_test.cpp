#include "platform/core/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <unistd.h>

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

TEST(Process, WritesStandardOutputToAFileAndStartsDetached) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qnproc" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int exitCode = -1;
  const std::string out = (dir / "out.txt").string();
  EXPECT_EQ(RunProcessAndWait({"printf", "%s|", "a b", "$(x);`y`"}, "", &exitCode, out), 0u);
  EXPECT_EQ(exitCode, 0);
  std::string text;
  {
    std::FILE* f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[256];
    text.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
    std::fclose(f);
  }
  EXPECT_EQ(text, "a b|$(x);`y`|");
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Detached: the program runs in the working folder with each argument
  // unchanged; it renames its output into place once written.
  EXPECT_EQ(StartProcessDetached({"sh", "-c", "printf '%s\\n' \"$@\" > got.tmp && mv got.tmp got", "sh",
                                  "one two", "'q\";$(z)"},
                                 dir.string()),
            0u);
  const fs::path got = dir / "got";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(got) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_TRUE(fs::exists(got));
  {
    std::FILE* f = std::fopen(got.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[256];
    text.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
    std::fclose(f);
  }
  EXPECT_EQ(text, "one two\n'q\";$(z)\n");
  EXPECT_EQ(StartProcessDetached({"no-such-program-qn"}, ""), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(StartProcessDetached({"sh"}, (dir / "missing").string()), ERROR_FILE_NOT_FOUND);

  // Watched: the exit status arrives on the pipe once the program ends,
  // a signal as 128 + its number; a failed start hands back no pipe.
  for (const auto& [script, expected] : {std::pair<const char*, int>{"exit 3", 3}, {"kill -TERM $$", 128 + 15}}) {
    int report = -1;
    ASSERT_EQ(StartProcessDetached({"sh", "-c", script}, dir.string(), &report), 0u) << script;
    ASSERT_GE(report, 0);
    int code = -1;
    EXPECT_EQ(::read(report, &code, sizeof code), static_cast<ssize_t>(sizeof code)) << script;
    EXPECT_EQ(code, expected) << script;
    ::close(report);
  }
  int none = -1;
  EXPECT_EQ(StartProcessDetached({"sh"}, (dir / "missing").string(), &none), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(none, -1);
  fs::remove_all(dir);
}

// Reads a whole file (empty when missing).
static std::string ReadAll(const std::string& name) {
  std::string text;
  if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

TEST(Process, OptionsGiveVariablesInputAndASecretOnItsOwnDescriptor) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qnopts" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string out = (dir / "out.txt").string();
  int exitCode = -1;

  // Variables are added or replace ours; the secret arrives on descriptor 3
  // and nowhere in the arguments; input is fed whole, even past a pipe's
  // buffer.
  TRunOptions options;
  options.Environment = {"QN_A=one two", "HOME=/nowhere"};
  options.SecretFd = 3;
  options.Secret = "pa$s \"phrase\"";
  options.HasInput = true;
  options.Input = std::string(200000, 'x') + "END";
  options.OutputFile = out;
  ASSERT_EQ(RunProcessAndWait({"sh", "-c",
                               "printf '%s|%s|' \"$QN_A\" \"$HOME\"; cat <&3; printf '|'; "
                               "wc -c | tr -d ' \\n'; printf '|%s' \"$*\"",
                               "sh"},
                              "", &exitCode, options),
            0u);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(ReadAll(out), "one two|/nowhere|pa$s \"phrase\"|200003|");

  // Without input the program reads an empty standard input, never ours,
  // so a program that asks cannot wait for an answer.
  TRunOptions quiet;
  quiet.OutputFile = out;
  ASSERT_EQ(RunProcessAndWait({"sh", "-c", "read line; echo \"rc=$?\""}, "", &exitCode, quiet), 0u);
  EXPECT_EQ(ReadAll(out), "rc=1\n");

  // A program that ends without reading what it was given: the run still
  // ends and reports its exit code.
  TRunOptions ignored;
  ignored.HasInput = true;
  ignored.Input = std::string(1 << 20, 'y');
  ignored.SecretFd = 3;
  ignored.Secret = "s";
  ASSERT_EQ(RunProcessAndWait({"sh", "-c", "exit 4"}, "", &exitCode, ignored), 0u);
  EXPECT_EQ(exitCode, 4);
  EXPECT_EQ(RunProcessAndWait({"no-such-program-qn"}, "", &exitCode, ignored), ERROR_FILE_NOT_FOUND);
  fs::remove_all(dir);
}
