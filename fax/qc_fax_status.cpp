/*
 * Writes fax events to a history file and keeps the fax references held by the display and the log
 * valid. Both classes register for free notification on the fax they are given and drop the
 * pointer when that fax is removed, so a log entry requested later does nothing. A log entry is
 * built from a single copy of the fax's figures and appended as one text.
 */
#include "fax/qc_fax_status.h"

#include "fax/fax_session.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"

void TQcAbstractFaxStatus::SetFax(TQcCustomAbstractFax* value) {
  if (fax_ == value) return;
  // The old registration is withdrawn before the pointer changes; otherwise the former fax would
  // go on notifying an object that no longer refers to it.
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
  const TFaxFigures figures = fax_->Figures();
  // A reception is logged as started when its call was answered, also
  // when the entry is written only at the call's end (it had no file).
  const TDateTime when = code == lcReceiveStart && figures.CallStart > 0 ? figures.CallStart : Now();
  const std::string entry = FaxLogEntry(code, figures, DateTimeToStr(when));
  // A code without text for this kind of fax leaves here, before the history file is opened or
  // created.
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
