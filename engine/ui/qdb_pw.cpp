/*
 * Builds the password form and turns its buttons into calls on the session's password list. Add,
 * Remove and Remove all reach the session as soon as they are clicked, so Cancel does not undo
 * them; OK adds whatever is still typed. EditChange runs on every change of the text and decides
 * which buttons are usable, with FAdded remembering that an Add has happened.
 */
#include "engine/ui/qdb_pw.h"

#include <QBoxLayout>
#include <QGridLayout>

#include "engine/file_session.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"

TQdbPasswordDialog::TQdbPasswordDialog(TFileSession& session, QWidget* owner)
    : TForm(owner), FSession(session) {
  SetName("QdbPasswordDialog");
  SetCaption("Enter password");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientSize(273, 132);

  GroupBox1 = new QGroupBox(ToQString("Password"), this);
  GroupBox1->setObjectName("GroupBox1");
  Edit = new QLineEdit(GroupBox1);
  Edit->setObjectName("Edit");
  Edit->setEchoMode(QLineEdit::Password);
  AddButton = new TButton(GroupBox1, "AddButton", "&Add");
  RemoveButton = new TButton(GroupBox1, "RemoveButton", "&Remove");
  RemoveAllButton = new TButton(GroupBox1, "RemoveAllButton", "Re&move all");
  OKButton = new TButton(this, "OKButton", "&OK");
  OKButton->SetDefault(true);
  OKButton->ModalResult = mrOk;
  CancelButton = new TButton(this, "CancelButton", "Cancel");
  CancelButton->SetCancel(true);
  CancelButton->ModalResult = mrCancel;

  auto* group = new QGridLayout(GroupBox1);
  group->addWidget(Edit, 0, 0, 1, 3);
  group->addWidget(AddButton, 1, 0);
  group->addWidget(RemoveButton, 1, 1);
  group->addWidget(RemoveAllButton, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(GroupBox1);
  layout->addLayout(buttons);

  // The field starts empty and textChanged fires only on a change, so the state EditChange would
  // give is set by hand. Remove all needs no text and stays enabled.
  AddButton->setEnabled(false);
  RemoveButton->setEnabled(false);
  OKButton->setEnabled(false);

  Bind(Edit, &QLineEdit::textChanged, [this] { EditChange(); });
  AddButton->OnClick = [this](TObject*) { AddButtonClick(); };
  RemoveButton->OnClick = [this](TObject*) { RemoveButtonClick(); };
  RemoveAllButton->OnClick = [this](TObject*) { RemoveAllButtonClick(); };
  OKButton->OnClick = [this](TObject*) { OKButtonClick(); };
  Edit->setFocus();
  Created();
}

std::string TQdbPasswordDialog::EditText() const { return FromQString(Edit->text()); }

void TQdbPasswordDialog::EditChange() {
  bool typed = !Edit->text().isEmpty();
  AddButton->setEnabled(typed);
  RemoveButton->setEnabled(typed);
  OKButton->setEnabled(typed || FAdded);
}

void TQdbPasswordDialog::AddButtonClick() {
  FSession.AddPassword(EditText());
  // Set before the clear below, which fires EditChange: that call reads FAdded, and would
  // otherwise disable OK just after a password was added.
  FAdded = true;
  Edit->clear();
  Edit->setFocus();
}

void TQdbPasswordDialog::RemoveButtonClick() {
  FSession.RemovePassword(EditText());
  Edit->clear();
  Edit->setFocus();
}

void TQdbPasswordDialog::RemoveAllButtonClick() {
  FSession.RemoveAllPasswords();
  Edit->setFocus();
}

void TQdbPasswordDialog::OKButtonClick() {
  std::string text = EditText();
  // After an Add, OK can be clicked with an empty field; there is then nothing more to add.
  if (!text.empty()) FSession.AddPassword(text);
}

bool ShowPasswordDialog(TFileSession& session) {
  QWidget* owner = Application ? Application->MainForm() : nullptr;
  TQdbPasswordDialog dialog(session, owner);
  return dialog.ShowModal() == mrOk;
}
