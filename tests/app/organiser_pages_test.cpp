// The contacts, calendar, web marks and reference pages over real tables:
// every handler through the main window's name map, with the dialogs
// driven from inside their modal loop, the browser opener a stand-in
// xdg-open first on PATH, and the dialler a recording one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableView>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/CalPrtFrm.h"
#include "app/CbEntryFrm.h"
#include "app/ContPrtFrm.h"
#include "app/ClApptsFrm.h"
#include "app/RefDocFileFrm.h"
#include "app/RefDocFrm.h"
#include "app/SetupLines.h"
#include "app/WmEntryFrm.h"
#include "app/organiser_pages.h"
#include "app_harness.h"
#include "organiser_support.h"
#include "platform/core/datetime.h"
#include "platform/core/files.h"
#include "platform/ui/printer.h"
#include "platform/ui/qt_text.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error, so a caller sees "nothing
// written" as empty text. Binary mode keeps the bytes as they are on disk.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own program folder, prompt answers and application object. A test queues the
// answers first and runs the handler after, because the prompts come up while the handler is still
// running. Tables and widgets are reached through the running application, so Start, or a
// hand-made TQuillion, must come before any use of Main() or DataMod.
class OrganiserPagesTest : public ::testing::Test {
 protected:
  // Settings and rows are put in the folder before the application is built, so it starts up on
  // finished tables. An empty sql is skipped and leaves the folder with the settings alone.
  void Start(const std::string& sql = "", std::vector<std::string> settings = SeedSettings()) {
    folder_.SetSettings(settings);
    if (!sql.empty()) folder_.Sql(sql);
    q_ = std::make_unique<TQuillion>();
  }
  // The old application is closed and destroyed before the new one is built; a plain assignment to
  // q_ would build the second while the first still lived. Widget and table pointers taken before
  // this call must be fetched again afterwards.
  void Restart() {
    q_->CloseMain();
    q_.reset();
    q_ = std::make_unique<TQuillion>();
  }
  // q_ is null when a test ends between two applications or before its first one. Closing can
  // itself raise a question, as with a changed document, so a test that leaves one behind queues
  // that answer as its last step.
  void TearDown() override {
    if (q_) q_->CloseMain();
    q_.reset();
  }
  TMnForm* Main() const { return q_->Main(); }
  void Run(const char* handler) { EXPECT_TRUE(Main()->RunHandler(handler, nullptr)) << handler; }
  // Runs a handler that opens the named dialog and does the steps in it.
  void RunWithDialog(const char* handler, const char* dialog, std::function<void(QWidget*)> steps) {
    // The steps are armed before the handler runs, because the handler does not return until the
    // modal dialog has ended. They must therefore close the dialog themselves, by OK, Cancel or
    // Exit. The ASSERT inside leaves just the lambda, so opened stays false and the check after
    // Run fails as well, naming the dialog.
    bool opened = false;
    WhenDialogOpens(dialog, [&opened, steps](QWidget* d) {
      ASSERT_NE(d, nullptr);
      opened = true;
      steps(d);
    });
    Run(handler);
    EXPECT_TRUE(opened) << dialog;
  }
  // Blank cells are left out, so a position in the result is not a row number once a blank row
  // lies between. Tests can thus compare with the expected texts without counting the grid's
  // unused rows. ShownRows keeps the blanks.
  std::vector<std::string> Column(TDBGrid* grid, int column) {
    std::vector<std::string> cells;
    for (int row = 0; row < grid->VisibleRowCount(); ++row) {
      std::string text = grid->CellText(row, column);
      if (!text.empty()) cells.push_back(text);
    }
    return cells;
  }
  // The rows as the grid's view shows them: its model's cells, row by row,
  // the column's texts joined by " | ".
  std::vector<std::string> ShownRows(TDBGrid* grid) {
    // This reads the model behind the view and not the grid's own CellText, so it catches a view
    // that still holds old rows after the data has changed. The result has one entry for each
    // model row, blank ones included.
    QAbstractItemModel* model = grid->View()->model();
    std::vector<std::string> rows;
    for (int row = 0; row < model->rowCount(); ++row) {
      std::string line;
      for (int column = 0; column < model->columnCount(); ++column)
        line += (column ? " | " : "") + FromQString(model->index(row, column).data().toString());
      rows.push_back(line);
    }
    return rows;
  }
  // A left click on a row as the window hands it on: press and release.
  void ClickRow(TDBGrid* grid, int row) {
    // Item views take mouse events on their viewport, and visualRect is in viewport coordinates,
    // so both the position and the receiver are the viewport's. Focus is set by hand because
    // sendEvent goes past the window system that would otherwise give it. The release carries
    // NoButton as its button state, since by then nothing is held down. The row must exist in the
    // model: an invalid index gives an empty rectangle.
    QTableView* view = grid->View();
    view->setFocus(Qt::MouseFocusReason);
    const QPointF at = view->visualRect(view->model()->index(row, 0)).center();
    const QPointF global = view->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &release);
  }
  // Members are destroyed in reverse order, so q_, declared last, goes before the prompts and the
  // folder it works with. Keep it last.
  TProgramFolder folder_;
  TTestPrompts prompts_;
  std::unique_ptr<TQuillion> q_;
};

// The search goes through all descendants by object name and type. A miss is reported with EXPECT
// because the ASSERT macros need a function that returns void.
template <typename T>
T* Child(QWidget* parent, const char* name) {
  T* child = parent->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// The three rows are chosen so that each order starts differently: by last name Adams, by company
// Acme (Miller), by category Club (Adams). Adams alone has a phone number, Miller alone has notes,
// and Nolan has neither. The last statement has no closing semicolon, so a test that appends more
// SQL must put one in between.
const char* kContacts =
    "INSERT INTO contacts (RecordNumber, LastName, FirstName, CompanyName, Category, PhoneNumber) VALUES "
    "(1, 'Adams', 'Ann', 'Zinc', 'Club', '555 0101');"
    "INSERT INTO contacts (RecordNumber, LastName, FirstName, CompanyName, Category) VALUES "
    "(2, 'Miller', 'Max', 'Acme', 'Work');"
    "INSERT INTO contacts (RecordNumber, LastName, FirstName, CompanyName, Category) VALUES "
    "(3, 'Nolan', 'Ned', 'Basil', 'Family');"
    "INSERT INTO cbnotes (RecordNumber, NoteDate, Notes) VALUES (2, '1/2/2004', 'Called');"
    "INSERT INTO cbnotes (RecordNumber, NoteDate, Notes) VALUES (2, '1/3/2004', 'Wrote')";

}  // namespace

// ---------------------------------------------------------------- contacts

TEST_F(OrganiserPagesTest, AddedContactIsListedAndShownOnTheCard) {
  std::vector<std::string> settings = SeedSettings();
  // With 41 as the last number given out, the new contact must get 42 and the setting must move on
  // to 42. The later edit must leave it at 42, because changing a contact uses up no number.
  settings[setup_line::LastContact] = "41";
  Start("", settings);
  RunWithDialog("CbBtnAddClick", "CbEntryForm", [](QWidget* d) {
    auto* form = static_cast<TCbEntryForm*>(d);
    TypeText(form->EditLastName, "Smith");
    TypeText(form->CbEntEditAddress, "1 High Street");
    Child<TButton>(d, "CbEntBtnOk")->click();
  });
  EXPECT_EQ(DataMod->CbContTbl->FieldByName("RecordNumber")->AsInteger(), 42);
  EXPECT_EQ(SetupForm->Line(setup_line::LastContact), "42");
  EXPECT_EQ(Column(Main()->CbDBGridContacts, 1), std::vector<std::string>{"Smith"});
  EXPECT_EQ(Main()->CbVertGrid->CellText(0, 0), "1 High Street");
  RunWithDialog("CbBtnEditClick", "CbEntryForm", [](QWidget* d) {
    EXPECT_EQ(static_cast<TForm*>(d)->Caption(), "  Edit this Contact");
    TypeText(static_cast<TCbEntryForm*>(d)->EditFirstName, "Sam");
    Child<TButton>(d, "CbEntBtnOk")->click();
  });
  // Column 0 holds the first name and column 1 the last name, so the edit shows up here without
  // the row being selected again.
  EXPECT_EQ(Main()->CbDBGridContacts->CellText(0, 0), "Sam");
  EXPECT_EQ(SetupForm->Line(setup_line::LastContact), "42");
}

