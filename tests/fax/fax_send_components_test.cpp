// The sender and receiver components: their defaults and where their
// properties go, the next-fax hand-over and the received-file naming
// through the hidden window, starting without a port, and calls on a
// simulated modem while the window's thread is busy or the component goes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "fax/fax_session.h"
#include "fax/port_dispatcher.h"
#include "fax/qc_com_port.h"
#include "fax/qc_errors.h"
#include "fax/qc_fax_status.h"
#include "fax/qc_receive_fax.h"
#include "fax/qc_send_fax.h"
#include "fax/receive_fax.h"
#include "fax/send_fax.h"
#include "fax_image_support.h"
#include "platform/core/files.h"
#include "pty_line.h"
#include "receive_harness.h"
#include "simmodem.h"

namespace {

TEST(FaxSendComponents, SenderDefaultsAndWhereTheyLive) {
  TComponent owner(nullptr);
  TQcSendFax fax(&owner);
  EXPECT_EQ(fax.FaxClass(), fcUnknown);
  EXPECT_EQ(fax.DialAttempts(), 3);
  EXPECT_EQ(fax.DialRetryWait(), 60);
  EXPECT_EQ(fax.DialWait(), 60);
  EXPECT_EQ(fax.MaxSendCount(), 50);
  EXPECT_EQ(fax.BufferMinimum(), 1000);
  EXPECT_TRUE(fax.ToneDial());
  EXPECT_TRUE(fax.DetectBusy());
  EXPECT_FALSE(fax.BlindDial());
  EXPECT_TRUE(fax.SafeMode());
  EXPECT_FALSE(fax.AbortNoConnect());
  EXPECT_FALSE(fax.ExitOnError());
  EXPECT_EQ(fax.FaxFileExt(), "QFX");
  EXPECT_EQ(fax.DialAttempt(), 1);
  EXPECT_EQ(fax.PageNumber(), 0);
  EXPECT_EQ(fax.BytesSent(), 0);
  EXPECT_NE(fax.Window(), 0u);
  EXPECT_EQ(fax.Engine().Session.Window, fax.Window());

  // Seconds are kept in ticks, and read back as seconds.
  fax.SetDialWait(30);
  fax.SetDialRetryWait(10);
  EXPECT_EQ(fax.DialWait(), 30);
  EXPECT_EQ(fax.DialRetryWait(), 10);
  EXPECT_EQ(fax.Engine().Modem.DialWait, SecondsToTicks(30));
  fax.SetToneDial(false);
  EXPECT_FALSE(fax.Engine().Modem.ToneDial);
  fax.SetHeaderSender("Quillion Office");
  EXPECT_EQ(fax.Engine().Session.HeaderSender, "Quillion Office");
  fax.Engine().Session.BusyCount = 2;
  EXPECT_EQ(fax.DialAttempt(), 3);
}

TEST(FaxSendComponents, ReceiverDefaultsAndWhereTheyLive) {
  TComponent owner(nullptr);
  TQcReceiveFax fax(&owner);
  EXPECT_EQ(fax.FaxClass(), fcDetect);
  EXPECT_EQ(fax.AnswerOnRing(), 1);
  EXPECT_FALSE(fax.FaxAndData());
  EXPECT_FALSE(fax.OneFax());
  EXPECT_FALSE(fax.ConstantStatus());
  EXPECT_EQ(fax.FileNameMode(), 1);
  EXPECT_EQ(fax.DestinationDir(), "");
  EXPECT_EQ(fax.FaxFileExt(), "QFX");
  EXPECT_EQ(fax.PageCount(), 0);
  EXPECT_EQ(fax.PageBytes(), 0);

  fax.SetOneFax(true);
  fax.SetConstantStatus(true);
  fax.SetFaxAndData(true);
  auto& engine = static_cast<TReceiveFaxEngine&>(fax.Engine());
  EXPECT_TRUE(engine.OneFax);
  EXPECT_TRUE(engine.ConstantStatus);
  EXPECT_EQ(engine.Modem.FaxAndData, '1');
}

TEST(FaxSendComponents, NextFaxThroughTheWindow) {
  TComponent owner(nullptr);
  TQcSendFax fax(&owner);
  fax.SetPhoneNumber("555-0100");
  fax.SetFaxFile("c:\\fax-sent\\letter.qfx");
  fax.SetCoverFile("cover.txt");
  LRESULT reply = 0;
  // Without OnFaxNext the first request hands out the fax, the next ends.
  ASSERT_TRUE(SendMessageTimeout(fax.Window(), FaxMsgNextFile, 0, 0, 0, 1000, &reply));
  EXPECT_EQ(reply, 1);
  EXPECT_EQ(fax.Engine().Session.PhoneNumber, "555-0100");
  EXPECT_EQ(fax.Engine().Session.FaxFile, "C:\\FAX-SENT\\LETTER.QFX");
  EXPECT_EQ(fax.Engine().Session.CoverFile, "COVER.TXT");
  ASSERT_TRUE(SendMessageTimeout(fax.Window(), FaxMsgNextFile, 0, 0, 0, 1000, &reply));
  EXPECT_EQ(reply, 0);

  int calls = 0;
  fax.OnFaxNext = [&](TObject*, std::string& phone, std::string& file, std::string& cover) {
    EXPECT_TRUE(phone.empty() && file.empty() && cover.empty());
    if (++calls == 1) {
      phone = "555-0101";
      file = "second.qfx";
    }
  };
  ASSERT_TRUE(SendMessageTimeout(fax.Window(), FaxMsgNextFile, 0, 0, 0, 1000, &reply));
  EXPECT_EQ(reply, 1);
  EXPECT_EQ(fax.PhoneNumber(), "555-0101");
  EXPECT_EQ(fax.FaxFile(), "second.qfx");
  EXPECT_EQ(fax.CoverFile(), "");
  EXPECT_EQ(fax.Engine().Session.FaxFile, "SECOND.QFX");
  ASSERT_TRUE(SendMessageTimeout(fax.Window(), FaxMsgNextFile, 0, 0, 0, 1000, &reply));
  EXPECT_EQ(reply, 0);  // an empty number ends the session
  EXPECT_EQ(calls, 2);
}

TEST(FaxSendComponents, ReceivedFilesAreNamedThroughTheWindow) {
  TTempFolder folder;
  TComponent owner(nullptr);
  TQcReceiveFax fax(&owner);
  fax.SetDestinationDir(folder.Path());
  for (const char* n : {"FAX0001.QFX", "FAX0002.QFX"}) WriteFileBytes(folder.Path(n), "x");
  ASSERT_TRUE(SendMessageTimeout(fax.Window(), FaxMsgName, 0, 0, 0, 1000, nullptr));
  EXPECT_EQ(fax.FaxFile(), folder.Path() + "\\FAX0003.QFX");
  EXPECT_EQ(fax.Engine().Session.FaxFile, fax.FaxFile());

  // The application's name wins; the log's "skipped" code empties the file.
  fax.OnFaxName = [](TObject*, std::string& name) { name = "chosen.qfx"; };
  ASSERT_TRUE(SendMessageTimeout(fax.Window(), FaxMsgName, 0, 0, 0, 1000, nullptr));
  EXPECT_EQ(fax.FaxFile(), "chosen.qfx");
  ASSERT_TRUE(SendMessageTimeout(fax.Window(), FaxMsgLog, lcReceiveSkip, 0, 0, 1000, nullptr));
  EXPECT_EQ(fax.FaxFile(), "");

  LRESULT reply = 0;
  ASSERT_TRUE(SendMessageTimeout(fax.Window(), FaxMsgAccept, 0, 0, 0, 1000, &reply));
  EXPECT_EQ(reply, 1);  // without a handler every call is taken
  fax.OnFaxAccept = [](TObject*, bool& accept) { accept = false; };
  ASSERT_TRUE(SendMessageTimeout(fax.Window(), FaxMsgAccept, 0, 0, 0, 1000, &reply));
  EXPECT_EQ(reply, 0);
}

TEST(FaxSendComponents, StartingWithoutAPortSendsNothing) {
  TComponent owner(nullptr);
  TQcSendFax send(&owner);
  TQcReceiveFax recv(&owner);
  int reports = 0;
  for (TQcCustomAbstractFax* fax : std::initializer_list<TQcCustomAbstractFax*>{&send, &recv}) {
    fax->OnFaxError = [&](TObject*, int) { ++reports; };
    fax->OnFaxFinish = [&](TObject*, int) { ++reports; };
  }
  EXPECT_THROW(send.StartSendSession(), EPortNotAssigned);
  EXPECT_THROW(recv.StartReceiveSession(), EPortNotAssigned);
  PumpThreadMessages();
  EXPECT_EQ(reports, 0);
  EXPECT_FALSE(send.InProgress());
  EXPECT_FALSE(recv.InProgress());
}

// A component destroyed in the middle of a call takes its whole session off
// the port: no handler, and not one trigger left, the hang-up trigger
// included (a trigger left behind would fire into freed records).
TEST(FaxSendComponents, DestroyedMidCallLeavesNoTriggerOnThePort) {
  TTempFolder folder;
  const std::string qfx = MakeQfxPages(folder.Path("long.qfx"), 2, 3000, false);
  ASSERT_FALSE(qfx.empty());
  for (bool sender : {true, false}) {
    SCOPED_TRACE(sender ? "sender" : "receiver");
    const int com = sender ? 71 : 72;
    TSimModem sim(com);
    ASSERT_TRUE(sim.Ok());
    sim.Script().IncomingPages = {QfxPageStream(qfx, 1)};
    sim.Start();
    TComponent owner(nullptr);
    TQcComPort port(&owner);
    port.SetComNumber(static_cast<uint16_t>(com));
    std::unique_ptr<TQcCustomAbstractFax> fax;
    if (sender) {
      auto send = std::make_unique<TQcSendFax>(&owner);
      send->SetComPort(&port);
      send->SetFaxClass(fcClass1);
      send->SetPhoneNumber("555 0100");
      send->SetFaxFile(qfx);
      send->StartSendSession();
      fax = std::move(send);
    } else {
      auto receive = std::make_unique<TQcReceiveFax>(&owner);
      receive->SetComPort(&port);
      receive->SetFaxClass(fcClass1);
      receive->SetDestinationDir(folder.Path());
      receive->StartReceiveSession();
      fax = std::move(receive);
      ASSERT_TRUE(WaitFor([&] { return sim.WaitCommand("AT+FCLASS=1", 0); }));
      sim.Ring(1);
    }
    // Mid-call: the far end's page data flows one way or the other.
    const char* midCall = sender ? "AT+FTM=" : "AT+FRM=";
    ASSERT_TRUE(WaitFor([&] { return sim.WaitCommand(midCall, 0); }, 30000)) << midCall;
    const int16_t handle = port.PortHandle();
    fax.reset();
    TTriggerState state;
    ASSERT_EQ(SaveTriggerState(handle, state), 0);
    for (int i = 1; i <= kStatusTriggers; ++i) EXPECT_EQ(state.Statuses[i].Kind, 0) << "status trigger " << i;
    for (int i = 1; i <= kTimerTriggers; ++i) EXPECT_FALSE(state.Timers[i].InUse) << "timer trigger " << i;
    sim.Stop();
    port.SetOpen(false);
  }
}

// A status display that keeps what it was asked to draw.
class TDrawnStatus : public TQcAbstractFaxStatus {
 public:
  using TQcAbstractFaxStatus::TQcAbstractFaxStatus;
  void UpdateDisplay(bool first, bool last) override {
    shown += first ? 1 : 0;
    hidden += last ? 1 : 0;
    if (!last && Fax() != nullptr) codes.push_back(Fax()->Figures().ProgressCode);
  }
  void CreateDisplay() override {}
  void DestroyDisplay() override {}
  int shown = 0, hidden = 0;
  std::vector<int32_t> codes;
};

// How the thread that owns the component's window spends the call.
enum class TWindowThread { Idle, BusyInBursts, BusyThroughout };

// What a call left: the far end's view and the component's.
struct TCallSeen {
  std::string frames;  // the types of the frames the receiver sent
  int pagesDelivered = 0;
  int32_t finish = 1;
  std::vector<int32_t> errors;
  std::vector<int> logs;
  std::string file;     // the received file, as the start entry named it
  std::string logText;  // the history file
  int shown = 0;
  int32_t lastCode = 0;  // the status drawn last
};

// A two-page Class 1 call to a receiving component set up as the suite sets
// up its receiver (one fax, status while waiting), on a window thread that
// pumps its messages all the time, only between busy seconds, or not until
// the modem has been told to hang up.
TCallSeen ReceiveWhileTheWindowIs(TWindowThread window, int com, const TPages& sent) {
  TCallSeen seen;
  TTempFolder folder;
  TSimModem sim(com);
  EXPECT_TRUE(sim.Ok());
  TSimScript& script = sim.Script();
  script.RingAfter = "AT+FCLASS=1";  // two set-up commands in the start, then the call's own
  script.RingAfterNth = 3;
  script.IncomingPages = sent.streams;
  sim.Start();
  TComponent owner(nullptr);
  auto* port = new TQcComPort(&owner);
  port->SetComNumber(static_cast<uint16_t>(com));
  auto* status = new TDrawnStatus(&owner);
  auto* log = new TQcFaxLog(&owner);
  log->SetFaxHistoryName(folder.Path("QnFaxRcv.LOG"));
  TQcReceiveFax fax(&owner);
  EXPECT_EQ(fax.StatusDisplay(), status);
  fax.SetFaxClass(fcClass1);
  fax.SetDesiredBPS(14400);
  fax.SetOneFax(true);
  fax.SetConstantStatus(true);
  fax.SetDestinationDir(folder.Path() + "/");
  bool finished = false;
  fax.OnFaxLog = [&](TObject*, TFaxLogCode code) {
    seen.logs.push_back(code);
    if (code == lcReceiveStart) seen.file = fax.FaxFile();
  };
  fax.OnFaxError = [&](TObject*, int code) { seen.errors.push_back(code); };
  fax.OnFaxFinish = [&](TObject*, int code) {
    seen.finish = code;
    finished = true;
  };
  fax.StartReceiveSession();
  switch (window) {
    case TWindowThread::Idle:
      WaitFor([&] { return finished; }, 60000);
      break;
    case TWindowThread::BusyInBursts:
      for (int burst = 0; burst < 60 && !finished; ++burst) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        PumpThreadMessages();
      }
      break;
    case TWindowThread::BusyThroughout:
      EXPECT_TRUE(sim.WaitCommand("ATH", 60000));
      WaitFor([&] { return finished; }, 60000);
      break;
  }
  EXPECT_TRUE(finished);
  for (const std::string& f : sim.Frames()) seen.frames += std::to_string(static_cast<uint8_t>(f[2])) + " ";
  seen.pagesDelivered = sim.PagesDelivered();
  seen.logText = ReadFileBytes(folder.Path("QnFaxRcv.LOG"));
  if (!seen.file.empty()) ExpectSamePages(seen.file, sent, 2);
  seen.shown = status->shown;
  seen.lastCode = status->codes.empty() ? 0 : status->codes.back();
  sim.Stop();
  port->SetOpen(false);
  return seen;
}

