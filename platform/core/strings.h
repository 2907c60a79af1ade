// Byte strings in Windows-1252, the text form used everywhere inside the
// system: case mapping, comparison, trimming, integer conversion, Format, and
// the conversion to and from UTF-8 used only at the edges (Qt, terminal, file
// names).
//
// Case mapping follows the Windows mapping of code page 1252 for all 256
// bytes: a-z, the accented letters 0xE0-0xFE (except 0xF7 division sign) to
// 0xC0-0xDE, and the four letters in the 0x80 block (s/z with caron, oe,
// y diaeresis). 0xDF sharp s, 0xB5 micro sign and 0x83 f-hook stay as they
// are because their other case lies outside the code page.
#ifndef QN_PLATFORM_CORE_STRINGS_H
#define QN_PLATFORM_CORE_STRINGS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/types.h"

// --- Case mapping --------------------------------------------------------

// One byte in the other case under code page 1252.
char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
// True for the bytes that are letters of code page 1252 with a case or
// without (a-z, A-Z, the letters of the 0x80 block and 0xAA, 0xB5, 0xBA,
// 0xC0-0xFF except 0xD7 and 0xF7).
bool IsAnsiLetter(char c);

std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
// Only 'a'-'z' and 'A'-'Z' change.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// --- Comparison ----------------------------------------------------------
// Results: negative, zero or positive.

// Byte by byte as unsigned values; a proper prefix sorts first.
int CompareStr(std::string_view a, std::string_view b);
// Like CompareStr after mapping 'a'-'z' to upper case.
int CompareText(std::string_view a, std::string_view b);
bool SameStr(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// The locale comparison of the user's default locale (United States English,
// word sort: hyphen and apostrophe weigh least), with and without case.
int AnsiCompareStr(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);

// --- Trimming ------------------------------------------------------------
// Remove blanks and control characters (every byte up to 0x20).

std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// --- Integers ------------------------------------------------------------

std::string IntToStr(int64_t value);
// Upper-case hexadecimal, padded with '0' to at least `digits` digits. A
// negative value is shown as its 32-bit (IntToHex) or 64-bit (IntToHex64)
// two's complement.
std::string IntToHex(int32_t value, int digits);
std::string IntToHex64(int64_t value, int digits);
// Decimal, or hexadecimal after "$", "0x" or "0X"; an optional sign and
// leading blanks; nothing may follow the digits. Out-of-range values fail.
// Raises EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t defaultValue);
int64_t StrToInt64Def(std::string_view s, int64_t defaultValue);
bool TryStrToInt(std::string_view s, int32_t& value);
bool TryStrToInt64(std::string_view s, int64_t& value);

// --- Format --------------------------------------------------------------

// One argument of Format. Integers remember whether they came from a type of
// at most 32 bits, which decides the width of a negative value under %x.
struct FormatArg {
  std::variant<int64_t, uint64_t, double, Currency, std::string> value;
  bool narrow = false;

  FormatArg(int v) : value(int64_t{v}), narrow(true) {}
  FormatArg(unsigned v) : value(uint64_t{v}), narrow(true) {}
  FormatArg(long v) : value(int64_t{v}) {}
  FormatArg(unsigned long v) : value(uint64_t{v}) {}
  FormatArg(long long v) : value(int64_t{v}) {}
  FormatArg(unsigned long long v) : value(uint64_t{v}) {}
  FormatArg(short v) : value(int64_t{v}), narrow(true) {}
  FormatArg(unsigned short v) : value(uint64_t{v}), narrow(true) {}
  FormatArg(double v) : value(v) {}
  FormatArg(Currency v) : value(v) {}
  FormatArg(const char* v) : value(std::string(v)) {}
  FormatArg(std::string_view v) : value(std::string(v)) {}
  FormatArg(const std::string& v) : value(v) {}
  FormatArg(char v) : value(std::string(1, v)) {}
};

// Formats like the original run-time library's Format:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// index, width and precision may be "*" (taken from the next integer
// argument). Types: d (decimal; precision = minimum digits), u, x (upper-case
// hex), e (scientific), f (fixed, 2 decimals unless given), g (general, 15
// significant digits unless given), n (fixed with thousand separators), m
// (money with the currency settings), s (text; precision = maximum
// characters), "%%" a percent sign. Separators come from FormatSettings.
// A wrong type or a missing argument raises EConvertError
// "Format '%s' invalid or incompatible with argument".
std::string FormatList(std::string_view format, const std::vector<FormatArg>& args);
template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatList(format, std::vector<FormatArg>{FormatArg(args)...});
}

// --- Encoding at the edges -----------------------------------------------

// The Unicode code point of a byte of code page 1252. The five bytes the code
// page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to U+0081 etc., so
// every byte survives a round trip through UTF-8.
char32_t AnsiCharToUnicode(char c);
// The byte for a code point, or false when the code page has none.
bool UnicodeToAnsiChar(char32_t cp, char& c);
std::string AnsiToUtf8(std::string_view s);
// Malformed UTF-8 and characters outside the code page become '?'.
std::string Utf8ToAnsi(std::string_view s);
// The code page's form of s in out (its room kept from call to call), when
// s is well-formed UTF-8 of characters the code page holds, that is when
// AnsiToUtf8(Utf8ToAnsi(s)) == s; false (out unspecified) otherwise.
bool Utf8ToAnsiWhole(std::string_view s, std::string& out);

#endif  // QN_PLATFORM_CORE_STRINGS_H
