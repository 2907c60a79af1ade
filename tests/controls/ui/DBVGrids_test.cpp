// The vertical data grid over a real contacts table: its column model, the
// keys and mouse in both orientations, the selection of several records and
// the in-place editor with its drop-down lists.
#include "controls/ui/DBVGrids.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollBar>
#include <cstdlib>
#include <memory>

#include "engine/QdbTb.h"
#include "ui_test_support.h"

using namespace DBVGrids;
// The grid's column, not the plain data grid's.
using VColumn = DBVGrids::TColumn;

namespace {

// Makes the contacts table in dir and fills it with `count` rows: row n
// has RecordNumber n, LastName "Last<n>" (two digits) and Address1
// "Street <n>".
void MakeContacts(const TTempDir& dir, int count) {
  const std::string qdb = QN_TEST_BINARY_DIR "/engine/tools/qdb";
  // The table is made by the build's own tool from the application's schema, so the tests see the
  // real field list. A fatal assertion needs a function returning void and ends this function, not
  // its caller.
  ASSERT_EQ(std::system((qdb + " create " + dir.Path() + " " + QN_TEST_SOURCE_DIR +
                         "/app/schema/contacts.schema >/dev/null").c_str()),
            0);
  TQdbTable table(nullptr);
  table.SetTableName(dir.File("contacts"));
  table.Open();
  // A count of 0 skips the loop and leaves an open, empty table behind; the deletion test uses
  // that.
  for (int n = 1; n <= count; ++n) {
    char last[16];
    // Two digits keep the names in the same order as the numbers: Last09 comes before Last10.
    std::snprintf(last, sizeof last, "Last%02d", n);
    table.Append();
    table.FieldByName("RecordNumber")->SetAsInteger(n);
    table.FieldByName("LastName")->SetAsString(last);
    table.FieldByName("Address1")->SetAsString("Street " + std::to_string(n));
    // Odd rows are "Friend" and even rows "Work". The pick list test counts on record 1 being
    // "Friend".
    table.FieldByName("Category")->SetAsString(n % 2 ? "Friend" : "Work");
    table.Post();
  }
}

// Each test gets its own folder with 20 records and an open table. The grid is not yet joined to
// it: a test first calls Design, or leaves it out to get the grid's own columns, sets options, and
// then calls Show, which attaches the data source and gives the grid the focus.
class VGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    MakeContacts(dir, 20);
    table.SetTableName(dir.File("contacts"));
    table.Open();
    source.SetDataSet(&table);
  }
  // Designed columns for the fields named.
  void Design(std::initializer_list<const char*> fields) {
    for (const char* f : fields) grid->Columns().Add()->SetFieldName(f);
  }
  void Show(int width = 500, int height = 300) {
    // The size comes before the data source, so the grid already has its final room when it first
    // lays out records. The window is made active before setFocus because Qt gives the keyboard
    // focus to a widget of the active window.
    grid->resize(width, height);
    grid->SetDataSource(&source);
    grid->show();
    QApplication::setActiveWindow(grid.get());
    grid->setFocus();
    TestApplication().ProcessMessages();
  }
  // The key goes with an empty text, so the grid acts on the key code and modifiers and not on a
  // typed character.
  void Key(int key, int modifiers = 0) { TypeKey(grid.get(), key, "", modifiers); }
  // A left-button mouse event at a client point of the grid.
  void Mouse(QEvent::Type type, QPoint client) {
    // Cell rectangles are in client coordinates, which begin inside the border, while Qt wants
    // widget coordinates. Client point (0, 0) is therefore sent as (BorderWidth, BorderWidth).
    const QPoint local = client + QPoint(TCustomGrid::BorderWidth, TCustomGrid::BorderWidth);
    // This follows Qt's rules for the two button values: a release no longer lists its button
    // among those held, and a move has no button of its own but lists the left one as held.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, grid->mapToGlobal(local), button, held, Qt::NoModifier);
    // sendEvent returns after the grid has handled the event, so a test can check the result at
    // once without pumping messages.
    QApplication::sendEvent(grid.get(), &event);
  }
  // One move goes straight to the end point, with no points between, so the grid must work out
  // sizing or moving from a single step.
  void Drag(QPoint from, QPoint to) {
    Mouse(QEvent::MouseButtonPress, from);
    Mouse(QEvent::MouseMove, to);
    Mouse(QEvent::MouseButtonRelease, to);
  }
  static QPoint Centre(const TRect& r) { return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2); }
  int RecNo() { return table.RecNo(); }

  // Members are destroyed from the last to the first: the grid goes before the source and table it
  // shows, and the folder goes after the table that has its files open.
  TTempDir dir;
  TQdbTable table{nullptr};
  TDataSource source{nullptr};
  // The comma expression makes the application first, because Qt allows no widget without one.
  // SetUp would be too late for this, since member initializers run before it.
  std::unique_ptr<TVDBGrid> grid = (TestApplication(), std::make_unique<TVDBGrid>(nullptr, "Grid"));
};

}  // namespace

