// The entry dialogs over real tables: the contact number from settings
// line 8, the refusals of empty required fields, Enter as the next field,
// the dates a new or edited task and appointment show, the contact
// history of an appointment, the close box, and the PGP user id list read
// through a stand-in PGP program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QLocale>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>

#include "app/CbEntryFrm.h"
#include "app/CbNotesFrm.h"
#include "app/ClApptsFrm.h"
#include "app/ClTasksFrm.h"
#include "app/SetupLines.h"
#include "app/WmEntryFrm.h"
#include "app_harness.h"
#include "organiser_support.h"
#include "platform/core/datetime.h"
#include "platform/core/files.h"
#include "platform/ui/qt_text.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the dialogs against a real program folder: Start writes the settings and makes the forms,
// the test puts a table into insert or edit state and drives a dialog on it, and Stop or TearDown
// ends the program. Message boxes are answered through prompts_, which has to be told the expected
// words before the step that raises the box.
class EntryDialogsTest : public ::testing::Test {
 protected:
  // The settings are written before the forms exist, so the program starts with them. A test that
  // starts more than once calls Stop in between, because the assignment makes the new forms before
  // it frees the old ones.
  void Start(std::vector<std::string> settings = SeedSettings()) {
    folder_.SetSettings(settings);
    q_ = std::make_unique<TQuillion>();
  }
  // Starts with one contact, Jane Doe (record 7), the current one.
  void StartWithJaneDoe() {
    Start();
    folder_.Sql("INSERT INTO contacts (RecordNumber, LastName, FirstName) VALUES (7, 'Doe', 'Jane')");
    // The row was written by the separate qdb program, so the open table has to read again before
    // First can stand on it.
    DataMod->CbContTbl->Refresh();
    DataMod->CbContTbl->First();
  }
  // Ends the program (which frees the tables) and answers the stored
  // settings lines.
  std::vector<std::string> Stop() {
    // The window closes first, then the forms go, and the table is read last, so the answer is
    // what the program left behind. q_ is null afterwards, and TearDown checks for that.
    q_->CloseMain();
    q_.reset();
    return folder_.StoredSettings();
  }
  void TearDown() override {
    if (q_) q_->CloseMain();
    q_.reset();
  }
  // Members are destroyed in reverse order, so the forms go before the prompts and the folder they
  // work with.
  TProgramFolder folder_;
  TTestPrompts prompts_;
  std::unique_ptr<TQuillion> q_;
};

// The default locale for the dialogs made while it lives.
class TLocaleScope {
 public:
  explicit TLocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
  ~TLocaleScope() { QLocale::setDefault(old_); }

 private:
  // A default-made QLocale is a copy of the default in force. Members are made before the
  // constructor's body runs, so this holds the earlier locale and not the one being set.
  QLocale old_;
};

// As the user does it: Tab from the previous field into this one (which
// selects its text), type (an empty text: Backspace), Tab out.
void TypeIntoField(QWidget* previous, QWidget* field, const QString& text) {
  previous->setFocus();
  QTest::keyClick(previous, Qt::Key_Tab);
  // A failure here returns from this function alone; the calling test goes on with its own checks.
  ASSERT_EQ(QApplication::focusWidget(), field);
  if (text.isEmpty()) QTest::keyClick(field, Qt::Key_Backspace);  // clears the selected text
  QTest::keyClicks(field, text);
  // Leaving the field is what makes it read, check and store the typed text.
  QTest::keyClick(field, Qt::Key_Tab);
}

// Types each character as a keyboard of its language hands it on: one key
// whose text is the character.
void TypeCharacters(QWidget* field, const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A character above U+FFFF takes two QChars and has to arrive in one event. With such a pair
    // at 0, n is 2, i is moved to 1 here and to 2 by the loop, so the second half is not sent
    // again.
    const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, text.mid(i, n));
    QApplication::sendEvent(field, &press);
    i += n - 1;
  }
}

TButton* ButtonOf(QWidget* form, const char* name) {
  auto* b = form->findChild<TButton*>(QString::fromLatin1(name));
  // EXPECT and not ASSERT, because ASSERT needs a function that returns nothing. The name in the
  // message tells which button was not found.
  EXPECT_NE(b, nullptr) << name;
  return b;
}

}  // namespace

TEST_F(EntryDialogsTest, ContactTakesItsNumberFromLineEightAndEditingKeepsIt) {
  std::vector<std::string> settings = SeedSettings();
  settings[setup_line::LastContact] = "41";
  Start(settings);
  TQdbTable* contacts = DataMod->CbContTbl;
  {
    // The table is put into insert state before the dialog is made, and the dialog works on that
    // pending record. The same order holds for the dialogs in the tests below.
    contacts->Append();
    TCbEntryForm form(q_->Main());
    EXPECT_EQ(form.Caption(), "  Add a new Contact");
    RunModal(form, [&] {
      // Enter moves through the fields and never posts.
      form.EditFirstName->setFocus();
      TypeKey(form.EditFirstName, Qt::Key_Return, "\r");
      EXPECT_EQ(QApplication::focusWidget(), form.EditLastName);
      EXPECT_EQ(contacts->State(), dsInsert);
      TypeText(form.EditLastName, "Smith");
      TypeKey(form.EditLastName, Qt::Key_Return, "\r");
      // The required last name is filled by now, so it is not a refusal that keeps the record
      // pending: Enter simply does not press OK in this dialog.
      EXPECT_EQ(contacts->State(), dsInsert);
      EXPECT_TRUE(form.isVisible());
      ButtonOf(&form, "CbEntBtnOk")->click();
    });
  }
  EXPECT_EQ(contacts->State(), dsBrowse);
  EXPECT_EQ(contacts->FieldByName("LastName")->AsString(), "Smith");
  EXPECT_EQ(contacts->FieldByName("RecordNumber")->AsInteger(), 42);
  // This is the line as the setup form holds it; the check at the end of the test reads it from
  // the table, after the program has ended.
  EXPECT_EQ(SetupForm->Line(setup_line::LastContact), "42");

  {
    // The same dialog over a record in edit state, which already has its number.
    contacts->Edit();
    TCbEntryForm form(q_->Main());
    RunModal(form, [&] {
      TypeText(form.EditFirstName, "Ann");
      ButtonOf(&form, "CbEntBtnOk")->click();
    });
  }
  EXPECT_EQ(contacts->FieldByName("FirstName")->AsString(), "Ann");
  EXPECT_EQ(contacts->FieldByName("RecordNumber")->AsInteger(), 42);
  EXPECT_EQ(SetupForm->Line(setup_line::LastContact), "42");
  EXPECT_EQ(Stop().at(setup_line::LastContact), "42");
}