TEST_F(OrganiserPagesTest, DeletingAContact) {
  Start();
  TQdbTable* contacts = DataMod->CbContTbl;
  Run("CbBtnDeleteClick");  // no contacts: nothing is asked
  EXPECT_TRUE(prompts_.Shown().empty());
  // The application is closed while the rows are inserted and started again on the filled tables.
  // The contacts pointer is then read anew, because the first one came from the application that
  // is gone.
  q_->CloseMain();
  q_.reset();
  folder_.Sql(kContacts);
  q_ = std::make_unique<TQuillion>();
  contacts = DataMod->CbContTbl;

  // An answer of mrNone marks the case where deletion is refused with a message that has just an
  // OK; the loop turns it into mrOk when it queues the answer.
  struct Case {
    const char* last;
    TModalResult answer;
    const char* shown;
    int remaining;
  };
  // The order matters, since the cases share one table. Miller has two notes and is refused (3
  // left), Adams is asked about and kept (3 left), then asked about again and deleted (2 left).
  const Case cases[] = {
      {"Miller", mrNone, "Must delete notes for this contact first!", 3},
      {"Adams", mrCancel, "Are you sure you want to delete \r\nAnn Adams ?", 3},
      {"Adams", mrYes, "Are you sure you want to delete \r\nAnn Adams ?", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    ASSERT_TRUE(contacts->Locate("LastName", Variant(std::string(c.last)), {}));
    prompts_.Answer(c.answer == mrNone ? mrOk : c.answer, c.shown);
    // The Delete key in the list runs the same handler.
    TypeKey(Main()->CbDBGridContacts->View(), Qt::Key_Delete);
    EXPECT_EQ(prompts_.Shown().back().Text, c.shown);
    EXPECT_EQ(contacts->RecordCount(), c.remaining);
  }
  // Index 1 is the cancelled question about Adams: index 0 is the refusal for Miller, and the run
  // on the empty contact book at the start asked nothing.
  EXPECT_EQ(prompts_.Shown()[1].Type, mtConfirmation);
  EXPECT_EQ(prompts_.Shown()[1].Buttons, mbYesCancel);
  EXPECT_FALSE(contacts->Locate("LastName", Variant(std::string("Adams")), {}));
}

TEST_F(OrganiserPagesTest, NotesOfTheCurrentContact) {
  Start(kContacts);
  TQdbTable* contacts = DataMod->CbContTbl;
  TQdbTable* notes = DataMod->CbNotesTbl;
  ASSERT_TRUE(contacts->Locate("LastName", Variant(std::string("Nolan")), {}));
  prompts_.Answer(mrOk, "Must select a Note to delete!");
  Run("CbBtnNoteDeleteClick");
  prompts_.Answer(mrOk, "Must select a Note to edit!");
  Run("CbBtnNoteEditClick");
  EXPECT_EQ(prompts_.Shown().back().Type, mtInformation);
  // Zero although the table has two notes stored: both belong to Miller, and the notes table shows
  // those of the current contact, here Nolan.
  EXPECT_EQ(notes->RecordCount(), 0);
  RunWithDialog("CbBtnAddNoteClick", "CbNotesForm", [](QWidget* d) {
    EXPECT_EQ(static_cast<TForm*>(d)->Caption(), "  Add a new Note");
    TypeText(Child<QWidget>(d, "CbNotesEditNote"), "Met at the fair");
    Child<TButton>(d, "CbNoteBtnOk")->click();
  });
  ASSERT_EQ(notes->RecordCount(), 1);
  // No date was typed in the dialog, so a new note must get today's date by itself. The record
  // number 3 below ties it to Nolan.
  EXPECT_EQ(notes->FieldByName("NoteDate")->AsString(), DateToStr(::Date()));
  EXPECT_EQ(notes->FieldByName("RecordNumber")->AsInteger(), 3);
  RunWithDialog("CbBtnNoteEditClick", "CbNotesForm", [](QWidget* d) {
    EXPECT_EQ(static_cast<TForm*>(d)->Caption(), "  Edit this Note");
    EXPECT_EQ(FromQString(Child<QLineEdit>(d, "CbNotesEditDate")->text()), DateToStr(::Date()));
    // The typed text lands after the text already there, which gives "Met at the fair again". A
    // field that selected its content on focus would lose the first part.
    TypeText(Child<QWidget>(d, "CbNotesEditNote"), " again");
    Child<TButton>(d, "CbNoteBtnOk")->click();
  });
  EXPECT_EQ(notes->FieldByName("Notes")->AsString(), "Met at the fair again");
  prompts_.Answer(mrYes, "Are you sure you want to delete this Note for\r\nNed Nolan ?");
  TypeKey(Main()->CbDBGridNotes->View(), Qt::Key_Delete);
  EXPECT_EQ(notes->RecordCount(), 0);
}

// With no contact at all both note buttons do nothing, without a message. This differs from a
// contact that has no notes, where the edit button says that a note must be selected.
TEST_F(OrganiserPagesTest, EmptyContactBookAddsNoNotes) {
  Start();
  Run("CbBtnAddNoteClick");
  Run("CbBtnNoteEditClick");
  EXPECT_EQ(DataMod->CbNotesTbl->RecordCount(), 0);
  EXPECT_TRUE(prompts_.Shown().empty());
}

TEST_F(OrganiserPagesTest, SortAndLetterTabs) {
  Start(kContacts);
  TQdbTable* contacts = DataMod->CbContTbl;
  TDBGrid* grid = Main()->CbDBGridContacts;
  // A hidden column counts as width 0, so one list checks both which columns are visible and how
  // wide they are. Sorting by category hides the third column and shows the fourth at 116; the
  // other two orders do the reverse.
  auto widths = [grid] {
    std::vector<int> w;
    for (const TColumn& c : grid->Columns()) w.push_back(c.Visible ? c.Width : 0);
    return w;
  };
  EXPECT_EQ(widths(), (std::vector<int>{75, 90, 140, 0}));
  struct Case {
    int item;
    const char* index;
    std::vector<int> widths;
    const char* first;
  };
  // Item 0 comes last on purpose: it leaves the table in last name order, which the letter tab
  // checks after the loop start from.
  const Case cases[] = {
      {2, "category.idx", {75, 90, 0, 116}, "Club"},
      {1, "compname.idx", {75, 90, 140, 0}, "Acme"},
      {0, "lastname.idx", {75, 90, 140, 0}, "Adams"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Main()->CmBxContSort->setCurrentIndex(c.item);
    Main()->CmBxContSortChange(nullptr);
    EXPECT_EQ(contacts->IndexName(), c.index);
    EXPECT_EQ(widths(), c.widths);
    contacts->First();
    const char* field = c.item == 0 ? "LastName" : c.item == 1 ? "CompanyName" : "Category";
    EXPECT_EQ(contacts->FieldByName(field)->AsString(), c.first);
  }
  // A letter tab goes to the first last name at or after the letter.
  Main()->TabCtlContacts->SetTabIndex('M' - 'A');
  EXPECT_EQ(contacts->FieldByName("LastName")->AsString(), "Miller");
  // Tab 1 is B. The last names are Adams, Miller and Nolan, none with B, so the search goes on to
  // the next one after it, Miller.
  Main()->TabCtlContacts->SetTabIndex('B' - 'A');
  EXPECT_EQ(contacts->FieldByName("LastName")->AsString(), "Miller");
  Main()->TabCtlContacts->SetTabIndex('N' - 'A');
  EXPECT_EQ(contacts->FieldByName("LastName")->AsString(), "Nolan");
  // With the company order the letter applies to the company.
  Main()->CmBxContSort->setCurrentIndex(1);
  Main()->CmBxContSortChange(nullptr);
  Main()->TabCtlContacts->SetTabIndex('B' - 'A');
  EXPECT_EQ(contacts->FieldByName("CompanyName")->AsString(), "Basil");
}

TEST_F(OrganiserPagesTest, DiallingTheContactsNumber) {
  // The joining semicolon is needed because kContacts ends without one. The added number holds a
  // semicolon and a line break, characters that a page might be tempted to strip.
  Start(kContacts +
        std::string(";INSERT INTO contacts (RecordNumber, LastName, PhoneNumber) VALUES (4, 'Odd', '555;1\n2')"));
  struct TDialled {
    std::string number, command;
    TLanguage language;
    TComPort port;
  };
  std::vector<TDialled> dialled;
  // The recorder takes the place of real dialling while this scope lives and notes what the page
  // had set on the dialler. It holds a reference to the list, so the list must be declared before
  // it.
  TPhoneDialScope fake([&](TDialer& d) {
    dialled.push_back({d.NumberToDial(), d.DialCommand(), d.Language(), d.ComPort()});
  });
  TQdbTable* contacts = DataMod->CbContTbl;
  ASSERT_TRUE(contacts->Locate("LastName", Variant(std::string("Adams")), {}));
  const TLanguage languages[] = {dlDutch,   dlEnglish,   dlFrench,  dlGerman, dlIndonesian,
                                 dlItalian, dlNorwegian, dlSpanish, dlSwedish};
  // One loop covers nine languages, four ports and two dialling modes by taking remainders. For i
  // = 5 that is dlItalian, the second port (5 % 4 = 1) and pulse dialling, "ATDP" (5 % 2 = 1).
  for (int i = 0; i < 9; ++i) {
    Main()->MnComboBoxLang->setCurrentIndex(i);
    SetupForm->SetupComboBoxComPort->setCurrentIndex(i % 4);
    SetupForm->SetupComboBoxTone->setCurrentIndex(i % 2);
    Run("CbBtnPhoneClick");
    ASSERT_EQ(dialled.size(), static_cast<size_t>(i + 1));
    EXPECT_EQ(dialled.back().language, languages[i]) << i;
    EXPECT_EQ(dialled.back().port, static_cast<TComPort>(dpCOM1 + i % 4));
    EXPECT_EQ(dialled.back().command, i % 2 ? "ATDP" : "ATDT");
    EXPECT_EQ(dialled.back().number, "555 0101");
  }
  // No port chosen leaves the dialler's port as it was.
  SetupForm->SetupComboBoxComPort->setCurrentIndex(-1);
  Run("CbBtnPhoneClick");
  // The last round had i = 8, and 8 % 4 = 0 had chosen dpCOM1, so that is the port expected once
  // the box has no selection.
  EXPECT_EQ(dialled.back().port, dpCOM1);
  // The page passes any number on unchanged; the dialler checks it.
  ASSERT_TRUE(contacts->Locate("LastName", Variant(std::string("Odd")), {}));
  Run("CbBtnPhoneClick");
  EXPECT_EQ(dialled.back().number, "555;1\n2");
  // Miller has no number, so the message must come instead of a call. The count taken here shows
  // that the dialler was not reached.
  const size_t before = dialled.size();
  ASSERT_TRUE(contacts->Locate("LastName", Variant(std::string("Miller")), {}));
  prompts_.Answer(mrOk, "No Phone number for this Contact");
  Run("CbBtnPhoneClick");
  EXPECT_EQ(dialled.size(), before);
}

// ---------------------------------------------------------------- calendar

namespace {

// The appointments lie on four days in a row, so a chosen day in the middle has rows before and
// after it. Two of them contain "dent" in different letter case for the search test. Like
// kContacts, the text ends without a semicolon.
const char* kCalendar =
    "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('5/9/2004', '09:00:00', 'Early dentist');"
    "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('5/10/2004', '10:00:00', 'Team meeting');"
    "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('5/11/2004', '14:30:00', 'DENTAL check');"
    "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('5/12/2004', '12:15:00', 'Lunch');"
    "INSERT INTO caltasks (DueDate, Task) VALUES ('5/10/2004', 'Taxes');"
    "INSERT INTO caltasks (DueDate, Task) VALUES ('5/12/2004', 'Garden')";

// The colour of a pixel inside the first column of a grid row.
QColor RowColour(TDBGrid* grid, const QImage& image, int row) {
  // The point sampled is 3 pixels from the right edge and 1 from the bottom of the cell, away from
  // the text, so it meets the background. The rectangle is in viewport coordinates while the image
  // was grabbed from the whole grid, so the point is mapped from one to the other.
  QTableView* view = grid->View();
  QRect cell = view->visualRect(view->model()->index(row, 0));
  QPoint at = view->viewport()->mapTo(grid, QPoint(cell.right() - 3, cell.bottom() - 1));
  return image.pixelColor(at);
}

}  // namespace

TEST_F(OrganiserPagesTest, ChosenDayShowsItsAppointmentsOnAndMarksItsRows) {
  Start(kCalendar);
  Main()->MnPageControl->SetActivePageIndex(2);
  Main()->SetCalendarDate(EncodeDate(2004, 5, 10));
  // The condition is never true, so this runs the event loop for the whole time given and lets
  // layout and painting settle before the grid is grabbed.
  PumpUntil([] { return false; }, 5);
  // The list starts at the chosen 5/10 and runs on through later days; "Early dentist" on 5/9 is
  // left out. Row 0 is thus the row of the chosen day and should have the mark colour, while row
  // 1, on 5/11, should not. The tasks work the same way with 5/10 and 5/12.
  EXPECT_EQ(Column(Main()->ClDBGridAppts, 2), (std::vector<std::string>{"Team meeting", "DENTAL check", "Lunch"}));
  const QImage appts = Main()->ClDBGridAppts->grab().toImage();
  const QImage tasks = Main()->ClDBGridTasks->grab().toImage();
  appts.save(QString::fromStdString(folder_.File("appts.png")));
  const QColor mark(221, 215, 176);
  EXPECT_EQ(RowColour(Main()->ClDBGridAppts, appts, 0), mark);
  EXPECT_NE(RowColour(Main()->ClDBGridAppts, appts, 1), mark);
  EXPECT_EQ(RowColour(Main()->ClDBGridTasks, tasks, 0), mark);
  EXPECT_NE(RowColour(Main()->ClDBGridTasks, tasks, 1), mark);
  // Every row's time fits its column whole ("12:15 PM", not "12:15 ..."):
  // the widest cell the grid would draw is no wider than the column.
  {
    QTableView* view = Main()->ClDBGridAppts->View();
    const int time = 1;
    ASSERT_EQ(Column(Main()->ClDBGridAppts, time).back(), FormatDateTime("t", EncodeTime(12, 15, 0, 0)));
    // The call goes through the base class because QTableView redeclares sizeHintForColumn as
    // protected. Its hint includes one pixel for the grid line when that is shown, which is taken
    // off to get the width of the cell alone.
    const int needed = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(time) - (view->showGrid() ? 1 : 0);
    EXPECT_LE(needed, view->columnWidth(time));
  }
  // Pictures for looking at are kept only if the environment names a directory for them; the
  // test's result does not depend on it.
  if (const char* keep = std::getenv("QN_KEEP_PNG")) {
    appts.save(QString::fromStdString(std::string(keep) + "/calendar-appts.png"));
    Main()->grab().save(QString::fromStdString(std::string(keep) + "/calendar-page.png"));
  }
}

TEST_F(OrganiserPagesTest, MonthAndYearNavigation) {
  Start();
  const int last = LastCalendarYear();
  // The first three numbers are the starting date, and the three after the handler are the date
  // expected.
  struct Case {
    int y, m, d;
    const char* handler;
    int ey, em, ed;
  };
  // At the ends of the range the month wraps but the year stays: January 1998 down gives December
  // 1998, and December of the last year up gives January of that same year. The year buttons stop
  // at both ends. A day the new month lacks is cut to its last day: 31 March 2004 down gives 29
  // February, and 29 February 2004 a year up gives 28 February 2005.
  const Case cases[] = {
      {2005, 12, 15, "ClBtnMonthUpClick", 2006, 1, 15},   {2006, 1, 15, "ClBtnMonthDownClick", 2005, 12, 15},
      {1998, 1, 10, "ClBtnMonthDownClick", 1998, 12, 10}, {last, 12, 10, "ClBtnMonthUpClick", last, 1, 10},
      {2004, 3, 31, "ClBtnMonthDownClick", 2004, 2, 29},  {2004, 1, 31, "ClBtnMonthUpClick", 2004, 2, 29},
      {2004, 2, 29, "ClBtnYearUpClick", 2005, 2, 28},     {last, 6, 1, "ClBtnYearUpClick", last, 6, 1},
      {1998, 6, 1, "ClBtnYearDownClick", 1998, 6, 1},     {2000, 6, 1, "ClBtnYearDownClick", 1999, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.handler) + " from " + std::to_string(c.y) + "-" + std::to_string(c.m));
    Main()->SetCalendarDate(EncodeDate(c.y, c.m, c.d));
    // The boxes count from zero, so May is item 4 and the year 2004 is item 6 (2004 - 1998). Both
    // are set by hand so that every case starts with the date and the boxes in agreement.
    Main()->ClComboBoxMonth->setCurrentIndex(c.m - 1);
    Main()->ClComboBoxYear->setCurrentIndex(c.y - 1998);
    Run(c.handler);
    EXPECT_EQ(Main()->CalendarDate(), EncodeDate(c.ey, c.em, c.ed));
    EXPECT_EQ(Main()->ClComboBoxMonth->currentIndex(), c.em - 1);
    EXPECT_EQ(Main()->ClComboBoxYear->currentIndex(), c.ey - 1998);
  }
  Main()->ClComboBoxMonth->setCurrentIndex(3);
  Main()->ClComboBoxMonthChange(nullptr);
  EXPECT_EQ(Main()->ClCalendar->Month(), 4);
  Main()->ClComboBoxYear->setCurrentIndex(2);
  Main()->ClComboBoxYearChange(nullptr);
  EXPECT_EQ(Main()->ClCalendar->Year(), 2000);
}

TEST_F(OrganiserPagesTest, SearchingAppointments) {
  Start(kCalendar);
  Main()->SetCalendarDate(EncodeDate(2004, 5, 12));
  TDataSource* source = DataMod->ClApptsSrc;
  // Cancel and an empty term leave browsing.
  prompts_.CancelInput("Enter Search term");
  // The click itself presses the toggle button in before the term is asked for, so a search that
  // does not start must also let it out again; the isChecked test below covers this.
  Main()->ClBtnSearch->click();
  prompts_.AnswerInput("", "Enter Search term");
  Main()->ClBtnSearch->click();
  EXPECT_EQ(source->DataSet(), DataMod->ClApptsTbl);
  EXPECT_FALSE(Main()->ClBtnSearch->isChecked());
  EXPECT_TRUE(Main()->ClBtnApptDelete->isEnabled());
  EXPECT_EQ(prompts_.Shown()[0].Caption, "Search Appointments");

  // The term matches inside a word and in either letter case. It also finds 5/9, which lies before
  // the chosen 5/12, so a search is not bound to the day shown.
  prompts_.AnswerInput("dent", "Enter Search term");
  Main()->ClBtnSearch->click();
  EXPECT_EQ(source->DataSet(), DataMod->ClQuery);
  EXPECT_TRUE(Main()->ClBtnSearch->isChecked());
  // These controls act on the day's table, which the grid does not show during a search, so they
  // are off until the search ends.
  for (QWidget* w : std::initializer_list<QWidget*>{Main()->ClBtnApptAdd, Main()->ClBtnApptDelete,
                                                    Main()->ClBtnApptEdit, Main()->ClBtnMonthUp,
                                                    Main()->ClComboBoxYear, Main()->ClCalendar})
    EXPECT_FALSE(w->isEnabled());
  std::vector<std::string> found;
  for (DataMod->ClQuery->First(); !DataMod->ClQuery->Eof(); DataMod->ClQuery->Next())
    found.push_back(DataMod->ClQuery->FieldByName("Appt")->AsString());
  // The order of the results is not part of this test, so they are sorted before the comparison.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"DENTAL check", "Early dentist"}));
  // The grid deletes nothing while it shows results.
  TypeKey(Main()->ClDBGridAppts->View(), Qt::Key_Delete);
  Main()->ClDBGridAppts->OnDblClick(Main()->ClDBGridAppts);
  // No answer was queued for the Delete key or the double click, because neither may ask anything
  // during a search. This second click on the button ends the search and closes the query.
  Main()->ClBtnSearch->click();
  EXPECT_EQ(source->DataSet(), DataMod->ClApptsTbl);
  EXPECT_FALSE(DataMod->ClQuery->Active());
  EXPECT_TRUE(Main()->ClCalendar->isEnabled());
  EXPECT_EQ(Column(Main()->ClDBGridAppts, 2), std::vector<std::string>{"Lunch"});
}

// Leaving a search shows the day's rows again at once, and a row clicked
// then is the one the buttons act on: the delete question names it. The
// search finds rows before the day and after it; the day has more rows than
// the search found, and the grid holds fewer rows than the day has.
TEST_F(OrganiserPagesTest, LeavingASearchShowsTheDayAndAClickActsOnTheRowShown) {
  std::string sql;
  auto appt = [&sql](const char* date, int hour, const std::string& text) {
    // A semicolon goes before each statement except the first, so the text never starts with an
    // empty one. Hours are padded to two digits: 8 becomes "08:00:00" and 16 stays "16:00:00".
    sql += std::string(sql.empty() ? "" : ";") + "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('" + date +
           "', '" + (hour < 10 ? "0" : "") + std::to_string(hour) + ":00:00', '" + text + "')";
  };
  appt("12/16/2025", 9, "Dentist");
  appt("12/1/2026", 9, "Dentist again");
  // Nine meetings, from 8 to 16 o'clock, make up the day. The three "Dentist" rows lie before and
  // after it, and the fifteen "Later" rows give the grid enough to fill itself with below the day.
  for (int hour = 8; hour <= 16; ++hour) appt("12/17/2026", hour, "Meeting " + std::to_string(hour));
  appt("1/5/2027", 10, "Dentist at last");
  for (int day = 6; day <= 20; ++day) appt(("1/" + std::to_string(day) + "/2027").c_str(), 9, "Later");
  Start(sql);
  Main()->MnPageControl->SetActivePageIndex(2);
  const TDateTime day = EncodeDate(2026, 12, 17);
  Main()->SetCalendarDate(day);
  PumpUntil([] { return false; }, 5);
  TDBGrid* grid = Main()->ClDBGridAppts;
  // The number of rows depends on the grid's height on the machine, so it is measured and not
  // assumed. The bounds after it make sure that there are rows enough to click and that not
  // everything fits at once.
  const int held = static_cast<int>(ShownRows(grid).size());
  ASSERT_GE(held, 5);
  ASSERT_LT(held, 20);
  auto time = [](int hour) { return FormatDateTime("t", EncodeTime(static_cast<uint16_t>(hour), 0, 0, 0)); };
  // The day's rows from its first on, as many as the grid holds.
  std::vector<std::string> dayRows;
  for (int hour = 8; hour <= 16; ++hour)
    dayRows.push_back(DateToStr(day) + " | " + time(hour) + " | Meeting " + std::to_string(hour));
  for (int d = 5; d <= 20; ++d)
    dayRows.push_back(DateToStr(EncodeDate(2027, 1, static_cast<uint16_t>(d))) + " | " + time(d == 5 ? 10 : 9) +
                      " | " + (d == 5 ? "Dentist at last" : "Later"));
  // Before this cut the list has 9 meetings and 16 rows of 2027, 25 in all. The measured number is
  // below 20, so the resize always shortens the list and never adds blank entries.
  dayRows.resize(static_cast<size_t>(held));
  ASSERT_EQ(ShownRows(grid), dayRows);

  prompts_.AnswerInput("dentist", "Enter Search term");
  Main()->ClBtnSearch->click();
  ASSERT_EQ(ShownRows(grid).size(), 3u);
  // Clicking the last result puts the search's own cursor on row 2 before the search is left. That
  // position must not carry over to the day's rows.
  ClickRow(grid, 2);
  Main()->ClBtnSearch->click();
  EXPECT_EQ(ShownRows(grid), dayRows);
  // A click on the fourth row, then "Delete": the question names that row.
  ClickRow(grid, 3);
  // Rows count from zero and the day starts at 8 o'clock, so row 3 is 8 + 3 = 11, "Meeting 11". By
  // the same sum the click on row 8 further down must reach "Meeting 16".
  EXPECT_EQ(DataMod->ClApptsTbl->FieldByName("Appt")->AsString(), "Meeting 11");
  // The question is cancelled, so the row stays and the same list can be compared again
  // afterwards.
  prompts_.Answer(mrCancel, "Are you sure you want to delete this Appointment\r\nfor " + time(11) + ", " +
                                DateToStr(day) + " ?");
  Run("ClBtnApptDeleteClick");
  EXPECT_EQ(prompts_.Shown().back().Text,
            "Are you sure you want to delete this Appointment\r\nfor " + time(11) + ", " + DateToStr(day) + " ?");
  // The same day chosen again shows the same rows.
  Main()->SetCalendarDate(day);
  EXPECT_EQ(ShownRows(grid), dayRows);
  ClickRow(grid, 8);
  EXPECT_EQ(DataMod->ClApptsTbl->FieldByName("Appt")->AsString(), "Meeting 16");
}

TEST_F(OrganiserPagesTest, TasksAndAppointmentsAddedEditedAndDeleted) {
  Start();
  Main()->SetCalendarDate(EncodeDate(2004, 5, 10));
  prompts_.Answer(mrOk, "Must select a Task to delete!");
  Run("ClBtnTaskDeleteClick");
  prompts_.Answer(mrOk, "Must select an Appointment to delete!");
  Run("ClBtnApptDeleteClick");
  RunWithDialog("ClBtnTaskAddClick", "ClTasksForm", [](QWidget* d) {
    EXPECT_EQ(static_cast<TForm*>(d)->Caption(), "  Add new Task");
    TypeText(Child<QWidget>(d, "DBEditTask"), "Taxes");
    Child<TButton>(d, "ClTasksBtnOk")->click();
  });
  // Both edit dialogs are left by Cancel, so the task and the appointment must still read as they
  // were added when the columns are compared below.
  RunWithDialog("ClBtnTaskEditClick", "ClTasksForm", [](QWidget* d) {
    EXPECT_EQ(static_cast<TForm*>(d)->Caption(), "  Edit this Task");
    Child<TButton>(d, "ClTasksBtnCancel")->click();
  });
  RunWithDialog("ClBtnApptAddClick", "ClApptsForm", [](QWidget* d) {
    EXPECT_EQ(static_cast<TForm*>(d)->Caption(), "  Add Appointment");
    TypeText(Child<QWidget>(d, "ClApptsEditAppt"), "Dentist");
    Child<TButton>(d, "ClApptsBtnOk")->click();
  });
  RunWithDialog("ClBtnApptEditClick", "ClApptsForm", [](QWidget* d) {
    EXPECT_EQ(static_cast<TForm*>(d)->Caption(), "  Edit this Appointment");
    Child<TButton>(d, "ClApptsBtnCancel")->click();
  });
  EXPECT_EQ(Column(Main()->ClDBGridTasks, 1), std::vector<std::string>{"Taxes"});
  EXPECT_EQ(Column(Main()->ClDBGridAppts, 2), std::vector<std::string>{"Dentist"});
  // A double click on a task asks to delete it.
  prompts_.Answer(mrCancel, "Are you sure you want to delete the Task\r\n\r\n\"Taxes\" ?");
  Main()->ClDBGridTasks->OnDblClick(Main()->ClDBGridTasks);
  prompts_.Answer(mrYes, "Are you sure you want to delete the Task");
  TypeKey(Main()->ClDBGridTasks->View(), Qt::Key_Delete);
  EXPECT_EQ(DataMod->ClTasksTbl->RecordCount(), 0);
  // The question names the time as the grid shows it.
  const std::string shownTime = Main()->ClDBGridAppts->CellText(0, 1);
  // No time was typed when the appointment was added, so 8 o'clock is what a new one starts with.
  EXPECT_EQ(shownTime, FormatDateTime("t", EncodeTime(8, 0, 0, 0)));
  prompts_.Answer(mrYes, "Are you sure you want to delete this Appointment\r\nfor " + shownTime + ", " +
                             DateToStr(EncodeDate(2004, 5, 10)) + " ?");
  Main()->ClDBGridAppts->OnDblClick(Main()->ClDBGridAppts);
  // With the filter off the count covers the whole table, so zero means that the appointment is
  // really gone and not just hidden by the chosen day.
  DataMod->ClApptsTbl->SetFiltered(false);
  EXPECT_EQ(DataMod->ClApptsTbl->RecordCount(), 0);
}

// "Edit" with no row to edit says so, as "Delete" does, and opens no
// dialog: the dialog over no row would make a new one. The last case empties
// the contact book first (the note case needs a contact without notes).
TEST_F(OrganiserPagesTest, EditWithNoRowSaysSoAndMakesNoRecord) {
  Start(kContacts);
  ASSERT_TRUE(DataMod->CbContTbl->Locate("LastName", Variant(std::string("Nolan")), {}));
  // The rows are deleted through the table itself, because the page's delete button refuses a
  // contact that has notes, as Miller does here.
  auto emptyContactBook = [] {
    TQdbTable* contacts = DataMod->CbContTbl;
    while (!contacts->IsEmpty()) contacts->Delete();
    contacts->Refresh();
  };
  struct Case {
    const char* handler;
    const char* shown;
    TDataSet* table;
    std::function<void()> before;
  };
  // The contact case must stay last, since it empties the book and the note case needs Nolan as
  // the current contact. The tasks, web marks and appointments are empty from the start, because
  // kContacts fills none of them.
  const Case cases[] = {
      {"CbBtnNoteEditClick", "Must select a Note to edit!", DataMod->CbNotesTbl, nullptr},
      {"ClBtnTaskEditClick", "Must select a Task to edit!", DataMod->ClTasksTbl, nullptr},
      {"WmBtnEditClick", "Must select a Webmark to edit!", DataMod->WebMarksTbl, nullptr},
      {"ClBtnApptEditClick", "Must select an Appointment to edit!", DataMod->ClApptsTbl, nullptr},
      {"CbBtnEditClick", "Must select a Contact to edit!", DataMod->CbContTbl, emptyContactBook},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    if (c.before) c.before();
    // A dialog that opens all the same is closed, and named.
    std::string opened;
    // An unwanted dialog would hold the handler in its modal loop and hang the test. The timer
    // still fires inside that loop, closes the dialog and keeps its caption for the failure text.
    // The cast leaves modal windows that are not a TForm alone.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&opened] {
      if (auto* dialog = dynamic_cast<TForm*>(QApplication::activeModalWidget())) {
        opened = dialog->Caption();
        dialog->Close();
      }
    });
    watch.start(10);
    prompts_.Answer(mrOk, c.shown);
    Run(c.handler);
    watch.stop();
    EXPECT_EQ(opened, "");
    EXPECT_EQ(prompts_.Shown().back().Text, c.shown);
    EXPECT_EQ(prompts_.Shown().back().Type, mtInformation);
    // No record and the browse state together show that no new row was stored and that none was
    // left half made.
    EXPECT_EQ(c.table->RecordCount(), 0);
    EXPECT_EQ(c.table->State(), dsBrowse);
  }
}

