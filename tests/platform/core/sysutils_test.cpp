/*
 * Pins down how numbers turn into text and back: parsing, shortest output, picture formats, fixed
 * and currency styles, four-decimal currency and the ten-byte extended format. Most tests walk a
 * table of inputs and expected results and print the input on a mismatch, so a failing row can be
 * found without a debugger. Separators and currency layout come in through a settings object
 * passed to each text call. The US settings are the baseline, and a German variant shows that
 * nothing falls back to a fixed point or comma.
 */
#include "platform/core/sysutils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/core/exceptions.h"
#include "platform/core/extended.h"

namespace {

TFormatSettings German() {
  TFormatSettings fs = UnitedStatesFormatSettings();
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  fs.CurrencyString = "\x80";
  fs.CurrencyFormat = 3;
  fs.NegCurrFormat = 8;
  return fs;
}

}  // namespace

TEST(Floats, ParsesWithTheSettingsSeparatorOnly) {
  const TFormatSettings& us = UnitedStatesFormatSettings();
  struct Case { const char* text; bool ok; double value; };
  const Case cases[] = {
      {"1.5", true, 1.5},      {" -2.5e3 ", true, -2500}, {".5", true, 0.5},
      {"5.", true, 5},         {"+1E-2", true, 0.01},     {"0.1", true, 0.1},
      {"1e-400", true, 0},     {"1,000", false, 0},       {"", false, 0},
      {"abc", false, 0},       {".", false, 0},           {"1e", false, 0},
      {"1e400", false, 0},     {"1.2.3", false, 0},       {"INF", false, 0},
  };
  for (const Case& c : cases) {
    // The two range errors differ: 1e-400 is too small and is accepted as 0, while 1e400 is too
    // large and is refused. The value is compared only when parsing succeeds, so nothing is
    // promised here about its content after a failure.
    double v = -99;
    EXPECT_EQ(TryStrToFloat(c.text, v, us), c.ok) << c.text;
    if (c.ok) { EXPECT_EQ(v, c.value) << c.text; }
  }
  double v;
  EXPECT_TRUE(TryStrToFloat("1,5", v, German()));
  EXPECT_EQ(v, 1.5);
  EXPECT_FALSE(TryStrToFloat("1.5", v, German()));
  try {
    StrToFloat("x1", us);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x1' is not a valid floating point value");
  }
}

TEST(Floats, PrintsShortestFifteenDigitText) {
  const TFormatSettings& us = UnitedStatesFormatSettings();
  struct Case { double value; const char* text; };
  const Case cases[] = {
      {0, "0"},       {1.5, "1.5"},        {-0.1, "-0.1"},        {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},      {2.0 / 3, "0.666666666666667"},
      {123456789012345.0, "123456789012345"}, {1e15, "1E15"},      {1e100, "1E100"},
      {0.00001, "0.00001"}, {0.000001, "1E-6"}, {-1.25e-7, "-1.25E-7"}, {12.3, "12.3"},
      {std::numeric_limits<double>::infinity(), "INF"},
  };
  // Fifteen significant digits hide binary noise, so 0.1 + 0.2 prints as 0.3. 1e15 needs sixteen
  // digits and switches to an exponent, and so does 0.000001, while 0.00001 is still written out.
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value, us), c.text) << c.text;
  EXPECT_EQ(FloatToStr(-2.5, German()), "-2,5");
  // The text reads back as the same value to 15 digits.
  for (double d : {0.1, 1.0 / 7, 123.456, 9.87654321e-5}) {
    // Exact equality would be too strict, because digits after the fifteenth are lost: 1/7 is
    // written as 0.142857142857143.
    double back = StrToFloat(FloatToStr(d, us), us);
    EXPECT_NEAR(back, d, std::fabs(d) * 1e-14);
  }
}

TEST(Floats, FormatsPictures) {
  const TFormatSettings& us = UnitedStatesFormatSettings();
  struct Case { const char* picture; double value; const char* text; };
  const Case cases[] = {
      {"0.00", 2.675, "2.68"},         // rounding of the shortest digits, half away
      {"0.00", -2.675, "-2.68"},
      {"0.00", 0.125, "0.13"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0", 999.5, "1,000"},
      {"#,##0", 12, "12"},
      {"00000", 42, "00042"},
      {"#.##", 1, "1"},
      {"#.##", 1.5, "1.5"},
      {"0.##", 0.004, "0"},
      {"0.00;(0.00)", -5, "(5.00)"},
      {"0.00;(0.00);zero", 0, "zero"},
      {"0.00;;zero", 0.001, "zero"},
      {"0.00E+00", 1234, "1.23E+03"},
      {"0.00E+00", 0.00012345, "1.23E-04"},
      {"0.0e-0", 1234, "1.2e3"},
      {"$#,##0.00", 1000, "$1,000.00"},
      {"0 'units'", 3, "3 units"},
      {"\"#\"0", 7, "#7"},
      {"##############0.00", 12.3, "12.30"},
      {"0", 1e17, "100000000000000000"},
  };
  // Rounding works on decimal digits: the double nearest 2.675 lies slightly below it, yet the
  // result is 2.68. The section is chosen with rounding in mind, so 0.001 under "0.00;;zero"
  // becomes 0.00 and takes the zero section.
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.picture, c.value, us), c.text) << c.picture;
  EXPECT_EQ(FormatFloat("#,##0.00", -1234.5, German()), "-1.234,50");
  EXPECT_EQ(FormatFloat("", 1.5, us), "1.5");
}

