/*
 * Presents the send engine as a component and feeds it faxes one at a time. Settings go into the
 * engine, while the cover file and phone number stay in the component. During a session the
 * engine's request for another fax reaches HandleMessage, which asks DoNextFax and passes the
 * answer on with SetNextFax. The faxes come either from OnFaxNext, until it gives no phone number,
 * or from the properties, which supply exactly one fax per session.
 */
#include "fax/qc_send_fax.h"

#include "fax/fax_session.h"
#include "fax/qc_errors.h"
#include "fax/qc_timing.h"
#include "fax/send_fax.h"

TQcCustomSendFax::TQcCustomSendFax(TComponent* owner) : TQcAbstractFax(owner) {
  std::unique_ptr<TSendFaxEngine> engine;
  // The creation result is checked before ownership of the engine moves to Attach.
  RaiseOnError(this, CreateSendFaxEngine(engine, "", 0));
  // The setters that follow store their values in the attached engine, so none may be called
  // earlier.
  Attach(std::move(engine), 1, SendFaxStart, SendFaxHandler);
  SetAbortNoConnect(false);
  SetExitOnError(false);
  SetSoftwareFlow(false);
  SetBlindDial(false);
  SetDetectBusy(true);
  SetToneDial(true);
  SetDialWait(60);
  SetDialAttempts(3);
  SetDialRetryWait(60);
  SetMaxSendCount(50);
  SetBufferMinimum(1000);
  SetSafeMode(true);
  SetFaxClass(fcUnknown);
}

TSendFaxEngine& TQcCustomSendFax::SendEngine() const { return static_cast<TSendFaxEngine&>(*engine_); }

bool TQcCustomSendFax::BlindDial() const { return engine_->Modem.BlindDial; }
void TQcCustomSendFax::SetBlindDial(bool value) { engine_->Modem.BlindDial = value; }
bool TQcCustomSendFax::DetectBusy() const { return engine_->Modem.DetectBusy; }
void TQcCustomSendFax::SetDetectBusy(bool value) { engine_->Modem.DetectBusy = value; }
bool TQcCustomSendFax::ToneDial() const { return engine_->Modem.ToneDial; }
void TQcCustomSendFax::SetToneDial(bool value) { engine_->Modem.ToneDial = value; }
std::string TQcCustomSendFax::DialPrefix() const { return engine_->Modem.DialPrefix; }
void TQcCustomSendFax::SetDialPrefix(const std::string& value) { engine_->Modem.DialPrefix = value.substr(0, 40); }
// Rounding in TicksToSeconds makes whole seconds survive the trip: 60 seconds are stored as 1092
// ticks, and (1092 + 9) * 92 / 1675 gives 60 again.
uint16_t TQcCustomSendFax::DialWait() const { return static_cast<uint16_t>(TicksToSeconds(engine_->Modem.DialWait)); }
void TQcCustomSendFax::SetDialWait(uint16_t value) { engine_->Modem.DialWait = SecondsToTicks(value); }
uint16_t TQcCustomSendFax::DialAttempts() const { return engine_->Session.DialAttempts; }
void TQcCustomSendFax::SetDialAttempts(uint16_t value) { engine_->Session.DialAttempts = value; }
uint16_t TQcCustomSendFax::DialRetryWait() const {
  return static_cast<uint16_t>(TicksToSeconds(engine_->Session.RedialWait));
}
void TQcCustomSendFax::SetDialRetryWait(uint16_t value) {
  engine_->Session.RedialWait = static_cast<uint16_t>(SecondsToTicks(value));
}
uint16_t TQcCustomSendFax::MaxSendCount() const { return SendEngine().MaxSendCount; }
void TQcCustomSendFax::SetMaxSendCount(uint16_t value) { SendEngine().MaxSendCount = value; }
uint16_t TQcCustomSendFax::BufferMinimum() const { return SendEngine().BufferMinimum; }
void TQcCustomSendFax::SetBufferMinimum(uint16_t value) { SendEngine().BufferMinimum = value; }
std::string TQcCustomSendFax::HeaderLine() const { return SendEngine().HeaderLine; }
void TQcCustomSendFax::SetHeaderLine(const std::string& value) { SendEngine().HeaderLine = value.substr(0, 255); }
bool TQcCustomSendFax::SafeMode() const { return SendEngine().SafeMode; }
void TQcCustomSendFax::SetSafeMode(bool value) { SendEngine().SafeMode = value; }
// BusyCount starts the numbering at zero, so a count of 0 is reported as attempt 1 and a count of
// 2 as attempt 3.
uint16_t TQcCustomSendFax::DialAttempt() const { return static_cast<uint16_t>(engine_->Session.BusyCount + 1); }
std::string TQcCustomSendFax::HeaderSender() const { return engine_->Session.HeaderSender; }
void TQcCustomSendFax::SetHeaderSender(const std::string& value) { engine_->Session.HeaderSender = value.substr(0, 255); }
std::string TQcCustomSendFax::HeaderRecipient() const { return engine_->Session.HeaderRecipient; }
void TQcCustomSendFax::SetHeaderRecipient(const std::string& value) {
  engine_->Session.HeaderRecipient = value.substr(0, 255);
}
std::string TQcCustomSendFax::HeaderTitle() const { return engine_->Session.HeaderTitle; }
void TQcCustomSendFax::SetHeaderTitle(const std::string& value) { engine_->Session.HeaderTitle = value.substr(0, 255); }

