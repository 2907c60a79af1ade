// A fax modem simulator on a pseudo-terminal, for the fax engine's tests.
//
// It plays the modem's side of the line (the pty master) on its own thread:
// AT commands in, result codes, reports and data out. Three personalities:
//   - Class 2 and Class 2.0: the modem runs T.30 itself; the simulator plays
//     the service dialogue (+FCLASS, +FLID/+FLI, +FDIS/+FIS, +FDCC/+FCC,
//     +FCR, +FAA, +FLO, +FNR, ATD, ATA, +FDT, +FET, +FDR, +FKS) and the
//     reports (+FCON/+FCO, +FDIS/+FIS, +FCSI/+FCI, +FDCS/+FCS, +FTSI/+FTI,
//     +FPTS/+FPS, +FET, +FHNG/+FHS) of a far end whose answers come from the
//     script. Data towards the terminal follows a DC2 from it, data from the
//     terminal follows an XON (Class 2); DLE is doubled both ways.
//   - Class 1: the modem carries HDLC frames and page data; the simulator
//     plays the far T.30 station frame by frame, with scripted answers
//     (canned frames, FTT, RTN, RTP, DCN, ERROR, silence, a dropped line).
//   - Random: every command gets random bytes, lines or frames from a seeded
//     generator (the bad-input test).
//
// Bytes are kept as the line carried them: pages the terminal sent are kept
// without DLE doubling but in the bit order they came in. Pages the script
// gives for the far end to send are in file order (least significant bit
// first); Class 2 delivers them bit-reversed, Class 2.0 and Class 1 as they
// are, which is what a receiver expects of each class.
#ifndef QN_TESTS_FAX_SIMMODEM_H
#define QN_TESTS_FAX_SIMMODEM_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pty_line.h"

// How a dial ends.
enum class TSimDial { Answer, Busy, NoDialTone, NoCarrier, Voice, NoAnswer };

// One scripted Class 1 answer of the far end.
struct TSimStep {
  enum TKind {
    Frame,      // "CONNECT", the frame (with FCS) and DLE ETX, then "OK"
    Data,       // "CONNECT", data bytes and DLE ETX, then "NO CARRIER"
    Raw,        // the text as it stands
    Error,      // "ERROR"
    Silence,    // nothing at all
    DropLine,   // the line goes dead
  };
  TSimStep() = default;
  TSimStep(TKind kind, std::string bytes = {}, bool repeat = false)
      : Kind(kind), Bytes(std::move(bytes)), Repeat(repeat) {}
  TKind Kind = Silence;
  std::string Bytes;     // the frame (address to last FIF octet), data or text
  bool Repeat = false;   // stays at the head of its queue
};

// Canned HDLC frames (address, control, FCF, FIF; no FCS).
namespace simframe {
inline constexpr uint8_t kDIS = 0x80, kCSI = 0x40, kDCS = 0x82, kTSI = 0x42, kCFR = 0x84, kFTT = 0x44,
                         kMCF = 0x8C, kRTN = 0x4C, kRTP = 0xCC, kMPS = 0x4E, kEOP = 0x2E, kDCN = 0xFA;
std::string Make(uint8_t fcf, const std::string& info, bool final);
// An identifier frame (CSI or TSI): 20 characters, space-padded, last first.
std::string Id(uint8_t fcf, const std::string& id);
// DIS with the second and third data octets given.
std::string Dis(uint8_t second, uint8_t third);
// DCS of a sender: the modulation bits of the second octet (0x20 V.17 14400,
// 0x04 V.29 9600, ...), fine and wide as given.
std::string Dcs(uint8_t rateBits, bool fine, bool wide);
// A one-octet control frame.
std::string Control(uint8_t fcf);
}  // namespace simframe

struct TSimScript {
  bool Echo = false;                           // echo commands until ATE0
  std::string ClassList = "0,1,2,2.0";         // answer to AT+FCLASS=?
  std::string Modulations = "24,48,72,96,121,145";  // answer to AT+FTM=? / AT+FRM=?
  // Replies that replace the simulator's own for commands beginning with the
  // key (upper case, "AT" included); each is used once unless it ends the
  // map entry's vector, which then stays.
  std::map<std::string, std::vector<std::string>> Replies;
  std::vector<TSimDial> DialResults{TSimDial::Answer};  // per dial; the last repeats
  // Rings sent once the simulator has answered a command beginning with it
  // (the terminal is then waiting for a call).
  std::string RingAfter;
  int RingAfterNth = 1;  // ... the n-th such command
  int Rings = 1;