// Contacts loaded with qdb sql leave line 8 behind; a new contact takes the
// number above both the line and the table's largest, and stores it.
TEST_F(EntryDialogsTest, ANewContactAfterLoadedContactsTakesTheNumberAboveTheLargest) {
  struct Case {
    const char* line;
    std::vector<int> loaded;
    int expected;
  };
  const Case cases[] = {
      {"0", {1, 2, 3}, 4},
      {"0", {3, 10000, 17}, 10001},
      {"41", {1, 2, 3}, 42},
      {"5", {}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("line 8 ") + c.line + ", expected " + std::to_string(c.expected));
    // Clears what the round before stored. The program is not running at this point, as Stop ended
    // it at the close of that round.
    folder_.Sql("DELETE FROM contacts");
    for (int n : c.loaded)
      folder_.Sql("INSERT INTO contacts (RecordNumber, LastName) VALUES (" + std::to_string(n) + ", 'Loaded')");
    std::vector<std::string> settings = SeedSettings();
    settings[setup_line::LastContact] = c.line;
    Start(settings);
    TQdbTable* contacts = DataMod->CbContTbl;
    // The second contact shows that the first one moved the line: it has to get the very next
    // number and not the same one.
    for (int added = 0; added < 2; ++added) {
      contacts->Append();
      TCbEntryForm form(q_->Main());
      RunModal(form, [&] {
        TypeText(form.EditLastName, "Smith");
        ButtonOf(&form, "CbEntBtnOk")->click();
      });
      ASSERT_EQ(contacts->State(), dsBrowse);
      EXPECT_EQ(contacts->FieldByName("RecordNumber")->AsInteger(), c.expected + added);
    }
    EXPECT_EQ(contacts->RecordCount(), static_cast<int>(c.loaded.size()) + 2);
    // Two contacts were added, so the line ends one above the first number: in the first case they
    // get 4 and 5, and the line reads 5.
    EXPECT_EQ(Stop().at(setup_line::LastContact), std::to_string(c.expected + 1));
  }
}

TEST_F(EntryDialogsTest, ContactRefusesAnEmptyLastNameButLetsBlanksThrough) {
  Start();
  TQdbTable* contacts = DataMod->CbContTbl;
  contacts->Append();
  TCbEntryForm form(q_->Main());
  // The answers are prepared in the order the boxes come: this one for the click on the empty
  // field, the next for the click after the blanks are typed.
  prompts_.Answer(mrOk, "Must enter a Last Name!");
  // Blanks pass the dialog's check; the table stores texts without their
  // trailing blanks, so its required last name refuses them and the
  // record stays pending.
  prompts_.Answer(mrOk, "Field 'LastName' must have a value");
  RunModal(form, [&] {
    ButtonOf(&form, "CbEntBtnOk")->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(QApplication::focusWidget(), form.EditLastName);
    EXPECT_EQ(contacts->State(), dsInsert);
    TypeText(form.EditLastName, "   ");
    ButtonOf(&form, "CbEntBtnOk")->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(contacts->State(), dsInsert);
    TypeText(form.EditLastName, "X");
    // The third click, and no answer is left for it, since this time the record is stored and the
    // dialog closes.
    ButtonOf(&form, "CbEntBtnOk")->click();
  });
  // Two boxes were shown, but just one of the refusals beeps.
  EXPECT_EQ(prompts_.Beeps(), 1);
  EXPECT_EQ(contacts->State(), dsBrowse);
  EXPECT_EQ(contacts->RecordCount(), 1);
  // TypeText adds to what the field holds, so the X lands behind the three blanks. They are
  // leading blanks now, and the table keeps those.
  EXPECT_EQ(contacts->FieldByName("LastName")->AsString(), "   X");
}

TEST_F(EntryDialogsTest, ALineEightThatIsNoNumberPostsNothing) {
  std::vector<std::string> settings = SeedSettings();
  settings[setup_line::LastContact] = "4x";
  Start(settings);
  TQdbTable* contacts = DataMod->CbContTbl;
  contacts->Append();
  {
    TCbEntryForm form(q_->Main());
    // Part of the message is enough for the prompt to match.
    prompts_.Answer(mrOk, "line 8");
    RunModal(form, [&] {
      TypeText(form.EditLastName, "Smith");
      ButtonOf(&form, "CbEntBtnOk")->click();
      EXPECT_TRUE(form.isVisible());
      ButtonOf(&form, "CbEntBtnCancel")->click();
    });
  }
  EXPECT_EQ(contacts->RecordCount(), 0);
  EXPECT_EQ(Stop().at(setup_line::LastContact), "4x");
}

