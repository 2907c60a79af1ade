#include "fax/receive_fax.h"

#include <algorithm>
#include <cstring>

#include "fax/fax_unpacker.h"
#include "platform/core/datetime.h"
#include "platform/core/strings.h"

namespace {

// States.
enum : uint8_t {
  rfNewCall = 1, rfClass1Setup = 2, rfClass2Setup = 3, rfFlowOption = 4, rfNotifyOption = 5,
  rfSetupDone = 7, rfWaitRing = 8, rfAnswer = 9, rfSendCsi = 10, rfSendDis = 11, rfWaitDcs = 12,
  rfResendDis = 13, rfResendDis2 = 14, rfWaitTraining = 15, rfTraining = 16, rfTrainFailed = 18,
  rfTrainGood = 19, rfSendCfr = 20, rfWaitPage = 21, rfClass2Answer = 22, rfClass2Session = 23,
  rfClass2Connect = 24, rfPageStart = 25, rfPageData = 26, rfPageEnd = 27, rfPostPage = 28,
  rfPageClose = 29, rfSendMcf = 30, rfWaitDcn = 31, rfHangUp = 32, rfClass2PageEnd = 33,
  rfClass2Hangup = 34, rfCallDone = 35, rfError = 36, rfIdle = 37, rfMissedCarrier = 38
};

enum TEventKind { evData, evTimeout, evStatus, evCancel, evLineLost, evIgnore };

constexpr uint8_t kMCF = 0x8C, kRTN = 0x4C, kCFR = 0x84, kFTT = 0x44, kCSI = 0x40, kDIS = 0x80;

bool IsWaitingState(uint8_t s) {
  return (s >= 2 && s <= 8) || (s >= 10 && s <= 12) || s == 15 || (s >= 18 && s <= 24) || s == 27 ||
         s == 28 || (s >= 30 && s <= 34) || s == rfMissedCarrier;
}

LPARAM EngineParam(TReceiveFaxEngine& e) { return reinterpret_cast<LPARAM>(static_cast<TFaxEngine*>(&e)); }

// A completed modem line holding text (never a frame whose bytes happen to
// spell it).
bool Line(const TReceiveFaxEngine& e, const char* text) {
  return e.Collected == ccLine && ResponseHas(e, text);
}
bool Tagged(const TReceiveFaxEngine& e, const std::string& tag) {
  return e.Collected == ccLine && !tag.empty() && e.Modem.Response.compare(0, tag.size(), tag) == 0;
}
std::string ValueOf(const TReceiveFaxEngine& e) {
  size_t colon = e.Modem.Response.find(':');
  return colon == std::string::npos ? std::string() : Trim(e.Modem.Response.substr(colon + 1));
}

void SetStatus(TReceiveFaxEngine& e, uint16_t code, bool& changed) {
  e.Session.StatusCode = code;
  changed = true;
}

// A page answered: confirmed, or asked for again (the sender may send it
// again, or go on, or end the call; as long as no page is confirmed after
// it, it counts as one page tried and missed).
void CountAnsweredPage(TFaxSession& s, bool good) {
  if (good) ++s.PagesConfirmed;
  s.PagesTried = s.PagesConfirmed + (good ? 0 : 1);
}

void Fail(TReceiveFaxEngine& e, int32_t code) {
  ReportFaxError(e, code);
  e.State = rfError;
}

// The call's start, or its refusal, goes to the log.
void LogCall(TReceiveFaxEngine& e, int logCode) {
  e.InLog = true;
  SendFaxLog(e, logCode);
}

bool WantsSoftwareFlow(const TReceiveFaxEngine& e) { return (e.Session.Flags & sfSoftwareFlow) != 0; }

// Software flow for receiving: XOFF when 6144 bytes wait, XON at 2048.
void SoftwareFlowOn(TReceiveFaxEngine& e) {
  if (WantsSoftwareFlow(e)) EnableSoftwareFlow(e.Session.Port, 6144, 2048, 2);
}
void SoftwareFlowOff(TReceiveFaxEngine& e) {
  if (WantsSoftwareFlow(e)) DisableSoftwareFlow(e.Session.Port);
}

void DisarmTimeout(TReceiveFaxEngine& e) {
  if (e.Session.TimeoutTrigger > 0) ArmTimerTrigger(e.Session.Port, e.Session.TimeoutTrigger, 0, false);
}

// HDLC frames: FF, 03 or 13 (final), the octets with DLE doubled, DLE ETX.
void SendHdlcFrame(TReceiveFaxEngine& e, bool final, const std::string& octets) {
  int16_t port = e.Session.Port;
  DelayMs(20);
  std::string bytes{'\xFF', static_cast<char>(final ? 0x13 : 0x03)};
  for (char c : octets) {
    bytes += c;
    if (static_cast<uint8_t>(c) == kDLE) bytes += c;
  }
  bytes += static_cast<char>(kDLE);
  bytes += static_cast<char>(kETX);
  SendString(port, bytes);
}

void SendControlFrame(TReceiveFaxEngine& e, uint8_t fcf) { SendHdlcFrame(e, true, std::string(1, static_cast<char>(fcf))); }

// The station id as an identifier frame carries it: padded to 20 with
// leading spaces, last character first.
std::string IdOctets(const std::string& id) {
  std::string safe = SafeStationId(id);
  std::string octets(kStationIdLength - safe.size(), ' ');
  octets.append(safe.rbegin(), safe.rend());
  return octets;
}

// Our DIS: receiver, fine resolution, the modulations up to the chosen one
// (V.27ter, V.29, V.17), 2,048 wide, any length, no minimum scan time.
std::string DisOctets(uint16_t modIndex) {
  static constexpr uint8_t kRates[7] = {0x0C, 0x00, 0x08, 0x0C, 0x0C, 0x2C, 0x2C};
  uint8_t second = static_cast<uint8_t>(0x42 | kRates[modIndex <= 6 ? modIndex : 0]);
  return std::string{static_cast<char>(kDIS), '\0', static_cast<char>(second), '\xF9', '\0'};
}

uint32_t PackedNow() {
  int year, month, day, hour, minute, second, msec;
  const TDateTime now = Now();
  DecodeDate(now, year, month, day);
  DecodeTime(now, hour, minute, second, msec);
  if (year < 1980 || year > 2099) return 0;
  const uint32_t time = static_cast<uint32_t>((second / 2) | (minute << 5) | (hour << 11));
  const uint32_t date = static_cast<uint32_t>(day | (month << 5) | ((year - 1980) << 9));
  return time | (date << 16);
}

void StampHeader(TReceiveFaxEngine& e) {
  TQfxFileHeader& h = e.Modem.FileHeader;
  std::string id = e.Session.RemoteId.substr(0, kStationIdLength);
  id.resize(kStationIdLength, ' ');
  h.SenderIdLength = static_cast<uint8_t>(kStationIdLength);
  std::memcpy(h.SenderId, id.data(), kStationIdLength);
  h.FDateTime = PackedNow();
}

int32_t FileError(uint32_t error) { return error == 0 ? 0 : -static_cast<int32_t>(error); }

// The codes FileError and WriteAll give: the file, not the call, failed.
bool IsStorageError(int32_t code) { return code <= -1 && code >= -199; }

int32_t WriteAll(OSFile& file, const void* bytes, size_t count) {
  size_t done = 0;
  uint32_t error = file.Write(bytes, count, &done);
  if (error != 0) return FileError(error);
  return done == count ? 0 : -160;
}

// Writes the waiting page bytes; -160 for a short write.
int32_t FlushPageBuffer(TReceiveFaxEngine& e) {
  TFaxModemData& m = e.Modem;
  if (m.BufferFill == 0) return 0;
  int32_t rc = e.File.IsOpen() ? WriteAll(e.File, m.PageBuffer.data(), static_cast<size_t>(m.BufferFill)) : -160;
  m.BufferFill = 0;
  return rc;
}

// Closes the received file; a page still open is closed first so that
// what arrived of it stays readable.
void CloseReceivedFile(TReceiveFaxEngine& e) {
  if (e.File.IsOpen() && e.PageOpen) {
    FlushPageBuffer(e);
    ClosePage(e);
  }
  e.PageOpen = false;
  e.Modem.BufferFill = 0;
  e.File.Close();
}

// Cuts the current page off the file (a page the modem reported bad); the
// page number steps back so that the page received again takes its place.
int32_t CutPage(TReceiveFaxEngine& e) {
  e.Modem.BufferFill = 0;
  if (!e.PageOpen) return 0;
  e.PageOpen = false;
  int64_t pos = 0;
  uint32_t error = e.File.Seek(e.PageStart, 0, &pos);
  if (error == 0) error = e.File.SetEndOfFile();
  if (error != 0) return FileError(error);
  if (e.Session.PageNumber > 0) --e.Session.PageNumber;
  return 0;
}

// The page header of a new page at the file's current position.
int32_t StartPage(TReceiveFaxEngine& e) {
  int32_t rc = FlushPageBuffer(e);
  if (rc != 0) return rc;
  int64_t pos = 0;
  if (uint32_t error = e.File.Seek(0, 2, &pos); error != 0) return FileError(error);
  e.PageStart = pos;
  TQfxPageHeader& ph = e.Modem.PageHeader;
  ph = TQfxPageHeader{};
  ph.ImgFlags = static_cast<uint16_t>((e.Modem.FineRes ? ffHighRes : 0) | (e.Modem.Wide ? ffHighWidth : 0));
  // Open from here: a header the disk took only part of is cut off again.
  e.PageOpen = true;
  return WriteAll(e.File, &ph, sizeof ph);
}

// Asks the application whether to take the call; takes it by creating the
// file. False (state 36) when the call is refused or no file can be made.
bool CallCheck(TReceiveFaxEngine& e) {
  e.CallChecked = true;
  bool accepted = e.AcceptUnasked || (SendFaxMessage(e, FaxMsgAccept, 0, EngineParam(e)) & 0xFF) == 1;
  if (accepted && CreateReceivedFile(e)) {
    LogCall(e, lcReceiveStart);
    e.DocStatus = dsContinue;
    e.Session.PageNumber = 0;
    return true;
  }
  int32_t code = accepted ? e.Session.LastError : -6011;
  if (e.Session.FaxClass != fcClass1) {
    SendString(e.Session.Port, "AT+FKS\r");
    // The modem reset below discards what the port still holds.
    TTickTimer drain;
    StartTickTimer(drain, 18);
    while (OutputCount(e.Session.Port) > 0 && !TickTimerExpired(drain)) DelayMs(5);
  }
  ReportFaxError(e, code);
  ReceiverHangUp(e);
  LogCall(e, lcReceiveSkip);
  e.State = rfError;
  return false;
}

// The remote id of a Class 2 report: the value trimmed, a leading quote and
// trailing characters that are neither letters nor digits removed.
std::string Class2RemoteId(const std::string& value) {
  std::string id = value;
  if (!id.empty() && id.front() == '"') id.erase(0, 1);
  while (!id.empty() && !std::isalnum(static_cast<unsigned char>(id.back()))) id.pop_back();
  return SafeRemoteId(id);
}

// The remote id of a TSI frame: 20 octets, last character first.
std::string FrameRemoteId(const std::string& frame) {
  std::string id = frame.substr(3, kStationIdLength);
  std::reverse(id.begin(), id.end());
  id = SafeRemoteId(id);
  while (!id.empty() && id.back() == ' ') id.pop_back();
  while (!id.empty() && id.front() == ' ') id.erase(0, 1);
  return id;
}

// The modem's answer to "AT+FRM=" (for a training check or a page) when it
// found no carrier of that modulation: it heard the sender's frames begin
// instead (+FCERROR), or nothing (NO CARRIER), or its receive ended before
// any data (an empty DLE ETX, then OK; the line collector drops the DLE
// ETX). Each leaves the sender's next command on the low-speed channel.
bool MissedCarrier(const TReceiveFaxEngine& e) {
  return (e.State == rfWaitTraining || e.State == rfWaitPage) &&
         (Line(e, "+FCERROR") || Line(e, "NO CARRIER") || Line(e, "OK"));
}

// MPS, EOM or EOP (the low bit is the sender's X bit).
bool IsPostPageCommand(uint8_t type) {
  const uint8_t fcf = type & 0xFE;
  return fcf == 0x4E || fcf == 0x8E || fcf == 0x2E;
}

// After a missed carrier: the sender, with no answer (or with a page we did
// not get), goes on with a command on the low-speed channel. T.30 lets a
// receiver take that command and go on from it: a repeated DCS leads to
// training again, a post-page command to RTN. A sender that gives up ends
// the call with its DCN.
void ListenAfterMissedCarrier(TReceiveFaxEngine& e) {
  SoftwareFlowOff(e);
  e.Modem.LastFrameFinal = false;
  SendFrameCommand(e, "AT+FRH=3");
  e.State = rfMissedCarrier;
}

bool IsClass2(const TReceiveFaxEngine& e) {
  return e.Session.FaxClass == fcClass2 || e.Session.FaxClass == fcClass2_0;
}

// Writes out and closes the page whose data came to its end, judges it and
// counts it: a page is counted once, as the file holds it.
int32_t StorePage(TReceiveFaxEngine& e) {
  int32_t rc = FlushPageBuffer(e);
  if (rc == 0) rc = ClosePage(e);
  if (rc != 0) return rc;
  e.Modem.PageGood = ReceivedPageGood(e.Session.FaxFile, e.Modem.FileHeader.PageCount);
  CountAnsweredPage(e.Session, e.Modem.PageGood);
  if (!e.Modem.PageGood) ++e.Session.RefusedCopies;
  return 0;
}

// A page has come (whole, in part, or missed) in this call.
bool AfterAPage(const TReceiveFaxEngine& e) {
  return e.PageOpen || e.Session.PagesTried > 0 || e.Session.PagesConfirmed > 0;
}

// The Class 1 exchange after a page: listening for the sender's post-page
// command, its next page or its new set-up after RTN, and sending the
// answers to them.
bool InPostPageExchange(const TReceiveFaxEngine& e) {
  switch (e.State) {
    case rfPostPage:
    case rfSendMcf:
    case rfWaitPage:
    case rfMissedCarrier:
    case rfWaitDcs:
    case rfWaitTraining:
    case rfTrainFailed:
    case rfSendCfr: return AfterAPage(e);
    default: return false;
  }
}

bool SendsInState(uint8_t state) { return state == rfSendMcf || state == rfTrainFailed || state == rfSendCfr; }

// The far end hung up in the exchange after a page. The user is told what
// the file holds: a page whose data came to its end (its return to
// control) is stored and counted as any page is; one of which nothing came
// goes from the file; one cut short (its carrier lost before its end)
// stays, closed by the error state as incomplete. A page the sender
// announced (the MPS of the page before, confirmed) or began and that
// never came whole is a page of the call not received.
void FarEndEnded(TReceiveFaxEngine& e) {
  TFaxSession& s = e.Session;
  s.RemoteEnded = true;
  bool announced = e.Modem.PageGood && e.Modem.MorePages;
  if (e.PageOpen) {
    int32_t rc = 0;
    if (s.PageBytes == 0) {
      rc = CutPage(e);
    } else if (e.State == rfPostPage && e.PageEnd.Ended) {
      rc = StorePage(e);
      announced = false;
    } else {
      announced = true;
    }
    if (rc != 0) {
      Fail(e, rc);
      return;
    }
  }
  if (announced) s.PagesTried = std::max(s.PagesTried, s.PagesConfirmed + 1);
  Fail(e, -6005);
}

// One state's action for the event (the collected line or frame, for a
// data event in a waiting state).
void RunState(TReceiveFaxEngine& e, TEventKind ev, bool& statusChanged) {
  TFaxSession& s = e.Session;
  TFaxModemData& m = e.Modem;
  int16_t port = s.Port;
  switch (e.State) {
    case rfNewCall:
      ClearCallFigures(e);
      m.RingCount = 0;
      m.BufferFill = 0;
      s.PageNumber = 0;
      m.Response.clear();
      s.PhoneNumber.clear();
      s.FaxFile.clear();
      m.PageGood = false;
      m.DisResendCount = 0;
      e.PrevChar = 255;
      e.DocStatus = dsNewFile;
      e.PageOpen = false;
      e.CallChecked = false;
      e.HungUp = false;
      e.Answered = false;
      e.InLog = false;
      e.CarrierLost = false;
      e.CheckCarrierEnding = false;
      e.AnswerDue = false;
      if (e.ConstantStatus && !e.FirstStatusSent) {
        SendFaxStatus(e, true, false);
        e.FirstStatusSent = true;
      }
      SoftwareFlowOff(e);
      DriveModemLines(port, true, true);
      if (IsClass2(e)) {
        SendModemCommand(e, m.ClassCmd);
        e.State = rfClass2Setup;
      } else {
        SendModemCommand(e, "AT+FCLASS=1");
        e.State = rfClass1Setup;
      }
      break;

    case rfClass1Setup:
    case rfClass2Setup:
    case rfFlowOption:
    case rfNotifyOption:
    case rfSetupDone:
      if (e.Collected != ccLine) break;
      // A call may ring while the modem is being set up: the ring (or the
      // caller's number) is no answer to the set-up command, whose answer
      // still follows. The caller rings again, and those rings are counted
      // once the receiver waits.
      if (IsUnsolicitedLine(m.Response)) break;
      if (!IsOK(e)) {
        Fail(e, -8073);
        break;
      }
      if (e.State == rfClass2Setup) {
        UseNormalBaud(e);
        SendModemCommand(e, m.ReceiveCapsCmd + "=1," + Class2RateDigit(m.DesiredBPS) + ",0,2,0," +
                                m.DesiredECM + ",0,0");
        e.State = s.FaxClass == fcClass2_0 ? rfFlowOption : rfSetupDone;
      } else if (e.State == rfFlowOption) {
        SendModemCommand(e, "AT+FLO=2");
        e.State = rfNotifyOption;
      } else if (e.State == rfNotifyOption) {
        SendModemCommand(e, "AT+FNR=1,1,1,0");
        e.State = rfSetupDone;
      } else {
        if (e.State == rfClass1Setup) UseNormalBaud(e);
        DisarmTimeout(e);
        SetStatus(e, fpWaiting, statusChanged);
        e.State = rfWaitRing;
      }
      break;

    case rfWaitRing:
      if (Line(e, "RING")) {
        if (++m.RingCount >= m.AnswerOnRing) {
          e.DocStatus = dsNewFile;
          if (!e.FirstStatusSent) {
            SendFaxStatus(e, true, false);
            e.FirstStatusSent = true;
          }
          ArmFaxTimeout(e, m.ResponseTimeout);
          e.State = rfAnswer;
        }
      } else if (Line(e, "NO C")) {
        SetStatus(e, fpNoConnect, statusChanged);
      } else if (Line(e, "CONNECT")) {
        Fail(e, -8076);
      } else if (Line(e, "VOICE")) {
        Fail(e, -8075);
      }
      break;

    case rfAnswer:
      SendModemCommand(e, "ATA");
      e.Answered = true;
      s.CallStart = Now();
      ArmFaxTimeout(e, m.DialWait);
      StartTickTimer(m.ResponseTimer, m.DialWait);
      SetStatus(e, fpAnswer, statusChanged);
      e.State = s.FaxClass == fcClass1 ? rfSendCsi : rfClass2Answer;
      break;

    case rfSendCsi:
      if (Line(e, "CONNECT")) {
        SendHdlcFrame(e, false, std::string(1, static_cast<char>(kCSI)) + IdOctets(s.StationId));
        e.State = rfSendDis;
      }
      break;

    case rfSendDis:
      if (Line(e, "CONNECT")) {
        SendHdlcFrame(e, true, DisOctets(m.ModIndex));
      } else if (Line(e, "OK")) {
        DelayMs(200);
        DelayMs(200);
        SendFrameCommand(e, "AT+FRH=3");
        ArmFaxTimeout(e, 54);
        e.State = rfWaitDcs;
      }
      break;

    case rfWaitDcs:
      if (Line(e, "OK")) {
        if (m.LastFrameFinal) {
          SoftwareFlowOn(e);
          SendReceiveDataCommand(e, m.ModCode);
          StartTickTimer(m.ResponseTimer, m.ResponseTimeout);
          e.State = rfWaitTraining;
        } else {
          SendFrameCommand(e, "AT+FRH=3");
        }
      }
      break;

    case rfResendDis:
      if (++m.DisResendCount > 3) {
        if (AfterAPage(e)) {
          FarEndEnded(e);
        } else {
          Fail(e, -6006);
        }
        break;
      }
      // "AT" and a CR, and the CR the command adds: any character ends the
      // modem's wait for a frame.
      SendModemCommand(e, "AT\r");
      e.State = rfResendDis2;
      break;

    case rfResendDis2:
      SendFrameCommand(e, "AT+FTH=3");
      e.State = rfSendCsi;
      break;

    case rfWaitTraining:
      if (Line(e, "CONNECT")) {
        m.TrainBytes = m.TrainNonZero = m.TrainZeroRun = m.TrainLongestZeros = 0;
        e.PrevChar = 255;
        StartTickTimer(m.ResponseTimer, m.ResponseTimeout);
        ArmFaxTimeout(e, m.ResponseTimeout);
        e.State = rfTraining;
      } else if (MissedCarrier(e)) {
        ListenAfterMissedCarrier(e);
      }
      break;

    case rfTraining: {
      // Counts the training check's bytes up to its DLE ETX (a DLE may wait
      // for its partner across events). Good is under a tenth non-zero and
      // a long run of zeros: noise spread thinly over the check passes the
      // first rule alone, and the pages at that speed then lose rows.
      if (ev == evTimeout) {
        e.State = rfError;
        break;
      }
      uint8_t b = 0;
      while (!TickTimerExpired(m.ResponseTimer) && InputWaiting(port) && ReadInputChar(port, b) == 0) {
        if (e.PrevChar == kDLE) {
          e.PrevChar = 255;
          if (b == kETX) {
            const int32_t zerosWanted = ModulationBitRate(m.ModIndex) / 8 * kTrainingZeroRunMs / 1000;
            bool good = m.TrainBytes > 0 && m.TrainNonZero * 100 / m.TrainBytes < 10 &&
                        m.TrainLongestZeros >= zerosWanted;
            if (good) {
              ResetResponse(e);
              e.State = rfTrainGood;
            } else {
              SendFrameCommand(e, "AT+FTH=3");
              e.CheckCarrierEnding = true;
              e.State = rfTrainFailed;
            }
            return;
          }
        } else if (b == kDLE) {
          e.PrevChar = kDLE;
          continue;
        }
        if (m.TrainBytes < 0xFFFF) {
          ++m.TrainBytes;
          if (b != 0) ++m.TrainNonZero;
          m.TrainZeroRun = b == 0 ? static_cast<uint16_t>(m.TrainZeroRun + 1) : 0;
          m.TrainLongestZeros = std::max(m.TrainLongestZeros, m.TrainZeroRun);
        }
      }
      if (TickTimerExpired(m.ResponseTimer)) e.State = rfError;
      break;
    }

    case rfTrainFailed:
      if (Line(e, "CONNECT")) {
        SendControlFrame(e, kFTT);
        if (m.ModCode == "24") Fail(e, -8072);
      } else if (Line(e, "OK")) {
        SendFrameCommand(e, "AT+FRH=3");
        e.State = rfWaitDcs;
      }
      break;

    case rfTrainGood:
      if (Line(e, "RRIER")) {
        SoftwareFlowOff(e);
        DelayMs(20);
        SendFrameCommand(e, "AT+FTH=3");
        e.State = rfSendCfr;
      }
      break;

    case rfSendCfr:
      if (Line(e, "CONNECT")) {
        SoftwareFlowOn(e);
        SendControlFrame(e, kCFR);
      } else if (Line(e, "OK")) {
        SendReceiveDataCommand(e, PageModulationCode(m.ModCode));
        if (e.CallChecked || CallCheck(e)) e.State = rfWaitPage;
      }
      break;

    case rfWaitPage:
      if (Line(e, "CONNECT")) {
        SetStatus(e, fpSessionParams, statusChanged);
        e.State = rfPageStart;
      } else if (MissedCarrier(e)) {
        ListenAfterMissedCarrier(e);
      }
      break;

    case rfMissedCarrier:
      // The command the sender sent after the carrier the modem missed.
      if (!Line(e, "OK")) break;
      if (!m.LastFrameFinal) {
        SendFrameCommand(e, "AT+FRH=3");
      } else if ((m.LastFrameType & 0xFE) == 0x82) {
        // DCS again (our answer to its check, or our CFR, was lost): train on
        // the check that follows.
        SoftwareFlowOn(e);
        SendReceiveDataCommand(e, m.ModCode);
        StartTickTimer(m.ResponseTimer, m.ResponseTimeout);
        e.State = rfWaitTraining;
      } else if (IsPostPageCommand(m.LastFrameType)) {
        // A post-page command: the page it ends never reached the file. It
        // is answered RTN (train again, send again), never confirmed.
        m.LastFrameFinal = false;
        m.MorePages = (m.LastFrameType & 0xFE) == 0x4E;
        m.PageGood = false;
        CountAnsweredPage(s, false);
        e.AnswerDue = true;
        SendFrameCommand(e, "AT+FTH=3");
        e.State = rfSendMcf;
      } else {
        SendFrameCommand(e, "AT+FRH=3");
      }
      break;

    case rfClass2Answer:
      if (Tagged(e, m.ConnectTag)) {
        ArmFaxTimeout(e, m.ResponseTimeout);
        SetStatus(e, fpIncoming, statusChanged);
        e.State = rfClass2Session;
      }
      break;

    case rfClass2Session:
      if (Tagged(e, m.TransmitIdTag)) {
        ArmFaxTimeout(e, m.ResponseTimeout);
        s.RemoteId = Class2RemoteId(ValueOf(e));
        if (CallCheck(e)) SetStatus(e, fpGotRemoteID, statusChanged);
      } else if (Tagged(e, m.SessionParamsTag)) {
        ArmFaxTimeout(e, m.ResponseTimeout);
        ReadClass2Values(e, m.Response);
        SetStatus(e, fpSessionParams, statusChanged);
      } else if (Line(e, "OK")) {
        // A sender without an id is still the application's to accept.
        if (!e.CallChecked && !CallCheck(e)) break;
        SendModemCommand(e, "AT+FDR");
        e.State = rfClass2Connect;
      }
      break;

    case rfClass2Connect:
      if (Tagged(e, m.SessionParamsTag)) {
        ArmFaxTimeout(e, m.ResponseTimeout);
        ReadClass2Values(e, m.Response);
        SetStatus(e, fpSessionParams, statusChanged);
      } else if (Line(e, "CONNECT")) {
        SoftwareFlowOn(e);
        e.State = rfPageStart;
      }
      break;

    case rfPageStart: {
      ++s.PageNumber;
      e.CarrierLost = false;
      int32_t rc = 0;
      // Any page but the first of a new document continues the open file
      // with a page header of its own (data without one would run into the
      // previous page).
      if (e.DocStatus != dsNewFile && e.File.IsOpen()) {
        rc = StartPage(e);
      } else {
        CloseReceivedFile(e);
        if (!CreateReceivedFile(e)) {
          ReportFaxError(e, s.LastError);
          LogCall(e, lcReceiveSkip);
          e.State = rfError;
          break;
        }
        LogCall(e, lcReceiveStart);
        rc = StartPage(e);
      }
      if (rc != 0) {
        Fail(e, rc);
        break;
      }
      s.PageBytes = 0;
      e.PrevChar = 255;
      e.PageEnd.Reset();
      ArmFaxTimeout(e, m.ResponseTimeout);
      if (IsClass2(e)) SendChar(port, kDC2);
      SetStatus(e, fpGetPage, statusChanged);
      e.State = rfPageData;
      break;
    }

    case rfPageData: {
      if (ev == evTimeout) {
        // The line went quiet in the middle of a page: the call is over; what
        // arrived stays in the file (state 36 closes the page).
        Fail(e, -6006);
        break;
      }
      TPageRead r = ReadPageData(e);
      if (r == prError) {
        e.State = rfError;
      } else if (r == prComplete) {
        e.PrevChar = 255;
        SetStatus(e, fpGetPage, statusChanged);
        ResetResponse(e);
        SoftwareFlowOff(e);
        e.State = s.FaxClass == fcClass1 ? rfPageEnd : rfClass2PageEnd;
      }
      break;
    }

    case rfPageEnd:
      if (Line(e, "RRIER")) {
        SendFrameCommand(e, "AT+FRH=3");
        e.State = rfPostPage;
      }
      break;

    case rfPostPage:
      if (Line(e, "OK")) {
        if (m.LastFrameFinal) {
          m.LastFrameFinal = false;
          m.MorePages = (m.LastFrameType & 0xFE) == 0x4E;
          SetStatus(e, fpGetPageResult, statusChanged);
          e.State = rfPageClose;
        } else {
          SendFrameCommand(e, "AT+FRH=3");
        }
      }
      break;

    case rfPageClose: {
      if (int32_t rc = StorePage(e); rc != 0) {
        Fail(e, rc);
        break;
      }
      e.AnswerDue = true;
      SendFrameCommand(e, "AT+FTH=3");
      SetStatus(e, fpCheckMorePages, statusChanged);
      e.State = rfSendMcf;
      break;
    }

    case rfSendMcf:
      if (Line(e, "CONNECT")) {
        if (e.AnswerDue) SendControlFrame(e, m.PageGood ? kMCF : kRTN);
        e.AnswerDue = false;
      } else if (Line(e, "OK")) {
        if (!m.PageGood) {
          // The sender answers RTN with a new DCS and training check, then
          // the page again, or the next one, or it ends the call. Which page
          // comes cannot be told, so the damaged one stays in the file.
          e.DocStatus = dsContinue;
          SendFrameCommand(e, "AT+FRH=3");
          ArmFaxTimeout(e, m.ResponseTimeout);
          e.State = rfWaitDcs;
        } else if (m.MorePages) {
          // The next page follows its own CONNECT.
          SendReceiveDataCommand(e, PageModulationCode(m.ModCode));
          e.DocStatus = dsContinue;
          e.State = rfWaitPage;
        } else {
          DelayMs(200);
          SendFrameCommand(e, "AT+FRH=3");
          CloseReceivedFile(e);
          SendFaxLog(e, lcReceiveOk);
          s.FaxFile.clear();
          SetStatus(e, fpGetHangup, statusChanged);
          e.State = rfWaitDcn;
        }
      }
      break;

    case rfWaitDcn:
      if (Line(e, "OK")) {
        if (m.LastFrameFinal) {
          SendModemCommand(e, "ATH");
          e.State = rfHangUp;
        } else {
          SendFrameCommand(e, "AT+FRH=3");
        }
      }
      break;

    case rfHangUp:
      if (Line(e, "OK")) {
        SetStatus(e, fpGotHangup, statusChanged);
        e.State = rfCallDone;
      }
      break;

    case rfClass2PageEnd:
      if (Tagged(e, m.PageStatusTag)) {
        SetStatus(e, fpGetPageResult, statusChanged);
        std::string v = ValueOf(e);
        char c = v.empty() ? '\0' : v[0];
        int32_t rc = 0;
        if (c == '1' || c == '3' || c == '5') {
          m.PageGood = true;
          CountAnsweredPage(s, true);
          rc = FlushPageBuffer(e);
          if (rc == 0) rc = ClosePage(e);
        } else {
          m.PageGood = false;
          CountAnsweredPage(s, false);
          rc = CutPage(e);
        }
        if (rc != 0) Fail(e, rc);
      } else if (Tagged(e, "+FET")) {
        SetStatus(e, fpCheckMorePages, statusChanged);
        std::string v = ValueOf(e);
        switch (v.empty() ? '\0' : v[0]) {
          case '0': e.DocStatus = dsContinue; break;
          case '1': e.DocStatus = dsNewFile; break;
          case '2': e.DocStatus = dsEnd; break;
          case '3': e.DocStatus = dsOther1; break;
          default: e.DocStatus = dsOther0; break;
        }
      } else if (Line(e, "OK")) {
        SendModemCommand(e, "AT+FDR");
        if (e.DocStatus == dsEnd) {
          CloseReceivedFile(e);
          SendFaxLog(e, lcReceiveOk);
          s.FaxFile.clear();
          SetStatus(e, fpGetHangup, statusChanged);
          e.State = rfClass2Hangup;
        } else {
          e.State = rfClass2Connect;
        }
      }
      break;

    case rfClass2Hangup:
      if (IsHangup(e) && e.Collected == ccLine) {
        m.HangupCode = HangupCodeOf(e);
        SetStatus(e, fpGotHangup, statusChanged);
      } else if (Tagged(e, "+FET")) {
        SetStatus(e, fpGetHangup, statusChanged);
      } else if (Line(e, "OK")) {
        e.State = rfCallDone;
      }
      break;

    case rfCallDone:
      UseInitBaud(e);
      if (e.OneFax) {
        // The session ends with its call: its window goes with it, as on
        // every other ending, shown all the time or not.
        if (e.FirstStatusSent || e.ConstantStatus) {
          SendFaxStatus(e, false, true);
          e.FirstStatusSent = false;
          statusChanged = false;
        }
        FinishFaxSession(e);
        m.ModemInitialised = false;
        e.State = rfIdle;
      } else {
        if (!e.ConstantStatus) {
          SendFaxStatus(e, false, true);
          e.FirstStatusSent = false;
          statusChanged = false;
        }
        e.State = rfNewCall;
      }
      break;

    case rfError: {
      // A dead line ends the session whatever the flags say: no call can
      // come in on it, and no modem answers the hang-up dialogue.
      bool cancelled = ev == evCancel || e.LineLost;
      const bool ending = cancelled || (s.Flags & sfExitOnError) != 0;
      // What the window shows last says why the call ended.
      if (s.RemoteEnded && !cancelled) SetStatus(e, fpRemoteEnded, statusChanged);
      // A page the file could not take goes from it (the disk holds a part
      // at most): the pages stored before it stay as they are. A page the
      // call broke off in stays, closed, and is told as incomplete.
      if (IsStorageError(s.LastError) && s.UnstoredPage == 0) s.UnstoredPage = std::max<int32_t>(s.PageNumber, 1);
      if (e.File.IsOpen()) {
        if (IsStorageError(s.LastError))
          CutPage(e);
        else if (e.PageOpen)
          s.IncompletePage = s.PageNumber;
        CloseReceivedFile(e);
        // A file that holds no page (the call ended between its creation
        // and the first page) is left to nobody: it goes.
        if (m.FileHeader.PageCount == 0) DeleteFileAt(s.FaxFile);
        SendFaxLog(e, lcReceiveFail);
      } else if (e.Answered && !e.InLog) {
        // The call ended before it had a file: it is logged all the same.
        LogCall(e, lcReceiveStart);
        SendFaxLog(e, lcReceiveFail);
      }
      s.FaxFile.clear();
      if (!e.HungUp && !e.LineLost) ReceiverHangUp(e);
      // A session that ends takes its window down, constant or not.
      if ((e.FirstStatusSent && !e.ConstantStatus) || ending) {
        SendFaxStatus(e, false, true);
        e.FirstStatusSent = false;
        statusChanged = false;
      }
      if (ending) {
        FinishFaxSession(e);
        m.ModemInitialised = false;
        e.State = rfIdle;
      } else {
        e.State = rfNewCall;
      }
      break;
    }

    default:
      break;
  }
}

}  // namespace

