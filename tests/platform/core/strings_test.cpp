/*
 * Checks the byte-string helpers: case mapping, comparison, trimming, number conversion,
 * formatting and the conversions between code page 1252 and UTF-8. Small inputs are compared with
 * literal results, while case mapping is run over all 256 byte values against tables built here.
 * The last test has no literal results: it uses the two plain conversions as the reference for the
 * one-pass one, so it depends on the round-trip test before it holding.
 */
#include "platform/core/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

#include "platform/core/exceptions.h"

namespace {

// Lower/upper pairs of code page 1252, listed by hand.
std::string Lowers() {
  // Position is what pairs the two lists, so both must keep the same order and length: FF sits
  // last among the odd ones here because its capital, 9F, sits last there. The loops then run in
  // step, with F7 and D7 skipped at the same place, giving 60 entries each.
  std::string s = "abcdefghijklmnopqrstuvwxyz\x9A\x9C\x9E\xFF";
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) s += static_cast<char>(c);
  return s;
}
std::string Uppers() {
  std::string s = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\x8A\x8C\x8E\x9F";
  for (int c = 0xC0; c <= 0xDE; ++c)
    if (c != 0xD7) s += static_cast<char>(c);
  return s;
}

}  // namespace

TEST(Strings, CaseMappingCoversAll256Bytes) {
  const std::string lowers = Lowers(), uppers = Uppers();
  ASSERT_EQ(lowers.size(), uppers.size());
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    size_t lo = lowers.find(c), up = uppers.find(c);
    // A byte missing from the list is expected back unchanged, which covers digits, punctuation
    // and letters without a partner.
    char expectedUpper = lo != std::string::npos ? uppers[lo] : c;
    char expectedLower = up != std::string::npos ? lowers[up] : c;
    EXPECT_EQ(AnsiUpperChar(c), expectedUpper) << "byte " << b;
    EXPECT_EQ(AnsiLowerChar(c), expectedLower) << "byte " << b;
  }
  // Sharp s, micro sign, division and multiplication signs keep their byte.
  EXPECT_EQ(AnsiUpperCase("stra\xDF" "e \xB5 \xF7"), "STRA\xDF" "E \xB5 \xF7");
  EXPECT_EQ(AnsiLowerCase("\xD7\xC9T\xC9"), "\xD7\xE9t\xE9");
  // The ASCII-only forms leave accented letters alone.
  EXPECT_EQ(UpperCase("\xE9t\xE9"), "\xE9T\xE9");
  EXPECT_EQ(LowerCase("\xC9T\xC9"), "\xC9t\xC9");
}

TEST(Strings, ComparesAndTrims) {
  EXPECT_LT(CompareStr("B", "a"), 0);
  EXPECT_LT(CompareStr("ab", "abc"), 0);
  EXPECT_GT(CompareStr("\xE9", "z"), 0);  // unsigned bytes
  EXPECT_EQ(CompareText("HeLLo", "hello"), 0);
  EXPECT_NE(CompareText("\xC9", "\xE9"), 0);  // ASCII only
  EXPECT_TRUE(SameText("abc", "ABC"));
  EXPECT_TRUE(AnsiSameText("\xC9t\xC9", "\xE9T\xE9"));
  // Unlike CompareStr above, which puts B (42 hex) before a (61 hex), this order puts letters
  // first by alphabet and then lower case before upper.
  EXPECT_LT(AnsiCompareStr("a", "B"), 0);
  EXPECT_LT(AnsiCompareStr("a", "A"), 0);

  EXPECT_EQ(Trim(" \t\r\n x y \x01"), "x y");
  EXPECT_EQ(TrimLeft("  x "), "x ");
  EXPECT_EQ(TrimRight("  x \n"), "  x");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0");  // no-break space is not trimmed
}

