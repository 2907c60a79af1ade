/*
 * Drives the data-bound edit controls, the grid and the navigator with Qt events and clicks, then
 * compares what they show with the dataset's state and fields. The fixture links a two-record
 * memory table through one data source to five controls on a form, so a change made in one place
 * can be seen in the others. The grid tests use the counting dataset instead, whose record numbers
 * make every expected cell computable. Focus matters in many tests, because leaving a control is
 * what checks its text.
 */
#include "platform/ui/dbctrls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>

#include "counting_dataset.h"
#include "memory_dataset.h"
#include "platform/core/files.h"
#include "platform/ui/dbgrids.h"
#include "platform/ui/forms.h"
#include "ui_test_support.h"

namespace {

// Sends the press and the release directly, so their handlers have run when this returns. The key
// code and the text are independent: an edit inserts the text, which lets a caller pass one key
// code for any character.
void Type(QWidget* target, Qt::Key key, const QString& text, Qt::KeyboardModifiers mods = {}) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(target, &release);
}

// A form with an edit, a memo, a label and a check box over a small table.
class ContactsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application has to exist before any widget is made.
    TestApplication();
    table = std::make_unique<TMemDataSet>(nullptr, std::vector<TMemDataSet::Column>{
        {"LastName", ftString, 15, true}, {"Notes", ftString, 80, false},
        {"DialUp", ftBoolean, 0, false}, {"RecordNumber", ftInteger, 0, false}});
    table->Open();
    table->AppendRecord({Variant("Adams"), Variant("first\r\nsecond"), Variant(true), Variant(1)});
    table->AppendRecord({Variant("Baker"), Variant(""), Variant(false), Variant(2)});
    // Appending leaves the cursor on the last record, and the tests expect to start on Adams.
    table->First();
    source = std::make_unique<TDataSource>(nullptr);
    source->SetDataSet(table.get());

    form = std::make_unique<TForm>();
    // The form owns the controls, so these plain pointers are valid only until TearDown resets the
    // form.
    edit = new TDBEdit(form.get(), "EditLastName");
    memo = new TDBMemo(form.get(), "EditNotes");
    label = new TDBText(form.get(), "LabelName");
    check = new TDBCheckBox(form.get(), "CkDialUp", "Dial up");
    number = new TDBEdit(form.get(), "EditNumber");
    auto* layout = new QVBoxLayout(form.get());
    for (QWidget* w : std::initializer_list<QWidget*>{edit, memo, label, check, number})
      layout->addWidget(w);
    Bind(edit, "LastName");
    Bind(memo, "Notes");
    Bind(label, "LastName");
    Bind(check, "DialUp");
    Bind(number, "RecordNumber");
    form->show();
    // focusWidget() reports a widget only in the active window, so Focus() depends on this.
    QApplication::setActiveWindow(form.get());
  }
  // Takes things down in the reverse order of their use: the controls go while their data source
  // lives, and the source while its dataset lives.
  void TearDown() override {
    form.reset();
    source.reset();
    table.reset();
  }
  void Bind(TDBControl* control, const std::string& field) {
    control->SetDataSource(source.get());
    control->SetDataField(field);
  }
  // The focus change may need the event loop, so this pumps events until it has arrived and fails
  // if it does not.
  void Focus(QWidget* w) {
    w->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == w; }));
  }

  std::unique_ptr<TMemDataSet> table;
  std::unique_ptr<TDataSource> source;
  std::unique_ptr<TForm> form;
  TDBEdit* edit;
  TDBMemo* memo;
  TDBText* label;
  TDBCheckBox* check;
  TDBEdit* number;
};

}  // namespace

TEST_F(ContactsFixture, ControlsShowTheCurrentRecordAndFollowTheCursor) {
  EXPECT_EQ(edit->Text(), "Adams");
  EXPECT_EQ(memo->Text(), "first\r\nsecond");
  EXPECT_EQ(memo->Line(1), "second");
  // A line past the end reads as empty text, not as an error.
  EXPECT_EQ(memo->Line(5), "");
  EXPECT_EQ(label->Text(), "Adams");
  EXPECT_TRUE(check->isChecked());
  EXPECT_TRUE(edit->isReadOnly()) << "read-only until the dataset edits";
  table->Next();
  EXPECT_EQ(edit->Text(), "Baker");
  EXPECT_FALSE(check->isChecked());
}

