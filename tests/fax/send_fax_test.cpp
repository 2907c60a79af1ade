// The sending machine against a scripted Class 1 modem: the rows of the
// error table (dialling results, busy and redial, failed training, RTN,
// RTP, unanswered post-page frames, DCN, cancel, unsafe numbers, damaged
// files) and the frames a good call sends. Time-outs count on a clock ten
// times faster than real time.
#include "fax/send_fax.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fax/fax_figures.h"
#include "fax/qc_errors.h"
#include "fax/modem_commands.h"
#include "fax/port_dispatcher.h"
#include "fax_image_support.h"
#include "script_modem.h"
#include "send_harness.h"

namespace {

// What the far end answers, by stage.
struct TFarScript {
  std::string dialReply;                        // empty: CONNECT with CSI and DIS
  std::vector<std::string> trainingReplies;     // "CFR" / "FTT", by attempt (last repeats)
  std::vector<std::string> pageReplies;         // "MCF", "RTN", "RTP", "DCN", "", "ERROR", by post-page frame
  uint8_t disOctet2 = 0x6C;                     // V.27ter, V.29, V.17, fine
  uint8_t disOctet3 = 0x00;
};

std::string FrameFcf(uint8_t fcf) { return std::string(1, static_cast<char>(fcf)); }

std::string CsiBody() {
  std::string id = "FAR END";
  std::string body = FrameFcf(0x40);
  for (size_t i = 0; i < 20; ++i) body += i < id.size() ? id[id.size() - 1 - i] : ' ';
  return body;
}

// The responder of a Class 1 far end following the script.
TScriptModem::TResponder Class1Far(const TFarScript& script, TScriptModem** modem) {
  auto training = std::make_shared<size_t>(0);
  auto page = std::make_shared<size_t>(0);
  auto frhCount = std::make_shared<int>(0);
  return [=](const std::string& c) -> std::string {
    auto pick = [](const std::vector<std::string>& list, size_t i) {
      return list.empty() ? std::string() : list[std::min(i, list.size() - 1)];
    };
    if (c == "AT+FTM=?") return "\r\n24,48,72,96,121,145\r\n\r\nOK\r\n";
    if (c.rfind("ATD", 0) == 0) {
      *frhCount = 0;
      if (!script.dialReply.empty()) return script.dialReply;
      return "\r\nCONNECT\r\n" + ModemFrame(CsiBody(), false) + "\r\nOK\r\n";
    }
    if (c.rfind("AT+FTH=", 0) == 0 || c.rfind("AT+FTM=", 0) == 0) return "\r\nCONNECT\r\n";
    if (c == "AT+FRH=3") {
      if ((*frhCount)++ == 0) return ModemFrameReply(DisBody(0x00, script.disOctet2, script.disOctet3), true);
      std::vector<std::string> frames = (*modem)->Frames();
      uint8_t last = frames.empty() || frames.back().size() < 3 ? 0 : static_cast<uint8_t>(frames.back()[2]);
      if (last == 0x83) {
        std::string r = pick(script.trainingReplies, (*training)++);
        if (r == "FTT") return ModemFrameReply(FrameFcf(0x44), true);
        return ModemFrameReply(FrameFcf(0x84), true);
      }
      std::string r = pick(script.pageReplies, (*page)++);
      if (r == "RTN") return ModemFrameReply(FrameFcf(0x4C), true);
      if (r == "RTP") return ModemFrameReply(FrameFcf(0xCC), true);
      if (r == "DCN") return ModemFrameReply(FrameFcf(0xFA), true);
      if (r == "ERROR") return "\r\nERROR\r\n";
      if (r == "SILENT") return "";
      return ModemFrameReply(FrameFcf(0x8C), true);
    }
    return "\r\nOK\r\n";
  };
}

struct TScriptedCall {
  TScriptedCall(int com, const TFarScript& script)
      : modem(com, Class1Far(script, &self)), harness(com) {
    self = &modem;
  }
  TScriptModem* self = nullptr;
  TScriptModem modem;
  TSendHarness harness;
};

// Frame types (third byte) our side sent, in order.
std::vector<uint8_t> SentTypes(const TScriptModem& m) {
  std::vector<uint8_t> out;
  for (const std::string& f : m.Frames())
    if (f.size() >= 3) out.push_back(static_cast<uint8_t>(f[2]));
  return out;
}

class SendFax : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(MakeQfxPages(folder.Path("two.qfx"), 2, 80, false).empty());
  }
  TFastClockScope fast{10};
  TTempFolder folder;
};