TEST(ColumnModel, UnassignedDefaultsWithoutAGrid) {
  TestApplication();
  // A plain collection has no grid behind it, so the column must find each default by itself
  // instead of asking a grid. The function given here is what Add uses to make its items.
  TCollection plain([](TCollection* c) { return new VColumn(c); });
  auto* column = static_cast<VColumn*>(plain.Add());
  EXPECT_EQ(column->Width(), 120);
  EXPECT_EQ(column->Color(), clWindow);
  EXPECT_EQ(column->Title().Color(), clBtnFace);
  EXPECT_TRUE(column->Title().Font().SameAs(column->Font()));
  EXPECT_EQ(column->DropDownRows(), 7u);
  EXPECT_EQ(column->ButtonStyle(), cbsAuto);
  // This comes after the getters on purpose: reading a default must not turn it into an assigned
  // value.
  EXPECT_TRUE(column->AssignedValues().Empty());
  EXPECT_EQ(column->PickList().Count(), 0) << "reading the pick list never yields nothing";
}

TEST_F(VGridTest, AssignedBitsAndStoredWhenAnswers) {
  Design({"LastName", "Address1"});
  // Both colours differ from the defaults of a column without a grid, clWindow and clBtnFace, so
  // the checks below can tell that the values come from this grid.
  grid->SetColor(clYellow);
  grid->SetFixedColor(clAqua);
  Show();
  VColumn* last = grid->Columns()[0];
  // Unassigned values follow the field and the grid.
  EXPECT_EQ(last->Color(), clYellow);
  EXPECT_EQ(last->Title().Color(), clAqua);
  EXPECT_EQ(last->Title().Caption(), "LastName");
  // The caption is still unassigned, so it is read from the field each time and a later change of
  // the label shows through.
  table.FieldByName("LastName")->SetDisplayLabel("Surname");
  EXPECT_EQ(last->Title().Caption(), "Surname");
  EXPECT_FALSE(last->ReadOnly());
  grid->SetReadOnly(true);
  EXPECT_TRUE(last->ReadOnly()) << "a read-only grid makes its columns read-only";
  grid->SetReadOnly(false);

  // Assigned and stored are two answers. Setting clYellow, the grid's own colour, sets the cvColor
  // bit, yet IsColorStored says false because the value equals the default; clRed sets the same
  // bit and is stored.
  struct Case {
    const char* what;
    std::function<void(VColumn*)> set;
    TColumnValue bit;
    std::function<bool(VColumn*)> stored;
    bool expectStored;
  };
  const Case cases[] = {
      {"caption equal to the default", [](VColumn* c) { c->Title().SetCaption("Address1"); }, cvTitleCaption,
       [](VColumn* c) { return c->Title().IsCaptionStored(); }, false},
      {"another caption", [](VColumn* c) { c->Title().SetCaption("Name"); }, cvTitleCaption,
       [](VColumn* c) { return c->Title().IsCaptionStored(); }, true},
      {"colour", [](VColumn* c) { c->SetColor(clRed); }, cvColor,
       [](VColumn* c) { return c->IsColorStored(); }, true},
      {"colour equal to the grid's", [](VColumn* c) { c->SetColor(clYellow); }, cvColor,
       [](VColumn* c) { return c->IsColorStored(); }, false},
      {"alignment", [](VColumn* c) { c->SetAlignment(taRightJustify); }, cvAlignment,
       [](VColumn* c) { return c->IsAlignmentStored(); }, true},
      {"read-only", [](VColumn* c) { c->SetReadOnly(true); }, cvReadOnly,
       [](VColumn* c) { return c->IsReadOnlyStored(); }, true},
      {"title colour", [](VColumn* c) { c->Title().SetColor(clLime); }, cvTitleColor,
       [](VColumn* c) { return c->Title().IsColorStored(); }, true},
      {"font change", [](VColumn* c) { c->Font().SetHeight(-20); }, cvFont,
       [](VColumn* c) { return c->IsFontStored(); }, true},
  };
  for (const Case& c : cases) {
    VColumn* column = grid->Columns()[1];
    // The cases share one column, so each starts from a cleared set. Otherwise a bit left by an
    // earlier case could satisfy the check for a later one, as cvColor is used twice.
    column->RestoreDefaults();
    ASSERT_TRUE(column->AssignedValues().Empty()) << c.what;
    // The font case changes the height of the font object that the column hands out and calls no
    // setter of the column. The column still has to notice it and set cvFont.
    c.set(column);
    EXPECT_TRUE(column->AssignedValues().Contains(c.bit)) << c.what;
    EXPECT_EQ(c.stored(column), c.expectStored) << c.what;
  }
  // Width: exactly the default leaves it unassigned, anything else assigns.
  VColumn* column = grid->Columns()[1];
  column->RestoreDefaults();
  // The default must be read after RestoreDefaults. The check asks for more than 4 pixels a
  // character, 112 in all, rather than an exact width, which would depend on the font.
  int def = column->DefaultWidth();
  EXPECT_GT(def, 28 * 4) << "from the field's display width (28 characters)";
  column->SetWidth(def);
  EXPECT_FALSE(column->AssignedValues().Contains(cvWidth));
  column->SetWidth(def + 7);
  EXPECT_TRUE(column->AssignedValues().Contains(cvWidth));
  EXPECT_EQ(column->Width(), def + 7);
  // A column naming no field stays unbound and draws empty.
  grid->Columns().Add()->SetFieldName("NoSuchField");
  EXPECT_EQ(grid->Columns()[2]->Field(), nullptr);
  // CellText takes the record line and then the column index, both from 0 and without the title
  // and indicator lines. It keeps that order in Vertical too.
  EXPECT_EQ(grid->CellText(0, 2), "");
  EXPECT_EQ(grid->Columns()[2]->Width(), grid->DefaultColWidth());
}

