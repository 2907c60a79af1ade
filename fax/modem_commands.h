// The fax engine's modem layer: AT commands out, modem lines and Class 1
// HDLC frames in, the modem's reset, initialisation and fax class
// detection, the Class 2 / 2.0 command table, the Class 1 modulations and
// the T.30 rate codes, the port speed switch and the hang-up. Every port
// access goes through the dispatcher (fax/port_dispatcher.h); times are
// 55 ms ticks (fax/qc_timing.h) and millisecond busy waits.
//
// Class 1 frames arrive as the modem delivers them after "AT+FRH=3":
//   FF  03|13  FCF  FIF...  [FCS FCS]  DLE ETX
// where 13 marks the final frame of a command or response, a DLE (10h) of
// the frame is doubled, and DLE ETX ends it. The collector keeps the frame
// with the DLE doubling undone, starting at its address byte FF.
//
// The sending machine's collector, CollectResponse, lives with the sending
// machine (fax/send_fax.h); both machines build theirs on
// CollectModemInput.
#ifndef QN_FAX_MODEM_COMMANDS_H
#define QN_FAX_MODEM_COMMANDS_H

#include <cstdint>
#include <string>

#include "fax/fax_session.h"

inline constexpr uint8_t kDLE = 0x10;
inline constexpr uint8_t kETX = 0x03;
inline constexpr uint8_t kXON = 0x11;
inline constexpr uint8_t kDC2 = 0x12;
inline constexpr size_t kResponseLength = 128;

// Busy-waits ms milliseconds on the millisecond clock (no message pumping).
void DelayMs(int32_t ms);

// Waits 100 ms, sends text + CR, resets the response and arms the
// session's time-out trigger and the response timer with the response
// time-out.
void SendModemCommand(TFaxEngine& engine, const std::string& text);
// The same with a 40 ms pause ("AT+FTH=3", "AT+FRH=3", "AT+FTM=").
void SendFrameCommand(TFaxEngine& engine, const std::string& text);
// "AT+FRM=" + code at once, with no pause: the sender's high-speed carrier
// follows its last frame (or our confirmation) after only 75 ms, and a
// modem that starts listening after the carrier's training has begun
// misses the carrier.
void SendReceiveDataCommand(TFaxEngine& engine, const std::string& code);
// Empties the response and re-arms the time-out trigger and the response
// timer with the response time-out.
void ResetResponse(TFaxEngine& engine);
// Re-arms the session's time-out trigger (ticks).
void ArmFaxTimeout(TFaxEngine& engine, int32_t ticks);

// The synchronous exchange of a session's start, which runs on the port's
// dispatch thread: sends text and collects one line, moving what the
// device holds into the input ring itself while it waits (with the
// dispatcher kept out of the session by the port's dispatch-busy flag).
// Rings and the caller's number arriving meanwhile are passed over
// (IsUnsolicitedLine): a call may ring while the modem is set up.
// False after the response time-out, once a cancel is asked for, or for a
// line with "ERROR"; true for a line with "OK"; another line is kept in the
// response and true when a second line follows in time.
bool ModemCommandWait(TFaxEngine& engine, const std::string& text);

// What CollectModemInput completed.
enum TCollected { ccNone, ccLine, ccFrame };
// Reads waiting characters until a line (CR LF; trimmed of characters below
// 33; empty lines dropped) or a frame (DLE ETX) is complete. The response
// holds it until the next call, which starts afresh.
TCollected CollectModemInput(TFaxEngine& engine);

// A line a modem sends on its own, never as the answer to a command: a
// ring (RING, with a distinctive ring's mark, +CRING) or a line of the
// caller's number ("NMBR = ...", "DATE = ...", "NAME = ...").
bool IsUnsolicitedLine(const std::string& line);

// Tests on the current response line.
bool IsOK(const TFaxEngine& engine);
bool IsConnect(const TFaxEngine& engine);
bool IsNoCarrier(const TFaxEngine& engine);
bool IsError(const TFaxEngine& engine);
bool IsHangup(const TFaxEngine& engine);
bool ResponseHas(const TFaxEngine& engine, const char* text);
// The number after the first ":" (up to 3 characters); 0 without ":".
int32_t HangupCodeOf(const TFaxEngine& engine);

