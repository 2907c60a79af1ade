// The base of the fax components (the sender and the receiver are in
// qc_send_fax.h and qc_receive_fax.h): it owns one fax session (its engine
// record) and turns the engine's window messages into events. The engine runs on the port's dispatch thread and
// reaches the component only through the component's hidden window
// ("qcFaxHandler"), so every event, status update and log entry happens on
// the thread that made the component.
//
// Property values that live in the engine records are read and written
// there directly; the records live as long as the component.
#ifndef QN_FAX_QC_FAX_H
#define QN_FAX_QC_FAX_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fax/fax_class.h"
#include "fax/fax_figures.h"
#include "fax/port_dispatcher.h"
#include "platform/core/classes.h"
#include "platform/core/messages.h"

struct TFaxEngine;
class TQcCustomComPort;
class TQcAbstractFaxStatus;
class TQcFaxLog;

using TFaxLogCode = int;
using TFaxSessionStatusEvent = std::function<void(TObject* CP, bool First, bool Last)>;
using TFaxLogEvent = std::function<void(TObject* CP, TFaxLogCode LogCode)>;
using TFaxErrorEvent = std::function<void(TObject* CP, int ErrorCode)>;
using TFaxFinishEvent = std::function<void(TObject* CP, int ErrorCode)>;

class TQcCustomAbstractFax : public TComponent {
 public:
  ~TQcCustomAbstractFax() override;
  std::string ClassName() const override { return "TQcCustomAbstractFax"; }

  // 1 sender, 2 receiver.
  int Kind() const { return kind_; }
  bool IsSender() const { return kind_ == 1; }

  int32_t InitBaud() const;
  void SetInitBaud(int32_t value);
  int32_t NormalBaud() const;
  void SetNormalBaud(int32_t value);
  TFaxClass FaxClass() const;
  void SetFaxClass(TFaxClass value);
  // Stored upper-cased, "AT" put before a command that does not begin with
  // "A", at most 40 characters; an empty value leaves the command as it is.
  std::string ModemInit() const;
  void SetModemInit(const std::string& value);
  std::string StationID() const;
  void SetStationID(const std::string& value);
  TQcCustomComPort* ComPort() const { return comPort_; }
  // Applies the port settings a fax needs (8 data bits, 1 stop bit, no
  // parity, 19200 baud, 8192-byte buffers, RTS/CTS) unless loading.
  void SetComPort(TQcCustomComPort* value);
  TQcAbstractFaxStatus* StatusDisplay() const { return statusDisplay_; }
  // The display's Fax becomes this component.
  void SetStatusDisplay(TQcAbstractFaxStatus* value);
  TQcFaxLog* FaxLog() const { return faxLog_; }
  // The log's Fax becomes this component.
  void SetFaxLog(TQcFaxLog* value);
  const std::string& FaxFile() const { return faxFile_; }
  void SetFaxFile(const std::string& value) { faxFile_ = value.substr(0, 255); }
  bool AbortNoConnect() const;
  void SetAbortNoConnect(bool value);
  bool ExitOnError() const;
  void SetExitOnError(bool value);
  bool SoftwareFlow() const;
  void SetSoftwareFlow(bool value);
  uint16_t StatusInterval() const;
  void SetStatusInterval(uint16_t value);
  uint16_t DesiredBPS() const;
  void SetDesiredBPS(uint16_t value);
  bool DesiredECM() const;
  void SetDesiredECM(bool value);
  std::string FaxFileExt() const;
  void SetFaxFileExt(const std::string& value);
  // Only stored: there is no form designer to tell.
  int32_t FakeProperty() const { return fakeProperty_; }
  void SetFakeProperty(int32_t value) { fakeProperty_ = value; }

  // The figures of Figures(): while a session runs, those of the report
  // last taken, never the records the port's thread is changing.
  int32_t ProgressCode() const;
  int32_t LastErrorCode() const;
  int32_t NegotiatedBPS() const;
  bool FineResolution() const;
  bool WideWidth() const;
  bool ErrorCorrection() const;
  int32_t RemoteHangupCode() const;
  std::string RemoteStationID() const;
  virtual int32_t PageCount() const = 0;
  virtual int32_t PageNumber() const = 0;
  virtual int32_t BytesSent() const = 0;
  virtual int32_t PageBytes() const = 0;
  // Everything the status window and the log show: while a report of the
  // engine is handled, the figures it was made with; otherwise, while a
  // session runs, those of the last report taken (the engine moves on on
  // the port's thread); with no session running, the records as they are.
  virtual TFaxFigures Figures() const;

