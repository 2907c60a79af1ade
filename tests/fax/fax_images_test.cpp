// Image to fax: fixtures made by netpbm and libtiff from one picture
// convert into pages that g3topbm decodes back to that picture, at the
// margin and centring the reader chose; dithering; damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "fax/fax_images.h"
#include "fax/fax_unpacker.h"
#include "fax_image_support.h"

namespace {

// Since 7 and 11 share no factor, the formula blackens 4 of any 11 neighbouring pixels in a row,
// and the seed shifts the pattern. The solid left column and bottom row mark those edges, so a
// sideways shift or a lost last row shows up in a comparison.
TTestImage Picture(int width, int height, int seed) {
  TTestImage image = TTestImage::Blank(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if ((x * 7 + y * 3 + seed) % 11 < 4 || x == 0 || y == height - 1) image.Set(x, y, true);
  return image;
}

// The page that a picture should give: each pixel at margin + 8 centre + x
// (twice as wide with doubling).
TTestImage Placed(const TTestImage& picture, int margin, int centre, bool doubled) {
  // The centre offset counts source bytes, so doubling widens it as well: with margin 50, centre
  // 41 and doubling, x = 3 lands on 50 + 2 * (328 + 3) = 712 and on 713. Set does not check its
  // range, so the placed picture has to fit the page width.
  TTestImage page = TTestImage::Blank(kStandardWidth, picture.height);
  const int scale = doubled ? 2 : 1;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (picture.Pixel(x, y))
        for (int k = 0; k < scale; ++k) page.Set(margin + scale * (8 * centre + x) + k, y, true);
  return page;
}

using TInit = int32_t (*)(TFaxConverterData*&);

int32_t Convert(TInit init, const std::string& in, const std::string& out, uint16_t flags,
                TFaxConverterData** keep = nullptr) {
  TFaxConverterData* data = nullptr;
  EXPECT_EQ(init(data), 0);
  // Clears every option bit first, so the flags that init chose cannot mix with the ones under
  // test.
  SetFaxConverterOptions(data, 0xFFFF, false);
  SetFaxConverterOptions(data, flags, true);
  const int32_t result = ConvertToQfx(data, in, out);
  if (keep != nullptr) {
    *keep = data;
    return result;
  }
  DoneImageConverter(data);
  return result;
}

class FaxImages : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine without the tools reports
    // skipped tests and not failed ones.
    for (const char* tool : {"g3topbm", "pnmtotiff", "ppmtopcx", "ppmtobmp", "tiffcp"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " (netpbm, libtiff-tools) is not installed";
  }
  std::string Make(const std::string& command, const std::string& name) {
    // A fatal assertion cannot be used in a function that returns a value, so a failed command is
    // reported and the path is returned all the same.
    EXPECT_EQ(RunShell(command + " > '" + folder.Path(name) + "' 2>/dev/null"), 0) << command;
    return folder.Path(name);
  }
  // googletest builds a new fixture object for each test, so no test sees the files of another.
  TTempFolder folder;
};

TEST_F(FaxImages, FixturesDecodeToThePicture) {
  const TTestImage picture = Picture(200, 30, 1);
  const std::string pbm = folder.Path("p.pbm");
  ASSERT_TRUE(WritePbm(pbm, picture));
  const std::string q = "'" + pbm + "'";
  // The case table only names d.tif, so it has to exist before the loop. Its source has 30 rows in
  // strips of 7, which leaves a short last strip of 2; tiffcp then cuts them into strips of 4,
  // again ending with 2.
  ASSERT_EQ(RunShell("pnmtotiff -packbits -rowsperstrip 7 " + q + " > '" + folder.Path("c.tif") + "' && tiffcp -B -c none -r 4 '" +
                       folder.Path("c.tif") + "' '" + folder.Path("d.tif") + "'"),
            0);
  struct TCase {
    std::string name;
    TInit init;
    std::string file;
  } cases[] = {
      {"TIFF uncompressed, white is zero", InitTiffConverter, Make("pnmtotiff -miniswhite " + q, "a.tif")},
      {"TIFF uncompressed, black is zero", InitTiffConverter, Make("pnmtotiff -minisblack " + q, "b.tif")},
      {"TIFF PackBits in strips of 7", InitTiffConverter, Make("pnmtotiff -packbits -rowsperstrip 7 " + q, "c.tif")},
      {"TIFF big-endian by tiffcp, strips of 4", InitTiffConverter, folder.Path("d.tif")},
      {"PCX", InitPcxConverter, Make("ppmtopcx " + q, "e.pcx")},
      {"BMP", InitBmpConverter, Make("ppmtobmp -bpp 1 " + q, "f.bmp")},
  };
  for (const TCase& c : cases) {
    for (bool doubled : {false, true}) {
      SCOPED_TRACE(c.name + (doubled ? ", doubled" : ""));
      const std::string out = folder.Path("out.qfx");
      ASSERT_EQ(Convert(c.init, c.file, out, fcCenterImage | (doubled ? fcDoubleWidth : 0)), 0);
      // The offset is in whole bytes and rounds down: (1728 - 200) / 16 = 95, and for the doubled
      // width of 400, (1728 - 400) / 32 = 41. A failed decode gives an empty image, which cannot
      // equal the placed page.
      const int centre = doubled ? (1728 - 400) / 32 : (1728 - 200) / 16;
      EXPECT_TRUE(DecodeWithG3topbm(out, 1, folder) == Placed(picture, 50, centre, doubled));
    }
  }
}

TEST_F(FaxImages, DcxPagesInAnyOrder) {
  std::vector<TTestImage> pictures;
  std::vector<std::string> pcx;
  for (int i = 0; i < 3; ++i) {
    // The sizes differ (64 x 10, 104 x 15, 144 x 20), so a page that comes out in the wrong place
    // cannot match.
    pictures.push_back(Picture(64 + 40 * i, 10 + 5 * i, i));
    WritePbm(folder.Path("p.pbm"), pictures.back());
    pcx.push_back(ReadFileBytes(Make("ppmtopcx '" + folder.Path("p.pbm") + "'", "p" + std::to_string(i) + ".pcx")));
  }
  // The table lists the pages out of order; they are read by offset.
  std::string dcx(4100, '\0');
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&dcx[at], &v, 4); };
  put32(0, 987654321u);
  // The first page starts at 4100, behind the 4-byte magic and 1024 offsets of 4 bytes. The slots
  // after the three used ones stay zero, which ends the list.
  const uint32_t o0 = 4100, o1 = o0 + static_cast<uint32_t>(pcx[0].size()), o2 = o1 + static_cast<uint32_t>(pcx[1].size());
  put32(4, o2);
  put32(8, o0);
  put32(12, o1);
  dcx += pcx[0] + pcx[1] + pcx[2];
  WriteFileBytes(folder.Path("three.dcx"), dcx);
  // The input is named without its extension and the output not at all; the converter has to find
  // three.dcx and write three.QFX beside it.
  ASSERT_EQ(Convert(InitDcxConverter, folder.Path("three"), "", fcCenterImage), 0);
  TQfxFileHeader header{};
  ASSERT_EQ(ReadQfxHeader(folder.Path("three.QFX"), header), 0);
  ASSERT_EQ(+header.PageCount, 3);
  // The pages are expected in file order, pictures 0, 1, 2, although the table says 2, 0, 1. Their
  // centre offsets are 104, 101 and 99 bytes.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(DecodeWithG3topbm(folder.Path("three.QFX"), i + 1, folder) ==
                Placed(pictures[static_cast<size_t>(i)], 50, (1728 - pictures[static_cast<size_t>(i)].width) / 16, false));
  }
}

