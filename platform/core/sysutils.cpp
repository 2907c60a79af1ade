/*
 * Converts double and Currency values to text and back through one decimal record, TFloatRec, so
 * that rounding works on decimal digits and not on binary fractions. For output a value becomes a
 * record, and then either FormatRec lays it out in one of the fixed formats or FormatPicture
 * follows a picture string. For input ScanFloat builds the record and RecToDouble or RecToCurrency
 * turns it into a value. The Try functions report failure by their result, while StrToFloat,
 * StrToCurr and DoubleToCurrency raise EConvertError. Overloads without a settings parameter pass
 * FormatSettings.
 */
#include "platform/core/sysutils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/core/exceptions.h"

namespace {

[[noreturn]] void InvalidFloat(std::string_view s) {
  throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
}

// Brings a record to its normal form: no trailing zeros, and zero as no digits, exponent 0 and no
// sign. Other code tests Digits.empty() for zero, and a negative value rounded to nothing loses
// its minus here.
void StripTrailingZeros(TFloatRec& r) {
  while (!r.Digits.empty() && r.Digits.back() == '0') r.Digits.pop_back();
  if (r.Digits.empty()) {
    r.Exponent = 0;
    r.Negative = false;
  }
}

// Keeps the first `keep` digits, rounding half away from zero.
void RoundDigits(TFloatRec& r, int keep) {
  if (r.Special || static_cast<int>(r.Digits.size()) <= keep) return;
  // A negative keep means the value is below a tenth of the last place shown, so it cannot round
  // up and becomes zero.
  if (keep < 0) {
    r.Digits.clear();
    StripTrailingZeros(r);
    return;
  }
  bool up = r.Digits[keep] >= '5';
  r.Digits.resize(keep);
  if (up) {
    // The carry runs left through the nines. 9.99 is digits 999 with exponent 1; keeping 2 gives
    // 99, then 00, then 100 with exponent 2, which strips to 1 and reads as 10.
    int i = keep - 1;
    while (i >= 0 && r.Digits[i] == '9') r.Digits[i--] = '0';
    if (i >= 0) {
      ++r.Digits[i];
    } else {
      r.Digits.insert(r.Digits.begin(), '1');
      ++r.Exponent;
    }
  }
  StripTrailingZeros(r);
}

// The shortest digits that read back as the same double.
TFloatRec ShortestDecimal(double value) {
  TFloatRec r;
  if (std::isnan(value) || std::isinf(value)) {
    r.Special = true;
    // NaN may carry a sign bit, but it is dropped so that only infinity can be negative.
    r.Negative = std::signbit(value) && !std::isnan(value);
    return r;
  }
  if (value == 0) return r;
  r.Negative = value < 0;
  char buf[64];
  // to_chars without a precision gives the shortest text that reads back exactly, and ignores the
  // locale. 12.5 arrives as 1.25e+01, so the digits are 125. The point moves in front of the first
  // digit, which makes the exponent 1 + 1 = 2.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view text(buf, res.ptr - buf);
  size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') r.Digits += c;
  r.Exponent = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  StripTrailingZeros(r);
  return r;
}

TFloatRec CurrencyDecimal(Currency value) {
  TFloatRec r;
  if (value.raw == 0) return r;
  r.Negative = value.raw < 0;
  // Negating as unsigned keeps the most negative raw value correct, whose magnitude does not fit
  // in int64_t.
  uint64_t m = r.Negative ? 0 - static_cast<uint64_t>(value.raw) : static_cast<uint64_t>(value.raw);
  r.Digits = std::to_string(m);
  // raw counts ten-thousandths, so the point stands four digits from the right: 12.5 is raw
  // 125000, six digits, exponent 2. A raw value of 1 gives exponent -3, that is 0.0001.
  r.Exponent = static_cast<int>(r.Digits.size()) - 4;
  StripTrailingZeros(r);
  return r;
}

// Positions outside the stored digits read as 0. This supplies both the stripped trailing zeros
// and the zeros between the point and the first digit of a small number.
std::string DigitAt(const TFloatRec& r, int i) {
  return i >= 0 && i < static_cast<int>(r.Digits.size()) ? std::string(1, r.Digits[i]) : "0";
}

std::string SpecialText(const TFloatRec& r, double value) {
  if (std::isnan(value)) return "NAN";
  return r.Negative ? "-INF" : "INF";
}

// Integer digits of a rounded record, with thousand separators when asked.
std::string IntegerPart(const TFloatRec& r, char thousands) {
  std::string s;
  if (r.Exponent <= 0) return "0";
  for (int i = 0; i < r.Exponent; ++i) {
    // A separator goes in front of a digit when the count of integer digits from it to the point
    // is a multiple of three; i > 0 prevents one at the very front. A thousands value of 0 turns
    // grouping off.
    if (thousands && i > 0 && (r.Exponent - i) % 3 == 0) s += thousands;
    s += DigitAt(r, i);
  }
  return s;
}

std::string FractionPart(const TFloatRec& r, int decimals) {
  std::string s;
  // Decimal place i is digit Exponent + i. For 0.05 (digits 5, exponent -1) the first place asks
  // for digit -1 and gets 0, the second gets the 5.
  for (int i = 0; i < decimals; ++i) s += DigitAt(r, r.Exponent + i);
  return s;
}

// Shows only the digits that are there, without padding zeros. The record is taken by value
// because rounding changes it.
std::string GeneralText(TFloatRec r, int precision, const TFormatSettings& fs) {
  RoundDigits(r, precision);
  if (r.Digits.empty()) return "0";
  std::string s = r.Negative ? "-" : "";
  int n = static_cast<int>(r.Digits.size());
  // Plain notation is kept while the integer part fits the precision and at most four zeros follow
  // the point: 0.00001 has exponent -4 and stays plain, 0.000001 has -5 and becomes 1E-6. The test
  // follows the rounding, which can raise the exponent.
  if (r.Exponent > precision || r.Exponent < -4) {
    s += r.Digits[0];
    if (n > 1) {
      s += fs.DecimalSeparator;
      s += r.Digits.substr(1);
    }
    s += 'E';
    s += std::to_string(r.Exponent - 1);
    return s;
  }
  s += IntegerPart(r, 0);
  if (n > r.Exponent) {
    s += fs.DecimalSeparator;
    s += FractionPart(r, n - r.Exponent);
  }
  return s;
}

// Unlike GeneralText, this pads the mantissa to the full precision and always signs the exponent,
// with digits as its minimum width: 1234.5 with precision 3 and digits 2 gives 1.23E+03.
std::string ExponentText(TFloatRec r, int precision, int digits, const TFormatSettings& fs) {
  if (precision < 1) precision = 1;
  RoundDigits(r, precision);
  std::string s = r.Negative ? "-" : "";
  s += DigitAt(r, 0);
  if (precision > 1) {
    s += fs.DecimalSeparator;
    for (int i = 1; i < precision; ++i) s += DigitAt(r, i);
  }
  // Zero has no first digit to count from, so its exponent is set to 0 instead of -1.
  int exponent = r.Digits.empty() ? 0 : r.Exponent - 1;
  s += exponent < 0 ? "E-" : "E+";
  std::string e = std::to_string(std::abs(exponent));
  if (static_cast<int>(e.size()) < digits) e.insert(0, digits - e.size(), '0');
  return s + e;
}

// number is the magnitude without a sign; the chosen pattern alone adds the minus or the
// parentheses. Values outside the listed ones use pattern 0.
std::string CurrencyText(const std::string& number, bool negative, const TFormatSettings& fs) {
  const std::string& c = fs.CurrencyString;
  if (!negative) {
    switch (fs.CurrencyFormat) {
      case 1: return number + c;
      case 2: return c + " " + number;
      case 3: return number + " " + c;
      default: return c + number;
    }
  }
  switch (fs.NegCurrFormat) {
    case 1: return "-" + c + number;
    case 2: return c + "-" + number;
    case 3: return c + number + "-";
    case 4: return "(" + number + c + ")";
    case 5: return "-" + number + c;
    case 6: return number + "-" + c;
    case 7: return number + c + "-";
    case 8: return "-" + number + " " + c;
    case 9: return "-" + c + " " + number;
    case 10: return number + " " + c + "-";
    case 11: return c + " " + number + "-";
    case 12: return c + " -" + number;
    case 13: return number + "- " + c;
    case 14: return "(" + c + " " + number + ")";
    case 15: return "(" + number + " " + c + ")";
    default: return "(" + c + number + ")";
  }
}

std::string FormatRec(const TFloatRec& full, double value, TFloatFormat format, int precision,
                      int digits, const TFormatSettings& fs) {
  if (full.Special) return SpecialText(full, value);
  if (precision < 1) precision = 1;
  // 19 digits are enough for every Currency value, whose raw form is a 64-bit integer.
  if (precision > 19) precision = 19;
  switch (format) {
    case ffGeneral:
      return GeneralText(full, precision, fs);
    case ffExponent:
      return ExponentText(full, precision, std::clamp(digits, 0, 4), fs);
    case ffFixed:
    case ffNumber:
    case ffCurrency: {
      digits = std::clamp(digits, 0, 18);
      TFloatRec r = full;
      // Exponent + digits is the number of digits down to the last decimal shown. 1234.567 with 2
      // decimals has exponent 4, keeps 6 digits and becomes 1234.57. The precision can cut this
      // shorter, and the places lost then show as zeros.
      RoundDigits(r, std::min(precision, r.Exponent + digits));
      // An integer part longer than the precision would need invented digits, so the unrounded
      // record goes to the general form: 12345 with precision 3 gives 1.23E4.
      if (r.Exponent > precision) return GeneralText(full, precision, fs);
      std::string number = IntegerPart(r, format == ffFixed ? 0 : fs.ThousandSeparator);
      if (digits > 0) number += fs.DecimalSeparator + FractionPart(r, digits);
      if (format == ffCurrency) return CurrencyText(number, r.Negative, fs);
      // The sign comes from the rounded record, so -0.001 with 2 decimals shows as 0.00 without a
      // minus.
      return r.Negative ? "-" + number : number;
    }
  }
  return GeneralText(full, precision, fs);
}

// --- Picture formatting ---


// Splits at ';' outside quotes.
std::vector<std::string_view> SplitSections(std::string_view format) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      parts.push_back(format.substr(start, i - start));
      start = i + 1;
      // Two separators already give three sections, so the scan ends and the rest of the text
      // belongs to the third.
      if (parts.size() == 2) break;
    }
  }
  parts.push_back(format.substr(start));
  return parts;
}

