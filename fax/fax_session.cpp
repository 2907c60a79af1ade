/*
 * Carries a fax session from its set-up on a dispatcher port to its finish, and its reports to the
 * component's window. StartFaxSession prepares triggers and handler and arms a timer; on that
 * timer RunPendingStart runs the start routine and the handler's first pass; FinishFaxSession
 * undoes the set-up and posts the finish. Status, log and error reports pair a queued copy of the
 * engine's figures with a posted message, and TakeFaxReport matches the two again in order. The
 * remaining functions prepare texts, file names and station ids.
 */
#include "fax/fax_session.h"

#include <algorithm>

#include "fax/qc_errors.h"
#include "platform/core/datetime.h"
#include "platform/core/strings.h"

namespace {

// Each key is 13000 plus an fp* status code, the sum StatusTextOf looks up. There is no 13043
// because StatusTextOf answers fpFinished with an empty text before any lookup.
const TQcStringTexts kStatusTexts{
    {13001, "Initializing modem for fax processing"},
    {13002, "Dialing"},
    {13003, "Busy, waiting until redial..."},
    {13004, "Sending page data"},
    {13005, "Sending EOP"},
    {13006, "Error sending page"},
    {13007, "Page accepted by remote"},
    {13020, "Waiting for incoming call"},
    {13021, "No connect on this call"},
    {13022, "Answering incoming call"},
    {13023, "Incoming call validated as fax"},
    {13024, "Getting page data"},
    {13025, "Getting end-of-page signal"},
    {13026, "Getting end-of-document status"},
    {13027, "Getting hangup command"},
    {13028, "Got Class 2 FHNG code"},
    {13040, "Getting connection params"},
    {13041, "Got called-station ID"},
    {13042, "User abort"},
    {13044, "The other fax machine ended the call"},
    {13045, "The call failed"},
};

constexpr uint16_t kLineErrorBreak = 8;  // the line-error kind a hang-up shows as

// The time-out is an upper bound: SMTO_ABORTIFHUNG gives up earlier on a window whose thread is
// hung, and SMTO_BLOCK keeps the waiting port thread from serving messages sent to it meanwhile.
constexpr uint32_t kSendFlags = SMTO_ABORTIFHUNG | SMTO_BLOCK;
constexpr uint32_t kSendTimeoutMs = 1000;

LPARAM EngineParam(TFaxEngine& engine) { return reinterpret_cast<LPARAM>(&engine); }

// Zero means no trigger and a negative handle is a failed creation, so both are only reset.
// Zeroing the handle makes a second drop harmless.
void DropSessionTrigger(int16_t port, int32_t& trigger) {
  if (trigger > 0) DropTrigger(port, trigger);
  trigger = 0;
}

// Queues the report with the figures of this moment and posts its message;
// a plain status behind a plain status still waiting takes that one's
// place (the window draws only the newer) and posts nothing.
void PostFaxReport(TFaxEngine& engine, uint32_t message, WPARAM wParam, LPARAM lParam) {
  TFaxFigures figures = EngineFigures(engine, engine.Session.IsSender);
  {
    // The entry is queued before its message is posted; the other way round the window could
    // handle the message while its report was still missing. The lock is released before the post.
    std::lock_guard<std::mutex> guard(engine.ReportLock);
    // Only the newest entry is looked at, so order is kept: plain, log, plain stays three reports,
    // while plain, plain becomes one. The message already posted for the first then delivers the
    // newer figures.
    if (message == FaxMsgStatus && wParam == 0 && !engine.Reports.empty()) {
      TFaxReport& newest = engine.Reports.back();
      if (newest.Message == FaxMsgStatus && newest.WParam == 0) {
        newest.Figures = std::move(figures);
        return;
      }
    }
    engine.Reports.push_back(TFaxReport{message, wParam, std::move(figures)});
  }
  if (!PostMessage(engine.Session.Window, message, wParam, lParam)) {
    // No window to take it: nothing is left behind for one that never comes.
    std::lock_guard<std::mutex> guard(engine.ReportLock);
    engine.Reports.clear();
  }
}

}  // namespace

