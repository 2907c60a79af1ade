/*
 * Stands in for the program around a sending engine: a message window answers the engine's request
 * for a fax and records what it reports. The window is made first, because the engine is created
 * with its handle. Next must come before Start or Run, or the first request finds no number and
 * gets nothing.
 */
#include "send_harness.h"

#include "fax/port_dispatcher.h"
#include "pty_line.h"

TSendHarness::TSendHarness(int com) {
  window = CreateMessageWindow([this](HWND, uint32_t m, WPARAM w, LPARAM) -> LRESULT {
    // The engine posts its reports with the figures of their moment.
    TFaxFigures figures;
    const bool reported = TakeFaxReport(*engine, m, w, figures);
    switch (m) {
      case FaxMsgNextFile:
        // Every request is counted, so only the first can hand out the fax.
        if (nextCalls++ == 0 && !number.empty()) {
          SetNextFax(*engine, number, faxFile, coverFile);
          return 1;
        }
        return 0;
      case FaxMsgLog:
        logs.push_back(static_cast<int>(w));
        logFigures.push_back(figures);
        return 0;
      case FaxMsgError:
        errors.push_back(static_cast<int16_t>(w));
        return 0;
      case FaxMsgStatus: {
        const auto code = static_cast<uint16_t>(reported ? figures.ProgressCode : engine->Session.StatusCode);
        statuses.push_back(code);
        if (onStatus) onStatus(code);
        return 0;
      }
      case FaxMsgFinish:
        finished = true;
        // The low 16 bits are read as signed, so E071h gives -8079.
        finishCode = static_cast<int16_t>(w);
        return 0;
      default:
        return 0;
    }
  });
  openResult = OpenPortSlot(port, "COM" + std::to_string(com), 19200, 0, 8, 1, 8192, 8192);
  CreateSendFaxEngine(engine, "TEST STATION", window);
  engine->Session.Port = port;
  engine->Session.FaxClass = fcClass1;
}

TSendHarness::~TSendHarness() {
  if (port > 0) ClosePortSlot(port);
  JoinEndedPortThreads();
  // The window goes last, after the port is closed, since the engine reports to it.
  DestroyWindow(window);
}

void TSendHarness::Next(const std::string& n, const std::string& f, const std::string& c) {
  number = n;
  faxFile = f;
  coverFile = c;
}

int32_t TSendHarness::Start() { return StartFaxSession(*engine, SendFaxStart, SendFaxHandler); }

int32_t TSendHarness::Run(int timeoutMs) {
  Start();
  if (!WaitFor([this] { return finished; }, timeoutMs)) return 1;
  return finishCode;
}