// What one section of a picture asks for, gathered before any output, because rounding and the
// placing of integer digits need the total number of places.
struct Picture {
  int integerPlaces = 0;   // 0 and # before the decimal point
  // Index of the first 0 among the integer places, or -1. From there on empty places print a zero:
  // #,##0.00 has 4 integer places and the value 3 here.
  int firstIntegerZero = -1;
  int decimalPlaces = 0;   // 0 and # after the decimal point
  int minDecimals = 0;     // up to the last 0 after the point
  bool point = false;
  bool thousands = false;
  bool scientific = false;
  int exponentDigits = 0;
};

// Skips quoted text with the same quote rule as SplitSections and ApplyPicture; the three must
// agree, or places counted here would not match those filled later.
Picture AnalysePicture(std::string_view p) {
  Picture a;
  char quote = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if ((c == 'E' || c == 'e') && i + 1 < p.size() && (p[i + 1] == '+' || p[i + 1] == '-')) {
      if (a.scientific) continue;
      a.scientific = true;
      i += 2;
      while (i < p.size() && p[i] == '0') {
        ++a.exponentDigits;
        ++i;
      }
      // The inner loop stopped on the first character after the exponent zeros; stepping back lets
      // the outer loop's increment land on it.
      --i;
    } else if (a.scientific) {
      continue;
    } else if (c == '0' || c == '#') {
      if (a.point) {
        ++a.decimalPlaces;
        if (c == '0') a.minDecimals = a.decimalPlaces;
      } else {
        if (c == '0' && a.firstIntegerZero < 0) a.firstIntegerZero = a.integerPlaces;
        ++a.integerPlaces;
      }
    } else if (c == '.') {
      a.point = true;
    } else if (c == ',' && !a.point) {
      a.thousands = true;
    }
  }
  return a;
}

