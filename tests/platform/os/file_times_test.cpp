#include "platform/os/file_times.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/core/datetime.h"

namespace {

// Runs the test in a zone that changes its offset twice a year, and puts
// the process's zone back after it.
class ZoneWithSummerTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    dir_ = std::filesystem::temp_directory_path() / ("qn_file_times_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string File(const std::string& name) const {
    std::string path = (dir_ / name).string();
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    return path;
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
  std::filesystem::path dir_;
};

// The seconds since 1970 the system's own conversion gives a local time.
time_t SystemSeconds(int year, int month, int day, int hour, int minute, int second) {
  tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return mktime(&local);
}

}  // namespace

// Dates are set one after another, so each row is converted after the row
// before it: summer after winter and back, both sides of each change, the
// hour the clocks skip, and the hour that happens twice.
TEST_F(ZoneWithSummerTime, DatesSetOneAfterAnotherMatchTheSystemsConversion) {
  struct Row {
    int year, month, day, hour, minute, second;
  };
  const Row rows[] = {
      {2024, 1, 15, 12, 0, 0},  {2024, 7, 15, 12, 0, 0},  {2024, 1, 16, 8, 30, 0},  {2024, 3, 31, 1, 59, 59},
      {2024, 3, 31, 3, 0, 0},   {2024, 3, 31, 2, 30, 0},  {2024, 10, 27, 1, 59, 59}, {2024, 10, 27, 3, 0, 0},
      {2024, 10, 27, 2, 30, 0}, {1999, 12, 31, 23, 59, 59}, {2038, 6, 1, 0, 0, 0},   {2024, 7, 16, 0, 0, 1},
  };
  int n = 0;
  for (const Row& r : rows) {
    const std::string name = File("f" + std::to_string(n++));
    const TDateTime date = EncodeDate(r.year, r.month, r.day) + EncodeTime(r.hour, r.minute, r.second, 0);
    ASSERT_EQ(SetFileDate(name, date), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    const time_t expected = SystemSeconds(r.year, r.month, r.day, r.hour, r.minute, r.second);
    const std::string row = std::to_string(r.year) + "-" + std::to_string(r.month) + "-" + std::to_string(r.day) +
                            " " + std::to_string(r.hour) + ":" + std::to_string(r.minute);
    if (r.month == 10 && r.day == 27 && r.hour == 2) {
      // Twice that morning: either is the time asked for.
      EXPECT_TRUE(st.st_mtim.tv_sec == expected || st.st_mtim.tv_sec == expected + 3600 ||
                  st.st_mtim.tv_sec == expected - 3600)
          << row;
      tm back{};
      localtime_r(&st.st_mtim.tv_sec, &back);
      EXPECT_EQ(back.tm_hour, 2) << row;
      continue;
    }
    EXPECT_EQ(st.st_mtim.tv_sec, expected) << row;
    TDateTime read = 0;
    ASSERT_EQ(GetFileDate(name, &read), 0u);
    if (!(r.month == 3 && r.day == 31 && r.hour == 2)) EXPECT_NEAR(read, date, 1.0 / 86400 / 2) << row;
  }
}
