// The services the main window lends to other parts: running a command
// line, secure deletion, whether a serial port is free, short names.
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/os/com_port_busy.h"
#include "platform/os/command_line.h"
#include "platform/os/short_names.h"
#include "platform/os/wipe_file.h"

namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/qn_services_XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(CommandLineTest, SplitsByThePlatformsQuotingRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"  prog   a\tb  ", {"prog", "a", "b"}},
      {R"(prog "a b" c)", {"prog", "a b", "c"}},
      {R"(prog a"b c"d)", {"prog", "ab cd"}},
      {R"(prog "say ""hi""")", {"prog", "say \"hi\""}},
      {R"(prog \"a\")", {"prog", "\"a\""}},
      {R"(prog a\\"b c")", {"prog", "a\\b c"}},
      {R"(prog C:\Dir\x.bat)", {"prog", "C:\\Dir\\x.bat"}},
      {R"(prog "")", {"prog", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLineTest, RunsWithoutAShellAndAnswersTheExitCode) {
  TempDir dir;
  EXPECT_EQ(RunCommandLineAndWait("/bin/sh -c \"exit 3\""), 3);
  EXPECT_EQ(RunCommandLineAndWait("/no/such/program arg"), -1);
  EXPECT_EQ(RunCommandLineAndWait("qn_no_such_program_anywhere"), -1);
  EXPECT_EQ(RunCommandLineAndWait("   "), -1);

  // Each argument arrives whole; shell syntax is plain text.
  const std::string out = dir.File("args.txt");
  const std::string touched = dir.File("touched");
  const std::string line = "/usr/bin/python3 -c \"import sys; open(sys.argv[1], 'w').write('|'.join(sys.argv[2:]))\" " +
                           out + " \"a b\" ; \"$(touch " + touched + ")\" `id`";
  ASSERT_EQ(RunCommandLineAndWait(line), 0);
  EXPECT_EQ(ReadFile(out), "a b|;|$(touch " + touched + ")|`id`");
  EXPECT_FALSE(fs::exists(touched));

  // 512 characters run; 513 are refused, never cut.
  std::string exact = "/bin/true " + std::string(512 - 10, 'x');
  ASSERT_EQ(exact.size(), 512u);
  EXPECT_EQ(RunCommandLineAndWait(exact), 0);
  EXPECT_EQ(RunCommandLineAndWait(exact + "x"), -1);
}

TEST(WipeFileTest, OverwritesEveryPassThenDeletes) {
  TempDir dir;
  struct Case {
    size_t size;
    int passes;
    size_t randomValues;
  };
  // Random values are counted: each written byte takes one.
  const Case cases[] = {{10, 7, 70}, {0, 7, 0}, {10, 0, 0}, {10, -2, 0}, {200000, 1, 200000}};
  for (const Case& c : cases) {
    const std::string name = dir.File("secret");
    WriteFile(name, std::string(c.size, 'S'));
    size_t calls = 0;
    std::string lastPass;
    WipeFileContents(name, c.passes, [&] {
      ++calls;
      return static_cast<uint32_t>(calls * 7919);
    });
    EXPECT_EQ(calls, c.randomValues) << c.size << " bytes, " << c.passes << " passes";
    EXPECT_FALSE(fs::exists(name));
  }
}

TEST(WipeFileTest, WrittenBytesLieInRangeAndKeepTheLength) {
  TempDir dir;
  const std::string name = dir.File("probe");
  const std::string link = dir.File("probe-link");
  WriteFile(name, std::string(10, 'S'));
  // A second name for the same file keeps its last content after the wipe
  // removes the first name; the clock-seeded generator is used.
  fs::create_hard_link(name, link);
  WipeFileContents(name, 7);
  EXPECT_FALSE(fs::exists(name));
  const std::string last = ReadFile(link);
  ASSERT_EQ(last.size(), 10u);
  for (unsigned char b : last) {
    EXPECT_GE(b, 10);
    EXPECT_LE(b, 129);
  }
}

TEST(WipeFileTest, MissingOrUnwritableFileRaisesAndStays) {
  TempDir dir;
  EXPECT_THROW(WipeFileContents(dir.File("missing"), 7), EInOutError);
  if (::geteuid() == 0) GTEST_SKIP() << "root may write a read-only file";
  const std::string name = dir.File("readonly");
  WriteFile(name, "keep");
  fs::permissions(name, fs::perms::owner_read);
  EXPECT_THROW(WipeFileContents(name, 1), EInOutError);
  EXPECT_EQ(ReadFile(name), "keep");
}

TEST(ComPortBusyTest, FreeHeldAndAbsentPorts) {
  int master = -1, slave = -1;
  char slaveName[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, slaveName, nullptr, nullptr), 0);
  ::setenv("QN_COM5", slaveName, 1);
  ::setenv("QN_COM6", "/dev/qn-no-such-port", 1);
  EXPECT_FALSE(ComPortBusy(5));
  EXPECT_TRUE(ComPortBusy(6));
  EXPECT_TRUE(ComPortBusy(0));

  // Another program holding the port: a lock, then the exclusive-use mode.
  int holder = ::open(slaveName, O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(ComPortBusy(5));
  ::flock(holder, LOCK_UN);
  EXPECT_FALSE(ComPortBusy(5));
  ::close(holder);
  ::close(slave);
  ::close(master);
  ::unsetenv("QN_COM5");
  ::unsetenv("QN_COM6");
}

TEST(ShortNamesTest, ExistingPathsStayMissingOnesAreEmpty) {
  TempDir dir;
  WriteFile(dir.File("a.txt"), "x");
  EXPECT_EQ(ShortPathName(dir.File("a.txt")), dir.File("a.txt"));
  EXPECT_EQ(ShortPathName(dir.File("")), dir.File(""));
  EXPECT_EQ(ShortPathName(dir.File("none")), "");
  EXPECT_EQ(ShortPathName(""), "");
}