void ReceiveFaxStart(TFaxEngine& engine) {
  auto& e = static_cast<TReceiveFaxEngine&>(engine);
  TFaxSession& s = e.Session;
  TFaxModemData& m = e.Modem;
  e.State = e.InitialState;
  // A window shown all the time comes up now, with the set-up step as its
  // status (the modem's set-up may take seconds), and offers its Cancel
  // from the start; the other kind comes up with the call.
  s.StatusCode = fpInitModem;
  e.FirstStatusSent = false;
  if (e.ConstantStatus) {
    SendFaxStatus(e, true, false);
    e.FirstStatusSent = true;
  }
  if (s.FaxClass == fcUnknown || s.FaxClass == fcDetect) {
    ChooseFaxClass(e);
    if (s.FaxClass == fcUnknown) {
      ReportFaxError(e, -8071);
      return;
    }
  }
  if (IsClass2(e)) BuildClass2Commands(e, s.FaxClass == fcClass2_0);

  bool wasBusy = false;
  SuspendTriggers(s.Port, wasBusy, true);
  [&] {
    if (!m.ModemInitialised && !InitializeModem(e)) return;
    if (s.FaxClass == fcClass1) {
      if (!ModemCommandWait(e, "AT+FCLASS=1")) return;
      UseNormalBaud(e);
      ProbeModulations(e, false);
      while (m.ModIndex > 1 && ModulationBitRate(m.ModIndex) > m.DesiredBPS) --m.ModIndex;
      m.ModCode = ModulationCode(m.ModIndex);
      return;
    }
    if (!ModemCommandWait(e, m.ClassCmd)) return;
    UseNormalBaud(e);
    if (!ModemCommandWait(e, "AT+FCR=1")) return;
    if (!ModemCommandWait(e, m.LocalIdCmd + "=\"" + SafeStationId(s.StationId) + "\"")) return;
    ModemCommandWait(e, std::string("AT+FAA=") + m.FaxAndData);
  }();
  bool ignored = false;
  SuspendTriggers(s.Port, ignored, wasBusy);
  DiscardInput(s.Port);
  e.LineLost = false;  // the session's hang-up trigger reports the loss
  s.InProgress = true;
}

