/*
 * Refuses sending and receiving alike by raising EFaxNotAvailable at once, without touching any
 * port or stored setting.
 */
#include "fax/app_standins.h"

std::string FaxNotAvailableText(const std::string& function) {
  return function + " is not available yet";
}

void TQcSendFax::StartTransmit() { throw EFaxNotAvailable(FaxNotAvailableText("Sending a fax")); }

void TQcReceiveFax::StartReceive() {
  throw EFaxNotAvailable(FaxNotAvailableText("Receiving a fax"));
}
