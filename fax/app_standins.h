// The fax components the shell owns, in the form the shell needs them
// until the fax subsystem provides its own (the serial port is the real
// TQcComPort, the dialler the real TDialer of fax/ui): the stored
// settings and events exist; what would use the modem says plainly that it
// is not available yet.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/classes.h"
#include "platform/core/exceptions.h"
#include "fax/fax_class.h"
#include "fax/qc_com_port.h"

// Raised by a fax or dialling function that does not exist yet; the text
// names the function.
QN_DECLARE_EXCEPTION(EFaxNotAvailable, Exception);

// "<function> is not available yet".
std::string FaxNotAvailableText(const std::string& function);

class TQcFaxStatus;
class TQcFaxLog;

using TFaxErrorEvent = std::function<void(TObject* Sender, int ErrorCode)>;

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
