/*
 * Provides case mapping, comparison, trimming, number conversion, formatting and UTF-8 conversion
 * for strings of Windows-1252 bytes. Two families run side by side: the plain functions fold only
 * a to z, while the Ansi ones use the code page's case tables or a locale comparison. Integer
 * parsing goes through ParseInteger, with thin wrappers that return false, raise EConvertError or
 * fall back to a default. FormatList reuses the hexadecimal functions here, and the encoding
 * functions share the kHigh table.
 */
#include "platform/core/strings.h"

#include <array>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/core/exceptions.h"
#include "platform/core/format_settings.h"
#include "platform/core/locale.h"
#include "platform/core/sysutils.h"

namespace {

// Each table maps a byte to its upper or lower form, and a byte without a counterpart to itself,
// so a lookup needs no test.
struct CaseTables {
  std::array<uint8_t, 256> upper;
  std::array<uint8_t, 256> lower;
};

constexpr CaseTables MakeCaseTables() {
  CaseTables t{};
  for (int i = 0; i < 256; ++i) t.upper[i] = t.lower[i] = static_cast<uint8_t>(i);
  auto pair = [&t](int lo, int up) {
    t.upper[lo] = static_cast<uint8_t>(up);
    t.lower[up] = static_cast<uint8_t>(lo);
  };
  for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 32);
  // Accented letters lie 32 apart like the ASCII ones, except 0xF7 and 0xD7, the division and
  // multiplication signs, which are no case pair.
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) pair(c, c - 32);
  pair(0x9A, 0x8A);  // s caron
  pair(0x9C, 0x8C);  // oe ligature
  pair(0x9E, 0x8E);  // z caron
  // The usual distance would give 0xDF, the sharp s, so this pair is set by hand, like the three
  // above.
  pair(0xFF, 0x9F);  // y diaeresis
  return t;
}

constexpr CaseTables kCase = MakeCaseTables();

// The cast matters where char is signed: accented letters would otherwise be negative and be
// trimmed as well.
bool IsTrimmed(char c) { return static_cast<uint8_t>(c) <= 0x20; }

[[noreturn]] void InvalidInteger(std::string_view s) {
  throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

// Reads an integer the way Val does; false on any fault or overflow.
bool ParseInteger(std::string_view s, int64_t minValue, int64_t maxValue, uint64_t hexMax,
                  int64_t& value) {
  // Blanks and tabs are skipped only in front; a trailing blank fails as a bad digit.
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Rejects an empty text as well as a lone sign or prefix such as "-", "$" or "0x".
  if (i >= s.size()) return false;
  uint64_t magnitude = 0;
  // The decimal limit is one above maxValue because the lowest negative number has that magnitude;
  // the sign is settled after the loop.
  const uint64_t limit = base == 16 ? hexMax : static_cast<uint64_t>(maxValue) + 1;
  for (; i < s.size(); ++i) {
    int digit;
    char c = s[i];
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    // Tests before multiplying, so magnitude cannot wrap. With limit 2147483648 and magnitude
    // 214748364, a digit 8 gives (limit - 8) / 10 = 214748364 and passes; a digit 9 gives
    // 214748363 and fails.
    if (magnitude > (limit - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }
  if (base == 16) {
    // Hexadecimal texts give the bit pattern: $FFFFFFFF is -1 as a 32-bit value.
    int64_t v;
    if (hexMax == 0xFFFFFFFFull) v = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    else v = static_cast<int64_t>(magnitude);
    value = negative ? -v : v;
    // A sign can push a bit pattern out of range: as 32 bits, "-$80000000" negates -2147483648 to
    // 2147483648, which is refused.
    if (value < minValue || value > maxValue) return false;
    return true;
  }
  if (negative) {
    if (magnitude > static_cast<uint64_t>(maxValue) + 1) return false;
    // Negating as unsigned lets a magnitude of 2^63 become the lowest 64-bit value without signed
    // overflow.
    value = static_cast<int64_t>(0 - magnitude);
    if (value < minValue) return false;
  } else {
    // Takes back the extra one the limit allowed: 2147483648 without a minus is too large for 32
    // bits.
    if (magnitude > static_cast<uint64_t>(maxValue)) return false;
    value = static_cast<int64_t>(magnitude);
  }
  return true;
}

}  // namespace

// The cast to uint8_t keeps bytes from 0x80 up from becoming negative indexes.
char AnsiUpperChar(char c) { return static_cast<char>(kCase.upper[static_cast<uint8_t>(c)]); }
char AnsiLowerChar(char c) { return static_cast<char>(kCase.lower[static_cast<uint8_t>(c)]); }

bool IsAnsiLetter(char c) {
  uint8_t b = static_cast<uint8_t>(c);
  // A byte that has a case counterpart is a letter; the next line adds the letters that have none
  // in this code page, such as the sharp s at 0xDF.
  if (kCase.upper[b] != b || kCase.lower[b] != b) return true;
  return b == 0x83 || b == 0xAA || b == 0xB5 || b == 0xBA || b == 0xDF;
}

std::string AnsiUpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AnsiUpperChar(c);
  return r;
}

std::string AnsiLowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AnsiLowerChar(c);
  return r;
}

