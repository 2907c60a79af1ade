/*
 * Talks to a fax modem over a serial port and keeps what it learns in the engine's modem data.
 * Commands leave through one helper that pauses, sends, then resets the response and its timers.
 * Replies come back in two ways: set-up exchanges poll the port and block until a line arrives,
 * with the port's triggers suspended, while the other collector takes what is waiting and resumes
 * a partial line or frame on its next call. Class detection and modulation probing use the
 * blocking way. The rate functions translate between modulation index, bit rate and T.30 bits, and
 * derive the minimum line length from them.
 */
#include "fax/modem_commands.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/core/strings.h"

namespace {

// Index 0 is a placeholder in the three rate tables; the real modulations are 1 to 6, in rising
// speed, which the downward searches rely on.
constexpr int32_t kBitRates[7] = {0, 2400, 4800, 7200, 9600, 12000, 14400};
constexpr const char* kModCodes[7] = {"", "24", "48", "72", "96", "121", "145"};
// V.27ter 2400 and 4800, V.29 7200 and 9600, V.17 12000 and 14400.
constexpr uint8_t kDcsRates[7] = {0, 0x00, 0x08, 0x0C, 0x04, 0x28, 0x20};
// Minimum scan-line times (ms) by scan-time code, normal / fine.
constexpr int32_t kScanTimes[8][2] = {{0, 0}, {5, 5}, {10, 5}, {10, 10}, {20, 10}, {20, 20}, {40, 20}, {40, 40}};
// A DCS names one time, not a normal / fine pair, so the pair is resolved here: code 4 (20 / 10
// ms) gives 0x00 for normal and 0x20 for fine, which ScanTimeCodeOf reads back as codes 5 (20 /
// 20) and 3 (10 / 10).
constexpr uint8_t kDcsBase[8][2] = {{0x70, 0x70}, {0x10, 0x10}, {0x20, 0x10}, {0x20, 0x20},
                                    {0x00, 0x20}, {0x00, 0x00}, {0x40, 0x00}, {0x40, 0x40}};

void PauseBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Text and parser flags go together: an InFrame left set would make the next text line be
// swallowed as frame bytes. The timers are left alone, unlike in ResetResponse.
void ClearResponse(TFaxModemData& m) {
  m.Response.clear();
  m.CrLfState = 0;
  m.DleEtxState = 0;
  m.InFrame = false;
  m.FrameDle = false;
  m.ResponseDone = false;
}

void SendCommandText(TFaxEngine& engine, const std::string& text, int32_t pauseMs) {
  DelayMs(pauseMs);
  // One block: the modem acts on the CR, which then follows the text at
  // once instead of a character at a time through the output thread.
  SendString(engine.Session.Port, text + '\r');
  // Comes after the send so that the time-out counts from the command and not from the pause
  // before it.
  ResetResponse(engine);
}

// Collects one line for the synchronous exchanges: characters below 32 are
// dropped, CR ends a non-empty line, at most 129 characters are kept (the
// oldest pushed out). A line the modem sends on its own (a ring, a caller's
// number) is no answer to the command and is passed over: the answer still
// follows. False when the response timer expired first.
bool WaitForLine(TFaxEngine& engine, std::string& line) {
  int16_t port = engine.Session.Port;
  line.clear();
  for (;;) {
    // On the dispatch thread nothing else fills the input ring while this
    // waits.
    ServicePort(port);
    uint8_t b = 0;
    bool gotAny = false;
    while (InputWaiting(port) && ReadInputChar(port, b) == 0) {
      gotAny = true;
      if (b == '\r') {
        // The LF after a CR is dropped as a control character, so blank lines and CR LF pairs
        // leave nothing behind. A skipped ring does not restart the timer: the answer must still
        // come within the same time-out.
        if (!line.empty() && !IsUnsolicitedLine(line)) return true;
        line.clear();
      } else if (b >= 32) {
        line += static_cast<char>(b);
        if (line.size() > 129) line.erase(0, 1);
      }
    }
    // A cancel (or the component going) cuts the wait short: the session
    // ends at the handler's next entry.
    if (TickTimerExpired(engine.Modem.ResponseTimer) || engine.Session.CancelRequested) return false;
    PumpOneMessage();
    // Sleeps only when the ring was empty, so a burst of characters is read without delay.
    if (!gotAny) PauseBriefly();
  }
}

// Holds the port's dispatch-busy flag for a scope and puts back the value it found, not false.
// Scopes nest: DetectFaxClasses holds one around ModemCommandWait's own, and the inner one ending
// must not let the dispatcher back in.
class TTriggerSuspension {
 public:
  explicit TTriggerSuspension(int16_t port) : port_(port) { SuspendTriggers(port_, wasBusy_, true); }
  ~TTriggerSuspension() {
    bool ignored = false;
    SuspendTriggers(port_, ignored, wasBusy_);
  }
  // A copy would restore the flag a second time, possibly in the middle of another exchange.
  TTriggerSuspension(const TTriggerSuspension&) = delete;
  TTriggerSuspension& operator=(const TTriggerSuspension&) = delete;

