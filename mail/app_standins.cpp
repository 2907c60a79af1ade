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

std::string TqmHeaders::GetFieldValue(const std::string& name) const {
  for (const auto& field : fields_)
    if (SameText(field.first, name)) return field.second;
  return "";
}

void TqmHeaders::Add(const std::string& name, const std::string& value) {
  fields_.emplace_back(name, value);
}

void TqmCustomMessage::SaveToFile(const std::string&) {
  throw EMailNotAvailable(MailNotAvailableText("Saving a message"));
}

TqmCustomMessage* TqmMessageList::Add() {
  items_.push_back(std::make_unique<TqmCustomMessage>(nullptr));
  return items_.back().get();
}

void TqmPOP::Retrieve() { throw EMailNotAvailable(MailNotAvailableText("Getting mail")); }

void TqmRemotePOP::UpdateInfo() {
  throw EMailNotAvailable(MailNotAvailableText("Listing waiting mail"));
}

void TqmSMTP::SendMessage() { throw EMailNotAvailable(MailNotAvailableText("Sending mail")); }

void TqnScrambler::Execute() {
  if (Input.empty()) {
    Output.clear();
    return;
  }
  throw EMailNotAvailable(MailNotAvailableText("Password scrambling"));
}

TDateTime ParseMailDate(const std::string&) { return 0; }
