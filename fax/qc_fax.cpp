#include "fax/qc_fax.h"

#include <map>
#include <mutex>
#include <utility>

#include "fax/fax_session.h"
#include "fax/qc_com_port.h"
#include "fax/qc_errors.h"
#include "fax/qc_fax_status.h"
#include "fax/qc_timing.h"
#include "platform/core/files.h"
#include "platform/core/system.h"
#include "platform/core/strings.h"

namespace {

// The window registry: which component each "qcFaxHandler" window serves.
// A window missing here (its component is gone) handles nothing.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
std::map<HWND, TQcCustomAbstractFax*>& Registry() {
  static auto* registry = new std::map<HWND, TQcCustomAbstractFax*>;
  return *registry;
}

TQcCustomAbstractFax* ComponentOf(HWND window) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto it = Registry().find(window);
  return it == Registry().end() ? nullptr : it->second;
}

uint32_t& MainThread() {
  static uint32_t thread = 0;
  return thread;
}

// Depth-first over owner's components, each one's own components before
// the next: the first that matches.
template <class T, class Pred>
T* FindComponentOf(TComponent* owner, Pred pred) {
  if (owner == nullptr) return nullptr;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    TComponent* c = owner->Components(i);
    if (auto* hit = dynamic_cast<T*>(c); hit != nullptr && pred(hit)) return hit;
    if (T* inner = FindComponentOf<T>(c, pred)) return inner;
  }
  return nullptr;
}

void ApplyFaxPortSettings(TQcCustomComPort* port) {
  port->SetDataBits(8);
  port->SetStopBits(1);
  port->SetParity(pNone);
  port->SetBaud(19200);
  port->SetInSize(8192);
  port->SetOutSize(8192);
  port->SetHWFlowOptions({hwfUseRTS, hwfRequireCTS});
}

}  // namespace

LRESULT FaxWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  TQcCustomAbstractFax* fax = ComponentOf(window);
  if (fax == nullptr || message < FaxMsgNextFile || message > FaxMsgFinish)
    return DefWindowProc(window, message, wParam, lParam);
  try {
    return fax->HandleMessageFor(message, wParam, lParam);
  } catch (...) {
    // An event handler's or the log's error goes to the application's
    // handler; the engine only sees a zero reply.
    if (GetWindowThreadId(window) == MainThread() || MainThread() == 0) ApplicationHandleException();
  }
  return 0;
}

// ---- base ----

TQcCustomAbstractFax::TQcCustomAbstractFax(TComponent* owner) : TComponent(owner) {
  if (TQcCustomComPort* port = FindComPortComponent(owner)) {
    comPort_ = port;
    ApplyFaxPortSettings(port);
    FreeNotification(port);
  }
  if (auto* status = FindComponentOf<TQcAbstractFaxStatus>(
          owner, [](TQcAbstractFaxStatus* s) { return s->Fax() == nullptr; }))
    SetStatusDisplay(status);
  if (auto* log = FindComponentOf<TQcFaxLog>(owner, [](TQcFaxLog* l) { return l->Fax() == nullptr; }))
    SetFaxLog(log);
}

TQcCustomAbstractFax::~TQcCustomAbstractFax() {
  // The window goes first: calls the engine is sending to it are withdrawn
  // (the engine reads a zero reply) and no message reaches this component
  // any more.
  if (window_ != 0) {
    {
      std::lock_guard<std::mutex> guard(RegistryLock());
      Registry().erase(window_);
    }
    DestroyWindow(window_);
  }
  StopRunningSession();
}

void TQcCustomAbstractFax::Attach(std::unique_ptr<TFaxEngine> engine, int kind, void (*start)(TFaxEngine&),
                                  TPortHandlerProc handler) {
  engine_ = std::move(engine);
  kind_ = kind;
  start_ = start;
  handler_ = handler;
  if (IsDesigning()) return;
  if (MainThread() == 0) MainThread() = GetCurrentThreadId();
  window_ = CreateMessageWindow(FaxWindowProc);
  if (window_ == 0) throw EInternal(-1006);
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    Registry()[window_] = this;
  }
  engine_->Session.Window = window_;
}