bool CollectReceiveResponse(TReceiveFaxEngine& e) {
  TFaxModemData& m = e.Modem;
  e.Collected = CollectModemInput(e);
  if (e.Collected == ccNone) return false;
  if (e.Collected == ccLine) {
    if (e.CheckCarrierEnding) {
      // The refused check's carrier ends before the modem connects for our
      // FTT: the far end is still there, waiting for that answer.
      if (e.State == rfTrainFailed && Line(e, "NO CARRIER")) {
        e.CheckCarrierEnding = false;
        e.Collected = ccNone;
        return true;
      }
      if (e.State != rfTrainFailed || Line(e, "CONNECT")) e.CheckCarrierEnding = false;
    }
    if (InPostPageExchange(e)) {
      // After a page, NO CARRIER to a command that sends (the far end
      // hung up while our answer waited), a second NO CARRIER, or an ERROR
      // (the line is gone): the far end ended the call. A first NO CARRIER
      // to a receive command may be a frame the modem missed: it listens
      // once more.
      if (Line(e, "NO CARRIER")) {
        if (SendsInState(e.State) || e.CarrierLost) {
          FarEndEnded(e);
          return true;
        }
        e.CarrierLost = true;
        if (!MissedCarrier(e)) {
          SendFrameCommand(e, "AT+FRH=3");
          ArmFaxTimeout(e, m.ResponseTimeout);
          e.Collected = ccNone;
          return true;
        }
      } else if (IsError(e) && !Line(e, "+FCERROR")) {
        FarEndEnded(e);
        return true;
      }
    }
    if (e.State == rfWaitDcn && (Line(e, "NO CARRIER") || IsError(e))) {
      // The fax is whole and confirmed; the far end hung up without its
      // DCN. The call ends as after one, said to be unconfirmed.
      e.Session.EndUnconfirmed = true;
      SendModemCommand(e, "ATH");
      e.State = rfHangUp;
      e.Collected = ccNone;
      return true;
    }
    // "ERROR" ends the call, except the modem's "+FCERROR" for a carrier
    // it missed: that call goes on with the sender's next command.
    if (IsError(e) && !MissedCarrier(e)) {
      Fail(e, -8071);
    } else if (IsHangup(e) && e.State != rfClass2Hangup) {
      m.HangupCode = HangupCodeOf(e);
      Fail(e, -8079);
    }
    return true;
  }
  // A frame: FF, control, type, information. Every frame re-arms the
  // time-out; one too short for what its type carries is ignored.
  const std::string f = m.Response;
  e.CarrierLost = false;
  ArmFaxTimeout(e, m.ResponseTimeout);
  StartTickTimer(m.ResponseTimer, m.ResponseTimeout);
  uint8_t control = static_cast<uint8_t>(f[1]);
  uint8_t type = static_cast<uint8_t>(f[2]);
  switch (type & 0xFE) {
    case 0x82:  // DCS
      if (f.size() < 6) return true;
      break;
    case 0x42:  // TSI
      if (f.size() < 4) return true;
      break;
    default:
      break;
  }
  m.LastFrameType = type;
  m.LastFrameFinal = (control & 0x10) != 0;
  switch (type & 0xFE) {
    case 0x82: {
      int32_t rc = ReadDcsParameters(e, static_cast<uint8_t>(f[4]), static_cast<uint8_t>(f[5]));
      if (rc != 0) {
        Fail(e, rc);
      } else {
        e.Session.StatusCode = fpSessionParams;
      }
      break;
    }
    case 0x42:
      e.Session.RemoteId = FrameRemoteId(f);
      e.Session.StatusCode = fpGotRemoteID;
      break;
    case 0xFA:
      if (e.State == rfWaitDcn) {
        e.Session.LastError = 0;
      } else {
        e.Session.RemoteEnded = true;
        Fail(e, -6005);
      }
      break;
    case 0x44:
    case 0x4C:
      DelayMs(200);
      SendFrameCommand(e, "AT+FRH=3");
      e.State = rfWaitDcs;
      break;
    default:
      break;
  }
  return true;
}