int32_t StartFaxSession(TFaxEngine& engine, TFaxStartProc start, TPortHandlerProc handler) {
  TFaxSession& s = engine.Session;
  s.Handler = handler;
  s.CancelRequested = false;
  int16_t port = s.Port;
  SetAvailThreshold(port, 1);
  s.TimeoutTrigger = NewTimerTrigger(port);
  s.StatusTrigger = NewTimerTrigger(port);
  s.OutFreeTrigger = NewStatusTrigger(port, skOutputRoom);
  s.OutEmptyTrigger = NewStatusTrigger(port, skOutputLevel);
  s.ModemTrigger = NewStatusTrigger(port, skModemLines);
  // A failed creation becomes 0, which means no trigger: the check below passes over it, and
  // RunPendingStart does not arm it.
  s.HangUpTrigger = std::max<int32_t>(NewStatusTrigger(port, skLineError), 0);
  if (s.TimeoutTrigger < 0 || s.StatusTrigger < 0 || s.OutFreeTrigger < 0 || s.OutEmptyTrigger < 0 ||
      s.ModemTrigger < 0) {
    ReportFaxError(engine, -5001);
    FinishFaxSession(engine);
    return s.LastError;
  }
  // The engine must be in the slot before the handler is added, since the handler finds it through
  // FaxEngineOfPort. Clearing the figures also sets LastError to 0, by which RunPendingStart later
  // judges whether the start routine succeeded.
  SetSlotPointer(port, &engine, 2);
  ClearCallFigures(engine);
  s.Start = start;
  // Set before the handler is added: an event that reaches the handler at once is then absorbed by
  // RunPendingStart instead of entering the state machine before the modem is set up.
  s.StartPending = true;
  s.InProgress = true;
  if (int32_t rc = AddPortHandler(port, 0, handler, false); rc < 0) {
    s.StartPending = false;
    ReportFaxError(engine, rc);
    FinishFaxSession(engine);
    return s.LastError;
  }
  ArmTimerTrigger(port, s.TimeoutTrigger, 1, true);
  return 0;
}

bool RunPendingStart(TFaxEngine& engine, uint16_t message, uint16_t wParam) {
  TFaxSession& s = engine.Session;
  if (!s.StartPending) return false;
  // Only the time-out armed for it: an input-available pass reads by
  // peeking, which the start's own exchanges must not.
  if (message != MsgTriggerTimer || wParam != s.TimeoutTrigger) return true;
  // Cleared before the handler is called below, because that call passes through RunPendingStart
  // again and must get false to reach the state machine.
  s.StartPending = false;
  const int16_t port = s.Port;
  // A cancel that came before the start: the modem is not spoken to at all.
  const bool cancelledFirst = s.CancelRequested;
  if (!cancelledFirst) s.Start(engine);
  if (cancelledFirst || s.LastError != 0) {
    // A start cut short by a cancel ends as the cancel it was.
    if (TakeFaxCancel(engine)) {
      s.StatusCode = fpCancel;
      ReportFaxError(engine, -6005);
    }
    SendFaxStatus(engine, false, true);
    FinishFaxSession(engine);
    return true;
  }
  if (s.HangUpTrigger > 0) ArmStatusTrigger(port, s.HangUpTrigger, kLineErrorBreak, true);
  // The port travels in the high word, so port 3 gives 0x00030000. The cast through uint16_t keeps
  // the sign of the int16_t from spreading before the shift.
  s.Handler(0, MsgTriggerAvail, 0, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(port)) << 16));
  // The first pass may already have ended the session (no fax to send).
  if (s.InProgress) ArmTimerTrigger(port, s.StatusTrigger, SecondsToTicks(s.StatusInterval), true);
  return true;
}

// BusyCount and RedialWait are left alone, so the dial attempt shown by EngineFigures is not reset
// by a new call. StatusCode and PageLength also keep their values.
void ClearCallFigures(TFaxEngine& engine) {
  TFaxSession& s = engine.Session;
  s.LastError = 0;
  engine.Modem.HangupCode = 0;
  s.RemoteId.clear();
  s.PageCount = 0;
  s.PageBytes = 0;
  s.PagesConfirmed = 0;
  s.PagesTried = 0;
  s.RemoteEnded = false;
  s.PortLost = false;
  s.PagePhase = false;
  s.RefusedPage = 0;
  s.UnstoredPage = 0;
  s.IncompletePage = 0;
  s.RefusedCopies = 0;
  s.EndUnconfirmed = false;
  s.CallStart = 0;
  // What the status window shows of a call starts anew with it too.
  s.PageNumber = 0;
  engine.Modem.BitRate = 0;
  engine.Modem.FineRes = false;
  engine.Modem.Wide = false;
  engine.Modem.ErrorCorrection = false;
}