void TQcCustomAbstractFax::StopRunningSession() {
  if (!engine_ || !engine_->Session.InProgress) return;
  TFaxSession& s = engine_->Session;
  // A start or call waiting on the modem gives up its wait.
  RequestFaxCancel(*engine_);
  // Waits until no dispatch pass runs (a handler call may be under way on
  // the dispatch thread), holds the dispatcher off while the handler and
  // the triggers go, then lets it run again: after that no call can reach
  // the records this component is about to free.
  for (int tries = 0; tries < 500; ++tries) {
    bool wasBusy = false;
    if (SuspendTriggers(s.Port, wasBusy, true) != 0) break;  // the port is gone
    if (wasBusy) {
      Sleep(10);
      continue;
    }
    RemovePortHandler(s.Port, 0, handler_);
    DropSessionTriggers(s);
    SetSlotPointer(s.Port, nullptr, 2);
    SuspendTriggers(s.Port, wasBusy, false);
    break;
  }
  s.InProgress = false;
}

// ---- properties in the records ----

int32_t TQcCustomAbstractFax::InitBaud() const { return engine_->Modem.InitBaud; }
void TQcCustomAbstractFax::SetInitBaud(int32_t value) { engine_->Modem.InitBaud = value; }
int32_t TQcCustomAbstractFax::NormalBaud() const { return engine_->Modem.NormalBaud; }
void TQcCustomAbstractFax::SetNormalBaud(int32_t value) { engine_->Modem.NormalBaud = value; }
TFaxClass TQcCustomAbstractFax::FaxClass() const { return engine_->Session.FaxClass; }
void TQcCustomAbstractFax::SetFaxClass(TFaxClass value) { engine_->Session.FaxClass = value; }
std::string TQcCustomAbstractFax::ModemInit() const { return engine_->Modem.UserInit; }

void TQcCustomAbstractFax::SetModemInit(const std::string& value) {
  if (value.empty()) return;
  std::string command = UpperCase(value.substr(0, 40));
  if (command[0] != 'A') command = ("AT" + command).substr(0, 40);
  engine_->Modem.UserInit = command;
}

std::string TQcCustomAbstractFax::StationID() const { return engine_->Session.StationId; }
void TQcCustomAbstractFax::SetStationID(const std::string& value) { engine_->Session.StationId = value.substr(0, 20); }

void TQcCustomAbstractFax::SetComPort(TQcCustomComPort* value) {
  if (comPort_ == value) return;
  if (comPort_ != nullptr) RemoveFreeNotification(comPort_);
  comPort_ = value;
  if (comPort_ == nullptr) return;
  FreeNotification(comPort_);
  if (!IsLoading()) ApplyFaxPortSettings(comPort_);
}

void TQcCustomAbstractFax::SetStatusDisplay(TQcAbstractFaxStatus* value) {
  if (statusDisplay_ != nullptr && statusDisplay_ != value) RemoveFreeNotification(statusDisplay_);
  statusDisplay_ = value;
  if (value == nullptr) return;
  FreeNotification(value);
  value->SetFax(this);
}

void TQcCustomAbstractFax::SetFaxLog(TQcFaxLog* value) {
  if (faxLog_ != nullptr && faxLog_ != value) RemoveFreeNotification(faxLog_);
  faxLog_ = value;
  if (value == nullptr) return;
  FreeNotification(value);
  value->SetFax(this);
}

bool TQcCustomAbstractFax::AbortNoConnect() const { return engine_->Session.Flags & sfAbortNoConnect; }
bool TQcCustomAbstractFax::ExitOnError() const { return engine_->Session.Flags & sfExitOnError; }
bool TQcCustomAbstractFax::SoftwareFlow() const { return engine_->Session.Flags & sfSoftwareFlow; }

