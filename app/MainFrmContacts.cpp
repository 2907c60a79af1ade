// The contacts page: the contact list, the current contact as a card, its
// dated notes, the letter tabs, the sort list and dialling.
#include <QComboBox>

#include "app/CbEntryFrm.h"
#include "app/CbNotesFrm.h"
#include "app/DataModu.h"
#include "app/MainFrm.h"
#include "app/SetupFrm.h"
#include "app/organiser_pages.h"
#include "platform/core/datetime.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

namespace {

// A width of 0 makes the column hidden but keeps it in the grid, so that SortColumns can show it
// later.
TColumn Column(const char* field, const char* title, int width) {
  TColumn c;
  c.FieldName = field;
  c.Title.Caption = title;
  c.Width = width;
  c.Visible = width != 0;
  return c;
}

// A read-only grid of whole rows, as every list of the organiser is.
void ListGrid(TDBGrid* grid, std::vector<TColumn> columns, bool lines) {
  grid->SetColumns(std::move(columns));
  grid->SetReadOnly(true);
  TDBGridOptions options{dgTitles, dgIndicator, dgColumnResize, dgRowSelect, dgConfirmDelete};
  if (lines) {
    options.Include(dgColLines);
    options.Include(dgRowLines);
  }
  grid->SetOptions(options);
}

// Active is tested first, so a closed dataset counts as having no rows and is not asked whether it
// is empty. The handlers use this before they read fields.
bool HasRows(TDataSet* data) { return data->Active() && !data->IsEmpty(); }

// The contact list's column widths for a sort index: company and category
// share the room, one of them hidden.
void SortColumns(TDBGrid* grid, int sort) {
  std::vector<TColumn> columns = grid->Columns();
  for (TColumn& c : columns) {
    // Sort index 2, Category, gives the company 0 and the category 116; the other indexes give the
    // company 140 and the category 0. The two name columns keep their widths.
    if (c.FieldName == "CompanyName") c.Width = sort == 2 ? 0 : 140;
    if (c.FieldName == "Category") c.Width = sort == 2 ? 116 : 0;
    c.Visible = c.Width != 0;
  }
  grid->SetColumns(std::move(columns));
}

}  // namespace

// As on the calendar page, the names registered here must match those passed to RunHandler by the
// grid events below.
void TMnForm::SetUpContactsPage(std::map<std::string, TNotifyEvent>& handlers) {
  auto own = [this, &handlers](const char* name, void (TMnForm::*fn)(TObject*)) {
    handlers[name] = [this, fn](TObject* s) { (this->*fn)(s); };
  };
  own("CbBtnAddClick", &TMnForm::CbBtnAddClick);
  own("CbBtnEditClick", &TMnForm::CbBtnEditClick);
  own("CbBtnDeleteClick", &TMnForm::CbBtnDeleteClick);
  own("CbBtnPhoneClick", &TMnForm::CbBtnPhoneClick);
  own("CbBtnAddNoteClick", &TMnForm::CbBtnAddNoteClick);
  own("CbBtnNoteEditClick", &TMnForm::CbBtnNoteEditClick);
  own("CbBtnNoteDeleteClick", &TMnForm::CbBtnNoteDeleteClick);

  CbBtnAdd->SetHint("Add a new Contact");
  CbBtnEdit->SetHint("Edit this Contact");
  CbBtnDelete->SetHint("Delete a Contact entry");
  CbBtnPhone->SetHint("Dial this phone number");
  CbBtnPrint->SetHint("Print a list of Contacts");
  CbBtnAddNote->SetHint("Add a new Note for this Contact");
  CbBtnNoteEdit->SetHint("Edit this Note");
  CbBtnNoteDelete->SetHint("Delete this Note");
  BtnCoPhoneCodes->SetHint("Country phone codes");

  // Category starts at width 0, which fits the sort list's starting entry, Name.
  ListGrid(CbDBGridContacts,
           {Column("FirstName", "First Name", 75), Column("LastName", "Last Name", 90),
            Column("CompanyName", "Company Name", 140), Column("Category", "", 0)},
           true);
  // Here a double click edits, for contacts and notes alike, while the Delete key runs the delete
  // button's handler.
  CbDBGridContacts->OnDblClick = [this](TObject* s) { RunHandler("CbBtnEditClick", s); };
  CbDBGridContacts->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { CbDBGridContactsKeyDown(s, k, sh); };
  ListGrid(CbDBGridNotes, {Column("NoteDate", "Date", 70), Column("Notes", "", 400)}, false);
  CbDBGridNotes->OnDblClick = [this](TObject* s) { RunHandler("CbBtnNoteEditClick", s); };
  CbDBGridNotes->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { CbDBGridNotesKeyDown(s, k, sh); };
  // The card CbVertGrid is made with its rows when the page is built.

  TabCtlContacts->SetTabPosition(tabPosBottom);
  TabCtlContacts->SetTabActiveColor(clInfoBk);
  TabCtlContacts->SetTabWidth(25);
  TabCtlContacts->SetTabHeight(16);
  TabCtlContacts->OnChange = [this](TObject* s) { GuardedCall([&] { TabCtlContactsChange(s); }); };
  CmBxContSort->Items().Clear();
  // The order of these entries is fixed by CmBxContSortChange, which uses the position to pick an
  // index file, and by SortColumns, which takes position 2 as Category.
  for (const char* sort : {"Name", "Company", "Category"}) CmBxContSort->Items().Add(sort);
  // Selecting the first entry from code does not emit activated, so the table's index is left as
  // it is until the user picks a sort.
  CmBxContSort->SetItemIndex(0);
  QObject::connect(CmBxContSort, &QComboBox::activated, this,
                   [this] { GuardedCall([this] { CmBxContSortChange(this); }); });
}

