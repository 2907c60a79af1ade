// Number conversions of the run-time library: floating-point and currency
// values to and from text, under the process-wide FormatSettings or an
// explicit TFormatSettings. Texts are Windows-1252; only the settings'
// separators are recognised (never the C library locale's).
//
// Failures raise EConvertError with these texts:
//   "'%s' is not a valid floating point value"   (StrToFloat, StrToCurr)
#ifndef QN_PLATFORM_CORE_SYSUTILS_H
#define QN_PLATFORM_CORE_SYSUTILS_H

#include <string>
#include <string_view>

#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "platform/core/types.h"

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// The decimal digits of a value rounded to `precision` significant digits
// (half away from zero). Digits holds no leading or trailing zeros ("" for
// zero); the value is 0.Digits x 10^Exponent. Infinite and NaN values set
// Special and leave Digits empty.
struct TFloatRec {
  std::string Digits;
  int Exponent = 0;
  bool Negative = false;
  bool Special = false;  // infinity or NaN
};
TFloatRec FloatToDecimal(double value, int precision);

// Text to double: blanks around, an optional sign, digits with at most one
// decimal separator, an optional exponent "E[+|-]digits". No thousand
// separators. At least one digit is required.
double StrToFloat(std::string_view s);
double StrToFloat(std::string_view s, const TFormatSettings& fs);
bool TryStrToFloat(std::string_view s, double& value);
bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs);
double StrToFloatDef(std::string_view s, double defaultValue);

// Shortest text with up to 15 significant digits: fixed notation when the
// value is at least 0.00001 and has at most 15 digits before the point,
// otherwise "1.5E20" style. Infinity and NaN print as "INF", "-INF", "NAN".
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& fs);

// ffGeneral as FloatToStr with `precision`; ffExponent "d.dddE+dd" with
// `precision` digits and at least `digits` exponent digits; ffFixed and
// ffNumber (with thousand separators) with `digits` decimals, falling back to
// ffExponent when the value has more than `precision` integer digits;
// ffCurrency with the currency string and formats and `digits` decimals.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& fs);

// Picture formatting: up to three sections "positive;negative;zero"; in a
// section "0" a digit always shown, "#" a digit shown when significant, "."
// the decimal separator (first one), "," thousand separators when anywhere
// among the integer digits, "E+" "E-" "e+" "e-" scientific notation, text in
// '...' or "..." literally, any other character as it is. The value is
// rounded half away from zero to the places the picture shows. An empty
// picture gives FloatToStr's text.
std::string FormatFloat(std::string_view format, double value);
std::string FormatFloat(std::string_view format, double value, const TFormatSettings& fs);
std::string FormatCurr(std::string_view format, Currency value);
std::string FormatCurr(std::string_view format, Currency value, const TFormatSettings& fs);

// Currency: a float text rounded half away from zero to four decimals;
// values outside the 64-bit range fail like any invalid text.
Currency StrToCurr(std::string_view s);
Currency StrToCurr(std::string_view s, const TFormatSettings& fs);
bool TryStrToCurr(std::string_view s, Currency& value);
bool TryStrToCurr(std::string_view s, Currency& value, const TFormatSettings& fs);
// The shortest text of the value: up to four decimals, trailing zeros cut.
std::string CurrToStr(Currency value);
std::string CurrToStr(Currency value, const TFormatSettings& fs);
std::string CurrToStrF(Currency value, TFloatFormat format, int digits);
std::string CurrToStrF(Currency value, TFloatFormat format, int digits, const TFormatSettings& fs);

// Currency <-> double, rounding half away from zero to four decimals. A
// double outside the currency range raises EConvertError.
Currency DoubleToCurrency(double value);
bool TryDoubleToCurrency(double value, Currency& result);
inline double CurrencyToDouble(Currency value) { return value.ToDouble(); }

#endif  // QN_PLATFORM_CORE_SYSUTILS_H
