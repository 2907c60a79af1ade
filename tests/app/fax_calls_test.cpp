// The suite's send and receive functions end to end, with scripted prompts
// and a simulated Class 2 fax modem on COM3: the open document faxed to the
// contact picked (the fax kept in Fax-Sent, the scratch text deleted, the
// log written), a name already taken, the refusals before any call, one
// fax received with the button coloured while waiting, a reception ended
// from its status window or by quitting the program, and the status window
// during the modem's set-up.
#include <gtest/gtest.h>

#include <QImage>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/common/peer_unavailable.h"
#include "app/MainFrm.h"
#include "app_harness.h"
#include "fax/device_layer.h"
#include "fax/fax_session.h"
#include "fax/qc_errors.h"
#include "fax/qfx_file.h"
#include "fax/ui/qc_fax_status_window.h"
#include "fax_image_support.h"
#include "platform/core/files.h"
#include "platform/os/com_ports.h"
#include "platform/os/serial_device.h"
#include "platform/ui/buttons.h"
#include "simmodem.h"
#include "test_modem.h"

namespace {

constexpr int kCom = 3;

// The scripted prompts, and a look at the port as each message comes up.
class TPortWatchingPrompts : public TTestPrompts {
 public:
  std::function<void(const std::string& text)> OnMessage;
  TModalResult Message(const TMessageRequest& request) override {
    if (OnMessage) OnMessage(request.Text);
    return TTestPrompts::Message(request);
  }
};

class FaxCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Sql(
        "INSERT INTO contacts (RecordNumber, LastName, FirstName, CompanyName, Category, FaxNumber) "
        "VALUES (1, 'Zeta', 'Zed', 'Acme', 'Work', '555-0101')");
    OpenQuillion();
  }
  // The program as a user starts it, set up for the simulated modem.
  void OpenQuillion() {
    q_ = std::make_unique<TQuillion>();
    TSetupForm* setup = q_->Setup();
    setup->SetupComboBoxComPort->setCurrentIndex(kCom - 1);
    setup->CmBxFaxClass->setCurrentIndex(2);  // Class 2
    setup->EditFaxNumber->setText("+1 555 0100");
    setup->EditFaxSender->setText("Quillion Office");
  }
  void TearDown() override {
    Main()->RichEdit->document()->setModified(false);
    q_->CloseMain();
    q_.reset();
  }
  TMnForm* Main() const { return q_->Main(); }
  // The session ends with the data module's finish handler, which answers
  // the finish message and closes the port; the device itself is let go
  // once the engine's last dispatch pass is over.
  bool WaitSessionEnd() {
    return PumpUntil(
        [this] { return !q_->Data()->ComPort->Open() && prompts_.Unused() == 0 && !Main()->ComPortBusy(); }, 3000);
  }
  void PickTheContactWhenAsked() {
    WhenModalOpens([](QWidget* modal) {
      ASSERT_NE(modal, nullptr);
      modal->findChild<TButton*>("OKBtn")->click();
    });
  }

  // Whether the port was let go before each message was shown: closed,
  // its lock file gone, free for the next session, the receive label back.
  struct TAtMessage {
    std::string text;
    bool portClosed, lockGone, portFree, labelBack, statusGone;
  };
  void WatchMessages() {
    auto seen = std::make_shared<std::vector<TAtMessage>>();
    watched_ = seen;
    prompts_.OnMessage = [this, seen](const std::string& text) {
      const std::string lock = SerialLockFile(ComDevicePath(kCom));
      seen->push_back({text, !q_->Data()->ComPort->Open(), !FileExists(lock), !Main()->ComPortBusy(),
                       Main()->BtnRecvFax->FontColor() == clWindowText,
                       !q_->Data()->FaxStat->Display()->isVisible()});
    };
  }
  const std::vector<TAtMessage>& Watched() const { return *watched_; }
  // lineThere: the device still exists (a dead line's pty opens no more,
  // free or not).
  void ExpectPortFreeAtEachMessage(bool lineThere = true) {
    for (const TAtMessage& m : Watched()) {
      SCOPED_TRACE(m.text);
      EXPECT_TRUE(m.portClosed);
      EXPECT_TRUE(m.lockGone);
      if (lineThere) EXPECT_TRUE(m.portFree);
      EXPECT_TRUE(m.labelBack);
      EXPECT_TRUE(m.statusGone) << "the status window is still up behind the message";
    }
  }
  // The session's end was told once, and nothing of it is left on screen:
  // the status window went with it and stays gone.
  void ExpectToldOnceWithTheWindowGone() {
    EXPECT_EQ(Watched().size(), 1u);
    ExpectPortFreeAtEachMessage();
    EXPECT_FALSE(q_->Data()->FaxStat->Display()->isVisible());
  }

  TProgramFolder folder_;
  TPortWatchingPrompts prompts_;
  std::shared_ptr<std::vector<TAtMessage>> watched_ = std::make_shared<std::vector<TAtMessage>>();
  std::unique_ptr<TQuillion> q_;
};

