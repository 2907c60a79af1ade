#include "fax/qc_fax_status.h"

#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"

void TQcAbstractFaxStatus::SetFax(TQcCustomAbstractFax* value) {
  if (fax_ == value) return;
  if (fax_ != nullptr) RemoveFreeNotification(fax_);
  fax_ = value;
  if (fax_ != nullptr) FreeNotification(fax_);
}

void TQcAbstractFaxStatus::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == fax_) fax_ = nullptr;
}

void TQcFaxLog::SetFax(TQcCustomAbstractFax* value) {
  if (fax_ == value) return;
  if (fax_ != nullptr) RemoveFreeNotification(fax_);
  fax_ = value;
  if (fax_ != nullptr) FreeNotification(fax_);
}

void TQcFaxLog::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == fax_) fax_ = nullptr;
}

void TQcFaxLog::WriteLogEntry(TFaxLogCode code) {
  if (faxHistoryName_.empty() || fax_ == nullptr) return;
  const std::string entry = FaxLogEntry(code, fax_->Figures(), DateTimeToStr(Now()));
  if (entry.empty()) return;
  OSFile file;
  FileOpenOptions options;
  options.access = FileAccess::ReadWrite;
  options.create = FileCreate::OpenAlways;
  if (uint32_t error = file.Open(faxHistoryName_, options); error != 0)
    throw EInOutError("I/O error " + std::to_string(error), static_cast<int>(error));
  int64_t end = 0;
  size_t done = 0;
  uint32_t error = file.Seek(0, 2, &end);
  if (error == 0) error = file.Write(entry.data(), entry.size(), &done);
  if (error == 0 && done != entry.size()) error = 112;  // the disk is full
  if (error != 0) throw EInOutError("I/O error " + std::to_string(error), static_cast<int>(error));
}
