/*
 * Edits one contact and gives a new one its number. FormCreate fills the identity list through
 * ReadPgpUserIds, which runs the PGP program into a file and hands the text to PgpUserIds. On OK
 * the order matters: the typed texts go into the record, the new number is stored in the settings,
 * and the contact is posted last. A post that fails therefore skips a number and does not leave it
 * to be given out twice.
 */
#include "app/CbEntryFrm.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "app/DataModu.h"
#include "app/MainFrm.h"
#include "app/SetupFrm.h"
#include "app/SetupLines.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/ui/qt_text.h"

std::vector<std::string> PgpUserIds(const std::string& listing) {
  // The empty entry lets the user choose no identity, since the combo box is a pure drop-down list
  // that takes no typing.
  std::vector<std::string> ids{""};
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    // getline cuts at the line feed only, so a listing with CR LF line ends would leave a carriage
    // return at the end of the id.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, 3, "pub") != 0) continue;
    // The length is tested first because substr throws when it starts beyond the end of the
    // string. A "pub" line of 50 characters gives its last 20; one of 30 or fewer still adds an
    // entry, an empty one.
    ids.push_back(line.size() > 30 ? line.substr(30, 48) : std::string());
  }
  return ids;
}

std::vector<std::string> ReadPgpUserIds() {
  const std::string program = FileNameFromQString(SetupForm->EditPgpExe->text());
  const std::string keyRing = FileNameFromQString(SetupForm->EditPgpPubring->text());
  if (program.empty() || keyRing.empty() || !FileExists(program) || !FileExists(keyRing)) return {};
  std::string folder = SetupForm->Line(setup_line::PgpTmp);
  std::string ownFolder;
  if (folder.empty()) {
    // Never the current directory: the listing names the user's keys.
    ownFolder = CreatePrivateTempDirectory("qnpgp");
    if (ownFolder.empty()) return {};
    // The file names below are appended to the folder without a separator, so the private folder
    // must bring its own.
    folder = IncludeTrailingPathDelimiter(ownFolder);
  }
  const std::string output = folder + "theFile";
  std::vector<std::string> ids;
  int exitCode = 0;
  if (RunProcessAndWait({program, "-kv", keyRing}, "", &exitCode, output) == 0 && FileExists(output)) {
    // The stream is closed at the end of this block, before the file is deleted below; some
    // systems refuse to delete a file that is still open.
    std::ifstream in(ResolveFileName(output), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ids = PgpUserIds(text.str());
  }
  DeleteFileAt(output);
  // What an earlier run through a batch file may have left there.
  DeleteFileAt(folder + "doPGP.pif");
  if (FileExists(folder + "doPGP.bat") && MnForm) MnForm->WipeFile(folder + "doPGP.bat", 7);
  // ownFolder is set only when the folder was made here, so a folder named in the settings is
  // never removed. This comes last because the files in it have to go first.
  if (!ownFolder.empty()) RemoveDirectoryAt(ownFolder);
  return ids;
}

TCbEntryForm::TCbEntryForm(QWidget* owner)
    : TEntryForm(owner, "CbEntryForm", "  Add a new Contact", DataMod->CbContSrc) {
  EditTitle = AddEdit("EditTitle", "Greeting", "Greeting");
  EditFirstName = AddEdit("EditFirstName", "FirstName", "First Name");
  EditLastName = AddEdit("EditLastName", "LastName", "Last Name");
  EditCompanyName = AddEdit("EditCompanyName", "CompanyName", "Company Name");
  CbEntEditAddress = AddEdit("CbEntEditAddress", "Address1", "Address 1");
  EditAddress2 = AddEdit("EditAddress2", "Address2", "Address 2");
  EditAddress3 = AddEdit("EditAddress3", "Address3", "Address 3");
  EditPhoneNumber = AddEdit("EditPhoneNumber", "PhoneNumber", "Phone Number");
  EditFaxNumber = AddEdit("EditFaxNumber", "FaxNumber", "Fax Number");
  CbEntDBEditCategory = AddEdit("CbEntDBEditCategory", "Category", "Category");
  EditEMailAddress = AddEdit("EditEMailAddress", "EMailAddress", "Email Address");
  EditPGPIdentity = new TDBComboBox(this, "EditPGPIdentity", csDropDownList);
  EditPGPIdentity->setMaxVisibleItems(12);
  EditPGPIdentity->SetDataSource(Source());
  EditPGPIdentity->SetDataField("PGPIdentity");
  AddRow("PGP User ID", EditPGPIdentity);
  EditNotes = AddEdit("EditNotes", "Notes", "Notes");
  AddButtons(CbEntBtnOk, "CbEntBtnOk", CbEntBtnCancel, "CbEntBtnCancel");
  CbEntBtnOk->OnClick = [this](TObject* s) { CbEntBtnOkClick(s); };
  EnterMovesToNextField();
  resize(420, 0);
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

void TCbEntryForm::FormCreate(TObject*) { EditPGPIdentity->SetItems(ReadPgpUserIds()); }

void TCbEntryForm::CbEntBtnOkClick(TObject*) {
  // The check reads the edit box, as the typed name may not have reached the record before
  // UpdateRecord below.
  if (EditLastName->Text().empty()) {
    MessageBeep();
    Refuse("Must enter a Last Name!", EditLastName);
    return;
  }
  TDataSet* contacts = DataSet();
  // The fields take the typed texts first: a text the table cannot hold
  // is refused here, before the settings give the contact its number.
  contacts->UpdateRecord();
  // Only a new contact takes a number; an edited one keeps its own and goes straight to the post.
  if (contacts->State() == dsInsert) {
    const std::string text = SetupForm->Line(setup_line::LastContact);
    // A line that is no number would give every new contact the same
    // number, and with it every other contact's notes.
    const int last = LineNumber(text, 0, 2147483646, -1);
    // The upper limit of 2147483646 leaves room to add 1 and still fit an int.
    if (last < 0) {
      ErrorBox("The last contact number in the settings (line 8) is not a valid number: \"" + text + "\"");
      return;
    }
    // Contacts loaded by other means may already hold numbers above the
    // line; the next one is above both, or every OK would meet a duplicate.
    auto* table = dynamic_cast<TQdbTable*>(contacts);
    // With 120 in the settings line and 150 as the largest number in the table, taken is 150 and
    // the new contact gets 151. If the data set is not a TQdbTable, the settings line alone
    // decides.
    const int64_t taken =
        std::max<int64_t>(last, table ? LargestNumberIn(*table, "RecordNumber", "RecordNumber") : 0);
    if (taken >= 2147483647) {
      ErrorBox("No contact number is left: the contacts already use the largest number");
      return;
    }
    const int number = static_cast<int>(taken + 1);
    TQdbTable* refdocs = DataMod->RefDocTbl;
    DataMod->RefDocSrc->SetDataSet(refdocs);
    // The settings line is changed between Edit and Post on this table, so the advanced number is
    // stored before the contact is posted. Another OK after a failed contact post reads the line
    // afresh and takes the next number.
    refdocs->Edit();
    contacts->FieldByName("RecordNumber")->SetAsInteger(number);
    SetupForm->SetLine(setup_line::LastContact, std::to_string(number));
    refdocs->Post();
  }
  contacts->Post();
  SetModalResult(mrOk);
}
