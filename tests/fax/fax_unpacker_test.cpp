// The unpacker: pages coded by an independent encoder (netpbm's pbmtog3)
// decode to the image; squaring up, whitespace compression and bitmaps;
// damaged files end in a clear code.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "fax/fax_unpacker.h"
#include "fax/qfx_file.h"
#include "fax_image_support.h"

namespace {

struct TLines {
  std::vector<std::vector<uint8_t>> lines;  // decoded lines, length 0 kept as empty
};

// Runs setup between InitUnpacker and the unpacking, so options are in force from the first line.
// The code is returned unchecked, which lets the tests of damaged files compare it. Lines are
// appended to out, so a reused TLines keeps those of earlier calls.
int32_t Unpack(const std::string& file, int page, TLines& out, const std::function<void(TUnpackerData*)>& setup = {}) {
  TUnpackerData* data = nullptr;
  EXPECT_EQ(InitUnpacker(data, nullptr,
                         [&](TUnpackerData*, uint16_t flags, const uint8_t* line, int32_t, int32_t length) {
                           if (flags == 0) out.lines.emplace_back(line, line + length);
                           return 0;
                         }),
            0);
  // The default setup is an empty std::function, and calling it would throw.
  if (setup) setup(data);
  const int32_t result = UnpackPageLines(data, file, page);
  DoneUnpacker(data);
  return result;
}

// The seed is fixed and std::mt19937 gives the same sequence everywhere, so a failure can be
// repeated with the same picture.
TTestImage TestPicture(int height) {
  TTestImage image = TTestImage::Blank(kStandardWidth, height);
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y) {
    if (y % 5 == 0) continue;  // some blank lines
    for (int x = 0; x < kStandardWidth; ++x) {
      if ((x / 64 + y) % 3 == 0 || random() % 11 == 0) image.Set(x, y, true);
    }
  }
  return image;
}

TEST(FaxUnpacker, RawPbmtog3PagesDecodeToTheImage) {
  if (!HaveTool("pbmtog3")) GTEST_SKIP() << "pbmtog3 (netpbm) is not installed";
  TTempFolder folder;
  const TTestImage image = TestPicture(40);
  ASSERT_TRUE(WritePbm(folder.Path("in.pbm"), image));
  ASSERT_EQ(RunShell("pbmtog3 -reversebits '" + folder.Path("in.pbm") + "' > '" + folder.Path("in.g3") + "'"), 0);
  const std::string stream = ReadFileBytes(folder.Path("in.g3"));
  // The same stream is read as a normal and as a fine page. With doubling cleared, the resolution
  // flag must not alter the lines.
  for (uint16_t flags : {uint16_t{0}, ffHighRes}) {
    SCOPED_TRACE(flags);
    const std::string file = folder.Path("raw.qfx");
    WriteFileBytes(file, RawQfxFile(stream, flags));
    TLines out;
    ASSERT_EQ(Unpack(file, 1, out, [](TUnpackerData* d) { ClearUnpackOption(d, ufDoubleHeight); }), 0);
    ASSERT_EQ(out.lines.size(), 40u);
    std::vector<uint8_t> all;
    // The lines are joined without gaps, 40 times 216 bytes, to match the row order of image.bits.
    for (const auto& line : out.lines) all.insert(all.end(), line.begin(), line.end());
    EXPECT_EQ(all, image.bits);
  }
}