TEST_F(ContactsFixture, TypingEditsAndPostStoresTheControlsText) {
  Focus(edit);
  // "Adams" has five characters, so the typed letter lands at the end.
  edit->setCursorPosition(5);
  Type(edit, Qt::Key_S, "s");
  EXPECT_EQ(table->State(), dsEdit) << "typing puts the dataset into edit state";
  EXPECT_EQ(edit->Text(), "Adamss");
  // The check box and the memo join the edit that typing began, and the one Post stores all three
  // changes.
  check->click();
  memo->SetLine(0, "changed");
  table->Post();
  EXPECT_EQ(table->FieldByName("LastName")->AsString(), "Adamss");
  EXPECT_FALSE(table->FieldByName("DialUp")->AsBoolean());
  EXPECT_EQ(table->FieldByName("Notes")->AsString(), "changed\r\nsecond");
  EXPECT_EQ(label->Text(), "Adamss");
}

TEST_F(ContactsFixture, EscapeDropsTheChangeAndBadCharactersAreRefused) {
  TTestPrompts prompts;
  Focus(edit);
  Type(edit, Qt::Key_X, "x");
  // The caret was not placed, so only a difference from the stored text is checked.
  EXPECT_NE(edit->Text(), "Adams");
  Type(edit, Qt::Key_Escape, "\x1b");
  EXPECT_EQ(edit->Text(), "Adams");

  Focus(number);
  Type(number, Qt::Key_A, "a");
  EXPECT_EQ(prompts.Beeps(), 1) << "a letter in a number field beeps";
  EXPECT_EQ(number->Text(), "1");
  table->Cancel();
}

// Text the table cannot hold never reaches it as '?': leaving for another
// field refuses it with words naming the characters, and so does the post;
// the control keeps the text as typed, and the focus. Leaving for a push
// button (whose action posts or cancels) says nothing yet. Characters of
// the code page are stored as typed.
TEST_F(ContactsFixture, TextATableCannotHoldIsRefusedWithWordsAndKeptAsTyped) {
  TTestPrompts prompts;
  auto* button = new QPushButton("OK", form.get());
  form->layout()->addWidget(button);
  // Sends one key event for each UTF-16 unit. The texts used here have one unit per character, so
  // no character is split.
  const auto typeInto = [](QWidget* w, const char* utf8) {
    const QString text = QString::fromUtf8(utf8);
    for (qsizetype i = 0; i < text.size(); ++i) Type(w, Qt::Key_A, text.mid(i, 1));
  };
  table->Edit();
  Focus(edit);
  edit->selectAll();
  typeInto(edit, "\xC5\x81ukasz");
  const QString typed = QString::fromUtf8("\xC5\x81ukasz");
  // The answer is queued before the focus change that raises the box, and it also states the words
  // expected there.
  prompts.Answer(mrOk, FileNameFromUtf8("'\xC5\x81ukasz' cannot be stored in a table's texts: a table has no "
                                        "character for \xC5\x81 (U+0141)"));
  // Plain setFocus() instead of Focus(), which would wait for the memo to hold the focus; here the
  // edit has to get it back.
  memo->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == edit; }));
  EXPECT_EQ(edit->text(), typed);
  EXPECT_EQ(table->FieldByName("LastName")->AsString(), "Adams");

  Focus(button);
  EXPECT_EQ(edit->text(), typed) << "no box on leaving for a push button";
  // Post checks the text that leaving for the button let through, throws, and moves the focus from
  // the button back to the edit.
  EXPECT_THROW(table->Post(), EConvertError);
  EXPECT_EQ(QApplication::focusWidget(), edit);
  EXPECT_EQ(table->State(), dsEdit);
  EXPECT_EQ(edit->text(), typed);
  EXPECT_EQ(table->FieldByName("LastName")->AsString(), "Adams");

  // This text can be stored, so leaving for the memo succeeds without a box.
  edit->selectAll();
  typeInto(edit, "M\xC3\xBCller \xE2\x82\xAC");
  Focus(memo);
  // The typed text has to follow "second", both for the expected message and for the backspaces
  // below.
  memo->moveCursor(QTextCursor::End);
  typeInto(memo, " \xD0\x9A\xD0\xBE\xD0\xB7");
  prompts.Answer(mrOk, FileNameFromUtf8("'second \xD0\x9A\xD0\xBE\xD0\xB7' cannot be stored"));
  check->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == memo; }));
  EXPECT_THROW(table->Post(), EConvertError);
  EXPECT_EQ(memo->toPlainText(), QString::fromUtf8("first\nsecond \xD0\x9A\xD0\xBE\xD0\xB7"));
  EXPECT_EQ(table->FieldByName("Notes")->AsString(), "first\r\nsecond");
  // Removes the space and the three letters typed above, which leaves the memo as it was stored.
  for (int i = 0; i < 4; ++i) Type(memo, Qt::Key_Backspace, "");
  table->Post();
  // The field holds one byte per character: FC for the u with two dots and 80 for the euro sign.
  EXPECT_EQ(table->FieldByName("LastName")->AsString(), "M\xFCller \x80");
  EXPECT_EQ(table->FieldByName("Notes")->AsString(), "first\r\nsecond");
}