bool CreateReceivedFile(TReceiveFaxEngine& e) {
  TFaxSession& s = e.Session;
  TQfxFileHeader& h = e.Modem.FileHeader;
  s.PageNumber = 1;
  h = TQfxFileHeader{};
  std::memcpy(h.Signature, kQfxSignature, sizeof h.Signature);
  StampHeader(e);
  h.PageCount = 0;
  h.PageOfs = sizeof(TQfxFileHeader);
  e.PageOpen = false;
  e.Modem.BufferFill = 0;
  s.FaxFile.clear();
  if (e.NameFile)
    SetReceivedFileName(e, e.NameFile());
  else
    SendFaxMessage(e, FaxMsgName, 0, EngineParam(e));
  if (s.FaxFile.empty()) {
    s.LastError = -6012;
    return false;
  }
  FileOpenOptions options;
  options.access = FileAccess::ReadWrite;
  options.share = FileShare::Shared;
  // A received fax never replaces a file: a name already taken refuses the
  // call.
  options.create = FileCreate::CreateNew;
  uint32_t error = e.File.Open(s.FaxFile, options);
  int32_t rc = 0;
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
    rc = -6012;
  } else if (error != 0) {
    rc = FileError(error);
  } else {
    rc = WriteAll(e.File, &h, sizeof h);
    if (rc != 0) e.File.CloseAndDelete();
  }
  if (rc != 0) {
    s.LastError = rc;
    s.FaxFile.clear();
    return false;
  }
  return true;
}

