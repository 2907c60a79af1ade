// The picker dialogs and the connect button over real tables: captions and
// columns, sorting given back, what each OK stores, the mends for empty
// tables and empty selections, and dial-up without entries and with a double.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>

#include "app/Pickers.h"
#include "app/SelectRASFrm.h"
#include "app_harness.h"
#include "platform/core/datetime.h"
#include "platform/os/dialup.h"
#include "platform/ui/qt_text.h"

namespace {

// A dial-up component with entries and a connection that comes up.
class TRasDouble : public TqsRas {
 public:
  // The order matters to the connect test: "Work" is row 0 of the picker's list and "Home" row 1.
  explicit TRasDouble(TComponent* owner) : TqsRas(owner) { entries.Add("Work"); entries.Add("Home"); }
  // Takes the name as it is, without looking it up in entries, and Service() then answers it.
  void SetService(const std::string& name) override { service_ = name; }
  const TStringList& GetEntries() override { return entries; }
  // Counts calls and leaves Tag() alone, so the Tag values checked later are set by the code that
  // uses the component.
  void Connect() override { ++connects; }
  void Cancel() override { ++hangups; }
  TStringList entries;
  int connects = 0, hangups = 0;
};

// Gives each column as "field:caption" in grid order; nothing after the colon, as in "Category:",
// means that the title's caption is empty.
std::vector<std::string> Titles(TDBGrid* grid) {
  std::vector<std::string> titles;
  for (const TColumn& c : grid->Columns()) titles.push_back(c.FieldName + ":" + c.Title.Caption);
  return titles;
}

// Must be called before ShowModal(), which does not return until the dialog closes. The lambda
// keeps its own copy of the name, since it runs after this function has returned.
void ClickWhenOpen(const char* button) {
  std::string name = button;
  WhenModalOpens([name](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    auto* b = modal->findChild<TButton*>(QString::fromStdString(name));
    ASSERT_NE(b, nullptr) << name;
    b->click();
  });
}

class PickersTest : public ::testing::Test {
 protected:
  // The rows go in before the program object is made. The two contacts sort differently by each
  // key: Alpha is first by last name, but Zeta is first by company, as Acme comes before Zinc.
  // Only Zeta has a fax number.
  void SetUp() override {
    folder_.Sql(
        "INSERT INTO contacts (RecordNumber, LastName, FirstName, CompanyName, Category, FaxNumber, Greeting, "
        "Address1) VALUES (1, 'Zeta', 'Zed', 'Acme', 'Work', '555-0101', 'Dear', '1 Road');"
        "INSERT INTO contacts (RecordNumber, LastName, FirstName, CompanyName, Category, FaxNumber) "
        "VALUES (2, 'Alpha', 'Al', 'Zinc', 'Club', '');"
        "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('3/5/2000', '14:30:00', 'Dentist')");
    q_ = std::make_unique<TQuillion>();
  }
  // The main window is closed while the program object still exists, and the object goes before
  // the folder it works on.
  void TearDown() override {
    q_->CloseMain();
    q_.reset();
  }
  TProgramFolder folder_;
  TTestPrompts prompts_;
  std::unique_ptr<TQuillion> q_;
};

}  // namespace

