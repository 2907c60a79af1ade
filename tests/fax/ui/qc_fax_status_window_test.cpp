// The "Fax Status" window: shown by the first status message, its labels
// from the fax's figures, hidden by the last without a change, the meter's
// blocks, and Cancel handing the abort to the session.
#include "fax/ui/qc_fax_status_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fax/fax_session.h"
#include "fax/qc_com_port.h"
#include "fax/qc_receive_fax.h"
#include "fax_image_support.h"
#include "pty_line.h"
#include "receive_harness.h"
#include "script_modem.h"
#include "simmodem.h"
#include "ui_test_support.h"

namespace {

// A fax component with figures set by the test.
class TFakeFax : public TQcAbstractFax {
 public:
  explicit TFakeFax(TComponent* owner, int kind) : TQcAbstractFax(owner) {
    Attach(std::make_unique<TFaxEngine>(), kind, nullptr, nullptr);
  }
  int32_t PageCount() const override { return pageCount; }
  int32_t PageNumber() const override { return pageNumber; }
  int32_t BytesSent() const override { return bytesSent; }
  int32_t PageBytes() const override { return pageBytes; }
  TFaxFigures Figures() const override {
    TFaxFigures f = TQcAbstractFax::Figures();
    f.PhoneNumber = "555-0100";
    f.DialAttempt = 1;
    f.DialRetryWait = 10;
    return f;
  }
  int32_t pageCount = 3, pageNumber = 1, bytesSent = 500, pageBytes = 1000;
};

TEST(FaxStatusWindow, ShowsTheSessionAndHidesAtTheEnd) {
  TestApplication();
  TComponent owner(nullptr);
  TQcFaxStatus status(&owner);
  TFakeFax fax(&owner, 1);
  EXPECT_EQ(fax.StatusDisplay(), &status);
  EXPECT_EQ(status.Fax(), &fax);
  TStandardFaxDisplay* window = status.Display();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Caption(), "Fax Status");
  EXPECT_FALSE(window->isVisible());

  fax.SetFaxFile("C:\\QN\\FAX-SENT\\LETTER.QFX");
  fax.Engine().Session.StatusCode = fpSessionParams;
  fax.Engine().Modem.BitRate = 9600;
  fax.DoStatus(true, false);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->ElapsedRunning());
  EXPECT_EQ(window->fsPhoneNumber->Caption(), "555-0100");
  EXPECT_EQ(window->fsFaxFileName->Caption(), "LETTER.QFX");
  EXPECT_EQ(window->fsConnectBPS->Caption(), "9600");
  EXPECT_EQ(window->fsStatusMsg->Caption(), "Getting connection params");
  EXPECT_EQ(window->fsElapsedTime->Caption(), "  0:00");
  EXPECT_EQ(window->Meter->Position(), 50);
  EXPECT_EQ(window->Meter->Blocks().Blocks, 21);
  window->grab().save(QString::fromStdString(std::string(QN_TEST_BINARY_DIR) + "/tests/fax/ui/fax_status.png"));

  window->ElapsedTick();
  fax.Engine().Session.StatusCode = fpBusyWait;
  fax.DoStatus(false, false);
  EXPECT_TRUE(window->RedialRunning());
  EXPECT_EQ(window->fsStatusMsg->Caption(), "Busy, waiting until redial...  0:10");
  EXPECT_EQ(window->fsElapsedTime->Caption(), "  0:01");
  window->RedialTick();
  fax.Engine().Session.StatusCode = fpCancel;
  fax.DoStatus(false, false);
  EXPECT_FALSE(window->RedialRunning());
  EXPECT_FALSE(window->ElapsedRunning());
  EXPECT_EQ(window->fsElapsedTime->Caption(), "00:00");

  // The last message only hides the window.
  fax.Engine().Modem.BitRate = 14400;
  fax.DoStatus(false, true);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->fsConnectBPS->Caption(), "9600");
}