namespace {
void SetFlag(uint16_t& flags, uint16_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
}  // namespace

void TQcCustomAbstractFax::SetAbortNoConnect(bool value) { SetFlag(engine_->Session.Flags, sfAbortNoConnect, value); }
void TQcCustomAbstractFax::SetExitOnError(bool value) { SetFlag(engine_->Session.Flags, sfExitOnError, value); }
void TQcCustomAbstractFax::SetSoftwareFlow(bool value) { SetFlag(engine_->Session.Flags, sfSoftwareFlow, value); }
uint16_t TQcCustomAbstractFax::StatusInterval() const { return static_cast<uint16_t>(engine_->Session.StatusInterval); }
void TQcCustomAbstractFax::SetStatusInterval(uint16_t value) { engine_->Session.StatusInterval = value; }
uint16_t TQcCustomAbstractFax::DesiredBPS() const { return engine_->Modem.DesiredBPS; }
void TQcCustomAbstractFax::SetDesiredBPS(uint16_t value) { engine_->Modem.DesiredBPS = value; }
bool TQcCustomAbstractFax::DesiredECM() const { return engine_->Modem.DesiredECM == '1'; }
void TQcCustomAbstractFax::SetDesiredECM(bool value) { engine_->Modem.DesiredECM = value ? '1' : '0'; }
std::string TQcCustomAbstractFax::FaxFileExt() const { return engine_->Session.FileExt; }
void TQcCustomAbstractFax::SetFaxFileExt(const std::string& value) { engine_->Session.FileExt = value.substr(0, 255); }

int32_t TQcCustomAbstractFax::ProgressCode() const { return Figures().ProgressCode; }
int32_t TQcCustomAbstractFax::LastErrorCode() const { return Figures().LastErrorCode; }
int32_t TQcCustomAbstractFax::NegotiatedBPS() const { return Figures().NegotiatedBPS; }
bool TQcCustomAbstractFax::FineResolution() const { return Figures().FineResolution; }
bool TQcCustomAbstractFax::WideWidth() const { return Figures().WideWidth; }
bool TQcCustomAbstractFax::ErrorCorrection() const { return Figures().ErrorCorrection; }
int32_t TQcCustomAbstractFax::RemoteHangupCode() const { return Figures().RemoteHangupCode; }
std::string TQcCustomAbstractFax::RemoteStationID() const { return Figures().RemoteStationID; }
bool TQcCustomAbstractFax::InProgress() const { return engine_->Session.InProgress; }

bool TQcCustomAbstractFax::Ending() const { return InProgress() && (cancelAsked_ || LastErrorCode() != 0); }

TFaxFigures TQcCustomAbstractFax::CurrentFigures() const {
  if (reported_ != nullptr) return *reported_;
  if (engine_->Session.InProgress) return lastReported_;
  // No session: nothing else writes the records now. The session's end
  // (InProgress cleared) comes after its last change to them.
  return EngineFigures(*engine_, IsSender());
}

TFaxFigures TQcCustomAbstractFax::Figures() const {
  TFaxFigures f = CurrentFigures();
  if (reported_ == nullptr && !engine_->Session.InProgress) {
    f.PageCount = PageCount();
    f.PageNumber = PageNumber();
    f.BytesSent = BytesSent();
    f.PageBytes = PageBytes();
  }
  f.IsSender = IsSender();
  f.FaxFile = FaxFile();
  return f;
}

// ---- operations ----

void TQcCustomAbstractFax::AbortSession() {
  if (handler_ == nullptr || !engine_->Session.InProgress) return;
  cancelAsked_ = true;
  RequestFaxCancel(*engine_);
}

std::string TQcCustomAbstractFax::ProgressText(int32_t code) { return StatusTextOf(code); }

void TQcCustomAbstractFax::VerifyComPort() {
  if (comPort_ == nullptr) throw EPortNotAssigned(-1005);
  if (comPort_->DeviceLayer() == dlWinsock) throw ECannotUseWithWinSock(-1009);
  engine_->Session.Port = comPort_->PortHandle();
  if (comPort_->OutSize() < 8192) throw EOutputBufferTooSmall(-3006);
}

void TQcCustomAbstractFax::StartSession() {
  // Until the session's first report, the figures of its start.
  lastReported_ = EngineFigures(*engine_, IsSender());
  cancelAsked_ = false;
  StartFaxSession(*engine_, start_, handler_);
}

void TQcCustomAbstractFax::DoStatus(bool first, bool last) {
  if (statusDisplay_ != nullptr) statusDisplay_->UpdateDisplay(first, last);
  if (OnFaxStatus) OnFaxStatus(this, first, last);
}

void TQcCustomAbstractFax::DoLog(TFaxLogCode code) {
  if (faxLog_ != nullptr) faxLog_->WriteLogEntry(code);
  if (OnFaxLog) OnFaxLog(this, code);
  if (code == lcReceiveOk || code == lcReceiveSkip || code == lcReceiveFail) faxFile_.clear();
}

void TQcCustomAbstractFax::DoError(int32_t code) {
  if (OnFaxError) OnFaxError(this, code);
}

void TQcCustomAbstractFax::DoFinish(int32_t code) {
  // The window of a session never outlives it, whichever way the session
  // ended: the engine's closing status normally came first, and hiding a
  // hidden window changes nothing. It goes before the application hears
  // of the end, which may show a message and wait for the user.
  if (statusDisplay_ != nullptr && statusDisplay_->Fax() == this) statusDisplay_->UpdateDisplay(false, true);
  if (OnFaxFinish) OnFaxFinish(this, code);
}

LRESULT TQcCustomAbstractFax::HandleMessage(uint32_t message, WPARAM wParam, LPARAM) {
  // A report the engine posted is shown and logged with the figures it was
  // made with; the engine has gone on since.
  TFaxFigures figures;
  const bool reported = (message == FaxMsgStatus || message == FaxMsgLog || message == FaxMsgError) &&
                        TakeFaxReport(*engine_, message, wParam, figures);
  // A receiver may have named its file on the port thread.
  if (reported && !IsSender() && !figures.FaxFile.empty()) SetFaxFile(figures.FaxFile);
  if (reported) lastReported_ = figures;
  struct TReportScope {
    const TFaxFigures*& slot;
    const TFaxFigures* saved;
    ~TReportScope() { slot = saved; }
  } scope{reported_, std::exchange(reported_, reported ? &figures : reported_)};
  switch (message) {
    case FaxMsgStatus: DoStatus(wParam == 1, wParam == 2); return 0;
    case FaxMsgLog: DoLog(static_cast<TFaxLogCode>(wParam)); return 0;
    case FaxMsgError: DoError(static_cast<int16_t>(wParam)); return 0;
    case FaxMsgFinish: DoFinish(static_cast<int16_t>(wParam)); return 0;
    default: return 0;
  }
}

void TQcCustomAbstractFax::Loaded() {
  TComponent::Loaded();
  if (fakeProperty_ == 0) {
    engine_->Session.StatusInterval = 1;
    fakeProperty_ = 1;
  }
}

void TQcCustomAbstractFax::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove) {
    if (component == comPort_) comPort_ = nullptr;
    if (component == statusDisplay_) statusDisplay_ = nullptr;
    if (component == faxLog_) faxLog_ = nullptr;
    return;
  }
  if (comPort_ == nullptr) {
    if (auto* port = dynamic_cast<TQcCustomComPort*>(component)) SetComPort(port);
  }
  if (statusDisplay_ == nullptr) {
    if (auto* status = dynamic_cast<TQcAbstractFaxStatus*>(component); status && status->Fax() == nullptr)
      SetStatusDisplay(status);
  }
  if (faxLog_ == nullptr) {
    if (auto* log = dynamic_cast<TQcFaxLog*>(component); log && log->Fax() == nullptr) SetFaxLog(log);
  }
}

// ---- receiving file names ----

std::string ReceivedFaxName(int mode, const std::string& folder, const std::string& extension,
                            const std::string& monthDay) {
  if (mode != 1 && mode != 2) return "noname.qfx";
  std::string prefix;
  if (!folder.empty()) {
    prefix = folder;
    const char last = folder.back();
    if (last != '\\' && last != ':' && last != '/') prefix += '\\';
  }
  const std::string stem = mode == 1 ? "FAX" : monthDay;
  for (int n = 1; n <= 9999; ++n) {
    std::string digits = std::to_string(n);
    digits.insert(0, 4 - digits.size(), '0');
    const std::string name = prefix + stem + digits + "." + extension;
    // A folder of that name counts as absent, as the file test has it.
    if (!FileExists(name)) return name;
  }
  return "NONAME.QFX";
}