// Nothing on the modem's side of a call waits for the window: a window
// thread busy a second at a time, or for the whole call, changes neither
// the frames nor the pages, and the window still draws and logs the call
// as it went, with the figures of each moment.
TEST(FaxSendComponents, ABusyWindowDoesNotChangeTheCall) {
  TPages sent(false);
  const TCallSeen idle = ReceiveWhileTheWindowIs(TWindowThread::Idle, 73, sent);
  EXPECT_EQ(idle.finish, 0);
  EXPECT_EQ(idle.frames, "64 128 132 140 140 ");  // CSI, DIS, CFR, MCF, MCF
  EXPECT_EQ(idle.pagesDelivered, 2);
  for (TWindowThread window : {TWindowThread::BusyInBursts, TWindowThread::BusyThroughout}) {
    SCOPED_TRACE(window == TWindowThread::BusyInBursts ? "busy in one-second bursts" : "busy throughout");
    const TCallSeen busy = ReceiveWhileTheWindowIs(window, 74, sent);
    EXPECT_EQ(busy.finish, 0);
    EXPECT_TRUE(busy.errors.empty());
    EXPECT_EQ(busy.frames, idle.frames);
    EXPECT_EQ(busy.pagesDelivered, idle.pagesDelivered);
    EXPECT_EQ(busy.logs, (std::vector<int>{lcReceiveStart, lcReceiveOk}));
    EXPECT_EQ(busy.logText.rfind("Receive " + busy.file + " from SIM REMOTE 1 started at ", 0), 0u) << busy.logText;
    EXPECT_NE(busy.logText.find("\r\nReceive finished OK at "), std::string::npos) << busy.logText;
    EXPECT_EQ(busy.shown, 1);
    EXPECT_EQ(busy.lastCode, idle.lastCode);
  }
}

}  // namespace
