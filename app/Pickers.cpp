/*
 * Lets the user choose a contact in a grid and acts on the chosen row. The base class builds the
 * window and owns the common path: OK or a double click runs OkClick, which calls the derived
 * class's Accept and then sets mrOk. Accept copies the address for a letter, adds a note or sets a
 * fax number. The pickers work directly on the shared DataMod->CbContTbl, so its current record is
 * the choice, and FormClose has to undo what sorting and filtering changed there.
 */
#include "app/Pickers.h"

#include <QBoxLayout>
#include <QLabel>

#include "app/DataModu.h"
#include "app/MainFrm.h"
#include "platform/core/datetime.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"

std::string ContactSortIndex(int item) {
  switch (item) {
    case 1: return "compname.idx";
    case 2: return "category.idx";
    // Takes item 0 and also -1, which a combo box reports when nothing is selected.
    default: return "lastname.idx";
  }
}

std::string AppointmentNoteText(double calTime, const std::string& appt) {
  // "nn" stands for minutes. A calTime of 0.5625 is 13:30, so with the text "Dentist" the note
  // reads "01:30 pm Appt - Dentist".
  return FormatDateTime("hh:nn am/pm", calTime) + " Appt - " + appt;
}

namespace {
TColumn Col(const char* field, const char* title = "") {
  TColumn c;
  c.FieldName = field;
  c.Title.Caption = title;
  return c;
}
}  // namespace