TEST_F(PickersTest, CaptionsColumnsAndSortGivenBack) {
  TQdbTable* contacts = DataMod->CbContTbl;
  {
    TWpStartLtrForm letter(q_->Main());
    EXPECT_EQ(letter.Caption(), "  Start A Letter");
    EXPECT_EQ(Titles(letter.WpStartLtrGrid),
              (std::vector<std::string>{"Greeting:", "FirstName:First Name", "LastName:Last Name",
                                        "CompanyName:Company Name", "Category:", "Address1:Address 1",
                                        "Address2:Address 2", "Address3:"}));
    EXPECT_TRUE(contacts->Filtered());
    letter.CmBxSort->setCurrentIndex(1);
    // The handler is called directly after the index is set; entry 1 switches the table to the
    // company name index.
    letter.SortChange(nullptr);
    EXPECT_EQ(contacts->IndexName(), "compname.idx");
    // Puts the table on Zeta's row, which is the one OK stores in the Ltr variables checked below.
    contacts->First();
    EXPECT_EQ(contacts->FieldByName("CompanyName")->AsString(), "Acme");
    ClickWhenOpen("OKBtn");
    EXPECT_EQ(letter.ShowModal(), mrOk);
  }
  // Checked after the block because the index and the filter have to be back once the form is
  // gone.
  EXPECT_EQ(contacts->IndexName(), "lastname.idx");
  EXPECT_FALSE(contacts->Filtered());
  EXPECT_EQ(LtrLastName, "Zeta");
  EXPECT_EQ(LtrGreeting, "Dear");
  EXPECT_EQ(LtrAddress1, "1 Road");

  TSelectContactForm select(q_->Main());
  EXPECT_EQ(select.Caption(), "  Select Contact");
  EXPECT_EQ(Titles(select.GridSelectContact),
            (std::vector<std::string>{"FirstName:First Name", "LastName:Last Name", "CompanyName:Company Name",
                                      "Category:"}));
  TFxSendSelectForm fax(q_->Main());
  EXPECT_EQ(fax.Caption(), "Select Fax Recipient");
  // at() throws when there are fewer than four columns, so a short grid fails the test instead of
  // reading past the end.
  EXPECT_EQ(Titles(fax.MlSendSelectDBGrid).at(3), "FaxNumber:Fax Number");
  TSelectRASForm ras(q_->Main());
  EXPECT_EQ(ras.Caption(), "  Select Dial Up connection");
  TSelectPopServerForm pop(q_->Main());
  EXPECT_EQ(pop.Caption(), "  Select POP Server");
  EXPECT_EQ(Titles(pop.DBGrid1),
            (std::vector<std::string>{"PopUserName:POP User Name", "PopServer:POP Server"}));
  EXPECT_EQ(DataMod->MlAcctTbl->Filter(), "PopServer <> '' and PopUserName <> ''");
  EXPECT_TRUE(DataMod->MlAcctTbl->Filtered());
}

TEST_F(PickersTest, AppointmentNoteFaxNumberAndCancelledLetter) {
  EXPECT_EQ(AppointmentNoteText(EncodeTime(14, 30, 0, 0), "Dentist"), "02:30 pm Appt - Dentist");
  TQdbTable* contacts = DataMod->CbContTbl;
  contacts->First();  // Alpha
  // Without a filter, First() can reach the appointment of 2000 whatever range was shown before.
  DataMod->ClApptsTbl->SetFiltered(false);
  DataMod->ClApptsTbl->First();
  {
    TSelectContactForm select(q_->Main());
    ClickWhenOpen("OKBtn");
    EXPECT_EQ(select.ShowModal(), mrOk);
  }
  TQdbTable* notes = DataMod->CbNotesTbl;
  notes->First();
  ASSERT_FALSE(notes->Eof());
  // The note belongs to the contact that was current at OK (Alpha, number 2), and its date is the
  // appointment's, not today's.
  EXPECT_EQ(notes->FieldByName("RecordNumber")->AsInteger(), 2);
  EXPECT_EQ(notes->FieldByName("NoteDate")->AsString(), DateToStr(EncodeDate(2000, 3, 5)));
  EXPECT_EQ(notes->FieldByName("Notes")->AsString(), "02:30 pm Appt - Dentist");

  {
    TFxSendSelectForm fax(q_->Main());
    WhenModalOpens([contacts](QWidget* modal) {
      // The record moves while the dialog is open, so OK must read the row current at the click:
      // Alpha's number is empty, Zeta's is 555-0101.
      contacts->Last();  // the user picks Zeta
      modal->findChild<TButton*>("OKBtn")->click();
    });
    EXPECT_EQ(fax.ShowModal(), mrOk);
  }
  EXPECT_EQ(DataMod->SendFax->PhoneNumber(), "555-0101");

  // A letter's picker cancelled drops the tab made for the letter.
  TMnForm* m = q_->Main();
  m->RichEdit->setPlainText("earlier");
  m->WpBtnFileNewClick(nullptr);
  ASSERT_EQ(m->DocumentCount(), 2);
  {
    TWpStartLtrForm letter(m);
    ClickWhenOpen("CancelBtn");
    EXPECT_EQ(letter.ShowModal(), mrCancel);
  }
  EXPECT_EQ(m->DocumentCount(), 1);
  EXPECT_EQ(m->RichEdit->toPlainText(), "earlier");
  // Leaves no modified document for CloseMain() to meet in TearDown.
  m->RichEdit->document()->setModified(false);
}