TEST_F(FaxImages, GreyPatchesDitherToTheirShare) {
  // A 24-bit BMP of four flat grey bands 16 rows high.
  const int greys[] = {0, 37, 128, 250};
  std::string ppm = "P6\n64 64\n255\n";
  // y / 16 picks the band, so each grey fills 16 rows, exactly one height of the dither matrix.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ppm += std::string(3, static_cast<char>(greys[y / 16]));
  WriteFileBytes(folder.Path("g.ppm"), ppm);
  const std::string bmp = Make("ppmtobmp -bpp 24 '" + folder.Path("g.ppm") + "'", "g.bmp");
  // The dithered copy is made in a private folder under TMPDIR.
  RunShell("mkdir '" + folder.Path("tmp") + "'");
  const char* oldTmp = getenv("TMPDIR");
  // Copies the value, because the pointer from getenv may no longer hold it once setenv has run.
  const std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", folder.Path("tmp").c_str(), 1);
  const int32_t converted = Convert(InitBmpConverter, bmp, folder.Path("g.qfx"), 0);
  // The variable is restored before the first fatal assertion; a return from there would leave
  // TMPDIR pointing at a folder that is about to be removed.
  if (oldTmp)
    setenv("TMPDIR", savedTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_EQ(converted, 0);
  // It is gone with its folder.
  EXPECT_EQ(RunShell("test -z \"$(ls -A '" + folder.Path("tmp") + "')\""), 0);
  const TTestImage page = DecodeWithG3topbm(folder.Path("g.qfx"), 1, folder);
  // Fatal, because Pixel indexes the bits without a range check and an empty image would be read
  // out of bounds.
  ASSERT_EQ(page.height, 64);
  for (int band = 0; band < 4; ++band) {
    for (int block = 0; block < 4; ++block) {
      int white = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) white += !page.Pixel(50 + 16 * block + x, 16 * band + y);
      // A block has 256 pixels, one for each threshold, so the grey value is itself the count of
      // white ones: grey 37 gives 37 white and 219 black.
      EXPECT_EQ(white, greys[band]) << "band " << band << " block " << block;
    }
  }
  TDitherMatrix matrix;
  std::vector<int> seen(256, 0);
  // The matrix has 256 cells and each value from 0 to 255 must occur once; a repeated threshold
  // would make the white counts above jump by more than one.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ++seen[matrix.Threshold(x, y)];
  EXPECT_EQ(seen, std::vector<int>(256, 1));
}

