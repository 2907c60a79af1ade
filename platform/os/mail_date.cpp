/*
 * Breaks a moment into local time and prints its fields through fixed name tables, since strftime
 * would take day and month names from the locale.
 */
#include "platform/os/mail_date.h"

#include <cstdio>
#include <cstdlib>

std::string OsMailDate(std::time_t moment) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&moment, &local);
  const long offset = local.tm_gmtoff / 60;
  // The sign is printed apart from the size, so an offset under an hour keeps it: -1800 seconds
  // becomes -30 minutes, printed "-0030".
  const long zone = std::labs(offset);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[local.tm_wday % 7],
                local.tm_mday, months[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, offset < 0 ? '-' : '+', zone / 60, zone % 60);
  return text;
}

std::string OsMailDateNow() { return OsMailDate(std::time(nullptr)); }
