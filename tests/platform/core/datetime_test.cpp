/*
 * Checks the conversions between day counts, calendar fields and text. A TDateTime here is a
 * number of days from 30 December 1899, with the time of day as its fraction, so dates and times
 * are joined by adding them. The tests build expected values with EncodeDate and EncodeTime, whose
 * own limits are tested first. Most calls are handed their settings; the last test swaps the
 * process-wide FormatSettings and has to put it back.
 */
#include "platform/core/datetime.h"

#include <gtest/gtest.h>

#include "platform/core/exceptions.h"

namespace {

// Starts from the United States settings, so fields not set here, such as the month names, stay as
// they are there.
TFormatSettings German() {
  TFormatSettings fs = UnitedStatesFormatSettings();
  fs.DateSeparator = '.';
  fs.ShortDateFormat = "dd.MM.yyyy";
  fs.DecimalSeparator = ',';
  fs.TimeAMString = "";
  fs.TimePMString = "";
  fs.ShortTimeFormat = "hh:mm";
  fs.LongTimeFormat = "hh:mm:ss";
  return fs;
}

// Day and month differ, the hour lies past noon and the other fields need leading zeros, so
// swapped fields, a wrong clock or lost padding show in the text.
TDateTime Sample() { return EncodeDate(2003, 2, 5) + EncodeTime(14, 7, 9, 45); }

}  // namespace

TEST(Dates, EncodeAndDecodeAcrossTheWholeRange) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1, 1, 1), 1 - DateDelta);
  EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465);
  EXPECT_EQ(EncodeDate(2000, 3, 1) - EncodeDate(2000, 2, 28), 2);  // 2000 is a leap year
  EXPECT_EQ(EncodeDate(1900, 3, 1) - EncodeDate(1900, 2, 28), 1);  // 1900 is not
  // Steps of 97 days take in about 37,650 dates and drift through weekdays, months and leap years.
  for (int d = 1 - DateDelta; d <= 2958465; d += 97) {
    int y, m, day;
    DecodeDate(d, y, m, day);
    ASSERT_EQ(EncodeDate(y, m, day), d) << d;
  }
  // Each row breaks one limit: a leap day in a common year, years 0 and 10000, month 13, and day
  // 31 of a 30-day month.
  const int invalid[][3] = {{2023, 2, 29}, {0, 1, 1}, {10000, 1, 1}, {2024, 13, 1}, {2024, 4, 31}};
  for (const auto& v : invalid) EXPECT_THROW(EncodeDate(v[0], v[1], v[2]), EConvertError);
  // Days count from Sunday as 1, so Monday is 2 and Saturday 7.
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 1)), 2);   // Monday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7); // Saturday
  EXPECT_TRUE(IsLeapYear(2400));
  EXPECT_FALSE(IsLeapYear(2100));
}

TEST(Dates, TimeOfDayIncludingDaysBefore1899) {
  int h, m, s, ms;
  DecodeTime(Sample(), h, m, s, ms);
  EXPECT_EQ((std::array<int, 4>{h, m, s, ms}), (std::array<int, 4>{14, 7, 9, 45}));
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  // -1.25 is 29 December 1899 at 06:00: the fraction counts forwards.
  const TFormatSettings& us = UnitedStatesFormatSettings();
  EXPECT_EQ(DateTimeToStr(-1.25, us), "12/29/1899 6:00:00 AM");
  // Before day zero the time is taken away from the day: -1 and 0.25 give -1.25. Plain addition
  // would give -0.75, which is 18:00 on 30 December.
  EXPECT_EQ(StrToDateTime("12/29/1899 6:00", us), -1.25);
  // A time that rounds up to midnight moves to the next day.
  EXPECT_EQ(FormatDateTime("m/d hh:nn:ss.zzz", EncodeDate(2003, 2, 5) + 0.99999999999, us),
            "2/6 00:00:00.000");
}

TEST(Dates, FormatsPictures) {
  const TFormatSettings& us = UnitedStatesFormatSettings();
  struct Case { const char* picture; const char* text; };
  // An m means minutes after an hour and months elsewhere: "h:m:s" gives 7 but "d/m/yy" gives 2.
  // An am/pm marker turns the hour to the 12-hour clock, and quoted text is copied.
  const Case cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2003-02-05 14:07:09.045"},
      {"d/m/yy", "5/2/03"},
      {"dddd, mmmm d", "Wednesday, February 5"},
      {"ddd mmm", "Wed Feb"},
      {"h:mm AMPM", "2:07 PM"},
      {"hh:mm am/pm", "02:07 pm"},
      {"h a/p", "2 p"},
      {"h:m:s", "14:7:9"},
      {"c", "2/5/2003 2:07:09 PM"},
      {"ddddd", "2/5/2003"},
      {"dddddd", "Wednesday, February 05, 2003"},
      {"t|tt", "2:07 PM|2:07:09 PM"},
      {"'day' d \"of\" m", "day 5 of 2"},
      {"hh\"h\"mm", "14h07"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.picture, Sample(), us), c.text) << c.picture;
  EXPECT_EQ(FormatDateTime("ddddd t", Sample(), German()), "05.02.2003 14:07");
  EXPECT_EQ(FormatDateTime("h AMPM", EncodeTime(0, 30, 0, 0), us), "12 AM");
  EXPECT_EQ(DateToStr(Sample(), us), "2/5/2003");
  EXPECT_EQ(TimeToStr(Sample(), us), "2:07:09 PM");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2003, 2, 5), us), "2/5/2003");  // midnight: no time
}

