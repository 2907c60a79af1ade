// Upkeep of the reference documents: the refdocs rows other than the
// settings record (the caller's filter), browsed with a navigator, added,
// edited, renamed and deleted. Two modes: browsing (the name and the text
// read-only, navigation and add, delete, edit enabled) and changing (one
// row pending, name and text writable, OK and Cancel enabled). The main
// window's document list follows every added, renamed and deleted name.
#ifndef QN_APP_REFDOCFILEFRM_H
#define QN_APP_REFDOCFILEFRM_H

#include <QLabel>
#include <string>

#include "controls/ui/qnRich.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dbctrls.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"

class TRefDocFileForm : public TGradientForm {
 public:
  // REQUIRES: DataMod and MnForm exist.
  explicit TRefDocFileForm(QWidget* owner);
  ~TRefDocFileForm() override;
  std::string ClassName() const override { return "TRefDocFileForm"; }

  TPanel* Panel1;
  QLabel* Label1;
  TDBEdit* DBEdit1;
  TDBNavigator* DBNavigator1;
  TSpeedButton *BtnAdd, *BtnDelete, *BtnEdit, *BtnOK, *BtnCancel, *BtnExit;
  TqnRichEdit* DBRichedit1;
  TDBRichEditLink* RichLink;  // binds DBRichedit1 to Memo1
  TPopupMenu* PopupMenu1;

  bool ChangeMode() const { return changing_; }

  void FormCreate(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void BtnAddClick(TObject* Sender);
  void BtnEditClick(TObject* Sender);
  void BtnOKClick(TObject* Sender);
  void BtnCancelClick(TObject* Sender);
  void BtnDeleteClick(TObject* Sender);
  void BtnExitClick(TObject* Sender);
  void Cut1Click(TObject* Sender);
  void Copy1Click(TObject* Sender);
  void Paste1Click(TObject* Sender);
  void SelectAll1Click(TObject* Sender);

 private:
  void SetChangeMode(bool on);
  bool changing_ = false;
  std::string editedName_;  // the stored name of the row being edited
};

#endif  // QN_APP_REFDOCFILEFRM_H
