// The status display and the fax log that accompany a fax component: the
// display shows the progress of a session (the window itself is the
// visual part's), the log appends one text entry per fax event to a
// history file.
#ifndef QN_FAX_QC_FAX_STATUS_H
#define QN_FAX_QC_FAX_STATUS_H

#include <string>

#include "fax/qc_fax.h"
#include "platform/core/classes.h"

class TQcAbstractFaxStatus : public TComponent {
 public:
  explicit TQcAbstractFaxStatus(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TQcAbstractFaxStatus"; }
  TQcCustomAbstractFax* Fax() const { return fax_; }
  virtual void SetFax(TQcCustomAbstractFax* value);
  // First: the window is shown; Last: it is hidden and nothing else
  // happens; otherwise (also after First) the labels are brought up to date.
  virtual void UpdateDisplay(bool first, bool last) = 0;
  virtual void CreateDisplay() = 0;
  virtual void DestroyDisplay() = 0;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TQcCustomAbstractFax* fax_ = nullptr;
};

// The history file: one entry per log code, each a line (codes 1 and 4)
// or a line and an empty line that ends the fax's record (the others):
//
//   Transmit <fax file> to <number> started at <date time>
//   Transmit to <remote id> finished OK at <date time> <hang-up code>
//   <empty line>
//
// Lines end in CR LF. The file is opened for each entry and closed again.
class TQcFaxLog : public TComponent {
 public:
  explicit TQcFaxLog(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TQcFaxLog"; }
  const std::string& FaxHistoryName() const { return faxHistoryName_; }
  void SetFaxHistoryName(const std::string& value) { faxHistoryName_ = value.substr(0, 255); }
  TQcCustomAbstractFax* Fax() const { return fax_; }
  void SetFax(TQcCustomAbstractFax* value);
  // Appends the entry of the code for Fax (nothing without a file name, a
  // fax, or for a code of the other kind); creates the file when missing.
  // Raises EInOutError when the file cannot be opened or written.
  virtual void WriteLogEntry(TFaxLogCode code);
  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::string faxHistoryName_ = "QCFAX.HIS";
  TQcCustomAbstractFax* fax_ = nullptr;
};

#endif  // QN_FAX_QC_FAX_STATUS_H