 private:
  int16_t port_;
  bool wasBusy_ = false;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Strips spaces and control characters from both ends. The unsigned comparison matters: as a
// negative char, FF would count as below 33 and be trimmed.
std::string TrimBelow33(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) < 33) --e;
  return s.substr(b, e - b);
}

// The rate must be set first, since the line length is computed from it.
void RecomputeLineLength(TFaxModemData& m) {
  m.BitRate = ModulationBitRate(m.ModIndex);
  m.MinLineBytes = MinimumLineBytes(m.ScanTimeCode, m.FineRes, m.BitRate);
}

}  // namespace

void DelayMs(int32_t ms) {
  int32_t last = MillisecondClock();
  int32_t sum = 0;
  while (sum < ms) {
    PauseBriefly();
    int32_t now = MillisecondClock();
    // Keeps the low 16 bits of each step, so a clock that starts over at 65536 still counts right:
    // from 65530 to 4 is 10 ms.
    sum += static_cast<uint16_t>(static_cast<uint32_t>(now - last) & 0xFFFF);
    last = now;
  }
}

// Does nothing when the session has no time-out trigger; the blocking exchanges then still end
// through ResponseTimer.
void ArmFaxTimeout(TFaxEngine& engine, int32_t ticks) {
  if (engine.Session.TimeoutTrigger > 0)
    ArmTimerTrigger(engine.Session.Port, engine.Session.TimeoutTrigger, ticks, true);
}

void ResetResponse(TFaxEngine& engine) {
  ClearResponse(engine.Modem);
  ArmFaxTimeout(engine, engine.Modem.ResponseTimeout);
  StartTickTimer(engine.Modem.ResponseTimer, engine.Modem.ResponseTimeout);
}

void SendModemCommand(TFaxEngine& engine, const std::string& text) { SendCommandText(engine, text, 100); }

void SendFrameCommand(TFaxEngine& engine, const std::string& text) { SendCommandText(engine, text, 40); }

void SendReceiveDataCommand(TFaxEngine& engine, const std::string& code) {
  SendCommandText(engine, "AT+FRM=" + code, 0);
}

// Sends the command, then judges the first line that is not unsolicited. On a time-out the
// response stays empty, as the reset left it. When two lines are awaited, both share one response
// timer.
bool ModemCommandWait(TFaxEngine& engine, const std::string& text) {
  int16_t port = engine.Session.Port;
  SendModemCommand(engine, text);
  ResetResponse(engine);
  bool result = false;
  {
    TTriggerSuspension suspended(port);
    std::string line;
    if (WaitForLine(engine, line)) {
      engine.Modem.Response = line;
      if (Has(line, "ERROR")) {
        result = false;
      } else if (Has(line, "OK")) {
        result = true;
      } else {
        // The first line may be the data asked for, such as "0,1,2" before its "OK". The second
        // goes to a scratch string so that the data stays in Response for the caller.
        std::string scratch;
        result = WaitForLine(engine, scratch);
      }
    }
    // Drops the rest of the answer, such as the LF after the last CR, while triggers are still
    // suspended, so that it is not taken for the start of the next reply.
    DiscardInput(port);
  }
  return result;
}

