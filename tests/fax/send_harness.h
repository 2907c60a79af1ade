// A sending engine on a port for tests, with a message window standing in
// for the fax component: it hands out one fax, keeps the log codes, errors
// and status codes the engine reports, and the finish.
#ifndef QN_TESTS_FAX_SEND_HARNESS_H
#define QN_TESTS_FAX_SEND_HARNESS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fax/send_fax.h"

struct TSendHarness {
  // Opens COM<com> (8,192-byte buffers) and makes the engine (Class 1,
  // ExitOnError off).
  explicit TSendHarness(int com);
  ~TSendHarness();
  TSendHarness(const TSendHarness&) = delete;
  TSendHarness& operator=(const TSendHarness&) = delete;

  // The fax the first FaxMsgNextFile hands out.
  void Next(const std::string& number, const std::string& faxFile, const std::string& coverFile = "");
  int32_t Start();
  // Starts and waits (pumping) for the finish: its code, or 1 after the
  // time-out.
  int32_t Run(int timeoutMs = 60000);

  std::unique_ptr<TSendFaxEngine> engine;
  HWND window = 0;
  int16_t port = 0;
  int32_t openResult = -1;
  std::string number, faxFile, coverFile;
  int nextCalls = 0;
  std::vector<int> logs, errors;
  std::vector<uint16_t> statuses;
  std::vector<TFaxFigures> logFigures;  // the figures of each log report
  std::function<void(uint16_t)> onStatus;
  bool finished = false;
  int32_t finishCode = 0;
};

#endif  // QN_TESTS_FAX_SEND_HARNESS_H
