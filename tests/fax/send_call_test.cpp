// Our Class 1 sender against spandsp's T.31 modem emulator: the emulator's
// own answers to dialling (busy, no dial tone, no answer, voice) end the fax
// with the system's codes, and the dial string reaches the modem as given;
// real calls to spandsp's fax terminal (V.17, V.29 only, V.27ter only)
// deliver every page pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/peer_unavailable.h"
#include "fax/fax_figures.h"
#include "fax/fax_session.h"
#include "fax/fax_text.h"
#include "fax/fax_unpacker.h"
#include "fax_image_support.h"
#include "send_harness.h"
#include "test_modem.h"

namespace {

TEST(SendCall, EmulatorDialResults) {
  std::string why;
  if (!TTestModem::Available(why)) QN_PEER_UNAVAILABLE(why);
  TTempFolder folder;
  std::string qfx = MakeQfxPages(folder.Path("pages.qfx"), 1, 40, true);
  ASSERT_FALSE(qfx.empty());
  struct {
    TDialOutcome outcome;
    int32_t code;
  } cases[] = {{doBusy, -8074}, {doNoDialTone, -8077}, {doVoice, -8075}, {doNoAnswer, -8074}};
  int com = 80;
  for (const auto& c : cases) {
    TTestModem modem(com);
    ASSERT_TRUE(modem.Ok());
    modem.SetOutcomes({c.outcome});
    TSendHarness h(com++);
    ASSERT_EQ(h.openResult, 0);
    h.engine->Session.DialAttempts = 1;
    h.engine->Modem.DialPrefix = "9,";
    h.Next("555-0100", qfx);
    EXPECT_EQ(h.Run(30000), c.code) << c.outcome;
    EXPECT_EQ(modem.DialStrings(), std::vector<std::string>{"9,5550100"}) << c.outcome;  // as the emulator keeps it
    EXPECT_EQ(h.logs, (std::vector<int>{1, 3})) << c.outcome;
  }
}


// Splits a multi-page TIFF into one image per page (tifftopnm); empty on
// failure.
std::vector<TTestImage> TiffPages(const std::string& tiff, const TTempFolder& folder) {
  std::vector<TTestImage> pages;
  if (RunShell("cd '" + folder.Path() + "' && tiffsplit '" + tiff + "' rxpage >/dev/null 2>&1") != 0) return pages;
  for (char c = 'a'; c <= 'z'; ++c) {
    std::string part = folder.Path(std::string("rxpageaa") + c + ".tif");
    if (!std::filesystem::exists(part)) break;
    std::string pbm = folder.Path(std::string("rxpage") + c + ".pbm");
    if (RunShell("tifftopnm '" + part + "' > '" + pbm + "' 2>/dev/null") != 0) return {};
    pages.push_back(ReadPbm(pbm));
  }
  return pages;
}

// Page n of a QFX file as our unpacker decodes it, checked against
// g3topbm's decoding of the same page.
TTestImage ExpectedPage(const std::string& qfx, int page, const TTempFolder& folder) {
  TTestImage ours = TTestImage::Blank(1728, 0);
  TUnpackerData* data = nullptr;
  if (InitUnpacker(data, nullptr, [&](TUnpackerData*, uint16_t flags, const uint8_t* line, int32_t, int32_t length) {
        if (flags == 0 && length == ours.Stride()) {
          ours.bits.insert(ours.bits.end(), line, line + length);
          ++ours.height;
        }
        return 0;
      }) != 0)
    return {};
  ClearUnpackOption(data, ufDoubleHeight);
  int32_t rc = UnpackPageLines(data, qfx, page);
  DoneUnpacker(data);
  TTestImage theirs = DecodeWithG3topbm(qfx, page, folder);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(ours == theirs) << "our unpacker and g3topbm differ on page " << page;
  return ours;
}

// The text cover as the fax font draws it, one font row per raster line.
TTestImage ExpectedCover(const std::vector<std::string>& lines, bool fine) {
  TTestImage image = TTestImage::Blank(1728, 0);
  TFaxConverterData* data = nullptr;
  if (InitTextConverter(data) != 0) return image;
  if (LoadFaxFont(data, kStandardFaxFont, fine) == 0) {
    // The rows are coded behind the converter's left margin.
    const int rows = TextReaderOf(data)->FontRows, margin = data->LeftMargin;
    for (const std::string& text : lines) {
      for (int row = 1; row <= rows; ++row) {
        std::vector<uint8_t> raster(kMaxLineBytes, 0);
        DrawTextRow(data, text, row, raster.data());
        image.bits.resize(image.bits.size() + static_cast<size_t>(image.Stride()), 0);
        for (int x = 0; x + margin < image.width; ++x)
          if ((raster[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1) image.Set(x + margin, image.height, true);
        ++image.height;
      }
    }
  }
  DoneTextConverter(data);
  return image;
}

struct TFarCase {
  const char* name;
  int modems;
  bool fine;
  int pages;
  bool cover;
  const char* modCode;
  int bitRate;
};

// Our sender to spandsp's fax terminal: every page arrives as we coded it.
// The header band (8 blank rows, then the header text in the small font)
// is checked on the first page and then left out of the comparison.
TEST(SendCall, SpandspReceivesEveryPagePixelForPixel) {
  std::string why;
  if (!TTestModem::Available(why)) QN_PEER_UNAVAILABLE(why);
  for (const char* tool : {"g3topbm", "tiffsplit", "tifftopnm"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const TFarCase cases[] = {
      {"V.17 fine, cover and 3 pages", kFarV27ter | kFarV29 | kFarV17, true, 3, true, "145", 14400},
      {"V.29 only", kFarV27ter | kFarV29, false, 1, false, "96", 9600},
      {"V.27ter only", kFarV27ter, false, 1, false, "48", 4800},
  };
  const std::vector<std::string> coverLines = {"To: Far End", "", "From: Quillion", "Pages: 3"};
  int com = 90;
  for (const TFarCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempFolder folder;
    std::string qfx = MakeQfxPages(folder.Path("pages.qfx"), c.pages, c.fine ? 160 : 80, !c.fine);
    ASSERT_FALSE(qfx.empty());
    std::string cover;
    if (c.cover) {
      cover = folder.Path("cover.txt");
      std::string text;
      for (const std::string& line : coverLines) text += line + "\r\n";
      ASSERT_TRUE(WriteFileBytes(cover, text));
    }
    TTestModem modem(com);
    ASSERT_TRUE(modem.Ok());
    TFarFax far;
    far.TiffFile = folder.Path("rx.tif");
    far.Modems = c.modems;
    modem.SetFarFax(far);
    TSendHarness h(com++);
    ASSERT_EQ(h.openResult, 0);
    h.engine->Modem.DesiredBPS = 14400;
    h.engine->HeaderLine = "QUILLION TEST HEADER";
    h.Next("5550100", qfx, cover);
    // The status reports while page data goes out: the status trigger fires
    // between the blocks, every StatusInterval, so no report is ever
    // further apart than a timer of three intervals in the page loop would
    // allow.
    std::vector<std::pair<uint16_t, std::chrono::steady_clock::time_point>> reports;
    h.onStatus = [&](uint16_t code) { reports.emplace_back(code, std::chrono::steady_clock::now()); };
    EXPECT_EQ(h.Run(120000), 0);
    std::chrono::steady_clock::duration longest{}, pageData{};
    for (size_t i = 1; i < reports.size(); ++i) {
      if (reports[i - 1].first != fpSendPage || reports[i].first != fpSendPage) continue;
      longest = std::max(longest, reports[i].second - reports[i - 1].second);
      pageData += reports[i].second - reports[i - 1].second;
    }
    const auto interval = std::chrono::seconds(h.engine->Session.StatusInterval);
    EXPECT_GE(pageData, interval) << "too little page data to see the reports";
    EXPECT_LT(longest, 3 * interval);
    EXPECT_EQ(h.engine->Modem.ModCode, c.modCode);
    ASSERT_TRUE(modem.WaitFarDone(20000));
    TFarResult far_result = modem.FarResult();
    int total = c.pages + (c.cover ? 1 : 0);
    EXPECT_EQ(far_result.Completion, 0);
    EXPECT_EQ(far_result.PagesReceived, total);
    EXPECT_EQ(far_result.BitRate, c.bitRate);
    EXPECT_EQ(far_result.RemoteIdent, "TEST STATION        ");  // T.30 ids are 20 characters

    std::vector<TTestImage> got = TiffPages(far.TiffFile, folder);
    ASSERT_EQ(got.size(), static_cast<size_t>(total));
    const int headerRows = 8 + (c.fine ? 16 : 8);  // the small font is 8 rows, doubled when fine
    // The header band: blank rows, then the text, the same on every page.
    TTestImage band = got[0];
    band.height = headerRows;
    band.bits.resize(static_cast<size_t>(headerRows * band.Stride()));
    EXPECT_TRUE(std::all_of(band.bits.begin(), band.bits.begin() + 8 * band.Stride(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::any_of(band.bits.begin() + 8 * band.Stride(), band.bits.end(), [](uint8_t b) { return b != 0; }));
    for (size_t p = 0; p < got.size(); ++p) {
      ASSERT_GE(got[p].height, headerRows) << "page " << p + 1;
      EXPECT_TRUE(std::equal(band.bits.begin(), band.bits.end(), got[p].bits.begin())) << "header of page " << p + 1;
      TTestImage body = RowsFrom(got[p], headerRows);
      TTestImage want = c.cover && p == 0 ? ExpectedCover(coverLines, c.fine)
                                          : ExpectedPage(qfx, static_cast<int>(p + (c.cover ? 0 : 1)), folder);
      EXPECT_TRUE(body == want) << "page " << p + 1 << ": " << body.width << "x" << body.height << " against "
                                << want.width << "x" << want.height;
    }
  }
}

// Our sender on a noisy line to spandsp's fax terminal: the far end may
// take a page (MCF), take it but ask for a new training first (RTP), or
// refuse it (RTN); a frame lost in the noise may end the call on a time-out.
// Which of these happens depends on how the noise meets the signal, so the
// test holds for each: a call that ends well has every page counted
// confirmed (an RTP page among them); a call that fails says what happened
// and how many pages went (never more than the far end stored), with a last
// status that is no user's abort.
TEST(SendCall, ANoisyLineIsToldWithThePagesSent) {
  std::string why;
  if (!TTestModem::Available(why)) QN_PEER_UNAVAILABLE(why);
  int com = 140;
  for (double noise : {-31.0, -29.0}) {
    SCOPED_TRACE("noise " + std::to_string(noise) + " dBm0");
    TTempFolder folder;
    std::string qfx = MakeQfxPages(folder.Path("pages.qfx"), 2, 300, true);
    ASSERT_FALSE(qfx.empty());
    TTestModem modem(com);
    ASSERT_TRUE(modem.Ok());
    TFarFax far;
    far.TiffFile = folder.Path("rx.tif");
    far.NoiseDbm0 = noise;
    modem.SetFarFax(far);
    TSendHarness h(com++);
    ASSERT_EQ(h.openResult, 0);
    h.engine->Modem.DesiredBPS = 14400;
    h.engine->Session.Flags = sfExitOnError;
    h.Next("5550100", qfx);
    const int32_t code = h.Run(300000);
    ASSERT_NE(code, 1) << "the call did not end";
    ASSERT_FALSE(h.logFigures.empty());
    const TFaxFigures& last = h.logFigures.back();
    const std::string told = FaxFailureText(last);
    if (code == 0) {
      ASSERT_TRUE(modem.WaitFarDone(60000));
      EXPECT_EQ(modem.FarResult().PagesReceived, 2);
      EXPECT_EQ(last.PagesConfirmed, 2) << "a page the far end took was not counted";
      continue;
    }
    // After a failed call the far end may still wait out its own time-outs;
    // what it stored is compared once it is through.
    if (modem.WaitFarDone(60000)) EXPECT_LE(last.PagesConfirmed, modem.FarResult().PagesReceived);
    ASSERT_FALSE(h.statuses.empty());
    EXPECT_NE(h.statuses.back(), fpCancel);
    EXPECT_NE(told.find(std::to_string(last.PagesConfirmed) + " of 2 pages sent"), std::string::npos) << told;
  }
}

}  // namespace
