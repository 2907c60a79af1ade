#include "platform/data/db_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/core/exceptions.h"

namespace dbtext {

namespace {

std::string_view Strip(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

unsigned char UpperByte(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
  }
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Day number (1 January of year 1 = 1) of a calendar date.
int32_t DayNumber(int y, int m, int d) {
  int64_t n = 0;
  int yy = y - 1;
  n = int64_t{yy} * 365 + yy / 4 - yy / 100 + yy / 400;
  for (int i = 1; i < m; ++i) n += DaysIn(y, i);
  return static_cast<int32_t>(n + d);
}

void SplitDay(int32_t day, int& y, int& m, int& d) {
  // Walk 400-, 100-, 4- and 1-year cycles from day 1.
  int32_t n = day - 1;
  y = 1;
  y += 400 * (n / 146097);
  n %= 146097;
  int c = n / 36524;
  if (c == 4) c = 3;
  y += 100 * c;
  n -= c * 36524;
  y += 4 * (n / 1461);
  n %= 1461;
  int k = n / 365;
  if (k == 4) k = 3;
  y += k;
  n -= k * 365;
  m = 1;
  while (n >= DaysIn(y, m)) n -= DaysIn(y, m++);
  d = n + 1;
}

bool ReadNumber(std::string_view& s, int& value, int maxDigits) {
  int digits = 0;
  value = 0;
  while (!s.empty() && s.front() >= '0' && s.front() <= '9' && digits < maxDigits) {
    value = value * 10 + (s.front() - '0');
    s.remove_prefix(1);
    ++digits;
  }
  return digits > 0;
}

bool TryDate(std::string_view s, TDateTime& v) {
  s = Strip(s);
  int m, d, y;
  if (!ReadNumber(s, m, 2) || s.empty() || s.front() != '/') return false;
  s.remove_prefix(1);
  if (!ReadNumber(s, d, 2)) return false;
  if (s.empty()) {
    return false;
  }
  if (s.front() != '/') return false;
  s.remove_prefix(1);
  std::string_view before = s;
  if (!ReadNumber(s, y, 4) || !Strip(s).empty()) return false;
  if (before.size() - s.size() <= 2) y += y < 50 ? 2000 : 1900;
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysIn(y, m)) return false;
  v = DayNumber(y, m, d) - kDateDelta;
  return true;
}

bool TryTime(std::string_view s, TDateTime& v) {
  s = Strip(s);
  int h, mi = 0, sec = 0;
  if (!ReadNumber(s, h, 2)) return false;
  if (!s.empty() && s.front() == ':') {
    s.remove_prefix(1);
    if (!ReadNumber(s, mi, 2)) return false;
    if (!s.empty() && s.front() == ':') {
      s.remove_prefix(1);
      if (!ReadNumber(s, sec, 2)) return false;
    }
  }
  s = Strip(s);
  if (!s.empty()) {
    if (SameText(s, "AM") || SameText(s, "A")) {
      if (h > 12) return false;
      if (h == 12) h = 0;
    } else if (SameText(s, "PM") || SameText(s, "P")) {
      if (h > 12) return false;
      if (h < 12) h += 12;
    } else {
      return false;
    }
  }
  if (h > 23 || mi > 59 || sec > 59) return false;
  v = (h * 3600000.0 + mi * 60000.0 + sec * 1000.0) / kMSecsPerDay;
  return true;
}

}  // namespace

std::string IntText(int64_t v) { return std::to_string(v); }

bool TryParseInt(std::string_view s, int64_t& v) {
  s = Strip(s);
  if (s.empty()) return false;
  bool neg = false;
  if (s.front() == '-' || s.front() == '+') {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t n = 0;
  if (s.front() == '$') {
    s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s) {
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return false;
      if (n > (UINT64_MAX >> 4)) return false;
      n = n * 16 + static_cast<uint64_t>(digit);
    }
  } else {
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      if (n > (UINT64_MAX - 9) / 10) return false;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  if (n > static_cast<uint64_t>(INT64_MAX) + (neg ? 1 : 0)) return false;
  v = neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return true;
}

int64_t ParseInt(std::string_view s) {
  int64_t v;
  if (!TryParseInt(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

std::string FloatText(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", v);
  std::string s = buf;
  // "1.5E+20" -> "1.5E20", "1E-07" -> "1E-7".
  size_t e = s.find('E');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = exp[0] == '-';
    size_t start = (exp[0] == '+' || exp[0] == '-') ? 1 : 0;
    while (start + 1 < exp.size() && exp[start] == '0') ++start;
    s = mant + "E" + (neg ? "-" : "") + exp.substr(start);
  }
  return s;
}

std::string FixedText(double v, int decimals) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

bool TryParseFloat(std::string_view s, double& v) {
  s = Strip(s);
  if (s.empty()) return false;
  std::string text(s);
  bool digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E') return false;
  }
  if (!digit) return false;
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE) return false;
  v = d;
  return true;
}

double ParseFloat(std::string_view s) {
  double v;
  if (!TryParseFloat(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
  return v;
}

Currency DoubleToCurr(double v) {
  double scaled = v * Currency::kScale;
  if (!(std::fabs(scaled) < 9.2233720368547758e18)) throw EConvertError("'" + FloatText(v) + "' is not a valid floating point value");
  return Currency::FromRaw(static_cast<int64_t>(std::llround(scaled)));
}

std::string CurrText(Currency v) {
  int64_t raw = v.raw;
  bool neg = raw < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  std::string s = std::to_string(u / 10000);
  uint64_t frac = u % 10000;
  if (frac != 0) {
    std::string f = std::to_string(frac);
    f = std::string(4 - f.size(), '0') + f;
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return neg ? "-" + s : s;
}

Currency ParseCurr(std::string_view s) { return DoubleToCurr(ParseFloat(s)); }

std::string DateText(TDateTime v) {
  TTimeStamp ts = DateTimeToTimeStamp(v);
  int y, m, d;
  SplitDay(ts.Date, y, m, d);
  return std::to_string(m) + "/" + std::to_string(d) + "/" + std::to_string(y);
}

std::string TimeText(TDateTime v) {
  TTimeStamp ts = DateTimeToTimeStamp(v);
  int secs = ts.Time / 1000;
  int h = secs / 3600, mi = secs / 60 % 60, sec = secs % 60;
  const char* ampm = h < 12 ? "AM" : "PM";
  int h12 = h % 12 == 0 ? 12 : h % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", h12, mi, sec, ampm);
  return buf;
}

std::string DateTimeText(TDateTime v) {
  TTimeStamp ts = DateTimeToTimeStamp(v);
  std::string s = DateText(v);
  if (ts.Time != 0) s += " " + TimeText(v);
  return s;
}

TDateTime ParseDate(std::string_view s) {
  TDateTime v;
  if (!TryDate(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid date");
  return v;
}

TDateTime ParseTime(std::string_view s) {
  TDateTime v;
  if (!TryTime(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid time");
  return v;
}

TDateTime ParseDateTime(std::string_view s) {
  std::string_view t = Strip(s);
  size_t blank = t.find(' ');
  TDateTime d, tm = 0;
  if (blank == std::string_view::npos) {
    if (TryDate(t, d)) return d;
  } else if (TryDate(t.substr(0, blank), d) && TryTime(t.substr(blank + 1), tm)) {
    return d < 0 ? d - tm : d + tm;
  }
  throw EConvertError("'" + std::string(s) + "' is not a valid date and time");
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = UpperByte(static_cast<unsigned char>(a[i]));
    unsigned char y = UpperByte(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(UpperByte(static_cast<unsigned char>(c)));
  return r;
}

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
  double days = std::floor(msecs / kMSecsPerDay);
  return TTimeStamp{static_cast<int32_t>(msecs - days * kMSecsPerDay), static_cast<int32_t>(days)};
}