// ---------------------------------------------------------------- web marks

namespace {

const char* kWebMarks =
    "INSERT INTO webmarks (Category, Name, URL, Notes) VALUES ('News', 'Paper', 'www.paper.example', 'daily');"
    "INSERT INTO webmarks (Category, Name, URL, Notes) VALUES ('Tools', 'Mirror', 'ftp.mirror.example', "
    "'kept for the Zebra project')";

// A stand-in xdg-open first on PATH that writes its arguments, one a line,
// to a file named by the environment.
class TStubOpener {
 public:
  // The folder name is joined without a separator, so dir must end in a slash. From here until the
  // destructor runs the stub is found before an installed opener, while the rest of PATH stays in
  // reach for the shell and mv.
  explicit TStubOpener(const std::string& dir) : dir_(dir + "bin"), out_(dir + "opened.txt") {
    fs::create_directories(dir_);
    const std::string stub = dir_ + "/xdg-open";
    // The script writes the number of arguments and then each one on its own line; the number
    // tells one argument with spaces from several. It writes to a second name and renames it, so
    // the result file is complete as soon as it exists. The unnamed stream closes at the end of
    // the statement, before the script can be run.
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$QN_OPENED.tmp\" && mv \"$QN_OPENED.tmp\" "
                           "\"$QN_OPENED\"\n";
    fs::permissions(stub, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
    setenv("QN_OPENED", out_.c_str(), 1);
  }
  // The old PATH is put back whatever the test has set in the meantime, so a test may replace PATH
  // freely while this object lives.
  ~TStubOpener() {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("QN_OPENED");
  }
  // The arguments of the next run (waited for), without the count line.
  std::vector<std::string> Opened() {
    // The opener runs as a separate process, so its file may come after the handler has returned.
    // If nothing comes within 30 seconds the result is empty and the caller's comparison fails.
    // The first entry is the argument count, "1" for a single address.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(out_) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    std::vector<std::string> lines;
    std::istringstream in(ReadAll(out_));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    // Removing the file makes the next call wait for the next run and keeps it from reading this
    // one again.
    fs::remove(out_);
    return lines;
  }

 private:
  std::string dir_, out_, oldPath_;
};

}  // namespace

TEST(WebMarkAddress, SchemesAndProxyPrefix) {
  struct Case {
    const char* url;
    const char* proxy;
    const char* opened;
  };
  const Case cases[] = {
      {"www.example.com", "", "http://www.example.com"},
      {"ftp.example.com", "", "ftp://ftp.example.com"},
      {"http://example.com/a", "", "http://example.com/a"},
      {"HTTP://EXAMPLE.COM/", "", "HTTP://EXAMPLE.COM/"},
      {"https://secure.example/", "", "https://secure.example/"},
      {"Ftp://files.example/", "", "Ftp://files.example/"},
      {"javascript:alert(1)", "", "http://javascript:alert(1)"},
      {"http://example.com/a", "http://proxy.example/?u=", "http://proxy.example/?u=http://example.com/a"},
      {"www.example.com", "https://archive.example/web/", "https://archive.example/web/http://www.example.com"},
  };
  for (const Case& c : cases) EXPECT_EQ(WebMarkAddress(c.url, c.proxy), c.opened) << c.url;
}

TEST_F(OrganiserPagesTest, OpeningAWebMarkGivesTheOpenerOneUnchangedArgument) {
  Start(kWebMarks);
  TStubOpener opener(folder_.Dir());
  TQdbTable* marks = DataMod->WebMarksTbl;
  ASSERT_TRUE(marks->Locate("Name", Variant(std::string("Paper")), {}));
  Main()->CmBxProxy->setEditText("");
  Main()->WmDBGridDblClick(nullptr);
  EXPECT_EQ(opener.Opened(), (std::vector<std::string>{"1", "http://www.paper.example"}));
  // The address holds a space, quotes, a semicolon and two forms of command substitution. A shell
  // would split it and run the touch commands; passed directly, it reaches the opener as one
  // argument, which the count "1" confirms.
  const std::string nasty = "www.a.example/x y'\";$(touch pwned)`touch pwned2`&b=1|c";
  marks->Edit();
  marks->FieldByName("URL")->SetAsString(nasty);
  marks->Post();
  Main()->CmBxProxy->setEditText("http://proxy.example/?u=");
  Main()->WmDBGridDblClick(nullptr);
  EXPECT_EQ(opener.Opened(), (std::vector<std::string>{"1", "http://proxy.example/?u=http://" + nasty}));
  EXPECT_FALSE(fs::exists(folder_.File("pwned")));
  EXPECT_FALSE(fs::exists(folder_.File("pwned2")));

  // An opener that finds no program for web pages (xdg-open on a machine
  // without a browser) is said so once it ends.
  const std::string lone = folder_.File("lone");
  fs::create_directories(lone);
  // This opener fails with status 3 and a message on its error output. It takes the first place on
  // a PATH that leaves out the earlier stub but still has the system directories.
  std::ofstream(lone + "/xdg-open") << "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
  fs::permissions(lone + "/xdg-open", fs::perms::owner_all);
  setenv("PATH", (lone + ":/usr/bin:/bin").c_str(), 1);
  prompts_.Answer(mrOk, "No program that opens web pages is installed: http://proxy.example/?u=http://www.a.example");
  Main()->WmDBGridDblClick(nullptr);
  // The failure is known only when the opener's process ends, after the handler has returned. The
  // loop therefore keeps handling events until the queued answer has been used, for at most 60
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (prompts_.Unused() > 0 && std::chrono::steady_clock::now() < deadline)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(prompts_.Unused(), 0u) << "the message came";

  // Without any opener the user is told so.
  setenv("PATH", folder_.File("nothing-here").c_str(), 1);
  // PATH now names a directory that was never made, so no xdg-open can be found there at all, and
  // the message is a different one from that of an opener that fails.
  prompts_.Answer(mrOk, "No browser opener is available");
  Main()->WmDBGridDblClick(nullptr);
}

TEST_F(OrganiserPagesTest, SearchingWebMarksAndOpeningAResult) {
  Start(kWebMarks);
  Main()->MnPageControl->SetActivePageIndex(4);
  PumpUntil([] { return false; }, 5);
  TStubOpener opener(folder_.Dir());
  // The term is in lower case and the note has "Zebra", so this also checks that letter case does
  // not matter.
  prompts_.AnswerInput("zebra", "Enter Search term");
  Main()->WmBtnSearch->click();
  EXPECT_EQ(prompts_.Shown().back().Caption, "Search Webmarks");
  EXPECT_EQ(DataMod->WebMarksSrc->DataSet(), DataMod->WmQuery);
  EXPECT_FALSE(Main()->WmBtnAdd->isEnabled());
  EXPECT_FALSE(Main()->WmComboBoxSort->isEnabled());
  EXPECT_EQ(DataMod->WmQuery->RecordCount(), 1);
  EXPECT_EQ(DataMod->WmQuery->FieldByName("Name")->AsString(), "Mirror");
  Main()->CmBxProxy->setEditText("");
  // During a search the double click must open the row of the query and not the current row of the
  // table behind it; the address of Mirror below shows which one was taken.
  Main()->WmDBGridDblClick(nullptr);
  EXPECT_EQ(opener.Opened(), (std::vector<std::string>{"1", "ftp://ftp.mirror.example"}));
  Main()->WmBtnSearch->click();
  EXPECT_EQ(DataMod->WebMarksSrc->DataSet(), DataMod->WebMarksTbl);
  EXPECT_TRUE(Main()->WmBtnAdd->isEnabled());
  // The grid shows every mark again, and a click acts on the row clicked.
  const std::vector<std::string> shown = ShownRows(Main()->WmDBGrid);
  ASSERT_EQ(shown.size(), 2u);
  // The comparison stops after the second column, since the columns that follow are not of
  // interest here. "News | Paper " is 4 + 3 + 5 + 1 = 13 characters, and the last space shows that
  // the name ends there.
  EXPECT_EQ(shown[0].substr(0, 13), "News | Paper ");
  EXPECT_EQ(shown[1].substr(0, 15), "Tools | Mirror ");
  ClickRow(Main()->WmDBGrid, 0);
  EXPECT_EQ(DataMod->WebMarksTbl->FieldByName("Name")->AsString(), "Paper");
}

// A search term longer than the search parameter holds is refused with a
// plain message and both pages stay browsing; the longest that fits is
// searched.
TEST_F(OrganiserPagesTest, ASearchTermTooLongIsRefusedAndThePageStaysAsItWas) {
  Start(kWebMarks);
  // Both pages have the same search behaviour, so one set of steps runs on the button, source,
  // table, query and add button of each.
  struct Page {
    TSpeedButton* button;
    TDataSource* source;
    TDataSet* table;
    TQdbQuery* query;
    QWidget* add;
  };
  const Page pages[] = {
      {Main()->WmBtnSearch, DataMod->WebMarksSrc, DataMod->WebMarksTbl, DataMod->WmQuery, Main()->WmBtnAdd},
      {Main()->ClBtnSearch, DataMod->ClApptsSrc, DataMod->ClApptsTbl, DataMod->ClQuery, Main()->ClBtnApptAdd},
  };
  for (const Page& page : pages) {
    // Two prompts follow each other here, first the input and then the refusal, so both answers
    // are queued before the click. 253 is one more than the limit.
    prompts_.AnswerInput(std::string(253, 'z'), "Enter Search term");
    prompts_.Answer(mrOk, "at most 252 characters (it has 253)");
    page.button->click();
    EXPECT_EQ(page.source->DataSet(), page.table);
    EXPECT_FALSE(page.button->isChecked());
    EXPECT_TRUE(page.add->isEnabled());

    prompts_.AnswerInput(std::string(252, 'z'), "Enter Search term");
    page.button->click();
    EXPECT_EQ(page.source->DataSet(), page.query);
    EXPECT_TRUE(page.query->Active());
    // A search without hits is still a search: the query stays open and the page shows its empty
    // result until the button is clicked again. That last click is needed to bring the page back
    // to browsing.
    EXPECT_EQ(page.query->RecordCount(), 0);
    page.button->click();
    EXPECT_EQ(page.source->DataSet(), page.table);
  }
}

TEST_F(OrganiserPagesTest, WebMarksAddedSortedAndDeleted) {
  Start();
  prompts_.Answer(mrOk, "No entry to delete!");
  Run("WmBtnDeleteClick");
  RunWithDialog("WmBtnAddClick", "WmEntryForm", [](QWidget* d) {
    EXPECT_EQ(static_cast<TForm*>(d)->Caption(), "  Add a Webmark");
    auto* form = static_cast<TWmEntryForm*>(d);
    TypeText(form->WmEntEditName, "Zed");
    // Return in the name field must move on to the next field. If it pressed the default button,
    // the form would close before the address was typed.
    TypeKey(form->WmEntEditName, Qt::Key_Return, "\r");  // to the address, not OK
    EXPECT_TRUE(form->isVisible());
    TypeText(form->WmEntEditAddress, "www.zed.example");
    Child<TButton>(d, "WmEntBtnOK")->click();
  });
  RunWithDialog("WmBtnAddClick", "WmEntryForm", [](QWidget* d) {
    auto* form = static_cast<TWmEntryForm*>(d);
    TypeText(form->WmEntEditName, "Abe");
    TypeText(form->WmEntEditAddress, "www.abe.example");
    TypeText(form->WmEntEditCategory, "Z");
    Child<TButton>(d, "WmEntBtnOK")->click();
  });
  TQdbTable* marks = DataMod->WebMarksTbl;
  // This is the order before any sort item has been chosen. "Zed" was added first and without a
  // category, so the name order checked below cannot come from the order of entry.
  EXPECT_EQ(marks->IndexName(), "wmcategory");
  Main()->MnPageControl->SetActivePageIndex(4);
  Main()->WmComboBoxSort->setCurrentIndex(0);
  Main()->WmComboBoxSortChange(nullptr);
  EXPECT_EQ(marks->IndexName(), "wmname");
  EXPECT_EQ(Column(Main()->WmDBGrid, 1), (std::vector<std::string>{"Abe", "Zed"}));
  Main()->WmComboBoxSort->setCurrentIndex(1);
  Main()->WmComboBoxSortChange(nullptr);
  EXPECT_EQ(marks->IndexName(), "wmaddress");
  marks->First();
  prompts_.Answer(mrNo, "Are you sure you want to delete\r\nAbe ?");
  TypeKey(Main()->WmDBGrid->View(), Qt::Key_Delete);
  EXPECT_EQ(prompts_.Shown().back().Buttons, mbYesNo);
  prompts_.Answer(mrYes, "Abe");
  Run("WmBtnDeleteClick");
  EXPECT_EQ(Column(Main()->WmDBGrid, 1), std::vector<std::string>{"Zed"});
}

TEST_F(OrganiserPagesTest, ProxyEntriesAreAddedDeletedAndKeptAcrossARestart) {
  Start();
  TComboBox* proxies = Main()->CmBxProxy;
  proxies->setEditText("http://proxy.example/?u=");
  Main()->CmBxProxyExit(nullptr);
  proxies->setEditText("HTTP://PROXY.EXAMPLE/?U=");  // already there, in another case
  Main()->CmBxProxyExit(nullptr);
  proxies->setEditText("https://archive.example/web/");
  Main()->CmBxProxyExit(nullptr);
  proxies->setEditText("https://gone.example/");
  Main()->CmBxProxyExit(nullptr);
  // Four texts were entered, but the second differs from the first in letter case alone and is not
  // added, so three remain.
  ASSERT_EQ(proxies->count(), 3);
  proxies->setEditText("HTTPS://GONE.EXAMPLE/");
  // Deleting also matches without regard to letter case, which takes the count to two. The next
  // text is not in the list, so deleting it changes nothing.
  Run("BtnDelProxyClick");
  proxies->setEditText("not an entry");
  Run("BtnDelProxyClick");
  ASSERT_EQ(proxies->count(), 2);
  Restart();
  // The box from before the restart is gone with the old application. The two entries read here
  // must have come back from what was stored on closing or earlier.
  proxies = Main()->CmBxProxy;
  ASSERT_EQ(proxies->count(), 2);
  EXPECT_EQ(FromQString(proxies->itemText(0)), "http://proxy.example/?u=");
  EXPECT_EQ(FromQString(proxies->itemText(1)), "https://archive.example/web/");
}

// ---------------------------------------------------------------- reference documents

namespace {

std::vector<std::string> DocumentNames(TMnForm* main) {
  std::vector<std::string> names;
  for (int i = 0; i < main->RfCmBxDocs->count(); ++i) names.push_back(FromQString(main->RfCmBxDocs->itemText(i)));
  return names;
}

// The settings are kept as one record in the same table as the documents. The document dialogs
// move that table to other records, so once they end the filter must be back on "SetupRecord" and
// no edit left open. Run this after each of them.
void ExpectSettingsRecord() {
  TQdbTable* refdocs = DataMod->RefDocTbl;
  EXPECT_EQ(refdocs->Filter(), "RecordName = 'SetupRecord'");
  EXPECT_EQ(refdocs->State(), dsBrowse);
  refdocs->First();
  EXPECT_EQ(refdocs->FieldByName("RecordName")->AsString(), "SetupRecord");
  EXPECT_EQ(SetupForm->Line(setup_line::FontName), "Times New Roman");
}

}  // namespace

TEST_F(OrganiserPagesTest, ReferenceDocumentsAddedRenamedAndDeleted) {
  Start();
  RunWithDialog("BtnRefDocFileClick", "RefDocFileForm", [this](QWidget* d) {
    auto* form = static_cast<TRefDocFileForm*>(d);
    EXPECT_EQ(form->Caption(), "    Reference Document File Maintenance");
    EXPECT_FALSE(form->BtnOK->isEnabled());
    EXPECT_TRUE(form->DBRichedit1->ReadOnly());
    form->BtnAdd->click();
    EXPECT_TRUE(form->ChangeMode());
    EXPECT_FALSE(form->BtnAdd->isEnabled());
    // An empty name is refused and the dialog stays in its change mode, so the name can be typed
    // next without pressing Add again.
    prompts_.Answer(mrOk, "Must enter a Document Name");
    form->BtnOK->click();
    EXPECT_TRUE(form->ChangeMode());
    TypeText(form->DBEdit1, "A");
    TypeText(form->DBRichedit1, "Alpha text");
    form->BtnOK->click();
    EXPECT_FALSE(form->ChangeMode());
    EXPECT_EQ(DocumentNames(Main()), std::vector<std::string>{"A"});

    // A second "A", and the settings record's name, are refused.
    for (const char* name : {"A", "SetupRecord"}) {
      // A refused name keeps the new record open (dsInsert) for correction; Cancel then drops it,
      // so the list of names stays as it was. "SetupRecord" is refused because a document of that
      // name would clash with the settings in the shared table.
      form->BtnAdd->click();
      TypeText(form->DBEdit1, name);
      prompts_.Answer(mrOk, std::string("There is already a document with the name \"") + name + "\"");
      form->BtnOK->click();
      EXPECT_TRUE(form->ChangeMode());
      EXPECT_EQ(DataMod->RefDocTbl->State(), dsInsert);
      form->BtnCancel->click();
      EXPECT_FALSE(form->ChangeMode());
    }
    EXPECT_EQ(DocumentNames(Main()), std::vector<std::string>{"A"});

    form->BtnEdit->click();
    form->DBEdit1->setFocus();
    // Everything is selected first so that the typed "B" replaces the old name and is not added to
    // it.
    form->DBEdit1->selectAll();
    TypeText(form->DBEdit1, "B");
    form->BtnOK->click();
    // The box on the main page gains the new name and keeps the old one after a rename, while the
    // table has a single record. Deleting B later takes just B from the box.
    EXPECT_EQ(DocumentNames(Main()), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(DataMod->RefDocTbl->RecordCount(), 1);
    // Searching backwards from position 0 can match at the start alone, so this asks whether the
    // stored text begins as rich text, although plain characters were typed.
    EXPECT_EQ(DataMod->RefDocTbl->FieldByName("Memo1")->AsString().rfind("{\\rtf", 0), 0u);

    prompts_.Answer(mrCancel, "Are you sure you want to delete \r\nB ?");
    form->BtnDelete->click();
    prompts_.Answer(mrYes, "Are you sure you want to delete \r\nB ?");
    form->BtnDelete->click();
    // The count is zero although the settings record is still in the table, so the dialog's view
    // of the table leaves that record out.
    EXPECT_EQ(DataMod->RefDocTbl->RecordCount(), 0);
    EXPECT_EQ(DocumentNames(Main()), std::vector<std::string>{"A"});
    form->BtnExit->click();
  });
  ExpectSettingsRecord();
}

// A document's name the table cannot hold is refused at OK with words, the
// name kept as typed and nothing stored; the document's text keeps every
// character (rich text writes those the code page lacks as \uN).
TEST_F(OrganiserPagesTest, ADocumentNameTheTableCannotHoldIsRefusedAndItsTextKeepsEveryCharacter) {
  Start();
  // Each character is sent as the text of a key press, so letters that no key code stands for can
  // be typed too. The key code is the same throughout, since the text carries the character.
  const auto typeCharacters = [](QWidget* w, const char* utf8) {
    const QString text = QString::fromUtf8(utf8);
    for (qsizetype i = 0; i < text.size(); ++i) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, text.mid(i, 1));
      QApplication::sendEvent(w, &press);
    }
  };
  RunWithDialog("BtnRefDocFileClick", "RefDocFileForm", [&](QWidget* d) {
    auto* form = static_cast<TRefDocFileForm*>(d);
    form->BtnAdd->click();
    form->DBRichedit1->setFocus();
    // The "d" is written as \x64 because a plain d after \xB3 would be read as one more
    // hexadecimal digit of that escape.
    typeCharacters(form->DBRichedit1, "\xC5\x81\xC3\xB3\x64\xC5\xBA");
    form->DBEdit1->setFocus();
    typeCharacters(form->DBEdit1, "Dvo\xC5\x99\xC3\xA1k");
    const std::string told = FileNameFromUtf8("'Dvo\xC5\x99\xC3\xA1k' cannot be stored in a table's texts");
    // Told as the name is left for the text, and again at OK.
    prompts_.Answer(mrOk, told);
    // Moving the focus to the text makes the name field check itself. It refuses, takes the focus
    // back, and leaves the typed name in place.
    form->DBRichedit1->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), form->DBEdit1);
    prompts_.Answer(mrOk, told);
    form->BtnOK->click();
    EXPECT_TRUE(form->ChangeMode());
    EXPECT_EQ(DataMod->RefDocTbl->State(), dsInsert);
    EXPECT_EQ(form->DBEdit1->text(), QString::fromUtf8("Dvo\xC5\x99\xC3\xA1k"));
    EXPECT_EQ(QApplication::focusWidget(), form->DBEdit1);
    EXPECT_TRUE(DocumentNames(Main()).empty());
    form->DBEdit1->selectAll();
    typeCharacters(form->DBEdit1, "Dvor\xC3\xA1k");
    form->BtnOK->click();
    EXPECT_FALSE(form->ChangeMode());
    // The accepted name is held with one byte for each character, so its accented letter is the
    // single byte E1 and not the two bytes of UTF-8.
    EXPECT_EQ(DocumentNames(Main()), std::vector<std::string>{"Dvor\xE1k"});
    EXPECT_EQ(DataMod->RefDocTbl->FieldByName("RecordName")->AsString(), "Dvor\xE1k");
    const std::string rtf = DataMod->RefDocTbl->FieldByName("Memo1")->AsString();
    EXPECT_NE(rtf.find("\\u321?"), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("\\u378?"), std::string::npos) << rtf;
    form->BtnExit->click();
  });
  ExpectSettingsRecord();
}

