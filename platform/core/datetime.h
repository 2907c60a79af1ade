// Dates and times of the run-time library. TDateTime counts days since
// 30 December 1899; its fraction is the time of day (for dates before that
// day the fraction still counts forwards from midnight: -1.25 is
// 29 December 1899 06:00). Years run from 1 to 9999.
//
// Text conversions read the process-wide FormatSettings or an explicit
// TFormatSettings. Failures raise EConvertError with these texts:
//   "'%s' is not a valid date", "'%s' is not a valid time",
//   "'%s' is not a valid date and time",
//   "Invalid argument to date encode", "Invalid argument to time encode".
#ifndef QN_PLATFORM_CORE_DATETIME_H
#define QN_PLATFORM_CORE_DATETIME_H

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/format_settings.h"
#include "platform/core/types.h"

constexpr double MSecsPerDay = 86400000.0;
constexpr int32_t SecsPerDay = 86400;
// Days from 1 January 0001 (day 1) to 30 December 1899.
constexpr int32_t DateDelta = 693594;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
void DecodeDate(TDateTime date, int& year, int& month, int& day);
// hour 0-23, minute and second 0-59, msec 0-999.
TDateTime EncodeTime(int hour, int minute, int second, int msec);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time);
void DecodeTime(TDateTime time, int& hour, int& minute, int& second, int& msec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime date);

// The local clock.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Dates are read in the order of the short date format (month-day-year,
// day-month-year or year-month-day) as two or three numbers joined by the
// date separator; with two numbers the year is the current one. A year of
// one or two digits is placed by TwoDigitYearCenturyWindow. Times are
// hour[:minute[:second[.msec]]] with an optional AM/PM (the settings'
// strings or "AM"/"PM"/"A"/"P") before or after. Blanks may surround the
// parts; nothing else may follow.
TDateTime StrToDate(std::string_view s);
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs);
TDateTime StrToTime(std::string_view s);
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs);
// A date, a date followed by a time, or a time alone.
TDateTime StrToDateTime(std::string_view s);
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs);
bool TryStrToDate(std::string_view s, TDateTime& value);
bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs);
bool TryStrToTime(std::string_view s, TDateTime& value);
bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs);
bool TryStrToDateTime(std::string_view s, TDateTime& value);
bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& fs);

// Short date format; long time format; the date, and the time unless it is
// midnight.
std::string DateToStr(TDateTime date);
std::string DateToStr(TDateTime date, const TFormatSettings& fs);
std::string TimeToStr(TDateTime time);
std::string TimeToStr(TDateTime time, const TFormatSettings& fs);
std::string DateTimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs);

// Picture formatting, specifiers without regard to case:
//   c short date + long time; d dd ddd dddd; ddddd short date, dddddd long
//   date; m mm mmm mmmm (month, or minute right after h/hh); yy yyyy;
//   h hh n nn s ss z zzz; t short time, tt long time; am/pm a/p ampm
//   (settings' strings; with any of them hours run 1-12); "/" date separator;
//   ":" time separator; '...' and "..." literal text.
std::string FormatDateTime(std::string_view format, TDateTime value);
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& fs);

#endif  // QN_PLATFORM_CORE_DATETIME_H