// The bytes of a file named as the suite names it.
std::string Contents(const std::string& name) {
  std::ifstream in(ResolveFileName(name), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int PagesOf(const std::string& name) {
  const std::string bytes = Contents(name);
  TQfxFileHeader header{};
  if (bytes.size() < sizeof header) return -1;
  std::memcpy(&header, bytes.data(), sizeof header);
  return header.PageCount;
}

TEST_F(FaxCalls, TheDocumentIsFaxedAndKeptInFaxSent) {
  TSimModem sim(kCom);
  ASSERT_TRUE(sim.Ok());
  sim.Script().RemoteId = "FAR END";
  sim.Start();
  TMnForm* m = Main();
  m->TabSheet->SetCaption("Letter.qnd");
  std::string long_line;
  for (int i = 0; i < 40; ++i) long_line += "word" + std::to_string(i) + " ";
  m->RichEdit->setPlainText(QString::fromStdString("Dear Zed,\n\n" + long_line + "\n\nYours"));

  PickTheContactWhenAsked();
  prompts_.Answer(mrOk, ErrorCodeText(0));
  WatchMessages();
  m->RunHandler("WpBtnFaxClick", nullptr);
  const std::string sent = AppDir + "Fax-Sent/Letter.QFX";
  EXPECT_TRUE(FileExists(sent));
  EXPECT_FALSE(FileExists(AppDir + "ASndFile.txt"));
  EXPECT_EQ(q_->Data()->FaxStat->Fax(), q_->Data()->SendFax);
  EXPECT_EQ(q_->Data()->FaxLog->FaxHistoryName(), AppDir + "Fax-Sent/QnFaxSnd.LOG");
  ASSERT_TRUE(WaitSessionEnd());
  ExpectToldOnceWithTheWindowGone();
  EXPECT_EQ(sim.Dialled(), std::vector<std::string>{"T555-0101"});
  EXPECT_EQ(sim.StationId(), "+1 555 0100");
  const int pages = PagesOf(sent);
  ASSERT_GE(pages, 1);
  EXPECT_EQ(sim.Pages().size(), static_cast<size_t>(pages));
  const std::string log = Contents(AppDir + "Fax-Sent/QnFaxSnd.LOG");
  EXPECT_NE(log.find("Transmit "), std::string::npos) << log;
  EXPECT_NE(log.find("Letter.QFX to 555-0101 started at "), std::string::npos) << log;
  EXPECT_NE(log.find("Transmit to FAR END finished OK at "), std::string::npos) << log;

  // The same document again: the name is taken; a cancelled name ends it
  // without a call, a new one sends the fax under that name.
  PickTheContactWhenAsked();
  prompts_.Answer(mrOk, "A file by this name already exists in the Fax-Sent folder.");
  prompts_.CancelInput("Enter file name");
  m->RunHandler("WpBtnFaxClick", nullptr);
  EXPECT_FALSE(q_->Data()->ComPort->Open());
  EXPECT_FALSE(FileExists(AppDir + "ASndFile.txt"));
  EXPECT_EQ(sim.Dialled().size(), 1u);

  // A name of nothing is asked for again, never made into ".QFX"; so is
  // a name holding a folder, never made outside Fax-Sent, whether it is
  // marked by "/" or by a backslash (no bare "Path not found" either).
  const std::string noFolder = "The fax file is made in the Fax-Sent folder: its name cannot hold a \"/\" or a \"\\\".";
  PickTheContactWhenAsked();
  prompts_.Answer(mrOk, "A file by this name already exists in the Fax-Sent folder.");
  prompts_.AnswerInput("", "Enter file name");
  prompts_.Answer(mrOk, "The fax file needs a name.");
  prompts_.AnswerInput("../../escape", "Enter file name");
  prompts_.Answer(mrOk, noFolder);
  prompts_.AnswerInput("a\\b", "Enter file name");
  prompts_.Answer(mrOk, noFolder);
  prompts_.AnswerInput("..\\..\\escape", "Enter file name");
  prompts_.Answer(mrOk, noFolder);
  prompts_.AnswerInput("memo.txt", "Enter file name");
  prompts_.Answer(mrOk, ErrorCodeText(0));
  m->RunHandler("WpBtnFaxClick", nullptr);
  EXPECT_FALSE(FileExists(AppDir + "Fax-Sent/.QFX"));
  EXPECT_FALSE(FileExists(AppDir + "Fax-Sent/../../escape.QFX"));
  EXPECT_FALSE(FileExists(AppDir + "Fax-Sent/a/b.QFX"));
  EXPECT_TRUE(FileExists(AppDir + "Fax-Sent/memo.QFX"));
  ASSERT_TRUE(WaitSessionEnd());
  EXPECT_EQ(sim.Dialled().size(), 2u);  // each start hands out its fax once
  EXPECT_EQ(sim.Pages().size(), static_cast<size_t>(2 * pages));
}

// The first page spandsp's fax terminal stored (tiffsplit, tifftopnm).
TTestImage FirstTiffPage(const std::string& tiff, const TTempFolder& folder) {
  if (RunShell("cd '" + folder.Path() + "' && tiffsplit '" + tiff + "' rxpage >/dev/null 2>&1") != 0) return {};
  const std::string pbm = folder.Path("rxpage.pbm");
  if (RunShell("tifftopnm '" + folder.Path("rxpageaaa.tif") + "' > '" + pbm + "' 2>/dev/null") != 0) return {};
  return ReadPbm(pbm);
}

// A Class 1 call to spandsp's fax terminal through its modem emulator: the
// page arrives as the converter coded it, below our header band.
TEST_F(FaxCalls, SpandspReceivesTheDocument) {
  std::string why;
  if (!TTestModem::Available(why)) QN_PEER_UNAVAILABLE(why);
  for (const char* tool : {"g3topbm", "tiffsplit", "tifftopnm"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  TTempFolder far_folder;
  TTestModem modem(kCom);
  ASSERT_TRUE(modem.Ok());
  TFarFax far;
  far.TiffFile = far_folder.Path("rx.tif");
  modem.SetFarFax(far);
  q_->Setup()->CmBxFaxClass->setCurrentIndex(1);  // Class 1
  TMnForm* m = Main();
  m->TabSheet->SetCaption("Letter.qnd");
  m->RichEdit->setPlainText("Dear Zed,\n\nThe fax modem works.\n\nYours");
  PickTheContactWhenAsked();
  prompts_.Answer(mrOk, ErrorCodeText(0));
  m->RunHandler("WpBtnFaxClick", nullptr);
  ASSERT_TRUE(WaitSessionEnd());
  ASSERT_TRUE(modem.WaitFarDone(20000));
  const TFarResult result = modem.FarResult();
  EXPECT_EQ(result.Completion, 0);
  EXPECT_EQ(result.PagesReceived, 1);
  EXPECT_EQ(result.RemoteIdent, "+1 555 0100         ");  // T.30 ids are 20 characters
  EXPECT_EQ(modem.DialStrings().size(), 1u);

  const TTestImage ours = DecodeWithG3topbm(ResolveFileName(AppDir + "Fax-Sent/Letter.QFX"), 1, far_folder);
  const TTestImage got = FirstTiffPage(far.TiffFile, far_folder);
  ASSERT_GT(ours.height, 0);
  ASSERT_GE(got.height, ours.height + 8) << "the header band is missing";
  ASSERT_EQ(got.width, ours.width);
  const size_t body = static_cast<size_t>(ours.height * ours.Stride());
  EXPECT_TRUE(std::equal(ours.bits.begin(), ours.bits.end(), got.bits.end() - static_cast<std::ptrdiff_t>(body)))
      << "the page differs from the fax kept in Fax-Sent";
}

// A failure is told once ("Fax error: " and what went wrong), and only
// once the port is let go: while the message waits for the user no lock
// file, open port or red label is left behind, and a new session could
// start. Sending: the call gets no carrier. Receiving: the modem's end of
// the line closes while the receiver waits for a call, told as the modem
// gone, not as a time-out.
TEST_F(FaxCalls, AFailedCallSaysWhyOnceWithThePortFree) {
  struct {
    const char* how;
    const char* handler;
    std::string told;
  } cases[] = {{"no carrier on the call", "WpBtnFaxClick", "Fax error: " + ErrorCodeText(-8078)},
               {"a dead line", "BtnRecvFaxClick", "Fax error: The modem went away (its port was closed or unplugged)"}};
  TMnForm* m = Main();
  m->TabSheet->SetCaption("Short.qnd");
  m->RichEdit->setPlainText("A short note");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TSimModem sim(kCom);
    ASSERT_TRUE(sim.Ok());
    sim.Script().DialResults = {TSimDial::NoCarrier};
    sim.Start();
    WatchMessages();
    const size_t shownBefore = prompts_.Shown().size();
    const std::string& told = c.told;
    prompts_.Answer(mrOk, told);
    const bool sending = std::string(c.handler) == "WpBtnFaxClick";
    if (sending) PickTheContactWhenAsked();
    m->RunHandler(c.handler, nullptr);
    if (!sending) {
      TStandardFaxDisplay* window = q_->Data()->FaxStat->Display();
      ASSERT_TRUE(PumpUntil([&] { return window->fsStatusMsg->Caption() == "Waiting for incoming call"; }, 3000));
      sim.DropLine();
    }
    // A dead line's pty opens no more: the port reads busy from then on.
    ASSERT_TRUE(sending ? WaitSessionEnd()
                        : PumpUntil([this] { return !q_->Data()->ComPort->Open() && prompts_.Unused() == 0; }, 3000));
    ASSERT_EQ(prompts_.Shown().size(), shownBefore + 1) << "one failure, one message";
    EXPECT_EQ(prompts_.Shown().back().Text, told);
    ASSERT_EQ(Watched().size(), 1u);
    ExpectPortFreeAtEachMessage(sending);
    EXPECT_FALSE(q_->Data()->FaxStat->Display()->isVisible());
    if (sending) {
      EXPECT_EQ(sim.Dialled().size(), 1u);
      EXPECT_TRUE(sim.Pages().empty());
      const std::string log = Contents(AppDir + "Fax-Sent/QnFaxSnd.LOG");
      EXPECT_NE(log.find("Transmit failed"), std::string::npos) << log;
    }
  }
}

// The far end ends the call after a page the receiver had to refuse (it
// came damaged, answered RTN): the user is told in one message what
// happened and how far the fax came, with the port free; the log says the
// same, and the progress the status window showed last is the far end's
// hang-up, not a cancel nobody asked for.
TEST_F(FaxCalls, TheFarEndEndingTheCallIsToldAsSuch) {
  TTempFolder pages;
  const std::string source = pages.Path("in.qfx");
  ASSERT_FALSE(MakeQfxPages(source, 1, 60).empty());
  TSimModem sim(kCom);
  ASSERT_TRUE(sim.Ok());
  sim.Script().RingAfter = "AT+FCLASS=1";  // two set-up commands in the start, then the call's own
  sim.Script().RingAfterNth = 3;
  // The second page arrives as noise: no row of it can be read.
  sim.Script().IncomingPages = {QfxPageStream(source, 1), std::string(3000, '\x55')};
  sim.Script().HangUpOnRtn = true;
  sim.Script().RemoteId = "FAR END";
  sim.Start();
  q_->Setup()->CmBxFaxClass->setCurrentIndex(1);  // Class 1
  WatchMessages();
  // The refused page stays in the file as it came, and is named.
  const std::string told =
      "The other fax machine ended the call: 1 of 2 pages received; the file also keeps 1 damaged page the other "
      "fax machine was asked to send again";
  prompts_.Answer(mrOk, told);
  TMnForm* m = Main();
  m->RunHandler("BtnRecvFaxClick", nullptr);
  ASSERT_TRUE(WaitSessionEnd());
  ASSERT_EQ(prompts_.Shown().size(), 1u);
  EXPECT_EQ(prompts_.Shown().back().Text, told);
  ExpectPortFreeAtEachMessage();
  EXPECT_EQ(q_->Data()->RecvFax->ProgressCode(), fpRemoteEnded);
  EXPECT_EQ(TQcCustomAbstractFax::ProgressText(fpRemoteEnded), "The other fax machine ended the call");
  EXPECT_FALSE(q_->Data()->FaxStat->Display()->isVisible());
  EXPECT_EQ(m->BtnRecvFax->FontColor(), clWindowText);
  const std::vector<std::string> frames = sim.Frames();
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const std::string& f) {
    return f.size() >= 3 && (static_cast<uint8_t>(f[2]) & 0xFE) == simframe::kRTN;
  })) << "the damaged page was not refused";
  const std::string log = Contents(AppDir + "Fax-Recv/QnFaxRcv.LOG");
  EXPECT_NE(log.find("Receive failed at "), std::string::npos) << log;
  EXPECT_NE(log.find("  (" + told + ")"), std::string::npos) << log;
  EXPECT_EQ(log.find(ErrorCodeText(kFaxCancelled)), std::string::npos) << log;
}