TEST_F(PickersTest, OkWithNoContactActsAsCancel) {
  folder_.Sql("DELETE FROM contacts");
  // The rows were deleted through the folder's own SQL call, so the open table is refreshed before
  // the pickers read it.
  DataMod->CbContTbl->Refresh();
  // A marker value: it shows below that OK without a contact does not overwrite the number, not
  // even with an empty one.
  DataMod->SendFax->SetPhoneNumber("kept");
  {
    TSelectContactForm select(q_->Main());
    ClickWhenOpen("OKBtn");
    EXPECT_EQ(select.ShowModal(), mrCancel);
  }
  {
    TFxSendSelectForm fax(q_->Main());
    ClickWhenOpen("OKBtn");
    EXPECT_EQ(fax.ShowModal(), mrCancel);
  }
  EXPECT_EQ(DataMod->SendFax->PhoneNumber(), "kept");
  // Cuts the link to the master table so that the count covers the notes of every contact, not
  // just those of a current one.
  DataMod->CbNotesTbl->SetMasterSource(nullptr);
  EXPECT_EQ(DataMod->CbNotesTbl->RecordCount(), 0);
}

TEST_F(PickersTest, ConnectButtonWithoutDialUpAndWithADouble) {
  TMnForm* m = q_->Main();
  // A system without dial-up entries.
  TPppBackend none;
  // A directory that does not exist yields no entries.
  none.PeersDir = "/nonexistent/peers";
  TDialUpBackendScope noDialUp(none);
  // The answer is queued first because the box opens inside the click.
  prompts_.Answer(mrOk, "No Dial Up connections are set up");
  m->BtnNetConnectClick(nullptr);
  EXPECT_EQ(DataMod->MlqsRas1->Tag(), 0);
  prompts_.Answer(mrOk, "unable to detect");
  // With no entries the name is refused with a message, and Service() stays empty.
  DataMod->MlqsRas1->SetService("Work");
  EXPECT_EQ(DataMod->MlqsRas1->Service(), "");

  int master = -1, slave = -1;
  char port[128] = {};
  // The pseudo-terminal's slave path serves as a serial port that can be opened; both ends stay
  // open until the test ends.
  ASSERT_EQ(::openpty(&master, &slave, port, nullptr, nullptr), 0);
  ::setenv("QN_COM1", port, 1);
  auto* ras = new TRasDouble(DataMod);
  TqsRas* standIn = DataMod->MlqsRas1;
  // The button reaches the component through this pointer, so swapping it is enough; the earlier
  // one is kept to be put back at the end.
  DataMod->MlqsRas1 = ras;
  q_->Setup()->SetupComboBoxComPort->setCurrentIndex(0);
  // Picking an entry dials it; the button then hangs up.
  WhenModalOpens([](QWidget* modal) {
    auto* picker = dynamic_cast<TSelectRASForm*>(modal);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->LbRasEntries->count(), 2);
    EXPECT_EQ(picker->LbRasEntries->currentRow(), 0);
    // Row 0 is preselected, so choosing row 1 shows that the user's choice is dialled and not the
    // default.
    picker->LbRasEntries->setCurrentRow(1);
    picker->OKBtn->click();
  });
  m->BtnNetConnectClick(nullptr);
  EXPECT_EQ(ras->Service(), "Home");
  EXPECT_EQ(ras->connects, 1);
  EXPECT_EQ(ras->Tag(), 1);
  // Any text other than MainCaption will do; it makes the reset on hanging up visible.
  m->SetCaption("dialling...");
  // Tag is 1 now, so this click takes the hang-up path and opens no picker.
  m->BtnNetConnectClick(nullptr);
  EXPECT_EQ(ras->hangups, 1);
  EXPECT_EQ(ras->Tag(), 0);
  EXPECT_EQ(m->Caption(), MainCaption);
  // OK with nothing selected dials nothing.
  WhenModalOpens([](QWidget* modal) {
    auto* picker = dynamic_cast<TSelectRASForm*>(modal);
    ASSERT_NE(picker, nullptr);
    // In Qt, row -1 means that no row is current.
    picker->LbRasEntries->setCurrentRow(-1);
    picker->OKBtn->click();
  });
  m->BtnNetConnectClick(nullptr);
  // Still the one call from the first dialling, and the service chosen then is kept.
  EXPECT_EQ(ras->connects, 1);
  EXPECT_EQ(ras->Service(), "Home");
  EXPECT_EQ(ras->Tag(), 0);
  // A busy port is reported before any picker.
  ::setenv("QN_COM1", "/dev/qn-no-such-port", 1);
  prompts_.Answer(mrOk, "Modem being used,\r\nor wrong COM port in Setup");
  m->BtnNetConnectClick(nullptr);
  // Put back before TearDown, so that the program closes with the component it started with.
  DataMod->MlqsRas1 = standIn;
  ::unsetenv("QN_COM1");
  ::close(slave);
  ::close(master);
}