TEST(Floats, FormatsFixedNumberCurrencyAndExponent) {
  const TFormatSettings& us = UnitedStatesFormatSettings();
  EXPECT_EQ(FloatToStrF(1234.5, ffFixed, 15, 2, us), "1234.50");
  EXPECT_EQ(FloatToStrF(1234.5, ffNumber, 15, 2, us), "1,234.50");
  EXPECT_EQ(FloatToStrF(1234.5, ffCurrency, 15, 2, us), "$1,234.50");
  EXPECT_EQ(FloatToStrF(-1234.5, ffCurrency, 15, 2, us), "($1,234.50)");
  EXPECT_EQ(FloatToStrF(-1234.5, ffCurrency, 15, 2, German()), "-1.234,50 \x80");
  // Here 4 is the number of significant digits and 2 the digits of the exponent: 1.2345E3 rounds
  // to 1.235E+03.
  EXPECT_EQ(FloatToStrF(1234.5, ffExponent, 4, 2, us), "1.235E+03");
  EXPECT_EQ(FloatToStrF(1e20, ffFixed, 15, 2, us), "1E20");  // too many digits for fixed
}

// The raw integer is the amount times 10000, with halves rounded away from zero: 12.34565 gives
// 123456.5 and then 123457, and -0.00005 gives -1. The negative limit reaches one unit further
// than the positive one, so the digits ending in .5808 fit only with a minus sign.
TEST(Currency, ConvertsExactlyWithFourDecimals) {
  const TFormatSettings& us = UnitedStatesFormatSettings();
  struct Case { const char* text; bool ok; int64_t raw; };
  const Case cases[] = {
      {"12.34565", true, 123457},  {"-0.00005", true, -1},  {"0.00004", true, 0},
      {"1e2", true, 1000000},      {"922337203685477.5807", true, INT64_MAX},
      {"-922337203685477.5808", true, INT64_MIN},
      {"922337203685477.5808", false, 0}, {"1e300", false, 0}, {"1,5", false, 0},
  };
  for (const Case& c : cases) {
    Currency v;
    EXPECT_EQ(TryStrToCurr(c.text, v, us), c.ok) << c.text;
    if (c.ok) { EXPECT_EQ(v.raw, c.raw) << c.text; }
  }
  EXPECT_EQ(CurrToStr(Currency::FromRaw(123000), us), "12.3");
  EXPECT_EQ(CurrToStr(Currency::FromRaw(0), us), "0");
  EXPECT_EQ(CurrToStr(Currency::FromRaw(-50000), us), "-5");
  EXPECT_EQ(CurrToStr(Currency::FromRaw(INT64_MAX), us), "922337203685477.5807");
  EXPECT_EQ(CurrToStrF(Currency::FromRaw(-12345), ffCurrency, 2, us), "($1.23)");
  EXPECT_EQ(FormatCurr("0.00", Currency::FromRaw(125), us), "0.01");
  EXPECT_EQ(DoubleToCurrency(0.1).raw, 1000);
  EXPECT_THROW(DoubleToCurrency(1e300), EConvertError);
}

TEST(Extended, RoundTripsDoublesAndKnowsItsLayout) {
  Extended80 one = DoubleToExtended(1.0);
  // Low byte first: eight mantissa bytes whose top bit is the explicit leading 1, then the
  // exponent with bias 0x3FFF. The sign is the top bit of byte 9, so -2.0, with exponent 0x4000,
  // ends in 0x00, 0xC0.
  const uint8_t expected[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  EXPECT_TRUE(std::equal(one.bytes.begin(), one.bytes.end(), expected));
  Extended80 minusTwo = DoubleToExtended(-2.0);
  EXPECT_EQ(minusTwo.bytes[9], 0xC0);
  EXPECT_EQ(minusTwo.bytes[8], 0x00);
  for (double d : {0.0, -0.0, 1.5, -3.25e-300, 1e308, 5e-324, 2.2250738585072014e-308, 0.1,
                   std::numeric_limits<double>::infinity()}) {
    double back = ExtendedToDouble(DoubleToExtended(d));
    EXPECT_EQ(back, d) << d;
    // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(back), std::signbit(d)) << d;
  }
  EXPECT_TRUE(std::isnan(ExtendedToDouble(DoubleToExtended(std::nan("")))));
  // Beyond the double range: infinity and zero.
  Extended80 huge{};
  // The exponent is 0x7EFF, far above the largest a double can hold but below 0x7FFF, which marks
  // infinity and NaN. The value is therefore finite until it is converted.
  huge.bytes = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F - 1};
  EXPECT_TRUE(std::isinf(ExtendedToDouble(huge)));
  Extended80 tiny{};
  tiny.bytes = {0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x00};
  EXPECT_EQ(ExtendedToDouble(tiny), 0.0);
}
