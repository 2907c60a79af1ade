/*
 * Lets the user pick a dial-up entry or a mail account in two modal dialogs that hand over the
 * choice through DataMod instead of returning it. The dial-up form writes the picked name to
 * MlqsRas1 when OK is clicked, and reports mrOk only if the name was kept. The account form shows
 * the shared accounts table in a grid. Both need DataMod to exist, while MnForm may be null and
 * only affects placement.
 */
#include "app/SelectRASFrm.h"

#include <QBoxLayout>

#include "app/DataModu.h"
#include "app/MainFrm.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

namespace {

// Hands the new buttons back through ok and cancel, which the constructors pass as their own
// members. The row has no parent until the caller adds it to a layout.
QHBoxLayout* OkCancel(TGradientForm* form, TButton*& ok, TButton*& cancel) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  ok = new TButton(form, "OKBtn", "OK");
  ok->ModalResult = mrOk;
  ok->SetDefault(true);
  cancel = new TButton(form, "CancelBtn", "Cancel");
  cancel->ModalResult = mrCancel;
  cancel->SetCancel(true);
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

}  // namespace

TSelectRASForm::TSelectRASForm(QWidget* owner) : TGradientForm(owner) {
  SetName("SelectRASForm");
  SetCaption("  Select Dial Up connection");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  LbRasEntries = new QListWidget(this);
  LbRasEntries->setObjectName("LbRasEntries");
  outer->addWidget(LbRasEntries, 1);
  outer->addLayout(OkCancel(this, OKBtn, CancelBtn));
  // OkCancel gave this button mrOk. With mrNone the click closes nothing by itself, so BtnOKClick
  // alone settles the result.
  OKBtn->ModalResult = mrNone;
  OKBtn->OnClick = [this](TObject* s) { BtnOKClick(s); };
  resize(300, 220);
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

void TSelectRASForm::FormCreate(TObject*) {
  if (MnForm) move(MnForm->x() + 200, MnForm->y() + 52);
}

void TSelectRASForm::BtnOKClick(TObject*) {
  QListWidgetItem* item = LbRasEntries->currentItem();
  if (!item || LbRasEntries->currentRow() < 0) {
    SetModalResult(mrCancel);
    return;
  }
  // The component shows its own refusals and keeps no refused name.
  const std::string name = FromQString(item->text());
  DataMod->MlqsRas1->SetService(name);
  if (DataMod->MlqsRas1->Service() != name) {
    SetModalResult(mrCancel);
    return;
  }
  SetModalResult(mrOk);
}

TSelectPopServerForm::TSelectPopServerForm(QWidget* owner) : TGradientForm(owner) {
  SetName("SelectPopServerForm");
  SetCaption("  Select POP Server");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  DBGrid1 = new TDBGrid(this, "DBGrid1");
  TColumn user, server;
  user.FieldName = "PopUserName";
  user.Title.Caption = "POP User Name";
  server.FieldName = "PopServer";
  server.Title.Caption = "POP Server";
  DBGrid1->SetColumns({user, server});
  DBGrid1->SetReadOnly(true);
  TDBGridOptions options = DBGrid1->Options();
  options.Exclude(dgEditing);
  options.Include(dgRowSelect);
  DBGrid1->SetOptions(options);
  outer->addWidget(DBGrid1, 1);
  outer->addLayout(OkCancel(this, OKBtn, CancelBtn));
  resize(400, 220);
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

void TSelectPopServerForm::FormCreate(TObject*) {
  // The filter goes on before the grid is connected, so the grid starts with usable accounts only.
  DataMod->MlAcctTbl->SetFilter("PopServer <> '' and PopUserName <> ''");
  DataMod->MlAcctTbl->SetFiltered(true);
  DBGrid1->SetDataSource(DataMod->MlAcctSrc);
  if (MnForm) move(MnForm->x() + 20, MnForm->y() + 105);
}
