// The fax, serial-port and dialler components the shell owns, in the form
// the shell needs them until the fax subsystem provides its own: the stored
// settings and events exist; what would use the modem says plainly that it
// is not available yet.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/classes.h"
#include "platform/core/exceptions.h"

// Raised by a fax or dialling function that does not exist yet; the text
// names the function.
QN_DECLARE_EXCEPTION(EFaxNotAvailable, Exception);

// "<function> is not available yet".
std::string FaxNotAvailableText(const std::string& function);

// The message text (at most 255 characters) of a serial or fax error code;
// 0 is "OK".
std::string ErrorCodeText(int code);

enum TDialerLanguage {
  dlEnglish, dlDutch, dlFrench, dlGerman, dlSpanish, dlIndonesian, dlItalian, dlNorwegian, dlSwedish
};
enum TDialPort { dpCOM1, dpCOM2, dpCOM3, dpCOM4 };
enum TDialMode { mDirect, mTapi };

// The phone dialler.
class TDialer : public TComponent {
 public:
  explicit TDialer(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TDialer"; }
  TDialPort ComPort = dpCOM1;
  bool Confirm = false;
  TDialerLanguage Language = dlEnglish;
  TDialMode Mode = mDirect;
  std::string NumberToDial;
  std::string DialCommand = "ATDT";
  // Raises EFaxNotAvailable ("Dial is not available yet").
  std::string Dial();
};

enum THWFlowOption { hwfUseDTR, hwfUseRTS, hwfRequireDSR, hwfRequireCTS };
enum TTapiMode { tmOff, tmOn, tmAuto };

// The serial port.
class TQcComPort : public TComponent {
 public:
  explicit TQcComPort(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TQcComPort"; }
  int ComNumber = 4;
  int InSize = 8192;
  int OutSize = 8192;
  TSet<THWFlowOption> HWFlowOptions{hwfUseRTS, hwfRequireCTS};
  int BufferFull = 7372;
  int BufferResume = 819;
  std::string TraceName = "QCOM.TRC";
  std::string LogName = "QCOM.LOG";
  TTapiMode TapiMode = tmOff;
  bool AutoOpen = true;
  bool Open() const { return open_; }
  // Closing always works; opening raises EFaxNotAvailable.
  void SetOpen(bool on);

 private:
  bool open_ = false;
};

class TQcFaxStatus;
class TQcFaxLog;

using TFaxErrorEvent = std::function<void(TObject* Sender, int ErrorCode)>;

enum TFaxClass { fcUnknown, fcDetect, fcClass1, fcClass2, fcClass2_0 };

// What sender and receiver share.
class TQcFax : public TComponent {
 public:
  explicit TQcFax(TComponent* owner) : TComponent(owner) {}
  TQcComPort* ComPort = nullptr;
  TQcFaxStatus* StatusDisplay = nullptr;
  TQcFaxLog* FaxLog = nullptr;
  std::string FaxFileExt = "QFX";
  TFaxErrorEvent OnFaxError;
  TFaxErrorEvent OnFaxFinish;
};

class TQcSendFax : public TQcFax {
 public:
  explicit TQcSendFax(TComponent* owner) : TQcFax(owner) {}
  std::string ClassName() const override { return "TQcSendFax"; }
  TFaxClass FaxClass = fcUnknown;
  bool ExitOnError = true;
  int DialAttempts = 1;
  int DialRetryWait = 10;
  std::string HeaderLine = "$D  $T  $F  $I  $P of $N";
  const std::string& PhoneNumber() const { return phoneNumber_; }
  // Kept to 255 characters, as the number field holds.
  void SetPhoneNumber(const std::string& number) { phoneNumber_ = number.substr(0, 255); }
  // Raises EFaxNotAvailable.
  void StartTransmit();

 private:
  std::string phoneNumber_;
};

class TQcReceiveFax : public TQcFax {
 public:
  explicit TQcReceiveFax(TComponent* owner) : TQcFax(owner) {}
  std::string ClassName() const override { return "TQcReceiveFax"; }
  bool OneFax = true;
  bool ConstantStatus = true;
  const std::string& DestinationDir() const { return destinationDir_; }
  // Kept to 255 characters.
  void SetDestinationDir(const std::string& dir) { destinationDir_ = dir.substr(0, 255); }
  // Raises EFaxNotAvailable.
  void StartReceive();

 private:
  std::string destinationDir_;
};

class TQcFaxStatus : public TComponent {
 public:
  explicit TQcFaxStatus(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TQcFaxStatus"; }
  bool Ctl3D = true;
  bool Visible = false;
  bool CenterOnScreen = true;
  TQcFax* Fax = nullptr;
};

enum TInputDocumentType { idNone, idText, idTiff, idPcx, idDcx, idBmp };
enum TConverterOption { coDoubleWidth, coHalfHeight, coCenterImage, coYield };
enum TFontType { ffStandard, ffSmall };

class TQcFaxConverter : public TComponent {
 public:
  explicit TQcFaxConverter(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TQcFaxConverter"; }
  TInputDocumentType InputDocumentType = idText;
  TSet<TConverterOption> Options{coCenterImage, coYield};
  int TopMargin = 5;
  int LeftMargin = 96;
  int LinesPerPage = 55;
  std::string FontFile = "QCFAX.FNT";
  TFontType FontType = ffStandard;
};

class TQcFaxLog : public TComponent {
 public:
  explicit TQcFaxLog(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TQcFaxLog"; }
  std::string FaxHistoryName = "QCFAX.HIS";
  TQcFax* Fax = nullptr;
};
