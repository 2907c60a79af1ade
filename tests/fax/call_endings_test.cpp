// How each session of one component ends is told from that session alone:
// a receiving component, and a sending one, go through a series of
// sessions on simulated modems in which every kind of ending follows every
// kind of ending (a good call included), and each one's words are its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fax/fax_figures.h"
#include "fax/fax_session.h"
#include "fax/fax_unpacker.h"
#include "fax/qc_com_port.h"
#include "fax/qc_errors.h"
#include "fax/qc_fax_status.h"
#include "fax/qc_receive_fax.h"
#include "fax/qc_send_fax.h"
#include "fax_image_support.h"
#include "platform/core/datetime.h"
#include "platform/core/files.h"
#include "pty_line.h"
#include "receive_harness.h"
#include "script_modem.h"
#include "simmodem.h"

namespace {

enum class TEnding {
  Good,
  Cancelled,
  ModemGone,
  LateAnswer,
  AnswerGivenTwoConnects,
  NoCarrierToNextPage,
  EndedBeforeAnyPage,
  DeadModem
};

struct TEndingCase {
  TEnding ending;
  const char* name;
  int32_t code;       // the session's finish code
  const char* told;   // what the user is told of it (nothing for a good call)
  bool answered;      // the session took a call: its ending is in the log
};

const TEndingCase kEndings[] = {
    {TEnding::Good, "good call", 0, "", true},
    {TEnding::Cancelled, "cancelled while waiting", -6005, "Cancel requested", false},
    {TEnding::ModemGone, "modem unplugged in page 2", -6006,
     "The modem went away (its port was closed or unplugged): 1 page received; page 2 is incomplete in the file",
     true},
    {TEnding::LateAnswer, "far end gave up on a late answer", -6005,
     "The other fax machine ended the call: 1 of 2 pages received", true},
    {TEnding::AnswerGivenTwoConnects, "far end gone while the modem gave two CONNECTs for the answer", -6005,
     "The other fax machine ended the call: 1 of 2 pages received", true},
    {TEnding::NoCarrierToNextPage, "far end gone before page 2 (NO CARRIER, then ERROR)", -6005,
     "The other fax machine ended the call: 1 of 2 pages received", true},
    {TEnding::EndedBeforeAnyPage, "far end ended before any page", -6005,
     "The other fax machine ended the call before any page arrived", true},
    {TEnding::DeadModem, "modem refusing every command", -8071, "", false},
};

// Every ending after every ending, itself included (k*k + 1 sessions): each
// step takes the highest ending whose pair with the one before is still new.
std::vector<size_t> EveryEndingAfterEveryEnding(size_t k) {
  std::vector<std::vector<bool>> used(k, std::vector<bool>(k, false));
  std::vector<size_t> order{0};
  for (;;) {
    const size_t last = order.back();
    size_t next = k;
    for (size_t c = k; c-- > 0;)
      if (!used[last][c]) {
        next = c;
        break;
      }
    if (next == k) return order;
    used[last][next] = true;
    order.push_back(next);
  }
}

// Plays one session of a component for each step of every ending after
// every ending of cases, each on a fresh simulated modem on port com:
// session scripts the modem for its case, starts it and runs the session;
// then the modem stops and the port closes.
template <typename TCase, size_t N, typename TSession>
void EveryEndingInTurn(const TCase (&cases)[N], int com, TQcComPort* port, const TSession& session) {
  const std::vector<size_t> order = EveryEndingAfterEveryEnding(N);
  ASSERT_EQ(order.size(), N * N + 1);
  std::string previous = "a fresh component";
  for (size_t step = 0; step < order.size(); ++step) {
    const TCase& c = cases[order[step]];
    SCOPED_TRACE("session " + std::to_string(step + 1) + ": " + c.name + " after " + previous);
    previous = c.name;
    TSimModem sim(com);
    ASSERT_TRUE(sim.Ok());
    session(c, sim);
    sim.Stop();
    port->SetOpen(false);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// What the user is told of a session that finished with code (nothing
// for a good one).
std::string ToldOf(TFaxFigures figures, int32_t code) {
  figures.LastErrorCode = code;
  return code == 0 ? std::string() : FaxFailureText(figures);
}

TEST(CallEndings, EachReceptionIsToldAsWhatItWasWhateverCameBefore) {
  TFastClockScope fast(4);
  TPages sent(false);
  TTempFolder folder;
  constexpr int kCom = 131;
  TComponent owner(nullptr);
  auto* port = new TQcComPort(&owner);
  port->SetComNumber(kCom);
  auto* log = new TQcFaxLog(&owner);
  const std::string logName = folder.Path("QnFaxRcv.LOG");
  log->SetFaxHistoryName(logName);
  TQcReceiveFax fax(&owner);
  // As the suite's "Receive a Fax" sets it up.
  fax.SetFaxClass(fcClass1);
  fax.SetDesiredBPS(14400);
  fax.SetOneFax(true);
  fax.SetConstantStatus(true);
  fax.SetExitOnError(true);
  fax.SetDestinationDir(folder.Path() + "/");
  bool finished = false, waiting = false;
  int32_t finishCode = 1;
  fax.OnFaxStatus = [&](TObject*, bool, bool) { waiting = waiting || fax.ProgressCode() == fpWaiting; };
  fax.OnFaxFinish = [&](TObject*, int code) {
    finishCode = code;
    finished = true;
  };

  // The modem refusing every command: the words of a fresh component are
  // the ones this ending gives every time.
  std::string deadModemTold;
  EveryEndingInTurn(kEndings, kCom, port, [&](const TEndingCase& c, TSimModem& sim) {
    TSimScript& script = sim.Script();
    script.IncomingPages = sent.streams;
    if (c.ending != TEnding::Cancelled && c.ending != TEnding::DeadModem) {
      script.RingAfter = "AT+FCLASS=1";  // two set-up commands in the start, then the call's own
      script.RingAfterNth = 3;
    }
    switch (c.ending) {
      case TEnding::ModemGone:
        script.DropInPage = 2;
        script.DropAfterBytes = 300;
        break;
      case TEnding::LateAnswer: script.LateAnswerPage = 1; break;
      case TEnding::AnswerGivenTwoConnects:
        script.HangUpAfterPage = 1;
        script.HangUpAtCommand = 1;  // AT+FTH=3 for the answer to page 1
        script.HangUpConnects = 2;
        break;
      case TEnding::NoCarrierToNextPage:
        script.HangUpAfterPage = 1;
        script.HangUpAtCommand = 2;  // AT+FRM for page 2
        script.HangUpConnects = 0;
        break;
      case TEnding::EndedBeforeAnyPage: script.OnReceive = {{TSimStep::Frame, simframe::Control(simframe::kDCN)}}; break;
      case TEnding::DeadModem: script.Replies["AT"] = {"ERROR"}; break;
      default: break;
    }
    sim.Start();
    finished = waiting = false;
    finishCode = 1;
    const std::string logBefore = ReadFileBytes(logName);
    fax.StartReceiveSession();
    if (c.ending == TEnding::Cancelled) {
      ASSERT_TRUE(WaitFor([&] { return waiting || finished; }, 30000));
      fax.AbortSession();
    }
    ASSERT_TRUE(WaitFor([&] { return finished; }, 60000));
    EXPECT_EQ(finishCode, c.code);
    const std::string told = ToldOf(fax.Figures(), finishCode);
    if (c.ending == TEnding::DeadModem) {
      if (deadModemTold.empty()) deadModemTold = told;
      EXPECT_EQ(told, deadModemTold);
      EXPECT_EQ(told, ErrorCodeText(c.code));
    } else {
      EXPECT_EQ(told, c.told);
    }
    const std::string logAdded = ReadFileBytes(logName).substr(logBefore.size());
    if (c.answered && finishCode != 0) {
      EXPECT_NE(logAdded.find("(" + told + ")"), std::string::npos) << logAdded;
    }
    if (!c.answered) {
      EXPECT_EQ(logAdded, "");
    }
    // A call's start is logged at its answer, also when the entry is
    // written only at its end (it had no file).
    if (c.answered) {
      const double answered = fax.Figures().CallStart;
      EXPECT_GT(answered, 0);
      EXPECT_NE(logAdded.find(" started at " + DateTimeToStr(answered) + "\r\n"), std::string::npos) << logAdded;
    }
    if (c.ending == TEnding::EndedBeforeAnyPage) {
      EXPECT_EQ(logAdded.rfind("Receive call started at ", 0), 0u) << logAdded;
    }
    if (c.ending == TEnding::Good) {
      EXPECT_NE(logAdded.find("Receive finished OK at "), std::string::npos) << logAdded;
    }
  });
}

// A far end that hangs up at each step of the exchange after a page, as a
// modem tells it: CONNECT (or two, or none) then NO CARRIER to the command
// of that step, and ERROR, or nothing at all, to every command after it.
// Or one that goes silent in the middle of a page: its carrier stops (the
// modem ends the data and says NO CARRIER) and nothing more comes. The
// user is told the pages the file holds, each whole page counted once, and
// a page cut short named as incomplete, never counted as received.
struct THangUpCase {
  const char* name;
  int afterPage;
  int atCommand;  // after the page's data: 0 the post-page command, 1 the answer, 2 the next page or DCN
  int connects;
  const char* then;
  int32_t code;
  int filePages;  // the pages in the file, a cut one included
  const char* told;
  int silentInPage;  // the far end goes silent 300 bytes into this page instead (0: it hangs up as above)
};

const THangUpCase kHangUps[] = {
    {"post-page command after page 1, CONNECT given", 1, 0, 1, "ERROR", -6005, 1,
     "The other fax machine ended the call: 1 page received", 0},
    {"post-page command after page 1, then silence", 1, 0, 1, "", -6005, 1,
     "The other fax machine ended the call: 1 page received", 0},
    {"answer to page 1, CONNECT given", 1, 1, 1, "ERROR", -6005, 1,
     "The other fax machine ended the call: 1 of 2 pages received", 0},
    {"answer to page 1, two CONNECTs", 1, 1, 2, "ERROR", -6005, 1,
     "The other fax machine ended the call: 1 of 2 pages received", 0},
    {"answer to page 1, NO CARRIER alone, then silence", 1, 1, 0, "", -6005, 1,
     "The other fax machine ended the call: 1 of 2 pages received", 0},
    {"page 2, CONNECT given", 1, 2, 1, "ERROR", -6005, 1,
     "The other fax machine ended the call: 1 of 2 pages received", 0},
    {"page 2, NO CARRIER alone, then ERROR", 1, 2, 0, "ERROR", -6005, 1,
     "The other fax machine ended the call: 1 of 2 pages received", 0},
    {"page 2, NO CARRIER alone, then silence", 1, 2, 0, "", -6005, 1,
     "The other fax machine ended the call: 1 of 2 pages received", 0},
    {"post-page command after the last page", 2, 0, 1, "ERROR", -6005, 2,
     "The other fax machine ended the call: 2 pages received", 0},
    {"answer to the last page, two CONNECTs", 2, 1, 2, "ERROR", -6005, 2,
     "The other fax machine ended the call: 2 pages received", 0},
    // The fax is whole and confirmed: a missing DCN takes nothing from it,
    // but the far end may not know that it came.
    {"DCN after the last page", 2, 2, 1, "ERROR", 0, 2,
     "OK: 2 pages received; the other fax machine hung up without confirming the end of the call, and may send the "
     "fax again",
     0},
    {"silent in page 1", 0, 0, 0, "", -6005, 1,
     "The other fax machine ended the call: 0 of 1 page received; page 1 is incomplete in the file", 1},
    {"silent in page 2", 0, 0, 0, "", -6005, 2,
     "The other fax machine ended the call: 1 of 2 pages received; page 2 is incomplete in the file", 2},
};

TEST(CallEndings, AFarEndHangingUpAfterAPageIsToldWhatTheFileHolds) {
  TFastClockScope fast(4);
  TPages sent(false);
  constexpr int kCom = 133;
  for (const THangUpCase& c : kHangUps) {
    SCOPED_TRACE(c.name);
    TTempFolder folder;
    TComponent owner(nullptr);
    auto* port = new TQcComPort(&owner);
    port->SetComNumber(kCom);
    auto* log = new TQcFaxLog(&owner);
    log->SetFaxHistoryName(folder.Path("QnFaxRcv.LOG"));
    TQcReceiveFax fax(&owner);
    fax.SetFaxClass(fcClass1);
    fax.SetDesiredBPS(14400);
    fax.SetOneFax(true);
    fax.SetExitOnError(true);
    fax.SetDestinationDir(folder.Path() + "/");
    bool finished = false;
    int32_t finishCode = 1;
    fax.OnFaxFinish = [&](TObject*, int code) {
      finishCode = code;
      finished = true;
    };
    TSimModem sim(kCom);
    ASSERT_TRUE(sim.Ok());
    TSimScript& script = sim.Script();
    script.IncomingPages = sent.streams;
    script.RingAfter = "AT+FCLASS=1";
    script.RingAfterNth = 3;
    script.HangUpAfterPage = c.afterPage;
    script.HangUpAtCommand = c.atCommand;
    script.HangUpConnects = c.connects;
    script.HangUpThen = c.then;
    script.StallInPage = c.silentInPage;
    script.StallAfterBytes = 300;
    script.StallEndsCarrier = true;
    sim.Start();
    fax.StartReceiveSession();
    ASSERT_TRUE(WaitFor([&] { return finished; }, 60000));
    sim.Stop();
    EXPECT_EQ(finishCode, c.code);
    const TFaxFigures figures = fax.Figures();
    EXPECT_EQ(finishCode == 0 ? FaxDoneText(figures) : ToldOf(figures, finishCode), c.told);
    std::vector<std::string> entries;
    ASSERT_EQ(ListDirectory(folder.Path(), &entries), 0u);
    std::vector<std::string> faxes;
    for (const std::string& name : entries)
      if (name != "QnFaxRcv.LOG") faxes.push_back(folder.Path(name));
    ASSERT_EQ(faxes.size(), 1u);
    TQfxFileHeader header{};
    ASSERT_EQ(ReadQfxHeader(faxes[0], header), 0);
    EXPECT_EQ(header.PageCount, c.filePages);
    // The pages told received are the file's whole pages.
    const int wholePages = c.silentInPage > 0 ? c.silentInPage - 1 : c.filePages;
    if (finishCode != 0) {
      EXPECT_EQ(figures.PagesConfirmed, wholePages);
    }
    if (c.silentInPage == 0) {
      ExpectSamePages(faxes[0], sent, wholePages);
    } else {
      for (int p = 1; p <= wholePages; ++p)
        EXPECT_EQ(QfxPageStream(faxes[0], p), sent.streams[static_cast<size_t>(p - 1)]) << "page " << p;
      // The cut page holds what came of it.
      const std::string& cut = sent.streams[static_cast<size_t>(c.silentInPage - 1)];
      EXPECT_EQ(QfxPageStream(faxes[0], c.silentInPage), cut.substr(0, 300));
    }
    port->SetOpen(false);
  }
}

enum class TSendEnding { Good, Cancelled, NoCarrier, Refused, FarEndEnded, ModemGone };

struct TSendEndingCase {
  TSendEnding ending;
  const char* name;
  int32_t code;
  const char* told;
};

const TSendEndingCase kSendEndings[] = {
    {TSendEnding::Good, "good call", 0, ""},
    {TSendEnding::Cancelled, "cancelled in the modem's set-up", -6005, "Cancel requested"},
    {TSendEnding::NoCarrier, "no carrier", -8078, nullptr},
    {TSendEnding::Refused, "page 1 refused", -8079, "The other fax machine refused page 1: 0 of 2 pages sent"},
    {TSendEnding::FarEndEnded, "far end ended after page 1", -6005,
     "The other fax machine ended the call: 0 of 2 pages sent"},
    {TSendEnding::ModemGone, "modem unplugged after page 1", -6006,
     "The modem went away (its port was closed or unplugged): 0 of 2 pages sent"},
};

TEST(CallEndings, EachSendIsToldAsWhatItWasWhateverCameBefore) {
  TFastClockScope fast(4);
  TTempFolder folder;
  const std::string qfx = MakeQfxPages(folder.Path("two.qfx"), 2, 60);
  ASSERT_FALSE(qfx.empty());
  constexpr int kCom = 132;
  TComponent owner(nullptr);
  auto* port = new TQcComPort(&owner);
  port->SetComNumber(kCom);
  TQcSendFax fax(&owner);
  // As the suite's send sets it up.
  fax.SetFaxClass(fcClass1);
  fax.SetExitOnError(true);
  fax.SetDialAttempts(1);
  bool finished = false;
  int32_t finishCode = 1;
  fax.OnFaxFinish = [&](TObject*, int code) {
    finishCode = code;
    finished = true;
  };
  EveryEndingInTurn(kSendEndings, kCom, port, [&](const TSendEndingCase& c, TSimModem& sim) {
    TSimScript& script = sim.Script();
    switch (c.ending) {
      case TSendEnding::Cancelled: script.Replies["ATE0"] = {""}; break;  // the set-up gets no answer
      case TSendEnding::NoCarrier: script.DialResults = {TSimDial::NoCarrier}; break;
      case TSendEnding::Refused: script.OnPostPage = {{TSimStep::Frame, simframe::Control(simframe::kRTN), true}}; break;
      case TSendEnding::FarEndEnded: script.OnPostPage = {{TSimStep::Frame, simframe::Control(simframe::kDCN)}}; break;
      case TSendEnding::ModemGone: script.OnPostPage = {{TSimStep::DropLine}}; break;
      default: break;
    }
    sim.Start();
    finished = false;
    finishCode = 1;
    fax.SetPhoneNumber("555 0100");
    fax.SetFaxFile(qfx);
    fax.StartSendSession();
    if (c.ending == TSendEnding::Cancelled) {
      ASSERT_TRUE(WaitFor([&] { return sim.WaitCommand("ATE0", 0) || finished; }, 30000));
      fax.AbortSession();
    }
    ASSERT_TRUE(WaitFor([&] { return finished; }, 60000));
    EXPECT_EQ(finishCode, c.code);
    const std::string told = ToldOf(fax.Figures(), finishCode);
    EXPECT_EQ(told, c.told != nullptr ? std::string(c.told) : ErrorCodeText(c.code));
  });
}

}  // namespace