void TMnForm::CbBtnAddClick(TObject*) { RunEntryDialog<TCbEntryForm>(this, DataMod->CbContTbl); }

void TMnForm::CbBtnEditClick(TObject*) {
  // Without a contact there is nothing to edit; the dialog would make one.
  if (!HasRows(DataMod->CbContTbl)) {
    MessageDlg("Must select a Contact to edit!", mtInformation, mbOK);
    return;
  }
  RunEntryDialog<TCbEntryForm>(this, DataMod->CbContTbl, "  Edit this Contact");
}

void TMnForm::CbBtnDeleteClick(TObject*) {
  TQdbTable* contacts = DataMod->CbContTbl;
  if (!HasRows(contacts)) return;
  // A contact is kept as long as it has notes, since deleting it would leave them without their
  // contact. This is checked before the question, so the user is not asked to confirm something
  // that will be refused.
  if (HasRows(DataMod->CbNotesTbl)) {
    ShowMessage("Must delete notes for this contact first!");
    return;
  }
  // The name is copied while the record still exists. It serves only the question; the delete acts
  // on the table's current record.
  const std::string name =
      contacts->FieldByName("FirstName")->AsString() + " " + contacts->FieldByName("LastName")->AsString();
  if (MessageDlg("Are you sure you want to delete \r\n" + name + " ?", mtConfirmation, mbYesCancel) != mrYes)
    return;
  contacts->Delete();
  contacts->Refresh();
}

void TMnForm::CbBtnPhoneClick(TObject*) {
  TDialer* dialer = DataMod->Dialer1;
  dialer->SetNumberToDial(DataMod->CbContTbl->FieldByName("PhoneNumber")->AsString());
  // The number is tested as the dialler holds it after being set. Without one, the method stops
  // before the language, port or dial command is touched.
  if (dialer->NumberToDial().empty()) {
    ShowMessage("No Phone number for this Contact");
    return;
  }
  dialer->SetLanguage(DialerLanguage(MnComboBoxLang->currentIndex()));
  // The setup lists are read at each call, so a changed setting applies to the next number
  // dialled.
  const int port = SetupForm->SetupComboBoxComPort->currentIndex();
  // Index 0 is dpCOM1 and index 3 is three ports further on. With nothing selected the index is
  // -1, and the dialler keeps the port it had.
  if (port >= 0 && port <= 3) dialer->SetComPort(static_cast<TComPort>(dpCOM1 + port));
  const int dialType = SetupForm->SetupComboBoxTone->currentIndex();
  // ATDT is the modem command for tone dialling and ATDP the one for pulse dialling. Any other
  // index leaves the dialler's command unchanged.
  if (dialType == 0) dialer->SetDialCommand("ATDT");
  if (dialType == 1) dialer->SetDialCommand("ATDP");
  // The dialler reports its own outcome; this page shows nothing of it.
  DialPhone(*dialer);
}