void DropSessionTriggers(TFaxSession& s) {
  for (int32_t* trigger :
       {&s.TimeoutTrigger, &s.StatusTrigger, &s.OutFreeTrigger, &s.OutEmptyTrigger, &s.ModemTrigger, &s.HangUpTrigger})
    DropSessionTrigger(s.Port, *trigger);
}

// The order matters: triggers and handler go first, then InProgress is cleared, which lets the
// component's thread read the records, and only then is the finish posted. The finish has no entry
// in Reports; its error code travels in the message itself.
void FinishFaxSession(TFaxEngine& engine) {
  TFaxSession& s = engine.Session;
  int16_t port = s.Port;
  DropSessionTriggers(s);
  if (s.Handler) RemovePortHandler(port, 0, s.Handler);
  void* current = nullptr;
  // The slot is emptied only while it still holds this engine, so a pointer stored there by
  // another owner survives.
  if (GetSlotPointer(port, current, 2) == 0 && current == &engine) SetSlotPointer(port, nullptr, 2);
  s.InProgress = false;
  PostMessage(s.Window, FaxMsgFinish, static_cast<WPARAM>(static_cast<intptr_t>(s.LastError)),
              EngineParam(engine));
}

// LastError is set first because the report's figures copy it into LastErrorCode.
void ReportFaxError(TFaxEngine& engine, int32_t code) {
  engine.Session.LastError = code;
  PostFaxReport(engine, FaxMsgError, static_cast<WPARAM>(static_cast<intptr_t>(code)), 0);
}

// The flag is set before the timer is armed, so the entry the timer causes is sure to find it.
// Without a time-out trigger only the flag is set, and StartFaxSession clears it again.
void RequestFaxCancel(TFaxEngine& engine) {
  TFaxSession& s = engine.Session;
  s.CancelRequested = true;
  if (s.TimeoutTrigger > 0) ArmTimerTrigger(s.Port, s.TimeoutTrigger, 1, true);
}

// Reading and clearing are one atomic step, so a request arriving between the two cannot be lost.
bool TakeFaxCancel(TFaxEngine& engine) { return engine.Session.CancelRequested.exchange(false); }

TFaxEngine* FaxEngineOfPort(int16_t port) {
  void* pointer = nullptr;
  if (GetSlotPointer(port, pointer, 2) != 0) return nullptr;
  return static_cast<TFaxEngine*>(pointer);
}

// A time-out looks the same as a reply of 0. As the questions take a low byte of 1 for yes,
// silence means no next fax or a call not accepted.
LRESULT SendFaxMessage(TFaxEngine& engine, uint32_t message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!SendMessageTimeout(engine.Session.Window, message, wParam, lParam, kSendFlags, kSendTimeoutMs, &result))
    return 0;
  return result;
}

void SendFaxStatus(TFaxEngine& engine, bool first, bool last) {
  PostFaxReport(engine, FaxMsgStatus, first ? 1 : (last ? 2 : 0), EngineParam(engine));
}

void SendFaxLog(TFaxEngine& engine, int logCode) {
  PostFaxReport(engine, FaxMsgLog, static_cast<WPARAM>(logCode), EngineParam(engine));
}

bool TakeFaxReport(TFaxEngine& engine, uint32_t message, WPARAM wParam, TFaxFigures& figures) {
  std::lock_guard<std::mutex> guard(engine.ReportLock);
  if (engine.Reports.empty()) return false;
  TFaxReport& oldest = engine.Reports.front();
  // On a mismatch the report stays queued for its own message and figures is left untouched.
  if (oldest.Message != message || oldest.WParam != wParam) return false;
  figures = std::move(oldest.Figures);
  engine.Reports.pop_front();
  return true;
}

// With 5,000 bytes handed over and 1,200 waiting, 3,800 have left. The count waiting covers the
// whole output buffer, so it can exceed PageBytes; the result is then held at 0.
int32_t SentPageBytes(const TFaxEngine& engine) {
  const TFaxSession& s = engine.Session;
  int32_t waiting = s.Port > 0 ? OutputCount(s.Port) : 0;
  // One byte left is the pad the port keeps back, not page data.
  if (waiting == 1) waiting = 0;
  const int32_t sent = s.PageBytes - waiting;
  return sent < 0 ? 0 : sent;
}

