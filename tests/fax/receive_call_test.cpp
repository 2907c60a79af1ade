// Real calls into the receiver: spandsp's fax terminal sends two pages
// through spandsp's Class 1 modem emulator, at V.17 14400 normal and at
// V.29 9600 fine; the pages arrive pixel for pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fax/fax_unpacker.h"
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
bool MakeTiff(const TPages& pages, bool fine, const std::string& tiff, std::vector<TTestImage>& images,
              const TTempFolder& folder) {
  std::string parts;
  for (int p = 1; p <= 2; ++p) {
    TTestImage image = DecodeWithG3topbm(pages.file, p, folder);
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

struct TRateCase {
  int modems;
  bool fine;
  const char* modCode;
};

TEST(ReceiveCall, SpandspSendsTwoPages) {
  std::string why;
  if (!TTestModem::Available(why)) QN_PEER_UNAVAILABLE(why);
  for (const char* tool : {"g3topbm", "pnmtotiff", "tiffcp"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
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
    rig.engine.Modem.DesiredBPS = 14400;
    rig.engine.ConstantStatus = true;  // its status reports say when it waits
    ASSERT_TRUE(rig.Start());
    // Rung once the receiver waits for a call: the call is what this test
    // is about, not a ring during the set-up (the receiver's tests cover that).
    ASSERT_TRUE(rig.WaitStatus(fpWaiting));
    modem.Ring();
    ASSERT_TRUE(rig.WaitFinished(120000));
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
TEST(ReceiveCall, NoisyLineStepsTheSenderDown) {
  std::string why;
  if (!TTestModem::Available(why)) QN_PEER_UNAVAILABLE(why);
  for (const char* tool : {"g3topbm", "pnmtotiff", "tiffcp"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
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
    rig.engine.Modem.DesiredBPS = 14400;
    rig.engine.ConstantStatus = true;  // its status reports say when it waits
    ASSERT_TRUE(rig.Start());
    // Rung once the receiver waits for a call: a ring that came while it set
    // the modem up would answer its set-up command.
    ASSERT_TRUE(rig.WaitStatus(fpWaiting));
    modem.Ring();
    ASSERT_TRUE(rig.WaitFinished(300000));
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

}  // namespace