// The port as the Linux device set drives it, noting which thread hands
// each write to the device (a command, a frame or page data), so that a
// test can tell whether the window's thread spoke to the modem. The suite's
// port takes it as its device layer while the scope lasts.
class TWriterRecordingPort {
 public:
  explicit TWriterRecordingPort(TQcComPort* port) : port_(port) {
    std::lock_guard<std::mutex> guard(Lock());
    Writers().clear();
    port_->SetDeviceLayerInstaller(&Install);
    port_->SetDeviceLayer(dlOther);
  }
  ~TWriterRecordingPort() {
    port_->SetDeviceLayer(dlWin32);
    InstallWin32Layer();
  }
  // The writes made from the thread, and all writes.
  static size_t WritesFrom(std::thread::id thread, size_t* all = nullptr) {
    std::lock_guard<std::mutex> guard(Lock());
    if (all) *all = Writers().size();
    return static_cast<size_t>(std::count(Writers().begin(), Writers().end(), thread));
  }

 private:
  static void Install() {
    TDeviceFunctions f = LinuxDeviceFunctions();
    f.WriteDevice = [](TDeviceHandle device, const void* data, int32_t count) {
      {
        std::lock_guard<std::mutex> guard(Lock());
        Writers().push_back(std::this_thread::get_id());
      }
      return LinuxDeviceFunctions().WriteDevice(device, data, count);
    };
    SetDeviceFunctions(f);
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::thread::id>& Writers() {
    static std::vector<std::thread::id> writers;
    return writers;
  }
  TQcComPort* port_;
};

// The window's thread never speaks to the modem: not the set-up commands
// of a session's start (with their pauses, nearly two seconds on a slow
// modem), not the call, not the hang-up. Both functions, a good call each.
TEST_F(FaxCalls, TheWindowThreadSendsNothingToTheModem) {
  TTempFolder pages;
  const std::string source = pages.Path("in.qfx");
  ASSERT_FALSE(MakeQfxPages(source, 1, 60).empty());
  TMnForm* m = Main();
  m->TabSheet->SetCaption("Note.qnd");
  m->RichEdit->setPlainText("A short note");
  for (const char* handler : {"BtnRecvFaxClick", "WpBtnFaxClick"}) {
    SCOPED_TRACE(handler);
    TWriterRecordingPort recording(q_->Data()->ComPort);
    TSimModem sim(kCom);
    ASSERT_TRUE(sim.Ok());
    const bool sending = std::string(handler) == "WpBtnFaxClick";
    if (!sending) sim.Script().RingAfter = "AT+FDCC";
    sim.Script().IncomingPages = {QfxPageStream(source, 1)};
    sim.Start();
    if (sending) PickTheContactWhenAsked();
    prompts_.Answer(mrOk, ErrorCodeText(0));
    m->RunHandler(handler, nullptr);
    ASSERT_TRUE(WaitSessionEnd());
    EXPECT_EQ(prompts_.Shown().back().Text, ErrorCodeText(0));
    size_t all = 0;
    EXPECT_EQ(TWriterRecordingPort::WritesFrom(std::this_thread::get_id(), &all), 0u);
    EXPECT_GT(all, 5u) << "the session wrote nothing at all";
  }
}

TEST_F(FaxCalls, RefusalsBeforeAnyCall) {
  TMnForm* m = Main();
  // A port that does not exist reads as busy, for both functions.
  setenv("QN_COM4", "/nonexistent/quillion-modem", 1);
  q_->Setup()->SetupComboBoxComPort->setCurrentIndex(3);
  for (const char* handler : {"WpBtnFaxClick", "BtnRecvFaxClick"}) {
    prompts_.Answer(mrOk, "Modem is being used,\r\nor wrong COM port in Setup");
    m->RunHandler(handler, nullptr);
  }
  EXPECT_EQ(m->BtnRecvFax->FontColor(), clWindowText);
  unsetenv("QN_COM4");

  // No contact with a fax number: said, the filter is off again, and the
  // scratch text is gone.
  TSimModem sim(kCom);
  ASSERT_TRUE(sim.Ok());
  q_->Setup()->SetupComboBoxComPort->setCurrentIndex(kCom - 1);
  folder_.Sql("UPDATE contacts SET FaxNumber = ''");
  q_->Data()->CbContTbl->Refresh();
  prompts_.Answer(mrOk, "No Contacts with a Fax number!");
  m->RunHandler("WpBtnFaxClick", nullptr);
  EXPECT_FALSE(q_->Data()->CbContTbl->Filtered());
  EXPECT_FALSE(FileExists(AppDir + "ASndFile.txt"));
  EXPECT_FALSE(q_->Data()->ComPort->Open());

  // While a session holds the port, the functions only raise the status
  // window; a port changed in the settings meanwhile leaves the session's
  // port alone.
  q_->Data()->ComPort->SetComNumber(kCom);
  q_->Data()->ComPort->SetOpen(true);
  ASSERT_TRUE(q_->Data()->ComPort->Open());
  q_->Setup()->SetupComboBoxComPort->setCurrentIndex(0);
  // The click is answered: the port is held, here with no session on it, as
  // while a session's hang-up still runs.
  for (const char* handler : {"WpBtnFaxClick", "BtnRecvFaxClick"}) {
    prompts_.Answer(mrOk, "The last fax session is still ending.");
    m->RunHandler(handler, nullptr);
  }
  EXPECT_EQ(prompts_.Shown().size(), 5u);
  EXPECT_EQ(prompts_.Unused(), 0u);
  EXPECT_TRUE(q_->Data()->ComPort->Open());
  EXPECT_EQ(q_->Data()->ComPort->ComNumber(), kCom);
  q_->Data()->ComPort->SetOpen(false);
}

TEST_F(FaxCalls, OneFaxIsReceivedAndTheButtonReset) {
  TTempFolder pages;
  const std::string source = pages.Path("in.qfx");
  ASSERT_FALSE(MakeQfxPages(source, 1, 60).empty());
  TSimModem sim(kCom);
  ASSERT_TRUE(sim.Ok());
  sim.Script().RingAfter = "AT+FDCC";
  sim.Script().IncomingPages = {QfxPageStream(source, 1)};
  sim.Script().RemoteId = "FAR END";
  sim.Start();
  TMnForm* m = Main();
  prompts_.Answer(mrOk, ErrorCodeText(0));
  WatchMessages();
  m->RunHandler("BtnRecvFaxClick", nullptr);
  EXPECT_EQ(m->BtnRecvFax->FontColor(), clRed);
  // The label is drawn red while the session waits for the call.
  {
    const QImage label = m->BtnRecvFax->grab().toImage();
    int red = 0;
    for (int y = 0; y < label.height(); ++y)
      for (int x = 0; x < label.width(); ++x) {
        const QColor c = label.pixelColor(x, y);
        red += c.red() > 160 && c.green() < 90 && c.blue() < 90;
      }
    EXPECT_GT(red, 10) << "red pixels of the waiting label";
    if (const char* keep = std::getenv("QN_KEEP_PNG")) label.save(QString(keep) + "/receive-fax-waiting.png");
  }
  EXPECT_EQ(q_->Data()->FaxStat->Fax(), q_->Data()->RecvFax);
  ASSERT_TRUE(WaitSessionEnd());
  ExpectToldOnceWithTheWindowGone();
  EXPECT_EQ(m->BtnRecvFax->FontColor(), clWindowText);
  const std::string received = AppDir + "Fax-Recv/FAX0001.QFX";
  ASSERT_TRUE(FileExists(received));
  EXPECT_EQ(PagesOf(received), 1);
  EXPECT_FALSE(FileExists(AppDir + "Fax-Recv/FAX0002.QFX"));  // one fax, then the session ended
  const std::string log = Contents(AppDir + "Fax-Recv/QnFaxRcv.LOG");
  EXPECT_NE(log.find("FAR END"), std::string::npos) << log;
  EXPECT_NE(log.find("FAX0001.QFX"), std::string::npos) << log;
}

// Closing the "Fax Status" window while the receiver waits for a call (its
// close box; the window manager's close, Alt+F4, arrives the same way) or
// pressing Escape there ends the session as its Cancel button does: the
// modem is hung up, the port let go, the label back, and "Receive a Fax"
// starts again. The cancel is told once, as the session's end.
TEST_F(FaxCalls, ClosingTheStatusWindowCancelsTheReception) {
  TSimModem sim(kCom);
  ASSERT_TRUE(sim.Ok());
  sim.Start();  // no call comes: the receiver waits
  TMnForm* m = Main();
  TStandardFaxDisplay* window = q_->Data()->FaxStat->Display();
  ASSERT_NE(window, nullptr);
  const std::string cancelled = ErrorCodeText(kFaxCancelled);
  for (const char* how : {"close box", "Escape", "Cancel"}) {
    SCOPED_TRACE(how);
    m->RunHandler("BtnRecvFaxClick", nullptr);
    ASSERT_EQ(m->BtnRecvFax->FontColor(), clRed);
    ASSERT_TRUE(PumpUntil([&] { return window->isVisible() && window->fsStatusMsg->Caption() == "Waiting for incoming call"; },
                          3000));
    const size_t commandsBefore = sim.Commands().size();
    prompts_.Answer(mrOk, cancelled);
    WatchMessages();
    if (std::string(how) == "close box") {
      window->close();
    } else if (std::string(how) == "Escape") {
      TypeKey(window, Qt::Key_Escape);
    } else {
      window->fsCancel->click();
    }
    ASSERT_TRUE(WaitSessionEnd());
    ExpectToldOnceWithTheWindowGone();
    EXPECT_EQ(m->BtnRecvFax->FontColor(), clWindowText);
    const std::vector<std::string> commands = sim.Commands();
    EXPECT_TRUE(std::any_of(commands.begin() + static_cast<std::ptrdiff_t>(commandsBefore), commands.end(),
                            [](const std::string& c) { return c.rfind("ATH", 0) == 0; }))
        << "the modem was not hung up";
    ASSERT_FALSE(prompts_.Shown().empty());
    EXPECT_EQ(prompts_.Shown().back().Text, cancelled);
  }
  EXPECT_EQ(prompts_.Shown().size(), 3u);  // one message per cancel
}

// A fax cancelled from its status window while the far end does not
// answer: the modem is hung up, the cancel told once with the port free,
// the window goes with the session, and so does the fax file it made.
TEST_F(FaxCalls, CancellingASendingClosesItsWindow) {
  TSimModem sim(kCom);
  ASSERT_TRUE(sim.Ok());
  sim.Script().Replies["ATD"] = {""};  // the dial is never answered
  sim.Start();
  TMnForm* m = Main();
  m->TabSheet->SetCaption("Short.qnd");
  m->RichEdit->setPlainText("A short note");
  TStandardFaxDisplay* window = q_->Data()->FaxStat->Display();
  const std::string cancelled = ErrorCodeText(kFaxCancelled);
  PickTheContactWhenAsked();
  prompts_.Answer(mrOk, cancelled);
  WatchMessages();
  m->RunHandler("WpBtnFaxClick", nullptr);
  // The dial went out and is left unanswered.
  ASSERT_TRUE(PumpUntil(
      [&] {
        const std::vector<std::string> commands = sim.Commands();
        return window->isVisible() &&
               std::any_of(commands.begin(), commands.end(), [](const std::string& c) { return c.rfind("ATD", 0) == 0; });
      },
      3000));
  window->fsCancel->click();
  ASSERT_TRUE(WaitSessionEnd());
  ExpectToldOnceWithTheWindowGone();
  EXPECT_EQ(prompts_.Shown().back().Text, cancelled);
  // The fax file made for the send went nowhere: it goes, and the name is
  // free for the next try.
  EXPECT_FALSE(FileExists(AppDir + "Fax-Sent/Short.QFX"));
  const std::vector<std::string> commands = sim.Commands();
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const std::string& c) { return c.rfind("ATH", 0) == 0; }))
      << "the modem was not hung up";
}