// Discards both buffers, drops DTR and RTS for 500 ms, raises them and
// waits 500 ms.
void ResetModem(TFaxEngine& engine);
// "ATE0Q0V1X<d>S0=0S2=43" with d from blind dialling and busy detection.
std::string DefaultInitString(bool blindDial, bool detectBusy);
// Sends the user init (when set) and the default init; true when both were
// accepted, and the modem is then marked initialised.
bool InitializeModem(TFaxEngine& engine);
// Asks the modem for its classes ("AT+FCLASS=?"), after a reset and the
// default init when reset is set. False when the modem did not answer.
bool DetectFaxClasses(TFaxEngine& engine, bool reset, bool& class1, bool& class2, bool& class20);
// Reads a class list reply ("0,1,2", "+FCLASS: 0,1,2,2.0", ...).
void ParseFaxClasses(const std::string& reply, bool& class1, bool& class2, bool& class20);
// The session's class from detection with reset: 2.0 over 2 over 1;
// fcUnknown when none (the caller fails with -8071).
void ChooseFaxClass(TFaxEngine& engine);
void BuildClass2Commands(TFaxEngine& engine, bool class20);
// Class 1: which modulations the modem offers ("AT+FTM=?" or "AT+FRM=?");
// the modulation index becomes the highest.
void ProbeModulations(TFaxEngine& engine, bool sending);
// Reads a modulation list reply into ModSupported (1 and 2 always).
void ParseModulations(TFaxEngine& engine, const std::string& list);
// Steps the modulation index down to the next one both modems offer;
// false when none is left.
bool LowerModulation(TFaxEngine& engine);

// The speed switch around calls (InitBaud / NormalBaud).
void UseInitBaud(TFaxEngine& engine);
void UseNormalBaud(TFaxEngine& engine);
// Sets InitBaud: records NormalBaud (or the port's speed when it is 0) and
// applies the init speed at once.
void ApplyInitBaud(TFaxEngine& engine, int32_t baud);

void HangUp(TFaxEngine& engine);

// Class 1 modulations by index 1..6.
int32_t ModulationBitRate(int index);      // 2400 .. 14400; 0 outside
const char* ModulationCode(int index);     // "24" .. "145"
// The code page data goes with after a good training check: a V.17 rate
// with the short training (T.30: the long one is for the check only), so
// "145" -> "146", "121" -> "122", "97" -> "98", "73" -> "74"; V.27ter and
// V.29 codes stay as they are.
std::string PageModulationCode(const std::string& code);
// The rate bits of a DCS second octet for an index (V.27ter, V.29, V.17).
uint8_t DcsRateBits(int index);
// Minimum scan-line bytes for a scan-time code 0..7.
int32_t MinimumLineBytes(int scanCode, bool fine, int32_t bitRate);
// Scan-time code of a DIS / DCS third octet.
int ScanTimeCodeOf(uint8_t octet3);
// The DCS third-octet base for a scan-time code.
uint8_t DcsScanBase(int scanCode, bool fine);
// A received DIS: the remote's modulations, fine, wide and scan-time code.
void ReadDisCapabilities(TFaxEngine& engine, uint8_t octet2, uint8_t octet3);
// A received DCS: bit rate, modulation code, fine, wide, scan-time code
// and minimum line length; -8070 for a rate code T.30 does not define.
int32_t ReadDcsParameters(TFaxEngine& engine, uint8_t octet2, uint8_t octet3);
// Class 2 bit-rate digit for DesiredBPS.
char Class2RateDigit(uint16_t desiredBps);
// A Class 2 "+FDIS:" / "+FDCS:" report (eight values vr,br,wd,ln,df,ec,bf,st
// after the ":"): bit rate, fine and remote fine, wide and remote wide,
// ECM, scan-time code, minimum line length.
void ReadClass2Values(TFaxEngine& engine, const std::string& line);

#endif  // QN_FAX_MODEM_COMMANDS_H