TEST_F(SendFax, DialResultsEndTheFax) {
  struct {
    const char* reply;
    int32_t code;
  } cases[] = {{"\r\nNO DIALTONE\r\n", -8077}, {"\r\nNO CARRIER\r\n", -8078}, {"\r\nVOICE\r\n", -8075},
               {"\r\nBUSY\r\n", -8074}};
  int com = 40;
  for (const auto& c : cases) {
    TFarScript script;
    script.dialReply = c.reply;
    TScriptedCall call(com++, script);
    TSendHarness& h = call.harness;
    h.engine->Session.DialAttempts = 1;
    h.Next("555 0100", folder.Path("two.qfx"));
    EXPECT_EQ(h.Run(), c.code) << c.reply;
    EXPECT_EQ(h.logs, (std::vector<int>{1, 3})) << c.reply;
    if (c.code != -8074) {
      EXPECT_EQ(call.modem.Commands().back(), "ATH0") << c.reply;
    }
  }
}

TEST_F(SendFax, BusyIsRedialledWithinTheAttempts) {
  TFarScript script;
  auto dials = std::make_shared<int>(0);
  TScriptModem* self = nullptr;
  auto far = Class1Far(script, &self);
  TScriptModem modem(45, [=](const std::string& c) {
    if (c.rfind("ATD", 0) == 0 && (*dials)++ == 0) return std::string("\r\nBUSY\r\n");
    return far(c);
  });
  self = &modem;
  TSendHarness h(45);
  h.engine->Session.DialAttempts = 2;
  h.engine->Session.RedialWait = 20;
  h.Next("555 0100", folder.Path("two.qfx"));
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(*dials, 2);
  EXPECT_EQ(h.logs, (std::vector<int>{1, 2}));
  EXPECT_EQ(h.errors, std::vector<int>{});
}

// A call that rings while the modem is being set up to dial is no answer
// to a set-up command: an echoing modem's second init, the class list and
// the state machine's AT+FCLASS=1 are each answered after a ring (and the
// caller's number), and the fax goes out.
TEST_F(SendFax, RingsDuringTheModemsSetUpAreNoAnswers) {
  TFarScript script;
  TScriptModem* self = nullptr;
  auto far = Class1Far(script, &self);
  auto inits = std::make_shared<int>(0), classOnes = std::make_shared<int>(0);
  const std::string init = "ATE0Q0V1X4S0=0S2=43";
  TScriptModem modem(90, [=](const std::string& c) {
    if (c == init && (*inits)++ == 1) return std::string("\r\nRING\r\n\r\nOK\r\n");
    if (c == "AT+FCLASS=?") return std::string("\r\nRING\r\n\r\n0,1\r\n\r\nOK\r\n");
    if (c == "AT+FCLASS=1" && (*classOnes)++ == 1)
      return std::string("\r\nRING\r\n\r\nNMBR = 5550100\r\n\r\nOK\r\n");
    return far(c);
  });
  self = &modem;
  modem.Echo = true;
  TSendHarness h(90);
  h.engine->Session.FaxClass = fcDetect;
  h.Next("555 0100", folder.Path("two.qfx"));
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.logs, (std::vector<int>{1, 2}));
  EXPECT_EQ(h.errors, std::vector<int>{});
  const std::vector<std::string> commands = modem.Commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0], init);
  EXPECT_EQ(commands[1], init);
  EXPECT_EQ(commands[2], "AT+FCLASS=?");
  EXPECT_EQ(*classOnes, 2);
}

TEST_F(SendFax, GoodCallSendsTsiDcsPagesAndDcn) {
  TFarScript script;
  script.disOctet3 = 0x70;  // no minimum scan-line time: lines go out unpadded
  TScriptedCall call(46, script);
  TSendHarness& h = call.harness;
  h.engine->Modem.DesiredBPS = 14400;
  h.engine->Session.StationId = "+1 555 \"0100\"";
  h.Next("555 0100", folder.Path("two.qfx"));
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(SentTypes(call.modem), (std::vector<uint8_t>{0x43, 0x83, 0x4F, 0x2F, 0xFB}));
  std::vector<std::string> frames = call.modem.Frames();
  // TSI: the id without the quote, right-aligned, reversed.
  EXPECT_EQ(frames[0].substr(3), std::string(9, ' ') + "0010 555 1+");
  // DCS: fine, V.17 14400 (20h), receive bit; 0 ms scan lines, A4, 215 mm.
  EXPECT_EQ(static_cast<uint8_t>(frames[1][4]), 0x62);
  EXPECT_EQ(static_cast<uint8_t>(frames[1][5]), 0xF8);
  EXPECT_EQ(h.engine->Session.RemoteId, "FAR END");
  // Training check, then two pages each ending in the return to control.
  std::vector<std::string> data = call.modem.DataPhases();
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0], std::string(14400 / 100 * 18, '\0'));
  for (int page = 1; page <= 2; ++page) {
    std::string stream = QfxPageStream(folder.Path("two.qfx"), page);
    EXPECT_NE(data[static_cast<size_t>(page)].find(stream), std::string::npos) << page;
  }
  EXPECT_EQ(h.logs, (std::vector<int>{1, 2}));
}