TEST_F(EntryDialogsTest, EmptyRequiredFieldsAreRefusedAndCancelPostsNothing) {
  // A note belongs to the current contact, so there has to be one before the notes table can take
  // a record.
  StartWithJaneDoe();
  struct Case {
    // A function and not a ready form: the list is built before the loop, while the dialog may be
    // made only after its table is in insert state.
    std::function<TEntryForm*()> make;
    TDataSet* table;
    const char* ok;
    const char* refusal;
    const char* field;
  };
  const Case cases[] = {
      {[&] { return new TCbNotesForm(q_->Main()); }, DataMod->CbNotesTbl, "CbNoteBtnOk", "Nothing was entered!",
       "CbNotesEditNote"},
      {[&] { return new TClTasksForm(q_->Main()); }, DataMod->ClTasksTbl, "ClTasksBtnOk", "No Task was entered!",
       "DBEditTask"},
      {[&] { return new TClApptsForm(q_->Main()); }, DataMod->ClApptsTbl, "ClApptsBtnOk",
       "No Appointment was entered!", "ClApptsEditAppt"},
      {[&] { return new TWmEntryForm(q_->Main()); }, DataMod->WebMarksTbl, "WmEntBtnOK",
       "Address (URL) must have a value!", "WmEntEditAddress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    c.table->Append();
    // The pointer frees the dialog at the end of its round, before the next table gets its pending
    // record.
    std::unique_ptr<TEntryForm> form(c.make());
    prompts_.Answer(mrOk, c.refusal);
    RunModal(*form, [&] {
      ButtonOf(form.get(), c.ok)->click();
      EXPECT_TRUE(form->isVisible());
      EXPECT_EQ(QApplication::focusWidget(), form->FindChild(c.field));
      EXPECT_EQ(c.table->State(), dsInsert);
      // The Cancel button's name comes from the OK button's by changing the last two letters, so
      // CbNoteBtnOk gives CbNoteBtnCancel. It works for either spelling, as WmEntBtnOK gives
      // WmEntBtnCancel.
      ButtonOf(form.get(), (std::string(c.ok).substr(0, std::string(c.ok).size() - 2) + "Cancel").c_str())
          ->click();
    });
    EXPECT_EQ(c.table->State(), dsBrowse);
    EXPECT_EQ(c.table->RecordCount(), 0);
  }
  // One box for each case, in the order of the list. The count is asserted because the lines below
  // index into it: 3 is the web mark's box, 0 the note's.
  ASSERT_EQ(prompts_.Shown().size(), 4u);
  EXPECT_EQ(prompts_.Shown()[3].Type, mtWarning);
  EXPECT_EQ(prompts_.Shown()[0].Type, mtInformation);
}

TEST_F(EntryDialogsTest, NoteShowsItsContactAndStoresTheDateText) {
  StartWithJaneDoe();
  TQdbTable* notes = DataMod->CbNotesTbl;
  notes->Append();
  // The date is put into the pending record before the dialog is made. It is kept as text and has
  // to come back letter for letter, with no zeros added to the month or day.
  notes->FieldByName("NoteDate")->SetAsString("3/5/2000");
  TCbNotesForm form(q_->Main());
  EXPECT_EQ(FromQString(form.CbNotesLabelName->text()), "Note for :  Jane Doe:");
  RunModal(form, [&] {
    EXPECT_EQ(form.CbNotesEditDate->Text(), "3/5/2000");
    TypeText(form.CbNotesEditNote, "Called back");
    // Enter presses OK here.
    TypeKey(form.CbNotesEditNote, Qt::Key_Return, "\r");
  });
  EXPECT_EQ(notes->State(), dsBrowse);
  EXPECT_EQ(notes->FieldByName("Notes")->AsString(), "Called back");
  EXPECT_EQ(notes->FieldByName("NoteDate")->AsString(), "3/5/2000");
  // Nothing in the test sets this number: the 7 is the current contact's and is what ties the note
  // to it.
  EXPECT_EQ(notes->FieldByName("RecordNumber")->AsInteger(), 7);
}

// A new record takes its date from the calendar at the moment the dialog is made, an edited one
// from the record. To tell the two apart, the calendar is moved to another day before each edit.
TEST_F(EntryDialogsTest, NewTasksAndAppointmentsStartOnTheCalendarsDayEditedOnesKeepTheirs) {
  Start();
  q_->Main()->SetCalendarDate(EncodeDate(2004, 5, 10));
  TQdbTable* tasks = DataMod->ClTasksTbl;
  tasks->Append();
  {
    TClTasksForm form(q_->Main());
    EXPECT_EQ(form.Caption(), "  Add new Task");
    RunModal(form, [&] {
      EXPECT_EQ(form.edTaskDate->Date(), EncodeDate(2004, 5, 10));
      EXPECT_EQ(form.edTaskDate->maximumDate().year(), LastCalendarYear());
      TypeText(form.DBEditTask, "Taxes");
      ButtonOf(&form, "ClTasksBtnOk")->click();
    });
  }
  EXPECT_EQ(tasks->FieldByName("DueDate")->AsDateTime(), EncodeDate(2004, 5, 10));

  // June 1 differs from the task's May 10, so a dialog that took the calendar's day for an edited
  // task would show here.
  q_->Main()->SetCalendarDate(EncodeDate(2004, 6, 1));
  tasks->Edit();
  {
    TClTasksForm form(q_->Main());
    RunModal(form, [&] {
      EXPECT_EQ(form.edTaskDate->Date(), EncodeDate(2004, 5, 10));
      // Typed behind the text already there, which gives Taxes soon.
      TypeText(form.DBEditTask, " soon");
      ButtonOf(&form, "ClTasksBtnOk")->click();
    });
  }
  EXPECT_EQ(tasks->FieldByName("Task")->AsString(), "Taxes soon");
  EXPECT_EQ(tasks->FieldByName("DueDate")->AsDateTime(), EncodeDate(2004, 5, 10));

  TQdbTable* appts = DataMod->ClApptsTbl;
  q_->Main()->SetCalendarDate(EncodeDate(2004, 5, 10));
  appts->Append();
  {
    TClApptsForm form(q_->Main());
    RunModal(form, [&] {
      EXPECT_EQ(form.ClApptsEditDate->Date(), EncodeDate(2004, 5, 10));
      // A new appointment starts at eight in the morning; the calendar gives it a day but no time.
      EXPECT_EQ(form.ClApptsEditTime->time(), QTime(8, 0));
      TypeText(form.ClApptsEditAppt, "Dentist");
      form.ClApptsEditTime->setTime(QTime(14, 30));
      ButtonOf(&form, "ClApptsBtnOk")->click();
    });
  }
  EXPECT_EQ(appts->FieldByName("CalDate")->AsDateTime(), EncodeDate(2004, 5, 10));
  EXPECT_EQ(FormatDateTime("hh:nn", appts->FieldByName("CalTime")->AsDateTime()), "14:30");

  // Editing the text of the appointment does not move it.
  q_->Main()->SetCalendarDate(EncodeDate(2004, 5, 1));
  // The calendar was moved back and not forward: the table's view begins at the calendar's day, so
  // the appointment of May 10 is still in it when seen from May 1.
  appts->Refresh();
  // Finds the appointment by its text, so that Edit works on it wherever Refresh left the table.
  ASSERT_TRUE(appts->Locate("Appt", Variant(std::string("Dentist")), {}));
  appts->Edit();
  {
    TClApptsForm form(q_->Main());
    RunModal(form, [&] {
      EXPECT_EQ(form.ClApptsEditDate->Date(), EncodeDate(2004, 5, 10));
      EXPECT_EQ(form.ClApptsEditTime->time(), QTime(14, 30));
      TypeText(form.ClApptsEditAppt, " check");
      ButtonOf(&form, "ClApptsBtnOk")->click();
    });
  }
  EXPECT_EQ(appts->FieldByName("Appt")->AsString(), "Dentist check");
  EXPECT_EQ(appts->FieldByName("CalDate")->AsDateTime(), EncodeDate(2004, 5, 10));
  EXPECT_EQ(FormatDateTime("hh:nn", appts->FieldByName("CalTime")->AsDateTime()), "14:30");
}

// With the history box ticked, OK opens a second dialog to choose the contact, and the note goes
// to the contact chosen there. The note's text is made from the appointment: 14:30 and Dentist
// become 02:30 pm Appt - Dentist.
TEST_F(EntryDialogsTest, AppointmentGoesIntoTheChosenContactsHistory) {
  Start();
  folder_.Sql(
      "INSERT INTO contacts (RecordNumber, LastName, FirstName) VALUES (1, 'Alpha', 'Al');"
      "INSERT INTO contacts (RecordNumber, LastName, FirstName) VALUES (2, 'Zeta', 'Zed')");
  DataMod->CbContTbl->Refresh();
  q_->Main()->SetCalendarDate(EncodeDate(2000, 3, 5));
  TQdbTable* appts = DataMod->ClApptsTbl;
  appts->Append();
  TClApptsForm form(q_->Main());
  RunModal(form, [&] {
    TypeText(form.ClApptsEditAppt, "Dentist");
    form.ClApptsEditTime->setTime(QTime(14, 30));
    form.CkBxContHist->SetChecked(true);
    // Has to be set up before OK is clicked, because the click does not return until the picker
    // has been closed.
    WhenDialogOpens("SelectContactForm", [](QWidget* picker) {
      auto* grid = picker->findChild<TDBGrid*>("GridSelectContact");
      ASSERT_NE(grid, nullptr);
      // Moving the data set behind the grid chooses the row. The last one is taken so that the
      // note cannot reach the right contact merely because the table stood on its first row.
      grid->DataSource()->DataSet()->Last();  // Zeta
      ButtonOf(picker, "OKBtn")->click();
    });
    ButtonOf(&form, "ClApptsBtnOk")->click();
  });
  EXPECT_EQ(appts->State(), dsBrowse);
  TQdbTable* contacts = DataMod->CbContTbl;
  // The notes table shows the notes of the current contact, so the contact is found first and its
  // notes are counted afterwards.
  ASSERT_TRUE(contacts->Locate("LastName", Variant(std::string("Zeta")), {}));
  TQdbTable* notes = DataMod->CbNotesTbl;
  ASSERT_EQ(notes->RecordCount(), 1);
  EXPECT_EQ(notes->FieldByName("Notes")->AsString(), "02:30 pm Appt - Dentist");
  EXPECT_EQ(notes->FieldByName("NoteDate")->AsString(), DateToStr(EncodeDate(2000, 3, 5)));
}

// An appointment dated before the calendar's day leaves the table's view
// when it is posted; the history note is still of that appointment, not
// of the row the view moves to.
TEST_F(EntryDialogsTest, AnAppointmentBeforeTheCalendarsDayGoesIntoTheHistoryWithItsOwnValues) {
  Start();
  folder_.Sql(
      "INSERT INTO contacts (RecordNumber, LastName, FirstName) VALUES (1, 'Alpha', 'Al');"
      "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('3/5/2000', '12:00:00', 'Lunch');"
      "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('3/9/2000', '09:00:00', 'Haircut')");
  DataMod->CbContTbl->Refresh();
  q_->Main()->SetCalendarDate(EncodeDate(2000, 3, 5));
  TQdbTable* appts = DataMod->ClApptsTbl;
  appts->Refresh();
  // Both rows are in view, as the calendar stands on March 5 and they are dated the 5th and the
  // 9th. These are the rows the table could move to once the new appointment is out of view.
  ASSERT_EQ(appts->RecordCount(), 2);
  appts->Append();
  TClApptsForm form(q_->Main());
  RunModal(form, [&] {
    TypeText(form.ClApptsEditAppt, "Dentist");
    // Four days before the calendar's day, so the record leaves the view as soon as it is posted.
    // A note read from the table after that would tell of Lunch or Haircut.
    form.ClApptsEditDate->SetDate(EncodeDate(2000, 3, 1));
    form.ClApptsEditTime->setTime(QTime(14, 30));
    form.CkBxContHist->SetChecked(true);
    // There is one contact in the table, so OK takes it without a choice of row.
    WhenDialogOpens("SelectContactForm", [](QWidget* picker) { ButtonOf(picker, "OKBtn")->click(); });
    ButtonOf(&form, "ClApptsBtnOk")->click();
  });
  TQdbTable* notes = DataMod->CbNotesTbl;
  ASSERT_TRUE(DataMod->CbContTbl->Locate("LastName", Variant(std::string("Alpha")), {}));
  ASSERT_EQ(notes->RecordCount(), 1);
  EXPECT_EQ(notes->FieldByName("Notes")->AsString(), "02:30 pm Appt - Dentist");
  EXPECT_EQ(notes->FieldByName("NoteDate")->AsString(), DateToStr(EncodeDate(2000, 3, 1)));
}

// A date or time typed into the appointment dialog is kept as typed, in any
// of the forms people type, or refused with a message that leaves the focus
// in the field and the record as it was; nothing is bent into a nearby value.
TEST_F(EntryDialogsTest, TypedTimesAndDatesAreKeptOrRefused) {
  // Set before the forms are made, since a dialog goes by the default locale in force when it is
  // made.
  TLocaleScope us(QLocale(QLocale::English, QLocale::UnitedStates));
  Start();
  q_->Main()->SetCalendarDate(EncodeDate(2026, 3, 5));
  TQdbTable* appts = DataMod->ClApptsTbl;
  appts->Append();
  // A case has either a text to show or a refusal, and the null one tells which way the checks
  // below go. The kept value of the other kind of field stays invalid and is not looked at.
  struct Case {
    bool time;  // the time field, else the date field
    const char* typed;
    QTime keptTime;
    QDate keptDate;
    const char* shown;    // what the field shows after leaving it
    const char* refusal;  // the message, when refused
  };
  // A 24-hour time is taken without a suffix, so 14:45 shows as 2:45 PM, but 14:30 PM is refused.
  // Two-digit years go either way: 98 is 1998 and 26 is 2026. The earliest day taken is 2/1/1998,
  // which lets 3/5/98 in and keeps 1/31/1998, one day too early, out. That message is given
  // without its last year, which follows LastCalendarYear.
  const Case cases[] = {
      {true, "2:30 PM", QTime(14, 30), {}, "2:30 PM", nullptr},
      {true, "9:05am", QTime(9, 5), {}, "9:05 AM", nullptr},
      {true, "2:30pm", QTime(14, 30), {}, "2:30 PM", nullptr},
      {true, "14:45", QTime(14, 45), {}, "2:45 PM", nullptr},
      {true, "12:00 AM", QTime(0, 0), {}, "12:00 AM", nullptr},
      {true, "12:15 p.m.", QTime(12, 15), {}, "12:15 PM", nullptr},
      {true, "7 pm", QTime(19, 0), {}, "7:00 PM", nullptr},
      {true, "25:00", {}, {}, nullptr, "'25:00' is not a valid time"},
      {true, "2:75 PM", {}, {}, nullptr, "'2:75 PM' is not a valid time"},
      {true, "14:30 PM", {}, {}, nullptr, "'14:30 PM' is not a valid time"},
      {true, "2:30 XM", {}, {}, nullptr, "'2:30 XM' is not a valid time"},
      {true, "half two", {}, {}, nullptr, "'half two' is not a valid time"},
      {false, "12/31/2026", {}, QDate(2026, 12, 31), "12/31/2026", nullptr},
      {false, "31 Dec 2026", {}, QDate(2026, 12, 31), "12/31/2026", nullptr},
      {false, "February 28, 2027", {}, QDate(2027, 2, 28), "2/28/2027", nullptr},
      {false, "2028-02-29", {}, QDate(2028, 2, 29), "2/29/2028", nullptr},
      {false, "3/5/98", {}, QDate(1998, 3, 5), "3/5/1998", nullptr},
      {false, "7-4-26", {}, QDate(2026, 7, 4), "7/4/2026", nullptr},
      {false, "31 Feb 2026", {}, {}, nullptr, "'31 Feb 2026' is not a valid date"},
      {false, "2/29/2027", {}, {}, nullptr, "'2/29/2027' is not a valid date"},
      {false, "31/12/2026", {}, {}, nullptr, "'31/12/2026' is not a valid date"},
      {false, "1/31/1998", {}, {}, nullptr, "'1/31/1998' is not a date from 2/1/1998 to 12/31/"},
      {false, "", {}, {}, nullptr, "'' is not a valid date"},
  };
  TClApptsForm form(q_->Main());
  RunModal(form, [&] {
    TypeText(form.ClApptsEditAppt, "Dentist");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.time ? "time " : "date ") + "'" + c.typed + "'");
      // The two fields are of different classes; the casts bring them to the base they share, so
      // that one loop can drive both.
      TTypedEdit* field = c.time ? static_cast<TTypedEdit*>(form.ClApptsEditTime)
                                 : static_cast<TTypedEdit*>(form.ClApptsEditDate);
      // The field just before this one in the Tab order, which runs from the text to the date and
      // on to the time.
      QWidget* previous = c.time ? static_cast<QWidget*>(form.ClApptsEditDate) : form.ClApptsEditAppt;
      // Read before the typing, because earlier cases have changed the record: a refusal must
      // leave the last accepted values and not the ones the dialog began with.
      const TDateTime storedDate = appts->FieldByName("CalDate")->AsDateTime();
      const TDateTime storedTime = appts->FieldByName("CalTime")->AsDateTime();
      const QString shownBefore = field->text();
      // The box opens while TypeIntoField is leaving the field, so the answer must be ready before
      // that.
      if (c.refusal) prompts_.Answer(mrOk, c.refusal);
      TypeIntoField(previous, field, QString::fromUtf8(c.typed));
      if (c.refusal) {
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(field->text(), QString::fromUtf8(c.typed)) << "the text stays to be mended";
        EXPECT_EQ(appts->FieldByName("CalDate")->AsDateTime(), storedDate);
        EXPECT_EQ(appts->FieldByName("CalTime")->AsDateTime(), storedTime);
        // Escape gives the field back its stored value.
        QTest::keyClick(field, Qt::Key_Escape);
        // Back to the text from before this case. Without it the refused text would still be in
        // the field, and leaving it for the next case would raise the box again.
        EXPECT_EQ(field->text(), shownBefore);
        continue;
      }
      EXPECT_NE(QApplication::focusWidget(), field);
      EXPECT_EQ(field->text(), QString::fromUtf8(c.shown));
      if (c.time) {
        EXPECT_EQ(form.ClApptsEditTime->time(), c.keptTime);
        // The record has the new value as soon as the field is left; OK has not been pressed yet.
        EXPECT_EQ(TimeOf(appts->FieldByName("CalTime")->AsDateTime()), c.keptTime);
      } else {
        EXPECT_EQ(form.ClApptsEditDate->date(), c.keptDate);
        EXPECT_EQ(DateOf(appts->FieldByName("CalDate")->AsDateTime()), c.keptDate);
      }
    }
    // A day picked on the drop-down calendar (F4), the reported time, then
    // OK with the focus still in the time field.
    form.ClApptsEditDate->setFocus();
    // F4 makes the drop-down calendar, which is why it is looked up only after this key.
    QTest::keyClick(form.ClApptsEditDate, Qt::Key_F4);
    auto* calendar = form.ClApptsEditDate->findChild<QCalendarWidget*>("Calendar");
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->maximumDate(), QDate(LastCalendarYear(), 12, 31));
    Render(calendar, "appointment_calendar");
    // Sends the signal the calendar gives when a day is chosen, so the test does not depend on
    // where the day is drawn.
    emit calendar->activated(QDate(2026, 3, 9));
    EXPECT_EQ(form.ClApptsEditDate->text(), "3/9/2026");
    form.ClApptsEditTime->setFocus();
    form.ClApptsEditTime->selectAll();
    // The field is not left after this, so it falls to OK to read the text.
    QTest::keyClicks(form.ClApptsEditTime, "2:30 PM");
    Render(&form, "appointment_typed");
    ButtonOf(&form, "ClApptsBtnOk")->click();
  });
  ASSERT_EQ(appts->State(), dsBrowse);
  ASSERT_TRUE(appts->Locate("Appt", Variant(std::string("Dentist")), {}));
  EXPECT_EQ(appts->FieldByName("CalDate")->AsDateTime(), EncodeDate(2026, 3, 9));
  EXPECT_EQ(FormatDateTime("h:nn am/pm", appts->FieldByName("CalTime")->AsDateTime()), "2:30 pm");
}

