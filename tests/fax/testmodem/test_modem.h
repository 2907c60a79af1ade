// A fax modem for tests: spandsp's T.31 Class 1 modem emulator behind a
// pseudo-terminal per modem line. The port under test opens the slave side
// (through QN_COM<n>); bytes written there reach the emulator's AT
// interpreter, and its answers come back. Calls carry audio in real time,
// in 20 ms blocks, either to a spandsp fax terminal at the far end (calling
// or answering, sending or receiving a TIFF, V.27ter/V.29/V.17 as chosen,
// ECM off) or to a second emulator line (back-to-back modems, for a peer
// program such as efax on the second pty). Dialling plays scripted
// outcomes; Ring() offers an incoming call. Everything runs on one thread
// that the modem owns.
//
// Built without spandsp, Available() says so and nothing else works.
#ifndef QN_TESTS_FAX_TESTMODEM_TEST_MODEM_H
#define QN_TESTS_FAX_TESTMODEM_TEST_MODEM_H

#include <memory>
#include <string>
#include <vector>

// Modulation bits of the far end (as spandsp counts them).
inline constexpr int kFarV27ter = 1, kFarV29 = 2, kFarV17 = 4;

struct TFarFax {
  bool Sends = false;        // sends TiffFile; otherwise receives into it
  std::string TiffFile;
  int Modems = kFarV27ter | kFarV29 | kFarV17;
  std::string Ident = "FAR END";
  // White noise added to the call's audio both ways while a side sends
  // (silence stays silent), in dBm0, from spandsp's noise generator with a
  // fixed seed; 0: a clean line.
  double NoiseDbm0 = 0;
  int NoiseSeed = 1234567;  // the noise generator's seed: another seed, another noise
  // A sending far end's page (2 or later) drowned on its way: once the
  // page before it is confirmed, the page's signal is let through for
  // 0.3 s (the modem trains on it) and then buried under loud noise
  // (fixed seed) until it ends. The rows under the noise are lost; the
  // frames after the page come through clean.
  int DrownedPage = 0;
  // A sending far end whose post-page command for this page (1-based; 0:
  // none) waits for an answer held back: the terminal's command to send
  // it (its next AT+FTH) reaches the modem only HeldAnswerMs later (what
  // the terminal sends meanwhile waits too), as a receiver slow to answer
  // would.
  int HeldAnswerPage = 0;
  int HeldAnswerMs = 0;
  // A sending far end that goes silent in this page (1-based; 0: never):
  // SilentAfterMs of the page's signal reach the line (its training
  // included), then nothing more comes from the far end, no carrier and no
  // frame, for the rest of the call.
  int SilentPage = 0;
  int SilentAfterMs = 0;
};

enum TDialOutcome { doAnswer, doBusy, doNoDialTone, doNoAnswer, doVoice };

struct TFarResult {
  bool Done = false;       // the far terminal reached the end of its call
  int Completion = -1;     // spandsp's completion code, 0 = success
  int PagesReceived = 0;
  int PagesSent = 0;
  int BitRate = 0;
  std::string RemoteIdent;  // the ident our side sent
};

class TTestModem {
 public:
  // True when spandsp is there; otherwise why not.
  static bool Available(std::string& why);

  // A modem line on QN_COM<port>. A second line (secondPort > 0) makes
  // back-to-back modems: dialling on either line rings the other.
  explicit TTestModem(int port, int secondPort = 0);
  ~TTestModem();
  TTestModem(const TTestModem&) = delete;
  TTestModem& operator=(const TTestModem&) = delete;

  bool Ok() const;
  // The device path of a line's pty slave (0 first, 1 second).
  std::string SlavePath(int line = 0) const;

  // Set before the call.
  void SetFarFax(const TFarFax& far);
  // One outcome per dial command; the last one repeats (default: answer).
  void SetOutcomes(const std::vector<TDialOutcome>& outcomes);
  // Offers an incoming call on the first line: RING every 3 s until the
  // line answers; the far fax terminal then calls.
  void Ring();

  std::vector<std::string> DialStrings() const;
  TFarResult FarResult() const;
  // Waits (without pumping) until the far terminal is done.
  bool WaitFarDone(int timeoutMs) const;
  // Waits (without pumping) until the second line has been told RING: a
  // program started to answer a call wants the line ringing first.
  bool WaitSecondLineRang(int timeoutMs) const;
  // Drops the line as if the far end went away (the far terminal stops).
  void DropCall();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

#endif  // QN_TESTS_FAX_TESTMODEM_TEST_MODEM_H
