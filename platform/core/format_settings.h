// The process-wide date, time and number format settings that every text
// conversion of the run-time library reads (StrToFloat, DateToStr, Format,
// ...). They start as the fixed United States settings whatever the user's
// desktop locale is, so a program run gives the same texts everywhere; the
// engine swaps them for a table's locale while it parses or prints values.
//
// Every conversion also has an overload that takes the settings explicitly;
// those never touch the global and are safe from any thread.
#ifndef QN_PLATFORM_CORE_FORMAT_SETTINGS_H
#define QN_PLATFORM_CORE_FORMAT_SETTINGS_H

#include <array>
#include <cstdint>
#include <string>

// The formats a locale gives: what the engine saves, installs and swaps for
// a table's locale (as TEngineFormatSettings).
struct TLocaleFormats {
  std::string CurrencyString;
  // Position of the currency string: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
  int CurrencyFormat = 0;
  // 0 "($1)" 1 "-$1" 2 "$-1" 3 "$1-" 4 "(1$)" 5 "-1$" 6 "1-$" 7 "1$-"
  // 8 "-1 $" 9 "-$ 1" 10 "1 $-" 11 "$ 1-" 12 "$ -1" 13 "1- $" 14 "($ 1)"
  // 15 "(1 $)".
  int NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  int CurrencyDecimals = 2;
  char DateSeparator = '/';
  std::string ShortDateFormat;
  std::string LongDateFormat;
  char TimeSeparator = ':';
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  // Index 0 is January; day names start with Sunday at index 0.
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;
  std::array<std::string, 7> LongDayNames;

  friend bool operator==(const TLocaleFormats&, const TLocaleFormats&) = default;
};

// The formats and the two settings no table's locale changes.
struct TFormatSettings : TLocaleFormats {
  char ListSeparator = ',';
  // A two-digit year is placed within this many years before now and
  // 100 - this many after; 0 places it in the current century.
  int TwoDigitYearCenturyWindow = 50;

  friend bool operator==(const TFormatSettings&, const TFormatSettings&) = default;
};

// The fixed United States settings: "$", currency formats 0, "," and ".",
// 2 decimals, "/" and "M/d/yyyy", "dddd, MMMM dd, yyyy", ":", "AM"/"PM",
// "h:mm AMPM", "h:mm:ss AMPM", English month and day names.
const TFormatSettings& UnitedStatesFormatSettings();

// The process-wide settings. Plain data: whoever changes it from more than
// one thread guards it (the engine holds its format-settings lock).
extern TFormatSettings FormatSettings;

#endif  // QN_PLATFORM_CORE_FORMAT_SETTINGS_H
