// A fax session: the records the fax engine keeps per component (session,
// modem, and the engine of the session's kind), how a session is started on
// a dispatcher port and finished, the window messages through which the
// engine, running on the port's dispatch thread, reports to its component,
// the status texts, and the header-line tags of sent pages.
//
// A session is the span between StartFaxSession and FinishFaxSession. The
// state machine of the session's kind runs as a procedure handler of the
// port; it finds its engine through the port's caller pointer 2. The
// session's start (the modem's set-up) runs there too, at the handler's
// first entry: the window's thread never speaks to the modem, pauses for
// it or waits for its answer.
//
// Nothing the modem is owed waits for the window: status, log and error
// reports are posted, each with the figures of the moment it was made (the
// window may draw it long after, while the engine has moved on). A status
// change the window has not drawn yet is replaced by the newer one instead
// of queueing behind it. Only the questions that need an answer (the next
// fax, accepting a call, the file's name) are sent, with a 1,000 ms limit
// (a window that does not answer in time gives reply 0). The finish is
// posted last, so that the handler and its triggers are gone when the
// component learns that the session ended.
#ifndef QN_FAX_FAX_SESSION_H
#define QN_FAX_FAX_SESSION_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "fax/fax_class.h"
#include "fax/fax_figures.h"
#include "fax/port_dispatcher.h"
#include "fax/qc_timing.h"
#include "fax/qfx_file.h"
#include "platform/core/messages.h"

// Engine-to-component messages (see the table in ReportFax* below).
inline constexpr uint32_t FaxMsgCancel = 32416;    // lParam high word: port; runs the handler directly
inline constexpr uint32_t FaxMsgNextFile = 32417;  // lParam engine; reply low byte 1 = next fax given
inline constexpr uint32_t FaxMsgStatus = 32418;    // wParam 1 first, 2 last, 0 other; lParam engine; posted
inline constexpr uint32_t FaxMsgLog = 32419;       // wParam log code 1..7; lParam engine; posted
inline constexpr uint32_t FaxMsgName = 32420;      // lParam engine
inline constexpr uint32_t FaxMsgAccept = 32421;    // lParam engine; reply low byte 1 = accept
inline constexpr uint32_t FaxMsgError = 32422;     // wParam error code; lParam 0; posted
inline constexpr uint32_t FaxMsgFinish = 32423;    // wParam last error code; lParam engine; posted

// Log codes.
inline constexpr int lcTransmitStart = 1, lcTransmitOk = 2, lcTransmitFail = 3, lcReceiveStart = 4,
                     lcReceiveOk = 5, lcReceiveSkip = 6, lcReceiveFail = 7;

// Session flags.
inline constexpr uint16_t sfAbortNoConnect = 1;
inline constexpr uint16_t sfExitOnError = 2;
inline constexpr uint16_t sfSoftwareFlow = 8;

// Status codes (texts: StatusTextOf).
inline constexpr uint16_t fpInitModem = 1, fpDialing = 2, fpBusyWait = 3, fpSendPage = 4, fpSendPageStatus = 5,
                          fpPageError = 6, fpPageOK = 7, fpWaiting = 20, fpNoConnect = 21, fpAnswer = 22,
                          fpIncoming = 23, fpGetPage = 24, fpGetPageResult = 25, fpCheckMorePages = 26,
                          fpGetHangup = 27, fpGotHangup = 28, fpSessionParams = 40, fpGotRemoteID = 41,
                          fpCancel = 42, fpFinished = 43, fpRemoteEnded = 44, fpFailed = 45;

inline constexpr int kFaxPageBufferSize = 4096;
inline constexpr size_t kPhoneNumberLength = 40;
inline constexpr size_t kStationIdLength = 20;
inline constexpr size_t kFaxPathLength = 255;

struct TFaxEngine;
// A session's start routine: leaves Session.LastError non-zero on failure.
using TFaxStartProc = void (*)(TFaxEngine& engine);

