/*
 * Converts date-time values to and from calendar fields and text. Reading runs a Scanner through
 * ScanDate and ScanTime, whose numbers are range-checked and turned into a value by TryEncodeDate
 * and TryEncodeTime. Writing splits the value with SplitDateTime and DecodeDayNumber, then walks a
 * picture in AppendFormatted, which calls itself for pictures taken from the settings. The Try
 * functions report failure by returning false; their Encode and StrTo counterparts turn that into
 * EConvertError. Overloads without a settings argument pass the process-wide FormatSettings.
 */
#include "platform/core/datetime.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/core/exceptions.h"
#include "platform/core/strings.h"

namespace {

// Row 1 is for leap years. Entry m - 1 holds the days before month m, and the last entry is the
// length of the year, so neighbours subtract to a month's length: 60 - 31 = 29 for a leap
// February.
constexpr int kDaysBefore[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

[[noreturn]] void Invalid(std::string_view s, const char* what) {
  throw EConvertError("'" + std::string(s) + "' is not a valid " + what);
}

// Day number (1 = 1 January 0001) and milliseconds of the day of a value.
// Rounding the milliseconds may carry into the next day.
void SplitDateTime(TDateTime value, int64_t& day, int& msOfDay) {
  // Truncation goes towards zero and the fraction loses its sign, which keeps the time counting
  // forwards: -1.25 gives whole -1 and 0.25, so 06:00 on day 693593.
  double whole = std::trunc(value);
  double frac = std::fabs(value - whole);
  int64_t ms = std::llround(frac * MSecsPerDay);
  day = static_cast<int64_t>(whole) + DateDelta;
  // A fraction just below 1 can round to 86400000 ms, which is no valid time of day; it becomes 0
  // ms of the following day.
  if (ms >= static_cast<int64_t>(MSecsPerDay)) {
    ms -= static_cast<int64_t>(MSecsPerDay);
    ++day;
  }
  msOfDay = static_cast<int>(ms);
}

// A date and a time of day combined; the time counts forwards from
// midnight also for dates before 30 December 1899.
TDateTime Combine(TDateTime date, TDateTime time) {
  // For date -2 and 06:00 the result is -2.25. Adding would give -1.75, which reads back as 18:00
  // on the following day.
  return date < 0 ? date - time : date + time;
}

// Peels off whole cycles of 400, 100, 4 and 1 years from a zero-based day count, then finds the
// month in the table. Outside years 1 to 9999 it returns false and leaves the outputs untouched.
bool DecodeDayNumber(int64_t day, int& year, int& month, int& dayOfMonth) {
  if (day <= 0 || day > 3652059) return false;  // 1 Jan 0001 .. 31 Dec 9999
  int64_t d = day - 1;
  int64_t y400 = d / 146097;
  d %= 146097;
  int64_t y100 = d / 36524;
  // The last day of a 400-year cycle divides to a fifth century, as the cycle is one day longer
  // than 4 * 36524. For 31 December 2000 the remainder 146096 gives 4, which is held at 3 so that
  // the day stays in 2000.
  if (y100 == 4) y100 = 3;
  d -= y100 * 36524;
  int64_t y4 = d / 1461;
  d %= 1461;
  int64_t y1 = d / 365;
  // The same happens on the last day of a leap year: 1460 / 365 is 4, held at 3, leaving d = 365,
  // the 366th day.
  if (y1 == 4) y1 = 3;
  d -= y1 * 365;
  year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  const int* table = kDaysBefore[IsLeapYear(year) ? 1 : 0];
  month = 1;
  while (d >= table[month]) ++month;
  dayOfMonth = static_cast<int>(d - table[month - 1] + 1);
  return true;
}

// --- Text scanning ---

struct Scanner {
  std::string_view s;
  size_t pos = 0;

  void Blanks() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  bool Number(int& value, int& digits) {
    Blanks();
    size_t start = pos;
    value = 0;
    // Nine digits at most keep the value within an int; a tenth stays unread for the next step to
    // meet.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 9) {
      value = value * 10 + (s[pos] - '0');
      ++pos;
    }
    digits = static_cast<int>(pos - start);
    return digits > 0;
  }
  bool Char(char c) {
    Blanks();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool Text(std::string_view t) {
    Blanks();
    // An empty text must not match: an empty AM string in the settings would otherwise turn every
    // hour into a morning one. The length test also keeps pos within the text.
    if (t.empty() || s.size() - pos < t.size()) return false;
    if (!SameText(s.substr(pos, t.size()), t) &&
        AnsiUpperCase(s.substr(pos, t.size())) != AnsiUpperCase(t))
      return false;
    pos += t.size();
    return true;
  }
  bool AtEnd() const { return pos >= s.size(); }
};

enum DateOrder { doMDY, doDMY, doYMD };

// The first d, m, y or e outside quotes decides the order, so "dd/mm/yyyy" is day first. A picture
// with none of them counts as month first.
DateOrder GetDateOrder(std::string_view format) {
  char quote = 0;
  for (char c : format) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    switch (c | 0x20) {
      case 'd': return doDMY;
      case 'm': return doMDY;
      case 'y': case 'e': return doYMD;
    }
  }
  return doMDY;
}

int CurrentYear() {
  int y, m, d;
  DecodeDate(Date(), y, m, d);
  return y;
}

// Reads the numbers in the order of the short date format and leaves the scanner behind the date
// and its trailing blanks, where a time may follow. The ranges of month and day are checked only
// by TryEncodeDate at the end.
bool ScanDate(Scanner& sc, TDateTime& date, const TFormatSettings& fs) {
  int n1, n2, n3 = 0, l1, l2, l3 = 0;
  DateOrder order = GetDateOrder(fs.ShortDateFormat);
  if (!(sc.Number(n1, l1) && sc.Char(fs.DateSeparator) && sc.Number(n2, l2))) return false;
  int y, m, d, yearDigits;
  if (sc.Char(fs.DateSeparator)) {
    if (!sc.Number(n3, l3)) return false;
    switch (order) {
      case doMDY: m = n1; d = n2; y = n3; yearDigits = l3; break;
      case doDMY: d = n1; m = n2; y = n3; yearDigits = l3; break;
      default: y = n1; m = n2; d = n3; yearDigits = l1; break;
    }
  } else {
    y = CurrentYear();
    // Four digits keep the current year out of the century adjustment below.
    yearDigits = 4;
    // Without a year, a year-first format also reads month before day.
    if (order == doDMY) { d = n1; m = n2; }
    else { m = n1; d = n2; }
  }
  if (yearDigits <= 2) {
    int current = CurrentYear();
    if (fs.TwoDigitYearCenturyWindow > 0) {
      // The window starts at pivot and spans 100 years. With current year 2024 and a window of 50,
      // pivot is 1974: 80 becomes 1980, while 30 becomes 1930, lies before the pivot and moves to
      // 2030.
      int pivot = current - fs.TwoDigitYearCenturyWindow;
      y += (pivot / 100) * 100;
      if (fs.TwoDigitYearCenturyWindow > 0 && y < pivot) y += 100;
    } else {
      // With no window the year falls in the current century, so 80 read in 2024 is 2080.
      y += (current / 100) * 100;
    }
  }
  sc.Char('.');  // some date pictures end with a period
  sc.Blanks();
  return TryEncodeDate(y, m, d, date);
}

bool ScanTime(Scanner& sc, TDateTime& time, const TFormatSettings& fs) {
  // Returns the hours to add, 0 or 12, or -1 if no marker stands here. The two-letter forms come
  // before "A" and "P", which would otherwise match first and leave an "M" unread.
  auto scanDayHalf = [&]() -> int {
    if (sc.Text(fs.TimeAMString) || sc.Text("AM")) return 0;
    if (sc.Text(fs.TimePMString) || sc.Text("PM")) return 12;
    size_t save = sc.pos;
    if (sc.Text("A")) return 0;
    if (sc.Text("P")) return 12;
    sc.pos = save;
    return -1;
  };
  int baseHour = scanDayHalf();
  int hour, minute = 0, second = 0, msec = 0, digits;
  if (!sc.Number(hour, digits)) return false;
  if (sc.Char(fs.TimeSeparator)) {
    if (!sc.Number(minute, digits)) return false;
    if (sc.Char(fs.TimeSeparator)) {
      if (!sc.Number(second, digits)) return false;
      if (sc.Char(fs.DecimalSeparator)) {
        // The digits are a count of milliseconds, not a decimal fraction: ".5" is 5 ms, and a
        // count above 999 is refused by TryEncodeTime.
        if (!sc.Number(msec, digits)) return false;
      }
    }
  }
  // The marker is looked for after the time only if none stood before it; a second one stays
  // unread and makes the callers' end-of-text check fail.
  if (baseHour < 0) baseHour = scanDayHalf();
  if (baseHour >= 0) {
    // With a marker the clock runs 1 to 12. Twelve counts as 0 before the offset is added, so 12
    // AM is hour 0, 12 PM is 12 and 1 PM is 13.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += baseHour;
  }
  sc.Blanks();
  return TryEncodeTime(hour, minute, second, msec, time);
}

// --- Formatting ---

std::string Pad2(int v) {
  std::string text = std::to_string(v);
  if (v < 10) text.insert(text.begin(), '0');
  return text;
}

std::string Pad(int v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

bool StartsWithText(std::string_view s, size_t pos, std::string_view t) {
  return s.size() - pos >= t.size() && SameText(s.substr(pos, t.size()), t);
}

// Whether the picture holds an am/pm specifier outside quotes.
bool HasDayHalf(std::string_view f) {
  char quote = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    else if (StartsWithText(f, i, "am/pm") || StartsWithText(f, i, "a/p") || StartsWithText(f, i, "ampm"))
      return true;
  }
  return false;
}

void AppendFormatted(std::string& out, std::string_view f, TDateTime value, const TFormatSettings& fs,
                     int depth) {
  // A settings picture may name itself, such as a short date format holding "ddddd". The limit
  // ends that recursion: the outer picture and two nested levels write, deeper ones add nothing.
  if (depth > 2) return;
  int64_t day;
  int ms;
  SplitDateTime(value, day, ms);
  int year = 0, month = 0, dom = 0;
  bool validDate = DecodeDayNumber(day, year, month, dom);
  int hour = ms / 3600000, minute = ms / 60000 % 60, second = ms / 1000 % 60, msec = ms % 1000;
  // The remainder indexes the day names with 0 for Sunday. A date out of range uses 0 as well,
  // which keeps the index inside the array.
  int dow = validDate ? static_cast<int>(day % 7) : 0;  // day 1 (1 Jan 0001) was a Monday
  // Decided for the whole picture before writing, since the marker usually follows the hour. Each
  // nested picture decides for itself, so a marker here does not change the hours written by "tt".
  bool twelve = HasDayHalf(f);
  bool lastWasHour = false;
  size_t i = 0;
  auto count = [&](char c) {
    size_t n = 0;
    while (i + n < f.size() && (f[i + n] | 0x20) == c) ++n;
    return n;
  };
  while (i < f.size()) {
    char c = f[i];
    char lc = static_cast<char>(c | 0x20);
    bool isHour = false;
    if (c == '\'' || c == '"') {
      size_t end = f.find(c, i + 1);
      // An unclosed quote takes the rest of the picture as literal text; i then passes the end and
      // the loop stops.
      if (end == std::string_view::npos) end = f.size();
      out.append(f.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (StartsWithText(f, i, "am/pm")) {
      // The letters are copied from the picture and keep its case: "AM/PM" writes "PM", "am/pm"
      // writes "pm". Only "ampm" uses the settings' strings.
      out += hour < 12 ? f.substr(i, 2) : f.substr(i + 3, 2);
      i += 5;
    } else if (StartsWithText(f, i, "a/p")) {
      out += hour < 12 ? f[i] : f[i + 2];
      i += 3;
    } else if (StartsWithText(f, i, "ampm")) {
      out += hour < 12 ? fs.TimeAMString : fs.TimePMString;
      i += 4;
    } else if (lc == 'c') {
      ++i;
      AppendFormatted(out, fs.ShortDateFormat, value, fs, depth + 1);
      // The test uses rounded milliseconds, so a time less than half a millisecond after midnight
      // is left out too.
      if (ms != 0) {
        out += ' ';
        AppendFormatted(out, fs.LongTimeFormat, value, fs, depth + 1);
      }
    } else if (lc == 'd') {
      size_t n = count('d');
      i += n;
      switch (n) {
        case 1: out += std::to_string(dom); break;
        case 2: out += Pad2(dom); break;
        case 3: out += fs.ShortDayNames[dow]; break;
        case 4: out += fs.LongDayNames[dow]; break;
        case 5: AppendFormatted(out, fs.ShortDateFormat, value, fs, depth + 1); break;
        default: AppendFormatted(out, fs.LongDateFormat, value, fs, depth + 1); break;
      }
    } else if (lc == 'm') {
      size_t n = count('m');
      i += n;
      // In "hh:mm" the m run means minutes because the hour flag survives colons, blanks and
      // quoted text. Writing the minutes clears it, so a later "mm" is the month again.
      if (lastWasHour && n <= 2) {
        out += n == 1 ? std::to_string(minute) : Pad2(minute);
      } else if (month >= 1) {
        switch (n) {
          case 1: out += std::to_string(month); break;
          case 2: out += Pad2(month); break;
          case 3: out += fs.ShortMonthNames[month - 1]; break;
          default: out += fs.LongMonthNames[month - 1]; break;
        }
      }
    } else if (lc == 'y') {
      size_t n = count('y');
      i += n;
      out += n <= 2 ? Pad2(year % 100) : Pad(year, 4);
    } else if (lc == 'h') {
      size_t n = count('h');
      i += n;
      int h = hour;
      if (twelve) {
        h = hour % 12;
        if (h == 0) h = 12;
      }
      out += n == 1 ? std::to_string(h) : Pad2(h);
      isHour = true;
    } else if (lc == 'n') {
      size_t n = count('n');
      i += n;
      out += n == 1 ? std::to_string(minute) : Pad2(minute);
    } else if (lc == 's') {
      size_t n = count('s');
      i += n;
      out += n == 1 ? std::to_string(second) : Pad2(second);
    } else if (lc == 'z') {
      size_t n = count('z');
      i += n;
      out += n >= 3 ? Pad(msec, 3) : std::to_string(msec);
    } else if (lc == 't') {
      size_t n = count('t');
      i += n;
      AppendFormatted(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, value, fs, depth + 1);
    } else if (c == '/') {
      out += fs.DateSeparator;
      ++i;
    } else if (c == ':') {
      out += fs.TimeSeparator;
      ++i;
    } else {
      out += c;
      ++i;
    }
    // Must run after each specifier; the quoted-text branch skips it on purpose by continuing the
    // loop, leaving the flag as it was.
    if (isHour) lastWasHour = true;
    else if (lc != ' ' && c != ':') lastWasHour = false;
  }
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Returns 0 for a month outside 1 to 12 instead of reading past the table.
int DaysInMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  const int* t = kDaysBefore[IsLeapYear(year) ? 1 : 0];
  return t[month] - t[month - 1];
}

// Checks the ranges first and leaves date unchanged on failure. DaysInMonth comes last in the
// test, when the month is known to be valid.
bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  int64_t y = year - 1;
  // Counts the days of the full years before this one with their leap days, then the months, then
  // the day. For 30 December 1899 that is 693230 + 334 + 30 = 693594, which less DateDelta is 0.
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + kDaysBefore[IsLeapYear(year) ? 1 : 0][month - 1] + day;
  date = static_cast<double>(days - DateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) throw EConvertError("Invalid argument to date encode");
  return d;
}

// Gives 0 for all three fields when the date lies outside years 1 to 9999. A time that rounds up
// to midnight yields the next day's date.
void DecodeDate(TDateTime date, int& year, int& month, int& day) {
  int64_t dayNumber;
  int ms;
  SplitDateTime(date, dayNumber, ms);
  if (!DecodeDayNumber(dayNumber, year, month, day)) year = month = day = 0;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  // The sum is in milliseconds and the result a fraction of a day below 1: 06:00 is 21600000 /
  // 86400000 = 0.25.
  time = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime t;
  if (!TryEncodeTime(hour, minute, second, msec, t)) throw EConvertError("Invalid argument to time encode");
  return t;
}

// Ignores the date part. Rounding to whole milliseconds happens before the split, so a field
// cannot come out as 60 seconds or 60 minutes.
void DecodeTime(TDateTime time, int& hour, int& minute, int& second, int& msec) {
  int64_t day;
  int ms;
  SplitDateTime(time, day, ms);
  hour = ms / 3600000;
  minute = ms / 60000 % 60;
  second = ms / 1000 % 60;
  msec = ms % 1000;
}

int DayOfWeek(TDateTime date) {
  int64_t day;
  int ms;
  SplitDateTime(date, day, ms);
  int64_t r = day % 7;  // day 1 was a Monday
  // The remainder is negative for day numbers below zero; adding 7 keeps the result within 1 to 7.
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

TDateTime Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&t, &local);
  TDateTime date = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // The system may report second 60 for a leap second, which EncodeTime would reject with an
  // exception, so it is held at 59.
  TDateTime time = EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), ms < 0 ? 0 : ms);
  return Combine(date, time);
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  TDateTime n = Now();
  return n - std::trunc(n);
}