// Rounds the value's digits as the picture shows them.
TFloatRec RoundForPicture(const TFloatRec& full, const Picture& pic, int& exponent) {
  TFloatRec r = full;
  exponent = 0;
  if (pic.scientific) {
    int places = std::max(pic.integerPlaces, 1);
    RoundDigits(r, places + pic.decimalPlaces);
    if (!r.Digits.empty()) {
      // Taking the exponent after rounding lets a carry move it. 9.999 under 0.00E+00 rounds to
      // 10.0, so the exponent becomes 1 and the text 1.00E+01.
      exponent = r.Exponent - places;
      r.Exponent = places;
    }
  } else {
    RoundDigits(r, r.Exponent + pic.decimalPlaces);
  }
  return r;
}

// Walks the picture again and fills it from the rounded record. Only magnitudes are written;
// FormatPicture handles the sign.
std::string ApplyPicture(std::string_view p, const Picture& pic, const TFloatRec& r, int exponent,
                         const TFormatSettings& fs) {
  std::string intDigits = r.Exponent > 0 ? IntegerPart(r, 0) : "";
  // Decimals are produced for all places, then zeros that only # places would show are removed:
  // 1.5 under 0.0## keeps one decimal.
  std::string frac = FractionPart(r, pic.decimalPlaces);
  while (static_cast<int>(frac.size()) > pic.minDecimals && frac.back() == '0') frac.pop_back();
  int intLen = static_cast<int>(intDigits.size());
  std::string out;
  int placeIndex = 0, fracIndex = 0;
  bool inFraction = false, pointDone = false, exponentDone = false;
  char quote = 0;
  auto emitDigit = [&](int digitIndex, bool zeroForced) {
    // digitIndex counts from the left of intDigits; a group separator
    // follows every third digit from the right.
    if (digitIndex >= 0) {
      out += intDigits[digitIndex];
    } else if (zeroForced) {
      out += '0';
    } else {
      return;
    }
    int remaining = intLen - 1 - digitIndex;
    if (digitIndex < 0) remaining = -digitIndex - 1;
    if (pic.thousands && remaining > 0 && remaining % 3 == 0) out += fs.ThousandSeparator;
  };
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (quote) {
      if (c == quote) quote = 0;
      else out += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (pic.scientific && (c == 'E' || c == 'e') && i + 1 < p.size() &&
        (p[i + 1] == '+' || p[i + 1] == '-')) {
      if (exponentDone) continue;
      exponentDone = true;
      bool plus = p[i + 1] == '+';
      out += c;
      if (exponent < 0) out += '-';
      else if (plus) out += '+';
      std::string e = std::to_string(std::abs(exponent));
      if (static_cast<int>(e.size()) < pic.exponentDigits) e.insert(0, pic.exponentDigits - e.size(), '0');
      out += e;
      // Leaves i on the sign or the last exponent zero, so the loop goes on with the text behind
      // the exponent.
      i += 1;
      while (i + 1 < p.size() && p[i + 1] == '0') ++i;
      continue;
    }
    if (exponentDone && (c == '0' || c == '#')) continue;
    if (c == '0' || c == '#') {
      if (!inFraction) {
        int k = placeIndex++;
        // Places are matched from the right, so the last place takes the last digit. 12 under ##0
        // gives index -1, 0 and 1; the first place has no digit and, being #, prints nothing.
        int digitIndex = intLen - (pic.integerPlaces - k);
        bool zeroForced = pic.firstIntegerZero >= 0 && k >= pic.firstIntegerZero;
        // A number longer than the picture is never cut: the first place also writes the surplus
        // digits. 123 under a single 0 starts at index 2, after digits 0 and 1 are written.
        if (k == 0 && digitIndex > 0) {
          for (int d = 0; d < digitIndex; ++d) emitDigit(d, false);
        }
        emitDigit(digitIndex, zeroForced);
      } else {
        if (fracIndex < static_cast<int>(frac.size())) out += frac[fracIndex];
        ++fracIndex;
      }
    } else if (c == '.') {
      if (pointDone) continue;
      pointDone = true;
      inFraction = true;
      // A picture such as .00 has no place for integer digits, so they are written just before the
      // point: 12.5 gives 12.50.
      if (pic.integerPlaces == 0 && intLen > 0) {
        for (int d = 0; d < intLen; ++d) emitDigit(d, false);
      }
      // With no decimals left the separator is dropped too: 12 under 0.## gives 12.
      if (!frac.empty()) out += fs.DecimalSeparator;
    } else if (c == ',') {
      // placement of group separators follows the digits
    } else {
      out += c;
    }
  }
  if (!pointDone && pic.integerPlaces == 0 && intLen > 0 && !pic.scientific) {
    // a picture without digit places still shows the number in front
    std::string digits;
    // emitDigit appends to out, so the finished text is set aside, the number written to the empty
    // string and the text put behind it.
    std::swap(out, digits);
    for (int d = 0; d < intLen; ++d) emitDigit(d, false);
    out += digits;
  }
  return out;
}