// A session's end takes its window down even when no closing status came
// before it, and a window left with no session behind it goes at Cancel,
// by the button or by Escape, instead of ignoring the user.
TEST(FaxStatusWindow, NeverOutlivesTheSession) {
  TestApplication();
  TComponent owner(nullptr);
  TQcFaxStatus status(&owner);
  TFakeFax fax(&owner, 2);
  TStandardFaxDisplay* window = status.Display();
  fax.Engine().Session.StatusCode = fpGetHangup;
  fax.DoStatus(true, false);
  ASSERT_TRUE(window->isVisible());
  bool shownAtFinish = true;
  fax.OnFaxFinish = [&](TObject*, int) { shownAtFinish = window->isVisible(); };
  fax.DoFinish(0);
  EXPECT_FALSE(shownAtFinish) << "the window was still up when the end was told";
  EXPECT_FALSE(window->isVisible());

  for (bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Escape" : "Cancel");
    fax.DoStatus(true, false);
    ASSERT_TRUE(window->isVisible());
    ASSERT_FALSE(fax.InProgress());
    if (byKey)
      TypeKey(window, Qt::Key_Escape);
    else
      window->fsCancel->click();
    EXPECT_FALSE(window->isVisible());
  }
}

// Each session's window starts with figures of its own. After a call cut
// off in its page 2 (the modem unplugged: no hang-up status stops the
// clock), the next session's window, from its first status to its wait for
// a call, shows no clock running on and none of that call's page, rate or
// resolution.
TEST(FaxStatusWindow, ASessionAfterAnUnpluggedOneStartsAfresh) {
  TestApplication();
  TFastClockScope fast(4);
  TPages sent(true);
  TTempFolder folder;
  constexpr int kCom = 134;
  TComponent owner(nullptr);
  TQcFaxStatus status(&owner);
  auto* port = new TQcComPort(&owner);
  port->SetComNumber(kCom);
  TQcReceiveFax fax(&owner);
  fax.SetFaxClass(fcClass1);
  fax.SetDesiredBPS(14400);
  fax.SetOneFax(true);
  fax.SetConstantStatus(true);
  fax.SetExitOnError(true);
  fax.SetDestinationDir(folder.Path() + "/");
  ASSERT_EQ(fax.StatusDisplay(), &status);
  TStandardFaxDisplay* window = status.Display();
  bool finished = false;
  fax.OnFaxFinish = [&](TObject*, int) { finished = true; };
  struct TSeen {
    std::string status, clock, page, rate, resolution;
    bool running;
  };
  std::vector<TSeen> seen;
  fax.OnFaxStatus = [&](TObject*, bool, bool last) {
    if (last) return;
    seen.push_back({window->fsStatusMsg->Caption(), window->fsElapsedTime->Caption(), window->fsCurrentPage->Caption(),
                    window->fsConnectBPS->Caption(), window->fsResolution->Caption(), window->ElapsedRunning()});
  };
  {
    SCOPED_TRACE("the unplugged call");
    TSimModem sim(kCom);
    ASSERT_TRUE(sim.Ok());
    sim.Script().IncomingPages = sent.streams;
    sim.Script().IncomingFine = true;
    sim.Script().RingAfter = "AT+FCLASS=1";
    sim.Script().RingAfterNth = 3;
    sim.Script().DropInPage = 2;
    sim.Script().DropAfterBytes = 300;
    sim.Start();
    fax.StartReceiveSession();
    ASSERT_TRUE(WaitFor([&] { return finished; }, 60000));
    sim.Stop();
    port->SetOpen(false);
    // The call's own figures were shown while it ran.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().page, "2");
    EXPECT_EQ(seen.back().rate, "14400");
    EXPECT_EQ(seen.back().resolution, "high");
  }
  SCOPED_TRACE("the next session");
  seen.clear();
  finished = false;
  TSimModem sim(kCom);
  ASSERT_TRUE(sim.Ok());
  sim.Start();
  fax.StartReceiveSession();
  ASSERT_TRUE(WaitFor([&] { return !seen.empty() && seen.back().status == "Waiting for incoming call"; }, 60000));
  fax.AbortSession();
  ASSERT_TRUE(WaitFor([&] { return finished; }, 60000));
  sim.Stop();
  port->SetOpen(false);
  for (const TSeen& s : seen) {
    SCOPED_TRACE(s.status);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.clock, "00:00");
    EXPECT_NE(s.page, "2");
    EXPECT_EQ(s.rate, "0");
    EXPECT_EQ(s.resolution, "standard");
  }
}

