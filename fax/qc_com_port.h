// The com port component: the serial port as the rest of the system uses
// it. It holds the port settings as properties, opens the port through the
// dispatcher when Open becomes true (or when another component asks for the
// handle while AutoOpen is on), applies every setting again after opening,
// turns the dispatcher's trigger messages into events on its own thread
// (through a hidden "qcComWindow"), and on closing writes the trace and
// dispatch log and keeps the trigger state for the next open.
//
// All methods run on the thread that created the component (the user
// interface's); that thread must pump its messages for events to arrive.
#ifndef QN_FAX_QC_COM_PORT_H
#define QN_FAX_QC_COM_PORT_H

#include <cstdint>
#include <functional>
#include <string>

#include "fax/port_dispatcher.h"
#include "fax/qc_errors.h"
#include "platform/core/classes.h"
#include "platform/core/messages.h"

enum TDeviceLayer { dlNone, dlComm, dlFossil, dlWin32, dlWinsock, dlOther };
enum TParity { pNone, pOdd, pEven, pMark, pSpace };
enum TDispatcherMode { dNone, dTimer, dCommEvents, dAuto, dWin32 };
enum THWFlowOption { hwfUseDTR, hwfUseRTS, hwfRequireDSR, hwfRequireCTS };
using THWFlowOptionSet = TSet<THWFlowOption>;
enum TSWFlowOptions { swfNone, swfReceive, swfTransmit, swfBoth };
enum TTraceLogState { tlOff, tlOn, tlDump, tlAppend, tlClear, tlPause };
enum TTapiMode { tmNone, tmAuto, tmOn, tmOff };

using TTriggerEvent = std::function<void(TObject* CP, uint16_t Msg, uint16_t TriggerHandle, uint16_t Data)>;
using TTriggerAvailEvent = std::function<void(TObject* CP, uint16_t Count)>;
using TTriggerDataEvent = std::function<void(TObject* CP, uint16_t TriggerHandle)>;
using TTriggerStatusEvent = std::function<void(TObject* CP, uint16_t TriggerHandle)>;
using TTriggerTimerEvent = std::function<void(TObject* CP, uint16_t TriggerHandle)>;
using TTriggerLineErrorEvent = std::function<void(TObject* CP, uint16_t Error, bool LineBreak)>;
using TWaitCharEvent = std::function<void(TObject* CP, char C)>;

// Installs a device layer for DeviceLayer dlOther.
using TDeviceLayerInstaller = void (*)();

class TQcCustomComPort : public TComponent {
 public:
  explicit TQcCustomComPort(TComponent* owner);
  ~TQcCustomComPort() override;
  std::string ClassName() const override { return "TQcCustomComPort"; }

  // Copies the settings and the trigger events of another com port, and
  // closes this one; the other's trigger state, when it is open, comes
  // back at this one's next open.
  void Assign(TPersistent* source) override;

  TDeviceLayer DeviceLayer() const { return deviceLayer_; }
  void SetDeviceLayer(TDeviceLayer value);
  TDeviceLayerInstaller DeviceLayerInstaller() const { return installer_; }
  void SetDeviceLayerInstaller(TDeviceLayerInstaller installer) { installer_ = installer; }
  uint16_t ComNumber() const { return comNumber_; }
  void SetComNumber(uint16_t value);
  int32_t Baud() const { return baud_; }
  void SetBaud(int32_t value);
  TParity Parity() const { return parity_; }
  void SetParity(TParity value);
  uint16_t DataBits() const { return dataBits_; }
  void SetDataBits(uint16_t value);
  uint16_t StopBits() const { return stopBits_; }
  void SetStopBits(uint16_t value);
  uint16_t InSize() const { return inSize_; }
  void SetInSize(uint16_t value);
  uint16_t OutSize() const { return outSize_; }
  void SetOutSize(uint16_t value);
  bool AutoOpen() const { return autoOpen_; }
  void SetAutoOpen(bool value) { autoOpen_ = value; }
  TDispatcherMode DispatcherMode() const { return dispatcherMode_; }
  void SetDispatcherMode(TDispatcherMode value);
  bool Open() const { return open_; }
  void SetOpen(bool value);
  bool DTR() const { return dtr_; }
  void SetDTR(bool value);
  bool RTS() const { return rts_; }
  void SetRTS(bool value);
  THWFlowOptionSet HWFlowOptions() const { return hwFlow_; }
  void SetHWFlowOptions(THWFlowOptionSet value);
  TSWFlowOptions SWFlowOptions() const { return swFlow_; }
  void SetSWFlowOptions(TSWFlowOptions value);
  char XOnChar() const { return xon_; }
  void SetXOnChar(char value);
  char XOffChar() const { return xoff_; }
  void SetXOffChar(char value);
  uint16_t BufferFull() const { return bufferFull_; }
  void SetBufferFull(uint16_t value);
  uint16_t BufferResume() const { return bufferResume_; }
  void SetBufferResume(uint16_t value);
  TTraceLogState Tracing() const { return tracing_; }
  void SetTracing(TTraceLogState value);
  TTraceLogState Logging() const { return logging_; }
  void SetLogging(TTraceLogState value);
  uint16_t TraceSize() const { return traceSize_; }
  void SetTraceSize(uint16_t value);
  uint16_t LogSize() const { return logSize_; }
  void SetLogSize(uint16_t value);
  const std::string& TraceName() const { return traceName_; }
  void SetTraceName(const std::string& value) { traceName_ = value.substr(0, 255); }
  const std::string& LogName() const { return logName_; }
  void SetLogName(const std::string& value) { logName_ = value.substr(0, 255); }
  bool TraceHex() const { return traceHex_; }
  void SetTraceHex(bool value) { traceHex_ = value; }
  bool LogHex() const { return logHex_; }
  void SetLogHex(bool value) { logHex_ = value; }
  bool UseMSRShadow() const { return useMSRShadow_; }
  void SetUseMSRShadow(bool value);
  bool UseEventWord() const { return useEventWord_; }
  void SetUseEventWord(bool value);
  uint16_t TriggerLength() const { return triggerLength_; }
  void SetTriggerLength(uint16_t value);
  uint16_t CommNotificationLevel() const { return commNotificationLevel_; }
  void SetCommNotificationLevel(uint16_t value) { commNotificationLevel_ = value; }
  TTapiMode TapiMode() const { return tapiMode_; }
  void SetTapiMode(TTapiMode value) { tapiMode_ = value; }