struct TFaxSession {
  // Trigger handles (0: none; the data trigger is always 0, the
  // input-available message stands for it).
  int32_t DataTrigger = 0;
  int32_t StatusTrigger = 0;
  int32_t TimeoutTrigger = 0;
  int32_t OutFreeTrigger = 0;   // output buffer has at least N free bytes
  int32_t OutEmptyTrigger = 0;  // output buffer holds at most N bytes
  int32_t ModemTrigger = 0;
  // A line error on the break the port reports when the far side of the
  // line goes away: without it the loss shows only when a data or response
  // time-out runs out, up to a minute later.
  int32_t HangUpTrigger = 0;
  int32_t StatusInterval = 1;   // seconds
  HWND Window = 0;
  int16_t Port = 0;
  TPortHandlerProc Handler = nullptr;
  bool IsSender = false;
  bool SendingCover = false;
  // Read by the component's thread: the records it reads as they are
  // only while this is clear.
  std::atomic<bool> InProgress{false};
  // The start routine has yet to run. It runs at the handler's first
  // entry, on the port's dispatch thread like the rest of the session: its
  // modem commands, pauses and waits (seconds with a slow modem) never
  // hold up the window that asked for the session.
  std::atomic<bool> StartPending{false};
  TFaxStartProc Start = nullptr;
  uint16_t DialAttempts = 1;
  uint16_t BusyCount = 0;
  uint16_t RedialWait = 0;  // ticks
  uint16_t Flags = 0;       // sf* bits
  uint16_t StatusCode = 0;
  int32_t LastError = 0;
  int32_t PageNumber = 0;
  int32_t PageCount = 0;
  int32_t CoverCount = 0;
  int32_t PageBytes = 0;
  int32_t PageLength = 0;
  TFaxClass FaxClass = fcUnknown;
  std::string StationId;
  std::string RemoteId;
  std::string DestinationDir;
  std::string FileExt = "QFX";
  std::string FaxFile;
  std::string CoverFile;
  std::string PhoneNumber;
  std::string HeaderTitle, HeaderRecipient, HeaderSender;
  // Set by RequestFaxCancel on any thread; the handler takes it at entry
  // and treats the event as the cancel message.
  std::atomic<bool> CancelRequested{false};
  // The far end ended the call out of turn (its disconnect before the fax
  // was through). The error stays -6005, as for a cancel: this flag is
  // what tells the two apart. Cleared when a call starts.
  bool RemoteEnded = false;
  // Pages of this call confirmed: by the far end (sender) or by this
  // receiver (its MCF). A receiver also counts the pages the sender tried:
  // those confirmed and the one it was last asked to send again (RTN).
  int32_t PagesConfirmed = 0;
  int32_t PagesTried = 0;
  // How the call ended beyond its error code, for the words that tell the
  // user (FaxFailureText). Cleared when a call starts.
  bool PortLost = false;       // the modem or its port went away
  bool PagePhase = false;      // sender: page data began to go out
  int32_t RefusedPage = 0;     // sender: the page the far end would not take
  int32_t UnstoredPage = 0;    // receiver: the page the file could not take
  int32_t IncompletePage = 0;  // receiver: the page kept cut off in the file
  // Receiver, for a call that ended well: the pages kept in the file that
  // were answered RTN (damaged; the sender was asked to send again), and
  // whether the far end hung up without its DCN (it may not know that the
  // fax arrived, and send it again).
  int32_t RefusedCopies = 0;
  bool EndUnconfirmed = false;
  // Receiver: when the call was answered (a TDateTime; 0 before), the
  // time its log entry gives as its start, file or no file.
  double CallStart = 0;
};

// The modem record (the modem layer's fields, and the per-call values the
// state machines keep there).
struct TFaxModemData {
  bool ModemInitialised = false;
  bool BlindDial = false;
  bool DetectBusy = true;
  bool ToneDial = true;
  std::string DefaultInit = "ATE0Q0V1X4S0=0S2=43";
  std::string UserInit;    // up to 40 characters
  std::string DialPrefix;  // up to 40 characters
  char DesiredECM = '0';
  char FaxAndData = '0';
  uint16_t DesiredBPS = 9600;
  int32_t AnswerOnRing = 1;
  int32_t ResponseTimeout = 182;  // ticks
  int32_t DataTimeout = 1092;     // ticks
  int32_t DialWait = 1092;        // ticks
  int32_t InitBaud = 0;
  int32_t NormalBaud = 0;
  bool InitBaudActive = false;

