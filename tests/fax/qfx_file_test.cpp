// The QFX writer: its exact bytes, and pages that independent decoders
// (netpbm's g3topbm) and our unpacker read back as the rasters given.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "fax/fax_unpacker.h"
#include "fax/qfx_file.h"
#include "fax_image_support.h"
#include "platform/core/files.h"

namespace {

using TPage = std::vector<std::vector<uint8_t>>;

// Converts pages of raster lines through a reader of our own.
int32_t ConvertRasters(const std::vector<TPage>& pages, const std::string& out,
                       const std::function<void(TFaxConverterData*)>& setup = {},
                       TFaxCvtStatusProc status = {}) {
  // The reader's position, shared with getLine by reference, so it carries over from one call to
  // the next.
  size_t page = 0, line = 0;
  TFaxConverterData* data = nullptr;
  auto getLine = [&](TFaxConverterData* d, uint8_t* raster, int32_t& bytes, bool& endOfPage, bool& morePages) {
    if (page < pages.size() && line < pages[page].size()) {
      const auto& row = pages[page][line++];
      std::memcpy(raster, row.data(), std::min<size_t>(row.size(), kMaxLineBytes));
      bytes = static_cast<int32_t>(row.size());
      morePages = true;
      return 0;
    }
    (void)d;
    // The end of a page takes a call of its own that delivers no line. It moves on to the next
    // page, and morePages tells whether there is one.
    endOfPage = true;
    morePages = ++page < pages.size();
    line = 0;
    return 0;
  };
  EXPECT_EQ(InitConverterData(data, nullptr, getLine, {}, {}, ""), 0);
  // The caller's changes must come between the init, which sets the defaults, and the conversion,
  // which uses them.
  if (setup) setup(data);
  if (status) SetFaxConverterStatusFunc(data, status);
  const int32_t result = ConvertToQfx(data, "", out);
  DoneConverterData(data);
  return result;
}

// What a page of these rasters looks like: margin, then the pixels (twice
// each with doubling) as far as the width allows.
TTestImage Expected(const TPage& rows, int width, int margin, bool doubled) {
  TTestImage image = TTestImage::Blank(width, static_cast<int>(rows.size()));
  const int scale = doubled ? 2 : 1;
  // Counts source pixels, not output pixels: with width 1728, margin 50 and doubling, (1728 - 50)
  // / 2 = 839 pixels fit and the rest of the row is dropped.
  const int limit = (width - margin) / scale;
  for (int y = 0; y < image.height; ++y) {
    const auto& row = rows[static_cast<size_t>(y)];
    for (int i = 0; i < limit && i / 8 < static_cast<int>(row.size()); ++i) {
      // The leftmost pixel is the top bit of a byte, and a set bit is black.
      if ((row[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1)
        for (int k = 0; k < scale; ++k) image.Set(margin + scale * i + k, y, true);
    }
  }
  return image;
}

// A white row with one black run. A run that reaches past the row is cut at its end, so 2048
// pixels in a 216-byte row make 1728 black ones.
std::vector<uint8_t> RunRow(int bytes, int start, int length) {
  std::vector<uint8_t> row(static_cast<size_t>(bytes), 0);
  for (int i = start; i < start + length && i < bytes * 8; ++i) row[static_cast<size_t>(i / 8)] |= 0x80 >> (i % 8);
  return row;
}

// Rows chosen for the run-length codes: fax coding writes runs below 64 with one code and longer
// ones with a code for the multiple of 64 plus one for the rest. The runs therefore sit on both
// sides of 64 and at 1727, 1728 and 2048. Those starting at pixel 5 do not begin on a byte
// boundary, and the 0xAA and 0x55 rows give the most runs a row can hold.
TPage Rasters(int width, unsigned seed) {
  const int bytes = width / 8;
  TPage rows;
  for (int run : {63, 64, 1727, 1728, 2048}) rows.push_back(RunRow(bytes, 0, run));
  for (int run : {1, 63, 64, 65, 640}) rows.push_back(RunRow(bytes, 5, run));
  rows.push_back(std::vector<uint8_t>(static_cast<size_t>(bytes), 0xFF));
  rows.push_back(std::vector<uint8_t>(static_cast<size_t>(bytes), 0xAA));
  rows.push_back(std::vector<uint8_t>(static_cast<size_t>(bytes), 0x55));
  rows.push_back(std::vector<uint8_t>(static_cast<size_t>(bytes), 0));
  // The fixed seed gives the same rows in each run, so a failure can be repeated.
  std::mt19937 random(seed);
  for (int y = 0; y < 12; ++y) {
    std::vector<uint8_t> row(static_cast<size_t>(bytes));
    // Sparse and dense random lines.
    for (auto& b : row) b = static_cast<uint8_t>(y % 2 ? random() : (random() % 7 == 0 ? random() : 0));
    rows.push_back(row);
  }
  return rows;
}

// Joins the unpacked lines of a page into one byte string that can be compared with the bits of a
// TTestImage. Row doubling is cleared by default, so a page gives one output line per raster line.
std::vector<uint8_t> UnpackAll(const std::string& file, int page, uint16_t clear = ufDoubleHeight) {
  std::vector<uint8_t> bytes;
  TUnpackerData* data = nullptr;
  EXPECT_EQ(InitUnpacker(data, nullptr,
                         [&](TUnpackerData*, uint16_t flags, const uint8_t* line, int32_t, int32_t length) {
                           // Calls with flags set are not raster lines and add nothing to the
                           // result.
                           if (flags == 0 && length > 0) bytes.insert(bytes.end(), line, line + length);
                           return 0;
                         }),
            0);
  ClearUnpackOption(data, clear);
  EXPECT_EQ(UnpackPageLines(data, file, page), 0);
  DoneUnpacker(data);
  return bytes;
}

TEST(QfxEncoder, GoldenRecords) {
  TFaxConverterData* data = nullptr;
  ASSERT_EQ(InitConverterData(data, nullptr, {}, {}, {}, "TXT"), 0);
  EXPECT_EQ(data->Flags, 13);
  EXPECT_EQ(data->LeftMargin, 50);
  std::vector<uint8_t> white(kMaxLineBytes, 0);
  // Codes are stored with the lowest bit of a byte first. 00 80 is fifteen zeros and a 1, the
  // end-of-line code filled up to a byte boundary. B2 59 01 reads 010011011 00110101, white 1728
  // and then white 0, followed by zero fill. The margin of 50 joins the white pixels in a single
  // run.
  ASSERT_EQ(EncodeRasterLine(data, white.data()), 6);
  EXPECT_EQ(std::vector<uint8_t>(data->DataLine.begin(), data->DataLine.begin() + 6),
            (std::vector<uint8_t>{0x00, 0x80, 0xB2, 0x59, 0x01, 0x00}));
  uint8_t end[12];
  // After the byte-aligned end-of-line code come six more of 12 bits each, 72 bits in 9 bytes,
  // then one byte of fill: 2 + 9 + 1 = 12. A run of such codes is how a fax page ends.
  ASSERT_EQ(EncodeEndOfPage(data, end), 12);
  EXPECT_EQ(std::vector<uint8_t>(end, end + 12),
            (std::vector<uint8_t>{0x00, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00}));
  // A line starting black begins with the white code of the margin; with
  // margin 0 that is the white code for 0 (00110101).
  SetFaxConverterMargins(data, 0, 0);
  std::vector<uint8_t> black(kMaxLineBytes, 0);
  black[0] = 0x80;
  EncodeRasterLine(data, black.data());
  // Index 2 is the first byte behind the two-byte end-of-line code.
  EXPECT_EQ(data->DataLine[2], 0xAC);  // 00110101 reversed
  DoneConverterData(data);
}

TEST(QfxEncoder, PagesDecodeToTheRastersInG3topbmAndTheUnpacker) {
  if (!HaveTool("g3topbm")) GTEST_SKIP() << "g3topbm (netpbm) is not installed";
  TTempFolder folder;
  for (bool wide : {false, true}) {
    for (int margin : {0, 50, 96}) {
      for (bool doubled : {false, true}) {
        SCOPED_TRACE(testing::Message() << "wide " << wide << " margin " << margin << " doubled " << doubled);
        const int width = wide ? kWideWidth : kStandardWidth;
        // The seed leaves out doubled, so the plain and the doubled page of a width and margin are
        // made from the same rows.
        const TPage rows = Rasters(width, static_cast<unsigned>(margin + wide));
        const std::string out = folder.Path("page.qfx");
        ASSERT_EQ(ConvertRasters({rows}, out,
                                 [&](TFaxConverterData* d) {
                                   SetFaxConverterWidth(d, wide);
                                   SetFaxConverterMargins(d, margin, 0);
                                   d->DoubleWidth = doubled;
                                 }),
                  0);
        // The expected image is drawn straight from the rows without the encoder. An error shared
        // by our writer and unpacker would still show up against it and against g3topbm.
        const TTestImage expected = Expected(rows, width, margin, doubled);
        const TTestImage decoded = DecodeWithG3topbm(out, 1, folder);
        EXPECT_TRUE(decoded == expected) << "g3topbm gives " << decoded.width << "x" << decoded.height;
        EXPECT_EQ(UnpackAll(out, 1), expected.bits);
      }
    }
  }
}

TEST(QfxFile, HeadersOfATwoPageFile) {
  TTempFolder folder;
  // The name has no extension; the writer adds ".QFX", as the name read below shows.
  const std::string out = folder.Path("two");
  TPage first(3, std::vector<uint8_t>(216, 0x0F));
  TPage second(5, std::vector<uint8_t>(216, 0));
  ASSERT_EQ(ConvertRasters({first, second}, out,
                           [](TFaxConverterData* d) {
                             SetFaxConverterStationID(d, "12345");
                             SetFaxConverterMargins(d, 50, 2);
                             SetFaxConverterResolution(d, true);
                           }),
            0);
  const std::string name = out + ".QFX";
  ASSERT_TRUE(IsQfxFile(name));
  const std::string bytes = ReadFileBytes(name);
  TQfxFileHeader header;
  std::memcpy(&header, bytes.data(), sizeof header);
  // The unary + passes a copy of the value, so the macro does not bind a reference to the header
  // field itself.
  EXPECT_EQ(+header.PageCount, 2);
  EXPECT_EQ(+header.PageOfs, 64u);
  EXPECT_EQ(+header.SenderIdLength, 5);
  // The station id fills its 20 characters with spaces, and its real length is kept in
  // SenderIdLength.
  EXPECT_EQ(std::string(header.SenderId, 20), "12345" + std::string(15, ' '));
  EXPECT_NE(+header.FDateTime, 0u);

  TQfxPageHeader page1{}, page2{};
  ASSERT_EQ(FindQfxPage(name, 1, page1), 0);
  ASSERT_EQ(FindQfxPage(name, 2, page2), 0);
  EXPECT_EQ(+page1.ImgFlags, ffLengthWords | ffHighRes);
  // The file header takes 64 bytes and a page header 16, so the second page header follows the
  // first page's image data directly.
  EXPECT_EQ(bytes.substr(64 + 16 + page1.ImgLength, 16), std::string(reinterpret_cast<char*>(&page2), 16));
  // The parts must add up to the file size: nothing lies between the pages or behind the last one.
  EXPECT_EQ(64 + 16 + page1.ImgLength + 16 + page2.ImgLength, bytes.size());
  // Each page: two top-margin records of their own, the lines, the end.
  const size_t page2Data = 64 + 16 + page1.ImgLength + 16;
  // A record is a 16-bit length, low byte first, and then its data: here 6, followed by the white
  // line of the golden test. The next record starts 2 + 6 = 8 bytes on.
  EXPECT_EQ(bytes.substr(page2Data, 7), std::string("\x06\x00\x00\x80\xB2\x59\x01", 7));
  EXPECT_EQ(bytes.substr(page2Data + 8, 4), std::string("\x06\x00\x00\x80", 4));
  // The last 14 bytes are the length word, 0x0C, and the 12 bytes of the end-of-page record.
  EXPECT_EQ(bytes.substr(bytes.size() - 14, 2), std::string("\x0C\x00", 2));
  // Two top-margin lines and five raster lines make 7 lines of 216 bytes.
  EXPECT_EQ(UnpackAll(name, 2).size(), 7u * 216);

  TQfxPageHeader none{};
  // Page 0 is accepted. A page beyond the last gives the same code as a file that is not in QFX
  // format, while an empty or missing name gives -2.
  EXPECT_EQ(FindQfxPage(name, 0, none), 0);
  EXPECT_EQ(FindQfxPage(name, 3, none), -8001);
  EXPECT_EQ(FindQfxPage("", 1, none), -2);
  EXPECT_EQ(FindQfxPage(folder.Path("missing.qfx"), 1, none), -2);
  WriteFileBytes(folder.Path("text.qfx"), "hello, this is not a fax file at all, just text.........................");
  EXPECT_FALSE(IsQfxFile(folder.Path("text.qfx")));
  EXPECT_EQ(FindQfxPage(folder.Path("text.qfx"), 1, none), -8001);
}

TEST(QfxFile, AbortAndWriteErrorsLeaveNoFile) {
  TTempFolder folder;
  const std::string out = folder.Path("gone.qfx");
  TPage rows(40, std::vector<uint8_t>(216, 0x3C));
  int calls = 0;
  EXPECT_EQ(ConvertRasters({rows}, out, {},
                           [&](TFaxConverterData*, int32_t status, int32_t, int32_t) {
                             ++calls;
                             // The abort comes at a line after the tenth call, in the middle of
                             // the 40 rows, when part of the page has been converted; the output
                             // must still be gone afterwards.
                             return status == csLine && calls > 10 ? 1 : 0;
                           }),
            -8003);
  EXPECT_FALSE(FileExists(out));
  // The status message to a window: starting, the lines, ending; a
  // non-zero answer aborts.
  std::vector<WPARAM> seen;
  const HWND window = CreateMessageWindow([&](HWND, uint32_t message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    EXPECT_EQ(message, apw_FaxCvtStatus);
    EXPECT_NE(lParam, 0);
    seen.push_back(wParam);
    // The fourth message is the third line, since csStarting comes first. The ending message is
    // sent even after an abort, so a window can rely on it to finish its display.
    return seen.size() == 4 ? 1 : 0;
  });
  EXPECT_EQ(ConvertRasters({rows}, out, [&](TFaxConverterData* d) { SetFaxConverterStatusWnd(d, window); }), -8003);
  DestroyWindow(window);
  EXPECT_EQ(seen, (std::vector<WPARAM>{csStarting, csLine, csLine, csLine, csEnding}));
  EXPECT_FALSE(FileExists(out));
  // An output folder that does not exist.
  EXPECT_EQ(ConvertRasters({rows}, folder.Path("no/such/out.qfx")), -3);
}

}  // namespace