TEST_F(VGridTest, PassthroughColumnsWriteThroughToTheFields) {
  // No Design call comes first, so the column list stays in the csDefault state and the grid makes
  // its columns from the table's fields.
  Show(900, 300);
  TDBGridColumns& cols = grid->Columns();
  ASSERT_EQ(cols.State(), csDefault);
  ASSERT_EQ(cols.Count(), table.FieldCount()) << "one pass-through column per visible field";
  EXPECT_EQ(cols[1]->FieldName(), "LastName");
  cols[1]->Title().SetCaption("Surname");
  EXPECT_EQ(table.FieldByName("LastName")->DisplayLabel(), "Surname") << "the caption goes to the field";
  // The caption was handed on to the field, so the column itself keeps no value and no bit.
  EXPECT_FALSE(cols[1]->AssignedValues().Contains(cvTitleCaption));
  // Moving a pass-through column reorders the dataset's fields.
  cols[1]->SetIndex(3);
  // The column moved from index 1 to 3 and the field moved with it, which keeps field order and
  // column order the same.
  EXPECT_EQ(table.Fields()[3]->FieldName(), "LastName");
  EXPECT_EQ(cols[3]->FieldName(), "LastName");
  // A designed column after pass-through ones frees them at the next layout.
  cols.Add()->SetFieldName("Category");
  EXPECT_EQ(cols.Count(), 1);
  EXPECT_EQ(cols.State(), csCustomized);
  EXPECT_EQ(grid->ColCount(), 1 + 1) << "indicator and the one column";
}

TEST_F(VGridTest, ContactCardShowsTheCurrentRecordAsAColumn) {
  Design({"Address1", "Address2", "LastName"});
  grid->Columns()[0]->Title().SetCaption("Address 1");
  // Without the indicator there is no fixed row above the fields, which is why FixedRows is 0
  // below and the first field sits on row 0.
  grid->SetOptions(grid->Options() - dgIndicator);
  grid->SetVertical(true);
  grid->SetOnlyOne(true);
  grid->SetDefaultColWidth(280);
  grid->SetTitlesWidth(76);
  Show(400, 200);
  EXPECT_EQ(grid->ColCount(), 2);
  EXPECT_EQ(grid->ColWidths(0), 76);
  EXPECT_EQ(grid->ColWidths(1), 280);
  EXPECT_EQ(grid->RowCount(), 3) << "one grid row per column, the first field on row 0";
  EXPECT_EQ(grid->FixedRows(), 0);
  EXPECT_EQ(grid->DataLink().BufferCount(), 1) << "OnlyOne keeps one record in the window";
  EXPECT_EQ(grid->CellText(0, 0), "Street 1");
  table.MoveBy(4);
  EXPECT_EQ(grid->CellText(0, 0), "Street 5");
  EXPECT_EQ(grid->CellText(0, 2), "Last05");
  EXPECT_EQ(grid->ColCount(), 2);
}