TEST_F(ContactsFixture, WithoutAutoEditTheControlsStayReadOnly) {
  source->SetAutoEdit(false);
  Focus(edit);
  Type(edit, Qt::Key_S, "s");
  EXPECT_EQ(table->State(), dsBrowse);
  EXPECT_EQ(edit->Text(), "Adams");
}

TEST(DBGrid, ScrollingFarReadsOnlyTheWindow) {
  TestApplication();
  TCountingDataSet table(nullptr, 100000);
  table.Open();
  TDataSource source(nullptr);
  source.SetDataSet(&table);
  TDBGrid grid(nullptr, "CbDBGridContacts");
  grid.resize(400, 300);
  grid.SetDataSource(&source);
  grid.show();
  // Lets the layout and the first painting finish, so that the row count is that of the shown
  // grid.
  TestApplication().ProcessMessages();

  int rows = grid.VisibleRowCount();
  ASSERT_GT(rows, 3);
  ASSERT_EQ(grid.ColumnCount(), 2);
  EXPECT_EQ(grid.CellText(0, 0), "1");
  EXPECT_EQ(grid.CellText(1, 1), "Row 2");
  // Reads made while opening and first showing the grid do not count against the limit at the end.
  table.ResetReads();

  // Drag the record scroll bar far down.
  grid.ScrollBar()->setSliderPosition(90000);
  // Reports the new slider position as a move of the slider, the action that dragging it causes.
  grid.ScrollBar()->triggerAction(QAbstractSlider::SliderMove);
  TestApplication().ProcessMessages();
  EXPECT_EQ(table.RecNo(), 90000);
  int row = grid.Row();
  EXPECT_EQ(grid.CellText(row, 0), "90000");
  // The rows above the current one hold the records just before it: if the current row is 4, the
  // top row shows record 89996.
  EXPECT_EQ(grid.CellText(0, 1), "Row " + std::to_string(90000 - row));
  EXPECT_EQ(grid.ScrollBar()->value(), 90000);

  // Keys move the dataset; Ctrl+End shows the last records.
  grid.View()->setFocus();
  Type(grid.View(), Qt::Key_Down, "");
  EXPECT_EQ(table.RecNo(), 90001);
  Type(grid.View(), Qt::Key_End, "", Qt::ControlModifier);
  EXPECT_EQ(table.RecNo(), 100000);
  EXPECT_EQ(grid.CellText(grid.Row(), 1), "Row 100000");
  TestApplication().ProcessMessages();

  // The limit allows twenty windows for the drag, the Down key and Ctrl+End together. With 10
  // visible rows that is 200 reads, while walking to record 90000 would take tens of thousands.
  EXPECT_LT(table.Reads(), 20L * rows) << "the grid read far more than its window";
}

