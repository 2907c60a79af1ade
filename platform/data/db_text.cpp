/*
 * Forwards number, date and case-insensitive text conversions to the core runtime, so callers
 * share its formatting and errors, and fills simple message templates. The timestamp functions
 * translate between day-count doubles and pairs of day number and milliseconds.
 * DateTimeToTimeStamp followed by TimeStampToMSecs gives the single-number form, and
 * MSecsToTimeStamp followed by TimeStampToDateTime leads back.
 */
#include "platform/data/db_text.h"

#include <cmath>

#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/strings.h"
#include "platform/core/sysutils.h"

namespace dbtext {

std::string IntText(int64_t v) { return IntToStr(v); }
bool TryParseInt(std::string_view s, int64_t& v) { return TryStrToInt64(s, v); }
int64_t ParseInt(std::string_view s) { return StrToInt64(s); }
std::string FloatText(double v) { return FloatToStr(v); }
std::string FixedText(double v, int decimals) { return FloatToStrF(v, ffFixed, 15, decimals); }
bool TryParseFloat(std::string_view s, double& v) { return TryStrToFloat(s, v); }
double ParseFloat(std::string_view s) { return StrToFloat(s); }
std::string CurrText(Currency v) { return CurrToStr(v); }
Currency ParseCurr(std::string_view s) { return StrToCurr(s); }
Currency DoubleToCurr(double v) { return DoubleToCurrency(v); }
std::string DateText(TDateTime v) { return DateToStr(v); }
std::string TimeText(TDateTime v) { return TimeToStr(v); }
std::string DateTimeText(TDateTime v) { return DateTimeToStr(v); }
TDateTime ParseDate(std::string_view s) { return StrToDate(s); }
TDateTime ParseTime(std::string_view s) { return StrToTime(s); }
TDateTime ParseDateTime(std::string_view s) { return StrToDateTime(s); }
int CompareText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b); }
bool SameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }
std::string UpperCase(std::string_view s) { return AnsiUpperCase(s); }

// Scans the template once, so a percent sign inside an argument is copied as it is. With no
// arguments left a placeholder stays in the output unchanged, as does an unknown one or a lone %
// at the end.
std::string Fmt(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto it = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      char k = format[i + 1];
      if (k == '%') {
        out += '%';
        ++i;
        continue;
      }
      if ((k == 's' || k == 'd' || k == 'g') && it != args.end()) {
        out += *it++;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

}  // namespace dbtext

TTimeStamp DateTimeToTimeStamp(TDateTime v) {
  // Milliseconds rounded to the nearest; the time of day counts away from
  // 30 December 1899 for negative values, as the fraction does.
  double whole = std::trunc(v);
  double ms = std::round(std::fabs(v - whole) * kMSecsPerDay);
  int32_t date = static_cast<int32_t>(whole) + kDateDelta;
  // Rounding can reach a full day: 1.9999999999 gives 86400000 ms, which becomes 0 ms on the
  // following day, so Time stays below one day.
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    date += v < 0 ? -1 : 1;
  }
  return TTimeStamp{static_cast<int32_t>(ms), date};
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
  double days = static_cast<double>(ts.Date - kDateDelta);
  double frac = static_cast<double>(ts.Time) / kMSecsPerDay;
  return days < 0 ? days - frac : days + frac;
}

double TimeStampToMSecs(const TTimeStamp& ts) {
  return static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  // floor keeps the remainder at zero or above for a negative count too: -1 ms becomes day -1 with
  // 86399999 ms.
  double days = std::floor(msecs / kMSecsPerDay);
  return TTimeStamp{static_cast<int32_t>(msecs - days * kMSecsPerDay), static_cast<int32_t>(days)};
}