// Works as a state machine whose state lives in the modem data, so a line or frame may arrive over
// several calls. Text past kResponseLength is dropped, but the end marks are still recognised.
TCollected CollectModemInput(TFaxEngine& engine) {
  TFaxModemData& m = engine.Modem;
  int16_t port = engine.Session.Port;
  // A completed response is kept for the caller's tests and is emptied only here, on the next
  // call.
  if (m.ResponseDone) ClearResponse(m);
  uint8_t b = 0;
  while (InputWaiting(port) && ReadInputChar(port, b) == 0) {
    if (m.InFrame) {
      // Inside a frame CR LF means nothing; DLE DLE is one 10h byte and
      // DLE ETX ends the frame.
      if (m.FrameDle) {
        m.FrameDle = false;
        if (b == kETX) {
          m.ResponseDone = true;
          // Three bytes are the address, control and frame type. FF 03 DLE ETX holds only two, so
          // it is discarded and reading goes on as text.
          if (m.Response.size() < 3) {  // too short to carry a frame type
            ClearResponse(m);
            continue;
          }
          return ccFrame;
        }
        // The DLE itself was not stored, so FF 13 10 10 10 03 ends as the three bytes FF 13 10.
        if (m.Response.size() < kResponseLength) m.Response += static_cast<char>(b);
      } else if (b == kDLE) {
        m.FrameDle = true;
      } else if (m.Response.size() < kResponseLength) {
        m.Response += static_cast<char>(b);
      }
      continue;
    }
    // FF opens a frame only when nothing but blanks or control characters came before it; inside a
    // line of text it is an ordinary character. The assignment drops those blanks, so the frame
    // begins at its address byte.
    if (b == 0xFF && TrimBelow33(m.Response).empty()) {
      m.Response.assign(1, static_cast<char>(0xFF));
      m.InFrame = true;
      m.FrameDle = false;
      continue;
    }
    if (m.Response.size() < kResponseLength) m.Response += static_cast<char>(b);
    // CR LF ends a line.
    if (b == '\r') {
      // Remembers that the last byte was a CR. Only an LF straight after it ends the line; a
      // repeated CR keeps the state, and another byte clears it.
      m.CrLfState = 1;
    } else if (b == '\n' && m.CrLfState == 1) {
      m.CrLfState = 0;
      std::string line = TrimBelow33(m.Response);
      if (line.empty()) {
        ClearResponse(m);
        continue;
      }
      m.Response = line;
      m.ResponseDone = true;
      return ccLine;
    } else {
      m.CrLfState = 0;
    }
  }
  // Nothing complete yet: the partial text and the flags stay for the next call.
  return ccNone;
}

bool IsUnsolicitedLine(const std::string& line) {
  const std::string text = Trim(line);
  // RING, also with a distinctive ring's mark ("RING1", "RING A"), and
  // +CRING; never RINGING or RINGBACK, the progress of a call we dial.
  if (text.rfind("RING", 0) == 0)
    return text.rfind("RINGING", 0) != 0 && text.rfind("RINGBACK", 0) != 0;
  if (text.rfind("+CRING", 0) == 0) return true;
  // A caller's number between the rings: "DATE = 1218", "NMBR = 5550100".
  for (const char* tag : {"DATE", "TIME", "NMBR", "NAME", "MESG", "DDN_NMBR"}) {
    const size_t length = std::strlen(tag);
    if (text.compare(0, length, tag) != 0) continue;
    // Spaces before the "=" are optional, so "NMBR = 5550100" and "NMBR=5550100" both match, while
    // a line that merely begins with NAME does not.
    const size_t rest = text.find_first_not_of(' ', length);
    if (rest != std::string::npos && text[rest] == '=') return true;
  }
  return false;
}

