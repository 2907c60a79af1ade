// The current local time as a mail's Date header value (RFC 5322):
// "Mon, 14 Dec 2026 22:34:01 +0100", English day and month names whatever
// the user's locale, and the local zone's offset from UTC.
#pragma once

#include <ctime>
#include <string>

std::string OsMailDateNow();
// The same for a given moment (tests).
std::string OsMailDate(std::time_t moment);