TEST_F(VGridTest, KeysMoveByRecordOrFieldLineInBothOrientations) {
  Design({"LastName", "Address1", "Category"});
  // Each case gives the starting record and field and those expected after one key. Tab from the
  // last field of record 5 goes to field 0 of record 6, and Shift+Tab from field 0 goes to the
  // last field, 2, of record 4.
  struct Case {
    bool vertical;
    int key;
    int modifiers;
    int startRec, startField;  // field index
    int rec, field;
  };
  const Case cases[] = {
      // normal: rows are records, columns fields
      {false, Qt::Key_Down, 0, 5, 0, 6, 0},
      {false, Qt::Key_Up, 0, 5, 0, 4, 0},
      {false, Qt::Key_Right, 0, 5, 0, 5, 1},
      {false, Qt::Key_Left, 0, 5, 1, 5, 0},
      {false, Qt::Key_End, 0, 5, 0, 5, 2},
      {false, Qt::Key_Home, 0, 5, 2, 5, 0},
      {false, Qt::Key_Home, Qt::ControlModifier, 5, 1, 1, 1},
      {false, Qt::Key_End, Qt::ControlModifier, 5, 1, 20, 1},
      {false, Qt::Key_Right, Qt::ControlModifier, 5, 0, 5, 2},
      {false, Qt::Key_Tab, 0, 5, 2, 6, 0},
      {false, Qt::Key_Backtab, Qt::ShiftModifier, 5, 0, 4, 2},
      // Vertical: columns are records, rows fields
      {true, Qt::Key_Right, 0, 5, 0, 6, 0},
      {true, Qt::Key_Left, 0, 5, 0, 4, 0},
      {true, Qt::Key_Down, 0, 5, 0, 5, 1},
      {true, Qt::Key_Up, 0, 5, 1, 5, 0},
      {true, Qt::Key_Down, Qt::ControlModifier, 5, 0, 5, 2},
      {true, Qt::Key_Up, Qt::ControlModifier, 5, 2, 5, 0},
      {true, Qt::Key_End, Qt::ControlModifier, 5, 0, 20, 0},
  };
  for (const Case& c : cases) {
    grid->SetVertical(c.vertical);
    // The grid is shown in the first case and stays visible, so the later change to Vertical, and
    // the one back after the loop, happen on a live grid.
    if (!grid->isVisible()) Show(600, 300);
    table.SetRecNo(c.startRec);
    grid->SetSelectedIndex(c.startField);
    ASSERT_EQ(grid->SelectedIndex(), c.startField);
    Key(c.key, c.modifiers);
    EXPECT_EQ(RecNo(), c.rec) << "vertical " << c.vertical << " key " << c.key;
    EXPECT_EQ(grid->SelectedIndex(), c.field) << "vertical " << c.vertical << " key " << c.key;
    EXPECT_EQ(grid->CurrentRecordLine(), 1 + grid->DataLink().ActiveRecord());
  }
  // PgDn moves by the visible record lines.
  grid->SetVertical(false);
  table.First();
  int page = grid->VisibleRecordLines();
  // With a page of one line PgDn could not be told from Down, so the next check would prove
  // little.
  ASSERT_GT(page, 1);
  Key(Qt::Key_PageDown);
  EXPECT_EQ(RecNo(), 1 + page);
}