bool ReceivedPageGood(const std::string& fileName, int32_t page, int32_t* soundRows, int32_t* badRows) {
  int32_t sound = 0;
  TUnpackerData* unpacker = nullptr;
  if (InitUnpacker(unpacker, nullptr, [&sound](TUnpackerData*, uint16_t flags, const uint8_t*, int32_t, int32_t) {
        if (flags == 0) ++sound;
        return 0;
      }) != 0)
    return true;  // no memory to judge with: the page stands as received
  // On the port's thread: no yielding to the window loop, one line per row.
  unpacker->Flags = 0;
  const int32_t rc = UnpackPageLines(unpacker, fileName, page);
  const int32_t total = unpacker->CodedLines, bad = unpacker->BadLines, run = unpacker->LongestBadRun;
  DoneUnpacker(unpacker);
  if (soundRows) *soundRows = total - bad;
  if (badRows) *badRows = bad;
  if (rc != 0 || sound == 0) return false;
  return bad * 1000 <= total * kBadRowsPerThousand && run < kBadRowRun;
}

int32_t ClosePage(TReceiveFaxEngine& e) {
  if (!e.File.IsOpen()) return -160;
  TFaxModemData& m = e.Modem;
  int64_t here = 0, pos = 0;
  if (uint32_t error = e.File.Seek(0, 1, &here); error != 0) return FileError(error);
  ++m.FileHeader.PageCount;
  e.Session.PageCount = m.FileHeader.PageCount;
  StampHeader(e);
  uint32_t error = e.File.Seek(0, 0, &pos);
  int32_t rc = error != 0 ? FileError(error) : WriteAll(e.File, &m.FileHeader, sizeof m.FileHeader);
  if (rc == 0) {
    m.PageHeader.ImgLength = static_cast<uint32_t>(e.Session.PageBytes);
    error = e.File.Seek(e.PageStart, 0, &pos);
    rc = error != 0 ? FileError(error) : WriteAll(e.File, &m.PageHeader, sizeof m.PageHeader);
  }
  error = e.File.Seek(here, 0, &pos);
  if (rc == 0) rc = FileError(error);
  e.PageOpen = false;
  return rc;
}

