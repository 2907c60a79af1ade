// Our Class 1 sender against spandsp's T.31 modem emulator: the emulator's
// own answers to dialling (busy, no dial tone, no answer, voice) end the fax
// with the system's codes, and the dial string reaches the modem as given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fax_image_support.h"
#include "send_harness.h"
#include "test_modem.h"

namespace {

TEST(SendCall, EmulatorDialResults) {
  std::string why;
  if (!TTestModem::Available(why)) GTEST_SKIP() << why;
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

}  // namespace
