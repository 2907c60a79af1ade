/*
 * Edits one note of the current contact: the constructor binds the date and note boxes to
 * CbNotesSrc, FormCreate names the contact in a label, and OK posts the row.
 */
#include "app/CbNotesFrm.h"

#include "app/DataModu.h"
#include "platform/ui/canvas.h"
#include "platform/ui/qt_text.h"

TCbNotesForm::TCbNotesForm(QWidget* owner) : TEntryForm(owner, "CbNotesForm", "", DataMod->CbNotesSrc) {
  CbNotesLabelName = new QLabel(this);
  CbNotesLabelName->setObjectName("CbNotesLabelName");
  AddRow("", CbNotesLabelName);
  CbNotesEditDate = AddEdit("CbNotesEditDate", "NoteDate", "Date:");
  CbNotesEditDate->SetReadOnly(true);
  // A read-only box can still take the focus; without it, Tab passes over the date.
  CbNotesEditDate->setFocusPolicy(Qt::NoFocus);
  CbNotesEditDate->setMaximumWidth(100);
  QPalette info = CbNotesEditDate->palette();
  info.setColor(QPalette::Base, ToQColor(clInfoBk));
  CbNotesEditDate->setPalette(info);
  CbNotesEditNote = AddEdit("CbNotesEditNote", "Notes", "Note:");
  AddButtons(CbNoteBtnOk, "CbNoteBtnOk", CbNoteBtnCancel, "CbNoteBtnCancel");
  CbNoteBtnOk->SetDefault(true);
  CbNoteBtnOk->OnClick = [this](TObject* s) { CbNoteBtnOkClick(s); };
  resize(460, 0);
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

void TCbNotesForm::FormCreate(TObject*) {
  // The name comes from the row the contacts table stands on now; the label does not follow if
  // that table moves later.
  TDataSet* contacts = DataMod->CbContTbl;
  CbNotesLabelName->setText(ToQString("Note for :  " + contacts->FieldByName("FirstName")->AsString() + " " +
                                      contacts->FieldByName("LastName")->AsString() + ":"));
}

void TCbNotesForm::CbNoteBtnOkClick(TObject*) {
  if (CbNotesEditNote->Text().empty()) {
    Refuse("Nothing was entered!", CbNotesEditNote);
    return;
  }
  TDataSet* notes = DataSet();
  // The date on show may have been put into the box as text only, so it is copied into the field
  // before the post.
  notes->FieldByName("NoteDate")->SetAsString(CbNotesEditDate->Text());
  notes->Post();
  SetModalResult(mrOk);
}
