#include "app/AddEmailFrm.h"

#include <QBoxLayout>
#include <algorithm>
#include <string>
#include <vector>

#include "app/DataModu.h"
#include "app/MailStore.h"
#include "app/SetupFrm.h"
#include "app/SetupLines.h"
#include "platform/core/datetime.h"
#include "platform/core/strings.h"
#include "platform/ui/prompts.h"

TAddEmailForm::TAddEmailForm(QWidget* owner) : TGradientForm(owner) {
  SetName("AddEmailForm");
  SetCaption("  Add Email");
  auto* outer = new QVBoxLayout(this);
  auto* header = new QHBoxLayout;
  header->addWidget(new TLabel(this, "LblFrom", "From"));
  CmBxEmlAddress = new TComboBox(this, "CmBxEmlAddress", csDropDown);
  CmBxEmlAddress->SetSorted(true);
  CmBxEmlAddress->SetDropDownCount(12);
  if (QLineEdit* edit = CmBxEmlAddress->lineEdit()) edit->setMaxLength(48);
  header->addWidget(CmBxEmlAddress, 1);
  header->addWidget(new TLabel(this, "LblSubject", "Subject"));
  EditSubject = new TEdit(this, "EditSubject");
  EditSubject->SetMaxLength(30);
  header->addWidget(EditSubject, 1);
  outer->addLayout(header);
  RichEdit = new TqnRichEdit(this, "RichEdit");
  RichEdit->setLineWrapMode(QTextEdit::NoWrap);
  outer->addWidget(RichEdit, 1);
  auto* buttons = new QHBoxLayout;
  BtnPaste = new TButton(this, "BtnPaste", "Paste");
  BtnOK = new TButton(this, "BtnOK", "OK");
  BtnOK->setEnabled(false);
  BtnCancel = new TButton(this, "BtnCancel", "Cancel");
  BtnCancel->ModalResult = mrCancel;
  BtnCancel->SetCancel(true);
  buttons->addStretch(1);
  for (TButton* b : {BtnPaste, BtnOK, BtnCancel}) buttons->addWidget(b);
  outer->addLayout(buttons);
  BtnPaste->OnClick = [this](TObject* s) { BtnPasteClick(s); };
  BtnOK->OnClick = [this](TObject* s) { BtnOKClick(s); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
  resize(600, 420);
  Created();
}

void TAddEmailForm::FormCreate(TObject*) {
  TStrings& addresses = CmBxEmlAddress->Items();
  // The addresses are read through a table of the window's own: the
  // contacts page's table keeps its current contact, and its grid, card
  // and notes keep their rows where the user sees them (going back to the
  // contact after a walk of that table centres it in the grid).
  std::vector<std::string> found;
  {
    TQdbTable contacts(nullptr);
    contacts.SetTableName(DataMod->CbContTbl->TableName());
    contacts.Open();
    TField* field = contacts.FieldByName("EMailAddress");
    for (contacts.First(); !contacts.Eof(); contacts.Next()) {
      std::string address = field->AsString();
      if (!address.empty()) found.push_back(std::move(address));
    }
    contacts.Close();
  }
  // The combo box shows its list once, when the last address is in: shown
  // after every add, ten thousand contacts kept the window frozen for more
  // than a minute. Put in the sorted list's own order, each address goes to
  // its end rather than into its middle.
  std::stable_sort(found.begin(), found.end(),
                   [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
  addresses.BeginUpdate();
  for (const std::string& address : found) addresses.Add(address);
  addresses.EndUpdate();
  CmBxEmlAddress->SetText("");
}

void TAddEmailForm::BtnPasteClick(TObject*) {
  RichEdit->PasteFromClipboard();
  BtnOK->setEnabled(true);
}

void TAddEmailForm::BtnOKClick(TObject*) {
  TqmMessage* msg = DataMod->MlqmMsg;
  msg->Clear();
  msg->Sender.SetAddress(CmBxEmlAddress->Text().substr(0, 255));
  msg->Recipients.AddAddress(SetupForm->Line(setup_line::EmailAddress), "");
  msg->Subject = EditSubject->Text();
  msg->Body.Assign(&RichEdit->Lines());
  // Pasted text or a subject with characters the suite's text lacks is
  // kept in UTF-8 with every one of them.
  if (const std::string typed = EditSubject->TextUtf8(); typed != AnsiToUtf8(msg->Subject))
    msg->SetSubjectSource(typed);
  if (const std::string utf8 = RichEdit->TextUtf8(); utf8 != AnsiToUtf8(RichEdit->Text()))
    msg->SetBodySource("utf-8", utf8);
  TStoredMail row;
  row.Category = "InBox";
  row.SenderAddress = msg->Sender.Address();
  row.Subject = msg->Subject;
  row.SubjectUtf8 = msg->HasSubjectSource() ? msg->SubjectSource() : AnsiToUtf8(msg->Subject);
  row.Date = ::Date();
  row.Time = ::Time();
  StoreMail(*msg, row);
  ShowMessage("Email created in InBox!");
  SetModalResult(mrOk);
}