std::string FormatPicture(std::string_view format, const TFloatRec& full, double value,
                          const TFormatSettings& fs) {
  if (full.Special) return SpecialText(full, value);
  auto sections = SplitSections(format);
  bool negative = full.Negative;
  bool zero = full.Digits.empty();
  std::string_view p = sections[0];
  // An empty second section counts as absent, and the first then serves negative values with a
  // minus in front.
  bool useNegative = negative && sections.size() >= 2 && !sections[1].empty();
  if (useNegative) p = sections[1];
  Picture pic = AnalysePicture(p);
  int exponent;
  TFloatRec r = RoundForPicture(full, pic, exponent);
  // A value that rounds to nothing under its own section counts as zero: 0.001 with
  // 0.00;-0.00;none shows none.
  if (r.Digits.empty()) zero = true;
  if (zero && sections.size() >= 3 && !sections[2].empty()) {
    p = sections[2];
    pic = AnalysePicture(p);
    r = RoundForPicture(TFloatRec{}, pic, exponent);
    return ApplyPicture(p, pic, r, exponent, fs);
  }
  std::string out = ApplyPicture(p, pic, r, exponent, fs);
  // A negative section brings its own sign characters, so a minus is added only when the first
  // section stands in and some digit survived the rounding.
  if (negative && !useNegative && !r.Digits.empty()) out.insert(0, 1, '-');
  return out;
}

