#include "platform/os/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "platform/core/files.h"

namespace {

// 25569 days lie between 30 December 1899 and 1 January 1970.
constexpr double kUnixEpochDays = 25569.0;

TDateTime FromTime(const timespec& t) {
  tm local{};
  time_t secs = t.tv_sec;
  localtime_r(&secs, &local);
  // The local wall-clock time as if it were UTC gives the day count of the
  // local date and time.
  double wall = static_cast<double>(secs + local.tm_gmtoff) + t.tv_nsec / 1e9;
  return kUnixEpochDays + wall / 86400.0;
}

timespec ToTime(TDateTime date) {
  double wall = (date - kUnixEpochDays) * 86400.0;
  double whole = std::floor(wall);
  time_t w = static_cast<time_t>(whole);
  // mktime reads the zone's file again at every call, which extracting many
  // files would pay once a file. The offset from UTC found last serves where
  // localtime_r (which reads the file once) confirms it for this date; a
  // date across a change of offset goes through mktime.
  thread_local long lastOffset = 0;
  thread_local bool offsetKnown = false;
  time_t secs = w - lastOffset;
  tm local{};
  if (!offsetKnown || localtime_r(&secs, &local) == nullptr || local.tm_gmtoff != lastOffset) {
    gmtime_r(&w, &local);
    local.tm_isdst = -1;
    secs = mktime(&local);
    tm found{};
    offsetKnown = secs != static_cast<time_t>(-1) && localtime_r(&secs, &found) != nullptr &&
                  secs + found.tm_gmtoff == w;
    if (offsetKnown) lastOffset = found.tm_gmtoff;
  }
  timespec t{};
  t.tv_sec = secs;
  t.tv_nsec = static_cast<long>(std::lround((wall - whole) * 1e3)) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

// A day count a file can carry: years 1 to 9999 (a damaged or hostile
// date would otherwise overflow the conversion to seconds).
bool Representable(TDateTime date) { return std::isfinite(date) && date >= -693593.0 && date < 2958466.0; }

}  // namespace

uint32_t GetFileDate(std::string_view name, TDateTime* date) {
  struct stat st {};
  if (stat(ResolveFileName(name).c_str(), &st) != 0) return WinErrorFromErrno(errno);
  *date = FromTime(st.st_mtim);
  return 0;
}

uint32_t SetFileDate(std::string_view name, TDateTime date) {
  if (!Representable(date)) return ERROR_INVALID_PARAMETER;
  timespec times[2] = {{0, UTIME_OMIT}, ToTime(date)};
  if (utimensat(AT_FDCWD, ResolveFileName(name).c_str(), times, 0) != 0) return WinErrorFromErrno(errno);
  return 0;
}

uint32_t SetFileDateOf(int handle, TDateTime date) {
  if (!Representable(date)) return ERROR_INVALID_PARAMETER;
  timespec times[2] = {{0, UTIME_OMIT}, ToTime(date)};
  if (futimens(handle, times) != 0) return WinErrorFromErrno(errno);
  return 0;
}
