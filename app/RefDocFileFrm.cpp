/*
 * Edits the rows of DataMod->RefDocTbl through bound controls: the name box, the navigator and the
 * rich text follow the table's current record. Add and Edit switch to change mode and put the
 * table into insert or edit state; OK posts the pending row, Cancel drops it, and both then return
 * to browsing. changing_ and the table's state have to move together, so each handler that ends an
 * edit also calls SetChangeMode(false). The main window's name list is not bound to the table and
 * is updated by hand after a successful Post or Delete.
 */
#include "app/RefDocFileFrm.h"

#include <QBoxLayout>

#include "app/DataModu.h"
#include "app/MainFrm.h"
#include "app/RefDocFrm.h"
#include "platform/ui/qt_text.h"

namespace {

TSpeedButton* GlyphButton(QWidget* parent, QLayout* layout, const char* name, const char* hint,
                          const char* letters, TColor color) {
  auto* button = new TSpeedButton(parent, name, hint);
  // The glyph is drawn at the same 22 pixels as the icon size below; change both together.
  button->SetGlyph(LetterGlyph(letters, color, 22));
  button->setIconSize(QSize(22, 22));
  button->SetFlat(true);
  layout->addWidget(button);
  return button;
}

// The main window's list of document names.
TComboBox* DocumentList() { return MnForm ? MnForm->RfCmBxDocs : nullptr; }

}  // namespace

