// Real calls into the receiver: spandsp's fax terminal sends two pages
// through spandsp's Class 1 modem emulator, at V.17 14400 normal and at
// V.29 9600 fine; the pages arrive pixel for pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fax/fax_figures.h"
#include "fax/fax_unpacker.h"
#include "fax/qc_errors.h"
#include "fax/receive_fax.h"
#include "fax_image_support.h"
#include "pty_line.h"
#include "receive_harness.h"
#include "testmodem/test_modem.h"
#include "tests/common/peer_unavailable.h"

namespace {

// Writes the pages of a QFX file as one TIFF of G3 pages (1,728 wide,
// 204 dpi across, 98 or 196 down), as spandsp's sender reads them; the
// pages' images go to `images`.
bool MakeTiff(const std::string& qfx, int count, bool fine, const std::string& tiff, std::vector<TTestImage>& images,
              const TTempFolder& folder) {
  std::string parts;
  for (int p = 1; p <= count; ++p) {
    TTestImage image = DecodeWithG3topbm(qfx, p, folder);
    if (image.height == 0) return false;
    images.push_back(image);
    std::string pbm = folder.Path("p" + std::to_string(p) + ".pbm");
    std::string part = folder.Path("p" + std::to_string(p) + ".tif");
    if (!WritePbm(pbm, image)) return false;
    if (RunShell("pnmtotiff -g3 -xresolution 204 -yresolution " + std::string(fine ? "196" : "98") + " '" + pbm +
                 "' > '" + part + "' 2>/dev/null") != 0)
      return false;
    parts += " '" + part + "'";
  }
  return RunShell("tiffcp" + parts + " '" + tiff + "' >/dev/null 2>&1") == 0;
}

bool MakeTiff(const TPages& pages, bool fine, const std::string& tiff, std::vector<TTestImage>& images,
              const TTempFolder& folder) {
  return MakeTiff(pages.file, 2, fine, tiff, images, folder);
}

// Starts the receiver at 14,400 bit/s with its status reports on (they say
// when it waits), rings once it waits for a call (a ring that came while it
// set the modem up would answer its set-up command; the receiver's tests
// cover that), and waits up to `ms` for the call to end.
::testing::AssertionResult RingAndReceive(TReceiveHarness& rig, TTestModem& modem, int ms) {
  rig.engine.Modem.DesiredBPS = 14400;
  rig.engine.ConstantStatus = true;
  if (!rig.Start()) return ::testing::AssertionFailure() << "the receiver did not start";
  if (!rig.WaitStatus(fpWaiting)) return ::testing::AssertionFailure() << "the receiver never waited for a call";
  modem.Ring();
  if (!rig.WaitFinished(ms)) return ::testing::AssertionFailure() << "the call did not end within " << ms << " ms";
  return ::testing::AssertionSuccess();
}

// Every call here runs spandsp's modem, and the tools that make the pages
// sent and read the ones received.
class ReceiveCall : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!TTestModem::Available(why)) QN_PEER_UNAVAILABLE(why);
    for (const char* tool : {"g3topbm", "pnmtotiff", "tiffcp"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
};

struct TRateCase {
  int modems;
  bool fine;
  const char* modCode;
};

TEST_F(ReceiveCall, SpandspSendsTwoPages) {
  const TRateCase cases[] = {{kFarV27ter | kFarV29 | kFarV17, false, "145"}, {kFarV27ter | kFarV29, true, "96"}};
  int port = 121;
  for (const TRateCase& c : cases) {
    SCOPED_TRACE(c.modCode);
    TPages sent(c.fine);
    TTempFolder folder;
    std::vector<TTestImage> images;
    ASSERT_TRUE(MakeTiff(sent, c.fine, folder.Path("tx.tif"), images, folder));

    TTestModem modem(port);
    ASSERT_TRUE(modem.Ok());
    TFarFax far;
    far.Sends = true;
    far.TiffFile = folder.Path("tx.tif");
    far.Modems = c.modems;
    far.Ident = "SPANDSP SENDER";
    modem.SetFarFax(far);
    TReceiveHarness rig(port++, fcClass1);
    ASSERT_TRUE(RingAndReceive(rig, modem, 120000));
    EXPECT_EQ(rig.finishCode, 0);
    EXPECT_EQ(rig.Logs(), (std::vector<int>{lcReceiveStart, lcReceiveOk}));
    EXPECT_EQ(rig.engine.Session.RemoteId, "SPANDSP SENDER");
    EXPECT_EQ(rig.engine.Modem.ModCode, c.modCode);
    ASSERT_EQ(rig.files.size(), 1u);
    TQfxPageHeader header{};
    for (int p = 1; p <= 2; ++p) {
      ASSERT_EQ(FindQfxPage(rig.files[0], p, header), 0);
      EXPECT_EQ((header.ImgFlags & ffHighRes) != 0, c.fine);
      TTestImage got = DecodeWithG3topbm(rig.files[0], p, folder);
      EXPECT_TRUE(got == images[static_cast<size_t>(p - 1)])
          << "page " << p << ": " << got.width << "x" << got.height << " against " << images[p - 1].width << "x"
          << images[p - 1].height;
    }
  }
}

// A noisy line: spandsp's noise generator adds white noise to the call's
// audio. At -34 dBm0 the training check at 14,400 bit/s still has under a
// tenth of its bytes non-zero, but no second of zeros in a row: the
// receiver refuses it and the sender steps down; at -31 dBm0 it steps down
// further. The pages get through whole (at most 1 % of their rows lost).
// On a clean line nothing changes: 14,400 bit/s and not one damaged row.
// (Nearer -30 dBm0 the modem itself misses a carrier now and then; the
// receiver's tests cover how the call goes on from that.)
TEST_F(ReceiveCall, NoisyLineStepsTheSenderDown) {
  struct {
    double noiseDbm0;
    bool stepsDown;
  } cases[] = {{0, false}, {-34, true}, {-31, true}};
  int port = 125;
  for (const auto& c : cases) {
    SCOPED_TRACE("noise " + std::to_string(c.noiseDbm0) + " dBm0");
    TPages sent(false);
    TTempFolder folder;
    std::vector<TTestImage> images;
    ASSERT_TRUE(MakeTiff(sent, false, folder.Path("tx.tif"), images, folder));
    TTestModem modem(port);
    ASSERT_TRUE(modem.Ok());
    TFarFax far;
    far.Sends = true;
    far.TiffFile = folder.Path("tx.tif");
    far.NoiseDbm0 = c.noiseDbm0;
    modem.SetFarFax(far);
    TReceiveHarness rig(port++, fcClass1);
    ASSERT_TRUE(RingAndReceive(rig, modem, 300000));
    EXPECT_EQ(rig.finishCode, 0);
    EXPECT_EQ(rig.Logs(), (std::vector<int>{lcReceiveStart, lcReceiveOk}));
    // The speed the last page came at.
    if (c.stepsDown) {
      EXPECT_NE(rig.engine.Modem.ModCode, "145");
    } else {
      EXPECT_EQ(rig.engine.Modem.ModCode, "145");
    }
    ASSERT_EQ(rig.files.size(), 1u);
    TQfxFileHeader header{};
    ASSERT_EQ(ReadQfxHeader(rig.files[0], header), 0);
    EXPECT_EQ(header.PageCount, 2);
    for (int p = 1; p <= 2; ++p) {
      int32_t sound = 0, bad = 0;
      EXPECT_TRUE(ReceivedPageGood(rig.files[0], p, &sound, &bad)) << "page " << p;
      const int32_t rows = images[static_cast<size_t>(p - 1)].height;
      EXPECT_LE((rows - sound) * 100, rows) << "page " << p << ": " << sound << " of " << rows << " rows";
      if (!c.stepsDown) {
        EXPECT_EQ(bad, 0) << "page " << p;
      }
    }
  }
}

// A page lost on the line whose sender then gives up: the far end's page 2
// is drowned in noise, the receiver answers RTN, and spandsp's sender,
// with no page after it to go on to, ends the call (DCN). The engine's
// code is -6005 as for a cancel, but the session knows the far end ended
// it: the last status says so, and the failure is told in words (the
// message and the log entry) with how far the fax came. The page that
// arrived first is kept.
TEST_F(ReceiveCall, TheSenderEndsTheCallAfterAMissedPage) {
  // The drowned page stays in the file as it came, and is named.
  const std::string told =
      "The other fax machine ended the call: 1 of 2 pages received; the file also keeps 1 damaged page the other "
      "fax machine was asked to send again";
  TTempFolder folder;
  const std::string source = folder.Path("source.qfx");
  // Pages long enough (some 3 s at 14,400 bit/s) for the noise to bury most of one.
  ASSERT_FALSE(MakeQfxPages(source, 2, 1000, true).empty());
  std::vector<TTestImage> images;
  ASSERT_TRUE(MakeTiff(source, 2, false, folder.Path("tx.tif"), images, folder));
  TTestModem modem(131);
  ASSERT_TRUE(modem.Ok());
  TFarFax far;
  far.Sends = true;
  far.TiffFile = folder.Path("tx.tif");
  far.DrownedPage = 2;
  modem.SetFarFax(far);
  TReceiveHarness rig(131, fcClass1);
  ASSERT_TRUE(RingAndReceive(rig, modem, 120000));
  EXPECT_EQ(rig.finishCode, kFaxCancelled);
  EXPECT_EQ(rig.errors, std::vector<int32_t>{kFaxCancelled});
  ASSERT_FALSE(rig.statuses.empty());
  EXPECT_EQ(rig.statuses.back(), fpRemoteEnded);
  EXPECT_EQ(StatusTextOf(fpRemoteEnded), "The other fax machine ended the call");
  ASSERT_EQ(rig.Logs(), (std::vector<int>{lcReceiveStart, lcReceiveFail}));
  const TFaxFigures& failed = rig.logFigures.back();
  EXPECT_TRUE(failed.RemoteEnded);
  EXPECT_EQ(FaxFailureText(failed), told);
  const std::string entry = FaxLogEntry(lcReceiveFail, failed, "16/12/2026 14:00:00");
  EXPECT_NE(entry.find("  (" + told + ")"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("Cancel requested"), std::string::npos) << entry;
  ASSERT_EQ(rig.files.size(), 1u);
  EXPECT_TRUE(DecodeWithG3topbm(rig.files[0], 1, folder) == images[0]) << "the page that arrived";
}

// A receiver slow to answer a page: the modem takes its command to send
// the answer to the far end's post-page command for page 1 only seconds
// later. Held a few seconds, spandsp's sender asks again and the call goes
// on whole; held longer than its retries last, it gives up and hangs up,
// and the user is told the far end ended the call with the pages the file
// holds, each counted once, the file holding them whole.
TEST_F(ReceiveCall, AHeldAnswerToAPage) {
  struct {
    int heldMs;
    int32_t code;
    int filePages;
    const char* told;
  } cases[] = {{3000, 0, 2, ""},
               {5000, 0, 2, ""},
               {15000, kFaxCancelled, 1, "The other fax machine ended the call: 1 of 2 pages received"}};
  int port = 135;
  for (const auto& c : cases) {
    SCOPED_TRACE("answer to page 1 held " + std::to_string(c.heldMs) + " ms");
    TTempFolder folder;
    TPages sent(false);
    std::vector<TTestImage> images;
    ASSERT_TRUE(MakeTiff(sent, false, folder.Path("tx.tif"), images, folder));
    TTestModem modem(port);
    ASSERT_TRUE(modem.Ok());
    TFarFax far;
    far.Sends = true;
    far.TiffFile = folder.Path("tx.tif");
    far.HeldAnswerPage = 1;
    far.HeldAnswerMs = c.heldMs;
    modem.SetFarFax(far);
    TReceiveHarness rig(port, fcClass1);
    ASSERT_TRUE(RingAndReceive(rig, modem, 120000));
    ++port;
    EXPECT_EQ(rig.finishCode, c.code);
    ASSERT_EQ(rig.files.size(), 1u);
    TQfxFileHeader header{};
    ASSERT_EQ(ReadQfxHeader(rig.files[0], header), 0);
    EXPECT_EQ(header.PageCount, c.filePages);
    ASSERT_FALSE(rig.logFigures.empty());
    const TFaxFigures& last = rig.logFigures.back();
    if (c.code != 0) {
      EXPECT_EQ(rig.Logs(), (std::vector<int>{lcReceiveStart, lcReceiveFail}));
      EXPECT_TRUE(last.RemoteEnded);
      EXPECT_EQ(last.PagesConfirmed, header.PageCount);
      EXPECT_EQ(FaxFailureText(last), c.told);
    }
    for (int p = 1; p <= c.filePages; ++p)
      EXPECT_TRUE(DecodeWithG3topbm(rig.files[0], p, folder) == images[static_cast<size_t>(p - 1)]) << "page " << p;
  }
}

// A far end that goes silent in the middle of a page: its carrier stops,
// and nothing more comes (no post-page command, no DCN). The receiver
// keeps what came of the page, closed and named as incomplete in the
// message and the log; the pages told received are the whole ones before it.
TEST_F(ReceiveCall, AFarEndSilentInTheMiddleOfAPage) {
  TTempFolder folder;
  const std::string source = folder.Path("source.qfx");
  // Pages of some 3 s at 14,400 bit/s: 1.5 s of signal ends in the data.
  ASSERT_FALSE(MakeQfxPages(source, 2, 1000, true).empty());
  std::vector<TTestImage> images;
  ASSERT_TRUE(MakeTiff(source, 2, false, folder.Path("tx.tif"), images, folder));
  struct {
    int page;
    const char* told;
  } cases[] = {{1, "The other fax machine ended the call: 0 of 1 page received; page 1 is incomplete in the file"},
               {2, "The other fax machine ended the call: 1 of 2 pages received; page 2 is incomplete in the file"}};
  int port = 141;
  for (const auto& c : cases) {
    SCOPED_TRACE("silent in page " + std::to_string(c.page));
    TTestModem modem(port);
    ASSERT_TRUE(modem.Ok());
    TFarFax far;
    far.Sends = true;
    far.TiffFile = folder.Path("tx.tif");
    far.SilentPage = c.page;
    far.SilentAfterMs = 1500;
    modem.SetFarFax(far);
    TReceiveHarness rig(port++, fcClass1);
    ASSERT_TRUE(RingAndReceive(rig, modem, 120000));
    EXPECT_EQ(rig.finishCode, kFaxCancelled);
    ASSERT_EQ(rig.Logs(), (std::vector<int>{lcReceiveStart, lcReceiveFail}));
    const TFaxFigures& failed = rig.logFigures.back();
    EXPECT_EQ(FaxFailureText(failed), c.told);
    EXPECT_EQ(failed.PagesConfirmed, c.page - 1);
    const std::string entry = FaxLogEntry(lcReceiveFail, failed, "16/12/2026 14:00:00");
    EXPECT_NE(entry.find("  (" + std::string(c.told) + ")"), std::string::npos) << entry;
    ASSERT_EQ(rig.files.size(), 1u);
    TQfxFileHeader header{};
    ASSERT_EQ(ReadQfxHeader(rig.files[0], header), 0);
    EXPECT_EQ(header.PageCount, c.page) << "the cut page is kept";
    for (int p = 1; p < c.page; ++p)
      EXPECT_TRUE(DecodeWithG3topbm(rig.files[0], p, folder) == images[static_cast<size_t>(p - 1)]) << "page " << p;
    const TTestImage cut = DecodeWithG3topbm(rig.files[0], c.page, folder);
    EXPECT_GT(cut.height, 0);
    EXPECT_LT(cut.height, images[static_cast<size_t>(c.page - 1)].height);
  }
}

}  // namespace