// A page of 1,728-pixel lines written by our encoder: text lines between
// runs of blank lines.
std::string WritePage(const TTempFolder& folder, const std::vector<int>& pattern, bool high) {
  // pattern: >0 a line with that many black pixels at the left, 0 blank.
  TFaxConverterData* data = nullptr;
  size_t at = 0;
  // The callback stands in for a text reader: each call gives one raster line, and the call after
  // the last one sets end without giving a line. Since it refers to pattern and at, the conversion
  // has to finish inside this function.
  InitConverterData(data, nullptr,
                    [&](TFaxConverterData*, uint8_t* raster, int32_t& bytes, bool& end, bool& more) {
                      if (at == pattern.size()) {
                        end = true;
                        return 0;
                      }
                      // Pixels are ORed in, so this relies on a raster that is zero at each call;
                      // otherwise a blank line would show the pixels of the one before. Ten pixels
                      // give the bytes FF C0.
                      for (int i = 0; i < pattern[at]; ++i) raster[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
                      ++at;
                      // Blank lines are handed over at the full 216 bytes too, so they are stored
                      // as lines of white and not as missing ones.
                      bytes = 216;
                      more = false;
                      return 0;
                    },
                    {}, {}, "");
  // Without a margin, pixel 0 of the pattern is column 0 of the page, which the bitmap tests count
  // on.
  SetFaxConverterMargins(data, 0, 0);
  SetFaxConverterResolution(data, high);
  const std::string file = folder.Path("page.qfx");
  EXPECT_EQ(ConvertToQfx(data, "", file), 0);
  DoneConverterData(data);
  return file;
}

TEST(FaxUnpacker, SquaringUpAndWhitespace) {
  TTempFolder folder;
  // Ten lines: a run of five blanks and a run of two, each between black lines. With whitespace 3
  // to 1 the five shrink to one, while the two stay below the threshold.
  const std::vector<int> pattern = {10, 0, 0, 0, 0, 0, 20, 0, 0, 30};
  struct TCase {
    const char* name;
    bool high;
    uint16_t set, clear;
    int from, to;
    // With compression on, a blank line arrives with length 0; with it off, as white at full
    // length.
    std::vector<int> lengths;  // byte count of each line out
  } cases[] = {
      {"fine, unchanged", true, 0, 0, 0, 0, std::vector<int>(10, 216)},
      {"double height", false, ufDoubleHeight, 0, 0, 0, std::vector<int>(20, 216)},
      {"half width", false, ufHalfWidth, 0, 0, 0, std::vector<int>(10, 108)},
      {"neither flag leaves lines as they are", false, 0, ufDoubleHeight, 0, 0, std::vector<int>(10, 216)},
      {"five blanks become one, two stay two", true, 0, 0, 3, 1, {216, 0, 216, 0, 0, 216}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = WritePage(folder, pattern, c.high);
    TLines out;
    ASSERT_EQ(Unpack(file, 1, out,
                     [&](TUnpackerData* d) {
                       ClearUnpackOption(d, c.clear);
                       // The two squaring flags exclude each other, so a case sets at most one.
                       if (c.set) SetUnpackOption(d, c.set);
                       ASSERT_EQ(SetWhitespace(d, c.from, c.to), 0);
                     }),
              0);
    std::vector<int> lengths;
    for (const auto& line : out.lines) lengths.push_back(static_cast<int>(line.size()));
    EXPECT_EQ(lengths, c.lengths);
  }
  // Half width ORs pixel pairs: 10 black pixels become 5.
  TLines half;
  Unpack(WritePage(folder, {10}, false), 1, half, [](TUnpackerData* d) { SetUnpackOption(d, ufHalfWidth); });
  ASSERT_EQ(half.lines.size(), 1u);
  EXPECT_EQ(half.lines[0][0], 0xF8);

  TUnpackerData* data = nullptr;
  InitUnpacker(data, nullptr, {});
  // A run may not grow: 2 to 5 and 0 to 1 are refused, while 0 to 0 is accepted above and leaves
  // the lines alone.
  EXPECT_EQ(SetWhitespace(data, 2, 5), -1002);
  EXPECT_EQ(SetWhitespace(data, 0, 1), -1002);
  // When both flags are asked for at once, double height wins. Set one after the other, the later
  // one clears the earlier.
  SetUnpackOption(data, ufDoubleHeight | ufHalfWidth);
  EXPECT_TRUE(HasUnpackOption(data, ufDoubleHeight));
  EXPECT_FALSE(HasUnpackOption(data, ufHalfWidth));
  SetUnpackOption(data, ufHalfWidth);
  EXPECT_FALSE(HasUnpackOption(data, ufDoubleHeight));
  DoneUnpacker(data);
}

TEST(FaxUnpacker, BitmapsAreCutToTheirUsedWidthAndScaled) {
  TTempFolder folder;
  TUnpackerData* data = nullptr;
  ASSERT_EQ(InitUnpacker(data, nullptr, {}), 0);
  int32_t width = -1, height = -1;
  std::unique_ptr<TMonoBitmap> bitmap;
  // 100 black pixels: 13 bytes used, packed to 14.
  ASSERT_EQ(UnpackPageBitmap(data, WritePage(folder, {100, 0, 3}, true), 1, false, width, height, bitmap), 0);
  ASSERT_TRUE(bitmap);
  // The widest line decides: 100 pixels need 13 bytes, made even to 14, which gives 112 columns.
  EXPECT_EQ(width, 14 * 8);
  EXPECT_EQ(height, 3);
  // Columns 99 and 100 are the two sides of the edge, which shows a shift by a single pixel.
  EXPECT_TRUE(bitmap->Pixel(99, 0));
  EXPECT_FALSE(bitmap->Pixel(100, 0));
  EXPECT_FALSE(bitmap->Pixel(0, 1));
  EXPECT_TRUE(bitmap->Pixel(2, 2));
  // Inverted (white is 1) and scaled 1:2 both ways.
  SetScaling(data, 1, 2, 1, 2);
  // The 112 by 4 page halves to 56 by 2. The black run ends at column 50 instead of 100, and
  // inversion makes black 0 and white 1.
  ASSERT_EQ(UnpackPageBitmap(data, WritePage(folder, {100, 0, 3, 0}, true), 1, true, width, height, bitmap), 0);
  EXPECT_EQ(width, 56);
  EXPECT_EQ(height, 2);
  EXPECT_FALSE(bitmap->Pixel(49, 0));
  EXPECT_TRUE(bitmap->Pixel(50, 0));
  // A blank page gives no bitmap.
  SetScaling(data, 1, 1, 1, 1);
  // The call succeeds and also empties the pointer that still held the last bitmap, so a caller
  // has to test the pointer and not just the code.
  ASSERT_EQ(UnpackPageBitmap(data, WritePage(folder, {0, 0}, true), 1, false, width, height, bitmap), 0);
  EXPECT_FALSE(bitmap);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  DoneUnpacker(data);
}

TEST(FaxUnpacker, WideLinesOnAStandardPageAreCutToTheRow) {
  TTempFolder folder;
  // A 2,048-pixel line stored on a page whose flags say 1,728.
  TFaxConverterData* conv = nullptr;
  int lines = 0;
  InitConverterData(conv, nullptr,
                    [&](TFaxConverterData*, uint8_t* raster, int32_t& bytes, bool& end, bool&) {
                      if (lines++ == 2) {
                        end = true;
                        return 0;
                      }
                      std::memset(raster, 0xFF, 256);
                      bytes = 256;
                      return 0;
                    },
                    {}, {}, "");
  SetFaxConverterWidth(conv, true);
  SetFaxConverterMargins(conv, 0, 0);
  const std::string file = folder.Path("wide.qfx");
  ASSERT_EQ(ConvertToQfx(conv, "", file), 0);
  DoneConverterData(conv);
  std::string bytes = ReadFileBytes(file);
  // The page header starts at 64 and its flags at offset 4 within it. The records keep their
  // 256-byte lines, so the unpacker meets 40 bytes more than the 216 a standard row holds.
  bytes[64 + 4] = static_cast<char>(ffLengthWords | ffHighRes);  // no wide flag
  WriteFileBytes(file, bytes);
  TUnpackerData* data = nullptr;
  InitUnpacker(data, nullptr, {});
  int32_t width = 0, height = 0;
  std::unique_ptr<TMonoBitmap> bitmap;
  ASSERT_EQ(UnpackPageBitmap(data, file, 1, false, width, height, bitmap), 0);
  EXPECT_EQ(width, kStandardWidth);
  EXPECT_EQ(height, 2);
  DoneUnpacker(data);
}

TEST(FaxUnpacker, DamagedFilesGiveClearCodes) {
  TTempFolder folder;
  const std::string good = ReadFileBytes(WritePage(folder, {10, 20, 30}, true));
  auto page = [&](const std::string& stream, uint16_t flags) { return RawQfxFile(stream, flags); };
  // Overwrites bytes of the good file in place, so its size stays the same and only the patched
  // field is wrong.
  auto with = [&](size_t at, const std::string& patch) {
    std::string b = good;
    b.replace(at, patch.size(), patch);
    return b;
  };
  // Patches holding zero bytes carry an explicit length, since a plain literal would end at the
  // first zero. Numbers are little endian: 01 20 is 8193, above the record limit, while F0 00 is
  // 240, a permitted size that runs past this short page.
  struct TCase {
    const char* name;
    std::string bytes;
    int page;
    int32_t code;
  } cases[] = {
      {"truncated header", good.substr(0, 40), 1, -8001},
      {"page count above the pages present", with(32, std::string("\x05\x00", 2)), 3, -8001},
      {"page beyond the count", good, 2, -8001},
      {"page length past the end", with(64, std::string("\xFF\xFF\x00\x00", 4)), 1, -8001},
      {"record over 4,096 bytes", with(80, std::string("\x01\x20", 2)), 1, -8001},
      {"record past the page", with(80, std::string("\xF0\x00", 2)), 1, -8001},
      {"raw page with no EOL", page(std::string(300, '\xFF'), 0), 1, -8001},
      {"empty raw page", page("", 0), 1, -8001},
      {"signature", with(0, "QFX11"), 1, -8001},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder.Path("bad.qfx");
    WriteFileBytes(file, c.bytes);
    TLines out;
    EXPECT_EQ(Unpack(file, c.page, out), c.code);
  }
  TLines out;
  // A file that cannot be found gives -2, apart from the -8001 of a damaged one. For a folder only
  // the sign is checked.
  EXPECT_EQ(Unpack("", 1, out), -2);
  EXPECT_EQ(Unpack(folder.Path("none.qfx"), 1, out), -2);
  EXPECT_LT(Unpack(folder.Path(""), 1, out), 0);  // a folder
}

TEST(FaxUnpacker, APageStopsAt65535Lines) {
  // Raw stream: EOL then a white line, repeated: 70,000 lines.
  std::string stream;
  const std::string line("\x00\x80\xB2\x59\x01", 5);  // 33 bits; the fill before the next EOL is 7 zero bits
  for (int i = 0; i < 70000; ++i) stream += line;
  TTempFolder folder;
  const std::string file = folder.Path("long.qfx");
  // The fine flag keeps the default options from doubling the lines, so the count is that of the
  // stream.
  WriteFileBytes(file, RawQfxFile(stream, ffHighRes));
  TLines out;
  // Reaching the limit counts as success: the remaining 4,465 lines are dropped without an error
  // code.
  EXPECT_EQ(Unpack(file, 1, out), 0);
  EXPECT_EQ(out.lines.size(), static_cast<size_t>(kMaxUnpackedLines));
}

}  // namespace