bool TPageEndWatch::Take(uint8_t byte) {
  for (int i = 0; i < 8 && !Noise; ++i) {
    if (((byte >> i) & 1) == 0) {
      ++Zeros;
      continue;
    }
    if (Zeros >= 11) {
      // An EOL: it continues the run only when no line was coded since the last one.
      EolRun = Clean ? EolRun + 1 : 1;
      Clean = true;
      TagNext = true;
      if (EolRun == 6) Ended = true;
    } else if (TagNext && Zeros == 0) {
      TagNext = false;  // the tag bit a two-dimensional page puts behind each EOL
    } else {
      Clean = false;
      TagNext = false;
      Noise = Ended;  // anything coded after the end
    }
    Zeros = 0;
  }
  return Noise;
}

TPageRead ReadPageData(TReceiveFaxEngine& e) {
  TFaxSession& s = e.Session;
  TFaxModemData& m = e.Modem;
  s.LastError = 0;
  const bool mirror = s.FaxClass == fcClass2;
  uint8_t b = 0;
  for (int handled = 0; handled < 10000 && ReadInputChar(s.Port, b) == 0; ++handled) {
    if (e.PrevChar == kDLE) {
      e.PrevChar = 255;
      if (b == kETX) {
        int32_t rc = FlushPageBuffer(e);
        if (rc != 0) {
          ReportFaxError(e, rc);
          return prError;
        }
        return prComplete;
      }
    } else if (b == kDLE) {
      e.PrevChar = kDLE;
      continue;
    }
    if (mirror) {
      uint8_t r = 0;
      for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
      b = r;
    }
    // What follows the return to control is line noise: it is read (the
    // page still ends with DLE ETX) but not kept. More EOLs and fill
    // straight behind it stay, as the sender wrote them.
    if (e.PageEnd.Noise || e.PageEnd.Take(b)) continue;
    m.PageBuffer[static_cast<size_t>(m.BufferFill++)] = b;
    ++s.PageBytes;
    if (m.BufferFill == kFaxPageBufferSize) {
      int32_t rc = FlushPageBuffer(e);
      if (rc != 0) {
        ReportFaxError(e, rc);
        return prError;
      }
    }
  }
  if (!InputWaiting(s.Port)) ArmFaxTimeout(e, m.ResponseTimeout);
  return prMore;
}