// A numeric date is read in the order the suite shows dates (month first,
// as every grid shows them), whatever the locale; a text that fits that
// order is read in it and never in another, and the field then shows the
// date as the grids do.
TEST_F(EntryDialogsTest, TypedDatesAreReadInTheOrderTheGridsShowThemInEveryLocale) {
  Start();
  q_->Main()->SetCalendarDate(EncodeDate(2026, 3, 5));
  TQdbTable* appts = DataMod->ClApptsTbl;
  // An invalid kept date marks a case to be refused; its message is then built from the typed
  // text.
  struct Case {
    const char* typed;
    QDate kept;         // invalid: refused
    const char* shown;  // what the field shows after leaving it
  };
  // 12/1/2026 and 1/12/2026 are both possible dates, so they show which number is taken as the
  // month: December 1 and January 12. 16/12/2026 has no month 16 and is refused, not turned round,
  // and dots in place of slashes change nothing: 12.15.2026 is taken and 15.12.2026 is not.
  const Case everywhere[] = {
      {"12/1/2026", QDate(2026, 12, 1), "12/1/2026"},    {"12/16/2026", QDate(2026, 12, 16), "12/16/2026"},
      {"1/12/2026", QDate(2026, 1, 12), "1/12/2026"},    {"12.15.2026", QDate(2026, 12, 15), "12/15/2026"},
      {"2026-12-15", QDate(2026, 12, 15), "12/15/2026"}, {"Dec 15, 2026", QDate(2026, 12, 15), "12/15/2026"},
      {"16/12/2026", {}, nullptr},                       {"15.12.2026", {}, nullptr},
  };
  const std::pair<const char*, QLocale> locales[] = {
      {"C", QLocale::c()},
      {"en_US", QLocale(QLocale::English, QLocale::UnitedStates)},
      {"en_GB", QLocale(QLocale::English, QLocale::UnitedKingdom)},
      {"de_DE", QLocale(QLocale::German, QLocale::Germany)},
  };
  for (const auto& [localeName, locale] : locales) {
    const std::string name = localeName;
    SCOPED_TRACE(name);
    // Made before the dialog and destroyed after it, at the end of the round, so each locale
    // starts from the default the test began with.
    TLocaleScope scope(locale);
    // A copy for this round, because the German one gets a case of its own.
    std::vector<Case> cases(std::begin(everywhere), std::end(everywhere));
    // The locale's month names are read too.
    if (locale.language() == QLocale::German) cases.push_back({"15. Dezember 2026", QDate(2026, 12, 15), "12/15/2026"});
    appts->Append();
    TClApptsForm form(q_->Main());
    RunModal(form, [&] {
      EXPECT_EQ(form.ClApptsEditDate->text().toStdString(), "3/5/2026") << "the calendar's day, as the grids show it";
      for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string refusal = "'" + std::string(c.typed) + "' is not a valid date";
        // A text that is taken raises no box, so an answer is prepared for the refused ones alone.
        if (!c.kept.isValid()) prompts_.Answer(mrOk, refusal);
        TypeIntoField(form.ClApptsEditAppt, form.ClApptsEditDate, QString::fromUtf8(c.typed));
        if (!c.kept.isValid()) {
          EXPECT_EQ(QApplication::focusWidget(), form.ClApptsEditDate) << "refused";
          QTest::keyClick(form.ClApptsEditDate, Qt::Key_Escape);
          continue;
        }
        EXPECT_EQ(form.ClApptsEditDate->date(), c.kept);
        EXPECT_EQ(DateOf(appts->FieldByName("CalDate")->AsDateTime()), c.kept);
        EXPECT_EQ(form.ClApptsEditDate->text().toStdString(), c.shown);
      }
      Render(&form, ("appointment_dates_" + name).c_str());
      ButtonOf(&form, "ClApptsBtnCancel")->click();
    });
    // Makes sure that no record is pending when the next locale's round calls Append.
    if (appts->State() != dsBrowse) appts->Cancel();
  }
}

