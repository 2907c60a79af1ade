// A scripted fax modem for tests: the far end of a pseudo-terminal that
// reads AT command lines and answers them through a responder, plays the
// Class 1 data phases as a modem does (after a CONNECT to "AT+FTH=" it
// takes HDLC frames until DLE ETX, answering CONNECT after a non-final
// frame and OK after the final one; after a CONNECT to "AT+FTM=" it takes
// page data until DLE ETX and answers OK), and keeps what it was sent.
#ifndef QN_TESTS_FAX_SCRIPT_MODEM_H
#define QN_TESTS_FAX_SCRIPT_MODEM_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pty_line.h"

class TScriptModem {
 public:
  // Gets each command line (without its CR) and answers the bytes to send
  // back (may be empty: silence).
  using TResponder = std::function<std::string(const std::string& command)>;

  TScriptModem(int port, TResponder responder);
  ~TScriptModem();
  TScriptModem(const TScriptModem&) = delete;
  TScriptModem& operator=(const TScriptModem&) = delete;

  bool Ok() const { return line_.Ok(); }
  // Echoes command lines while set ("ATE0" clears it, "ATE1" sets it).
  std::atomic<bool> Echo{false};

  std::vector<std::string> Commands() const;
  // The frames sent after "AT+FTH=" (DLE doubling undone, without DLE ETX).
  std::vector<std::string> Frames() const;
  // Each data phase after "AT+FTM=" (DLE doubling undone).
  std::vector<std::string> DataPhases() const;
  // Writes bytes to the port under test.
  void Send(const std::string& bytes) { line_.Send(bytes); }
  // Closes the line: the port sees the far end go away.
  void HangUp();

 private:
  void Run();

  TPtyLine line_;
  TResponder responder_;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::vector<std::string> commands_, frames_, data_;
  std::thread thread_;
};

// A Class 1 frame as a modem delivers it: FF, 03 (or 13 when final), the
// bytes, two check bytes, with every DLE doubled, then DLE ETX.
std::string ModemFrame(const std::string& body, bool final);
// "\r\nCONNECT\r\n" + frame + "\r\nOK\r\n".
std::string ModemFrameReply(const std::string& body, bool final);
// A DIS body: FCF 80 then the three octets.
std::string DisBody(uint8_t octet1, uint8_t octet2, uint8_t octet3);

// A millisecond clock for the fax layers that runs `factor` times faster
// than real time while the scope lasts.
class TFastClockScope {
 public:
  explicit TFastClockScope(int factor);
  ~TFastClockScope();
};

#endif  // QN_TESTS_FAX_SCRIPT_MODEM_H