TEST_F(SendFax, TrainingFailuresFallBackThenFail) {
  TFarScript script;
  script.trainingReplies = {"FTT"};
  TScriptedCall call(47, script);
  TSendHarness& h = call.harness;
  h.engine->Modem.DesiredBPS = 14400;
  h.Next("555 0100", folder.Path("two.qfx"));
  EXPECT_EQ(h.Run(), -8072);
  std::vector<uint8_t> rates;
  for (const std::string& f : call.modem.Frames())
    if (f.size() >= 5 && static_cast<uint8_t>(f[2]) == 0x83) rates.push_back(static_cast<uint8_t>(f[4]) & 0x3C);
  EXPECT_EQ(rates, (std::vector<uint8_t>{0x20, 0x28, 0x04, 0x0C, 0x08, 0x00}));
}

// The far end's answers to a page, and what the sender makes of them: the
// pages counted confirmed (a page taken with a request to train again,
// RTP, is taken), the status shown last (never "User abort" without a
// cancel) and the words of a failure, with the pages sent.
TEST_F(SendFax, PostPageAnswers) {
  struct {
    std::vector<std::string> replies;
    int32_t code;
    std::vector<uint8_t> frames;
    int32_t confirmed;
    uint16_t lastStatus;
    std::string told;
  } cases[] = {
      {{"RTN"}, -8079, {0x43, 0x83, 0x4F}, 0, fpPageError,
       "The other fax machine refused page 1: 0 of 2 pages sent"},
      {{"RTP", "MCF"}, 0, {0x43, 0x83, 0x4F, 0x83, 0x2F, 0xFB}, 2, fpFinished, ""},
      {{"SILENT"}, -6006, {0x43, 0x83, 0x4F, 0x4F, 0x4F}, 0, fpFailed, ErrorCodeText(-6006) + ": 0 of 2 pages sent"},
      {{"ERROR", "MCF", "MCF"}, 0, {0x43, 0x83, 0x4F, 0x4F, 0x2F, 0xFB}, 2, fpFinished, ""},
      {{"MCF", "RTN"}, -8079, {0x43, 0x83, 0x4F, 0x2F}, 1, fpPageError,
       "The other fax machine refused page 2: 1 of 2 pages sent"},
      {{"DCN"}, -6005, {0x43, 0x83, 0x4F}, 0, fpRemoteEnded, "The other fax machine ended the call: 0 of 2 pages sent"},
  };
  int com = 48;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replies[0] + (c.replies.size() > 1 ? " " + c.replies[1] : std::string()));
    TFarScript script;
    script.pageReplies = c.replies;
    TScriptedCall call(com++, script);
    TSendHarness& h = call.harness;
    h.engine->Session.Flags = sfExitOnError;
    h.Next("555 0100", folder.Path("two.qfx"));
    EXPECT_EQ(h.Run(), c.code);
    EXPECT_EQ(SentTypes(call.modem), c.frames);
    EXPECT_EQ(h.logs.back(), c.code == 0 ? 2 : 3);
    ASSERT_FALSE(h.logFigures.empty());
    EXPECT_EQ(h.logFigures.back().PagesConfirmed, c.confirmed);
    ASSERT_FALSE(h.statuses.empty());
    EXPECT_EQ(h.statuses.back(), c.lastStatus);
    if (c.code != 0) EXPECT_EQ(FaxFailureText(h.logFigures.back()), c.told);
  }
}

TEST_F(SendFax, UnsafeNumberAndDamagedFileFailBeforeDialling) {
  WriteFileBytes(folder.Path("bad.qfx"), "QFX10 but nothing after");
  // The session keeps the name in capitals; of two files that differ only
  // in case, neither is sent.
  ASSERT_FALSE(MakeQfxPages(folder.Path("twin.qfx"), 1, 80, false).empty());
  ASSERT_FALSE(MakeQfxPages(folder.Path("Twin.qfx"), 1, 80, false).empty());
  struct {
    std::string number, file;
    int32_t code;
  } cases[] = {{"555\r\nATZ", folder.Path("two.qfx"), -1002},
               {"555 0100", folder.Path("bad.qfx"), -8001},
               {"555 0100", folder.Path("none.qfx"), -2},
               {"555 0100", folder.Path("twin.qfx"), -2}};
  int com = 55;
  for (const auto& c : cases) {
    TScriptedCall call(com++, TFarScript{});
    TSendHarness& h = call.harness;
    h.Next(c.number, c.file);
    EXPECT_EQ(h.Run(), c.code) << c.file;
    EXPECT_EQ(h.logs, (std::vector<int>{1, 3}));
    for (const std::string& cmd : call.modem.Commands()) EXPECT_NE(cmd.rfind("ATD", 0), 0u) << cmd;
  }
}

