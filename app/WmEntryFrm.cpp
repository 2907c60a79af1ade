/*
 * Builds an entry dialog whose four edits are bound to fields of the web mark data source, and
 * posts the row on OK once it has an address.
 */
#include "app/WmEntryFrm.h"

#include "app/DataModu.h"

TWmEntryForm::TWmEntryForm(QWidget* owner)
    : TEntryForm(owner, "WmEntryForm", "  Add a Webmark", DataMod->WebMarksSrc) {
  WmEntEditName = AddEdit("WmEntEditName", "Name", "Name:");
  WmEntEditAddress = AddEdit("WmEntEditAddress", "URL", "Address:");
  WmEntEditCategory = AddEdit("WmEntEditCategory", "Category", "Category:");
  WmEntEditNotes = AddEdit("WmEntEditNotes", "Notes", "Notes:");
  AddButtons(WmEntBtnOK, "WmEntBtnOK", WmEntBtnCancel, "WmEntBtnCancel");
  WmEntBtnOK->OnClick = [this](TObject* s) { WmEntBtnOKClick(s); };
  EnterMovesToNextField();
  resize(480, 0);
  Created();
}

void TWmEntryForm::WmEntBtnOKClick(TObject*) {
  // Returning here skips both Post and Close, so the row stays unposted and the user can correct
  // it.
  if (WmEntEditAddress->Text().empty()) {
    Refuse("Address (URL) must have a value!", WmEntEditAddress, mtWarning);
    return;
  }
  DataSet()->Post();
  Close();
}