  // Class 2 / 2.0 command table (BuildClass2Commands).
  std::string ClassCmd, CapabilitiesCmd, LocalIdCmd, ReceiveCapsCmd;
  std::string ConnectTag, RemoteCapsTag, SessionParamsTag, TransmitIdTag, CalledIdTag, PageStatusTag;
  std::string HangupTag;

  // Class 1 modulations: [1..6] as offered by the local modem and by the
  // remote's DIS; the index in use and its "AT+FTM=" / "AT+FRM=" code.
  bool ModSupported[7] = {};
  bool RemoteMod[7] = {};
  uint16_t ModIndex = 1;
  std::string ModCode = "24";

  // The current response line or HDLC frame and the collector's state.
  std::string Response;
  uint8_t CrLfState = 0;
  uint8_t DleEtxState = 0;
  bool InFrame = false;     // the bytes collected are a frame (begun with FF)
  bool FrameDle = false;    // a DLE of the frame waits for its partner
  bool ResponseDone = false;  // the response holds a complete line or frame
  TTickTimer ResponseTimer;

  // Negotiated values of the call.
  int32_t BitRate = 0;
  bool FineRes = false;
  bool Wide = false;
  bool ErrorCorrection = false;
  bool RemoteFine = false;
  bool RemoteWide = false;
  uint8_t ScanTimeCode = 0;
  int32_t MinLineBytes = 0;
  int32_t HangupCode = 0;
  uint8_t LastFrameType = 0;
  bool LastFrameFinal = false;
  bool CfrReceived = false;

  // Receiving.
  int32_t RingCount = 0;
  uint16_t DisResendCount = 0;
  uint16_t TrainBytes = 0;
  uint16_t TrainNonZero = 0;
  uint16_t TrainZeroRun = 0;      // zero bytes in a row at the end of what was counted
  uint16_t TrainLongestZeros = 0;  // the longest such run of the check
  bool PageGood = false;
  bool MorePages = false;
  TQfxFileHeader FileHeader{};
  TQfxPageHeader PageHeader{};
  std::vector<uint8_t> PageBuffer = std::vector<uint8_t>(kFaxPageBufferSize);
  int32_t BufferFill = 0;
};

// A status, log or error report on its way to the window: the message as
// posted and the engine's figures when it was made (TFaxFigures' engine
// part: everything but the component's own fax file, cover file and phone
// number, which the window adds).
struct TFaxReport {
  uint32_t Message = 0;
  WPARAM WParam = 0;
  TFaxFigures Figures;
};

// What every engine has; the sending and receiving engines derive from it.
struct TFaxEngine {
  TFaxEngine() = default;
  virtual ~TFaxEngine() = default;
  TFaxEngine(const TFaxEngine&) = delete;
  TFaxEngine& operator=(const TFaxEngine&) = delete;

  TFaxSession Session;
  TFaxModemData Modem;

  // Reports posted and not yet taken by the window, oldest first; one
  // posted message stands for each. Guarded by ReportLock: the port thread
  // adds, the window's thread takes.
  std::mutex ReportLock;
  std::deque<TFaxReport> Reports;
};

