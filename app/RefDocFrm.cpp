#include "app/RefDocFrm.h"

#include <QBoxLayout>

#include "app/DataModu.h"
#include "app/MainFrm.h"

std::string RefDocNameFilter(const std::string& name) {
  std::string quoted;
  for (char c : name) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return "RecordName = '" + quoted + "'";
}

void RestoreSetupRecordFilter() {
  TQdbTable* refdocs = DataMod->RefDocTbl;
  if (refdocs->State() == dsInsert || refdocs->State() == dsEdit) refdocs->Cancel();
  refdocs->SetFilter(kSetupRecordFilter);
  refdocs->SetFilterOptions(TFilterOptions{});
}

TRefDocForm::TRefDocForm(QWidget* owner) : TGradientForm(owner) {
  SetName("RefDocForm");
  SetCaption("    Display Reference Documents");
  SetPosition(poScreenCenter);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  Panel1 = new TPanel(this, "Panel1");
  auto* top = new QHBoxLayout(Panel1);
  top->setContentsMargins(4, 2, 4, 2);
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
  DBRicheditRefDoc = new TqnRichEdit(this, "DBRicheditRefDoc");
  DBRicheditRefDoc->SetScrollBars(ssVertical);
  DBRicheditRefDoc->SetWantTabs(true);
  RefDocLink = new TDBRichEditLink(DBRicheditRefDoc);
  RefDocLink->SetReadOnly(true);
  RefDocLink->SetDataSource(DataMod->RefDocSrc);
  RefDocLink->SetDataField("Memo1");
  outer->addWidget(DBRicheditRefDoc, 1);
  BtnExit->OnClick = [this](TObject* s) { BtnExitClick(s); };
  BtnCopy->OnClick = [this](TObject* s) { BtnCopyClick(s); };
  resize(620, 460);
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

TRefDocForm::~TRefDocForm() { RefDocLink->SetDataSource(nullptr); }

void TRefDocForm::FormCreate(TObject*) {
  if (MnForm) BtnExit->SetGlyph(MnForm->MnBtnExit->Glyph());
}

void TRefDocForm::BtnExitClick(TObject*) { Close(); }

void TRefDocForm::BtnCopyClick(TObject*) {
  DBRicheditRefDoc->SelectAll();
  DBRicheditRefDoc->CopyToClipboard();
  MnForm->MnPageControl->SetActivePageIndex(0);
  RefDocLink->SetDataSource(nullptr);
  RestoreSetupRecordFilter();
  MnForm->RunHandler("WpBtnFileNewClick", this);
  if (MnForm->RichEdit) MnForm->RichEdit->paste();
  Close();
}
