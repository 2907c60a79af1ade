/*
 * Builds a modal two-field editor for a mail address and plugs it into TqmMailAddress::EditHook.
 * The hook loads the caller's strings into a dialog's Address, showing the form copies them into
 * the edits, OK copies the edits back, and the hook then passes them to the caller.
 */
#include "mail/ui/MailAddressDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>

TMailAddressDlg::TMailAddressDlg(QWidget* owner) : TGradientForm(owner) {
  SetName("MailAddressDlg");
  SetCaption("Address");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  auto* grid = new QGridLayout(this);
  NameLabel = new TLabel(this, "NameLabel", "Name");
  AddressLabel = new TLabel(this, "AddressLabel", "Address");
  NameEdit = new TEdit(this, "NameEdit");
  AddressEdit = new TEdit(this, "AddressEdit");
  NameEdit->SetMaxLength(255);
  AddressEdit->SetMaxLength(255);
  grid->addWidget(NameLabel, 0, 0);
  grid->addWidget(NameEdit, 0, 1);
  grid->addWidget(AddressLabel, 1, 0);
  grid->addWidget(AddressEdit, 1, 1);
  auto* buttons = new QHBoxLayout;
  OKButton = new TButton(this, "OKButton", "OK");
  OKButton->SetDefault(true);
  OKButton->ModalResult = mrOk;
  OKButton->OnClick = [this](TObject* s) { OKButtonClick(s); };
  CancelButton = new TButton(this, "CancelButton", "Cancel");
  CancelButton->SetCancel(true);
  CancelButton->ModalResult = mrCancel;
  buttons->addStretch(1);
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  grid->addLayout(buttons, 2, 0, 1, 2);
  SetClientSize(240, 124);
  // Filling waits for OnShow because the hook sets Address only after this constructor has
  // returned.
  OnShow = [this](TObject* s) { FormShow(s); };
  Created();
}

void TMailAddressDlg::FormShow(TObject*) {
  NameEdit->SetText(Address.Name());
  AddressEdit->SetText(Address.Address());
}

// Cancel has no such handler, so text typed before a Cancel never reaches Address.
void TMailAddressDlg::OKButtonClick(TObject*) {
  Address.SetName(NameEdit->Text());
  Address.SetAddress(AddressEdit->Text());
}

void InstallMailAddressDlg() {
  TqmMailAddress::EditHook = [](std::string& name, std::string& address) {
    TMailAddressDlg dlg(nullptr);
    dlg.Address.SetName(name);
    dlg.Address.SetAddress(address);
    // Leaving here, before the two references are written, keeps the caller's name and address as
    // they were.
    if (dlg.ShowModal() != mrOk) return false;
    name = dlg.Address.Name();
    address = dlg.Address.Address();
    return true;
  };
}