  // Asks the running session to end with -6005. The cancel is handed to the
  // dispatch thread (the handler takes it at its next entry, which a timer
  // set to expire at once brings without waiting for the line): running
  // the state machine here while the dispatcher may run it too would close
  // files and finish the session twice.
  void AbortSession();
  // The status text of a progress code (empty outside 1..42).
  static std::string ProgressText(int32_t code);
  // Raises EPortNotAssigned without a port, ECannotUseWithWinSock for a
  // socket port, stores the port's handle in the session (opening it when
  // it opens itself), then raises EOutputBufferTooSmall below 8192 bytes.
  void VerifyComPort();
  // True while a session runs.
  bool InProgress() const;
  // True while a session runs whose end has begun: its cancel was asked
  // for, or its error reported (its hang-up may take seconds yet).
  bool Ending() const;

  TFaxSessionStatusEvent OnFaxStatus;
  TFaxLogEvent OnFaxLog;
  TFaxErrorEvent OnFaxError;
  TFaxFinishEvent OnFaxFinish;

  // The engine record (tests and the status window read the session).
  TFaxEngine& Engine() const { return *engine_; }
  HWND Window() const { return window_; }

  virtual void DoStatus(bool first, bool last);
  virtual void DoLog(TFaxLogCode code);
  virtual void DoError(int32_t code);
  virtual void DoFinish(int32_t code);

  void Notification(TComponent* component, TOperation operation) override;
  // The hidden window's procedure calls this for the engine's messages.
  LRESULT HandleMessageFor(uint32_t message, WPARAM wParam, LPARAM lParam) {
    return HandleMessage(message, wParam, lParam);
  }

 protected:
  explicit TQcCustomAbstractFax(TComponent* owner);
  void Loaded() override;
  // Takes the engine record of the kind; creates the hidden window.
  void Attach(std::unique_ptr<TFaxEngine> engine, int kind, void (*start)(TFaxEngine&), TPortHandlerProc handler);
  // Starts the session through the engine.
  void StartSession();
  // The engine's figures as Figures() takes them (the report's, the last
  // report's while a session runs, else the records'), without the
  // component's own additions: the kinds' page getters read these.
  TFaxFigures CurrentFigures() const;
  // The window procedure of the component's hidden window.
  virtual LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam);

  std::unique_ptr<TFaxEngine> engine_;
  int kind_ = 0;
  HWND window_ = 0;
  void (*start_)(TFaxEngine&) = nullptr;
  TPortHandlerProc handler_ = nullptr;

 private:
  // Ends a running session before the records go: its handler and
  // triggers are removed from the port, after any call in progress.
  void StopRunningSession();

  TQcCustomComPort* comPort_ = nullptr;
  TQcAbstractFaxStatus* statusDisplay_ = nullptr;
  TQcFaxLog* faxLog_ = nullptr;
  std::string faxFile_;
  int32_t fakeProperty_ = 0;
  // The engine's figures of the report being handled (none outside one).
  const TFaxFigures* reported_ = nullptr;
  // The figures of the last report taken in the running session.
  TFaxFigures lastReported_;
  std::atomic<bool> cancelAsked_{false};  // AbortSession ran for the session (any thread)
};

class TQcAbstractFax : public TQcCustomAbstractFax {
 protected:
  explicit TQcAbstractFax(TComponent* owner) : TQcCustomAbstractFax(owner) {}
};

// The name a receiver gives a fax without an OnFaxName handler: mode 1
// "FAX" + four digits, mode 2 month and day + four digits, each + "." +
// extension, the first number from 0001 whose file does not exist, in
// folder (when not empty); "NONAME.QFX" when all are taken; "noname.qfx"
// in any other mode. monthDay is "MMDD" of today.
std::string ReceivedFaxName(int mode, const std::string& folder, const std::string& extension,
                            const std::string& monthDay);

#endif  // QN_FAX_QC_FAX_H