// OK reads a date or time still being typed: one that cannot be is refused
// and nothing is posted, in the appointment dialog (OK clicked) and the
// task dialog (Enter presses OK there).
TEST_F(EntryDialogsTest, OkWithABadTypedValueStoresNothing) {
  TLocaleScope us(QLocale(QLocale::English, QLocale::UnitedStates));
  Start();
  q_->Main()->SetCalendarDate(EncodeDate(2026, 3, 5));
  TQdbTable* appts = DataMod->ClApptsTbl;
  appts->Append();
  {
    TClApptsForm form(q_->Main());
    RunModal(form, [&] {
      TypeText(form.ClApptsEditAppt, "Dentist");
      // The first entry spells out the tuple's type, and the second, in plain braces, takes it
      // from there. The time is tried first, then the date.
      for (auto [field, typed, refusal] :
           {std::tuple<TTypedEdit*, const char*, const char*>{form.ClApptsEditTime, "2:30 QM", "not a valid time"},
            {form.ClApptsEditDate, "31 Feb 2026", "'31 Feb 2026' is not a valid date"}}) {
        field->setFocus();
        field->selectAll();
        TypeCharacters(field, typed);
        prompts_.Answer(mrOk, refusal);
        // The field still has the focus and its text has not been read yet, so it is OK that reads
        // it and is refused.
        ButtonOf(&form, "ClApptsBtnOk")->click();
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(appts->State(), dsInsert);
        // Gives the field its stored value back. Otherwise the next round would meet the refused
        // time again on moving to the date, with no answer prepared for it.
        QTest::keyClick(field, Qt::Key_Escape);
      }
      ButtonOf(&form, "ClApptsBtnCancel")->click();
    });
  }
  // The view hides appointments before the calendar's day. With the filter off, the count of 0
  // covers the whole table and not just the days in view.
  appts->SetFiltered(false);
  appts->Refresh();
  EXPECT_EQ(appts->RecordCount(), 0);

  TQdbTable* tasks = DataMod->ClTasksTbl;
  tasks->Append();
  {
    TClTasksForm form(q_->Main());
    prompts_.Answer(mrOk, "'2/30/2026' is not a valid date");
    RunModal(form, [&] {
      TypeText(form.DBEditTask, "Taxes");
      form.edTaskDate->setFocus();
      form.edTaskDate->selectAll();
      QTest::keyClicks(form.edTaskDate, "2/30/2026");
      QTest::keyClick(form.edTaskDate, Qt::Key_Return);
      EXPECT_TRUE(form.isVisible());
      EXPECT_EQ(QApplication::focusWidget(), form.edTaskDate);
      EXPECT_EQ(tasks->State(), dsInsert);
      // The refused text is still in the field and is typed over. One answer was prepared, so the
      // second Enter must go through without a box, store the task and close the dialog.
      form.edTaskDate->selectAll();
      QTest::keyClicks(form.edTaskDate, "4/15/26");
      QTest::keyClick(form.edTaskDate, Qt::Key_Return);
    });
  }
  EXPECT_EQ(tasks->State(), dsBrowse);
  EXPECT_EQ(tasks->FieldByName("Task")->AsString(), "Taxes");
  EXPECT_EQ(tasks->FieldByName("DueDate")->AsDateTime(), EncodeDate(2026, 4, 15));
}