// Changes ASCII letters only: byte 0xE9 stays as it is here, while AnsiUpperCase makes it 0xC9.
std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

int CompareStr(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Bytes compare as unsigned, so accented letters sort after ASCII. When one text begins with
    // the other, the shorter comes first.
    int d = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
    if (d != 0) return d;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
    // Folding to upper case decides where the signs between "Z" and "a" sort: "_" (0x5F) comes
    // after "a", taken as 0x41, though CompareStr puts it before.
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return x - y;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

bool SameStr(std::string_view a, std::string_view b) { return a == b; }
bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }

int AnsiCompareStr(std::string_view a, std::string_view b) {
  // The locale is a constant, so the request does not depend on the user's settings.
  return CompareStringLocale(kLocaleEnglishUS, 0, a, b);
}

int AnsiCompareText(std::string_view a, std::string_view b) {
  return CompareStringLocale(kLocaleEnglishUS, NORM_IGNORECASE, a, b);
}

// Unlike SameText, this leaves the question of equality to the locale comparison.
bool AnsiSameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }

// The temporary from TrimLeft lives until the whole expression ends, so the view given to
// TrimRight stays valid.
std::string Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsTrimmed(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsTrimmed(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string IntToHex(int32_t value, int digits) {
  // Going through uint32_t prevents sign extension: -1 gives FFFFFFFF, not sixteen digits.
  return IntToHex64(static_cast<uint32_t>(value), digits);
}

std::string IntToHex64(int64_t value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  uint64_t v = static_cast<uint64_t>(value);
  std::string r;
  // The body runs at least once, so 0 gives "0" rather than an empty text.
  do {
    r.insert(r.begin(), kHex[v & 15]);
    v >>= 4;
  } while (v != 0);
  // digits is a minimum: 255 with 4 digits gives 00FF, and a longer number is never cut.
  if (static_cast<int>(r.size()) < digits) r.insert(0, digits - r.size(), '0');
  return r;
}

bool TryStrToInt(std::string_view s, int32_t& value) {
  int64_t v;
  if (!ParseInteger(s, INT32_MIN, INT32_MAX, 0xFFFFFFFFull, v)) return false;
  // value is written only on success, so a caller's earlier value survives a failure.
  value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view s, int64_t& value) {
  return ParseInteger(s, INT64_MIN, INT64_MAX, UINT64_MAX, value);
}

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) InvalidInteger(s);
  return v;
}

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) InvalidInteger(s);
  return v;
}

int32_t StrToIntDef(std::string_view s, int32_t defaultValue) {
  int32_t v;
  // Overflow counts as a failure too: "3000000000" gives the default.
  return TryStrToInt(s, v) ? v : defaultValue;
}

int64_t StrToInt64Def(std::string_view s, int64_t defaultValue) {
  int64_t v;
  return TryStrToInt64(s, v) ? v : defaultValue;
}

// --- Format ---

