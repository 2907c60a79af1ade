// A modem line for tests: a pseudo-terminal whose slave side the port under
// test opens (through QN_COM<n>) and whose master side the test holds as
// the modem's end.
#ifndef QN_TESTS_FAX_PTY_LINE_H
#define QN_TESTS_FAX_PTY_LINE_H

#include <cstdint>
#include <functional>
#include <string>

class TPtyLine {
 public:
  // Opens the pty and points QN_COM<port> at its slave.
  explicit TPtyLine(int port);
  ~TPtyLine();
  TPtyLine(const TPtyLine&) = delete;
  TPtyLine& operator=(const TPtyLine&) = delete;

  bool Ok() const { return master_ >= 0; }
  int Master() const { return master_; }
  int Slave() const { return slave_; }
  const std::string& SlavePath() const { return path_; }
  int Port() const { return port_; }

  // Writes bytes as the modem.
  void Send(const std::string& bytes);
  // Reads what the port wrote until count bytes came or 10 s passed.
  std::string Receive(size_t count, int timeoutMs = 10000);
  // Reads until the text ends with `end` (or 10 s passed).
  std::string ReceiveUntil(const std::string& end, int timeoutMs = 10000);
  // Whatever arrives within the time.
  std::string Drain(int timeoutMs);
  // Closes the modem's end: the far side hangs up.
  void HangUp();

 private:
  int port_;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Waits (pumping the calling thread's messages) until done() holds or 10 s
// passed; answers done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000);

#endif  // QN_TESTS_FAX_PTY_LINE_H
