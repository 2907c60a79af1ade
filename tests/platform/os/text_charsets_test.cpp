// Declared charsets to the suite's text and back, by the C library's
// converter.
#include <gtest/gtest.h>

#include "platform/os/text_charsets.h"

namespace {

TEST(TextCharsetsTest, IntoTheSuitesText) {
  struct {
    const char* charset;
    std::string bytes;
    std::string ansi;
  } cases[] = {
      {"UTF-8", "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x93 \xE6\x9D\xB1", "Caf\xE9 \x80 \x96 ?"},
      {"\"utf-8\"", "\xC3", "?"},                     // cut short: one "?"
      {"utf-8", "a\xFF" "b", "a?b"},                  // malformed byte
      {"ISO-8859-15", "\xA4\xA6\xBD", "\x80\x8A\x9C"},  // euro, S caron, oe
      {"koi8-r", "\xF0\xD2\xC9", "???"},
      {"iso-2022-jp", "\x1B$B$3$s\x1B(Bx", "??x"},
      {"us-ascii*en", "\xE9\x81", "\xE9\x81"},        // the suite's own labels keep their bytes
      {"iso-8859-1", "\x80\xE9", "\x80\xE9"},
      {"x-no-such-charset", "\xE9", "\xE9"},
      {"utf-16", std::string("\xFE\xFF\x00\xE9\x00\x0D\x00\x0A", 8), "\xE9\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(CharsetToAnsi(c.charset, c.bytes), c.ansi) << c.charset;
  EXPECT_EQ(CharsetToUtf8("iso-8859-15", "\xA4"), "\xE2\x82\xAC");
  EXPECT_TRUE(CharsetKeepsLines("KOI8-R"));
  EXPECT_FALSE(CharsetKeepsLines("UTF-16LE"));
  EXPECT_FALSE(CharsetKnown("x-no-such-charset"));
}

TEST(TextCharsetsTest, FromTheSuitesText) {
  bool whole = false;
  EXPECT_EQ(AnsiToCharset("utf-8", "Caf\xE9 \x80", &whole), "Caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_TRUE(whole);
  EXPECT_EQ(AnsiToCharset("koi8-r", "Caf\xE9", &whole), "Caf?");
  EXPECT_FALSE(whole);
  EXPECT_EQ(AnsiToCharset("utf-8", "a\x81", &whole), "a\xEF\xBF\xBD");  // a byte the code page leaves undefined
  EXPECT_FALSE(whole);
  EXPECT_EQ(AnsiToCharset("iso-2022-jp", "abc", &whole), "abc");
  EXPECT_TRUE(whole);
}

}  // namespace
