// The web mark dialog: one webmarks row in append or edit state on
// DataMod's WebMarksSrc. OK refuses an empty address. Enter moves to the
// next field.
#ifndef QN_APP_WMENTRYFRM_H
#define QN_APP_WMENTRYFRM_H

#include <string>

#include "app/entry_form.h"

class TWmEntryForm : public TEntryForm {
 public:
  // REQUIRES: DataMod exists.
  explicit TWmEntryForm(QWidget* owner);
  std::string ClassName() const override { return "TWmEntryForm"; }

  TDBEdit *WmEntEditName, *WmEntEditAddress, *WmEntEditCategory, *WmEntEditNotes;
  TButton *WmEntBtnOK, *WmEntBtnCancel;

  void WmEntBtnOKClick(TObject* Sender);
};

#endif  // QN_APP_WMENTRYFRM_H
