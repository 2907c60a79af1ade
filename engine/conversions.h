// Value conversions shared by the data file, the expression evaluator and the
// SQL layer: the swap of the process-wide format settings while the engine
// reads or prints values, the per-locale collation table of the 256 byte
// values, text to stored date/time values, conversion of a field value
// between engine types, literal checks, BCD and rounding helpers, and the
// locale-aware text comparison and case mapping.
//
// None of the routines here raises except ParseBoolean (EConvertError) and
// the BCD writers (EConvertError when the digits do not fit 64 bits): a
// failed conversion answers false and a zero value.
//
// The engine's text comparison is EngineCompareText (the platform's
// CompareText, which compares ASCII case-insensitively, keeps its name).
#ifndef QN_ENGINE_CONVERSIONS_H
#define QN_ENGINE_CONVERSIONS_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/format_settings.h"
#include "platform/core/sync.h"
#include "platform/core/types.h"

// --- Format settings -------------------------------------------------------

// One complete set of the process-wide format settings (those a locale
// gives); texts hold at most 255 characters.
using TEngineFormatSettings = TLocaleFormats;

// Guards every copy to or from the process-wide format settings. Usable
// before the engine starts.
TCriticalSection& FormatSettingsLock();

// Copies the process-wide settings out, or makes the record the process-wide
// settings; each holds the format-settings lock for the whole copy.
void SaveFormatSettings(TEngineFormatSettings& settings);
void InstallFormatSettings(const TEngineFormatSettings& settings);
// The settings of the locale (sort id << 16 | language), or the fixed United
// States settings when the language is 0. An unknown locale also gives the
// United States settings (the data file refuses such tables before).
void GetTableFormatSettings(uint16_t language, uint16_t sortId, TEngineFormatSettings& settings);

// The format-settings swap as one object: saves the process-wide settings,
// installs those of the locale (0, 0 = United States, as the SQL layer
// uses), and installs the saved ones again when it goes out of scope, also
// when the work in between throws.
class TFormatSettingsSwap {
 public:
  TFormatSettingsSwap(uint16_t language, uint16_t sortId);
  ~TFormatSettingsSwap();
  TFormatSettingsSwap(const TFormatSettingsSwap&) = delete;
  TFormatSettingsSwap& operator=(const TFormatSettingsSwap&) = delete;

 private:
  TEngineFormatSettings saved_;
  bool swapped_ = false;  // the table's settings were installed over saved_
};

// --- Locale ids and collation -------------------------------------------------

// Sort id in the high 16 bits, language id in the low 16 bits.
constexpr uint32_t MakeLocaleId(uint16_t language, uint16_t sortId) {
  return (static_cast<uint32_t>(sortId) << 16) | language;
}

// The 256 byte values in the sort order of one locale: entry 0 is the byte
// that sorts first, entry 255 the one that sorts last.
using TCollationTable = std::array<uint8_t, 256>;

// With language 0 the identity; otherwise the bytes sorted by
// CompareCollationChars under the locale. Bytes that compare equal (the
// control characters, which weigh nothing) keep their byte order.
void BuildCollationTable(TCollationTable& table, uint16_t language, uint16_t sortId);
// Position of the byte in the table (0 when absent).
int CollationRank(uint8_t byte, const TCollationTable& table);

// One byte and the locale it is compared under.
struct TCollationEntry {
  uint8_t Byte = 0;
  uint32_t LocaleId = 0;
};
// The two bytes as one-character strings under the locale with string sort.
// Result -1, 0 or 1.
int CompareCollationChars(const TCollationEntry& a, const TCollationEntry& b);

// Text comparison of the engine. With a language: the locale's string
// comparison (string sort; ignoring case when asked); each side ends at its
// first NUL or after `length` bytes (length 0 = whole strings). Without:
// both upper-cased ('a'-'z') when case-insensitive, then unsigned bytes over
// `length` bytes, or over the longer of the two lengths plus its NUL when
// length is 0 (so a proper prefix sorts first). Result -1, 0 or 1.
// REQUIRES: with length 0 both are NUL-terminated; otherwise each holds
// `length` bytes or a NUL before.
int EngineCompareText(uint16_t language, uint16_t sortId, const char* a, const char* b,
                      bool caseInsensitive, int length);