  // The far end.
  std::string RemoteId = "SIM REMOTE 1";
  std::string RemoteCaps = "1,5,0,2,0,0,0,0";     // +FDIS / +FIS values
  std::string SessionParams = "1,5,0,2,0,0,0,0";  // +FDCS / +FCS values
  std::vector<int> PageStatus;   // status per page the terminal sends (Class 2/2.0), 1 when none left
  int HangupCode = 0;
  // Pages the far end sends (file bit order), with their resolution, and the
  // status it expects the terminal to take per delivery (any status but 1,
  // 3 or 5 makes it send the same page again).
  std::vector<std::string> IncomingPages;
  bool IncomingFine = false;
  uint8_t IncomingRate = 0x20;  // Class 1 DCS modulation bits
  int TrainingFaults = 0;       // Class 1 training checks the far end sends as noise
  // Class 1 training checks (after the faulty ones) broken by a lone
  // non-zero byte every 300: well under a tenth non-zero, but no second of
  // zeros in a row at any rate.
  int TrainingSpikes = 0;
  // Class 1 training checks after a page answered RTN that the far end
  // sends as noise (the line that garbled the page garbles the retrain);
  // answered FTT, it sends its DCS and a check again.
  int RetrainFaults = 0;
  // Class 1 training checks the modem misses, one answer to "AT+FRM=" each
  // ("+FCERROR": it heard the sender's frames instead; "NO CARRIER"); the
  // far end, with no answer to its check, sends its TSI and DCS again and
  // another check.
  std::deque<std::string> MissedTrainings;
  // Class 1 pages the modem misses, one answer to "AT+FRM=" each: the far
  // end sent the page and goes on with its post-page frame; answered RTN,
  // it trains again and sends the page again.
  std::deque<std::string> MissedPages;
  // Class 1: the far end gives up on a page the terminal answered RTN and
  // ends the call (DCN) instead of training again.
  bool HangUpOnRtn = false;
  // Class 1: the terminal's answer to this page (1-based; 0: none) comes
  // after the far end gave up waiting for it and hung up: the modem
  // answers the terminal's "AT+FTH=3" for it with NO CARRIER, then ERROR.
  int LateAnswerPage = 0;
  // Class 1: the far end hangs up in the exchange after this incoming page
  // (1-based; 0: never), at the terminal's HangUpAtCommand-th receive or
  // send command after the page's data (0: the first; a command the
  // terminal gives again counts again). The modem answers that command with
  // HangUpConnects CONNECTs, then NO CARRIER, and every receive or send
  // command after it with HangUpThen ("ERROR", or nothing at all when
  // empty). A data receive's CONNECT is followed by DLE ETX, as a modem
  // ends the data of a carrier it lost.
  int HangUpAfterPage = 0;
  int HangUpAtCommand = 0;
  int HangUpConnects = 1;
  std::string HangUpThen = "ERROR";
  // The far end stops in the middle of a page (1-based; 0: never) after
  // this many bytes and sends nothing more; the call stays up, and the
  // modem goes on answering commands.
  int StallInPage = 0;
  size_t StallAfterBytes = 0;
  // Class 1: the far end's carrier stops with the stall, and the modem
  // says so (DLE ETX, then NO CARRIER); the far end sends nothing more.
  bool StallEndsCarrier = false;
  // The line goes dead after this many bytes of the given incoming page
  // (1-based page; 0: never).
  int DropInPage = 0;
  size_t DropAfterBytes = 0;

  // Class 1 answers: after the dial (the far end's CSI and DIS, one frame
  // per step), after a training check, after a post-page frame, to every
  // other AT+FRH=3. Empty queues give the station's sound answer.
  std::deque<TSimStep> OnDial, OnTraining, OnPostPage, OnReceive;

  // Random mode. Replies above still answer their commands; of the other
  // commands RandomShare percent get random answers and the rest the
  // simulator's own.
  bool Random = false;
  int RandomShare = 100;
  uint64_t Seed = 1;
};

class TSimModem {
 public:
  // Opens the line (QN_COM<port>); Start runs the modem.
  explicit TSimModem(int port);
  ~TSimModem();
  TSimModem(const TSimModem&) = delete;
  TSimModem& operator=(const TSimModem&) = delete;