// Names the table's code page cannot hold, typed into a new contact: told
// as the field is left and again at OK, the text kept as typed, nothing
// stored (not the contact, nor line 8); names of the code page's
// characters (umlauts, sharp s, the euro sign) are stored as typed.
TEST_F(EntryDialogsTest, ANameTheTableCannotHoldIsToldAndNotStored) {
  Start();
  TQdbTable* contacts = DataMod->CbContTbl;
  struct Case {
    const char* field;
    const char* typed;  // UTF-8
    const char* told;   // UTF-8, the part of the box naming the characters
  };
  // Only the characters a table lacks are named: in the second case U+0159 is, while the accented
  // a after it is not. U+0142 stands twice in the company name and is named once. Letters such as
  // a and d after an escape are written as \x61 and \x64, since a hex escape would take them in as
  // further digits.
  const Case cases[] = {
      {"EditFirstName", "\xC5\x81ukasz", "'\xC5\x81ukasz' cannot be stored in a table's texts: a table has no "
                                         "character for \xC5\x81 (U+0141)"},
      {"EditLastName", "Dvo\xC5\x99\xC3\xA1k", "'Dvo\xC5\x99\xC3\xA1k' cannot be stored in a table's texts: a "
                                             "table has no character for \xC5\x99 (U+0159)"},
      {"EditLastName", "\xE1\xBA\x9E", "no character for \xE1\xBA\x9E (U+1E9E)"},
      {"EditCompanyName", "Wroc\xC5\x82\x61w \xC5\xBB\x6F\xC5\x82\x64", "no characters for \xC5\x82 (U+0142) "
                                                                   "and \xC5\xBB (U+017B)"},
      {"CbEntEditAddress", "N\xC3\xA1m\xC4\x9Bst\xC3\xAD", "no character for \xC4\x9B (U+011B)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    contacts->Append();
    TCbEntryForm form(q_->Main());
    auto* field = form.findChild<TDBEdit*>(QString::fromLatin1(c.field));
    ASSERT_NE(field, nullptr);
    const QString typed = QString::fromUtf8(c.typed);
    const std::string told = FileNameFromUtf8(c.told);
    RunModal(form, [&] {
      // The last name is required, so it is filled when another field is under test; otherwise OK
      // could be refused for the empty name and not for the character.
      if (field != form.EditLastName) TypeText(form.EditLastName, "Smith");
      field->setFocus();
      TypeCharacters(field, typed);
      prompts_.Answer(mrOk, told);
      QTest::keyClick(field, Qt::Key_Tab);
      EXPECT_EQ(QApplication::focusWidget(), field) << "told as the field is left";
      EXPECT_EQ(field->text(), typed);
      // The same words a second time: the first answer was used up when the field was left, and OK
      // checks the text again.
      prompts_.Answer(mrOk, told);
      ButtonOf(&form, "CbEntBtnOk")->click();
      EXPECT_TRUE(form.isVisible());
      EXPECT_EQ(QApplication::focusWidget(), field);
      EXPECT_EQ(field->text(), typed);
      EXPECT_EQ(contacts->State(), dsInsert);
      EXPECT_EQ(SetupForm->Line(setup_line::LastContact), "0") << "line 8 waits for a contact that is stored";
      ButtonOf(&form, "CbEntBtnCancel")->click();
    });
    // Cancel drops the pending record, so the next case can append a new one to a table that is
    // still empty.
    EXPECT_EQ(contacts->State(), dsBrowse);
    EXPECT_EQ(contacts->RecordCount(), 0);
  }
  // The close box drops such a text without a word, as it drops any.
  contacts->Append();
  {
    TCbEntryForm form(q_->Main());
    RunModal(form, [&] {
      form.EditLastName->setFocus();
      TypeCharacters(form.EditLastName, QString::fromUtf8("Dvo\xC5\x99\xC3\xA1k"));
      form.close();
    });
  }
  EXPECT_EQ(contacts->State(), dsBrowse);
  EXPECT_EQ(contacts->RecordCount(), 0);
  // The answers above match a part of the message; this compares the whole of the first box, from
  // its first word to the advice at the end. toStdString gives UTF-8, the form the expected text
  // is written in.
  const std::string words = ToQString(prompts_.Shown().at(0).Text).toStdString();
  EXPECT_EQ(words, "'\xC5\x81ukasz' cannot be stored in a table's texts: a table has no character for \xC5\x81 "
                   "(U+0141). Change it and try again.");

  contacts->Append();
  {
    // From here on the characters are ones the table has, so no answer is prepared and OK must
    // store the contact at once.
    TCbEntryForm form(q_->Main());
    RunModal(form, [&] {
      form.EditFirstName->setFocus();
      TypeCharacters(form.EditFirstName, QString::fromUtf8("J\xC3\xBCrgen"));
      form.EditLastName->setFocus();
      TypeCharacters(form.EditLastName, QString::fromUtf8("Stra\xC3\x9F\x65 \xE2\x82\xAC"));
      ButtonOf(&form, "CbEntBtnOk")->click();
    });
  }
  EXPECT_EQ(contacts->State(), dsBrowse);
  EXPECT_EQ(contacts->FieldByName("FirstName")->AsString(), "J\xFCrgen");
  // The table holds one byte for a character: DF for the sharp s and 80 for the euro sign, as in
  // Windows-1252. The literal is split after DF because the e would otherwise be read as a hex
  // digit of it.
  EXPECT_EQ(contacts->FieldByName("LastName")->AsString(), "Stra\xDF" "e \x80");
  // The line was 0 and stands at 1: the ten refusals and the dialog that was closed used up no
  // number.
  EXPECT_EQ(Stop().at(setup_line::LastContact), "1");
}

// Every other entry dialog's text fields: a text the table cannot hold is
// told at OK, the dialog stays with the text as typed and nothing stored;
// changed to the code page's characters, it is stored as typed.
TEST_F(EntryDialogsTest, TheOtherDialogsTellTextTheTableCannotHoldAndStoreNothing) {
  TLocaleScope us(QLocale(QLocale::English, QLocale::UnitedStates));
  StartWithJaneDoe();
  q_->Main()->SetCalendarDate(EncodeDate(2026, 3, 5));
  // The field is the edit the text is typed into; the column is where the table stores it, under a
  // name of its own.
  struct Case {
    std::function<TEntryForm*()> make;
    TDataSet* table;
    const char* ok;
    const char* field;
    const char* column;
    const char* required;  // another field the dialog asks for, or null
  };
  const Case cases[] = {
      {[&] { return new TCbNotesForm(q_->Main()); }, DataMod->CbNotesTbl, "CbNoteBtnOk", "CbNotesEditNote", "Notes",
       nullptr},
      {[&] { return new TClTasksForm(q_->Main()); }, DataMod->ClTasksTbl, "ClTasksBtnOk", "DBEditTask", "Task",
       nullptr},
      {[&] { return new TClApptsForm(q_->Main()); }, DataMod->ClApptsTbl, "ClApptsBtnOk", "ClApptsEditAppt", "Appt",
       nullptr},
      {[&] { return new TWmEntryForm(q_->Main()); }, DataMod->WebMarksTbl, "WmEntBtnOK", "WmEntEditName", "Name",
       "WmEntEditAddress"},
      {[&] { return new TWmEntryForm(q_->Main()); }, DataMod->WebMarksTbl, "WmEntBtnOK", "WmEntEditNotes", "Notes",
       "WmEntEditAddress"},
  };
  const QString refused = QString::fromUtf8("Dvo\xC5\x99\xC3\xA1k \xD0\x9A\xD0\xBE\xD0\xB7\xD0\xBB\xD0\xBE\xD0\xB2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // The cases with the web marks share one table, so a case has to leave its table empty for the
    // next one.
    c.table->Append();
    std::unique_ptr<TEntryForm> form(c.make());
    auto* field = form->findChild<TDBEdit*>(QString::fromLatin1(c.field));
    ASSERT_NE(field, nullptr);
    prompts_.Answer(mrOk, FileNameFromUtf8("'Dvo\xC5\x99\xC3\xA1k \xD0\x9A\xD0\xBE\xD0\xB7\xD0\xBB\xD0\xBE\xD0\xB2' "
                                           "cannot be stored in a table's texts"));
    RunModal(*form, [&] {
      // The address is checked as well, so it is filled first; the refusal that follows is then
      // about the text and not about an empty address.
      if (c.required) TypeText(form->findChild<QWidget*>(QString::fromLatin1(c.required)), "example.org");
      field->setFocus();
      TypeCharacters(field, refused);
      // The field is not left by Tab here, so the text is told once, at OK, and one prepared
      // answer is enough.
      ButtonOf(form.get(), c.ok)->click();
      EXPECT_TRUE(form->isVisible());
      EXPECT_EQ(QApplication::focusWidget(), field);
      EXPECT_EQ(field->text(), refused);
      EXPECT_EQ(c.table->State(), dsInsert);
      // Selects the refused text so that the new one replaces it and is not added to it.
      field->selectAll();
      TypeCharacters(field, QString::fromUtf8("Dvor\xC3\xA1k"));
      ButtonOf(form.get(), c.ok)->click();
    });
    EXPECT_EQ(c.table->State(), dsBrowse);
    // The count takes in the new appointment too: it is dated on the calendar's day, so it stays
    // in the table's view.
    EXPECT_EQ(c.table->RecordCount(), 1);
    EXPECT_EQ(c.table->FieldByName(c.column)->AsString(), "Dvor\xE1k");
    // Back to an empty table, so that the count of 1 holds again for the next case.
    c.table->Delete();
  }
}

TEST_F(EntryDialogsTest, TheCloseBoxPostsNothing) {
  Start();
  TQdbTable* appts = DataMod->ClApptsTbl;
  appts->Append();
  {
    TClApptsForm form(q_->Main());
    RunModal(form, [&] {
      TypeText(form.ClApptsEditAppt, "Changed my mind");
      form.close();
    });
  }
  EXPECT_EQ(appts->State(), dsBrowse);
  TQdbTable* contacts = DataMod->CbContTbl;
  contacts->Append();
  {
    TCbEntryForm form(q_->Main());
    RunModal(form, [&] {
      TypeText(form.EditLastName, "Smith");
      form.close();
    });
  }
  contacts->Refresh();
  // Without the filter the count would miss an appointment stored outside the days in view.
  appts->SetFiltered(false);
  EXPECT_EQ(appts->RecordCount(), 0);
  EXPECT_EQ(contacts->RecordCount(), 0);
  EXPECT_EQ(Stop().at(setup_line::LastContact), "0");
}

TEST(PgpUserIds, TakesCharacters31To78OfEachPubLine) {
  // Characters 31 to 78 are 48 in number, so an id of 60 has to be cut to 48.
  const std::string longId(60, 'x');
  // In a full line the key type, size, id and date with their blanks fill 30 characters, so the
  // user id starts at the 31st. The heading and the sig line add nothing, and a pub line that ends
  // too early adds an empty entry. The list begins with an empty entry of its own, which is there
  // for an empty listing as well.
  EXPECT_EQ(PgpUserIds("Type bits/keyID    Date       User ID\r\n"
                       "pub  1024/ABCDEF01 1998/01/01 Alice Example <alice@example.org>\r\n"
                       "pub short\r\n"
                       "sig       ABCDEF01             Alice\r\n"
                       "pub  2048/00000002 1999/02/02 " + longId + "\n"),
            (std::vector<std::string>{"", "Alice Example <alice@example.org>", "", std::string(48, 'x')}));
  EXPECT_EQ(PgpUserIds(""), std::vector<std::string>{""});
}

TEST_F(EntryDialogsTest, PgpUserIdsComeFromThePgpProgramAndLeaveNoFiles) {
  const std::string stub = folder_.File("pgpstub");
  const std::string marker = folder_.File("ran");
  {
    // The block closes the stream, so the script is whole on the disk before it is run.
    std::ofstream out(stub);
    // The script notes its two arguments in the marker file, joined by a bar, and prints a heading
    // and two keys. The shorter key size has one more blank before it, so that its user id starts
    // at character 31 too.
    out << "#!/bin/sh\n"
        << "echo \"$1|$2\" > '" << marker << "'\n"
        << "echo 'Key ring: '\"$2\"\n"
        << "echo 'pub  1024/ABCDEF01 1998/01/01 Alice Example <alice@example.org>'\n"
        << "echo 'pub   512/00000002 1999/02/02 Bob'\n";
  }
  fs::permissions(stub, fs::perms::owner_all);
  const std::string ring = folder_.File("pubring.pgp");
  // The content does not matter, as the script prints the ring's name and does not read it. The
  // file has to exist, though, or the program is not run.
  std::ofstream(ring) << "keys";
  fs::create_directories(folder_.File("pgptmp"));
  std::vector<std::string> settings = SeedSettings();
  settings[setup_line::PgpExe] = stub;
  settings[setup_line::PgpPubring] = ring;
  settings[setup_line::PgpTmp] = folder_.File("pgptmp/");
  Start(settings);
  // Left over as if from an earlier run. It is written before the dialog is made, and the folder
  // must be empty afterwards, so this file has to go as well.
  std::ofstream(folder_.File("pgptmp/doPGP.bat")) << "stale";
  {
    DataMod->CbContTbl->Append();
    // Making the dialog is enough to run the program and fill the list; it is not shown in this
    // test.
    TCbEntryForm form(q_->Main());
    std::vector<std::string> items;
    for (int i = 0; i < form.EditPGPIdentity->count(); ++i)
      items.push_back(FromQString(form.EditPGPIdentity->itemText(i)));
    EXPECT_EQ(items, (std::vector<std::string>{"", "Alice Example <alice@example.org>", "Bob"}));
    EXPECT_EQ(form.EditPGPIdentity->maxVisibleItems(), 12);
    DataMod->CbContTbl->Cancel();
  }
  std::ifstream ran(marker);
  std::string args;
  std::getline(ran, args);
  // The first argument asks for the listing and the second is the key ring from the settings.
  EXPECT_EQ(args, "-kv|" + ring);
  EXPECT_TRUE(fs::is_empty(folder_.File("pgptmp")));

  // A missing key ring runs nothing and lists nothing.
  fs::remove(marker);
  // The marker was removed just before, so it can come back only if the program is run once more.
  fs::remove(ring);
  {
    DataMod->CbContTbl->Append();
    TCbEntryForm form(q_->Main());
    // Not even the empty entry is there, unlike the list PgpUserIds gives for an empty listing.
    EXPECT_EQ(form.EditPGPIdentity->count(), 0);
    DataMod->CbContTbl->Cancel();
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(EntryDialogsTest, WithoutAPgpFolderTheListingStaysOutOfTheCurrentDirectory) {
  const std::string stub = folder_.File("pgpstub");
  std::ofstream(stub) << "#!/bin/sh\necho 'pub  1024/ABCDEF01 1998/01/01 Carol'\n";
  fs::permissions(stub, fs::perms::owner_all);
  const std::string ring = folder_.File("pubring.pgp");
  std::ofstream(ring) << "keys";
  std::vector<std::string> settings = SeedSettings();
  settings[setup_line::PgpExe] = stub;
  settings[setup_line::PgpPubring] = ring;
  settings[setup_line::PgpTmp] = "";
  Start(settings);
  // The current directory belongs to the whole process, so it is kept here and set back at the end
  // for the tests that follow.
  const fs::path here = fs::current_path();
  // Makes the program folder the current directory, so that a listing written without a folder
  // would turn up there as theFile.
  fs::current_path(folder_.Dir());
  DataMod->CbContTbl->Append();
  {
    TCbEntryForm form(q_->Main());
    // The empty entry and the one key. The count is asserted because the next line reads entry 1.
    ASSERT_EQ(form.EditPGPIdentity->count(), 2);
    EXPECT_EQ(FromQString(form.EditPGPIdentity->itemText(1)), "Carol");
  }
  DataMod->CbContTbl->Cancel();
  EXPECT_FALSE(fs::exists(folder_.File("theFile")));
  fs::current_path(here);
}
