// Text conversions the dataset layer needs (numbers, dates, case-insensitive
// comparison), gathered in one place so fields and variants format and
// parse alike, all under the process-wide FormatSettings.
#ifndef QN_PLATFORM_DATA_DB_TEXT_H
#define QN_PLATFORM_DATA_DB_TEXT_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace dbtext {

std::string IntText(int64_t v);
// Raises EConvertError "'%s' is not a valid integer value".
int64_t ParseInt(std::string_view s);
bool TryParseInt(std::string_view s, int64_t& v);
// Up to 15 significant digits, no exponent for ordinary magnitudes.
std::string FloatText(double v);
// Up to 15 significant digits with a fixed number of decimals (ffFixed).
std::string FixedText(double v, int decimals);
// Raises EConvertError "'%s' is not a valid floating point value".
double ParseFloat(std::string_view s);
bool TryParseFloat(std::string_view s, double& v);
std::string CurrText(Currency v);
Currency ParseCurr(std::string_view s);
Currency DoubleToCurr(double v);

// "M/d/yyyy", "h:mm:ss AM" and both joined (time left out at midnight).
std::string DateText(TDateTime v);
std::string TimeText(TDateTime v);
std::string DateTimeText(TDateTime v);
// Raise EConvertError "'%s' is not a valid date" / "... time" / "... date and time".
TDateTime ParseDate(std::string_view s);
TDateTime ParseTime(std::string_view s);
TDateTime ParseDateTime(std::string_view s);

// Case-insensitive comparison under Windows-1252.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
std::string UpperCase(std::string_view s);

// Replaces each %s / %d in order with args (already texts); unlike Format
// it never fails on a text where a number was expected.
std::string Fmt(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace dbtext

// Day numbers and millisecond counts of the class library's native field
// forms: a date is the number of days since 1 January of year 1 plus one
// (30 December 1899 is day 693594), a time the milliseconds since midnight,
// a timestamp days * 86400000 + milliseconds as a double.
constexpr int32_t kDateDelta = 693594;
constexpr int32_t kMSecsPerDay = 86400000;
struct TTimeStamp {
  int32_t Time;  // milliseconds since midnight
  int32_t Date;  // day number
};
TTimeStamp DateTimeToTimeStamp(TDateTime v);
TDateTime TimeStampToDateTime(const TTimeStamp& ts);
double TimeStampToMSecs(const TTimeStamp& ts);
TTimeStamp MSecsToTimeStamp(double msecs);

#endif  // QN_PLATFORM_DATA_DB_TEXT_H
