// The texts the fax status window and the fax log make of a component's
// figures, the meter's blocks, and the log file as a session leaves it.
#include "fax/fax_figures.h"

#include <gtest/gtest.h>

#include <functional>

#include "fax/fax_session.h"
#include "fax/qc_errors.h"
#include "fax/qc_fax.h"
#include "fax/qc_fax_status.h"
#include "fax_image_support.h"

namespace {

// The figures of a sender halfway through a call, which the tests below copy and then change field
// by field. The byte counts are a third of a page, so the meter has to round, and the long file
// name forces a cut while the cover's short one does not.
TFaxFigures Sender() {
  TFaxFigures f;
  f.IsSender = true;
  f.ProgressCode = fpSendPage;
  f.PhoneNumber = "555-0199";
  f.FaxFile = "C:\\QN\\FAX-SENT\\A_VERY_LONG_FAX_NAME_1.QFX";  // 25 characters
  f.CoverFile = "C:\\QN\\COVER.TXT";
  f.DialAttempt = 2;
  f.DialRetryWait = 10;
  f.PageCount = 3;
  f.PageNumber = 2;
  f.PageBytes = 3000;
  f.BytesSent = 1000;
  f.NegotiatedBPS = 14400;
  f.FineResolution = true;
  f.RemoteStationID = "+1 555 0100";
  return f;
}

TEST(FaxStatusLabels, SenderLabels) {
  const TFaxStatusLabels l = StatusLabelsOf(Sender(), -1, 0);
  EXPECT_EQ(l.PhoneNumber, "555-0199");
  // The folder is dropped, then the first 20 characters are kept and three dots added; COVER.TXT
  // is short enough to stay whole.
  EXPECT_EQ(l.FaxFileName, "A_VERY_LONG_FAX_NAME...");
  EXPECT_EQ(l.CoverFileName, "COVER.TXT");
  EXPECT_EQ(l.DialAttempt, "2");
  EXPECT_EQ(l.TotalPages, "3");
  EXPECT_EQ(l.RemoteID, "+1 555 0100");
  EXPECT_EQ(l.ConnectBPS, "14400");
  EXPECT_EQ(l.Resolution, "high");
  EXPECT_EQ(l.Width, "1728");
  EXPECT_EQ(l.ErrorControl, "off");
  EXPECT_EQ(l.CurrentPage, "2");
  EXPECT_EQ(l.PageLength, "3000");
  EXPECT_EQ(l.BytesTransferred, "1000");
  // The elapsed time passed in is -1, which shows as zeros and not as a negative time.
  EXPECT_EQ(l.ElapsedTime, "00:00");
  EXPECT_EQ(l.StatusMsg, "Sending page data");
  EXPECT_TRUE(l.ShowMeter);
  // 1000 of 3000 bytes is 33.3 percent, cut to 33.
  EXPECT_EQ(l.MeterPosition, 33);
}

TEST(FaxStatusLabels, CasesByFigure) {
  // One change to the sender's figures and the one label it should alter. The label is a pointer
  // to member, so a single loop can compare a different field in each row.
  struct Case {
    const char* what;
    void (*change)(TFaxFigures&);
    int32_t elapsed, redial;
    std::string TFaxStatusLabels::*label;
    std::string expected;
  };
  // Minutes are padded with blanks to three places and seconds with a zero to two: 75 gives two
  // blanks and 1:15, 605 gives one blank and 10:05. The countdown shows the 9 passed in, not the
  // retry wait of 10 in the figures. A receiver's attempt reads 1 although the figures say 2.
  const Case cases[] = {
      {"cover page", [](TFaxFigures& f) { f.PageNumber = 0; }, -1, 0, &TFaxStatusLabels::CurrentPage, "<cover page>"},
      {"elapsed 75 s", [](TFaxFigures&) {}, 75, 0, &TFaxStatusLabels::ElapsedTime, "  1:15"},
      {"elapsed 10 min", [](TFaxFigures&) {}, 605, 0, &TFaxStatusLabels::ElapsedTime, " 10:05"},
      {"redial countdown", [](TFaxFigures& f) { f.ProgressCode = fpBusyWait; }, -1, 9,
       &TFaxStatusLabels::StatusMsg, "Busy, waiting until redial...  0:09"},
      {"user abort", [](TFaxFigures& f) { f.ProgressCode = fpCancel; }, -1, 0, &TFaxStatusLabels::StatusMsg,
       "User abort"},
      {"no text for 43", [](TFaxFigures& f) { f.ProgressCode = fpFinished; }, -1, 0, &TFaxStatusLabels::StatusMsg,
       ""},
      {"wide", [](TFaxFigures& f) { f.WideWidth = true; }, -1, 0, &TFaxStatusLabels::Width, "2048"},
      {"normal", [](TFaxFigures& f) { f.FineResolution = false; }, -1, 0, &TFaxStatusLabels::Resolution,
       "standard"},
      {"ecm", [](TFaxFigures& f) { f.ErrorCorrection = true; }, -1, 0, &TFaxStatusLabels::ErrorControl, "on"},
      {"receiver: no phone", [](TFaxFigures& f) { f.IsSender = false; }, -1, 0, &TFaxStatusLabels::PhoneNumber,
       ""},
      {"receiver: no cover", [](TFaxFigures& f) { f.IsSender = false; }, -1, 0,
       &TFaxStatusLabels::CoverFileName, ""},
      {"receiver: attempt 1", [](TFaxFigures& f) { f.IsSender = false; }, -1, 0, &TFaxStatusLabels::DialAttempt,
       "1"},
      {"receiver: no meter", [](TFaxFigures& f) { f.IsSender = false; }, -1, 0, &TFaxStatusLabels::ProgressLabel,
       "Page progress: N/A"},
  };
  for (const Case& c : cases) {
    // Fresh figures for each row, so that no change carries over into the next.
    TFaxFigures f = Sender();
    c.change(f);
    EXPECT_EQ(StatusLabelsOf(f, c.elapsed, c.redial).*c.label, c.expected) << c.what;
  }
  // A page of no bytes must leave the meter at 0 even though 1000 bytes count as sent; the share
  // cannot be worked out by dividing by the page's size.
  TFaxFigures empty = Sender();
  empty.PageBytes = 0;
  EXPECT_EQ(StatusLabelsOf(empty, -1, 0).MeterPosition, 0);
  empty.IsSender = false;
  EXPECT_FALSE(StatusLabelsOf(empty, -1, 0).ShowMeter);
}

TEST(FaxMeter, Blocks) {
  struct Case {
    int32_t width, step, min, max, position;
    TMeterBlocks expected;
  };
  // The expected values fit a drawing width four less than the full one, with a started block
  // counted as whole. For 406 that is 402: half is 201, which at a pitch of 10 makes 21 blocks,
  // and one percent is 4.02, which still makes 1. When full, 402 holds 40 blocks with 2 left over,
  // and 146 at a pitch of 8 holds 18, also with 2 left over.
  const Case cases[] = {
      {406, 10, 0, 100, 50, {21, false, 0}},
      {406, 10, 0, 100, 100, {40, true, 2}},
      {406, 10, 0, 100, 0, {0, false, 0}},
      {406, 10, 0, 100, 1, {1, false, 0}},
      {150, 8, 0, 100, 250, {18, true, 2}},  // beyond Max: full
      {406, 10, 50, 50, 60, {0, false, 0}},  // an empty range draws nothing
      {406, 0, 0, 100, 50, {0, false, 0}},   // no pitch
      {2, 10, 0, 100, 50, {0, false, 0}},    // no room
  };
  for (const Case& c : cases)
    EXPECT_EQ(MeterBlocksOf(c.width, c.step, c.min, c.max, c.position), c.expected)
        << c.width << " " << c.step << " " << c.min << ".." << c.max << " @" << c.position;
}

// Codes 1 to 3 are a sender's and 4 to 7 a receiver's. A start entry ends its line only, while an
// entry that closes a fax adds an empty line to set it off from the next. The time is passed in as
// text, so the whole entry can be compared exactly.
TEST(FaxLogText, GoldenEntries) {
  TFaxFigures s = Sender();
  s.FaxFile = "C:\\QN\\FAX-SENT\\LETTER.QFX";
  s.RemoteHangupCode = 0;
  s.LastErrorCode = -8074;
  const std::string dt = "03/12/2024 2:05:09 PM";
  EXPECT_EQ(FaxLogEntry(1, s, dt), "Transmit C:\\QN\\FAX-SENT\\LETTER.QFX to 555-0199 started at " + dt + "\r\n");
  EXPECT_EQ(FaxLogEntry(2, s, dt), "Transmit to +1 555 0100 finished OK at " + dt + " 0\r\n\r\n");
  // The error's wording is taken from ErrorCodeText, so this checks where the text stands in the
  // entry and not what it says.
  EXPECT_EQ(FaxLogEntry(3, s, dt),
            "Transmit failed at " + dt + "\r\n  (" + ErrorCodeText(-8074) + ") 0\r\n\r\n");
  EXPECT_EQ(FaxLogEntry(4, s, dt), "");  // a receiver's code from a sender

  TFaxFigures r;
  r.FaxFile = "C:\\QN\\FAX-RECV\\FAX0001.QFX";
  r.RemoteStationID = "REMOTE";
  r.LastErrorCode = -6006;
  EXPECT_EQ(FaxLogEntry(4, r, dt), "Receive C:\\QN\\FAX-RECV\\FAX0001.QFX from REMOTE started at " + dt + "\r\n");
  EXPECT_EQ(FaxLogEntry(5, r, dt), "Receive finished OK at " + dt + "\r\n\r\n");
  EXPECT_EQ(FaxLogEntry(6, r, dt), "Receive skipped at " + dt + "\r\n\r\n");
  EXPECT_EQ(FaxLogEntry(7, r, dt), "Receive failed at " + dt + "\r\n  (" + ErrorCodeText(-6006) + ")\r\n\r\n");
  // The reverse of the check above: a sender's code gives nothing for a receiver's figures.
  EXPECT_EQ(FaxLogEntry(1, r, dt), "");
  r.FaxFile.clear();  // a call that ended before it had a file
  EXPECT_EQ(FaxLogEntry(4, r, dt), "Receive call from REMOTE started at " + dt + "\r\n");
  // With neither a file nor a station name, both parts drop out without leaving a stray "from" or
  // a double blank.
  r.RemoteStationID.clear();
  EXPECT_EQ(FaxLogEntry(4, r, dt), "Receive call started at " + dt + "\r\n");
}

// A call the far end ended carries -6005 as a cancel does; the failure is
// told as what happened, with how far the fax came, where a cancel keeps
// its own text.
TEST(FaxLogText, ACallTheFarEndEndedIsToldAsSuch) {
  const std::string dt = "03/12/2024 2:05:09 PM";
  // "Page" follows the total and not the count reached: 0 of 1 page, but 1 of 2 pages. The last
  // row has the same counts as the first and differs only in RemoteEnded, which alone decides
  // between the two texts.
  struct {
    bool sender, remoteEnded;
    int32_t confirmed, inCall;
    std::string told;
  } cases[] = {
      {false, true, 1, 2, "The other fax machine ended the call: 1 of 2 pages received"},
      {true, true, 0, 1, "The other fax machine ended the call: 0 of 1 page sent"},
      {true, true, 2, 3, "The other fax machine ended the call: 2 of 3 pages sent"},
      {false, false, 1, 2, "Cancel requested"},  // the user's cancel
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    TFaxFigures f = c.sender ? Sender() : TFaxFigures{};
    f.IsSender = c.sender;
    f.LastErrorCode = -6005;
    f.RemoteEnded = c.remoteEnded;
    f.PagesConfirmed = c.confirmed;
    f.PagesInCall = c.inCall;
    EXPECT_EQ(FaxFailureText(f), c.told);
    // A failure is code 3 for a sender and 7 for a receiver. Finding the text in its brackets
    // shows that the log tells the same reason as FaxFailureText.
    const std::string entry = FaxLogEntry(c.sender ? 3 : 7, f, dt);
    EXPECT_NE(entry.find("  (" + c.told + ")"), std::string::npos) << entry;
  }
}

// Each way a call can fail is told as what it is, with how far the fax
// came: never an empty text (a full disk has no error text of its own),
// never "0 of 0 pages", and a page kept cut off in the file is named.
TEST(FaxLogText, FailuresAreToldAsWhatTheyAre) {
  // Every row is a receiver's, and a row sets only the figures its failure needs; the rest stay at
  // their defaults, which is how the text without any page count is reached.
  struct {
    const char* name;
    bool sender;
    int32_t code;
    std::function<void(TFaxFigures&)> set;
    std::string told;
  } cases[] = {
      {"far end, no page yet", false, -6005, [](TFaxFigures& f) { f.RemoteEnded = true; },
       "The other fax machine ended the call before any page arrived"},
      {"modem gone mid-page", false, -6006,
       [](TFaxFigures& f) {
         // One page is confirmed and the second was cut off, so the text has both a count, in the
         // singular, and the number of the incomplete page.
         f.PortLost = true;
         f.PagesConfirmed = f.PagesInCall = 1;
         f.IncompletePage = 2;
       },
       "The modem went away (its port was closed or unplugged): 1 page received; page 2 is incomplete in the file"},
      {"modem gone while waiting", false, -6006, [](TFaxFigures& f) { f.PortLost = true; },
       "The modem went away (its port was closed or unplugged)"},
      {"disk full", false, -112,
       [](TFaxFigures& f) {
         // The page that found no room is the one after the two confirmed, and it is named apart
         // from them because those two are kept.
         f.PagesConfirmed = f.PagesInCall = 2;
         f.UnstoredPage = 3;
       },
       "The disk is full: page 3 could not be stored; 2 pages received before it are kept"},
      {"cancel mid-page", false, -6005, [](TFaxFigures& f) { f.IncompletePage = 1; },
       "Cancel requested; page 1 is incomplete in the file"},
      {"error without a text", false, -9999, [](TFaxFigures&) {}, "Error -9999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFaxFigures f = c.sender ? Sender() : TFaxFigures{};
    f.IsSender = c.sender;
    f.LastErrorCode = c.code;
    // Runs last, on top of the side and code already set, so a row's own figures have the final
    // word.
    c.set(f);
    EXPECT_EQ(FaxFailureText(f), c.told);
  }
}

}  // namespace
