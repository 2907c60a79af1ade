// The sending machine under a modem that misbehaves: a line that goes away
// in the middle of a page, and a modem that answers everything with random
// bytes, lines and frames. The session ends with a code (or goes on until
// cancelled); it never crashes or hangs, and the file and port are closed.
#include "fax/send_fax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fax/port_dispatcher.h"
#include "fax_image_support.h"
#include "pty_line.h"
#include "script_modem.h"
#include "send_harness.h"
#include "simmodem.h"

namespace {

constexpr uint64_t kSeeds = 9;

// A simulated modem and a sending engine on its line (the line first: the
// engine's port opens it).
struct TSendRig {
  TSendRig(int port, TFaxClass faxClass) : sim(port), harness(port) {
    harness.engine->Session.FaxClass = faxClass;
  }
  TSimModem sim;
  TSendHarness harness;
};

const char* ClassName(TFaxClass c) {
  return c == fcClass1 ? "Class 1" : c == fcClass2 ? "Class 2" : "Class 2.0";
}

// The line dies as the first page's data starts. The data and response
// time-outs are far longer than the wait: only the port's hang-up report
// can end the session in time.
TEST(SendFaxBadInput, ALineThatDiesMidPageEndsTheSession) {
  TFastClockScope fast{10};
  TTempFolder folder;
  std::string file = MakeQfxPages(folder.Path("long.qfx"), 2, 3000, false);
  ASSERT_FALSE(file.empty());
  int port = 40;
  for (TFaxClass c : {fcClass1, fcClass2, fcClass2_0}) {
    SCOPED_TRACE(ClassName(c));
    TSendRig rig(port++, c);
    TSendHarness& h = rig.harness;
    h.engine->Modem.DataTimeout = 60000;  // an hour on the fast clock
    h.Next("555 0100", file);
    h.onStatus = [&](uint16_t code) {
      if (code == fpSendPage && !rig.sim.LineDropped()) rig.sim.DropLine();
    };
    rig.sim.Start();
    h.Start();
    ASSERT_TRUE(WaitFor([&] { return h.finished; }, 30000)) << "the session waits on a dead line";
    EXPECT_TRUE(rig.sim.LineDropped());
    EXPECT_EQ(h.finishCode, -6006);
    EXPECT_EQ(h.logs, (std::vector<int>{lcTransmitStart, lcTransmitFail}));
    EXPECT_FALSE(h.engine->FaxFile.IsOpen());
    EXPECT_FALSE(h.engine->Session.InProgress);
    EXPECT_EQ(ClosePortSlot(h.port), 0);
    h.port = 0;
  }
}

// A modem that answers with random bytes, lines and frames: every command
// (the first seeds), or, once the modem is set up soundly, a share of the
// commands from the dial on, so that the call's later states see them too.
// The sender ends with a code or goes on, a cancel always ends it, and the
// file and the port are closed (the port opens again).
TEST(SendFaxBadInput, RandomModemAnswers) {
  TFastClockScope fast{10};
  TTempFolder folder;
  std::string file = MakeQfxPages(folder.Path("two.qfx"), 2, 200, false);
  ASSERT_FALSE(file.empty());
  const TFaxClass classes[] = {fcClass1, fcClass2, fcClass2_0};
  for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
    TFaxClass c = classes[seed % 3];
    SCOPED_TRACE(std::string(ClassName(c)) + ", seed " + std::to_string(seed));
    int port = 50 + static_cast<int>(seed % 40);
    {
      TSendRig rig(port, c);
      TSendHarness& h = rig.harness;
      ASSERT_EQ(h.openResult, 0);
      TSimScript& script = rig.sim.Script();
      script.Random = true;
      script.Seed = seed;
      if (seed > 3) {
        for (const char* setup : {"ATE", "AT+FCLASS", "AT+FLI", "AT+FLO", "AT+FNR", "AT+FDIS", "AT+FIS"})
          script.Replies[setup] = {"OK"};
        script.RandomShare = seed % 2 ? 50 : 20;
      }
      h.Next("555 0100", file);
      rig.sim.Start();
      h.Start();
      WaitFor([&] { return h.finished; }, 2000);
      if (!h.finished) RequestFaxCancel(*h.engine);
      ASSERT_TRUE(WaitFor([&] { return h.finished; }, 30000)) << "the session hangs";
      EXPECT_FALSE(h.engine->FaxFile.IsOpen());
      EXPECT_FALSE(h.engine->Session.InProgress);
      // A fax that started ended once, as sent or failed (the start itself
      // may fail on the modem's init, before any fax); only a fax sent to
      // its end makes a session without an error.
      if (h.logs.empty()) {
        EXPECT_NE(h.finishCode, 0);
      } else {
        EXPECT_EQ(h.logs.front(), lcTransmitStart);
        EXPECT_EQ(h.logs.size(), 2u);
        EXPECT_EQ(h.finishCode == 0, h.logs.back() == lcTransmitOk);
      }
      rig.sim.Stop();
      EXPECT_EQ(ClosePortSlot(h.port), 0);
      h.port = 0;
    }
    // The port is free again.
    TPtyLine line(port);
    int16_t again = 0;
    EXPECT_EQ(OpenPortSlot(again, "COM" + std::to_string(port), 19200, 0, 8, 1, 4096, 4096), 0);
    if (again > 0) ClosePortSlot(again);
  }
}

}  // namespace
