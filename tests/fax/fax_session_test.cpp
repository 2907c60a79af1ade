// The fax session: status texts, header tags, the next-fax hand-over, the
// id filters, a start on a port without trigger slots, and the reports
// posted to a window that has not drawn them yet.
#include "fax/fax_session.h"

#include <gtest/gtest.h>

#include <vector>

#include "fax/port_dispatcher.h"
#include "platform/core/datetime.h"
#include "pty_line.h"

namespace {

TEST(FaxSession, StatusTexts) {
  EXPECT_EQ(StatusTextOf(1), "Initializing modem for fax processing");
  EXPECT_EQ(StatusTextOf(28), "Got Class 2 FHNG code");
  EXPECT_EQ(StatusTextOf(42), "User abort");
  EXPECT_EQ(StatusTextOf(44), "The other fax machine ended the call");
  EXPECT_EQ(StatusTextOf(45), "The call failed");
  for (int code : {0, 8, 19, 29, 39, 43, 46, -1}) EXPECT_EQ(StatusTextOf(code), "") << code;
}

struct TPageCase {
  int coverCount;
  bool sendingCover;
  int pageNumber;
  const char* expected;
};

TEST(FaxSession, HeaderPageTagsCountTheCoverPage) {
  const TPageCase cases[] = {
      {1, true, 0, "1 of 4"}, {1, false, 1, "2 of 4"}, {1, false, 3, "4 of 4"},
      {0, false, 1, "1 of 3"}, {0, false, 3, "3 of 3"},
  };
  for (const TPageCase& c : cases) {
    TFaxEngine e;
    e.Session.PageCount = 3;
    e.Session.CoverCount = c.coverCount;
    e.Session.SendingCover = c.sendingCover;
    e.Session.PageNumber = c.pageNumber;
    EXPECT_EQ(ExpandHeaderTags(e, "$P of $N"), c.expected);
  }
}

TEST(FaxSession, HeaderTagsAreExpandedOnce) {
  TFaxEngine e;
  e.Session.HeaderSender = "Ann $F";  // a value holding a tag stays as it is
  e.Session.HeaderRecipient = "Bob";
  e.Session.HeaderTitle = "Offer";
  e.Session.StationId = "+49 30 1234";
  e.Session.PageNumber = 2;
  e.Session.PageCount = 2;
  EXPECT_EQ(ExpandHeaderTags(e, "$f $R $s $I $p of $N"), "Ann $F Bob Offer +49 30 1234 2 of 2");
  EXPECT_EQ(ExpandHeaderTags(e, "$P/$N"), "2");  // a tag runs to the next space
  EXPECT_EQ(ExpandHeaderTags(e, "a $X b $ c $"), "a  b  c ");
  std::string before = DateToStr(Now());
  std::string dated = ExpandHeaderTags(e, "$D");
  EXPECT_TRUE(dated == before || dated == DateToStr(Now()));
  EXPECT_FALSE(ExpandHeaderTags(e, "$T").empty());
  e.Session.HeaderTitle = std::string(300, 'x');
  EXPECT_EQ(ExpandHeaderTags(e, "$S").size(), 255u);
}

TEST(FaxSession, NextFaxAndIds) {
  TFaxEngine e;
  SetNextFax(e, std::string(50, '5'), "fax-sent/letter.qfx", "cover.txt");
  EXPECT_EQ(e.Session.PhoneNumber, std::string(40, '5'));
  EXPECT_EQ(e.Session.FaxFile, "FAX-SENT/LETTER.QFX");
  EXPECT_EQ(e.Session.CoverFile, "COVER.TXT");
  SetReceivedFileName(e, "FAX0001.QFX");
  EXPECT_EQ(e.Session.FaxFile, "FAX0001.QFX");
  EXPECT_EQ(SafeStationId("My \"Fax\"\r\nAT+FCLASS=0 and more"), "My FaxAT+FCLASS=0 an");
  EXPECT_EQ(SafeRemoteId(std::string("Far\x01\x1b[2J end", 12)), "Far[2J end");
}

TEST(FaxSession, StartWithoutTriggerSlotsReportsAndFinishes) {
  TPtyLine line(31);
  ASSERT_TRUE(line.Ok());
  int16_t port = 0;
  ASSERT_EQ(OpenPortSlot(port, "COM31", 19200, 0, 8, 1, 8192, 8192), 0);
  while (NewTimerTrigger(port) > 0) {
  }
  std::vector<std::pair<uint32_t, int>> got;
  HWND window = CreateMessageWindow([&](HWND, uint32_t m, WPARAM w, LPARAM) -> LRESULT {
    got.emplace_back(m, static_cast<int>(static_cast<intptr_t>(w)));
    return 0;
  });
  TFaxEngine e;
  e.Session.Port = port;
  e.Session.Window = window;
  static bool started = false;
  started = false;
  EXPECT_EQ(StartFaxSession(e, [](TFaxEngine&) { started = true; }, [](uint32_t, uint16_t, uint16_t, int32_t) {}),
            -5001);
  EXPECT_FALSE(started);
  ASSERT_TRUE(WaitFor([&] { return got.size() == 2; }));
  EXPECT_EQ(got[0], std::make_pair(FaxMsgError, -5001));
  EXPECT_EQ(got[1], std::make_pair(FaxMsgFinish, -5001));
  EXPECT_EQ(FaxEngineOfPort(port), nullptr);
  DestroyWindow(window);
  ClosePortSlot(port);
}

// Reports wait for the window with the figures of their moment; a plain
// status behind a plain status not yet taken replaces it, while a first or
// last status, a log entry and an error each keep their place.
TEST(FaxSession, ReportsKeepTheirFiguresAndUndrawnStatusesGiveWayToNewer) {
  TFaxEngine e;
  std::vector<std::pair<uint32_t, int32_t>> got;  // message, progress code of its figures
  HWND window = CreateMessageWindow([&](HWND, uint32_t m, WPARAM w, LPARAM) -> LRESULT {
    TFaxFigures figures;
    EXPECT_TRUE(TakeFaxReport(e, m, w, figures)) << m;
    got.emplace_back(m, figures.ProgressCode);
    return 0;
  });
  e.Session.Window = window;
  const auto report = [&](uint16_t code, auto send) {
    e.Session.StatusCode = code;
    send();
  };
  report(fpWaiting, [&] { SendFaxStatus(e, true, false); });
  report(fpAnswer, [&] { SendFaxStatus(e, false, false); });
  report(fpIncoming, [&] { SendFaxStatus(e, false, false); });
  report(fpGetPage, [&] { SendFaxLog(e, lcReceiveStart); });
  report(fpGetPageResult, [&] { SendFaxStatus(e, false, false); });
  report(fpCheckMorePages, [&] { SendFaxStatus(e, false, false); });
  report(fpCancel, [&] { ReportFaxError(e, -6005); });
  report(fpFinished, [&] { SendFaxStatus(e, false, true); });
  EXPECT_TRUE(got.empty());  // nothing waited for the window
  PumpThreadMessages();
  const std::vector<std::pair<uint32_t, int32_t>> expected = {
      {FaxMsgStatus, fpWaiting},        {FaxMsgStatus, fpIncoming}, {FaxMsgLog, fpGetPage},
      {FaxMsgStatus, fpCheckMorePages}, {FaxMsgError, fpCancel},    {FaxMsgStatus, fpFinished}};
  EXPECT_EQ(got, expected);
  {
    std::lock_guard<std::mutex> guard(e.ReportLock);
    EXPECT_TRUE(e.Reports.empty());
  }
  // A status posted after the window drew the last one is drawn too.
  got.clear();
  report(fpGetHangup, [&] { SendFaxStatus(e, false, false); });
  PumpThreadMessages();
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, int32_t>>{{FaxMsgStatus, fpGetHangup}}));
  DestroyWindow(window);
}

}  // namespace