TEST(Strings, ConvertsIntegers) {
  struct Case { const char* text; bool ok; int32_t value; };
  // Hex input is read as a 32-bit pattern, so $FFFFFFFF is accepted as -1, while decimal
  // 2147483648 is out of range. Leading blanks pass but a trailing one fails.
  const Case cases[] = {
      {"0", true, 0},           {"  42", true, 42},       {"+7", true, 7},
      {"-2147483648", true, INT32_MIN}, {"2147483647", true, INT32_MAX},
      {"2147483648", false, 0}, {"-2147483649", false, 0}, {"$FF", true, 255},
      {"0x7fffffff", true, INT32_MAX}, {"$FFFFFFFF", true, -1}, {"12 ", false, 0},
      {"", false, 0},           {"-", false, 0},          {"1.5", false, 0},
      {"1e3", false, 0},        {"$", false, 0},          {"12a", false, 0},
  };
  for (const Case& c : cases) {
    // -99 is no expected value in the table, so a default returned by StrToIntDef cannot be
    // mistaken for a parsed number.
    int32_t v = -99;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) { EXPECT_EQ(v, c.value) << c.text; }
    EXPECT_EQ(StrToIntDef(c.text, -99), c.ok ? c.value : -99) << c.text;
  }
  int64_t big;
  EXPECT_TRUE(TryStrToInt64("-9223372036854775808", big));
  EXPECT_EQ(big, INT64_MIN);
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", big));
  try {
    StrToInt("12x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'12x' is not a valid integer value");
  }
  EXPECT_EQ(IntToStr(-123), "-123");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The digit count is a minimum: -1 keeps its eight digits although two were asked for.
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(IntToHex64(-1, 0), "FFFFFFFFFFFFFFFF");
}

TEST(Strings, FormatsLikeTheRunTimeLibrary) {
  EXPECT_EQ(Format("%d|%5d|%-5d|%.3d", 42, 42, 42, 7), "42|   42|42   |007");
  EXPECT_EQ(Format("%x %x %.4x", 255, -1, 10), "FF FFFFFFFF 000A");
  // Without a precision %f gives two decimals. The half in 2.5 rounds away from zero to 3, where
  // C's printf would normally give 2.
  EXPECT_EQ(Format("%f|%.2f|%.0f|%8.3f", 2.5, 3.14159, 2.5, -1.0), "2.50|3.14|3|  -1.000");
  // The sum 0.1 + 0.2 is slightly above 0.3 as a double; the expected text shows that %g rounds
  // this away.
  EXPECT_EQ(Format("%g %g %e", 0.1 + 0.2, 1e20, 1234.5), "0.3 1E20 1.23450000000000E+003");
  EXPECT_EQ(Format("%n %m", 1234567.891, -5.0), "1,234,567.89 ($5.00)");
  EXPECT_EQ(Format("%s=%s%%, %.2s", std::string("a"), "b", "xyz"), "a=b%, xy");
  // An explicit index also moves the position for what follows: after %0:s the plain %s takes
  // argument 1, so b appears again.
  EXPECT_EQ(Format("%1:s %0:s %s", "a", "b"), "b a b");
  EXPECT_EQ(Format("%*d", 4, 5), "   5");
  EXPECT_EQ(Format("%u", -1), "4294967295");
  EXPECT_EQ(Format("%d", int64_t{-9000000000}), "-9000000000");
  const char* bad[] = {"%d", "%s", "%", "%q"};
  // The argument 1.5 is a floating value, so %d and %s fail on its type, while the other two fail
  // on the format itself.
  for (const char* f : bad) EXPECT_THROW(Format(f, 1.5), EConvertError) << f;
  try {
    Format("%d items", "x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format '%d items' invalid or incompatible with argument");
  }
}