TEST(DBGrid, ClickingARowMovesToItsRecord) {
  TestApplication();
  TCountingDataSet table(nullptr, 50);
  table.Open();
  TDataSource source(nullptr);
  source.SetDataSet(&table);
  TDBGrid grid(nullptr, "WmDBGrid");
  grid.resize(300, 200);
  // The columns are in another order than the dataset's fields, so the selected field below must
  // come from the column and not from the field's position.
  std::vector<TColumn> columns(2);
  columns[0].FieldName = "Name";
  columns[0].Title.Caption = "Name";
  columns[1].FieldName = "Number";
  columns[1].Visible = false;
  grid.SetColumns(columns);
  grid.SetDataSource(&source);
  grid.show();
  TestApplication().ProcessMessages();
  // A hidden column keeps its index in the model.
  EXPECT_TRUE(grid.View()->isColumnHidden(1));
  ASSERT_GT(grid.View()->model()->rowCount(), 4) << grid.VisibleRowCount();
  // Row 3 counts from zero and the grid still starts at record 1, so this is record 4.
  grid.View()->setCurrentIndex(grid.View()->model()->index(3, 0));
  EXPECT_EQ(table.RecNo(), 4);
  ASSERT_NE(grid.SelectedField(), nullptr);
  EXPECT_EQ(grid.SelectedField()->FieldName(), "Name");
}

// The whole part counts days from 30 December 1899 and the fraction is the time of day, so 0.75 is
// 18:00. Below zero the fraction still runs forward within its day: -1.25 is one day back, on the
// 29th, at 06:00, and not 18:00 on the 28th.
TEST(DateTimeConversion, DaysCountFromTheLastDayOf1899) {
  struct Case { TDateTime value; QDate date; QTime time; };
  const Case cases[] = {
      {0.0, QDate(1899, 12, 30), QTime(0, 0)},
      {36526.5, QDate(2000, 1, 1), QTime(12, 0)},
      {-1.25, QDate(1899, 12, 29), QTime(6, 0)},
      {40543.75, QDate(2010, 12, 31), QTime(18, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateOf(c.value), c.date) << c.value;
    EXPECT_EQ(TimeOf(c.value), c.time) << c.value;
    // The way back has to restore the sign rule too: the 29th at 06:00 gives -1.25, not -0.75.
    EXPECT_DOUBLE_EQ(ToDateTime(c.date, c.time), c.value);
  }
}

namespace {

// The navigator's buttons as '1' (enabled) and '0', in button order:
// First Prior Next Last Insert Delete Edit Post Cancel Refresh.
std::string EnabledButtons(const TDBNavigator& navigator) {
  std::string states;
  // Relies on the button values being consecutive from nbFirst to nbRefresh.
  for (int b = nbFirst; b <= nbRefresh; ++b)
    states += navigator.Button(static_cast<TNavigateBtn>(b))->isEnabled() ? '1' : '0';
  return states;
}

}  // namespace

TEST_F(ContactsFixture, NavigatorButtonsFollowTheDatasetState) {
  TDBNavigator navigator(form.get(), "DBNavigator1");
  navigator.SetDataSource(source.get());
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* enabled;
  };
  // Each step starts from the state the one before it left, so their order matters. In the first,
  // "0011111001" means that First and Prior are off at the first record, Next to Edit are on, Post
  // and Cancel are off without an edit, and Refresh is on. After Next the cursor is on the last of
  // two records, yet Next stays enabled; only Last turns it off.
  const Step steps[] = {
      {"at the first record", [] {}, "0011111001"},
      {"Next", [&] { navigator.Button(nbNext)->click(); }, "1111111001"},
      {"Last", [&] { navigator.Button(nbLast)->click(); }, "1100111001"},
      {"Edit", [&] { navigator.Button(nbEdit)->click(); }, "1100100111"},
      // A re-read window no longer knows it stands at an end.
      {"Cancel", [&] { navigator.Button(nbCancel)->click(); }, "1111111001"},
      {"First", [&] { navigator.Button(nbFirst)->click(); }, "0011111001"},
      {"Insert", [&] { navigator.Button(nbInsert)->click(); }, "0011100111"},
      {"disabled", [&] { navigator.setEnabled(false); }, "0000000000"},
      {"enabled", [&] { navigator.setEnabled(true); }, "0011100111"},
      {"Cancel the insert", [&] { navigator.Button(nbCancel)->click(); }, "1111111001"},
      {"closed", [&] { table->Close(); }, "0000000000"},
      {"opened", [&] { table->Open(); }, "0011111001"},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(EnabledButtons(navigator), s.enabled) << s.what;
  }
  // The cancelled insert added no record.
  EXPECT_EQ(table->RecordCount(), 2);

  // Post stores what the controls hold.
  navigator.Button(nbEdit)->click();
  // Reopening put the table back on Adams, so position 5 is again the end of the name.
  Focus(edit);
  edit->setCursorPosition(5);
  Type(edit, Qt::Key_S, "s");
  navigator.Button(nbPost)->click();
  EXPECT_EQ(table->State(), dsBrowse);
  EXPECT_EQ(table->FieldByName("LastName")->AsString(), "Adamss");
}

