// The compiled-in locale records read by locale.cpp. locale_data.cpp holds
// the records themselves; tools/gen_locale_tables.cpp writes that file.
//
// Collation data of one locale: every byte of code page 1252 expands to a
// run of collation elements (none for bytes that weigh nothing, two or
// three for ligatures and sharp s); a contraction gives a pair of bytes one
// run of its own (traditional Spanish "ch", "ll"). Weights are dense ranks,
// compared level by level: all primaries (base letters), then all
// secondaries (accents), then all tertiaries (case and variants); 0 means
// "no weight at this level".
#ifndef QN_PLATFORM_CORE_LOCALE_TABLES_H
#define QN_PLATFORM_CORE_LOCALE_TABLES_H

#include <cstdint>

#include "platform/core/locale.h"

struct TCollationElement {
  uint16_t Primary;
  uint8_t Secondary;
  uint8_t Tertiary;
};

struct TContraction {
  uint8_t First;
  uint8_t Second;
  uint16_t Start;  // run in Elements
  uint16_t Count;
};

struct TCollationData {
  const uint16_t* Start;  // 257 entries: byte b owns Elements[Start[b], Start[b + 1])
  const TCollationElement* Elements;
  const TContraction* Contractions;
  int ContractionCount;
};

struct TLocaleRecord {
  LCID Id;
  const char* Name;
  const char* CurrencySymbol;
  int PositiveCurrencyMode;
  int NegativeCurrencyMode;
  const char* ThousandSeparator;
  const char* DecimalSeparator;
  int CurrencyDigits;
  const char* DateSeparator;
  const char* ShortDatePicture;
  const char* LongDatePicture;
  const char* TimeSeparator;
  const char* AMDesignator;
  const char* PMDesignator;
  bool LeadingZeroHours;
  bool TwentyFourHourClock;
  const char* ShortMonthNames[12];
  const char* LongMonthNames[12];
  const char* ShortDayNames[7];
  const char* LongDayNames[7];
  const TCollationData* Collation;
};

extern const TLocaleRecord kLocaleRecords[];
extern const int kLocaleRecordCount;

#endif  // QN_PLATFORM_CORE_LOCALE_TABLES_H
