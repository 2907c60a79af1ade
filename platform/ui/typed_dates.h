// Dates and times as a user types them. The text is read whole, once the
// user is done with it; a value that cannot be is refused, never bent into
// a nearby one (no 31 February turned into the 15th, no "2:30 PM" into
// 8:30 AM).
#ifndef QN_PLATFORM_UI_TYPED_DATES_H
#define QN_PLATFORM_UI_TYPED_DATES_H

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

// A date: day, month and year as numbers in the order of the date format
// `order` (where its d, M and y stand: "M/d/yyyy" reads "12/1/2026" as
// 1 December, "dd.MM.yyyy" as 12 January; a text that fits the order is
// read in it and no other), joined by any of "/", "-", ".", "," or blanks;
// a year first when it has four digits ("2026-12-31"); or the month as a
// name, the locale's or English, whole or at least its first three letters
// ("31 Dec 2026", "December 31, 2026"), after an optional day name. A
// year of one or two digits falls in the hundred years from
// twoDigitYearStart. Anything else, and a day the month does not have, is
// no date: the answer is false and date is left alone.
bool ReadTypedDate(const QString& text, const QString& order, const QLocale& locale, int twoDigitYearStart,
                   QDate& date);

// A time: the hour, then optionally ":" or "." and two digits of minutes,
// and again of seconds; with the locale's AM/PM text or "am", "pm", "a",
// "p", "a.m.", "p.m." (any case, with or without a blank, before or after)
// the hour runs 1-12 ("2:30 PM", "2:30pm", "2 pm"), without it 0-23
// ("14:30"). Anything else is no time: false, time left alone.
bool ReadTypedTime(const QString& text, const QLocale& locale, QTime& time);

// The date format with a two-digit year widened to four digits, so that a
// date shown reads back as itself whatever its century.
QString WithFourDigitYear(QString format);

// The suite's short date format (FormatSettings, the one every grid and
// report shows dates in) as Qt's date format, its year of four digits.
QString SuiteShortDateFormat();

#endif  // QN_PLATFORM_UI_TYPED_DATES_H
