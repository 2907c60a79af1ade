// "Address": the small dialog that edits one mail address (name and
// address). TqmMailAddress::Edit reaches it through the hook that
// InstallMailAddressDlg sets, so that the windowless mail set never needs
// a window of its own.
#pragma once

#include <string>

#include "mail/message.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TMailAddressDlg : public TGradientForm {
 public:
  explicit TMailAddressDlg(QWidget* owner);
  std::string ClassName() const override { return "TMailAddressDlg"; }

  TLabel *NameLabel, *AddressLabel;
  TEdit *NameEdit, *AddressEdit;
  TButton *OKButton, *CancelButton;
  // The working address: opening fills the edits from it; OK copies the
  // edits back into it. Owned by the dialog.
  TqmMailAddress Address;

  void FormShow(TObject* Sender);
  void OKButtonClick(TObject* Sender);
};

// Makes TqmMailAddress::Edit show TMailAddressDlg.
void InstallMailAddressDlg();