void ReceiverHangUp(TReceiveFaxEngine& e) {
  int16_t port = e.Session.Port;
  e.HungUp = true;
  ResetModem(e);
  DelayMs(1000);
  SendString(port, "+++");
  DelayMs(1000);
  SendModemCommand(e, "ATH");
  DelayMs(1000);
  DiscardInput(port);
}

void ReceiveFaxHandler(uint32_t, uint16_t message, uint16_t wParam, int32_t lParam) {
  int16_t port = static_cast<int16_t>(static_cast<uint32_t>(lParam) >> 16);
  auto* e = dynamic_cast<TReceiveFaxEngine*>(FaxEngineOfPort(port));
  if (e == nullptr || RunPendingStart(*e, message, wParam)) return;
  if (e->State == rfIdle || e->State == rfError) return;
  TFaxSession& s = e->Session;

  TEventKind ev = evIgnore;
  if (message == FaxMsgCancel || TakeFaxCancel(*e)) {
    ev = evCancel;
  } else if (message == MsgTriggerAvail) {
    ev = evData;
  } else if (message == MsgTriggerTimer && wParam == s.TimeoutTrigger) {
    ev = evTimeout;
  } else if (message == MsgTriggerTimer && wParam == s.StatusTrigger) {
    ev = evStatus;
  } else if (message == MsgTriggerStatus && s.HangUpTrigger > 0 && wParam == s.HangUpTrigger) {
    ev = evLineLost;
  }
  if (ev == evIgnore) return;

  bool statusChanged = false;
  if (ev == evStatus) {
    if (e->FirstStatusSent || e->ConstantStatus) SendFaxStatus(*e, false, false);
    ArmTimerTrigger(port, s.StatusTrigger, SecondsToTicks(s.StatusInterval), true);
    return;
  }
  if (ev == evCancel) {
    s.StatusCode = fpCancel;
    ReportFaxError(*e, -6005);
    e->State = rfError;
  } else if (ev == evLineLost) {
    // The line is gone: nothing more can be received or answered on it.
    e->LineLost = true;
    s.PortLost = true;
    Fail(*e, -6006);
  } else if (IsWaitingState(e->State)) {
    if (ev == evData) {
      if (!CollectReceiveResponse(*e)) return;
    } else {
      e->Collected = ccNone;
      if (e->State == rfWaitDcs) {
        // No new set-up after our answer (a noisy line may swallow it):
        // asked again with our DIS, a few times, before the far end counts
        // as gone.
        e->State = rfResendDis;
      } else if (InPostPageExchange(*e)) {
        // Silence after a page: the far end is gone.
        FarEndEnded(*e);
      } else if (e->State == rfSendCsi && e->Modem.DisResendCount != 0) {
        e->State = rfResendDis;
      } else if (e->State == rfWaitDcn) {
        e->Session.EndUnconfirmed = true;
        e->State = rfCallDone;
      } else {
        Fail(*e, -6006);
      }
    }
  } else {
    e->Collected = ccNone;
  }

  for (;;) {
    RunState(*e, ev, statusChanged);
    uint8_t st = e->State;
    if (st == rfIdle) break;
    // States that act at once; the page close among them, so that the
    // confirmation goes out within the sender's response time.
    if (st == rfNewCall || st == rfAnswer || st == rfPageStart || st == rfPageClose || st == rfCallDone ||
        st == rfError) {
      if (ev != evCancel) ev = evData;
      e->Collected = ccNone;
      continue;
    }
    if (st == rfResendDis || st == rfResendDis2) break;
    // The training check reads what is already there (its bytes may all
    // have come with the CONNECT).
    if (!InputWaiting(port)) break;
    ev = evData;
    if (IsWaitingState(st)) {
      if (!CollectReceiveResponse(*e)) break;
    } else {
      e->Collected = ccNone;
    }
  }
  if (statusChanged && e->State != rfIdle && (e->FirstStatusSent || e->ConstantStatus))
    SendFaxStatus(*e, false, false);
}