TEST_F(OrganiserPagesTest, ADocumentWithAQuoteIsShownAndCopiedToANewPage) {
  // Rich text, plain text and damaged rich text, loaded as stored rows
  // beside the settings record.
  folder_.Sql("DELETE FROM refdocs");
  std::string settings;
  // The load file has one record on each line, so the line breaks inside the settings memo are
  // written as the two characters \r or \n.
  for (char c : JoinMemoLines(SeedSettings())) settings += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  const std::string rows = folder_.File("docs.rows");
  // Fields are separated by a tab, and a backslash is doubled in the file, which is why four stand
  // in the source. The unnamed stream is closed at the end of this statement, before the file is
  // loaded.
  std::ofstream(rows) << "RecordName\tMemo1\n"
                      << "SetupRecord\t" << settings << "\n"
                      << "Bob's notes\t{\\\\rtf1\\\\ansi {\\\\b Bold} plain\\\\par}\n"
                      << "Bob\tjust plain words\n"
                      << "Bob*\t{\\\\rtf1 {\\\\b broken\n";
  Qdb("load '" + folder_.File("Data/refdocs") + "' '" + rows + "'");
  q_ = std::make_unique<TQuillion>();
  std::vector<std::string> names = DocumentNames(Main());
  // The names are compared in sorted order, since the order in the box is not what this checks.
  // "SetupRecord" must not be among them.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Bob", "Bob's notes", "Bob*"}));
  // The three names share their beginning, so choosing one by a loose match would show the wrong
  // document. The apostrophe in the first must also survive being looked up, where texts may stand
  // in single quotes.
  struct Case {
    const char* name;
    const char* text;
  };
  // A name ending in "*" selects only itself.
  const Case cases[] = {{"Bob's notes", "Bold plain"}, {"Bob", "just plain words"}, {"Bob*", "broken"}};
  auto choose = [this](const char* name) {
    Main()->RfCmBxDocs->setCurrentIndex(Main()->RfCmBxDocs->findText(QString::fromLatin1(name)));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    choose(c.name);
    RunWithDialog("RfBtnDocSrchClick", "RefDocForm", [&c](QWidget* d) {
      auto* viewer = static_cast<TRefDocForm*>(d);
      EXPECT_EQ(viewer->Caption(), "    Display Reference Documents");
      EXPECT_EQ(viewer->DBText1->Text(), c.name);
      EXPECT_EQ(viewer->DBRicheditRefDoc->Text().find(c.text) != std::string::npos, true)
          << viewer->DBRicheditRefDoc->Text();
      EXPECT_TRUE(viewer->DBRicheditRefDoc->ReadOnly());
      viewer->BtnExit->click();
    });
    ExpectSettingsRecord();
  }
  const int pages = Main()->DocumentCount();
  // This text stands in the page that is open now. The copy must go to a page of its own, which
  // the count one higher shows.
  Main()->RichEdit->setPlainText("keep me");
  choose("Bob's notes");
  RunWithDialog("RfBtnDocSrchClick", "RefDocForm", [](QWidget* d) {
    // The copy button ends the dialog by itself, so no click on Exit follows.
    static_cast<TRefDocForm*>(d)->BtnCopy->click();
  });
  EXPECT_EQ(Main()->DocumentCount(), pages + 1);
  EXPECT_EQ(Main()->MnPageControl->ActivePageIndex(), 0);
  EXPECT_EQ(FromQString(Main()->RichEdit->toPlainText()).find("Bold plain"), 0u);
  ExpectSettingsRecord();
  // Closing asks about the new document.
  prompts_.Answer(mrNo, "has been changed");
}