namespace {

[[noreturn]] void BadFormat(std::string_view format) {
  throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

bool ArgInteger(const FormatArg& a, int64_t& v) {
  if (auto p = std::get_if<int64_t>(&a.value)) { v = *p; return true; }
  // Values above INT64_MAX keep their bits but turn negative here; the 'd' case looks at the
  // argument's own type to undo that.
  if (auto p = std::get_if<uint64_t>(&a.value)) { v = static_cast<int64_t>(*p); return true; }
  return false;
}

// Integers are not accepted, so "%f" with an integer argument raises EConvertError.
bool ArgFloat(const FormatArg& a, double& v) {
  if (auto p = std::get_if<double>(&a.value)) { v = *p; return true; }
  if (auto p = std::get_if<Currency>(&a.value)) { v = p->ToDouble(); return true; }
  return false;
}

}  // namespace

// Each specifier reads as %[index:][-][width][.precision]type. next is the argument to be used
// next and i the place in the format; readNumber moves both.
std::string FormatList(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  size_t next = 0;
  size_t i = 0;
  auto readNumber = [&](int& n) -> bool {
    // A star takes the number from the arguments, ahead of the value itself: "%*.*f" uses three in
    // the order width, precision, value.
    if (i < format.size() && format[i] == '*') {
      ++i;
      int64_t v;
      if (next >= args.size() || !ArgInteger(args[next], v)) BadFormat(format);
      ++next;
      n = static_cast<int>(v);
      return true;
    }
    if (i >= format.size() || format[i] < '0' || format[i] > '9') return false;
    n = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      // The cap keeps a long run of digits from overflowing int.
      n = std::min(n * 10 + (format[i] - '0'), 100000);
      ++i;
    }
    return true;
  };
  while (i < format.size()) {
    char c = format[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i >= format.size()) BadFormat(format);
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    bool left = false;
    int width = -1, precision = -1, number;
    size_t save = i;
    // Whether digits are an index or a width shows only at the colon, so they are read on trial
    // and i goes back to save if none follows. A star is kept out because trying it would use up
    // an argument.
    bool digits = i < format.size() && format[i] >= '0' && format[i] <= '9';
    if (digits && readNumber(number) && i < format.size() && format[i] == ':') {
      // The index also moves the sequence: after "%1:s" a plain "%s" takes argument 2.
      next = static_cast<size_t>(std::max(number, 0));
      ++i;
    } else {
      i = save;
    }
    if (i < format.size() && format[i] == '-') {
      left = true;
      ++i;
    }
    if (readNumber(number)) width = number;
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A point without a number means precision 0, which differs from no precision (-1).
      if (!readNumber(precision)) precision = 0;
    }
    if (i >= format.size()) BadFormat(format);
    // Setting bit 0x20 lowers the letter, so "%D" works like "%d".
    char type = static_cast<char>(format[i++] | 0x20);
    if (next >= args.size()) BadFormat(format);
    const FormatArg& arg = args[next++];
    const TFormatSettings& fs = FormatSettings;
    std::string text;
    int64_t iv;
    double fv;
    switch (type) {
      case 'd':
      case 'u': {
        if (!ArgInteger(arg, iv)) BadFormat(format);
        bool negative = false;
        uint64_t magnitude;
        // A narrow argument is read as 32 bits: -1 under "%u" gives 4294967295 instead of the
        // 64-bit 18446744073709551615.
        if (type == 'u' && arg.narrow) magnitude = static_cast<uint32_t>(iv);
        else if (type == 'u' || std::holds_alternative<uint64_t>(arg.value)) magnitude = static_cast<uint64_t>(iv);
        else {
          negative = iv < 0;
          // Subtracting as unsigned gives the right magnitude even for the lowest int64_t.
          magnitude = negative ? 0 - static_cast<uint64_t>(iv) : static_cast<uint64_t>(iv);
        }
        text = std::to_string(magnitude);
        // Zeros go in before the sign, so "%.4d" of -42 gives -0042.
        if (precision > static_cast<int>(text.size())) text.insert(0, precision - text.size(), '0');
        if (negative) text.insert(0, 1, '-');
        break;
      }
      case 'x':
        if (!ArgInteger(arg, iv)) BadFormat(format);
        text = arg.narrow ? IntToHex(static_cast<int32_t>(iv), precision) : IntToHex64(iv, precision);
        break;
      case 'e':
        if (!ArgFloat(arg, fv)) BadFormat(format);
        // A missing precision, or one above 18, becomes 15 digits; 'g' treats 0 that way too.
        text = FloatToStrF(fv, ffExponent, precision < 0 || precision > 18 ? 15 : precision, 3, fs);
        break;
      case 'f':
        if (!ArgFloat(arg, fv)) BadFormat(format);
        // Here precision counts decimals: 2 when missing, 18 at most.
        text = FloatToStrF(fv, ffFixed, 18, precision < 0 ? 2 : std::min(precision, 18), fs);
        break;
      case 'g':
        if (!ArgFloat(arg, fv)) BadFormat(format);
        text = FloatToStrF(fv, ffGeneral, precision <= 0 || precision > 18 ? 15 : precision, 3, fs);
        break;
      case 'n':
        if (!ArgFloat(arg, fv)) BadFormat(format);
        text = FloatToStrF(fv, ffNumber, 18, precision < 0 ? 2 : std::min(precision, 18), fs);
        break;
      case 'm':
        if (!ArgFloat(arg, fv)) BadFormat(format);
        text = FloatToStrF(fv, ffCurrency, 18, precision < 0 ? fs.CurrencyDecimals : std::min(precision, 18), fs);
        break;
      case 's': {
        auto p = std::get_if<std::string>(&arg.value);
        if (!p) BadFormat(format);
        // For texts precision is a maximum length: "%.3s" of "abcdef" gives "abc".
        text = precision >= 0 && static_cast<size_t>(precision) < p->size() ? p->substr(0, precision) : *p;
        break;
      }
      default:
        BadFormat(format);
    }
    // Width only pads, never cuts: "%-5s" of "ab" gives "ab" and three blanks.
    if (width > static_cast<int>(text.size())) {
      if (left) text.append(width - text.size(), ' ');
      else text.insert(0, width - text.size(), ' ');
    }
    out += text;
  }
  return out;
}

