// The fax components' base without a call: property rules, the port
// check, received file names, and the log written through the hidden
// window.
#include "fax/qc_fax.h"

#include <gtest/gtest.h>

#include <mutex>

#include "fax/fax_session.h"
#include "fax/qc_com_port.h"
#include "fax/qc_errors.h"
#include "fax/qc_fax_status.h"
#include "fax_image_support.h"
#include "platform/core/files.h"
#include "pty_line.h"

namespace {

// A fax component of either kind without an engine of its kind: the
// base's rules, its window and its log.
class TFakeFax : public TQcAbstractFax {
 public:
  TFakeFax(TComponent* owner, int kind) : TQcAbstractFax(owner) {
    Attach(std::make_unique<TFaxEngine>(), kind, nullptr, nullptr);
  }
  int32_t PageCount() const override { return 0; }
  int32_t PageNumber() const override { return 0; }
  int32_t BytesSent() const override { return 0; }
  int32_t PageBytes() const override { return 0; }
  TFaxFigures Figures() const override {
    TFaxFigures f = TQcAbstractFax::Figures();
    f.PhoneNumber = "555-0100";
    return f;
  }
};

std::string Lines(const std::string& text) {
  std::string shown;
  for (char c : text) shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n\n") : std::string(1, c);
  return shown;
}

TEST(FaxComponents, ModemInitIsStoredAsACommand) {
  TComponent owner(nullptr);
  TFakeFax fax(&owner, 1);
  struct Step {
    const char* set;
    const char* stored;
  };
  const Step steps[] = {{"e0v1", "ATE0V1"}, {"at&f", "AT&F"}, {"", "AT&F"},
                        {"x4 and a command long enough to be cut at forty", "ATX4 AND A COMMAND LONG ENOUGH TO BE CUT"}};
  for (const Step& s : steps) {
    fax.SetModemInit(s.set);
    EXPECT_EQ(fax.ModemInit(), s.stored) << s.set;
  }
}

TEST(FaxComponents, VerifyComPort) {
  TComponent owner(nullptr);
  TFakeFax fax(&owner, 1);
  try {
    fax.VerifyComPort();
    ADD_FAILURE() << "no port, no error";
  } catch (const EPortNotAssigned& e) {
    EXPECT_STREQ(e.what(), "ComPort component not assigned");
  }
  TPtyLine line(29);
  ASSERT_TRUE(line.Ok());
  TQcComPort port(&owner);
  port.SetComNumber(29);
  fax.SetComPort(&port);
  EXPECT_EQ(port.OutSize(), 8192);  // a fax port gets the buffers it needs
  EXPECT_EQ(port.Baud(), 19200);
  port.SetOutSize(4096);
  try {
    fax.VerifyComPort();
    ADD_FAILURE() << "a small buffer passed";
  } catch (const EOutputBufferTooSmall& e) {
    EXPECT_STREQ(e.what(), "Output buffer too small for block");
  }
  EXPECT_TRUE(port.Open());  // the port opened itself for its handle
  EXPECT_EQ(fax.Engine().Session.Port, port.PortHandle());
  port.SetOutSize(8192);
  EXPECT_NO_THROW(fax.VerifyComPort());
  port.SetOpen(false);
}

TEST(FaxComponents, ReceivedFileNames) {
  TTempFolder folder;
  const std::string dir = folder.Path();
  EXPECT_EQ(ReceivedFaxName(1, dir, "QFX", "0312"), dir + "\\FAX0001.QFX");
  for (const char* n : {"FAX0001.QFX", "FAX0002.QFX", "FAX0003.QFX", "FAX0004.QFX"})
    WriteFileBytes(folder.Path(n), "x");
  EXPECT_EQ(ReceivedFaxName(1, dir + "/", "QFX", "0312"), dir + "/FAX0005.QFX");
  EXPECT_EQ(ReceivedFaxName(2, dir + "/", "QFX", "0312"), dir + "/03120001.QFX");
  EXPECT_EQ(ReceivedFaxName(1, "", "QFX", "0312"), "FAX0001.QFX");
  EXPECT_EQ(ReceivedFaxName(0, dir, "QFX", "0312"), "noname.qfx");
}

TEST(FaxComponents, LogEntriesOfASentFax) {
  TTempFolder folder;
  TComponent owner(nullptr);
  TQcFaxLog log(&owner);
  TFakeFax fax(&owner, 1);
  EXPECT_EQ(log.Fax(), &fax);  // the first log without a fax was adopted
  log.SetFaxHistoryName(folder.Path("QnFaxSnd.LOG"));
  fax.SetFaxFile("C:\\QN\\FAX-SENT\\LETTER.QFX");
  fax.Engine().Session.RemoteId = "REMOTE\x07";
  std::vector<int> codes;
  fax.OnFaxLog = [&](TObject*, TFaxLogCode code) { codes.push_back(code); };
  ASSERT_TRUE(SendMessageTimeout(fax.Window(), FaxMsgLog, 1, 0, 0, 1000, nullptr));
  ASSERT_TRUE(SendMessageTimeout(fax.Window(), FaxMsgLog, 2, 0, 0, 1000, nullptr));
  ASSERT_TRUE(SendMessageTimeout(fax.Window(), FaxMsgLog, 5, 0, 0, 1000, nullptr));  // not a sender's
  EXPECT_EQ(codes, (std::vector<int>{1, 2, 5}));
  const std::string text = ReadFileBytes(folder.Path("QnFaxSnd.LOG"));
  // Three lines: the start, the finish, and the empty line after the fax.
  const size_t first = text.find("\r\n");
  ASSERT_NE(first, std::string::npos) << Lines(text);
  EXPECT_EQ(text.rfind("Transmit C:\\QN\\FAX-SENT\\LETTER.QFX to 555-0100 started at ", 0), 0u) << Lines(text);
  const std::string second = text.substr(first + 2);
  EXPECT_EQ(second.rfind("Transmit to REMOTE finished OK at ", 0), 0u) << Lines(text);
  EXPECT_EQ(second.substr(second.size() - 6), " 0\r\n\r\n") << Lines(text);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

  log.SetFaxHistoryName("");
  ASSERT_TRUE(SendMessageTimeout(fax.Window(), FaxMsgLog, 1, 0, 0, 1000, nullptr));
  EXPECT_EQ(ReadFileBytes(folder.Path("QnFaxSnd.LOG")), text);
}

// While a session runs the engine changes on the port's thread: the
// getters give the figures of the last report taken, never the records as
// they are this moment; with no session, the records.
TEST(FaxComponents, GettersServeTheReportedFiguresWhileASessionRuns) {
  TComponent owner(nullptr);
  TFakeFax fax(&owner, 2);
  TFaxEngine& engine = fax.Engine();
  engine.Session.InProgress = true;
  TFaxFigures reported;
  reported.ProgressCode = fpGetPage;
  reported.RemoteStationID = "REPORTED";
  reported.NegotiatedBPS = 9600;
  reported.LastErrorCode = -6006;
  {
    std::lock_guard<std::mutex> guard(engine.ReportLock);
    engine.Reports.push_back(TFaxReport{FaxMsgStatus, 0, reported});
  }
  ASSERT_TRUE(SendMessageTimeout(fax.Window(), FaxMsgStatus, 0, 0, 0, 1000, nullptr));
  // The engine moves on.
  engine.Session.StatusCode = fpCancel;
  engine.Session.RemoteId = "LIVE";
  engine.Session.LastError = 0;
  engine.Modem.BitRate = 14400;
  EXPECT_EQ(fax.ProgressCode(), fpGetPage);
  EXPECT_EQ(fax.RemoteStationID(), "REPORTED");
  EXPECT_EQ(fax.NegotiatedBPS(), 9600);
  EXPECT_EQ(fax.LastErrorCode(), -6006);
  EXPECT_EQ(fax.Figures().ProgressCode, fpGetPage);
  engine.Session.InProgress = false;
  EXPECT_EQ(fax.ProgressCode(), fpCancel);
  EXPECT_EQ(fax.RemoteStationID(), "LIVE");
}

TEST(FaxComponents, RemovedPartsAreForgotten) {
  TComponent owner(nullptr);
  auto* log = new TQcFaxLog(&owner);
  auto* fax = new TFakeFax(&owner, 1);
  EXPECT_EQ(fax->FaxLog(), log);
  delete log;
  EXPECT_EQ(fax->FaxLog(), nullptr);
  auto* other = new TQcFaxLog(&owner);
  fax->SetFaxLog(other);
  delete fax;
  EXPECT_EQ(other->Fax(), nullptr);
}

}  // namespace
