// Dates and times as typed: every locale's own short forms read back as
// themselves, the common typed forms are read in the locale's order, and
// what cannot be a date or time is refused rather than moved.
#include "platform/ui/typed_dates.h"

#include <gtest/gtest.h>

namespace {

// Each language is used with Qt's default territory for it. Their short forms differ in the order
// of day, month and year, in separators and in script.
const QLocale::Language kLanguages[] = {
    QLocale::English, QLocale::Dutch,   QLocale::French,    QLocale::German,  QLocale::Indonesian,
    QLocale::Italian, QLocale::NorwegianBokmal, QLocale::Spanish, QLocale::Swedish, QLocale::Korean,
    QLocale::Japanese, QLocale::Chinese, QLocale::Finnish,  QLocale::Hungarian};

}  // namespace

TEST(TypedDates, EveryLocalesShortFormsReadBackAsThemselves) {
  // 31 can only be a day and 14:30 is past noon, so a swapped day and month or a lost afternoon
  // mark cannot read back as the same value.
  const QDate date(2026, 12, 31);
  const QTime time(14, 30);
  for (QLocale::Language language : kLanguages) {
    const QLocale locale(language);
    SCOPED_TRACE(locale.name().toStdString());
    QDate readDate;
    const QString order = locale.dateFormat(QLocale::ShortFormat);
    // The four-digit pattern is used only to write the date. The reader gets the locale's
    // unchanged pattern, which tells it the order of the parts.
    const QString shown = locale.toString(date, WithFourDigitYear(order));
    EXPECT_TRUE(ReadTypedDate(shown, order, locale, 1990, readDate)) << shown.toStdString();
    EXPECT_EQ(readDate, date) << shown.toStdString();
    // The locale's own short format, two-digit year and all.
    const QString shortShown = locale.toString(date, QLocale::ShortFormat);
    // Cleared, so that a second read that fails cannot pass on the first one's result.
    readDate = {};
    // Where the short form shows the year as 26, it is placed in the hundred years from 1990: 1926
    // is too early, so it reads as 2026.
    EXPECT_TRUE(ReadTypedDate(shortShown, order, locale, 1990, readDate)) << shortShown.toStdString();
    EXPECT_EQ(readDate, date) << shortShown.toStdString();
    const QString timeShown = locale.toString(time, QLocale::ShortFormat);
    QTime readTime;
    EXPECT_TRUE(ReadTypedTime(timeShown, locale, readTime)) << timeShown.toStdString();
    EXPECT_EQ(readTime, time) << timeShown.toStdString();
  }
}

TEST(TypedDates, TypedDatesAreReadInTheLocalesOrderOrRefused) {
  struct Case {
    QLocale locale;
    const char* typed;
    QDate expected;  // invalid: refused
  };
  const QLocale us(QLocale::English, QLocale::UnitedStates), uk(QLocale::English, QLocale::UnitedKingdom),
      de(QLocale::German, QLocale::Germany), fr(QLocale::French, QLocale::France), nl(QLocale::Dutch);
  // The locale decides what the numbers mean: 12/31/2026 is a date for us, but for uk it has a
  // month 31 and is refused, not swapped. Two-digit years fall in 1990 to 2089, so 90 gives 1990
  // and 89 gives 2089. A text starting with a four-digit year reads alike for us and uk. "Dec" is
  // enough for a month name and "De" is not; a missing year or anything left over, such as a time,
  // refuses the whole text.
  const Case cases[] = {
      {us, "12/31/2026", QDate(2026, 12, 31)},
      {us, "31/12/2026", {}},
      {uk, "31/12/2026", QDate(2026, 12, 31)},
      {uk, "12/31/2026", {}},
      {de, "31.12.2026", QDate(2026, 12, 31)},
      {de, "31.12.26", QDate(2026, 12, 31)},
      {de, "1.3.90", QDate(1990, 3, 1)},
      {de, "1.3.89", QDate(2089, 3, 1)},
      {us, "2026-12-31", QDate(2026, 12, 31)},
      {uk, "2026-12-31", QDate(2026, 12, 31)},
      {us, "Thursday, December 31, 2026", QDate(2026, 12, 31)},
      {us, "dec 31 2026", QDate(2026, 12, 31)},
      {us, "31 Dec 2026", QDate(2026, 12, 31)},
      {fr, "31 déc. 2026", QDate(2026, 12, 31)},
      {fr, "1 févr 2027", QDate(2027, 2, 1)},
      {nl, "29 februari 2028", QDate(2028, 2, 29)},
      {nl, "31 Dec 2026", QDate(2026, 12, 31)},
      {us, "31 Feb 2026", {}},
      {us, "2/29/2027", {}},
      {us, "0/1/2026", {}},
      {us, "13/1/2026", {}},
      {us, "1/1/202", {}},
      {us, "12/31", {}},
      {us, "12/31/2026 9:00", {}},
      {us, "12/31/2026x", {}},
      {us, "De 31 2026", {}},
      {us, "Dec Jan 2026", {}},
      {us, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString() + " '" + c.typed + "'");
    // A valid date that no row expects, so a reader that stores a part before it refuses is
    // caught.
    QDate read(1999, 9, 9);
    // The French rows hold accented letters, so the text must be decoded as UTF-8 for the month
    // names to match.
    const bool ok =
        ReadTypedDate(QString::fromUtf8(c.typed), c.locale.dateFormat(QLocale::ShortFormat), c.locale, 1990, read);
    EXPECT_EQ(ok, c.expected.isValid());
    EXPECT_EQ(read, ok ? c.expected : QDate(1999, 9, 9)) << "a refusal leaves the date alone";
  }
}

TEST(TypedDates, TypedTimesKeepTheirHalfOfTheDayOrAreRefused) {
  struct Case {
    const char* typed;
    QTime expected;  // invalid: refused
  };
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  // Without a mark the hour is taken on the 24-hour clock, even in a locale that shows AM and PM.
  // With a mark it must be 1 to 12: 12:00 AM is hour 0, 12:05 pm stays at 12, and 13:00 pm and
  // 0:30 am are refused. A lone hour means the full hour, but minutes need two digits, so 2:3 is
  // refused.
  const Case cases[] = {
      {"2:30 PM", QTime(14, 30)},   {"2:30pm", QTime(14, 30)},     {"2:30 p", QTime(14, 30)},
      {"2:30 P.M.", QTime(14, 30)}, {"PM 2:30", QTime(14, 30)},    {"14:30", QTime(14, 30)},
      {"14.30", QTime(14, 30)},     {"2 pm", QTime(14, 0)},        {"12:00 AM", QTime(0, 0)},
      {"12:05 pm", QTime(12, 5)},   {"0:30", QTime(0, 30)},        {"23:59:59", QTime(23, 59, 59)},
      {"9", QTime(9, 0)},           {"24:00", {}},                 {"13:00 pm", {}},
      {"0:30 am", {}},              {"2:3", {}},                   {"2:30:60", {}},
      {"2:60", {}},                 {"pm", {}},                    {"2:30 pm am", {}},
      {"2:30 XM", {}},              {"1430", {}},                  {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.typed + "'");
    QTime read(7, 7);
    const bool ok = ReadTypedTime(QString::fromUtf8(c.typed), us, read);
    // An empty QTime is invalid, while QTime(0, 0) is a valid midnight, so the 12:00 AM row is not
    // taken for a refusal.
    EXPECT_EQ(ok, c.expected.isValid());
    EXPECT_EQ(read, ok ? c.expected : QTime(7, 7)) << "a refusal leaves the time alone";
  }
}