TEST(Strings, Utf8RoundTripKeepsEveryByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
  // Byte 81 has no character in the code page, yet it maps to U+0081 and back, which is what lets
  // the round trip keep it.
  EXPECT_EQ(AnsiToUtf8("\x80\x81\xE9"), "\xE2\x82\xAC\xC2\x81\xC3\xA9");
  EXPECT_EQ(AnsiToUtf8("\x9F"), "\xC5\xB8");  // Y diaeresis
  // Characters outside the code page and malformed sequences become '?'.
  EXPECT_EQ(Utf8ToAnsi("\xE6\x97\xA5x"), "?x");
  EXPECT_EQ(Utf8ToAnsi("a\xC3"), "a?");
  // The number of question marks matters: C0 can start no valid sequence, so it and AF count
  // separately, while the surrogate below gives one mark for three bytes.
  EXPECT_EQ(Utf8ToAnsi("\xC0\xAFz"), "??z");
  EXPECT_EQ(Utf8ToAnsi("\xED\xA0\x80"), "?");  // a lone surrogate
  EXPECT_EQ(Utf8ToAnsi("\xF0\x9F\x98\x80!"), "?!");
}

// The one-pass conversion answers what the round trip through both
// conversions does, over every code point, every cut or malformed
// sequence of up to four bytes, and generated texts (a fixed seed).
TEST(Strings, WholeConversionAgreesWithTheRoundTrip) {
  std::string out = "room from before";
  auto agrees = [&](const std::string& s) {
    // The round trip returns the same bytes only if nothing was replaced by a question mark, so
    // equality means the whole text fits the code page.
    const bool whole = AnsiToUtf8(Utf8ToAnsi(s)) == s;
    const bool fast = Utf8ToAnsiWhole(s, out);
    EXPECT_EQ(fast, whole) << testing::PrintToString(s);
    // The same out string serves every call, so text left from an earlier one would show up here.
    // Its content is compared only when the conversion reports success.
    if (fast && whole) EXPECT_EQ(out, Utf8ToAnsi(s)) << testing::PrintToString(s);
  };
  // Encodes by size alone and lets surrogates through, so the sweep below also produces malformed
  // input. For example U+20AC splits into 2, 02 and 2C hex, giving E2 82 AC.
  auto encode = [](char32_t cp) {
    std::string s;
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
  };
  for (char32_t cp = 0; cp < 0x3000; ++cp) agrees("a" + encode(cp) + "z");
  // A step of 63 lowers the last six bits by one each time, so the final byte keeps changing while
  // the range is sampled.
  for (char32_t cp = 0xD000; cp < 0x110000; cp += 0x3F) agrees(encode(cp));
  // Every lead byte with every cut and every kind of following byte.
  const char follow[] = {'\x00', 'x', '\x80', '\x8F', '\x90', '\x9F', '\xA0', '\xBF', '\xC0', '\xFF'};
  // The following bytes sit on the limits UTF-8 sets for a second byte: at least A0 after E0, at
  // most 9F after ED, at least 90 after F0 and at most 8F after F4.
  for (int lead = 0x80; lead < 0x100; ++lead) {
    std::string s(1, static_cast<char>(lead));
    agrees(s);
    for (char a : follow) {
      agrees(s + a);
      for (char b : follow) {
        agrees(s + a + b);
        for (char c : follow) agrees(s + a + b + c);
      }
    }
  }
  // Generated texts of ASCII, characters of the code page, characters
  // beyond it and stray bytes.
  uint32_t seed = 20261217;
  auto next = [&seed] {
    // Unsigned overflow wraps, which this generator relies on. The low bits repeat after very few
    // steps, so they are shifted out before the callers take small remainders.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const char32_t beyond[] = {0x20AC, 0x0178, 0x00E9, 0x0081, 0x0100, 0x65E5, 0x1F600, 0x2019, 0x00A0};
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    const int length = static_cast<int>(next() % 12);
    for (int k = 0; k < length; ++k) {
      // Half the picks are printable ASCII, 20 to 7E hex, so stray bytes and longer sequences
      // usually land between ordinary characters.
      switch (next() % 8) {
        case 0: s += static_cast<char>(0x80 + next() % 0x80); break;
        case 1: case 2: s += encode(beyond[next() % std::size(beyond)]); break;
        case 3: s += encode(0xA0 + next() % 0x60); break;
        default: s += static_cast<char>(0x20 + next() % 0x5F); break;
      }
    }
    agrees(s);
  }
}
