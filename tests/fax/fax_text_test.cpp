// Text to fax: pages cut by lines per page and form feeds, each page drawn
// with the fax font exactly where the font table says, read back by
// netpbm's g3topbm.
#include <gtest/gtest.h>

#include <cstring>

#include "fax/fax_font_data.h"
#include "fax/fax_text.h"
#include "fax/fax_unpacker.h"
#include "fax_image_support.h"

namespace {

// The page as the test expects it: every text line 16 rows of the standard
// font, glyph i at margin + 20 i, drawn from the table itself.
TTestImage Reference(const std::vector<std::string>& lines, int margin) {
  TTestImage image = TTestImage::Blank(kStandardWidth, static_cast<int>(lines.size()) * 16);
  for (size_t l = 0; l < lines.size(); ++l) {
    for (size_t i = 0; i < lines[l].size(); ++i) {
      // A glyph takes 48 bytes, 16 rows of 3. The cast keeps bytes above 0x7F positive: \xC4 is
      // 196 and lies at 4096 + 9408, where a signed char would index before the glyphs.
      const uint8_t* glyph = kFaxFontTable + 4096 + 48 * static_cast<unsigned char>(lines[l][i]);
      for (int row = 0; row < 16; ++row) {
        for (int x = 0; x < 20; ++x) {
          const int at = margin + 20 * static_cast<int>(i) + x;  // the page cuts what passes its width
          // The leftmost pixel is the highest bit: x = 9 reads byte 1 of the row and shifts it
          // right by 6.
          if (at < kStandardWidth && ((glyph[row * 3 + x / 8] >> (7 - x % 8)) & 1))
            image.Set(at, static_cast<int>(l) * 16 + row, true);
        }
      }
    }
  }
  return image;
}

// With an empty out the output is named after the input, so "doc" gives doc.QFX. The checks are
// EXPECTs because an ASSERT returns no value and would not compile in a function that returns a
// code.
int32_t ConvertText(const std::string& in, const std::string& out, uint16_t linesPerPage, bool high = false) {
  TFaxConverterData* data = nullptr;
  EXPECT_EQ(InitTextConverter(data), 0);
  SetLinesPerPage(data, linesPerPage);
  SetFaxConverterResolution(data, high);
  EXPECT_EQ(LoadFaxFont(data, kStandardFaxFont, high), 0);
  const int32_t result = ConvertToQfx(data, in, out);
  DoneTextConverter(data);
  return result;
}

TEST(FaxText, PagesMatchTheFontTable) {
  if (!HaveTool("g3topbm")) GTEST_SKIP() << "g3topbm (netpbm) is not installed";
  TTempFolder folder;
  std::string text = "A\tB\tCD\tE\r\n";  // tab stop 4
  // At margin 50 the 84th character starts at 50 + 83 * 20 = 1710 and loses its last two columns
  // at 1728. An 85th would start at 1730, so page 1 expects 84.
  const std::string longLine(150, 'W');
  text += longLine + "\n";
  for (int i = 3; i <= 60; ++i) text += "Line " + std::to_string(i) + " \xC4\xE9\n";
  // The form feed ends page 2 after X, far below 55 lines, and Y opens page 3.
  text += "X\fY\nlast\n";
  WriteFileBytes(folder.Path("doc.txt"), text);
  ASSERT_EQ(ConvertText(folder.Path("doc"), "", 55), 0);

  std::vector<std::string> page1 = {"A   B   CD  E", longLine.substr(0, 84)};
  for (int i = 3; i <= 55; ++i) page1.push_back("Line " + std::to_string(i) + " \xC4\xE9");
  std::vector<std::string> page2;
  for (int i = 56; i <= 60; ++i) page2.push_back("Line " + std::to_string(i) + " \xC4\xE9");
  page2.push_back("X");
  const std::vector<std::string> page3 = {"Y", "last"};

  const std::string qfx = folder.Path("doc.QFX");
  TQfxFileHeader header{};
  ASSERT_EQ(ReadQfxHeader(qfx, header), 0);
  ASSERT_EQ(+header.PageCount, 3);
  int n = 1;
  for (const auto& lines : {page1, page2, page3}) {
    SCOPED_TRACE(n);
    const TTestImage decoded = DecodeWithG3topbm(qfx, n++, folder);
    // ConvertText sets no margin, so 50 is the one the converter starts with.
    const TTestImage expected = Reference(lines, 50);
    EXPECT_EQ(decoded.height, expected.height);
    EXPECT_TRUE(decoded == expected);
  }
}

TEST(FaxText, EdgesOfPagesAndLines) {
  TTempFolder folder;
  // Raster rows are text lines times 16, or times 32 in fine resolution. In the second case the
  // form feed closes an empty line, giving 32 rows, and the line end right behind it adds nothing
  // to page 2.
  struct TCase {
    const char* name;
    std::string text;
    uint16_t linesPerPage;
    bool high;
    std::vector<int> rowsPerPage;  // raster lines of each page
  } cases[] = {
      {"an empty file gives one page of one white line", "", 0, false, {1}},
      {"a form feed alone: a blank line, then the page ends", "a\n\f\nb\n", 0, false, {32, 16}},
      {"a form feed at the end adds no page", "a\fb\f", 0, false, {16, 16}},
      {"56th line begins page 2", "", 0, false, {}},
      {"fine resolution doubles the rows", "a\nb\n", 0, true, {64}},
      {"lines per page", "1\n2\n3\n4\n5\n", 2, false, {32, 32, 16}},
  };
  // The index 3 is tied to the position of the "56th line" case in the table; a case inserted
  // before it shifts the index.
  cases[3].text.clear();
  for (int i = 0; i < 56; ++i) cases[3].text += "x\n";
  cases[3].linesPerPage = 55;
  cases[3].rowsPerPage = {55 * 16, 16};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(folder.Path("t.txt"), c.text);
    ASSERT_EQ(ConvertText(folder.Path("t.txt"), folder.Path("t.qfx"), c.linesPerPage, c.high), 0);
    TQfxFileHeader header{};
    ASSERT_EQ(ReadQfxHeader(folder.Path("t.qfx"), header), 0);
    std::vector<int> rows;
    for (int page = 1; page <= header.PageCount; ++page) {
      int count = 0;
      TUnpackerData* data = nullptr;
      InitUnpacker(data, nullptr, [&](TUnpackerData*, uint16_t flags, const uint8_t*, int32_t, int32_t) {
        if (flags == 0) ++count;
        return 0;
      });
      // Row doubling, if left on, would report 32 lines for a standard text line of 16.
      ClearUnpackOption(data, ufDoubleHeight);
      // An EXPECT lets DoneUnpacker run after a failure too.
      EXPECT_EQ(UnpackPageLines(data, folder.Path("t.qfx"), page), 0);
      DoneUnpacker(data);
      rows.push_back(count);
    }
    EXPECT_EQ(rows, c.rowsPerPage);
  }
  // Five characters reach past stop 4, so the tab fills with three spaces up to column 8.
  EXPECT_EQ(ExpandTabs("abcde\tf", 4), "abcde   f");
  EXPECT_EQ(ConvertText(folder.Path("missing.txt"), "", 0), -2);
  EXPECT_FALSE(FileExists(folder.Path("missing.QFX")));
}