// --- Encoding ---

namespace {

// Code points of 0x80-0x9F; the undefined bytes map to themselves.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char32_t AnsiCharToUnicode(char c) {
  uint8_t b = static_cast<uint8_t>(c);
  // Outside 0x80 to 0x9F a byte equals its code point; inside, the table decides, so 0x80 gives
  // U+20AC, the euro sign.
  if (b >= 0x80 && b < 0xA0) return kHigh[b - 0x80];
  return b;
}

bool UnicodeToAnsiChar(char32_t cp, char& c) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
    c = static_cast<char>(cp);
    return true;
  }
  // Code points 0x80 to 0x9F must pass through this search as well: U+0081 is found and maps to
  // itself, while U+0080 is not in the table and is refused.
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == cp) {
      c = static_cast<char>(0x80 + i);
      return true;
    }
  return false;
}

std::string AnsiToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    char32_t cp = AnsiCharToUnicode(ch);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Three bytes are enough because the table has nothing above U+FFFF; the euro sign becomes
      // E2 82 AC.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

namespace {

// The code point of the UTF-8 sequence that starts at s[i] (not ASCII),
// and in next where the following one starts; false when the sequence is
// malformed (next then skips what the sequence took, at least its lead).
bool DecodeUtf8(std::string_view s, size_t i, char32_t& cp, size_t& next) {
  const uint8_t b = static_cast<uint8_t>(s[i]);
  int extra;
  // Starting at C2 rules out overlong two-byte forms, so the check further down needs to cover
  // only longer ones.
  if (b >= 0xC2 && b < 0xE0) { cp = b & 0x1F; extra = 1; }
  else if (b >= 0xE0 && b < 0xF0) { cp = b & 0x0F; extra = 2; }
  else if (b >= 0xF0 && b < 0xF5) { cp = b & 0x07; extra = 3; }
  else { next = i + 1; return false; }
  size_t j = i + 1;
  bool ok = true;
  for (int k = 0; k < extra; ++k, ++j) {
    // Stopping leaves j on the byte that did not fit, so it is decoded afresh: E2 followed by "A"
    // loses only the E2.
    if (j >= s.size() || (static_cast<uint8_t>(s[j]) & 0xC0) != 0x80) { ok = false; break; }
    cp = (cp << 6) | (static_cast<uint8_t>(s[j]) & 0x3F);
  }
  if (ok && ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
             (cp >= 0xD800 && cp <= 0xDFFF)))
    ok = false;
  next = std::max(j, i + 1);
  return ok;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    char32_t cp = 0;
    char c = '?';
    // i goes in by value and comes back through next, so the loop advances even on failure. A
    // malformed sequence or a character outside the code page gives one "?".
    if (!DecodeUtf8(s, i, cp, i) || !UnicodeToAnsiChar(cp, c)) c = '?';
    out += c;
  }
  return out;
}

bool Utf8ToAnsiWhole(std::string_view s, std::string& out) {
  // Each character takes at least one byte of s and gives exactly one.
  out.resize(s.size());
  char* to = out.data();
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      *to++ = s[i++];
      continue;
    }
    char32_t cp = 0;
    // Stops at the first character that cannot be converted; out then still has the length of s,
    // with only its beginning filled.
    if (!DecodeUtf8(s, i, cp, i) || !UnicodeToAnsiChar(cp, *to)) return false;
    ++to;
  }
  // Cuts off what multi-byte sequences saved: the five bytes of "café" in UTF-8 give four.
  out.resize(static_cast<size_t>(to - out.data()));
  return true;
}
