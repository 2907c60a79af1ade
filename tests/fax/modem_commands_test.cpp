// The modem layer: class detection and modulation lists, the rate tables
// of T.30, Class 1 frame collection, and the exchanges with a scripted
// modem on a pseudo-terminal.
#include "fax/modem_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "fax/port_dispatcher.h"
#include "script_modem.h"

namespace {

TEST(ModemCommands, ClassListsAndInitStrings) {
  // Entries are compared whole: 2.0 does not count as class 2, nor 1.0 as class 1. Text before the
  // list, with a colon or an equals sign, is skipped.
  struct {
    const char* reply;
    bool c1, c2, c20;
  } cases[] = {
      {"0,1,2", true, true, false},
      {"+FCLASS: 0,1,2,2.0", true, true, true},
      {"0,2.0", false, false, true},
      {"0,1,1.0", true, false, false},
      {"+FCLASS=0,2", false, true, false},
  };
  for (const auto& c : cases) {
    bool c1 = false, c2 = false, c20 = false;
    ParseFaxClasses(c.reply, c1, c2, c20);
    EXPECT_EQ(c1, c.c1) << c.reply;
    EXPECT_EQ(c2, c.c2) << c.reply;
    EXPECT_EQ(c20, c.c20) << c.reply;
  }
  // Only the X digit varies: 1 or 2 by the first argument, plus 2 if the second is true.
  EXPECT_EQ(DefaultInitString(true, false), "ATE0Q0V1X1S0=0S2=43");
  EXPECT_EQ(DefaultInitString(false, false), "ATE0Q0V1X2S0=0S2=43");
  EXPECT_EQ(DefaultInitString(true, true), "ATE0Q0V1X3S0=0S2=43");
  EXPECT_EQ(DefaultInitString(false, true), "ATE0Q0V1X4S0=0S2=43");
}

TEST(ModemCommands, ModulationListsAndLowering) {
  TFaxEngine e;
  ParseModulations(e, "24,48,72,96");
  EXPECT_EQ(e.Modem.ModIndex, 4);
  EXPECT_EQ(e.Modem.ModCode, "96");
  // The index stands for a speed and not for a place in the list: twelve entries give 6, since
  // several codes share a rate.
  ParseModulations(e, "24,48,72,73,74,96,97,98,121,122,145,146");
  EXPECT_EQ(e.Modem.ModIndex, 6);
  // The remote offers V.27ter and V.29 only: from 14400 down to 9600, 7200,
  // then 4800, 2400, then nothing.
  ReadDisCapabilities(e, 0x4C, 0x00);
  // Starting from index 6, the steps the remote lacks are passed over, so the first rate is 9600
  // and not 12000. The loop ends when LowerModulation finds nothing lower.
  std::vector<int32_t> rates;
  while (LowerModulation(e)) rates.push_back(e.Modem.BitRate);
  EXPECT_EQ(rates, (std::vector<int32_t>{9600, 7200, 4800, 2400}));
}

TEST(ModemCommands, T30RateCodes) {
  EXPECT_EQ(DcsRateBits(5), 0x28);  // V.17 12000
  EXPECT_EQ(DcsRateBits(6), 0x20);
  // Index 4 is sent as V.29, although 0x24 in the table below is 9600 as well.
  EXPECT_EQ(DcsRateBits(4), 0x04);
  TFaxEngine e;
  ReadDisCapabilities(e, 0x6C, 0x02);
  for (int i = 1; i <= 6; ++i) EXPECT_TRUE(e.Modem.RemoteMod[i]) << i;
  EXPECT_TRUE(e.Modem.RemoteFine);
  EXPECT_TRUE(e.Modem.RemoteWide);
  // A second reading replaces the first, so rates and flags that were true must turn false. The
  // width is judged by both low bits together: 2 means wide, 3 does not.
  ReadDisCapabilities(e, 0x08, 0x03);
  EXPECT_FALSE(e.Modem.RemoteMod[3]);
  EXPECT_FALSE(e.Modem.RemoteMod[6]);
  EXPECT_FALSE(e.Modem.RemoteFine);
  EXPECT_FALSE(e.Modem.RemoteWide);

  struct {
    uint8_t octet;
    const char* code;
    int32_t rate;
  } dcs[] = {{0x20, "145", 14400}, {0x28, "121", 12000}, {0x24, "97", 9600}, {0x2C, "73", 7200},
             {0x04, "96", 9600},   {0x0C, "72", 7200},   {0x08, "48", 4800}, {0x00, "24", 2400}};
  for (const auto& c : dcs) {
    // 0x42 brings in the fine resolution bit 0x40, so 14400 is passed as 0x62 and the rate has to
    // be picked out from among other bits.
    EXPECT_EQ(ReadDcsParameters(e, static_cast<uint8_t>(0x42 | c.octet), 0x00), 0);
    EXPECT_EQ(e.Modem.ModCode, c.code);
    EXPECT_EQ(e.Modem.BitRate, c.rate);
    EXPECT_TRUE(e.Modem.FineRes);
  }
  // Rate bits that match no entry are refused instead of falling back to some speed.
  EXPECT_EQ(ReadDcsParameters(e, 0x10, 0x00), -8070);
  EXPECT_EQ(ReadDcsParameters(e, 0x14, 0x00), -8070);
  // Scan time 20 ms at 9600 normal: 24 bytes per line.
  EXPECT_EQ(MinimumLineBytes(ScanTimeCodeOf(0x00), false, 9600), 24);
  EXPECT_EQ(DcsScanBase(ScanTimeCodeOf(0x00), false), 0x00);
  // The digit is the rate divided by 2400, less one: 9600 gives 3 and 14400 gives 5.
  EXPECT_EQ(Class2RateDigit(14400), '5');
  EXPECT_EQ(Class2RateDigit(9600), '3');
}

TEST(ModemCommands, Class2CommandTable) {
  TFaxEngine e;
  BuildClass2Commands(e, false);
  EXPECT_EQ(e.Modem.ClassCmd, "AT+FCLASS=2");
  EXPECT_EQ(e.Modem.LocalIdCmd, "AT+FLID");
  EXPECT_EQ(e.Modem.PageStatusTag, "+FPTS");
  EXPECT_EQ(e.Modem.HangupTag, "FHNG");
  BuildClass2Commands(e, true);
  EXPECT_EQ(e.Modem.ClassCmd, "AT+FCLASS=2.0");
  EXPECT_EQ(e.Modem.ReceiveCapsCmd, "AT+FCC");
  EXPECT_EQ(e.Modem.ConnectTag, "+FCO");
  EXPECT_EQ(e.Modem.HangupTag, "FHS");
  // The tag is kept without its plus sign and the code is read from behind the colon. A lost
  // carrier brings no code, so it reads as 0.
  e.Modem.Response = "+FHS:50";
  EXPECT_TRUE(IsHangup(e));
  EXPECT_EQ(HangupCodeOf(e), 50);
  e.Modem.Response = "NO CARRIER";
  EXPECT_TRUE(IsNoCarrier(e));
  EXPECT_EQ(HangupCodeOf(e), 0);
}

// A scripted modem with an open port and an engine bound to it. The modem is declared first, so
// its line exists before the port is opened, and the destructor closes the port while the modem is
// still there. The result is kept for the test to check, because an ASSERT cannot be used in a
// constructor.
struct TModemPort {
  TModemPort(int number, TScriptModem::TResponder responder) : modem(number, std::move(responder)) {
    result = OpenPortSlot(port, "COM" + std::to_string(number), 19200, 0, 8, 1, 8192, 8192);
    engine.Session.Port = port;
  }
  ~TModemPort() {
    if (port > 0) ClosePortSlot(port);
  }
  TScriptModem modem;
  int16_t port = 0;
  int32_t result = -1;
  TFaxEngine engine;
};

TEST(ModemCommands, EchoingModemIsInitialisedTwice) {
  TFastClockScope fast(10);
  TModemPort m(32, [](const std::string& c) -> std::string {
    if (c == "AT+FCLASS=?") return "\r\n0,1,2\r\n\r\nOK\r\n";
    return "\r\nOK\r\n";
  });
  ASSERT_TRUE(m.modem.Ok());
  ASSERT_EQ(m.result, 0);
  m.modem.Echo = true;
  ChooseFaxClass(m.engine);
  EXPECT_EQ(m.engine.Session.FaxClass, fcClass2);
  // The echoed command makes the init string, whose E0 turns echo off, go out once more before the
  // class query. From the reply 0,1,2 the higher class is taken.
  EXPECT_EQ(m.modem.Commands(),
            (std::vector<std::string>{"ATE0Q0V1X4S0=0S2=43", "ATE0Q0V1X4S0=0S2=43", "AT+FCLASS=?"}));
}

TEST(ModemCommands, SilentModemEndsDetectionAfterOneTry) {
  TFastClockScope fast(10);
  TModemPort m(33, [](const std::string&) { return std::string(); });
  ASSERT_EQ(m.result, 0);
  bool c1 = true, c2 = true, c20 = true;
  EXPECT_FALSE(DetectFaxClasses(m.engine, true, c1, c2, c20));
  // No answer to the init string ends the detection, so the class query is never sent.
  EXPECT_EQ(m.modem.Commands().size(), 1u);
  ChooseFaxClass(m.engine);
  EXPECT_EQ(m.engine.Session.FaxClass, fcUnknown);
}

TEST(ModemCommands, ProbesModulationsAndInitialises) {
  TFastClockScope fast(10);
  TModemPort m(34, [](const std::string& c) -> std::string {
    if (c == "AT+FTM=?") return "\r\n24,48,72,96\r\n\r\nOK\r\n";
    if (c == "ATBAD") return "\r\nERROR\r\n";
    return "\r\nOK\r\n";
  });
  ASSERT_EQ(m.result, 0);
  ProbeModulations(m.engine, true);
  EXPECT_EQ(m.engine.Modem.ModIndex, 4);
  m.engine.Modem.UserInit = "AT&F";
  EXPECT_TRUE(InitializeModem(m.engine));
  EXPECT_TRUE(m.engine.Modem.ModemInitialised);
  EXPECT_FALSE(ModemCommandWait(m.engine, "ATBAD"));
  // The user's string goes before the default one. The other way round, AT&F would reset the echo
  // and result settings just made.
  EXPECT_EQ(m.modem.Commands(),
            (std::vector<std::string>{"AT+FCLASS=1", "AT+FTM=?", "AT&F", "ATE0Q0V1X4S0=0S2=43", "ATBAD"}));
}

TEST(ModemCommands, CollectsLinesAndFrames) {
  TModemPort m(35, [](const std::string&) { return std::string(); });
  ASSERT_EQ(m.result, 0);
  TFaxEngine& e = m.engine;
  // Waits until all bytes are in the input buffer before collecting, so that ccNone means drained
  // and not still on the way. Response is copied at once, as the next item overwrites it.
  auto collect = [&](const std::string& bytes, std::vector<std::string>& got) {
    m.modem.Send(bytes);
    WaitFor([&] { return InputCount(m.port) >= static_cast<int32_t>(bytes.size()); });
    for (;;) {
      TCollected c = CollectModemInput(e);
      if (c == ccNone) break;
      got.push_back((c == ccFrame ? "F:" : "L:") + e.Modem.Response);
    }
  };
  std::vector<std::string> got;
  // A frame whose check bytes are CR LF and whose id holds DLE: the line
  // matcher stays out of frames, DLE DLE is one byte and no DLE ETX.
  std::string body = std::string("\x40", 1) + "12\x10\x03" + "34";
  std::string frame = std::string("\xFF\x03", 2) + body;
  // On the wire the DLE in the id is doubled. Read byte by byte, the second DLE and the ETX behind
  // it look like the end of the frame, which really comes after CR LF.
  std::string wire = std::string("\xFF\x03\x40", 3) + "12\x10\x10\x03" + "34\r\n\x10\x03";
  collect("\r\nCONNECT\r\n" + wire + "\r\nOK\r\n", got);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "L:CONNECT");
  EXPECT_EQ(got[1], "F:" + frame + "\r\n");
  EXPECT_EQ(got[2], "L:OK");
  // A frame too short to have a type is ignored; blank lines are dropped.
  got.clear();
  // This frame holds just FF 13, with no third byte for a type. The spaces around NO CARRIER are
  // trimmed.
  collect(std::string("\xFF\x13\x10\x03\r\n\r\n  NO CARRIER \r\n"), got);
  EXPECT_EQ(got, (std::vector<std::string>{"L:NO CARRIER"}));
}

}  // namespace
