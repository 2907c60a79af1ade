// The Symbol font's bytes and their Unicode characters.
#include "controls/symbol_font.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(SymbolFont, BytesShowTheirGreekAndMathematicalCharacters) {
  const std::pair<uint8_t, char16_t> cases[] = {
      {0x61, u'\u03B1'}, {0x62, u'\u03B2'}, {0x44, u'\u0394'}, {0x57, u'\u03A9'}, {0x70, u'\u03C0'},
      {0x6D, u'\u03BC'}, {0xA5, u'\u221E'}, {0xB9, u'\u2260'}, {0xA3, u'\u2264'}, {0xB3, u'\u2265'},
      {0xB1, u'\u00B1'}, {0xD6, u'\u221A'}, {0xE5, u'\u2211'}, {0xF2, u'\u222B'}, {0xAE, u'\u2192'},
      {0xB7, u'\u2022'}, {0x22, u'\u2200'}, {0x2D, u'\u2212'}, {0x30, u'0'},      {0x20, u' '},
      {0xA9, u'\u2665'}, {0xD2, u'\u00AE'}, {0xA0, u'\u20AC'}, {0xC6, u'\u2205'},
      // No character of their own: the radical's extender, the sans-serif
      // signs that repeat the serif ones, unused bytes.
      {0x60, 0}, {0xE2, 0}, {0xE3, 0}, {0xE4, 0}, {0x80, 0}, {0xFF, 0}, {0x1F, 0}};
  // A shown value of 0 marks a byte without a character. The way back is asked just for the
  // others, because seven rows share the 0 and no single byte could be expected for it.
  for (const auto& [byte, shown] : cases) {
    EXPECT_EQ(SymbolToUnicode(byte), shown) << std::hex << int(byte);
    if (shown != 0) {
      EXPECT_EQ(UnicodeToSymbol(shown), byte) << std::hex << int(byte);
    }
  }
  EXPECT_EQ(UnicodeToSymbol(u'a'), -1) << "Latin letters are none of the font's";
  // U+F061 is 0xF000 plus the byte 0x61. That form is answered with -1, although the byte 0x61
  // itself shows alpha.
  EXPECT_EQ(UnicodeToSymbol(u'\uF061'), -1);
}

TEST(SymbolFont, EveryShownCharacterLeadsBackToItsOwnByte) {
  std::map<char16_t, int> seen;
  int mapped = 0;
  for (int b = 0; b < 256; ++b) {
    const char16_t shown = SymbolToUnicode(static_cast<uint8_t>(b));
    // Bytes that show nothing must not reach the map, where they would count as repeats of one
    // another.
    if (shown == 0) continue;
    ++mapped;
    // emplace leaves an existing entry alone, so on a repeat seen[shown] still names the first
    // byte that showed the character.
    EXPECT_TRUE(seen.emplace(shown, b).second) << std::hex << b << " repeats " << seen[shown];
    EXPECT_EQ(UnicodeToSymbol(shown), b) << std::hex << b;
    EXPECT_FALSE(shown >= 0xF000 && shown <= 0xF0FF) << "a shown character is never a stored byte";
  }
  EXPECT_GT(mapped, 180);
}

}  // namespace
