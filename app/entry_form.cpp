/*
 * Gives the entry dialogs their common frame: a grid of labelled controls above a row of buttons,
 * all bound to one data source. A derived dialog adds its rows and buttons and attaches its own OK
 * handling. Closing always passes through CancelPending, which drops a record that has not been
 * posted.
 */
#include "app/entry_form.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/ui/qt_text.h"

TEntryForm::TEntryForm(QWidget* owner, const std::string& name, const std::string& caption,
                       TDataSource* source)
    : TGradientForm(owner), source_(source) {
  SetName(name);
  SetCaption(caption);
  SetBorderStyle(bsDialog);
  SetPosition(poOwnerFormCenter);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(10, 8, 10, 8);
  grid_ = new QGridLayout;
  grid_->setHorizontalSpacing(8);
  grid_->setVerticalSpacing(4);
  grid_->setColumnStretch(1, 1);
  outer->addLayout(grid_);
  // After a successful post the dataset is no longer in insert or edit state, so this close
  // handler then does nothing.
  OnClose = [this](TObject*, TCloseAction&) { CancelPending(); };
}

void TEntryForm::AddRow(const std::string& label, QWidget* control) {
  if (!label.empty()) {
    auto* text = new QLabel(ToQString(label), this);
    text->setBuddy(control);
    grid_->addWidget(text, rows_, 0, Qt::AlignRight | Qt::AlignVCenter);
  }
  // The control always goes into the stretching second column, so fields line up with or without a
  // label.
  grid_->addWidget(control, rows_, 1);
  ++rows_;
}

TDBEdit* TEntryForm::AddEdit(const std::string& name, const std::string& field, const std::string& label) {
  auto* edit = new TDBEdit(this, name);
  edit->SetDataSource(source_);
  edit->SetDataField(field);
  AddRow(label, edit);
  return edit;
}

void TEntryForm::AddButtons(TButton*& ok, const std::string& okName, TButton*& cancel,
                            const std::string& cancelName) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  // OK gets no modal result here, so pressing it does not close the dialog by itself; the derived
  // dialog decides through the returned pointer.
  ok = new TButton(this, okName, "OK");
  cancel = new TButton(this, cancelName, "Cancel");
  cancel->ModalResult = mrCancel;
  cancel->SetCancel(true);
  row->addWidget(ok);
  row->addWidget(cancel);
  // The cast relies on the vertical layout the constructor installed. Rows go into the grid above,
  // so even one added after the buttons appears over them.
  static_cast<QVBoxLayout*>(layout())->addSpacing(6);
  static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

void TEntryForm::EnterMovesToNextField() {
  SetKeyPreview(true);
  OnKeyPress = [this](TObject*, char& key) {
    if (key != '\r') return;
    // A zero key tells the form that the key is used up.
    key = 0;
    SelectNext(true);
  };
}

void TEntryForm::CancelPending() {
  TDataSet* data = DataSet();
  // Only a pending insert or edit is cancelled; a dataset in another state is left as it is.
  if (data && (data->State() == dsInsert || data->State() == dsEdit)) data->Cancel();
}

void TEntryForm::Refuse(const std::string& text, QWidget* control, TMsgDlgType type) {
  MessageDlg(text, type, mbOK);
  control->setFocus();
}
