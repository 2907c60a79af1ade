/*
 * Presents the receive engine as a component. The constructor attaches the engine and sets
 * defaults that are stored in it. StartReceiveSession looks at which events are assigned and lets
 * the engine answer by itself where there is no handler; the other questions arrive as messages in
 * HandleMessage, which asks DoAccept or DoName. Assign the events before starting, since the
 * choice is made once per session.
 */
#include "fax/qc_receive_fax.h"

#include "fax/fax_session.h"
#include "fax/qc_errors.h"
#include "fax/receive_fax.h"
#include "platform/core/datetime.h"

TQcCustomReceiveFax::TQcCustomReceiveFax(TComponent* owner) : TQcAbstractFax(owner) {
  // Attach must come first: the setters below write straight through engine_. ReceiveEngine's cast
  // also relies on the type created here.
  Attach(std::make_unique<TReceiveFaxEngine>(), 2, ReceiveFaxStart, ReceiveFaxHandler);
  SetAbortNoConnect(false);
  SetExitOnError(false);
  SetSoftwareFlow(false);
  SetInitBaud(0);
  SetNormalBaud(0);
  SetFaxClass(fcDetect);
  SetAnswerOnRing(1);
  SetFaxAndData(false);
  SetOneFax(false);
  SetConstantStatus(false);
  SetDestinationDir("");
  SetFaxFileExt("QFX");
}

TReceiveFaxEngine& TQcCustomReceiveFax::ReceiveEngine() const { return static_cast<TReceiveFaxEngine&>(*engine_); }

int32_t TQcCustomReceiveFax::AnswerOnRing() const { return engine_->Modem.AnswerOnRing; }
void TQcCustomReceiveFax::SetAnswerOnRing(int32_t value) { engine_->Modem.AnswerOnRing = value; }
// The modem settings keep this flag as a character, so a value other than '1' reads as false.
bool TQcCustomReceiveFax::FaxAndData() const { return engine_->Modem.FaxAndData == '1'; }
void TQcCustomReceiveFax::SetFaxAndData(bool value) { engine_->Modem.FaxAndData = value ? '1' : '0'; }
bool TQcCustomReceiveFax::OneFax() const { return ReceiveEngine().OneFax; }
void TQcCustomReceiveFax::SetOneFax(bool value) { ReceiveEngine().OneFax = value; }
bool TQcCustomReceiveFax::ConstantStatus() const { return ReceiveEngine().ConstantStatus; }
void TQcCustomReceiveFax::SetConstantStatus(bool value) { ReceiveEngine().ConstantStatus = value; }
std::string TQcCustomReceiveFax::DestinationDir() const { return engine_->Session.DestinationDir; }
void TQcCustomReceiveFax::SetDestinationDir(const std::string& value) {
  engine_->Session.DestinationDir = value.substr(0, 255);
}

int32_t TQcCustomReceiveFax::PageNumber() const { return CurrentFigures().PageNumber; }
int32_t TQcCustomReceiveFax::BytesSent() const { return CurrentFigures().BytesSent; }

void TQcCustomReceiveFax::StartReceiveSession() {
  VerifyComPort();
  // Without the application's handlers the answers are known before the
  // call: the engine gives them on the port thread instead of holding the
  // call while it waits for a busy window.
  TReceiveFaxEngine& e = ReceiveEngine();
  e.AcceptUnasked = !OnFaxAccept;
  // Cleared first so that a naming function from an earlier session does not survive once
  // OnFaxName has been assigned.
  e.NameFile = nullptr;
  // Mode, folder and extension are copied into the function, so later property changes do not
  // reach a running session; the date is taken at each call.
  if (!OnFaxName)
    e.NameFile = [mode = fileNameMode_, folder = DestinationDir(), extension = FaxFileExt()] {
      return ReceivedFaxName(mode, folder, extension, FormatDateTime("mmdd", Now())).substr(0, 255);
    };
  StartSession();
}

void TQcCustomReceiveFax::DoAccept(bool& accept) {
  accept = true;
  if (OnFaxAccept) OnFaxAccept(this, accept);
}

void TQcCustomReceiveFax::DoName(std::string& name, size_t maxLength) {
  if (OnFaxName) {
    OnFaxName(this, name);
  } else {
    name = ReceivedFaxName(fileNameMode_, DestinationDir(), FaxFileExt(), FormatDateTime("mmdd", Now()));
  }
  if (name.size() > maxLength) name.resize(maxLength);
}

LRESULT TQcCustomReceiveFax::HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case FaxMsgAccept: {
      bool accept = true;
      DoAccept(accept);
      return accept ? 1 : 0;
    }
    case FaxMsgName: {
      // The handler starts from the current file name and keeps it if it changes nothing.
      std::string name = FaxFile();
      DoName(name, 255);
      SetFaxFile(name);
      SetReceivedFileName(*engine_, FaxFile());
      return 0;
    }
    default: return TQcAbstractFax::HandleMessage(message, wParam, lParam);
  }
}