// Case mapping of the engine. With a language: the locale's case mapping of
// at most 251 bytes; without: only 'a'-'z' (or 'A'-'Z') change.
std::string UpperText(uint16_t language, uint16_t sortId, std::string_view text);
std::string LowerText(uint16_t language, uint16_t sortId, std::string_view text);

// Key fill: bytes [from, length) of the key become `fill` (the table's
// lowest or highest collating byte). Nothing when from >= length.
void FillKey(uint8_t* key, int from, int length, uint8_t fill);
// Key step: makes the `length` bytes the next higher (up) or next lower key
// in the table's order. Trailing highest (lowest) bytes become the lowest
// (highest) and the byte before them steps one place; a key made only of
// the extreme byte is filled with it.
void StepKey(uint8_t* key, int length, const TCollationTable& table, bool up);

// --- Values ---------------------------------------------------------------------

// 0 stays 0; otherwise half away from zero to `decimals` places.
double RoundFloat(int decimals, double value);
// The same on a currency value; places capped at 4.
Currency RoundCurrency(int decimals, Currency value);

// The stored BCD form: the value rounded to `scale` places, its digits with
// exactly `scale` decimals followed by one digit holding the scale (12.30 at
// scale 2 is 12302, -5.5 at scale 1 is -551). Raises EConvertError when the
// digits do not fit a signed 64-bit integer. REQUIRES: 0 <= scale <= 9.
int64_t CurrencyToStoredBCD(int scale, Currency value);
int64_t FloatToStoredBCD(int scale, double value);
// The inverse; a value that does not convert gives 0.
Currency StoredBCDToCurrency(int64_t stored);
double StoredBCDToFloat(int64_t stored);

// Validity tests: read with the installed format settings; never raise.
bool IsValidWord(std::string_view text);      // 0 .. 65535
bool IsValidSmallInt(std::string_view text);  // -32768 .. 32767
bool IsValidInteger(std::string_view text);
bool IsValidBoolean(std::string_view text);   // TRUE / FALSE in any case
bool IsValidFloat(std::string_view text);
bool IsValidCurrency(std::string_view text);
bool IsValidDate(std::string_view text);
bool IsValidTime(std::string_view text);
bool IsValidDateTime(std::string_view text);

// "TRUE" / "FALSE" in any case; anything else raises EConvertError
// "'text' is not a valid boolean value".
bool ParseBoolean(std::string_view text);
// "True" or "False".
std::string BooleanText(bool value);
// 1 for every non-zero value, 0 for 0.
uint16_t BooleanWord(int64_t value);

// The text converted into the stored form of type 2 (int32 day number),
// 10 (int32 milliseconds of the day) or 11 (double milliseconds since the
// start of day 1), read with the installed format settings. Other types:
// nothing stored, true. A text that does not convert stores 0 and answers
// false. REQUIRES: value holds 4 bytes (types 2, 10) or 8 (type 11).
bool TextToDateTimeValue(std::string_view text, uint8_t type, void* value);

// Converts the value in `buffer` in place from one engine type to another.
// For strings the sizes are character counts without the terminator; the
// string written is cut to the destination size and NUL-terminated. Fails
// (false) for unconvertible values, leaving 0 or an empty string, and for
// pairs with no conversion (buffer cleared for a string source, unchanged
// otherwise). REQUIRES: buffer holds max(sourceSize, destSize) + 1 bytes,
// and at least 8.
bool ConvertFieldValue(uint8_t fromType, int sourceSize, int scale, uint8_t* buffer, int destSize,
                       uint8_t toType);

// Whether the text is acceptable as a value of the field type (default,
// minimum and maximum texts of a field descriptor).
bool IsValidLiteral(std::string_view text, uint8_t type);

#endif  // QN_ENGINE_CONVERSIONS_H