// The "Fax Status" window comes up as soon as "Receive a Fax" is clicked,
// while the modem is still being set up (here it never answers), reading
// the set-up step; a second click on either fax function is answered
// instead of ignored, and the window's Cancel ends the session there and
// then: the cancel told once, the port free, the window gone.
TEST_F(FaxCalls, TheStatusWindowComesUpAtOnceWithAWorkingCancel) {
  TSimModem sim(kCom);
  ASSERT_TRUE(sim.Ok());
  sim.Script().Replies["ATE0"] = {""};  // the set-up command gets no answer
  sim.Start();
  TMnForm* m = Main();
  TStandardFaxDisplay* window = q_->Data()->FaxStat->Display();
  m->RunHandler("BtnRecvFaxClick", nullptr);
  ASSERT_TRUE(PumpUntil(
      [&] {
        return sim.WaitCommand("ATE0", 0) && window->isVisible() &&
               window->fsStatusMsg->Caption() == "Initializing modem for fax processing";
      },
      3000));
  for (const char* handler : {"BtnRecvFaxClick", "WpBtnFaxClick"}) {
    SCOPED_TRACE(handler);
    prompts_.Answer(mrOk, "Quillion is receiving a fax or waiting for one.");
    m->RunHandler(handler, nullptr);
    EXPECT_EQ(prompts_.Unused(), 0u);
  }
  const size_t shown = prompts_.Shown().size();
  const std::string cancelled = ErrorCodeText(kFaxCancelled);
  prompts_.Answer(mrOk, cancelled);
  WatchMessages();
  window->fsCancel->click();
  ASSERT_TRUE(WaitSessionEnd());
  ExpectToldOnceWithTheWindowGone();
  ASSERT_EQ(prompts_.Shown().size(), shown + 1);
  EXPECT_EQ(prompts_.Shown().back().Text, cancelled);
  EXPECT_EQ(m->BtnRecvFax->FontColor(), clWindowText);
}