// A character that fits only in part still counts: (1728 - 96) / 20 is 81.6, and 82 are kept. The
// byte count covers the text alone, 1640 pixels or 205 bytes, without the margin.
TEST(FaxText, MarginAndCharactersThatFit) {
  TFaxConverterData* data = nullptr;
  ASSERT_EQ(InitTextConverter(data), 0);
  ASSERT_EQ(LoadFaxFont(data, kStandardFaxFont, false), 0);
  SetFaxConverterMargins(data, 96, 0);
  TTempFolder folder;
  WriteFileBytes(folder.Path("w.txt"), std::string(150, 'M') + "\n");
  ASSERT_EQ(OpenTextFile(data, folder.Path("w.txt")), 0);
  // GetTextLine is called here without ConvertToQfx around it, so the test sets the line number
  // itself.
  data->CurrLine = 1;
  std::vector<uint8_t> raster(kMaxLineBytes + 8, 0);
  int32_t bytes = 0;
  bool end = false, more = false;
  ASSERT_EQ(GetTextLine(data, raster.data(), bytes, end, more), 0);
  EXPECT_EQ(TextReaderOf(data)->CurLine.size(), 82u);
  EXPECT_EQ(bytes, (82 * 20 + 7) / 8);
  CloseTextFile(data);
  DoneTextConverter(data);
}

}  // namespace