// The whole text must be used up, and value is written only on success.
bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime d;
  if (!ScanDate(sc, d, fs) || !sc.AtEnd()) return false;
  value = d;
  return true;
}

bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime t;
  if (!ScanTime(sc, t, fs) || !sc.AtEnd()) return false;
  value = t;
  return true;
}

bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime d, t = 0;
  // The time is tried only if text remains after the date; otherwise t stays 0, midnight.
  if (ScanDate(sc, d, fs) && (sc.AtEnd() || (ScanTime(sc, t, fs) && sc.AtEnd()))) {
    value = Combine(d, t);
    return true;
  }
  // Starts again from the beginning of the text, since the scanner above may already have consumed
  // part of it. Thus "10:30" fails as a date under a "/" separator and is read as a time.
  return TryStrToTime(s, value, fs);
}

bool TryStrToDate(std::string_view s, TDateTime& value) { return TryStrToDate(s, value, FormatSettings); }
bool TryStrToTime(std::string_view s, TDateTime& value) { return TryStrToTime(s, value, FormatSettings); }
bool TryStrToDateTime(std::string_view s, TDateTime& value) {
  return TryStrToDateTime(s, value, FormatSettings);
}

TDateTime StrToDate(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDate(s, v, fs)) Invalid(s, "date");
  return v;
}