int32_t TQcCustomSendFax::PageCount() const { return CurrentFigures().PageCount; }
int32_t TQcCustomSendFax::PageNumber() const { return CurrentFigures().PageNumber; }
int32_t TQcCustomSendFax::PageBytes() const { return CurrentFigures().PageBytes; }
int32_t TQcCustomSendFax::BytesSent() const { return CurrentFigures().BytesSent; }

TFaxFigures TQcCustomSendFax::Figures() const {
  TFaxFigures f = TQcAbstractFax::Figures();
  // The base class has no access to these two, so they are added here for users of the figures
  // such as the fax log.
  f.CoverFile = coverFile_;
  f.PhoneNumber = phoneNumber_;
  return f;
}

void TQcCustomSendFax::StartSendSession() {
  VerifyComPort();
  // Must be cleared before the session starts asking for faxes; left set from an earlier session,
  // the fax in the properties would count as already sent.
  handedOut_ = false;
  StartSession();
}

void TQcCustomSendFax::DoNextFax(std::string& phone, std::string& faxFile, std::string& coverFile) {
  if (OnFaxNext) {
    // Emptied so that a handler that fills in nothing ends the session instead of repeating the
    // previous fax.
    phone.clear();
    faxFile.clear();
    coverFile.clear();
    OnFaxNext(this, phone, faxFile, coverFile);
    // The answer is copied to the properties, so Figures describes the fax now being sent.
    SetPhoneNumber(phone);
    SetFaxFile(faxFile);
    SetCoverFile(coverFile);
    return;
  }
  // Without a handler the first request gets the fax from the properties and the second gets an
  // empty phone number, which ends the sending.
  if (!handedOut_) {
    phone = phoneNumber_;
    faxFile = FaxFile();
    coverFile = coverFile_;
    handedOut_ = true;
  } else {
    phone.clear();
    faxFile.clear();
    coverFile.clear();
  }
}

LRESULT TQcCustomSendFax::HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message != FaxMsgNextFile) return TQcAbstractFax::HandleMessage(message, wParam, lParam);
  std::string phone, faxFile, coverFile;
  DoNextFax(phone, faxFile, coverFile);
  // An empty phone number means there are no more faxes: the engine is left unchanged and 0 is
  // returned.
  if (phone.empty()) return 0;
  SetNextFax(*engine_, phone, faxFile, coverFile);
  return 1;
}