  // The dispatcher's handle of the port, 0 while closed. Asked while closed
  // with AutoOpen on (and not loading or designing), it opens the port
  // first.
  int16_t PortHandle();

  TTriggerEvent OnTrigger;
  TTriggerAvailEvent OnTriggerAvail;
  TTriggerDataEvent OnTriggerData;
  TTriggerStatusEvent OnTriggerStatus;
  TTriggerTimerEvent OnTriggerTimer;
  TTriggerLineErrorEvent OnTriggerLineError;
  TNotifyEvent OnTriggerModemStatus;
  TNotifyEvent OnTriggerOutbuffFree;
  TNotifyEvent OnTriggerOutbuffUsed;
  TNotifyEvent OnTriggerOutSent;
  TWaitCharEvent OnWaitChar;

  // Runs the close sequence (trace and log written, trigger state kept).
  virtual void ClosePort();
  virtual void ServiceComPort();

 protected:
  void Loaded() override;

  virtual void SelectDeviceLayer();
  virtual void DeviceLayerChanged() {}
  virtual int32_t OpenThroughDispatcher(int16_t& handle);
  virtual void CheckComNumber();
  virtual void ApplyUseMSRShadow(bool value) { SetUseMSRShadow(value); }
  virtual void FireTrigger(uint16_t msg, uint16_t triggerHandle, uint16_t data);
  virtual void FireTriggerAvail(uint16_t count);
  virtual void FireTriggerData(uint16_t triggerHandle);
  virtual void FireTriggerStatus(uint16_t triggerHandle);
  virtual void FireTriggerTimer(uint16_t triggerHandle);
  virtual void FireTriggerLineError(uint16_t error, bool lineBreak);
  virtual void FireTriggerModemStatus();
  virtual void FireTriggerOutbuffFree();
  virtual void FireTriggerOutbuffUsed();
  virtual void FireTriggerOutSent();
  virtual void FireWaitChar(char c);

 private:
  friend LRESULT ComWindowProc(HWND, uint32_t, WPARAM, LPARAM);
  void OpenSequence();
  void ApplyAll();
  void Check(int32_t code) { RaiseOnError(this, code); }
  void ApplyOptionBit(uint16_t bit, bool on);
  void ApplyHiddenOption();
  // Runs one trigger message on this thread.
  void HandleTrigger(uint32_t msg, WPARAM wParam, LPARAM lParam);

  TDeviceLayer deviceLayer_ = dlWin32;
  TDeviceLayerInstaller installer_;
  uint16_t comNumber_ = 0;
  int32_t baud_ = 19200;
  TParity parity_ = pNone;
  uint16_t dataBits_ = 8;
  uint16_t stopBits_ = 1;
  uint16_t inSize_ = 4096;
  uint16_t outSize_ = 4096;
  bool autoOpen_ = true;
  TDispatcherMode dispatcherMode_ = dWin32;
  bool open_ = false;
  bool dtr_ = true, rts_ = true;
  THWFlowOptionSet hwFlow_;
  TSWFlowOptions swFlow_ = swfNone;
  char xon_ = 17, xoff_ = 19;
  uint16_t bufferFull_ = 0, bufferResume_ = 0;
  TTraceLogState tracing_ = tlOff, logging_ = tlOff;
  uint16_t traceSize_ = 10000, logSize_ = 10000;
  std::string traceName_ = "QCOM.TRC", logName_ = "QCOM.LOG";
  bool traceHex_ = true, logHex_ = true;
  bool useMSRShadow_ = true, useEventWord_ = true;
  uint16_t triggerLength_ = 1;
  uint16_t commNotificationLevel_ = 10;
  TTapiMode tapiMode_ = tmAuto;

  // Stores a property's new value; false when it is unchanged and no
  // reapplying is under way, so the port is left alone.
  template <class T>
  bool Take(T& field, const T& value) {
    if (value == field && !reapply_) return false;
    field = value;
    return true;
  }
  // Speed, parity, data and stop bits to an open port.
  void ApplyLine();

  int16_t handle_ = 0;
  bool portOpen_ = false;
  bool reapply_ = false;
  bool openWhenLoaded_ = false;
  bool triggerSaved_ = false;
  TTriggerState saveBlock_;
  HWND window_ = 0;
  bool consumeImmediately_ = false;
};

class TQcComPort : public TQcCustomComPort {
 public:
  explicit TQcComPort(TComponent* owner) : TQcCustomComPort(owner) {}
  std::string ClassName() const override { return "TQcComPort"; }
};

// The first com port among owner's components, searched depth-first in
// their order; nullptr when there is none.
TQcCustomComPort* FindComPortComponent(TComponent* owner);

#endif  // QN_FAX_QC_COM_PORT_H