// Reads a float text into digits and a decimal exponent: value =
// 0.digits x 10^exponent. False when the text is not a number.
bool ScanFloat(std::string_view s, char decimalSeparator, TFloatRec& r) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  r = TFloatRec{};
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) r.Negative = s[i++] == '-';
  bool anyDigit = false, point = false;
  int exponent = 0;
  std::string digits;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      anyDigit = true;
      if (digits.empty() && c == '0') {
        // Leading zeros are not stored, but those after the point lower the exponent: 0.05 gives
        // digits 5 and exponent -1, while 120.5 gives 1205 and exponent 3.
        if (point) --exponent;
        continue;
      }
      digits += c;
      if (!point) ++exponent;
    } else if (c == decimalSeparator && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!anyDigit) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negativeExp = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negativeExp = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    int e = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The cap keeps a long run of exponent digits from overflowing int, and is far beyond the
      // range of a double.
      e = std::min(e * 10 + (s[i] - '0'), 100000);
      ++i;
    }
    exponent += negativeExp ? -e : e;
  }
  while (i < s.size() && s[i] == ' ') ++i;
  if (i != s.size()) return false;
  r.Digits = digits;
  r.Exponent = exponent;
  StripTrailingZeros(r);
  return true;
}

bool RecToDouble(const TFloatRec& r, double& value) {
  if (r.Digits.empty()) {
    value = 0;
    return true;
  }
  // The text uses a fixed point character because from_chars ignores both the locale and the
  // format settings.
  std::string text = "0." + r.Digits + "e" + std::to_string(r.Exponent);
  double v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // The first digit is never zero, so the sign of the exponent tells the two range errors apart:
    // too small becomes 0, too large fails.
    if (r.Exponent < 0) {
      value = 0;
      return true;
    }
    return false;
  }
  if (res.ec != std::errc() || std::isinf(v)) return false;
  value = r.Negative ? -v : v;
  return true;
}

// Ten-thousandths of a decimal record, rounded half away from zero.
bool RecToCurrency(const TFloatRec& r, Currency& value) {
  if (r.Digits.empty()) {
    value = Currency{};
    return true;
  }
  int shift = r.Exponent + 4;  // digits before the rounding point
  // With a nonzero first digit, 20 or more digits exceed the 64-bit range. Refusing them here also
  // keeps the sum below within 128 bits.
  if (shift > 19) return false;
  // The value is below 0.00001, less than half a unit of the last place, so it rounds to zero.
  if (shift < 0) {
    value = Currency{};
    return true;
  }
  unsigned __int128 m = 0;
  int n = static_cast<int>(r.Digits.size());
  // 1.23456 has exponent 1 and shift 5: the loop yields 12345, the next digit 6 rounds it up to
  // 12346, and the result is 1.2346. Missing digits count as zeros.
  for (int i = 0; i < shift; ++i) m = m * 10 + (i < n ? r.Digits[i] - '0' : 0);
  if (shift < n && r.Digits[shift] >= '5') ++m;
  // The negative range reaches one unit further than the positive one.
  unsigned __int128 limit = r.Negative ? (static_cast<unsigned __int128>(INT64_MAX) + 1) : INT64_MAX;
  if (m > limit) return false;
  value.raw = r.Negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(m)) : static_cast<int64_t>(m);
  return true;
}

}  // namespace