TEST_F(VGridTest, ShiftExtendsTheSelectionInBookmarkOrder) {
  Design({"LastName"});
  grid->SetOptions(grid->Options() + dgMultiSelect);
  Show();
  table.SetRecNo(5);
  for (int n = 0; n < 3; ++n) Key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(RecNo(), 8);
  // Reading the numbers moves the table from bookmark to bookmark, so the position is saved and
  // put back; otherwise the next key would start from the last selected record. Nothing is sorted
  // here, so the comparisons also check the order of the list.
  auto selected = [&] {
    std::vector<int> numbers;
    TBookmarkStr saved = table.Bookmark();
    for (int n = 0; n < grid->SelectedRows().Count(); ++n) {
      table.SetBookmark(grid->SelectedRows().Items(n));
      numbers.push_back(table.FieldByName("RecordNumber")->AsInteger());
    }
    table.SetBookmark(saved);
    return numbers;
  };
  EXPECT_EQ(selected(), (std::vector<int>{5, 6, 7, 8}));
  // Going back with Shift shrinks the selection: the cursor leaves record 8 for 7, and 8 drops
  // out.
  Key(Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(selected(), (std::vector<int>{5, 6, 7}));
  // A plain move clears; selection order never matters for the list order.
  Key(Qt::Key_Down);
  EXPECT_TRUE(selected().empty());
  // The records are selected in the order 12, 3, 9, so the expected 3, 9, 12 can only come from
  // the list keeping its bookmarks sorted.
  for (int rec : {12, 3, 9}) {
    table.SetRecNo(rec);
    grid->SelectedRows().SetCurrentRowSelected(true);
  }
  EXPECT_EQ(selected(), (std::vector<int>{3, 9, 12}));
  table.SetRecNo(9);
  grid->SelectedRows().SetCurrentRowSelected(false);
  grid->SelectedRows().SetCurrentRowSelected(true);
  EXPECT_EQ(selected(), (std::vector<int>{3, 9, 12})) << "toggling twice leaves the list as it was";
}

TEST_F(VGridTest, CtrlDeleteAsksAndDeletes) {
  Design({"LastName"});
  grid->SetOptions(grid->Options() + dgMultiSelect);
  Show();
  {
    TTestPrompts prompts;
    prompts.Answer(mrCancel, "Delete record?");
    // No row is selected here, so the question is the one for a single record. The next block
    // selects two rows and expects the other wording.
    table.SetRecNo(3);
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(table.RecordCount(), 20) << "Cancel deletes nothing";
  }
  {
    TTestPrompts prompts;
    prompts.Answer(mrOk, "Delete all selected records?");
    for (int rec : {2, 4}) {
      table.SetRecNo(rec);
      grid->SelectedRows().SetCurrentRowSelected(true);
    }
    Key(Qt::Key_Delete, Qt::ControlModifier);
    // Records 2 and 4 are gone and the current record is not deleted in addition: 20 less 2 is 18.
    // The next block counts on from this number.
    EXPECT_EQ(table.RecordCount(), 18);
    EXPECT_EQ(grid->SelectedRows().Count(), 0);
  }
  {
    TTestPrompts prompts;  // no prompt expected
    grid->SetOptions(grid->Options() - dgConfirmDelete);
    table.First();
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(table.RecordCount(), 17) << "without dgConfirmDelete at once";
  }
  {
    TTestPrompts prompts;
    // The option is put back so that the missing question is due to the empty table and not to the
    // option.
    grid->SetOptions(grid->Options() + dgConfirmDelete);
    TTempDir other;
    MakeContacts(other, 0);
    TQdbTable empty(nullptr);
    empty.SetTableName(other.File("contacts"));
    empty.Open();
    source.SetDataSet(&empty);
    Key(Qt::Key_Delete, Qt::ControlModifier);  // nothing asked, nothing raised
    EXPECT_EQ(empty.RecordCount(), 0);
    // The source must leave the empty table before the block ends, because that table is destroyed
    // there while the source lives on in the fixture.
    source.SetDataSet(&table);
  }
}

TEST_F(VGridTest, PickListDropsDownSearchesAndWritesTheField) {
  Design({"LastName", "Category"});
  Show();
  VColumn* category = grid->Columns()[1];
  // Twenty items are more than the seven rows a list drops down by default, so the height is
  // limited by DropDownRows and not by the count.
  for (int n = 0; n < 20; ++n) category->PickList().Add("Item" + std::to_string(100 + n));
  grid->SetSelectedIndex(1);
  grid->SetEditorMode(true);
  TVDBGridInplaceEdit* editor = grid->InplaceEditor();
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->EditStyle(), esPickList);
  TypeKey(editor, Qt::Key_Down, "", Qt::AltModifier);
  ASSERT_TRUE(editor->ListVisible());
  QListWidget* list = editor->ActiveList();
  int itemHeight = list->sizeHintForRow(0);
  EXPECT_EQ(list->height(), 7 * itemHeight + 4) << "DropDownRows 7 of 20 items";
  TypeKey(editor, Qt::Key_Escape);
  EXPECT_FALSE(editor->ListVisible());
  EXPECT_EQ(table.FieldByName("Category")->AsString(), "Friend") << "Esc leaves the field";

  // Three items: three high.
  TStringList three;
  three.Add("apple");
  three.Add("abacus");
  three.Add("cherry");
  category->SetPickList(&three);
  uint32_t now = 10000;
  // The list asks this clock instead of the real one, so the test makes pauses by raising now and
  // need not wait.
  editor->PickList()->Clock = [&] { return now; };
  TypeKey(editor, Qt::Key_Down, "", Qt::AltModifier);
  ASSERT_TRUE(editor->ListVisible());
  // The list pointer and item height are those of the first drop-down, so this also relies on the
  // editor showing the same list widget again.
  EXPECT_EQ(list->height(), 3 * itemHeight + 4);
  TypeKey(editor, Qt::Key_A, "a");
  now += 100;
  TypeKey(editor, Qt::Key_B, "b");
  // The second letter came after 100, so the search text is "ab". That passes over apple, which
  // "a" alone would match, and finds abacus.
  EXPECT_EQ(list->currentItem()->text(), "abacus");
  // A step of 2500 is past the limit. Without the new start the text would be "abc", which matches
  // no item.
  now += 2500;
  TypeKey(editor, Qt::Key_C, "c");
  EXPECT_EQ(editor->PickList()->SearchText(), "c") << "a pause over two seconds starts again";
  EXPECT_EQ(list->currentItem()->text(), "cherry");
  TypeKey(editor, Qt::Key_Return);
  EXPECT_FALSE(editor->ListVisible());
  // Taking an item puts the record in edit state and changes the field, but does not post it.
  EXPECT_EQ(table.State(), dsEdit);
  EXPECT_EQ(table.FieldByName("Category")->AsString(), "cherry") << "Enter takes the item";
  table.Post();
}