TDateTime StrToTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToTime(s, v, fs)) Invalid(s, "time");
  return v;
}

TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDateTime(s, v, fs)) Invalid(s, "date and time");
  return v;
}

TDateTime StrToDate(std::string_view s) { return StrToDate(s, FormatSettings); }
TDateTime StrToTime(std::string_view s) { return StrToTime(s, FormatSettings); }
TDateTime StrToDateTime(std::string_view s) { return StrToDateTime(s, FormatSettings); }

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& fs) {
  std::string out;
  // An empty picture counts as "c", the short date with the time unless it is midnight.
  AppendFormatted(out, format.empty() ? std::string_view("c") : format, value, fs, 0);
  return out;
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  return FormatDateTime(format, value, FormatSettings);
}

std::string DateToStr(TDateTime date, const TFormatSettings& fs) {
  return FormatDateTime("ddddd", date, fs);
}
std::string TimeToStr(TDateTime time, const TFormatSettings& fs) { return FormatDateTime("tt", time, fs); }
std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime("c", value, fs);
}
std::string DateToStr(TDateTime date) { return DateToStr(date, FormatSettings); }
std::string TimeToStr(TDateTime time) { return TimeToStr(time, FormatSettings); }
std::string DateTimeToStr(TDateTime value) { return DateTimeToStr(value, FormatSettings); }