TEST_F(ContactsFixture, NavigatorDeleteAsksFirstAndHandlersSeeEveryPress) {
  TTestPrompts prompts;
  TDBNavigator navigator(form.get(), "DBNavigator1");
  navigator.SetDataSource(source.get());
  std::vector<std::string> seen;
  // Both handlers log the button's number, which is 5 for Delete when counting from First as 0.
  navigator.BeforeAction = [&](TObject*, TNavigateBtn b) { seen.push_back("before " + std::to_string(b)); };
  navigator.OnClick = [&](TObject*, TNavigateBtn b) { seen.push_back("click " + std::to_string(b)); };

  prompts.Answer(mrCancel, "Delete record?");
  navigator.Button(nbDelete)->click();
  EXPECT_EQ(table->RecordCount(), 2) << "Cancel keeps the record";
  prompts.Answer(mrOk, "Delete record?");
  navigator.Button(nbDelete)->click();
  EXPECT_EQ(table->RecordCount(), 1);
  // The cursor moves on to the record after the deleted one.
  EXPECT_EQ(table->FieldByName("LastName")->AsString(), "Baker");
  navigator.SetConfirmDelete(false);
  navigator.Button(nbDelete)->click();
  EXPECT_TRUE(table->IsEmpty()) << "no question without ConfirmDelete";
  // BeforeAction runs before the question and OnClick only once the action is done, so the
  // cancelled press leaves a lone "before 5".
  EXPECT_EQ(seen, (std::vector<std::string>{"before 5", "before 5", "click 5", "before 5", "click 5"}));
  // On an empty table only Insert and Refresh stay enabled.
  EXPECT_EQ(EnabledButtons(navigator), "0000100001") << "nothing to delete or edit";
}

TEST_F(ContactsFixture, NavigatorShowsTheChosenButtonsAndHints) {
  TDBNavigator navigator(form.get(), "DBNavigator1");
  navigator.SetVisibleButtons({nbFirst, nbPrior, nbNext, nbLast});
  // isHidden() tells whether the button itself is switched off, even while the navigator is not on
  // screen.
  EXPECT_FALSE(navigator.Button(nbFirst)->isHidden());
  EXPECT_TRUE(navigator.Button(nbInsert)->isHidden());
  EXPECT_EQ(navigator.Button(nbPrior)->toolTip(), "Prior record");
  // Hints match the buttons by position, so the first text belongs to First and the empty one to
  // Prior.
  navigator.Hints().Add("Erster Datensatz");
  navigator.Hints().Add("");
  EXPECT_EQ(navigator.Button(nbFirst)->toolTip(), "Erster Datensatz");
  EXPECT_EQ(navigator.Button(nbPrior)->toolTip(), "Prior record") << "an empty hint keeps the own one";
  EXPECT_EQ(EnabledButtons(navigator), "0000000000") << "no data source";
  // The buttons can also be found by name from the form, although they sit inside the navigator.
  EXPECT_EQ(form->FindChild<QToolButton>("Next"), navigator.Button(nbNext));
}