TEST_F(VGridTest, EllipsisButtonAndLookupList) {
  Design({"LastName", "Category"});
  Show();
  int clicks = 0;
  grid->OnEditButtonClick = [&](TObject*) { ++clicks; };
  grid->Columns()[0]->SetButtonStyle(cbsEllipsis);
  grid->SetSelectedIndex(0);
  grid->SetEditorMode(true);
  TVDBGridInplaceEdit* editor = grid->InplaceEditor();
  ASSERT_EQ(editor->EditStyle(), esEllipsis);
  QString before = editor->text();
  // The key carries "\r" as its text, so an editor that let it through would show a change in the
  // comparison below.
  TypeKey(editor, Qt::Key_Return, "\r", Qt::ControlModifier);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(editor->text(), before) << "no character goes into the editor";

  // A lookup field: the category's key is shown through a second table.
  TTempDir other;
  MakeContacts(other, 3);
  TQdbTable lookup(nullptr);
  lookup.SetTableName(other.File("contacts"));
  lookup.Open();
  // The table is closed and opened again around the change of its fields. The ordinary fields are
  // made from the definitions first, so that RecordNumber exists beside the lookup field that uses
  // it as its key.
  table.Close();
  table.FieldDefs().Update();
  for (int n = 0; n < table.FieldDefs().Count(); ++n) table.FieldDefs()[n]->CreateField(&table);
  auto* name = new TStringField(&table);
  name->SetFieldName("CategoryName");
  name->SetSize(15);
  name->SetFieldKind(fkLookup);
  // The value is found in steps: the record's RecordNumber is looked up in the second table's
  // RecordNumber, and the LastName found there is shown. Record 1 therefore shows "Last01".
  name->SetKeyFields("RecordNumber");
  name->SetLookupDataSet(&lookup);
  name->SetLookupKeyFields("RecordNumber");
  name->SetLookupResultField("LastName");
  name->SetDataSet(&table);
  table.Open();
  grid->Columns()[1]->SetFieldName("CategoryName");
  table.First();
  EXPECT_EQ(grid->CellText(0, 1), "Last01");
  grid->SetSelectedIndex(1);
  grid->SetEditorMode(true);
  editor = grid->InplaceEditor();
  ASSERT_EQ(editor->EditStyle(), esDataList);
  TypeKey(editor, Qt::Key_Down, "", Qt::AltModifier);
  ASSERT_TRUE(editor->ListVisible());
  // Row 2 is the third of the lookup table's three records, whose key is 3. Enter writes that key
  // into RecordNumber and not the shown name into the lookup field.
  editor->ActiveList()->setCurrentRow(2);
  TypeKey(editor, Qt::Key_Return);
  EXPECT_EQ(table.FieldByName("RecordNumber")->AsInteger(), 3) << "the lookup writes its key field";
  // The edit is dropped, so record 1 keeps its own number.
  table.Cancel();
}

TEST_F(VGridTest, TitlesAreSizedAndMovedWithTheMouse) {
  Design({"LastName", "Address1", "Category"});
  std::vector<std::pair<int, int>> moved;
  int titleClicks = 0;
  grid->OnColumnMoved = [&](TObject*, int from, int to) { moved.emplace_back(from, to); };
  grid->OnTitleClick = [&](VColumn*) { ++titleClicks; };
  Show();
  // Grid column 0 is the indicator, so grid column 1 belongs to Columns()[0]. The cell is measured
  // before the drag because its right edge moves with it.
  const int before = grid->ColWidths(1);
  const TRect title = grid->CellRect(1, 0);
  // The right edge of the first column's title, dragged 30 pixels on.
  Drag(QPoint(title.Right, Centre(title).y()), QPoint(title.Right + 30, Centre(title).y()));
  EXPECT_EQ(grid->ColWidths(1), before + 30);
  EXPECT_EQ(grid->Columns()[0]->Width(), before + 30) << "the column takes the width the user gave";
  EXPECT_EQ(titleClicks, 0) << "sizing is no title click";
  EXPECT_EQ(RecNo(), 1);

  // The first title dropped on the third: the column moves there.
  Drag(Centre(grid->CellRect(1, 0)), Centre(grid->CellRect(3, 0)));
  ASSERT_EQ(moved.size(), 1u);
  // The event reports column indexes, not grid columns: the drag went from grid column 1 to 3,
  // which are indexes 0 and 2.
  EXPECT_EQ(moved[0], std::make_pair(0, 2));
  EXPECT_EQ(grid->Columns()[0]->FieldName(), "Address1");
  EXPECT_EQ(grid->Columns()[2]->FieldName(), "LastName");
  EXPECT_EQ(grid->ColWidths(3), before + 30) << "the width goes with its column";
  EXPECT_EQ(RecNo(), 1) << "the titles select no record";

  // Without dgColumnResize a title press neither sizes nor moves.
  grid->SetOptions(grid->Options() - dgColumnResize);
  Drag(Centre(grid->CellRect(1, 0)), Centre(grid->CellRect(3, 0)));
  const TRect first = grid->CellRect(1, 0);
  Drag(QPoint(first.Right, Centre(first).y()), QPoint(first.Right + 30, Centre(first).y()));
  // The count still stands at the one move made before the option was taken away.
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(grid->Columns()[0]->FieldName(), "Address1");
  EXPECT_EQ(grid->ColWidths(1), first.Right - first.Left);
}