TEST_F(FaxImages, BitmapsAndLayoutChoices) {
  // A bitmap in memory: white is 1, as the platform holds it.
  std::unique_ptr<TMonoBitmap> bitmap;
  ASSERT_EQ(TMonoBitmap::Create(100, 4, nullptr, 0, bitmap), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 100; ++x) bitmap->SetPixel(x, y, !(x == y || x == 99));
  TFaxConverterData* data = nullptr;
  ASSERT_EQ(InitBitmapConverter(data), 0);
  // Without this the 100-pixel bitmap would be narrow enough to be doubled, and the expected page
  // below is not.
  SetFaxConverterOptions(data, fcDoubleWidth, false);
  EXPECT_EQ(ConvertToQfx(data, "", folder.Path("m.qfx")), -1002);
  // The same converter is used again after the failed call, so a missing bitmap must not leave it
  // unusable. The bitmap stays owned by the test and outlives the converter.
  SetConverterBitmap(data, bitmap.get());
  ASSERT_EQ(ConvertToQfx(data, "", folder.Path("m.qfx")), 0);
  EXPECT_EQ(data->CenterOfs, 101);  // (1728 - 100) / 16
  DoneImageConverter(data);
  // The expected picture has 1 for black, the reverse of the bitmap, so it sets just the pixels
  // that were cleared there: the diagonal and column 99, which marks the right edge.
  TTestImage expected = TTestImage::Blank(100, 4);
  for (int y = 0; y < 4; ++y) {
    expected.Set(y, y, true);
    expected.Set(99, y, true);
  }
  EXPECT_TRUE(DecodeWithG3topbm(folder.Path("m.qfx"), 1, folder) == Placed(expected, 50, 101, false));

  // Doubling only at normal resolution, halving only without doubling.
  ASSERT_EQ(InitBitmapConverter(data), 0);
  SetFaxConverterMargins(data, 0, 0);
  data->Flags = fcDoubleWidth | fcHalfHeight;
  // 864 is the widest image that can be doubled, as 2 * 864 = 1728 fills the row exactly. Both
  // flags are set, and doubling wins over halving.
  ChooseImageLayout(data, 864);
  EXPECT_TRUE(data->DoubleWidth);
  EXPECT_FALSE(data->HalfHeight);
  // One pixel more would need 1730, so doubling is dropped and halving takes its place.
  ChooseImageLayout(data, 865);
  EXPECT_FALSE(data->DoubleWidth);
  EXPECT_TRUE(data->HalfHeight);
  // At fine resolution neither applies, even for a width that could be doubled.
  SetFaxConverterResolution(data, true);
  ChooseImageLayout(data, 864);
  EXPECT_FALSE(data->DoubleWidth);
  EXPECT_FALSE(data->HalfHeight);
  DoneImageConverter(data);
}