  bool Ok() const { return line_.Ok(); }
  // The terminal's end of the line, for tests that play the terminal by hand.
  int TerminalFd() const { return line_.Slave(); }
  TSimScript& Script() { return script_; }
  void Start();
  void Stop();
  // Sends rings now (as the telephone line would).
  void Ring(int count = 1);
  // Sends raw bytes now.
  void Send(const std::string& bytes);
  // Kills the line now.
  void DropLine();

  // What the terminal did.
  std::vector<std::string> Commands() const;        // command lines, as sent
  std::vector<std::string> Pages() const;           // page data, one entry per transmission
  std::vector<std::string> Frames() const;          // HDLC frames the terminal sent (no DLE ETX)
  std::vector<std::string> Dialled() const;         // the dial strings after "ATD"
  std::string StationId() const;                    // from +FLID / +FLI
  int PagesDelivered() const;                       // incoming page transmissions finished
  bool LineDropped() const { return dropped_; }
  // The far end stopped in a page as the script asked.
  bool Stalled() const { return stalled_; }
  // Waits until a command beginning with prefix (upper case) was answered.
  bool WaitCommand(const std::string& prefix, int timeoutMs = 10000) const;
  bool WaitPages(size_t count, int timeoutMs = 20000) const;

  static std::string Reversed(const std::string& bytes);  // every byte's bits mirrored
  static std::string Stuffed(const std::string& bytes);   // DLE doubled

 private:
  void Run();
  void HandleCommand(const std::string& line);
  void HandleRandom(const std::string& line);
  void Reply(const std::string& text);  // "\r\n" text "\r\n"
  void Write(const std::string& bytes);
  bool ReadByte(uint8_t& b, int timeoutMs);
  // Reads terminal data up to its end mark; answers the end byte (ETX, ',',
  // '.', ';') or 0 when the line died or the time ran out.
  uint8_t ReadData(std::string& data, int timeoutMs);
  bool WaitForByte(uint8_t wanted, int timeoutMs);
  void Dial(const std::string& line);
  void Answer();
  // Class 2 / 2.0.
  std::string Tag(const char* class2, const char* class20) const;
  void ServiceSend();     // +FDT
  void ServiceReceive();  // +FDR
  void DeliverPage(bool reverse);
  // Class 1.
  void Transmit(bool frames);  // +FTH / +FTM
  void ReceiveFrame();         // +FRH
  void ReceiveData();          // +FRM
  void PlayStep(const TSimStep& step);
  TSimStep NextStep(std::deque<TSimStep>& queue, const TSimStep& fallback);
  std::string LastFrameSent() const;
  void AfterReply(const std::string& upper);
  // The scripted hang-up of the far end: true when it answered the command.
  bool HangsUp(const std::string& upper);
  uint64_t NextRandom();

  TPtyLine line_;
  TSimScript script_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> dropped_{false};
  std::atomic<bool> stalled_{false};
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::mutex writeLock_;

  // Kept for the test (under lock_).
  std::vector<std::string> commands_, answered_, pages_, frames_, dialled_;
  std::string stationId_;
  int delivered_ = 0;

  // Modem state (thread only).
  std::string class_ = "0";
  bool echo_ = false;
  size_t dials_ = 0;
  size_t incomingIndex_ = 0;   // next page the far end sends
  size_t statusIndex_ = 0;     // next PageStatus entry
  bool lastStatusGood_ = true;
  bool callerRole_ = false;    // the far end called (the terminal answered)
  std::deque<TSimStep> pending_;  // frames the far end still has to send
  uint8_t terminalFcf_ = 0;    // the last frame type the terminal sent (X bit clear)
  bool trainingDue_ = false;   // the terminal's next AT+FTM carries a training check
  bool afterTraining_ = false; // ... and it came: the next AT+FRH=3 answers it
  bool simTraining_ = false;   // the far end's next data is its training check
  bool retraining_ = false;    // ... one after the terminal's RTN
  bool pageSent_ = false;      // the far end sent a page; its post-page frame is due
  bool pageMissed_ = false;    // ... one the modem missed: it is sent again
  int hangUpIn_ = -1;          // receive or send commands to go before the far end hangs up
  bool hungUp_ = false;        // ... and it has
  uint64_t random_ = 1;
};

#endif  // QN_TESTS_FAX_SIMMODEM_H