TEST_F(VGridTest, VerticalTitlesMoveTheFieldRows) {
  Design({"LastName", "Address1", "Category"});
  std::vector<std::pair<int, int>> moved;
  grid->OnColumnMoved = [&](TObject*, int from, int to) { moved.emplace_back(from, to); };
  grid->SetVertical(true);
  Show();
  // The offset counts the fixed rows above the field lines, so the titles of the three fields are
  // at rows i to i + 2 of grid column 0.
  const int i = grid->IndicatorOffset();
  // The title of the first field line dropped on the last one's.
  Drag(Centre(grid->CellRect(0, i)), Centre(grid->CellRect(0, i + 2)));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0], std::make_pair(0, 2));
  EXPECT_EQ(grid->Columns()[0]->FieldName(), "Address1");
  EXPECT_EQ(grid->Columns()[2]->FieldName(), "LastName");
  EXPECT_EQ(grid->CellText(0, 2), "Last01");
}

TEST_F(VGridTest, DraggingPastTheGridScrollsRecordsUntilReleased) {
  Design({"LastName", "Address1"});
  Show(500, 200);
  const int visible = grid->VisibleRecordLines();
  // This leaves room to scroll: with at most 14 visible lines, the record waited for below is at
  // most 17 of 20.
  ASSERT_LT(visible, 15);
  // Press on the first record, then hold the mouse below the grid.
  Mouse(QEvent::MouseButtonPress, Centre(grid->CellRect(1, 1)));
  ASSERT_EQ(RecNo(), 1);
  // One move is sent and none follows, so the further records must come from the grid's own
  // repeated scrolling while messages are pumped.
  Mouse(QEvent::MouseMove, QPoint(100, grid->height() + 20));
  EXPECT_TRUE(PumpUntil([&] { return RecNo() >= visible + 3; }, 1000)) << RecNo();
  // Above the grid it scrolls back.
  Mouse(QEvent::MouseMove, QPoint(100, -20));
  EXPECT_TRUE(PumpUntil([&] { return RecNo() == 1; }, 1000)) << RecNo();
  Mouse(QEvent::MouseMove, QPoint(100, grid->height() + 20));
  EXPECT_TRUE(PumpUntil([&] { return RecNo() > 2; }, 1000));
  Mouse(QEvent::MouseButtonRelease, QPoint(100, grid->height() + 20));
  const int released = RecNo();
  // The condition is never true, so this pumps messages for its whole limit and gives any
  // scrolling left over a chance to show.
  PumpUntil([] { return false; }, 10);
  EXPECT_EQ(RecNo(), released) << "scrolling ends with the button";
}