// The clock of a call that ended with no hang-up status (the modem
// unplugged, the far end gone) stops with the next session's first status,
// whatever that status is, and shows nothing of the call before.
TEST(FaxStatusWindow, TheClockOfACallCutOffDoesNotRunIntoTheNextSession) {
  TestApplication();
  TComponent owner(nullptr);
  TQcFaxStatus status(&owner);
  TFakeFax fax(&owner, 2);
  TStandardFaxDisplay* window = status.Display();
  fax.Engine().Session.StatusCode = fpSessionParams;
  fax.DoStatus(true, false);
  ASSERT_TRUE(window->ElapsedRunning());
  window->ElapsedTick();
  fax.Engine().Session.StatusCode = fpGetPage;
  fax.DoStatus(false, false);
  EXPECT_EQ(window->fsElapsedTime->Caption(), "  0:01");
  fax.DoStatus(false, true);
  for (uint16_t code : {fpInitModem, fpWaiting}) {
    SCOPED_TRACE(TQcCustomAbstractFax::ProgressText(code));
    fax.Engine().Session.StatusCode = code;
    fax.DoStatus(code == fpInitModem, false);
    EXPECT_FALSE(window->ElapsedRunning());
    EXPECT_EQ(window->fsElapsedTime->Caption(), "00:00");
  }
}

TEST(FaxStatusWindow, ReceiverHasNoMeter) {
  TestApplication();
  TComponent owner(nullptr);
  TQcFaxStatus status(&owner);
  TFakeFax fax(&owner, 2);
  fax.Engine().Session.StatusCode = fpWaiting;
  fax.DoStatus(true, false);
  TStandardFaxDisplay* window = status.Display();
  EXPECT_FALSE(window->Meter->isVisible());
  EXPECT_EQ(window->fsLabel19->Caption(), "Page progress: N/A");
  EXPECT_EQ(window->fsPhoneNumber->Caption(), "");
  EXPECT_EQ(window->fsDialAttempt->Caption(), "1");
  EXPECT_EQ(window->fsStatusMsg->Caption(), "Waiting for incoming call");
  fax.DoStatus(false, true);
}

TEST(FaxStatusWindow, MeterBlocksAndPositionEvents) {
  TestApplication();
  TQcMeter meter(nullptr, "Meter");
  meter.SetBounds(0, 0, 406, 20);
  meter.SetStep(10);
  int changes = 0;
  meter.OnPosChange = [&](TObject*) { ++changes; };
  meter.SetPosition(50);
  EXPECT_EQ(meter.Blocks(), (TMeterBlocks{21, false, 0}));
  meter.SetPosition(50);
  meter.SetPosition(51);  // still 21 blocks: no event
  EXPECT_EQ(changes, 1);
  meter.SetPosition(100);
  EXPECT_EQ(meter.Blocks(), (TMeterBlocks{40, true, 2}));
  EXPECT_EQ(changes, 2);
  meter.SetMin(100);  // Max = Min: nothing drawn, no division by zero
  EXPECT_EQ(meter.Blocks().Blocks, 0);
  const QImage shot = meter.grab().toImage();
  EXPECT_FALSE(shot.isNull());
}

}  // namespace