TEST(Dates, ParsesInTheOrderOfTheShortDateFormat) {
  const TFormatSettings& us = UnitedStatesFormatSettings();
  struct Case { const char* text; int y, m, d; };
  // Blanks around the numbers are allowed, and a year written with four digits is taken literally:
  // 0001 is year 1, not 2001.
  const Case cases[] = {
      {"2/5/2003", 2003, 2, 5}, {" 12 / 31 / 1999 ", 1999, 12, 31}, {"1/1/0001", 1, 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToDate(c.text, us), EncodeDate(c.y, c.m, c.d)) << c.text;
  EXPECT_EQ(StrToDate("05.02.2003", German()), EncodeDate(2003, 2, 5));
  // The format gives the order of the fields and DateSeparator the character between them, so both
  // have to change.
  TFormatSettings iso = us;
  iso.ShortDateFormat = "yyyy-MM-dd";
  iso.DateSeparator = '-';
  EXPECT_EQ(StrToDate("2003-02-05", iso), EncodeDate(2003, 2, 5));
  // Two numbers: the current year.
  int y, m, d;
  DecodeDate(Date(), y, m, d);
  EXPECT_EQ(StrToDate("2/5", us), EncodeDate(y, 2, 5));
  // Two-digit years fall within the century window around this year.
  TDateTime twoDigit = StrToDate("2/5/03", us);
  DecodeDate(twoDigit, y, m, d);
  EXPECT_EQ(y % 100, 3);
  int current;
  DecodeDate(Date(), current, m, d);
  // In 2024, for example, the window runs from 1974 to 2073, so 03 means 2003.
  EXPECT_GE(y, current - 50);
  EXPECT_LT(y, current + 50);

  // Month 13 fails rather than being read as a day, and a dash fails where the separator is a
  // slash.
  const char* invalid[] = {"2/30/2003", "abc", "2/5/2003x", "", "2-5-2003", "13/1/2003", "2//2003"};
  for (const char* t : invalid) {
    TDateTime v;
    EXPECT_FALSE(TryStrToDate(t, v, us)) << t;
  }
  try {
    StrToDate("abc", us);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid date");
  }
}

TEST(Dates, ParsesTimesAndDateTimes) {
  const TFormatSettings& us = UnitedStatesFormatSettings();
  struct Case { const char* text; bool ok; int h, m, s, ms; };
  // With a marker the hour must be 1 to 12, so "13:00 PM" and "0:10 AM" fail. The digits after the
  // point count milliseconds: ".4" is 4, not 400.
  const Case cases[] = {
      {"14:07", true, 14, 7, 0, 0},     {"2:07 PM", true, 14, 7, 0, 0},
      {"12:00 AM", true, 0, 0, 0, 0},   {"12:30 pm", true, 12, 30, 0, 0},
      {"PM 3:15", true, 15, 15, 0, 0},  {"1:2:3.4", true, 1, 2, 3, 4},
      {"7", true, 7, 0, 0, 0},          {"7 p", true, 19, 0, 0, 0},
      {"13:00 PM", false, 0, 0, 0, 0},  {"0:10 AM", false, 0, 0, 0, 0},
      {"24:00", false, 0, 0, 0, 0},     {"10:60", false, 0, 0, 0, 0},
      {"10:", false, 0, 0, 0, 0},       {"10:00 xx", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // No time of day is -1, so a success that leaves v unwritten is caught, even for midnight,
    // which is 0.
    TDateTime v = -1;
    ASSERT_EQ(TryStrToTime(c.text, v, us), c.ok) << c.text;
    if (c.ok) { EXPECT_EQ(v, EncodeTime(c.h, c.m, c.s, c.ms)) << c.text; }
  }
  EXPECT_EQ(StrToDateTime("2/5/2003 14:07:09", us), EncodeDate(2003, 2, 5) + EncodeTime(14, 7, 9, 0));
  EXPECT_EQ(StrToDateTime("2/5/2003", us), EncodeDate(2003, 2, 5));
  EXPECT_EQ(StrToDateTime("14:07", us), EncodeTime(14, 7, 0, 0));
  EXPECT_EQ(StrToTime("10:20:30,5", German()), EncodeTime(10, 20, 30, 5));
  try {
    StrToDateTime("2/5/2003 25:00", us);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'2/5/2003 25:00' is not a valid date and time");
  }
  EXPECT_THROW(StrToTime("x", us), EConvertError);
}

TEST(Dates, ConversionsReadTheProcessWideSettings) {
  // Other tests in this process read the same global. EXPECT, unlike ASSERT, carries on after a
  // failure and so still reaches the line that restores it.
  TFormatSettings saved = FormatSettings;
  FormatSettings = German();
  EXPECT_EQ(DateToStr(EncodeDate(2003, 2, 5)), "05.02.2003");
  EXPECT_EQ(StrToDate("05.02.2003"), EncodeDate(2003, 2, 5));
  FormatSettings = saved;
  EXPECT_EQ(DateToStr(EncodeDate(2003, 2, 5)), "2/5/2003");
  EXPECT_EQ(FormatSettings, UnitedStatesFormatSettings());
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
  EXPECT_EQ(Date(), static_cast<double>(static_cast<int64_t>(Date())));
}
