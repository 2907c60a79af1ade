/*
 * Runs a receiving fax engine on a COM port and records what it reports by window message. The
 * constructor sets up the engine and a window whose handler answers the accept and name requests
 * and stores the other reports under lock_. Start opens the port and launches the session, and the
 * wait functions watch the stored results. ExpectSamePages then compares a received file with the
 * pages TPages built.
 */
#include "receive_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fax/port_dispatcher.h"
#include "pty_line.h"

TReceiveHarness::TReceiveHarness(int port, TFaxClass faxClass) : port(port) {
  engine.Session.FaxClass = faxClass;
  engine.Session.StationId = "QUILLION TEST";
  engine.OneFax = true;
  engine.Session.Flags = sfExitOnError;
  window_ = CreateMessageWindow([this](HWND, uint32_t msg, WPARAM w, LPARAM) -> LRESULT {
    std::lock_guard<std::mutex> guard(lock_);
    TFaxFigures reported;
    TakeFaxReport(engine, msg, w, reported);
    switch (msg) {
      case FaxMsgAccept: return accept ? 1 : 0;
      case FaxMsgName: {
        // The counter rises before use, so the first file is FAX1.QFX; a set nameTaken leaves the
        // counter alone.
        std::string name = nameTaken.empty() ? folder.Path("FAX" + std::to_string(++named) + ".QFX") : nameTaken;
        SetReceivedFileName(engine, name);
        files.push_back(name);
        return 0;
      }
      case FaxMsgStatus: statuses.push_back(reported.ProgressCode); return 0;
      case FaxMsgLog:
        logs.push_back(static_cast<int>(w));
        logFigures.push_back(reported);
        return 0;
      case FaxMsgError:
        // WPARAM is unsigned; going through intptr_t brings back a negative code such as -6006.
        errors.push_back(static_cast<int32_t>(static_cast<intptr_t>(w)));
        errorFigures.push_back(reported);
        return 0;
      case FaxMsgFinish:
        finished = true;
        finishCode = static_cast<int32_t>(static_cast<intptr_t>(w));
        return 0;
      default: return 0;
    }
  });
  engine.Session.Window = window_;
}

TReceiveHarness::~TReceiveHarness() {
  if (handle > 0) {
    // The session uses the port and reports to the window, so it is cancelled and given up to 20
    // seconds to finish before either goes.
    if (!finished) {
      RequestFaxCancel(engine);
      WaitFinished(20000);
    }
    ClosePortSlot(handle);
  }
  DestroyWindow(window_);
}

bool TReceiveHarness::Start() {
  if (OpenPortSlot(handle, "COM" + std::to_string(port), 19200, 0, 8, 1, 8192, 8192) != 0) return false;
  engine.Session.Port = handle;
  StartFaxSession(engine, ReceiveFaxStart, ReceiveFaxHandler);
  return true;
}

bool TReceiveHarness::WaitFinished(int timeoutMs) { return WaitFor([&] { return finished; }, timeoutMs); }

bool TReceiveHarness::WaitStatus(uint16_t code, int timeoutMs) {
  return WaitFor(
      [&] {
        std::lock_guard<std::mutex> guard(lock_);
        // Searches the whole history, so a code reported before this call ends the wait at once.
        return std::find(statuses.begin(), statuses.end(), code) != statuses.end();
      },
      timeoutMs);
}

std::vector<int> TReceiveHarness::Logs() {
  std::lock_guard<std::mutex> guard(lock_);
  return logs;
}

TPages::TPages(bool fine) {
  file = folder.Path("source.qfx");
  MakeQfxPages(file, 2, fine ? 120 : 60, !fine);
  for (int p = 1; p <= 2; ++p) streams.push_back(QfxPageStream(file, p));
}

void ExpectSamePages(const std::string& received, const TPages& sent, int pages) {
  TQfxPageHeader header{};
  EXPECT_EQ(FindQfxPage(received, pages, header), 0) << received;
  EXPECT_NE(FindQfxPage(received, pages + 1, header), 0) << "more pages than sent";
  for (int p = 1; p <= pages; ++p) {
    EXPECT_EQ(QfxPageStream(received, p), sent.streams[static_cast<size_t>(p - 1)]) << "page " << p;
    if (HaveTool("g3topbm")) {
      TTempFolder scratch;
      TTestImage a = DecodeWithG3topbm(received, p, scratch);
      TTestImage b = DecodeWithG3topbm(sent.file, p, scratch);
      // Without this, two decodes that both came out empty could pass as equal.
      EXPECT_GT(a.height, 0);
      EXPECT_TRUE(a == b) << "page " << p << " differs";
    }
  }
}
