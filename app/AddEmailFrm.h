// "  Add Email": a mail made from text pasted from the clipboard, stored in
// the InBox as if it had been received.
#ifndef QN_APP_ADDEMAILFRM_H
#define QN_APP_ADDEMAILFRM_H

#include "controls/ui/qnRich.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TAddEmailForm : public TGradientForm {
 public:
  // REQUIRES: DataMod and SetupForm exist.
  explicit TAddEmailForm(QWidget* owner);
  std::string ClassName() const override { return "TAddEmailForm"; }

  TqnRichEdit* RichEdit;
  TComboBox* CmBxEmlAddress;
  TEdit* EditSubject;
  TButton *BtnPaste, *BtnOK, *BtnCancel;

  void FormCreate(TObject* Sender);
  void BtnPasteClick(TObject* Sender);
  void BtnOKClick(TObject* Sender);
};

#endif  // QN_APP_ADDEMAILFRM_H
