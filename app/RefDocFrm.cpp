/*
 * Shows one reference document and can copy it to the word processor; the frame, editor and filter
 * helpers also serve the maintenance window. The windows do not pick a row themselves: they show
 * what the filter on the shared RefDocTbl leaves. The settings use the same table, so its filter
 * must be put back before other code relies on it.
 */
#include "app/RefDocFrm.h"

#include <QBoxLayout>

#include "app/DataModu.h"
#include "app/MainFrm.h"

std::string RefDocNameFilter(const std::string& name) {
  std::string quoted;
  for (char c : name) {
    quoted += c;
    // Bob's becomes RecordName = 'Bob''s'.
    if (c == '\'') quoted += '\'';
  }
  return "RecordName = '" + quoted + "'";
}

void RestoreSetupRecordFilter() {
  TQdbTable* refdocs = DataMod->RefDocTbl;
  // An unfinished row is dropped first, so the filter changes on a table with nothing pending.
  if (refdocs->State() == dsInsert || refdocs->State() == dsEdit) refdocs->Cancel();
  refdocs->SetFilter(kSetupRecordFilter);
  // Empty options also take away foNoPartialCompare, which a document filter is used with.
  refdocs->SetFilterOptions(TFilterOptions{});
}

QHBoxLayout* SetUpRefDocFrame(TGradientForm* form, const std::string& name, const std::string& caption,
                              TPanel*& panel, QVBoxLayout*& outer) {
  form->SetName(name);
  form->SetCaption(caption);
  form->SetPosition(poScreenCenter);
  form->setWindowFlags(form->windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint);
  outer = new QVBoxLayout(form);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // The panel is not yet in outer. The caller adds it before calling AddRefDocEditor, or it would
  // end up below the editor.
  panel = new TPanel(form, "Panel1");
  auto* top = new QHBoxLayout(panel);
  top->setContentsMargins(4, 2, 4, 2);
  return top;
}

TqnRichEdit* AddRefDocEditor(TGradientForm* form, QVBoxLayout* outer, const std::string& name,
                             TDBRichEditLink*& link) {
  auto* editor = new TqnRichEdit(form, name);
  editor->SetScrollBars(ssVertical);
  editor->SetWantTabs(true);
  link = new TDBRichEditLink(editor);
  link->SetDataSource(DataMod->RefDocSrc);
  link->SetDataField("Memo1");
  outer->addWidget(editor, 1);
  return editor;
}

TRefDocForm::TRefDocForm(QWidget* owner) : TGradientForm(owner) {
  QVBoxLayout* outer = nullptr;
  QHBoxLayout* top = SetUpRefDocFrame(this, "RefDocForm", "    Display Reference Documents", Panel1, outer);
  BtnCopy = new TSpeedButton(Panel1, "BtnCopy", "Copy this document to the word processor");
  BtnCopy->SetGlyph(LetterGlyph("Cp", clNavy, 22));
  BtnCopy->SetFlat(true);
  top->addWidget(BtnCopy);
  DBText1 = new TDBText(Panel1, "DBText1");
  DBText1->setAlignment(Qt::AlignCenter);
  DBText1->SetDataSource(DataMod->RefDocSrc);
  DBText1->SetDataField("RecordName");
  top->addWidget(DBText1, 1);
  BtnExit = new TSpeedButton(Panel1, "BtnExit", "Exit");
  BtnExit->SetFlat(true);
  top->addWidget(BtnExit);
  outer->addWidget(Panel1);
  DBRicheditRefDoc = AddRefDocEditor(this, outer, "DBRicheditRefDoc", RefDocLink);
  RefDocLink->SetReadOnly(true);
  BtnExit->OnClick = [this](TObject* s) { BtnExitClick(s); };
  BtnCopy->OnClick = [this](TObject* s) { BtnCopyClick(s); };
  resize(620, 460);
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

// Lets go of the shared data source while the editor and its link still exist.
TRefDocForm::~TRefDocForm() { RefDocLink->SetDataSource(nullptr); }

void TRefDocForm::FormCreate(TObject*) {
  if (MnForm) BtnExit->SetGlyph(MnForm->MnBtnExit->Glyph());
}

void TRefDocForm::BtnExitClick(TObject*) { Close(); }

// The order matters. The text is copied while its row is still current, and the link is cut before
// the filter changes, so that the editor does not follow the table to the settings record. The
// filter is restored before the new page is made, because the settings depend on it. The
// clipboard's former content is lost.
void TRefDocForm::BtnCopyClick(TObject*) {
  DBRicheditRefDoc->SelectAll();
  DBRicheditRefDoc->CopyToClipboard();
  MnForm->MnPageControl->SetActivePageIndex(0);
  RefDocLink->SetDataSource(nullptr);
  RestoreSetupRecordFilter();
  MnForm->RunHandler("WpBtnFileNewClick", this);
  // Pastes into whatever editor MnForm->RichEdit points to after the handler ran; if there is
  // none, the text remains on the clipboard.
  if (MnForm->RichEdit) MnForm->RichEdit->paste();
  Close();
}