TFloatRec FloatToDecimal(double value, int precision) {
  TFloatRec r = ShortestDecimal(value);
  RoundDigits(r, precision);
  return r;
}

// value is written only on success, so a caller's earlier content survives a failed conversion.
bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs) {
  TFloatRec r;
  return ScanFloat(s, fs.DecimalSeparator, r) && RecToDouble(r, value);
}

bool TryStrToFloat(std::string_view s, double& value) { return TryStrToFloat(s, value, FormatSettings); }

double StrToFloat(std::string_view s, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(s, v, fs)) InvalidFloat(s);
  return v;
}

double StrToFloat(std::string_view s) { return StrToFloat(s, FormatSettings); }

double StrToFloatDef(std::string_view s, double defaultValue) {
  double v;
  return TryStrToFloat(s, v) ? v : defaultValue;
}

std::string FloatToStr(double value, const TFormatSettings& fs) {
  return FloatToStrF(value, ffGeneral, 15, 0, fs);
}

std::string FloatToStr(double value) { return FloatToStr(value, FormatSettings); }

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& fs) {
  return FormatRec(ShortestDecimal(value), value, format, precision, digits, fs);
}

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
  return FloatToStrF(value, format, precision, digits, FormatSettings);
}

std::string FormatFloat(std::string_view format, double value, const TFormatSettings& fs) {
  if (format.empty()) return FloatToStr(value, fs);
  TFloatRec full = ShortestDecimal(value);
  // Cutting to 15 digits first hides binary noise: 0.1 + 0.2 has the shortest form
  // 0.30000000000000004 and is formatted as 0.3.
  RoundDigits(full, 15);
  return FormatPicture(format, full, value, fs);
}

std::string FormatFloat(std::string_view format, double value) {
  return FormatFloat(format, value, FormatSettings);
}

std::string FormatCurr(std::string_view format, Currency value, const TFormatSettings& fs) {
  if (format.empty()) return CurrToStr(value, fs);
  // The digits come from the exact integer form, not from the double, so no Currency digit is
  // lost; the double only serves the text for special values.
  return FormatPicture(format, CurrencyDecimal(value), value.ToDouble(), fs);
}

std::string FormatCurr(std::string_view format, Currency value) {
  return FormatCurr(format, value, FormatSettings);
}

bool TryStrToCurr(std::string_view s, Currency& value, const TFormatSettings& fs) {
  TFloatRec r;
  return ScanFloat(s, fs.DecimalSeparator, r) && RecToCurrency(r, value);
}

bool TryStrToCurr(std::string_view s, Currency& value) { return TryStrToCurr(s, value, FormatSettings); }

Currency StrToCurr(std::string_view s, const TFormatSettings& fs) {
  Currency v;
  if (!TryStrToCurr(s, v, fs)) InvalidFloat(s);
  return v;
}

Currency StrToCurr(std::string_view s) { return StrToCurr(s, FormatSettings); }

std::string CurrToStr(Currency value, const TFormatSettings& fs) {
  // Exponents of Currency records run from -3 to 15, so with precision 19 the general form never
  // switches to E notation.
  return FormatRec(CurrencyDecimal(value), value.ToDouble(), ffGeneral, 19, 0, fs);
}

std::string CurrToStr(Currency value) { return CurrToStr(value, FormatSettings); }

std::string CurrToStrF(Currency value, TFloatFormat format, int digits, const TFormatSettings& fs) {
  return FormatRec(CurrencyDecimal(value), value.ToDouble(), format, 19, digits, fs);
}

std::string CurrToStrF(Currency value, TFloatFormat format, int digits) {
  return CurrToStrF(value, format, digits, FormatSettings);
}

bool TryDoubleToCurrency(double value, Currency& result) {
  // Going through the shortest decimal rounds the number as it is written: 1.00005 becomes 1.0001
  // even where the stored binary value lies slightly below the half.
  TFloatRec r = ShortestDecimal(value);
  if (r.Special) return false;
  return RecToCurrency(r, result);
}

Currency DoubleToCurrency(double value) {
  Currency c;
  if (!TryDoubleToCurrency(value, c)) InvalidFloat(FloatToStr(value));
  return c;
}