// These tests look for a substring, so "CONNECT" is also found in a line that goes on with a
// speed.
bool ResponseHas(const TFaxEngine& engine, const char* text) { return Has(engine.Modem.Response, text); }
bool IsOK(const TFaxEngine& engine) { return ResponseHas(engine, "OK"); }
bool IsConnect(const TFaxEngine& engine) { return ResponseHas(engine, "CONNECT"); }
bool IsNoCarrier(const TFaxEngine& engine) { return ResponseHas(engine, "RRIER"); }
bool IsError(const TFaxEngine& engine) { return ResponseHas(engine, "ERROR"); }
// The tag is empty until BuildClass2Commands fills it, and an empty string is found in every text;
// without the check each response would count as a hang-up.
bool IsHangup(const TFaxEngine& engine) {
  return !engine.Modem.HangupTag.empty() && Has(engine.Modem.Response, engine.Modem.HangupTag);
}

// "+FHNG: 11" gives " 11" after the colon, trimmed and read as 11. Reading stops at the first
// character that is no digit, so text without digits also gives 0.
int32_t HangupCodeOf(const TFaxEngine& engine) {
  const std::string& r = engine.Modem.Response;
  size_t colon = r.find(':');
  if (colon == std::string::npos) return 0;
  std::string digits = Trim(r.substr(colon + 1, 3));
  int32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Blocks for at least a second. The buffers are emptied first so that old input is not read as an
// answer afterwards.
void ResetModem(TFaxEngine& engine) {
  int16_t port = engine.Session.Port;
  DiscardInput(port);
  DiscardOutput(port);
  DriveModemLines(port, false, false);
  DelayMs(500);
  DriveModemLines(port, true, true);
  DelayMs(500);
}

// X1 to X4 cover the four combinations: blind dialling without busy detection is 1, waiting for
// dial tone with it is 4. The replies must come as words and without echo (E0Q0V1) for the line
// tests here to work, and S2=43 makes "+" the escape character that HangUp sends.
std::string DefaultInitString(bool blindDial, bool detectBusy) {
  char digit = detectBusy ? (blindDial ? '3' : '4') : (blindDial ? '1' : '2');
  return std::string("ATE0Q0V1X") + digit + "S0=0S2=43";
}

// The default string goes last, so its echo and reply settings win over those of the user's
// string.
bool InitializeModem(TFaxEngine& engine) {
  TFaxModemData& m = engine.Modem;
  if (!m.UserInit.empty() && !ModemCommandWait(engine, m.UserInit)) return false;
  if (!ModemCommandWait(engine, m.DefaultInit)) return false;
  m.ModemInitialised = true;
  return true;
}

void ParseFaxClasses(const std::string& reply, bool& class1, bool& class2, bool& class20) {
  size_t cut = reply.find(':');
  if (cut == std::string::npos) cut = reply.find('=');
  std::string list = Trim(cut == std::string::npos ? reply : reply.substr(cut + 1));
  class1 = Has(list, "1");
  class20 = Has(list, "2.0");
  // "2.0" itself contains a "2", so with class 2.0 present a plain class 2 shows only as "2,":
  // "0,1,2.0" has no class 2, "0,1,2,2.0" has both.
  class2 = class20 ? Has(list, "2,") : Has(list, "2");
}

bool DetectFaxClasses(TFaxEngine& engine, bool reset, bool& class1, bool& class2, bool& class20) {
  class1 = class2 = class20 = false;
  TTriggerSuspension suspended(engine.Session.Port);
  if (reset) {
    bool accepted = false;
    // A second round is needed when the exchange succeeded but its first line was not OK, such as
    // an echo of the command itself; by then the init string has turned the echo off. A failed
    // exchange returns at once.
    for (int round = 0; round < 2 && !accepted; ++round) {
      ResetModem(engine);
      if (!ModemCommandWait(engine, engine.Modem.DefaultInit)) return false;
      accepted = IsOK(engine);
    }
    if (!accepted) return false;
  }
  if (!ModemCommandWait(engine, "AT+FCLASS=?")) return false;
  ParseFaxClasses(engine.Modem.Response, class1, class2, class20);
  return true;
}

void ChooseFaxClass(TFaxEngine& engine) {
  bool c1 = false, c2 = false, c20 = false;
  TFaxClass chosen = fcUnknown;
  if (DetectFaxClasses(engine, true, c1, c2, c20)) {
    if (c20)
      chosen = fcClass2_0;
    else if (c2)
      chosen = fcClass2;
    else if (c1)
      chosen = fcClass1;
  }
  engine.Session.FaxClass = chosen;
}

// Class 2 and 2.0 name the same commands and reports differently; filling this table once lets
// other code work with either. The 13-character limit just holds the longest entry,
// "AT+FCLASS=2.0".
void BuildClass2Commands(TFaxEngine& engine, bool class20) {
  TFaxModemData& m = engine.Modem;
  auto cmd = [](const char* verb) { return (std::string("AT+F") + verb).substr(0, 13); };
  auto tag = [](const char* name) { return (std::string("+F") + name).substr(0, 13); };
  m.ClassCmd = cmd(class20 ? "CLASS=2.0" : "CLASS=2");
  m.CapabilitiesCmd = cmd(class20 ? "IS" : "DIS");
  m.LocalIdCmd = cmd(class20 ? "LI" : "LID");
  m.ReceiveCapsCmd = cmd(class20 ? "CC" : "DCC");
  m.ConnectTag = tag(class20 ? "CO" : "CON");
  m.RemoteCapsTag = tag(class20 ? "IS" : "DIS");
  m.SessionParamsTag = tag(class20 ? "CS" : "DCS");
  m.TransmitIdTag = tag(class20 ? "TI" : "TSI");
  m.CalledIdTag = tag(class20 ? "CI" : "CSI");
  m.PageStatusTag = tag(class20 ? "PS" : "PTS");
  m.HangupTag = class20 ? "FHS" : "FHNG";
}

// An empty or unreadable list leaves 2400 and 4800, so the index becomes 2 with code "48". A list
// holding 72, 96, 121 and 145 gives index 6.
void ParseModulations(TFaxEngine& engine, const std::string& list) {
  TFaxModemData& m = engine.Modem;
  m.ModSupported[1] = m.ModSupported[2] = true;
  m.ModSupported[3] = Has(list, "72");
  m.ModSupported[4] = Has(list, "96");
  m.ModSupported[5] = Has(list, "121");
  m.ModSupported[6] = Has(list, "145");
  m.ModIndex = 1;
  for (int i = 6; i >= 1; --i) {
    if (m.ModSupported[i]) {
      m.ModIndex = static_cast<uint16_t>(i);
      break;
    }
  }
  m.ModCode = ModulationCode(m.ModIndex);
}

// Changes nothing when the modem refuses class 1. If no list arrives, ParseModulations gets an
// empty string and settles for the two basic rates.
void ProbeModulations(TFaxEngine& engine, bool sending) {
  if (!ModemCommandWait(engine, "AT+FCLASS=1")) return;
  TFaxModemData& m = engine.Modem;
  for (int i = 1; i <= 6; ++i) m.ModSupported[i] = i <= 2;
  TTriggerSuspension suspended(engine.Session.Port);
  SendModemCommand(engine, sending ? "AT+FTM=?" : "AT+FRM=?");
  std::string list;
  std::string line;
  while (WaitForLine(engine, line)) {
    // The list is the line with a comma; a final OK must not replace it.
    if (Has(line, ",")) list = line;
    if (Has(line, "OK") || Has(line, "ERROR")) break;
    // Gives the next line a fresh 36 ticks, about two seconds, instead of what is left of the
    // command's time-out.
    StartTickTimer(m.ResponseTimer, 36);
  }
  DiscardInput(engine.Session.Port);
  ParseModulations(engine, list);
}

// Needs ModSupported from the probe and RemoteMod from the remote's DIS. From index 5 with a
// remote limited to V.29 it goes to 4, or to 3 if our modem lacks 9600. When nothing is left,
// index and code stay as they were.
bool LowerModulation(TFaxEngine& engine) {
  TFaxModemData& m = engine.Modem;
  int i = m.ModIndex - 1;
  while (i >= 1 && !(m.ModSupported[i] && m.RemoteMod[i])) --i;
  if (i < 1) return false;
  m.ModIndex = static_cast<uint16_t>(i);
  m.ModCode = ModulationCode(i);
  // A slower rate needs fewer bytes for the same time: 20 ms is 36 bytes at 14400 but 24 at 9600.
  RecomputeLineLength(m);
  return true;
}

void UseInitBaud(TFaxEngine& engine) {
  TFaxModemData& m = engine.Modem;
  if (m.InitBaud == 0) return;
  // Nine ticks, about half a second, pass before the speed change, and also when the init speed is
  // already active.
  WaitTicks(9, true);
  if (!m.InitBaudActive) {
    ChangeLineRate(engine.Session.Port, m.InitBaud);
    m.InitBaudActive = true;
  }
}

void UseNormalBaud(TFaxEngine& engine) {
  TFaxModemData& m = engine.Modem;
  // Makes the call harmless when the init speed was never applied or has already been undone.
  if (!m.InitBaudActive) return;
  ChangeLineRate(engine.Session.Port, m.NormalBaud);
  m.InitBaudActive = false;
}

void ApplyInitBaud(TFaxEngine& engine, int32_t baud) {
  TFaxModemData& m = engine.Modem;
  m.InitBaud = baud;
  if (baud == 0) return;
  if (m.NormalBaud == 0) {
    int32_t current = 0, parity = 0, dataBits = 0, stopBits = 0;
    // The port's speed has to be read before the change below; afterwards it would yield the init
    // speed.
    if (ReadLineConfig(engine.Session.Port, current, parity, dataBits, stopBits) == 0) m.NormalBaud = current;
  }
  if (ChangeLineRate(engine.Session.Port, baud) == 0) m.InitBaudActive = true;
}

// With carrier the modem is in data mode and would send "ATH0" to the other side, so the escape
// goes first, without a CR and with a second of silence on either side. The replies are discarded
// unread; only the carrier tells whether it worked, and if it is still up the control lines are
// dropped.
void HangUp(TFaxEngine& engine) {
  int16_t port = engine.Session.Port;
  if (CarrierDetected(port)) {
    DelayMs(1000);
    SendString(port, "+++");
    DelayMs(1000);
    SendModemCommand(engine, "ATH0");
    DelayMs(1000);
    DiscardInput(port);
    if (CarrierDetected(port)) ResetModem(engine);
  } else {
    SendModemCommand(engine, "ATH0");
    DelayMs(1000);
    DiscardInput(port);
  }
}

int32_t ModulationBitRate(int index) { return index >= 1 && index <= 6 ? kBitRates[index] : 0; }

const char* ModulationCode(int index) { return index >= 1 && index <= 6 ? kModCodes[index] : ""; }

std::string PageModulationCode(const std::string& code) {
  if (code == "73" || code == "97" || code == "121" || code == "145") return std::to_string(std::stoi(code) + 1);
  return code;
}

// Index 1 also has the bits 0x00, so a result of 0 does not reveal an index out of range.
uint8_t DcsRateBits(int index) { return index >= 1 && index <= 6 ? kDcsRates[index] : 0; }

int32_t MinimumLineBytes(int scanCode, bool fine, int32_t bitRate) {
  if (scanCode < 0 || scanCode > 7) return 0;
  // Milliseconds times bits per second, over 1000 and over 8 bits: code 4 at 14400 gives 36 bytes
  // in normal resolution (20 ms) and 18 in fine (10 ms).
  return kScanTimes[scanCode][fine ? 1 : 0] * bitRate / 8000;
}

int ScanTimeCodeOf(uint8_t octet3) {
  static constexpr int kCodes[8] = {5, 1, 3, 4, 7, 6, 2, 0};
  // Bits 4 to 6 select the entry: 0x30 gives 3 and so code 4, which is 20 ms normal and 10 ms
  // fine.
  return kCodes[(octet3 & 0x70) >> 4];
}

uint8_t DcsScanBase(int scanCode, bool fine) {
  if (scanCode < 0 || scanCode > 7) return 0;
  return kDcsBase[scanCode][fine ? 1 : 0];
}

// Records only what the remote can do. ModIndex and MinLineBytes stay as they are until a
// modulation is chosen.
void ReadDisCapabilities(TFaxEngine& engine, uint8_t octet2, uint8_t octet3) {
  TFaxModemData& m = engine.Modem;
  // 2400 and 4800 (V.27ter) always; V.29 (bit 04h) 7200 and 9600; V.17
  // (bit 20h) 12000 and 14400.
  m.RemoteMod[1] = m.RemoteMod[2] = true;
  m.RemoteMod[3] = m.RemoteMod[4] = (octet2 & 0x04) != 0;
  m.RemoteMod[5] = m.RemoteMod[6] = (octet2 & 0x20) != 0;
  m.RemoteFine = (octet2 & 0x40) != 0;
  // Width bits 1 (215 and 255 mm) and 2 (also 303 mm) both allow 2,048.
  m.RemoteWide = (octet3 & 0x03) == 1 || (octet3 & 0x03) == 2;
  m.ScanTimeCode = static_cast<uint8_t>(ScanTimeCodeOf(octet3));
}

int32_t ReadDcsParameters(TFaxEngine& engine, uint8_t octet2, uint8_t octet3) {
  TFaxModemData& m = engine.Modem;
  int index = 0;
  const char* code = nullptr;
  // For 0x44 the mask leaves 0x04, 9600 by V.29, and bit 0x40 then means fine. V.17 and V.29 share
  // an index at 7200 and 9600, so the code is set here and not looked up from the index, which
  // would always give the V.29 one.
  switch (octet2 & 0x3C) {
    case 0x20: index = 6; code = "145"; break;
    case 0x28: index = 5; code = "121"; break;
    case 0x24: index = 4; code = "97"; break;
    case 0x2C: index = 3; code = "73"; break;
    case 0x04: index = 4; code = "96"; break;
    case 0x0C: index = 3; code = "72"; break;
    case 0x08: index = 2; code = "48"; break;
    case 0x00: index = 1; code = "24"; break;
    // Returns before a field is changed, so the previous parameters survive a bad rate code.
    default: return -8070;
  }
  m.ModIndex = static_cast<uint16_t>(index);
  m.ModCode = code;
  m.FineRes = (octet2 & 0x40) != 0;
  m.Wide = (octet3 & 0x03) == 1;
  m.ErrorCorrection = false;
  m.ScanTimeCode = static_cast<uint8_t>(ScanTimeCodeOf(octet3));
  RecomputeLineLength(m);
  return 0;
}

// Every speed not listed, 0 included, becomes '3', the digit for 9600; ReadClass2Values falls back
// to the same rate.
char Class2RateDigit(uint16_t desiredBps) {
  switch (desiredBps) {
    case 2400: return '0';
    case 4800: return '1';
    case 7200: return '2';
    case 12000: return '4';
    case 14400: return '5';
    default: return '3';
  }
}

void ReadClass2Values(TFaxEngine& engine, const std::string& line) {
  TFaxModemData& m = engine.Modem;
  size_t colon = line.find(':');
  std::string v = Trim(colon == std::string::npos ? std::string() : line.substr(colon + 1));
  // Values are single characters parted by commas, so field n stands at position 2n. A field past
  // the end reads as '\0', which leads to 9600, off or scan-time code 0. For "1,5,0,2,0,1,0,4" the
  // result is fine, 14400, error correction on and 18 bytes per line.
  auto at = [&](size_t field) { return 2 * field < v.size() ? v[2 * field] : '\0'; };
  switch (at(1)) {
    case '0': m.BitRate = 2400; break;
    case '1': m.BitRate = 4800; break;
    case '2': m.BitRate = 7200; break;
    case '4': m.BitRate = 12000; break;
    case '5': m.BitRate = 14400; break;
    default: m.BitRate = 9600; break;
  }
  m.FineRes = m.RemoteFine = at(0) == '1';
  m.Wide = m.RemoteWide = at(2) == '1';
  m.ErrorCorrection = at(5) == '1' || at(5) == '2';
  char st = at(7);
  m.ScanTimeCode = static_cast<uint8_t>(st >= '0' && st <= '7' ? st - '0' : 0);
  // Computed directly, because RecomputeLineLength would overwrite the reported rate with the one
  // for ModIndex, which is not set here.
  m.MinLineBytes = MinimumLineBytes(m.ScanTimeCode, m.FineRes, m.BitRate);
}