// ------------------------------------------------------------ print buttons

TEST_F(OrganiserPagesTest, PrintButtonsRunTheirDialogs) {
  // The three texts are joined with semicolons because none of them ends with one.
  Start(std::string(kContacts) + ";" + kCalendar + ";" + kWebMarks);
  // Each report prints where the print dialog says: here a PDF file named
  // there, as on a machine without a printer.
  const std::string pdf = folder_.File("printed.pdf");
  Main()->SetCalendarDate(EncodeDate(2004, 5, 11));
  // Cancelled, the dialog stays and nothing is printed.
  prompts_.AnswerPrint(false);
  RunWithDialog("ClBtnPrintClick", "CalPrtForm", [](QWidget* d) {
    auto* form = static_cast<TCalPrtForm*>(d);
    form->BtnPrint->click();
    // A result of mrNone means that the dialog is still open after the cancelled print, so it
    // needs its own Cancel before the handler can return.
    EXPECT_EQ(form->ModalResult(), mrNone);
    form->BtnCancel->click();
  });
  EXPECT_FALSE(fs::exists(pdf));
  prompts_.AnswerPrintToFile(pdf);
  RunWithDialog("ClBtnPrintClick", "CalPrtForm", [](QWidget* d) {
    auto* form = static_cast<TCalPrtForm*>(d);
    EXPECT_EQ(CalPrtForm, form) << "the report layouts find the dialog";
    EXPECT_EQ(form->BegDate->Date(), EncodeDate(2004, 5, 11)) << "starts on the calendar's day";
    // First and last day are both 5/11, so the report covers that day alone: "DENTAL check" is on
    // it, "Lunch" on 5/12 is not.
    form->EndDate->SetDate(EncodeDate(2004, 5, 11));
    form->BtnPrint->click();
  });
  // The global pointer is set while the dialog is open and must be null again once it is gone, so
  // nothing can reach a destroyed form through it.
  EXPECT_EQ(CalPrtForm, nullptr);
  // The text is read back out of the PDF with pdftotext, which must be installed. Its error output
  // is dropped, so a missing tool or file shows up as text that is not found.
  std::string text = RunCommand("pdftotext -layout '" + pdf + "' - 2>/dev/null");
  EXPECT_NE(text.find("DENTAL check"), std::string::npos) << text;
  EXPECT_EQ(text.find("Lunch"), std::string::npos);

  // The file printed before is replaced once the user agrees.
  prompts_.AnswerPrintToFile(pdf);
  prompts_.Answer(mrYes, "already exists");
  RunWithDialog("CbBtnPrintClick", "ContPrtForm", [](QWidget* d) {
    EXPECT_EQ(ContPrtForm, d);
    Child<TButton>(d, "BtnPreview")->click();
  });
  EXPECT_EQ(ContPrtForm, nullptr);
  text = RunCommand("pdftotext -layout '" + pdf + "' - 2>/dev/null");
  EXPECT_NE(text.find("Ann Adams"), std::string::npos) << text;
  // "Wrote" is a note of Miller, so finding it shows that the report goes beyond the first contact
  // and prints the notes too.
  EXPECT_NE(text.find("Wrote"), std::string::npos) << "with the notes";

  prompts_.AnswerPrintToFile(pdf);
  prompts_.Answer(mrYes, "already exists");
  RunWithDialog("WmBtnPrintClick", "WmPrtForm", [](QWidget* d) { Child<TButton>(d, "BtnOK")->click(); });
  text = RunCommand("pdftotext -layout '" + pdf + "' - 2>/dev/null");
  EXPECT_NE(text.find("Webmarks List"), std::string::npos) << text;
  EXPECT_NE(text.find("ftp.mirror.example"), std::string::npos);
  // The editor used for loading is shared, so after the reports its left margin must be back at 0.
  EXPECT_EQ(Main()->RichEditLoad->Margins().Left(), 0) << "the scratch editor at rest again";
}