TRefDocFileForm::TRefDocFileForm(QWidget* owner) : TGradientForm(owner) {
  QVBoxLayout* outer = nullptr;
  // Fills in Panel1 and outer by reference, so it must run before any control is created on them.
  QHBoxLayout* top = SetUpRefDocFrame(this, "RefDocFileForm", "    Reference Document File Maintenance", Panel1, outer);
  Label1 = new QLabel("Name:", Panel1);
  Label1->setObjectName("Label1");
  top->addWidget(Label1);
  DBEdit1 = new TDBEdit(Panel1, "DBEdit1");
  DBEdit1->SetDataSource(DataMod->RefDocSrc);
  DBEdit1->SetDataField("RecordName");
  DBEdit1->setMinimumWidth(200);
  top->addWidget(DBEdit1, 1);
  DBNavigator1 = new TDBNavigator(Panel1, "DBNavigator1");
  // Only the moving buttons are shown. Inserting, editing or posting from the navigator would
  // change the table's state without SetChangeMode.
  DBNavigator1->SetVisibleButtons(TButtonSet{nbFirst, nbPrior, nbNext, nbLast});
  DBNavigator1->SetDataSource(DataMod->RefDocSrc);
  top->addWidget(DBNavigator1);
  BtnAdd = GlyphButton(Panel1, top, "BtnAdd", "Add new reference document", "+", clGreen);
  BtnDelete = GlyphButton(Panel1, top, "BtnDelete", "Delete this document", "-", clMaroon);
  BtnEdit = GlyphButton(Panel1, top, "BtnEdit", "Edit this document", "E", clNavy);
  BtnOK = GlyphButton(Panel1, top, "BtnOK", "Accept changes", "OK", clGreen);
  BtnCancel = GlyphButton(Panel1, top, "BtnCancel", "Cancel changes", "X", clMaroon);
  BtnExit = GlyphButton(Panel1, top, "BtnExit", "Exit", "Ex", clMaroon);
  outer->addWidget(Panel1);
  // Also sets RichLink, which SetChangeMode and the destructor use.
  DBRichedit1 = AddRefDocEditor(this, outer, "DBRichedit1", RichLink);
  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->SetName("PopupMenu1");
  PopupMenu1->Items().Add("Cut1", "Cut", [this](TObject* s) { Cut1Click(s); });
  PopupMenu1->Items().Add("Copy1", "Copy", [this](TObject* s) { Copy1Click(s); });
  PopupMenu1->Items().Add("Paste1", "Paste", [this](TObject* s) { Paste1Click(s); });
  PopupMenu1->Items().Add("SelectAll1", "Select All", [this](TObject* s) { SelectAll1Click(s); });
  PopupMenu1->AttachTo(DBRichedit1);

  BtnAdd->OnClick = [this](TObject* s) { BtnAddClick(s); };
  BtnEdit->OnClick = [this](TObject* s) { BtnEditClick(s); };
  BtnOK->OnClick = [this](TObject* s) { BtnOKClick(s); };
  BtnCancel->OnClick = [this](TObject* s) { BtnCancelClick(s); };
  BtnDelete->OnClick = [this](TObject* s) { BtnDeleteClick(s); };
  BtnExit->OnClick = [this](TObject* s) { BtnExitClick(s); };
  // Touches every button but Exit as well as DBEdit1 and RichLink, so it has to come after all of
  // them are made.
  SetChangeMode(false);
  resize(660, 480);
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

TRefDocFileForm::~TRefDocFileForm() {
  // The data source belongs to DataMod and not to this window. The child controls still exist
  // here, as Qt deletes them after this body, so they can be detached before they go.
  RichLink->SetDataSource(nullptr);
  DBNavigator1->SetDataSource(nullptr);
}

void TRefDocFileForm::FormCreate(TObject*) {
  // Replaces the "Ex" letters with the main window's own exit picture; without a main window the
  // letters stay.
  if (MnForm) BtnExit->SetGlyph(MnForm->MnBtnExit->Glyph());
}

void TRefDocFileForm::SetChangeMode(bool on) {
  changing_ = on;
  BtnAdd->setEnabled(!on);
  BtnDelete->setEnabled(!on);
  BtnEdit->setEnabled(!on);
  DBNavigator1->setEnabled(!on);
  BtnOK->setEnabled(on);
  BtnCancel->setEnabled(on);
  // At rest nothing can be typed: a key in the name or the text would
  // otherwise start an edit the buttons know nothing of.
  DBEdit1->SetReadOnly(!on);
  RichLink->SetReadOnly(!on);
}

void TRefDocFileForm::BtnAddClick(TObject*) {
  // Makes the name box writable before the new row is opened and the focus put there.
  SetChangeMode(true);
  DataMod->RefDocTbl->Insert();
  DBEdit1->setFocus();
}

void TRefDocFileForm::BtnEditClick(TObject*) {
  TQdbTable* refdocs = DataMod->RefDocTbl;
  // With no row there is nothing to edit, and the window stays in browsing mode.
  if (refdocs->IsEmpty()) return;
  SetChangeMode(true);
  refdocs->Edit();
  // Kept before the user can type, so that BtnOKClick can tell a rename from a change of the text
  // alone.
  editedName_ = refdocs->FieldByName("RecordName")->AsString();
  DBRichedit1->setFocus();
}

void TRefDocFileForm::BtnOKClick(TObject*) {
  const std::string name = DBEdit1->Text();
  // The row stays pending and change mode stays on, so the user can type a name and press OK
  // again.
  if (name.empty()) {
    InformationBox("Must enter a Document Name");
    DBEdit1->setFocus();
    return;
  }
  TQdbTable* refdocs = DataMod->RefDocTbl;
  // Both flags must be worked out before Post, because a successful Post ends the insert or edit
  // state. Saving only new text for "Lease" leaves renamed false, so the name is not listed twice.
  const bool inserting = refdocs->State() == dsInsert;
  const bool renamed = refdocs->State() == dsEdit && name != editedName_;
  try {
    refdocs->Post();
  } catch (const EQdbEngineError& e) {
    // Only a name already in use is dealt with here; any other engine error goes on to the caller.
    // The return skips SetChangeMode(false), so the typed name and text can be corrected and
    // posted again.
    if (e.ErrorCode != qeDuplicateKey) throw;
    ShowMessage("There is already a document with the name \"" + name + "\"");
    DBEdit1->setFocus();
    return;
  }
  // Only a name that was stored is listed.
  if ((inserting || renamed) && DocumentList()) DocumentList()->Items().Add(name);
  SetChangeMode(false);
}

void TRefDocFileForm::BtnCancelClick(TObject*) {
  TQdbTable* refdocs = DataMod->RefDocTbl;
  // Cancel is called only while a row is pending; the buttons go back to browsing in either case.
  if (refdocs->State() == dsInsert || refdocs->State() == dsEdit) refdocs->Cancel();
  SetChangeMode(false);
}

void TRefDocFileForm::BtnDeleteClick(TObject*) {
  TQdbTable* refdocs = DataMod->RefDocTbl;
  if (refdocs->IsEmpty()) return;
  // Taken before Delete, since afterwards the field would show another record or none.
  const std::string name = refdocs->FieldByName("RecordName")->AsString();
  if (MessageDlg("Are you sure you want to delete \r\n" + name + " ?", mtConfirmation, mbYesCancel) != mrYes)
    return;
  refdocs->Delete();
  if (TComboBox* list = DocumentList()) {
    TStrings& names = list->Items();
    for (int at = 0; at < names.Count(); ++at)
      if (names.Strings(at) == name) {
        // Delete moves the later entries down by one, so the loop stops here instead of going on
        // with shifted positions.
        names.Delete(at);
        break;
      }
  }
}

void TRefDocFileForm::BtnExitClick(TObject*) { Close(); }

void TRefDocFileForm::FormClose(TObject*, TCloseAction&) {
  TQdbTable* refdocs = DataMod->RefDocTbl;
  // A row still pending when the window closes is dropped without a question, so the shared table
  // is not left in insert or edit state.
  if (refdocs->State() == dsInsert || refdocs->State() == dsEdit) refdocs->Cancel();
  SetChangeMode(false);
}

void TRefDocFileForm::Cut1Click(TObject*) { DBRichedit1->CutToClipboard(); }
void TRefDocFileForm::Copy1Click(TObject*) { DBRichedit1->CopyToClipboard(); }
void TRefDocFileForm::Paste1Click(TObject*) { DBRichedit1->PasteFromClipboard(); }
void TRefDocFileForm::SelectAll1Click(TObject*) { DBRichedit1->SelectAll(); }
