// The national-language data the system knows: for each supported locale its
// format items and its collation of the 256 bytes of code page 1252. The
// tables are compiled in (locale_data.cpp, made once by
// tools/gen_locale_tables.cpp), so the order of strings, and with it the
// order of every index built with a locale, never changes with the machine
// or a library upgrade. Nothing here reads the C library's or ICU's locale.
//
// A locale identifier (LCID) is the sort id in the high 16 bits and the
// language id in the low 16 bits. Supported languages: 0x0409 English (US),
// 0x0809 English (UK), 0x0413 Dutch, 0x040C French, 0x0407 German, 0x0421
// Indonesian, 0x0410 Italian, 0x0414 Norwegian (Bokmal), 0x040A Spanish
// (traditional sort: ch and ll are letters of their own), 0x0C0A Spanish
// (modern sort), 0x041D Swedish; each with sort id 0.
#ifndef QN_PLATFORM_CORE_LOCALE_H
#define QN_PLATFORM_CORE_LOCALE_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/format_settings.h"

using LCID = uint32_t;

constexpr LCID MakeLCID(uint16_t language, uint16_t sortId) {
  return (static_cast<LCID>(sortId) << 16) | language;
}
constexpr uint16_t LanguageOf(LCID lcid) { return static_cast<uint16_t>(lcid & 0xFFFF); }
constexpr uint16_t SortIdOf(LCID lcid) { return static_cast<uint16_t>(lcid >> 16); }

constexpr LCID kLocaleEnglishUS = 0x0409;

// The locale items the engine and the application ask for. Texts are
// Windows-1252; pictures use the Windows notation (d, M, y, h, H, m, s, tt
// and '...' for literal text).
struct TLocaleInfo {
  LCID Id = 0;
  const char* Name = "";            // "en-US"
  std::string CurrencySymbol;
  int PositiveCurrencyMode = 0;     // 0-3, as TFormatSettings::CurrencyFormat
  int NegativeCurrencyMode = 0;     // 0-15, as TFormatSettings::NegCurrFormat
  std::string ThousandSeparator;
  std::string DecimalSeparator;
  int CurrencyDigits = 2;
  std::string DateSeparator;
  std::string ShortDatePicture;
  std::string LongDatePicture;
  std::string TimeSeparator;
  std::string AMDesignator;
  std::string PMDesignator;
  bool LeadingZeroHours = false;
  bool TwentyFourHourClock = false;
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;
};

// True when the locale is one of the supported ones (sort id included).
bool IsValidLocale(LCID lcid);
// The locale's items; nullptr for an unsupported locale.
const TLocaleInfo* FindLocaleInfo(LCID lcid);

// Format settings from a locale's items, with the defaults of the United
// States settings for items a locale lacks: the time formats are built from
// the hour style ("hh" or "h") + ":mm" [+ ":ss"] + (" AMPM" unless the
// locale uses a 24-hour clock). Returns false (and leaves the settings
// untouched) for an unsupported locale.
bool GetLocaleFormatSettings(LCID lcid, TFormatSettings& settings);

// --- Comparison under a locale -------------------------------------------

enum : unsigned {
  NORM_IGNORECASE = 0x0001,
  // Punctuation and symbols sort as ordinary characters. Without it (word
  // sort) the hyphen and the apostrophe weigh less than any difference of
  // letters, accents or case.
  SORT_STRINGSORT = 0x1000,
};

// Multi-level comparison: first the base letters (with expansions such as
// ae for the ligature and ss for sharp s, and the locale's own letters and
// contractions), then accents, then case (lower before upper), then the
// bytes themselves so that only equal strings compare equal (unless
// NORM_IGNORECASE, which drops the case level and compares upper-cased
// bytes last). Control characters, NUL included, weigh nothing.
// Result -1, 0 or 1. An unsupported locale compares as United States English.
int CompareStringLocale(LCID lcid, unsigned flags, std::string_view a, std::string_view b);
// The same of two texts that each end at their first NUL or after `limit`
// bytes (a key's text field); reads no further than it must.
int CompareStringLocaleBounded(LCID lcid, unsigned flags, const char* a, const char* b, size_t limit);
// A locale's collation (an unsupported locale's is United States English's),
// for texts compared in one locale again and again: found once, it spares
// each comparison the search for the locale.
struct TLocaleCollation;
const TLocaleCollation& LocaleCollation(LCID lcid);
// CompareStringLocaleBounded in that collation.
int CompareCollatedBounded(const TLocaleCollation& collation, unsigned flags, const char* a, const char* b,
                           size_t limit);
// The same in string sort, case and accents counting, of two text fields
// of `width` bytes each (a key's): reads all of them where that is quicker.
int CompareCollatedFields(const TLocaleCollation& collation, const char* a, const char* b, size_t width);
// CompareStringLocale by walking every weight of both texts at each level,
// without the shortcuts that decide most pairs early: the order the
// shortcuts are checked against.
int CompareStringLocaleByWeights(LCID lcid, unsigned flags, std::string_view a, std::string_view b);
// One-character strings compared with string sort.
int CompareCharLocale(LCID lcid, char a, char b);

// Case mapping under a locale: code page 1252 case mapping for every
// supported locale.
std::string LocaleUpperCase(LCID lcid, std::string_view s);
std::string LocaleLowerCase(LCID lcid, std::string_view s);

#endif  // QN_PLATFORM_CORE_LOCALE_H
