#include "mail/app_standins.h"

#include "platform/core/strings.h"

std::string MailNotAvailableText(const std::string& function) {
  return function + " is not available yet";
}

TqsRas::TqsRas(TComponent* owner) : TComponent(owner) {}

void TqsRas::SetService(const std::string& name) {
  if (name.empty()) {
    service_.clear();
    return;
  }
  throw EqsRasError("TqsRas component was unable to detect\rRAS on your system.");
}

const TStringList& TqsRas::GetEntries() {
  entries_.Clear();
  return entries_;
}

const TStringList& TqsRas::GetConnections() {
  connections_.Clear();
  return connections_;
}

void TqsRas::Connect() {
  cancelled_ = false;
  if (service_.empty()) return;
  throw EMailNotAvailable(MailNotAvailableText("Dial"));
}