// Damaged and unsupported files: a clear code, no output file left.
TEST_F(FaxImages, DamagedFiles) {
  const TTestImage picture = Picture(64, 12, 3);
  WritePbm(folder.Path("p.pbm"), picture);
  const std::string q = "'" + folder.Path("p.pbm") + "'";
  // 12 rows in strips of 4 make three strips, so tag 273 points to a table of offsets. In the
  // single-strip file made next, the entry holds the strip's offset itself. The patches below
  // depend on that difference.
  const std::string tif = ReadFileBytes(Make("pnmtotiff -rowsperstrip 4 " + q, "p.tif"));
  const std::string tifOne = ReadFileBytes(Make("pnmtotiff " + q, "q.tif"));
  const std::string pcx = ReadFileBytes(Make("ppmtopcx " + q, "p.pcx"));
  const std::string bmp = ReadFileBytes(Make("ppmtobmp -bpp 1 " + q, "p.bmp"));
  WriteFileBytes(folder.Path("g.pgm"), "P5\n8 8\n255\n" + std::string(64, '\x80'));
  const std::string grey8 = ReadFileBytes(Make("pnmtotiff '" + folder.Path("g.pgm") + "'", "g.tif"));

  // Patches a TIFF directory entry's value (entries are 12 bytes after the
  // 2-byte count at the directory offset).
  auto tiffEntry = [](std::string bytes, uint16_t tag, uint32_t value, bool count = false) {
    uint32_t dir;
    // The fields are copied in host byte order, so the helper needs a file whose byte order is
    // that of the machine.
    std::memcpy(&dir, &bytes[4], 4);
    uint16_t entries;
    std::memcpy(&entries, &bytes[dir], 2);
    for (uint16_t i = 0; i < entries; ++i) {
      const size_t at = dir + 2 + 12u * i;
      // An entry holds the tag at 0, the type at 2, the count at 4 and the value at 8. Type 3 is a
      // 16-bit value, so only the low half is written: a width of 4000000 would be stored as 2304,
      // still wider than 1728.
      uint16_t t, type;
      std::memcpy(&t, &bytes[at], 2);
      std::memcpy(&type, &bytes[at + 2], 2);
      if (t != tag) continue;
      if (count)
        std::memcpy(&bytes[at + 4], &value, 4);
      else if (type == 3)
        std::memcpy(&bytes[at + 8], &value, 2);
      else
        std::memcpy(&bytes[at + 8], &value, 4);
    }
    return bytes;
  };
  // Moves the last strip of a TIFF of 32-bit strip offsets to `offset`.
  auto lastStripAt = [](std::string bytes, uint32_t offset) {
    uint32_t dir;
    std::memcpy(&dir, &bytes[4], 4);
    uint16_t entries;
    std::memcpy(&entries, &bytes[dir], 2);
    for (uint16_t i = 0; i < entries; ++i) {
      const size_t at = dir + 2 + 12u * i;
      uint16_t t;
      uint32_t count, table;
      std::memcpy(&t, &bytes[at], 2);
      std::memcpy(&count, &bytes[at + 4], 4);
      std::memcpy(&table, &bytes[at + 8], 4);
      // With three strips the last offset is at table + 8. This holds only where the entry points
      // to a table, so the file must have more than one strip.
      if (t == 273) std::memcpy(&bytes[table + 4 * (count - 1)], &offset, 4);
    }
    return bytes;
  };
  // Overwrites in place and keeps the length, so the other offsets in the file stay valid.
  auto patch = [](std::string bytes, size_t at, const std::string& with) { return bytes.replace(at, with.size(), with); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };

  // Most cases break one field and expect -8002. Data that starts inside the file but runs out
  // gives -161: a strip moved to 5 bytes before the end lacks even one 8-byte row. The wide PCX
  // also gets 376 bytes per line, which matches its 3001 pixels, so that its width alone is at
  // fault.
  struct TCase {
    const char* name;
    TInit init;
    std::string bytes;
    int32_t code;
  } cases[] = {
      {"TIFF: not a TIFF", InitTiffConverter, "XX" + tif.substr(2), -8002},
      {"TIFF: 8 bits per sample", InitTiffConverter, grey8, -8002},
      {"TIFF: width 0", InitTiffConverter, tiffEntry(tif, 256, 0), -8002},
      {"TIFF: wider than the page", InitTiffConverter, tiffEntry(tif, 256, 4000000), -8002},
      {"TIFF: rows per strip 0", InitTiffConverter, tiffEntry(tif, 278, 0), -8002},
      {"TIFF: strip table past the end", InitTiffConverter, tiffEntry(tif, 273, 0x7FFFFFF0), -8002},
      {"TIFF: byte counts past the end", InitTiffConverter, tiffEntry(tif, 279, 0x7FFFFFF0), -8002},
      {"TIFF: strip count above the rows", InitTiffConverter, tiffEntry(tif, 273, 400, true), -8002},
      {"TIFF: strip data past the end", InitTiffConverter, tiffEntry(tifOne, 273, 0x7FFFFFF0), -8002},
      {"TIFF: data cut short", InitTiffConverter,
       tiffEntry(tifOne, 273, static_cast<uint32_t>(tifOne.size() - 5)), -161},
      {"TIFF: last strip cut short", InitTiffConverter,
       lastStripAt(tif, static_cast<uint32_t>(tif.size() - 5)), -161},
      {"TIFF: compression 4", InitTiffConverter, tiffEntry(tif, 259, 4), -8002},
      {"PCX: Xmax below Xmin", InitPcxConverter, patch(pcx, 8, u16(0)).replace(4, 2, u16(5)), -8002},
      {"PCX: BytesPerLine above 4,096", InitPcxConverter, patch(pcx, 66, u16(5000)), -8002},
      {"PCX: not PCX", InitPcxConverter, patch(pcx, 0, "\x0B"), -8002},
      {"PCX: wider than the page", InitPcxConverter, patch(patch(pcx, 8, u16(3000)), 66, u16(376)), -8002},
      {"DCX: bad magic", InitDcxConverter, std::string(4100, '\0') + pcx, -8002},
      {"DCX: offset past the end", InitDcxConverter, u32(987654321u) + u32(999999) + std::string(4092, '\0'), -8002},
      {"DCX: pages closer than 128 bytes", InitDcxConverter,
       u32(987654321u) + u32(4100) + u32(4150) + std::string(4088, '\0') + pcx, -8002},
      {"BMP: height 0", InitBmpConverter, patch(bmp, 22, u32(0)), -8002},
      {"BMP: height negative", InitBmpConverter, patch(bmp, 22, u32(static_cast<uint32_t>(-12))), -8002},
      {"BMP: rows past the end", InitBmpConverter, bmp.substr(0, bmp.size() - 10), -8002},
      {"BMP: compressed", InitBmpConverter, patch(bmp, 30, u32(1)), -8002},
      {"BMP: not BMP", InitBmpConverter, "XY" + bmp.substr(2), -8002},
      {"BMP: 2 bits", InitBmpConverter, patch(bmp, 28, u16(2)), -8002},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(folder.Path("bad.img"), c.bytes);
    EXPECT_EQ(Convert(c.init, folder.Path("bad.img"), folder.Path("bad.qfx"), fcCenterImage), c.code);
    // The output name is shared by all cases, so a file left by one would also fail those after
    // it.
    EXPECT_FALSE(FileExists(folder.Path("bad.qfx")));
  }
  EXPECT_EQ(Convert(InitTiffConverter, folder.Path("missing"), "", 0), -2);
  // The input here is the folder itself. Only the sign of the result is checked, not a particular
  // code.
  EXPECT_LT(Convert(InitBmpConverter, folder.Path(""), folder.Path("dir.qfx"), 0), 0);
}

}  // namespace
