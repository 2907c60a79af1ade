// Calls with efax, an independent fax program, on the other line of
// back-to-back test modems: our Class 1 sender to "efax -r", its pages
// compared pixel for pixel (efax's files through efix, ours through
// g3topbm; the header band our sender puts on every page checked once and
// then left out), and "efax -t" to our Class 1 receiver, the pages sent
// found whole below efax's own header rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/peer_unavailable.h"
#include "efax_peer.h"
#include "fax/fax_unpacker.h"
#include "fax/receive_fax.h"
#include "fax_image_support.h"
#include "receive_harness.h"
#include "send_harness.h"
#include "testmodem/test_modem.h"

namespace {

bool PeersHere(std::string& why) {
  if (!TTestModem::Available(why) || !TEfaxPeer::Available(why)) return false;
  for (const char* tool : {"g3topbm", "pnmtotiff"}) {
    if (!HaveTool(tool)) {
      why = std::string(tool) + " is not installed";
      return false;
    }
  }
  return true;
}

// The first row from which `part` lies whole in `image`; -1 when nowhere.
int RowsAt(const TTestImage& image, const TTestImage& part) {
  if (image.width != part.width) return -1;
  const size_t stride = static_cast<size_t>(part.Stride());
  for (int at = 0; at + part.height <= image.height; ++at) {
    if (std::equal(part.bits.begin(), part.bits.end(), image.bits.begin() + static_cast<long>(at * stride))) return at;
  }
  return -1;
}

TEST(EfaxCall, OurSenderToEfax) {
  std::string why;
  if (!PeersHere(why)) QN_PEER_UNAVAILABLE(why);
  TTempFolder folder;
  const bool fine = true;
  std::string qfx = MakeQfxPages(folder.Path("pages.qfx"), 2, 160, !fine);
  ASSERT_FALSE(qfx.empty());
  TTestModem modem(131, 132);
  ASSERT_TRUE(modem.Ok());
  TEfaxPeer efax;
  TSendHarness h(131);
  ASSERT_EQ(h.openResult, 0);
  h.engine->Modem.DesiredBPS = 14400;
  h.engine->HeaderLine = "QUILLION TEST HEADER";
  h.Next("5550100", qfx);
  // "efax -r" answers at once, as when started on a ringing line: it starts
  // once the line rings. Started with the call, a ring that crossed its
  // answer made it answer twice, and the second answer ended the first.
  bool started = false;
  std::thread answer([&] {
    if (modem.WaitSecondLineRang(60000))
      started = efax.Start({"-d", modem.SlavePath(1), "-o1", "-l", "+1 555 0199", "-r", "rx", "-v", "ewinchrt"},
                           folder.Path());
  });
  EXPECT_EQ(h.Run(120000), 0);
  answer.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(efax.Wait(20000), 0) << efax.Log();
  const int headerRows = 8 + (fine ? 16 : 8);
  TTestImage band;
  for (int p = 1; p <= 2; ++p) {
    std::string name = folder.Path("rx.00" + std::to_string(p));
    ASSERT_TRUE(std::filesystem::exists(name)) << efax.Log();
    std::string pbm = folder.Path("rx" + std::to_string(p) + ".pbm");
    ASSERT_EQ(RunShell("efix -o pbm '" + name + "' > '" + pbm + "' 2>/dev/null"), 0);
    TTestImage got = ReadPbm(pbm);
    ASSERT_GE(got.height, headerRows) << "page " << p;
    TTestImage head = got;
    head.height = headerRows;
    head.bits.resize(static_cast<size_t>(headerRows * head.Stride()));
    if (p == 1) {
      band = head;
      EXPECT_TRUE(std::any_of(band.bits.begin(), band.bits.end(), [](uint8_t b) { return b != 0; }));
    }
    EXPECT_TRUE(head == band) << "header of page " << p;
    TTestImage want = DecodeWithG3topbm(qfx, p, folder);
    TTestImage body = RowsFrom(got, headerRows);
    EXPECT_TRUE(body == want) << "page " << p << ": " << body.width << "x" << body.height << " against " << want.width
                              << "x" << want.height;
  }
}

TEST(EfaxCall, EfaxToOurReceiver) {
  std::string why;
  if (!PeersHere(why)) QN_PEER_UNAVAILABLE(why);
  TTempFolder folder;
  // Pages that take efax more than a second each: it divides by the whole
  // seconds a page took and stops on SIGFPE after a shorter one.
  std::string qfx = MakeQfxPages(folder.Path("pages.qfx"), 2, 240, true);
  ASSERT_FALSE(qfx.empty());
  std::vector<TTestImage> images;
  std::vector<std::string> args;
  TTestModem modem(133, 134);
  ASSERT_TRUE(modem.Ok());
  args = {"-d", modem.SlavePath(1), "-o1", "-l", "+1 555 0199", "-v", "ewinchrt", "-t", "5550100"};
  for (int p = 1; p <= 2; ++p) {
    images.push_back(DecodeWithG3topbm(qfx, p, folder));
    ASSERT_GT(images.back().height, 0);
    std::string pbm = folder.Path("p" + std::to_string(p) + ".pbm");
    std::string tif = folder.Path("p" + std::to_string(p) + ".tif");
    ASSERT_TRUE(WritePbm(pbm, images.back()));
    ASSERT_EQ(RunShell("pnmtotiff -g3 -rowsperstrip 100000 -xresolution 204 -yresolution 98 '" + pbm + "' > '" + tif + "' 2>/dev/null"), 0);
    args.push_back(tif);
  }
  TReceiveHarness rig(133, fcClass1);
  rig.engine.Modem.DesiredBPS = 14400;
  ASSERT_TRUE(rig.Start());
  TEfaxPeer efax;
  ASSERT_TRUE(efax.Start(args, folder.Path()));
  ASSERT_TRUE(rig.WaitFinished(120000)) << efax.Log();
  EXPECT_EQ(rig.finishCode, 0) << efax.Log();
  EXPECT_EQ(efax.Wait(20000), 0) << efax.Log();
  EXPECT_EQ(rig.engine.Session.RemoteId, "+1 555 0199");
  ASSERT_EQ(rig.files.size(), 1u);
  // Each page holds the page sent, pixel for pixel, below efax's header
  // rows, as our unpacker and g3topbm decode it. What follows it is not
  // compared: the receiver keeps the page data as the modem hands it over,
  // which here includes line noise after efax's end-of-page code.
  for (int p = 1; p <= 2; ++p) {
    const TTestImage& want = images[static_cast<size_t>(p - 1)];
    TTestImage ours = TTestImage::Blank(want.width, 0);
    TUnpackerData* data = nullptr;
    ASSERT_EQ(InitUnpacker(data, nullptr,
                           [&](TUnpackerData*, uint16_t flags, const uint8_t* line, int32_t, int32_t length) {
                             if (flags == 0 && length == ours.Stride()) {
                               ours.bits.insert(ours.bits.end(), line, line + length);
                               ++ours.height;
                             }
                             return 0;
                           }),
              0);
    ClearUnpackOption(data, ufDoubleHeight);
    EXPECT_EQ(UnpackPageLines(data, rig.files[0], p), 0);
    DoneUnpacker(data);
    // efax's header band (12 rows at normal resolution) covers the top of
    // the page; the rows below it must all be there.
    int covered = 0, oursAt = -1;
    for (; covered <= 12 && oursAt < 0; ++covered) oursAt = RowsAt(ours, RowsFrom(want, covered));
    EXPECT_GE(oursAt, 0) << "page " << p << " of " << ours.height << " rows";
    TTestImage theirs = DecodeWithG3topbm(rig.files[0], p, folder);
    EXPECT_EQ(RowsAt(theirs, RowsFrom(want, covered - 1)), oursAt) << "page " << p;
  }
}

}  // namespace