// Starts a session on engine.Session.Port: adds the triggers (-5001 when
// the port has no slot left; a port without a slot for the hang-up trigger
// runs without one), stores the engine as the port's pointer 2, adds the
// handler, marks the session in progress and arms the time-out to expire
// at once; nothing here speaks to the modem. The handler's first entry
// then runs the start (RunPendingStart). A failure here is reported
// (FaxMsgError) and finishes the session (FaxMsgFinish); the answer is the
// session's last error code (0 once the start is under way).
int32_t StartFaxSession(TFaxEngine& engine, TFaxStartProc start, TPortHandlerProc handler);
// For the handler, at each entry before anything else. While the start is
// pending: on the time-out that StartFaxSession armed, runs the start
// routine; on failure reports the status's end and finishes the session;
// on success arms the hang-up trigger, calls the handler once as a data
// event (the session's first pass) and arms the status timer. Any other
// event before it is left alone. True when the entry is spent (the handler
// returns at once).
bool RunPendingStart(TFaxEngine& engine, uint16_t message, uint16_t wParam);
// Clears every figure that tells how a call went (its error and the far
// end's hang-up code, the ending's flags, the pages counted, confirmed,
// refused, unstored or cut off, the remote id and page bytes): each
// session's start and each call's start come through here, for the sender
// and the receiver alike, so that no call is told with what an earlier one
// left behind.
void ClearCallFigures(TFaxEngine& engine);
// Drops the session's triggers, removes its handler, clears in progress
// and posts FaxMsgFinish with the last error code.
void FinishFaxSession(TFaxEngine& engine);
// Drops the session's triggers (handles cleared); the finish and the
// component's stop both come through here.
void DropSessionTriggers(TFaxSession& session);
// Last error := code; FaxMsgError.
void ReportFaxError(TFaxEngine& engine, int32_t code);

// Asks a running session to end with -6005 from any thread: the handler
// sees the request at its next entry, and the time-out trigger is armed to
// expire at once so that the entry comes without waiting for the line.
void RequestFaxCancel(TFaxEngine& engine);
// Takes a pending cancel request (true once per request).
bool TakeFaxCancel(TFaxEngine& engine);

// The engine of a port's session (nullptr when none); the handler's way
// back from the port handle in the high word of its last argument.
TFaxEngine* FaxEngineOfPort(int16_t port);

// A question to the window (the reply, 0 when the window did not answer
// in time).
LRESULT SendFaxMessage(TFaxEngine& engine, uint32_t message, WPARAM wParam, LPARAM lParam);
// Reports, posted with the figures of this moment; none of them waits.
// A plain status (neither first nor last) whose predecessor is a plain
// status the window has not taken yet replaces that one.
void SendFaxStatus(TFaxEngine& engine, bool first, bool last);
void SendFaxLog(TFaxEngine& engine, int logCode);
// For the window, on a posted FaxMsgStatus, FaxMsgLog or FaxMsgError:
// takes the oldest waiting report when it is the one the message stands
// for (false otherwise: the message was not the engine's own post).
bool TakeFaxReport(TFaxEngine& engine, uint32_t message, WPARAM wParam, TFaxFigures& figures);

// The engine's part of the figures, read now; sender selects the sender's
// page figures (the page being sent, 0 for the cover; the bytes handed to
// the port less those still waiting in it) over the receiver's.
TFaxFigures EngineFigures(const TFaxEngine& engine, bool sender);
// The bytes of the page being sent that have left the port.
int32_t SentPageBytes(const TFaxEngine& engine);

// The status text of code 1..42, 44 and 45 (at most 80 characters); empty
// otherwise.
std::string StatusTextOf(int32_t code);

// The template with its tags replaced (at most 255 characters). A tag runs
// from "$" to the next space or the end; its letter selects the value:
// D today's date, T the time, F header sender, R header recipient, S header
// title, I station id, N page count + cover count, P this page's number
// (counting the cover page); any other letter, or none, the empty text.
// Inserted values are not scanned again.
std::string ExpandHeaderTags(const TFaxEngine& engine, const std::string& text);

// For the component on FaxMsgNextFile: number (cut to 40 characters) and
// both files (upper-cased) for the next fax.
void SetNextFax(TFaxEngine& engine, const std::string& number, const std::string& faxFile,
                const std::string& coverFile);
// For the component on FaxMsgName.
void SetReceivedFileName(TFaxEngine& engine, const std::string& name);

// A station id as it may go to the modem and into frames: printable ASCII
// without '"' (a quote would end the "AT+FLID=" argument early), at most 20
// characters.
std::string SafeStationId(const std::string& id);
// A remote id as it may reach the log, the file header or a window: only
// printable characters, at most 20.
std::string SafeRemoteId(const std::string& id);

#endif  // QN_FAX_FAX_SESSION_H