void TMnForm::CbBtnAddNoteClick(TObject*) {
  // A note needs a contact to belong to, so an empty or closed contact table ends this without a
  // message.
  if (!HasRows(DataMod->CbContTbl)) return;
  TQdbTable* notes = DataMod->CbNotesTbl;
  {
    TCbNotesForm dialog(this);
    dialog.SetCaption("  Add a new Note");
    // The new record is begun and given today's date before the dialog is shown, so the user
    // starts from a pending note that is already dated.
    notes->Append();
    notes->FieldByName("NoteDate")->SetAsString(DateToStr(::Date()));
    dialog.ShowModal();
  }
  // The inner block destroys the dialog before this refresh, so the table is reread only once the
  // dialog is finished with the record.
  notes->Refresh();
}

void TMnForm::CbBtnNoteEditClick(TObject*) {
  if (!HasRows(DataMod->CbContTbl)) return;
  TQdbTable* notes = DataMod->CbNotesTbl;
  // As for deleting: without a note there is nothing to edit.
  if (!HasRows(notes) || notes->FieldByName("NoteDate")->AsString().empty()) {
    MessageDlg("Must select a Note to edit!", mtInformation, mbOK);
    return;
  }
  {
    TCbNotesForm dialog(this);
    dialog.SetCaption("  Edit this Note");
    // The date box is filled from the stored record before the table enters edit mode.
    dialog.CbNotesEditDate->setText(ToQString(notes->FieldByName("NoteDate")->AsString()));
    notes->Edit();
    dialog.ShowModal();
  }
  notes->Refresh();
}

void TMnForm::CbBtnNoteDeleteClick(TObject*) {
  TQdbTable* notes = DataMod->CbNotesTbl;
  if (!HasRows(notes) || notes->FieldByName("NoteDate")->AsString().empty()) {
    MessageDlg("Must select a Note to delete!", mtInformation, mbOK);
    return;
  }
  TQdbTable* contacts = DataMod->CbContTbl;
  // The contact's name is used only to tell the user whose note is going; the record deleted is
  // the current one in the notes table.
  const std::string name =
      contacts->FieldByName("FirstName")->AsString() + " " + contacts->FieldByName("LastName")->AsString();
  if (MessageDlg("Are you sure you want to delete this Note for\r\n" + name + " ?", mtConfirmation,
                 mbYesCancel) != mrYes)
    return;
  notes->Delete();
  notes->Refresh();
}

void TMnForm::CbDBGridContactsKeyDown(TObject* Sender, TKey& Key, TShiftState) {
  if (Key == VK_DELETE) RunHandler("CbBtnDeleteClick", Sender);
}

void TMnForm::CbDBGridNotesKeyDown(TObject* Sender, TKey& Key, TShiftState) {
  if (Key == VK_DELETE) RunHandler("CbBtnNoteDeleteClick", Sender);
}

void TMnForm::TabCtlContactsChange(TObject*) {
  const int tab = TabCtlContacts->TabIndex();
  if (tab < 0) return;
  // FindNearest works on the table's current index, so the letter applies to whichever field the
  // sort list has chosen. With no key under "M", it moves to the next key after it.
  DataMod->CbContTbl->FindNearest({Variant(TabCtlContacts->Tabs().Strings(tab))});
}

void TMnForm::CmBxContSortChange(TObject*) {
  const int sort = CmBxContSort->currentIndex();
  static const char* const indexes[] = {"lastname.idx", "compname.idx", "category.idx"};
  // The range is checked before the array is read, and -1, nothing selected, changes neither the
  // order nor the columns.
  if (sort < 0 || sort > 2) return;
  DataMod->CbContTbl->SetIndexName(indexes[sort]);
  // The columns follow the same number as the index: choosing Category gives 2, so category.idx
  // orders the list and the category column replaces the company.
  SortColumns(CbDBGridContacts, sort);
}
