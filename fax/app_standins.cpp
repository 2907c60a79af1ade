#include "fax/app_standins.h"

std::string FaxNotAvailableText(const std::string& function) {
  return function + " is not available yet";
}

std::string ErrorCodeText(int code) {
  if (code == 0) return "OK";
  return "Fax error code " + std::to_string(code);
}

std::string TDialer::Dial() { throw EFaxNotAvailable(FaxNotAvailableText("Dial")); }

void TQcComPort::SetOpen(bool on) {
  if (!on) {
    open_ = false;
    return;
  }
  throw EFaxNotAvailable(FaxNotAvailableText("The serial port"));
}

void TQcSendFax::StartTransmit() { throw EFaxNotAvailable(FaxNotAvailableText("Sending a fax")); }

void TQcReceiveFax::StartReceive() {
  throw EFaxNotAvailable(FaxNotAvailableText("Receiving a fax"));
}