// A page length past the file (a length of 2^31 or more read as a signed
// count once sent a blank page as good) and a page of zero bytes that holds
// no row: each ends the fax as damaged before the call, never with 0.
TEST_F(SendFax, DamagedPagesFailBeforeDialling) {
  const std::string good = ReadFileBytes(folder.Path("two.qfx"));
  ASSERT_GT(good.size(), 80u);
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"length 7FFFFFFF", good}, {"length 80000000", good}, {"length FFFFFFFF", good}, {"zeros", ""}};
  const uint32_t lengths[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  for (int i = 0; i < 3; ++i) std::memcpy(cases[i].bytes.data() + 64, &lengths[i], 4);  // page 1 of 2
  // One page of 500 KB of zero bytes.
  std::string zeros = good.substr(0, 64);
  zeros[32] = 1;
  zeros[33] = 0;
  const uint32_t zeroLength = 500 * 1024;
  std::string header(16, '\0');
  std::memcpy(header.data(), &zeroLength, 4);
  cases[3].bytes = zeros + header + std::string(zeroLength, '\0');
  int com = 59;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileBytes(folder.Path("damaged.qfx"), c.bytes));
    TScriptedCall call(com++, TFarScript{});
    TSendHarness& h = call.harness;
    h.Next("555 0100", folder.Path("damaged.qfx"));
    EXPECT_EQ(h.Run(), -8001);
    EXPECT_EQ(h.logs, (std::vector<int>{1, 3}));
    for (const std::string& cmd : call.modem.Commands()) EXPECT_NE(cmd.rfind("ATD", 0), 0u) << cmd;
  }
}

// The far end hangs up (DCN) after taking the first page of two: the code
// is -6005, as for a cancel, but what the status shows last and the log
// says is the far end's doing, with the pages it took, never "User abort".
TEST_F(SendFax, AFarEndHangUpIsNoUserAbort) {
  TFarScript script;
  script.pageReplies = {"MCF", "DCN"};
  TScriptedCall call(75, script);
  TSendHarness& h = call.harness;
  h.engine->Session.Flags = sfExitOnError;
  h.Next("555 0100", folder.Path("two.qfx"));
  EXPECT_EQ(h.Run(), -6005);
  ASSERT_FALSE(h.statuses.empty());
  EXPECT_EQ(h.statuses.back(), fpRemoteEnded);
  EXPECT_EQ(StatusTextOf(h.statuses.back()), "The other fax machine ended the call");
  ASSERT_EQ(h.logs, (std::vector<int>{lcTransmitStart, lcTransmitFail}));
  const TFaxFigures& failed = h.logFigures.back();
  EXPECT_EQ(FaxFailureText(failed), "The other fax machine ended the call: 1 of 2 pages sent");
  EXPECT_NE(FaxLogEntry(lcTransmitFail, failed, "now").find("(The other fax machine ended the call: 1 of 2 pages sent)"),
            std::string::npos);
}

TEST_F(SendFax, CancelMidPageEndsTheSession) {
  // Pages long enough to be cut: the far end answers only the first page.
  ASSERT_FALSE(MakeQfxPages(folder.Path("long.qfx"), 1, 3000, false).empty());
  TScriptedCall call(58, TFarScript{});
  TSendHarness& h = call.harness;
  h.Next("555 0100", folder.Path("long.qfx"));
  // Cancelled as the first status "sending page data" arrives.
  h.onStatus = [&](uint16_t code) {
    if (code == fpSendPage) RequestFaxCancel(*h.engine);
  };
  h.Start();
  ASSERT_TRUE(WaitFor([&] { return h.finished; }, 20000));
  EXPECT_EQ(h.finishCode, -6005);
  EXPECT_EQ(h.logs, (std::vector<int>{1, 3}));
  EXPECT_FALSE(h.engine->FaxFile.IsOpen());
  EXPECT_EQ(h.engine->Session.StatusCode, fpCancel);
  EXPECT_EQ(FaxFailureText(h.logFigures.back()), "Cancel requested");
}

}  // namespace
