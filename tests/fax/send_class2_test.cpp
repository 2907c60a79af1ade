// The sending machine against simulated Class 2 and Class 2.0 modems: the
// pages the modem is given are the file's pages behind our header rows, a
// page the far end rejects is sent again until the limit, and the dialling
// and page-end answers of the modem end the fax with the system's codes.
// Time-outs count on a clock ten times faster than real time.
#include "fax/send_fax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fax/modem_commands.h"
#include "fax/port_dispatcher.h"
#include "fax_image_support.h"
#include "script_modem.h"
#include "send_harness.h"
#include "simmodem.h"

namespace {

// A simulated modem and a sending engine on its line (the line first: the
// engine's port opens it).
struct TSendRig {
  TSendRig(int port, TFaxClass faxClass) : sim(port), harness(port) {
    harness.engine->Session.FaxClass = faxClass;
  }
  int32_t Run() {
    sim.Start();
    return harness.Run();
  }
  TSimModem sim;
  TSendHarness harness;
};

const char* ClassName(TFaxClass c) { return c == fcClass2 ? "Class 2" : "Class 2.0"; }

class SendClass2 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(MakeQfxPages(folder.Path("two.qfx"), 2, 80, false).empty()); }
  std::string File() const { return folder.Path("two.qfx"); }
  // Each kept transmission ends with the page's coded data, after the
  // header rows our side puts in front of every page.
  void ExpectPages(const TSimModem& sim, const std::vector<int>& pages) {
    std::vector<std::string> kept = sim.Pages();
    ASSERT_EQ(kept.size(), pages.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      std::string stream = QfxPageStream(File(), pages[i]);
      ASSERT_FALSE(stream.empty());
      ASSERT_GT(kept[i].size(), stream.size()) << i;
      EXPECT_TRUE(kept[i].compare(kept[i].size() - stream.size(), stream.size(), stream) == 0) << i;
    }
  }
  TFastClockScope fast{10};
  TTempFolder folder;
};

TEST_F(SendClass2, TwoPagesReachTheModem) {
  int port = 60;
  for (TFaxClass c : {fcClass2, fcClass2_0}) {
    SCOPED_TRACE(ClassName(c));
    TSendRig rig(port++, c);
    TSendHarness& h = rig.harness;
    h.engine->Session.StationId = "+1 555 \"0100\"";
    h.Next("555 0100", File());
    EXPECT_EQ(rig.Run(), 0);
    EXPECT_EQ(h.logs, (std::vector<int>{lcTransmitStart, lcTransmitOk}));
    EXPECT_EQ(h.errors, std::vector<int>{});
    ExpectPages(rig.sim, {1, 2});
    // The service dialogue after the modem's init line: class, id, our
    // capabilities (fine, 9600, 1728 wide), the call, then each page.
    std::vector<std::string> commands = rig.sim.Commands();
    ASSERT_FALSE(commands.empty());
    commands.erase(commands.begin());
    std::vector<std::string> expected =
        c == fcClass2 ? std::vector<std::string>{"AT+FCLASS=2", "AT+FLID=\"+1 555 0100\"", "AT+FDIS=1,3,0,2,0,0,0,0",
                                                 "ATDT555 0100", "AT+FDT", "AT+FET=0", "AT+FDT", "AT+FET=2"}
                      : std::vector<std::string>{"AT+FCLASS=2.0", "AT+FLI=\"+1 555 0100\"", "AT+FLO=2",
                                                 "AT+FNR=1,1,1,0", "AT+FIS=1,3,0,2,0,0,0,0", "ATDT555 0100",
                                                 "AT+FDT", "AT+FDT"};
    EXPECT_EQ(commands, expected);
    EXPECT_EQ(rig.sim.StationId(), "+1 555 0100");
    EXPECT_EQ(h.engine->Session.RemoteId, "SIM REMOTE 1");
    EXPECT_FALSE(h.engine->FaxFile.IsOpen());
  }
}

// The modem's answers to the dial end the fax with the system's codes; a
// busy number is dialled again while attempts are left.
TEST_F(SendClass2, DialResults) {
  struct {
    std::vector<TSimDial> dials;
    int attempts;
    int32_t code;
  } cases[] = {
      {{TSimDial::NoDialTone}, 1, -8077}, {{TSimDial::NoCarrier}, 1, -8078},
      {{TSimDial::Voice}, 1, -8075},      {{TSimDial::Busy}, 1, -8074},
      {{TSimDial::NoAnswer}, 1, -8074},   {{TSimDial::Busy, TSimDial::Answer}, 2, 0},
  };
  int port = 70;
  for (TFaxClass c : {fcClass2, fcClass2_0}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(ClassName(c)) + ", expecting " + std::to_string(k.code));
      TSendRig rig(port++, c);
      rig.sim.Script().DialResults = k.dials;
      TSendHarness& h = rig.harness;
      h.engine->Session.DialAttempts = static_cast<uint16_t>(k.attempts);
      h.engine->Session.RedialWait = 20;
      h.Next("555 0100", File());
      EXPECT_EQ(rig.Run(), k.code);
      EXPECT_EQ(rig.sim.Dialled().size(), k.dials.size());
      EXPECT_EQ(h.logs, (std::vector<int>{lcTransmitStart, k.code == 0 ? lcTransmitOk : lcTransmitFail}));
      EXPECT_EQ(rig.sim.Pages().size(), k.code == 0 ? 2u : 0u);
    }
  }
}

// Pages the far end rejects are sent again; the count runs over the whole
// fax, and the third rejection ends the call with AT+FKS and -8079.
TEST_F(SendClass2, RejectedPagesAreSentAgainUpToTheLimit) {
  struct {
    std::vector<int> statuses;
    int32_t code;
    std::vector<int> pages;
  } cases[] = {
      {{2, 2, 1, 1}, 0, {1, 1, 1, 2}},
      {{2, 1, 2, 2}, -8079, {1, 1, 2, 2}},
      {{2, 2, 2}, -8079, {1, 1, 1}},
  };
  int port = 62;
  for (TFaxClass c : {fcClass2, fcClass2_0}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(ClassName(c)) + ", first statuses " + std::to_string(k.statuses[0]) +
                   std::to_string(k.statuses[1]) + std::to_string(k.statuses[2]));
      TSendRig rig(port++, c);
      rig.sim.Script().PageStatus = k.statuses;
      TSendHarness& h = rig.harness;
      h.Next("555 0100", File());
      EXPECT_EQ(rig.Run(), k.code);
      ExpectPages(rig.sim, k.pages);
      std::vector<std::string> commands = rig.sim.Commands();
      bool gaveUp = std::find(commands.begin(), commands.end(), "AT+FKS") != commands.end();
      EXPECT_EQ(gaveUp, k.code != 0);
      EXPECT_EQ(h.logs, (std::vector<int>{lcTransmitStart, k.code == 0 ? lcTransmitOk : lcTransmitFail}));
      EXPECT_FALSE(h.engine->FaxFile.IsOpen());
    }
  }
}

}  // namespace
