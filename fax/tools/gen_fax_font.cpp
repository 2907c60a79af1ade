// Writes fax/fax_font_data.cpp: the 16,384-byte fax font table (a 12 x 8
// font of 16 bytes a character, then a 20 x 16 font of 48 bytes a
// character, 256 characters each, indexed by the Windows-1252 byte; rows
// top to bottom, leftmost pixel in the most significant bit, 1 black),
// rendered once from DejaVu Sans Mono (free licence, see
// fax/fax_font_LICENSE.txt).
//
// Glyphs are rendered at the fax's own pixel shape: 204 dots per inch
// across and 98 down, so that the text reads with normal proportions on a
// normal-resolution page (at fine resolution every row is drawn twice).
//
// Build and run (only when the font is to be remade; the output is
// committed):
//   g++ -std=c++20 -O1 -o gen_fax_font gen_fax_font.cpp $(pkg-config --cflags --libs freetype2)
//   ./gen_fax_font /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf > ../fax_font_data.cpp
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Windows-1252 bytes 80h..9Fh; 0 where the code page has no character.
const uint32_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

uint32_t CodePoint(int byte) {
  if (byte < 0x20 || byte == 0x7F) return 0;
  if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80];
  return static_cast<uint32_t>(byte);
}

struct TFontSpec {
  int width, rows, bytesPerRow;
  int points64;   // size in 1/64 points
  int baseline;   // row of the baseline, counted from the top
};

void Render(FT_Face face, const TFontSpec& spec, std::vector<uint8_t>& out) {
  FT_Set_Char_Size(face, 0, spec.points64, 204, 98);
  for (int c = 0; c < 256; ++c) {
    std::vector<uint8_t> cell(static_cast<size_t>(spec.rows * spec.bytesPerRow), 0);
    const uint32_t code = CodePoint(c);
    if (code != 0 && code != ' ' && FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0) {
      const FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap& bitmap = slot->bitmap;
      // Centre the glyph's advance in the cell.
      const int advance = static_cast<int>(slot->advance.x >> 6);
      const int left = (spec.width - advance) / 2 + slot->bitmap_left;
      const int top = spec.baseline - slot->bitmap_top;
      for (unsigned y = 0; y < bitmap.rows; ++y) {
        for (unsigned x = 0; x < bitmap.width; ++x) {
          const uint8_t* row = bitmap.buffer + static_cast<int>(y) * bitmap.pitch;
          if (!((row[x / 8] >> (7 - x % 8)) & 1)) continue;
          const int cx = left + static_cast<int>(x);
          const int cy = top + static_cast<int>(y);
          if (cx < 0 || cx >= spec.width || cy < 0 || cy >= spec.rows) continue;
          cell[static_cast<size_t>(cy * spec.bytesPerRow + cx / 8)] |= static_cast<uint8_t>(0x80 >> (cx % 8));
        }
      }
    }
    out.insert(out.end(), cell.begin(), cell.end());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_fax_font font.ttf\n");
    return 2;
  }
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> table;
  Render(face, TFontSpec{12, 8, 2, 5 * 64 + 32, 6}, table);
  Render(face, TFontSpec{20, 16, 3, 10 * 64 + 32, 12}, table);
  if (table.size() != 16384) return 1;
  std::printf(
      "// The fax font table, written by fax/tools/gen_fax_font.cpp from DejaVu\n"
      "// Sans Mono (licence: fax/fax_font_LICENSE.txt). Do not edit by hand.\n"
      "#include \"fax/fax_font_data.h\"\n\n"
      "const uint8_t kFaxFontTable[kFaxFontTableSize] = {\n");
  for (size_t i = 0; i < table.size(); ++i) {
    std::printf("%s0x%02X,%s", i % 16 == 0 ? "    " : "", table[i], i % 16 == 15 ? "\n" : " ");
  }
  std::printf("};\n");
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return 0;
}
