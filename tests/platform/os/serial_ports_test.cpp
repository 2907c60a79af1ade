// Serial ports shared as Linux serial programs share them: the exclusive-use
// mode of another program is honoured and left in place, UUCP lock files are
// honoured, written, removed and taken over when stale, and a folder is no
// port. Ports are pseudo-terminals; lock files go to a private folder.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/core/files.h"
#include "platform/os/com_port_busy.h"
#include "platform/os/serial_device.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string PidText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// The id as some older programs write it: four bytes in the machine's order.
std::string BinaryPid(pid_t pid) {
  const int32_t id = static_cast<int32_t>(pid);
  return std::string(reinterpret_cast<const char*>(&id), sizeof id);
}

// A process id that is certainly gone: a child that has ended and was reaped.
pid_t GonePid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A pty as port COM7, and a private lock folder.
class SerialPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128] = {};
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
    ::setenv("QN_COM7", name, 1);
    locks_ = fs::temp_directory_path() / ("qn_serial_locks_" + std::to_string(::getpid()));
    fs::create_directories(locks_);
    SetSerialLockFolder(locks_);
    lockFile_ = SerialLockFile(path_);
  }
  void TearDown() override {
    SetSerialLockFolder("/var/lock");
    ::unsetenv("QN_COM7");
    ::close(slave_);
    ::close(master_);
    fs::remove_all(locks_);
  }
  int master_ = -1, slave_ = -1;
  std::string path_, locks_, lockFile_;
};

TEST_F(SerialPorts, AnotherProgramsExclusiveHoldIsHonouredAndKept) {
  int holder = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
  uint32_t error = 0;
  int fd = SerialOpen(path_, error);
  if (fd >= 0) SerialClose(fd);
  EXPECT_LT(fd, 0) << "opened a port another program holds exclusively";
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(ComPortBusy(7));
  int exclusive = 0;
  ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "the other program's hold was cleared";
  EXPECT_FALSE(fs::exists(lockFile_));
  ::close(holder);
}

TEST_F(SerialPorts, OurOpenWritesTheLockFileAndItsCloseDropsWhatItSet) {
  uint32_t error = 0;
  int fd = SerialOpen(path_, error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_EQ(fs::path(lockFile_).filename().string(), "LCK.." + path_.substr(5, 3) + "_" + path_.substr(9));
  EXPECT_EQ(ReadText(lockFile_), PidText(::getpid()));
  EXPECT_TRUE(ComPortBusy(7));  // a port held by this program's session reads as used
  int exclusive = 0;
  ASSERT_EQ(::ioctl(slave_, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  EXPECT_TRUE(SerialClose(fd));
  EXPECT_FALSE(fs::exists(lockFile_));
  ASSERT_EQ(::ioctl(slave_, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_FALSE(ComPortBusy(7));
}

// The port check and the open judge a lock file one way: busy where the
// open refuses, free where the open takes the lock over. A lock file that
// names no living process (a gone one, or none: empty, garbage, part of an
// id) is being written while it is new, and stale once old; four bytes of
// garbage are no binary id that could free the port at once.
TEST_F(SerialPorts, LockFilesOfLiveProcessesAreHonouredStaleOnesTakenOver) {
  struct {
    const char* name;
    std::string content;
    int ageSeconds;
    bool busy;
  } cases[] = {
      {"live, ASCII", PidText(::getppid()), 0, true},
      {"live, no padding", std::to_string(::getppid()) + "\n", 0, true},
      {"live, old", PidText(::getppid()), 3600, true},
      // Four bytes: text when they read as text, else the id in binary.
      {"live, four bytes of text", "  1\n", 0, true},
      {"live, four digits", "0001", 0, true},
      {"live, binary", BinaryPid(::getppid()), 0, true},
      // Blanks, CR and LF around the digits are text.
      {"live, CR", " " + std::to_string(::getppid()) + "\r", 0, true},
      {"live, CR LF", std::to_string(::getppid()) + "\r\n", 0, true},
      {"live, four bytes with a CR", "  1\r", 0, true},
      {"stale, binary", BinaryPid(GonePid()), 60, false},
      {"stale, ASCII", PidText(GonePid()), 60, false},
      {"stale, ASCII with a CR", " " + std::to_string(GonePid()) + "\r", 60, false},
      {"garbage, old", "no process\n", 60, false},
      {"empty, old", "", 60, false},
      {"zero, old", PidText(0), 60, false},
      {"four bytes of garbage, old", "LCK\n", 60, false},
      {"empty, being written", "", 0, true},
      {"garbage, being written", "LCK", 1, true},
      {"four bytes of garbage, being written", "LCK\n", 0, true},
      {"four bytes, letters and newlines, being written", "ab\n\n", 0, true},
      {"four blanks, being written", "    ", 0, true},
      {"digits after garbage, being written", "pid 1\n", 0, true},
      {"gone process, being written", PidText(GonePid()), 2, true},
      {"gone process in binary, being written", BinaryPid(GonePid()), 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(lockFile_, c.content);
    fs::last_write_time(lockFile_, fs::file_time_type::clock::now() - std::chrono::seconds(c.ageSeconds));
    EXPECT_EQ(ComPortBusy(7), c.busy);
    uint32_t error = 0;
    int fd = SerialOpen(path_, error);
    if (c.busy) {
      EXPECT_LT(fd, 0);
      EXPECT_EQ(error, ERROR_ACCESS_DENIED);
      EXPECT_EQ(ReadText(lockFile_), c.content);  // another program's lock stays
    } else {
      ASSERT_GE(fd, 0) << error;
      EXPECT_EQ(ReadText(lockFile_), PidText(::getpid()));
      SerialClose(fd);
      EXPECT_FALSE(fs::exists(lockFile_));
    }
    fs::remove(lockFile_);
  }
}

TEST_F(SerialPorts, AFolderOrAMissingPathIsNoPort) {
  for (const std::string& path : {locks_, locks_ + "/none", locks_ + "/none/tty"}) {
    SCOPED_TRACE(path);
    uint32_t error = 0;
    EXPECT_LT(SerialOpen(path, error), 0);
    EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) << error;
  }
  EXPECT_TRUE(fs::is_empty(locks_));
}

}  // namespace
