// A receiving engine on a port for tests, with a message window on the test
// thread standing in for the fax component: it accepts or refuses calls,
// names the files in a private folder (or hands out a name already taken),
// and keeps the log codes, errors and the finish the engine reports.
#ifndef QN_TESTS_FAX_RECEIVE_HARNESS_H
#define QN_TESTS_FAX_RECEIVE_HARNESS_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fax/receive_fax.h"
#include "fax_image_support.h"

class TReceiveHarness {
 public:
  // The engine: OneFax, ExitOnError, station id "QUILLION TEST".
  TReceiveHarness(int port, TFaxClass faxClass);
  ~TReceiveHarness();
  TReceiveHarness(const TReceiveHarness&) = delete;
  TReceiveHarness& operator=(const TReceiveHarness&) = delete;

  // Opens COM<port> and starts the session; false when the port did not open.
  bool Start();
  // Waits (pumping) for the finish.
  bool WaitFinished(int timeoutMs = 60000);
  // Waits (pumping) for a status report of the code (the engine reports
  // its status while it waits for a call only with ConstantStatus set).
  bool WaitStatus(uint16_t code, int timeoutMs = 30000);
  std::vector<int> Logs();

  TTempFolder folder;
  TReceiveFaxEngine engine;
  int port = 0;
  int16_t handle = 0;
  bool accept = true;
  std::string nameTaken;  // handed out as the name when set
  int named = 0;
  std::vector<std::string> files;
  std::vector<int> logs;
  std::vector<int32_t> statuses;  // the progress code of each status report
  std::vector<TFaxFigures> logFigures;  // the figures of each log report
  std::vector<TFaxFigures> errorFigures;  // ... and of each error report
  std::vector<int32_t> errors;
  bool finished = false;
  int32_t finishCode = 1;

 private:
  HWND window_ = 0;
  std::mutex lock_;
};

// Two pages of different patterns (fine or normal), as a far end sends them.
struct TPages {
  explicit TPages(bool fine);
  TTempFolder folder;
  std::string file;                  // the QFX file
  std::vector<std::string> streams;  // each page's coded data
};

// The pages of a received file equal the pages sent, byte for byte, and
// (where g3topbm is there) pixel for pixel.
void ExpectSamePages(const std::string& received, const TPages& sent, int pages);

#endif  // QN_TESTS_FAX_RECEIVE_HARNESS_H
