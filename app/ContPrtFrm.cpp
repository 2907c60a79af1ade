/*
 * Asks which contacts to print, in which order and on which paper, then prints them. Creating the
 * form opens its own contacts and notes tables and fills the category list from the contacts. The
 * print button turns the choices into an index, a filter and a report layout, in that order. The
 * filter reads chosen_, so that list has to be complete before filtering is switched on.
 */
#include "app/ContPrtFrm.h"

#include <QBoxLayout>
#include <QGroupBox>
#include <algorithm>
#include <memory>

#include "app/CbQrListFrm.h"
#include "app/print_forms.h"
#include "platform/ui/printer.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

TContPrtForm* ContPrtForm = nullptr;

TContPrtForm::TContPrtForm(QWidget* owner, const std::string& appDir) : TGradientForm(owner), appDir_(appDir) {
  SetName("ContPrtForm");
  SetCaption("  Print Contact Book");
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(8, 8, 8, 8);
  auto* left = new QVBoxLayout;
  left->addWidget(NewPaperSizeGroup(this, RbLetter, RbSmall));
  CkBxNotes = new QCheckBox("Include Notes", this);
  CkBxNotes->setObjectName("CkBxNotes");
  CkBxNotes->setChecked(true);
  left->addWidget(CkBxNotes);
  auto* sort = new QGroupBox("Sort By", this);
  sort->setObjectName("RgSortBy");
  auto* sortRows = new QVBoxLayout(sort);
  RbLastName = new QRadioButton("Last Name", sort);
  RbCompany = new QRadioButton("Company Name", sort);
  RbCategory = new QRadioButton("Category", sort);
  RbLastName->setChecked(true);
  for (QRadioButton* b : {RbLastName, RbCompany, RbCategory}) sortRows->addWidget(b);
  left->addWidget(sort);
  outer->addLayout(left);
  auto* right = new QVBoxLayout;
  AddCategoryPicker(this, right, "All Categories", CkBxAllCats, CkLstBxCats);
  right->addLayout(NewActionCancelRow(this, BtnPreview, "BtnPreview", "Print", BtnCancel));
  outer->addLayout(right);
  connect(CkBxAllCats, &QCheckBox::toggled, this, [this] { CkBxAllCatsClick(this); });
  BtnPreview->OnClick = [this](TObject* s) { BtnPreviewClick(s); };

  TblContacts = new TQdbTable(this);
  TblContacts->SetName("TblContacts");
  TblNotes = new TQdbTable(this);
  TblNotes->SetName("TblNotes");
  ContactsSrc = new TDataSource(this);
  ContactsSrc->SetDataSet(TblContacts);
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

TContPrtForm::~TContPrtForm() {
  // Clears the global pointer only if it refers to this form, so that destroying one instance does
  // not lose another.
  if (ContPrtForm == this) ContPrtForm = nullptr;
}

void TContPrtForm::FormCreate(TObject*) {
  TblContacts->SetTableName(appDir_ + "Data/contacts");
  // Only installed here; filtering stays off until BtnPreviewClick turns it on, so the category
  // scan below sees all contacts.
  TblContacts->SetOnFilterRecord([this](TDataSet* ds, bool& accept) { TblContactsFilterRecord(ds, accept); });
  TblNotes->SetTableName(appDir_ + "Data/cbnotes");
  TblNotes->SetIndexName("RecordNumber");
  // Notes are linked to the current contact by RecordNumber, so moving through the contacts brings
  // up the notes of each one.
  TblNotes->SetMasterSource(ContactsSrc);
  TblNotes->SetMasterFields("RecordNumber");
  TblContacts->Open();
  TblNotes->Open();
  std::vector<std::string> seen;
  // Keeps attached controls from following the scan row by row; matched by EnableControls below,
  // after the table is back on its first row.
  TblContacts->DisableControls();
  for (TblContacts->First(); !TblContacts->Eof(); TblContacts->Next()) {
    std::string category = TblContacts->FieldByName("Category")->AsString();
    // One list entry per distinct category, compared exactly, so two spellings that differ in case
    // give two entries. An empty category gets an entry as well.
    if (std::find(seen.begin(), seen.end(), category) != seen.end()) continue;
    seen.push_back(category);
    auto* item = new QListWidgetItem(ToQString("  " + category), CkLstBxCats);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  TblContacts->First();
  TblContacts->EnableControls();
}

void TContPrtForm::CkBxAllCatsClick(TObject*) { CkLstBxCats->setEnabled(!CkBxAllCats->isChecked()); }

void TContPrtForm::BtnPreviewClick(TObject*) {
  // Last name is the order when neither of the other two buttons is checked.
  TblContacts->SetIndexFieldNames(RbCompany->isChecked()    ? "CompanyName"
                                  : RbCategory->isChecked() ? "Category"
                                                            : "LastName");
  // An earlier press that ended without printing may have left categories here.
  chosen_.clear();
  if (!CkBxAllCats->isChecked()) {
    // substr(2, 15) drops the two leading spaces the list entries were given, so "  Business"
    // becomes "Business", and keeps at most 15 characters. For an empty category it yields an
    // empty string.
    for (int n = 0; n < CkLstBxCats->count(); ++n)
      if (CkLstBxCats->item(n)->checkState() == Qt::Checked)
        chosen_.push_back(FromQString(CkLstBxCats->item(n)->text()).substr(2, 15));
    if (chosen_.empty()) {
      ShowMessage("Must Check at least one Category\r\nor Check \"All Categories\"");
      // With mrNone the dialog stays open, so the user can check a category and try again.
      SetModalResult(mrNone);
      return;
    }
  }
  // Where to print: a printer, or a PDF file named in the dialog.
  TPrintDialogRequest request;
  if (!ExecutePrintDialog(request)) {
    SetModalResult(mrNone);
    return;
  }
  // Reached only once the categories and the print dialog are settled, so backing out of either
  // leaves the filter setting as it was.
  TblContacts->SetFiltered(!CkBxAllCats->isChecked());
  std::unique_ptr<TCbQrListForm> report;
  if (RbLetter->isChecked()) report = std::make_unique<TCbQrListForm>(this);
  else report = std::make_unique<TCbQrList3Form>(this);
  // With the notes table closed the report has no note rows to print under a contact.
  if (!CkBxNotes->isChecked()) TblNotes->Close();
  report->CbQrList.Print(Printer(), "Contact Book List");
  SetModalResult(mrOk);
}

// Exact match against the checked categories. It runs for rows only while Filtered is on, so "All
// Categories" never consults chosen_.
void TContPrtForm::TblContactsFilterRecord(TDataSet* DataSet, bool& Accept) {
  std::string category = DataSet->FieldByName("Category")->AsString();
  Accept = std::find(chosen_.begin(), chosen_.end(), category) != chosen_.end();
}