TFaxFigures EngineFigures(const TFaxEngine& engine, bool sender) {
  const TFaxSession& s = engine.Session;
  const TFaxModemData& m = engine.Modem;
  TFaxFigures f;
  f.IsSender = sender;
  f.ProgressCode = s.StatusCode;
  f.LastErrorCode = s.LastError;
  f.NegotiatedBPS = m.BitRate;
  f.FineResolution = m.FineRes;
  f.WideWidth = m.Wide;
  f.ErrorCorrection = m.ErrorCorrection;
  f.RemoteHangupCode = m.HangupCode;
  f.RemoteStationID = SafeRemoteId(s.RemoteId);
  f.RemoteEnded = s.RemoteEnded;
  f.PagesConfirmed = s.PagesConfirmed;
  // PageCount for a sender is the length of the fax; for a receiver the pages tried are counted,
  // including one it asked to have sent again.
  f.PagesInCall = sender ? s.PageCount : s.PagesTried;
  f.PortLost = s.PortLost;
  f.PagePhase = s.PagePhase;
  f.RefusedPage = s.RefusedPage;
  f.UnstoredPage = s.UnstoredPage;
  f.IncompletePage = s.IncompletePage;
  f.RefusedCopies = s.RefusedCopies;
  f.EndUnconfirmed = s.EndUnconfirmed;
  f.CallStart = s.CallStart;
  if (sender) {
    f.PageCount = s.PageCount;
    f.PageNumber = s.SendingCover ? 0 : s.PageNumber;
    f.BytesSent = SentPageBytes(engine);
    f.PageBytes = s.PageLength;
    // BusyCount counts earlier busy attempts, so 0 shows as attempt 1.
    f.DialAttempt = s.BusyCount + 1;
    f.DialRetryWait = TicksToSeconds(s.RedialWait);
  } else {
    f.PageNumber = s.PageNumber;
    f.BytesSent = s.PageBytes;
    f.FaxFile = s.FaxFile;
  }
  return f;
}

std::string StatusTextOf(int32_t code) {
  if (code < 1 || code > 45 || code == fpFinished) return std::string();
  return LoadResString(static_cast<uint16_t>(13000 + code)).substr(0, 80);
}

std::string ExpandHeaderTags(const TFaxEngine& engine, const std::string& text) {
  const TFaxSession& s = engine.Session;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    // The whole run up to the space is the tag, so "$Page" equals "$P", and "$P/$N" yields just
    // the page number. A "$" directly before a space or at the end has no letter and vanishes. The
    // space itself is not consumed and is copied on the next round.
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    char letter = end > i + 1 ? static_cast<char>(UpperCase(std::string(1, text[i + 1]))[0]) : '\0';
    switch (letter) {
      case 'D': out += DateToStr(Now()); break;
      case 'T': out += TimeToStr(Now()); break;
      case 'F': out += s.HeaderSender; break;
      case 'R': out += s.HeaderRecipient; break;
      case 'S': out += s.HeaderTitle; break;
      case 'I': out += s.StationId; break;
      case 'N': out += std::to_string(s.PageCount + s.CoverCount); break;
      case 'P':
        // With one cover and three pages, the cover prints 1, page 1 prints 2 and page 3 prints 4,
        // matching the 4 that N gives.
        if (s.CoverCount == 0)
          out += std::to_string(s.PageNumber);
        else if (s.SendingCover)
          out += "1";
        else
          out += std::to_string(s.PageNumber + 1);
        break;
      default: break;
    }
    i = end;
  }
  if (out.size() > kFaxPathLength) out.resize(kFaxPathLength);
  return out;
}

void SetNextFax(TFaxEngine& engine, const std::string& number, const std::string& faxFile,
                const std::string& coverFile) {
  TFaxSession& s = engine.Session;
  s.PhoneNumber = number.substr(0, kPhoneNumberLength);
  s.FaxFile = UpperCase(faxFile.substr(0, kFaxPathLength));
  s.CoverFile = UpperCase(coverFile.substr(0, kFaxPathLength));
}

// Unlike SetNextFax, this keeps the name's case.
void SetReceivedFileName(TFaxEngine& engine, const std::string& name) {
  engine.Session.FaxFile = name.substr(0, kFaxPathLength);
}

std::string SafeStationId(const std::string& id) {
  std::string out;
  for (char c : id) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127 && c != '"') out += c;
    // The length is tested after each character and grows by at most one, so the equality cannot
    // be skipped. Dropped characters do not count towards the 20.
    if (out.size() == kStationIdLength) break;
  }
  return out;
}

// Differs from SafeStationId in keeping the quote, which matters only inside a modem command's
// argument.
std::string SafeRemoteId(const std::string& id) {
  std::string out;
  for (char c : id) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127) out += c;
    if (out.size() == kStationIdLength) break;
  }
  return out;
}
