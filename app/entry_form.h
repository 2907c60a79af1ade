// What the organiser's entry dialogs share. A dialog holds no data: its
// data-aware controls show the record its caller has put into append or
// edit state on one of the data module's sources. OK checks the one
// required field and posts; any other way out (Cancel, Escape, the close
// box) cancels the pending record, so nothing reaches the table without
// the dialog's check.
#ifndef QN_APP_ENTRY_FORM_H
#define QN_APP_ENTRY_FORM_H

#include <QGridLayout>
#include <string>

#include "platform/data/db.h"
#include "platform/ui/dbctrls.h"
#include "platform/ui/forms.h"

class TEntryForm : public TGradientForm {
 public:
  // REQUIRES: source has a dataset.
  TEntryForm(QWidget* owner, const std::string& name, const std::string& caption, TDataSource* source);
  TDataSource* Source() const { return source_; }
  TDataSet* DataSet() const { return source_->DataSet(); }

 protected:
  // A labelled row of the form; an empty label leaves the label column free.
  void AddRow(const std::string& label, QWidget* control);
  TDBEdit* AddEdit(const std::string& name, const std::string& field, const std::string& label);
  // The OK and Cancel buttons, in a row under the fields. Cancel has the
  // cancel kind (Escape) and the modal result Cancel.
  void AddButtons(TButton*& ok, const std::string& okName, TButton*& cancel, const std::string& cancelName);
  // Enter is swallowed and moves the focus to the next control, so that
  // it never presses OK.
  void EnterMovesToNextField();
  // Cancels the dataset's pending insert or edit, if any.
  void CancelPending();
  // Refuses OK: the box (information unless a warning is asked for), then
  // the focus to the control.
  void Refuse(const std::string& text, QWidget* control, TMsgDlgType type = mtInformation);

 private:
  TDataSource* source_;
  QGridLayout* grid_;
  int rows_ = 0;
};

#endif  // QN_APP_ENTRY_FORM_H
