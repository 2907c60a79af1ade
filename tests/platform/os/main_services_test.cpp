// The services the main window lends to other parts: running a command
// line, secure deletion, whether a serial port is free, short names.
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    TWipeOptions options;
    options.Random = [&] {
      ++calls;
      return static_cast<uint32_t>(calls * 7919);
    };
    WipeFileContents(name, c.passes, options);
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

// Every pass writes [0, n) in place and reaches the disk before the next;
// the name goes last. Progress comes at each 1,024 bytes of a pass.
TEST(WipeFileTest, PassesCoverTheFileSyncEachAndDeleteLast) {
  TempDir dir;
  const std::string name = dir.File("secret");
  WriteFile(name, std::string(3000, 'S'));
  std::vector<std::string> steps;
  std::vector<std::pair<int32_t, int64_t>> progress;
  TWipeOptions options;
  options.Trace = [&](const char* step, int64_t offset, int64_t size) {
    steps.push_back(std::string(step) + " " + std::to_string(offset) + " " + std::to_string(size));
  };
  options.Progress = [&](int32_t pass, int64_t written) {
    progress.emplace_back(pass, written);
    return true;
  };
  EXPECT_TRUE(WipeFileContents(name, 2, options));
  EXPECT_EQ(steps, (std::vector<std::string>{"write 0 3000", "sync 0 0", "write 0 3000", "sync 0 0", "delete 0 0"}));
  EXPECT_EQ(progress, (std::vector<std::pair<int32_t, int64_t>>{{1, 1024}, {1, 2048}, {2, 1024}, {2, 2048}}));
  EXPECT_FALSE(fs::exists(name));
}

// Stopping in pass 3 of 10 leaves the file, whole in length, with the
// random bytes written so far.
TEST(WipeFileTest, StoppingLeavesTheFileAsWritten) {
  TempDir dir;
  const std::string name = dir.File("secret");
  WriteFile(name, std::string(3000, 'S'));
  TWipeOptions options;
  int32_t lastPass = 0;
  options.Progress = [&](int32_t pass, int64_t) {
    lastPass = pass;
    return pass < 3;
  };
  EXPECT_FALSE(WipeFileContents(name, 10, options));
  EXPECT_EQ(lastPass, 3);
  const std::string left = ReadFile(name);
  ASSERT_EQ(left.size(), 3000u);
  EXPECT_NE(left, std::string(3000, 'S'));
}

// Only a regular file is wiped: a link, a pipe or a folder is refused
// before anything is written, and a link's target keeps its bytes.
TEST(WipeFileTest, OnlyRegularFilesAreWiped) {
  TempDir dir;
  const std::string target = dir.File("target");
  WriteFile(target, "keep");
  fs::create_symlink(target, dir.File("link"));
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  fs::create_directory(dir.File("folder"));
  for (const char* name : {"link", "fifo", "folder"}) {
    try {
      WipeFileContents(dir.File(name), 3);
      ADD_FAILURE() << name << " was wiped";
    } catch (const EInOutError& e) {
      EXPECT_NE(e.Message().find("not a regular file"), std::string::npos) << e.Message();
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir.File(name)))) << name;
  }
  EXPECT_EQ(ReadFile(target), "keep");
}

// A read-only file is wiped by a user who may not write it: as root, who
// may, the folder and file are handed to nobody (65534) and the wipe runs
// as nobody in a child.
TEST(WipeFileTest, MissingOrUnwritableFileRaisesAndStays) {
  TempDir dir;
  EXPECT_THROW(WipeFileContents(dir.File("missing"), 7), EInOutError);
  const std::string name = dir.File("readonly");
  WriteFile(name, "keep");
  fs::permissions(name, fs::perms::owner_read);
  constexpr unsigned kNobody = 65534;
  if (::geteuid() == 0) {
    for (const std::string& owned : {dir.File(""), name}) ASSERT_EQ(::lchown(owned.c_str(), kNobody, kNobody), 0);
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                             ::setresuid(kNobody, kNobody, kNobody) != 0))
      ::_exit(100);
    try {
      WipeFileContents(name, 1);
    } catch (const EInOutError&) {
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the wipe did not raise, 100: no user change";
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