TContactPickerForm::TContactPickerForm(QWidget* owner, const std::string& name, const std::string& caption,
                                       const std::string& gridName, const std::string& sortName,
                                       std::vector<TColumn> columns, bool filtered)
    : TGradientForm(owner), filtered_(filtered) {
  SetName(name);
  SetCaption(caption);
  SetPosition(poOwnerFormCenter);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Sort By:", this));
  sort_ = new QComboBox(this);
  sort_->setObjectName(QString::fromLatin1(sortName.c_str()));
  // ContactSortIndex goes by position in this list, so a moved or added entry needs the matching
  // change there.
  sort_->addItems({"Last Name", "Company Name", "Category"});
  top->addWidget(sort_);
  top->addStretch(1);
  outer->addLayout(top);
  grid_ = new TDBGrid(this, gridName);
  grid_->SetColumns(std::move(columns));
  grid_->SetReadOnly(true);
  TDBGridOptions options = grid_->Options();
  options.Exclude(dgEditing);
  options.Include(dgRowSelect);
  grid_->SetOptions(options);
  grid_->SetDataSource(DataMod->CbContSrc);
  outer->addWidget(grid_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  OKBtn = new TButton(this, "OKBtn", "OK");
  CancelBtn = new TButton(this, "CancelBtn", "Cancel");
  CancelBtn->ModalResult = mrCancel;
  CancelBtn->SetCancel(true);
  // OKBtn has no ModalResult of its own, because OkClick must first look for a contact and run
  // Accept before it can tell mrOk from mrCancel.
  OKBtn->OnClick = [this](TObject*) { OkClick(); };
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  outer->addLayout(buttons);
  grid_->OnDblClick = [this](TObject*) { OkClick(); };
  // The activated signal comes only from a choice by the user, so the setCurrentIndex call in
  // FormCreate does not run SortChange.
  QObject::connect(sort_, &QComboBox::activated, this, [this] { GuardedCall([this] { SortChange(this); }); });
  resize(560, 320);
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  // The handlers are only assigned here. Each derived constructor calls Created() as its last
  // step, once its own aliases and handlers are in place.
  OnCreate = [this](TObject* s) { FormCreate(s); };
}

bool TContactPickerForm::HasContact() const {
  TQdbTable* contacts = DataMod->CbContTbl;
  // At the beginning and the end at once means there is no row, be it an empty table or a filter
  // that matches nothing.
  return contacts->Active() && !(contacts->Bof() && contacts->Eof());
}

void TContactPickerForm::OkClick() {
  if (!HasContact()) {
    SetModalResult(mrCancel);
    return;
  }
  // Accept runs before the result is set: if it raises, mrOk is not set and the choice does not
  // count as made.
  Accept();
  SetModalResult(mrOk);
}

void TContactPickerForm::FormCreate(TObject*) {
  sort_->setCurrentIndex(0);
  // Uses whatever filter text the table already holds; only the letter picker replaces that text,
  // in its constructor.
  if (filtered_) DataMod->CbContTbl->SetFiltered(true);
}

void TContactPickerForm::SortChange(TObject*) {
  DataMod->CbContTbl->SetIndexName(ContactSortIndex(sort_->currentIndex()));
  DataMod->CbContTbl->Refresh();
}

void TContactPickerForm::FormClose(TObject*, TCloseAction&) {
  // A picker made with filtered false leaves the table's filtering as it found it.
  if (filtered_) DataMod->CbContTbl->SetFiltered(false);
  DataMod->CbContTbl->SetIndexName("lastname.idx");
}

TWpStartLtrForm::TWpStartLtrForm(QWidget* owner)
    : TContactPickerForm(owner, "WpStartLtrForm", "  Start A Letter", "WpStartLtrGrid", "CmBxSort",
                         {Col("Greeting"), Col("FirstName", "First Name"), Col("LastName", "Last Name"),
                          Col("CompanyName", "Company Name"), Col("Category"), Col("Address1", "Address 1"),
                          Col("Address2", "Address 2"), Col("Address3")},
                         true) {
  WpStartLtrGrid = Grid();
  CmBxSort = SortList();
  // Runs in addition to the button's mrCancel, because cancelling a letter also has to take away a
  // document page.
  CancelBtn->OnClick = [this](TObject* s) { WpStartLtrBtnCancelClick(s); };
  // The letter picker shows every contact: a filter text an earlier picker
  // left on the table does not apply to letters.
  DataMod->CbContTbl->SetFilter("");
  Created();
}

// Reads the table's current record. It runs from Accept, before FormClose touches the index and
// the filter.
void TWpStartLtrForm::WpStartLtrBtnOKClick(TObject*) {
  TQdbTable* c = DataMod->CbContTbl;
  LtrGreeting = c->FieldByName("Greeting")->AsString();
  LtrFirstName = c->FieldByName("FirstName")->AsString();
  LtrLastName = c->FieldByName("LastName")->AsString();
  LtrCompany = c->FieldByName("CompanyName")->AsString();
  LtrAddress1 = c->FieldByName("Address1")->AsString();
  LtrAddress2 = c->FieldByName("Address2")->AsString();
  LtrAddress3 = c->FieldByName("Address3")->AsString();
}

void TWpStartLtrForm::WpStartLtrBtnCancelClick(TObject*) {
  // The active document is freed only when another one remains. With three open and the last one
  // active, that one goes and document 0 becomes active; with a single document nothing is freed.
  if (MnForm && MnForm->DocumentCount() >= 2) {
    MnForm->FreeDocument(MnForm->PageControl1->ActivePageIndex());
    MnForm->ActivateDocument(0);
  }
  SetModalResult(mrCancel);
}

TSelectContactForm::TSelectContactForm(QWidget* owner)
    : TContactPickerForm(owner, "SelectContactForm", "  Select Contact", "GridSelectContact", "CmBxSortBy",
                         {Col("FirstName", "First Name"), Col("LastName", "Last Name"),
                          Col("CompanyName", "Company Name"), Col("Category")},
                         false) {
  GridSelectContact = Grid();
  CmBxSortBy = SortList();
  Created();
}

void TSelectContactForm::BtnOKClick(TObject*) {
  TQdbTable* contacts = DataMod->CbContTbl;
  TQdbTable* appts = DataMod->ClApptsTbl;
  TQdbTable* notes = DataMod->CbNotesTbl;
  const int32_t contact = contacts->FieldByName("RecordNumber")->AsInteger();
  // The date, the time and the text all come from the same source: the values given to
  // SetAppointment, or else the current appointments row.
  const double date = hasAppointment_ ? date_ : appts->FieldByName("CalDate")->AsDateTime();
  const double time = hasAppointment_ ? time_ : appts->FieldByName("CalTime")->AsDateTime();
  const std::string text =
      AppointmentNoteText(time, hasAppointment_ ? appt_ : appts->FieldByName("Appt")->AsString());
  // Everything the note needs has been read by now, so an error while reading leaves no unfinished
  // note row behind.
  notes->Append();
  // Ties the note to the contact: both tables carry the contact's RecordNumber.
  notes->FieldByName("RecordNumber")->SetAsInteger(contact);
  notes->FieldByName("NoteDate")->SetAsString(DateToStr(date));
  notes->FieldByName("Notes")->SetAsString(text);
  notes->Post();
}

// Has to be called before OK is pressed, since BtnOKClick tests hasAppointment_. The flag is not
// cleared again, but a second call replaces all three values.
void TSelectContactForm::SetAppointment(TDateTime date, TDateTime time, const std::string& appt) {
  hasAppointment_ = true;
  date_ = date;
  time_ = time;
  appt_ = appt;
}

TFxSendSelectForm::TFxSendSelectForm(QWidget* owner)
    : TContactPickerForm(owner, "FxSendSelectForm", "Select Fax Recipient", "MlSendSelectDBGrid", "CmBxSortBy",
                         {Col("FirstName", "First Name"), Col("LastName", "Last Name"),
                          Col("CompanyName", "Company Name"), Col("FaxNumber", "Fax Number"), Col("Category")},
                         true) {
  // Unlike the letter picker, this one leaves the filter text alone, so a filter already set on
  // the contacts table narrows the list while the picker is open.
  MlSendSelectDBGrid = Grid();
  CmBxSortBy = SortList();
  Created();
}

void TFxSendSelectForm::MlSendSelectBtnOKClick(TObject*) {
  // Only hands over the number; this handler does not start the sending.
  DataMod->SendFax->SetPhoneNumber(DataMod->CbContTbl->FieldByName("FaxNumber")->AsString());
}