std::atomic<int> g_endedBy{0};
void RecordEndSignal(int signal) { g_endedBy = signal; }

// Quitting while a fax comes in asks first, as an unsaved document does,
// and every question comes before anything ends. Declined, the program and
// the call go on; agreed, then Cancel at an unsaved document's question,
// the program, the call and the document's text all stay. Agreed, the call
// ends as its Cancel ends it: the modem hung up, what came of the pages
// kept (the cut page closed and named as incomplete), the log's ending
// written, the cancel told once; then the program goes. A logout (SIGTERM)
// or Ctrl+C (SIGINT) asks nobody and ends the call the same way, the port's lock file gone,
// before the signal ends the program (here a handler of the test's stands
// for the default that would end it, and records that it came).
TEST_F(FaxCalls, QuittingDuringAReceptionEndsItAsCancelDoes) {
  TTempFolder source;
  const std::string qfx = source.Path("in.qfx");
  ASSERT_FALSE(MakeQfxPages(qfx, 2, 60).empty());
  struct {
    const char* how;
    int stallInPage;
    bool quit;
    int signal;  // the quit is this signal's (0: the window's close)
    bool afterCancel;  // Cancel was clicked just before: nothing is asked
    bool unsaved;  // text typed in the word processor, its question answered Cancel
  } cases[] = {{"declined in page 1", 1, false, 0, false, false},
               {"agreed, then Cancel at an unsaved document", 1, false, 0, false, true},
               {"agreed in page 1", 1, true, 0, false, false},
               {"agreed in page 2", 2, true, 0, false, false},
               {"just after Cancel in page 1", 1, true, 0, true, false},
               {"SIGTERM in page 2", 2, true, SIGTERM, false, false},
               {"SIGINT (Ctrl+C) in page 2", 2, true, SIGINT, false, false}};
  const std::string received = AppDir + "Fax-Recv/FAX0001.QFX";
  const std::string logName = AppDir + "Fax-Recv/QnFaxRcv.LOG";
  const std::string question = "Do you want to end the call and quit?";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    if (!q_) OpenQuillion();
    DeleteFileAt(received);
    DeleteFileAt(logName);
    TSimModem sim(kCom);
    ASSERT_TRUE(sim.Ok());
    sim.Script().RingAfter = "AT+FDCC";
    sim.Script().IncomingPages = {QfxPageStream(qfx, 1), QfxPageStream(qfx, 2)};
    // The far end stops in the page: the call waits there for the quit.
    sim.Script().StallInPage = c.stallInPage;
    sim.Script().StallAfterBytes = 300;
    sim.Start();
    TFaxModemData& modem = q_->Data()->RecvFax->Engine().Modem;
    modem.ResponseTimeout = modem.DataTimeout = 60000;
    TMnForm* m = Main();
    TStandardFaxDisplay* window = q_->Data()->FaxStat->Display();
    struct sigaction before{};
    if (c.signal != 0) {
      struct sigaction record{};
      record.sa_handler = RecordEndSignal;
      ::sigaction(c.signal, &record, &before);
      g_endedBy = 0;
    }
    m->RunHandler("BtnRecvFaxClick", nullptr);
    ASSERT_TRUE(PumpUntil(
        [&] {
          return sim.Stalled() && window->fsStatusMsg->Caption() == "Getting page data" &&
                 window->fsCurrentPage->Caption() == std::to_string(c.stallInPage);
        },
        3000));
    const size_t commandsBefore = sim.Commands().size();
    const std::string told = ErrorCodeText(kFaxCancelled) + "; page " + std::to_string(c.stallInPage) +
                             " is incomplete in the file";
    const size_t shownBefore = prompts_.Shown().size();
    if (c.unsaved) {
      m->RichEdit->SetSelText("typed while the fax came in");
      m->RichEdit->SetModified(true);
    }
    if (c.signal != 0) {
      ::kill(::getpid(), c.signal);
      ASSERT_TRUE(PumpUntil([&] { return g_endedBy != 0; }, 60000));
      ::sigaction(c.signal, &before, nullptr);
      EXPECT_EQ(g_endedBy, c.signal);
      EXPECT_FALSE(q_->Data()->RecvFax->InProgress());
      EXPECT_FALSE(q_->Data()->ComPort->Open());
      EXPECT_FALSE(FileExists(SerialLockFile(ComDevicePath(kCom)))) << "the port's lock file stays";
      // Nobody is asked or told: the user has gone.
      EXPECT_EQ(prompts_.Shown().size(), shownBefore);
    } else if (!c.quit) {
      prompts_.Answer(c.unsaved ? mrYes : mrNo, question);
      if (c.unsaved) prompts_.Answer(mrCancel, "[Untitled] has been changed.");
      EXPECT_FALSE(q_->CloseMain());
      EXPECT_EQ(prompts_.Unused(), 0u);
      EXPECT_TRUE(m->isVisible());
      EXPECT_TRUE(q_->Data()->RecvFax->InProgress());
      EXPECT_TRUE(window->isVisible());
      if (c.unsaved) {
        EXPECT_TRUE(m->RichEdit->Modified());
        EXPECT_EQ(m->RichEdit->Text(), "typed while the fax came in");
        m->RichEdit->Clear();
        m->RichEdit->SetModified(false);
      }
      prompts_.Answer(mrOk, told);
      window->fsCancel->click();
      ASSERT_TRUE(WaitSessionEnd());
    } else if (c.afterCancel) {
      window->fsCancel->click();
      prompts_.Answer(mrOk, told);
      EXPECT_TRUE(q_->CloseMain());
      EXPECT_EQ(prompts_.Unused(), 0u);
      EXPECT_EQ(prompts_.Shown().size(), shownBefore + 1) << "asked about a session already ending";
      EXPECT_FALSE(q_->Data()->ComPort->Open());
    } else {
      prompts_.Answer(mrYes, question);
      prompts_.Answer(mrOk, told);
      EXPECT_TRUE(q_->CloseMain());
      EXPECT_EQ(prompts_.Unused(), 0u);
      EXPECT_FALSE(q_->Data()->ComPort->Open());
    }
    if (c.signal == 0) {
      ASSERT_FALSE(prompts_.Shown().empty());
      EXPECT_EQ(prompts_.Shown().back().Text, told);
    }
    const std::vector<std::string> commands = sim.Commands();
    EXPECT_TRUE(std::any_of(commands.begin() + static_cast<std::ptrdiff_t>(commandsBefore), commands.end(),
                            [](const std::string& command) { return command.find("ATH") != std::string::npos; }))
        << "the modem was not hung up";
    EXPECT_EQ(PagesOf(received), c.stallInPage);
    if (c.stallInPage == 2) EXPECT_EQ(QfxPageStream(ResolveFileName(received), 1), QfxPageStream(qfx, 1));
    const std::string log = Contents(logName);
    EXPECT_NE(log.find("FAX0001.QFX from "), std::string::npos) << log;
    EXPECT_NE(log.find("Receive failed at "), std::string::npos) << log;
    EXPECT_NE(log.find("  (" + told + ")"), std::string::npos) << log;
    if (c.quit) {
      sim.Stop();
      q_.reset();
    }
  }
  OpenQuillion();
}

}  // namespace