// Field lines that do not fit scroll: sideways in normal mode, up and down
// in Vertical, beside the grid's own record bar.
TEST_F(VGridTest, FieldLinesScrollBesideTheRecordBar) {
  Design({"LastName", "FirstName", "CompanyName", "Address1", "Address2", "Address3", "PhoneNumber", "FaxNumber",
          "EMailAddress", "Category"});
  std::vector<int> entered;
  // The handler notes the selected field at each entry, so a skipped or repeated field line would
  // show up in the list compared later.
  grid->OnColEnter = [&](TObject*) { entered.push_back(grid->SelectedIndex()); };
  Show(500, 300);
  QScrollBar* fieldBar = grid->findChild<QScrollBar*>("HorzScrollBar");
  QScrollBar* recordBar = grid->findChild<QScrollBar*>("RecordScrollBar");
  ASSERT_NE(fieldBar, nullptr);
  ASSERT_TRUE(fieldBar->isVisible()) << "ten columns do not fit in 500 pixels";
  EXPECT_FALSE(grid->findChild<QScrollBar*>("VertScrollBar")->isVisible()) << "records are the grid's own bar";
  // The two bars share the edges without overlapping, and the record lines
  // counted are those above the field bar.
  EXPECT_EQ(recordBar->geometry().left(), TCustomGrid::BorderWidth + grid->ClientWidth());
  EXPECT_EQ(fieldBar->geometry().top(), TCustomGrid::BorderWidth + grid->ClientHeight());
  EXPECT_LE(fieldBar->geometry().right(), recordBar->geometry().left());
  // Row 0 holds the titles, so the number of records in the window is also the grid row of the
  // last one.
  const int lastRecordLine = grid->DataLink().BufferCount();
  EXPECT_LE(grid->CellRect(1, lastRecordLine).Bottom, grid->ClientHeight());
  EXPECT_EQ(grid->DataLink().BufferCount(), grid->VisibleRecordLines());

  // End goes to the last field line: the view follows, the records stay.
  table.SetRecNo(3);
  Key(Qt::Key_End);
  EXPECT_EQ(grid->SelectedIndex(), 9);
  EXPECT_GT(grid->LeftCol(), 1);
  EXPECT_LE(grid->CellRect(grid->Col(), 0).Right, grid->ClientWidth());
  EXPECT_EQ(grid->TopRow(), 1) << "the record axis never scrolls in the platform";
  EXPECT_EQ(RecNo(), 3);
  EXPECT_EQ(fieldBar->value(), grid->LeftCol());
  // The titles column of the indicator stays; scrolled-out lines have no cell.
  EXPECT_EQ(grid->CellRect(0, 0).Left, 0);
  // A right edge of 0 is the empty rectangle given for a cell that is scrolled out of view.
  EXPECT_EQ(grid->CellRect(1, 0).Right, 0);
  // The folder has to exist before the picture is saved. The pictures are there to be looked at;
  // no check reads them.
  QDir().mkpath(QN_TEST_BINARY_DIR "/png");
  grid->grab().toImage().save(QN_TEST_BINARY_DIR "/png/vgrid_fields_scrolled.png");
  Key(Qt::Key_Home);
  EXPECT_EQ(grid->LeftCol(), 1);

  // Dragging past the right edge steps through the field lines, each
  // entered in turn, scrolling as it goes; records do not move.
  entered.clear();
  Mouse(QEvent::MouseButtonPress, Centre(grid->CellRect(1, 2)));
  // The record is read after the press, because the press itself moves to the record on row 2.
  // Field 0 was already current after Home, so the noted entries begin with 1.
  const int rec = RecNo();
  Mouse(QEvent::MouseMove, QPoint(grid->ClientWidth() + 5, 40));
  EXPECT_TRUE(PumpUntil([&] { return grid->SelectedIndex() == 9; }, 2000)) << grid->SelectedIndex();
  Mouse(QEvent::MouseButtonRelease, QPoint(grid->ClientWidth() + 5, 40));
  EXPECT_EQ(entered, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_GT(grid->LeftCol(), 1);
  EXPECT_EQ(RecNo(), rec);

  // The bar alone scrolls the view and leaves the field line.
  fieldBar->setValue(fieldBar->minimum());
  EXPECT_EQ(grid->LeftCol(), 1);
  EXPECT_EQ(grid->SelectedIndex(), 9);

  // Vertical: the field rows scroll up and down, the record bar runs below.
  grid->SetVertical(true);
  // Ten field rows do not fit in 150 pixels, so the platform's vertical bar is needed. Messages
  // are pumped before the bars are examined.
  grid->resize(500, 150);
  TestApplication().ProcessMessages();
  QScrollBar* rowBar = grid->findChild<QScrollBar*>("VertScrollBar");
  ASSERT_TRUE(rowBar->isVisible());
  EXPECT_FALSE(fieldBar->isVisible());
  EXPECT_EQ(recordBar->geometry().top(), TCustomGrid::BorderWidth + grid->ClientHeight());
  EXPECT_EQ(rowBar->geometry().left(), TCustomGrid::BorderWidth + grid->ClientWidth());
  grid->SetSelectedIndex(0);
  // In Vertical the field lines are rows, so Ctrl+Down does what End did above, and TopRow moves
  // where LeftCol did.
  Key(Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(grid->SelectedIndex(), 9);
  EXPECT_GT(grid->TopRow(), 1);
  EXPECT_LE(grid->CellRect(0, grid->Row()).Bottom, grid->ClientHeight());
  EXPECT_EQ(grid->LeftCol(), 1) << "record columns do not scroll in the platform";
  EXPECT_EQ(grid->DataLink().BufferCount(), grid->VisibleRecordLines());
  grid->grab().toImage().save(QN_TEST_BINARY_DIR "/png/vgrid_vertical_fields_scrolled.png");
  Key(Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(grid->TopRow(), 1);
}
