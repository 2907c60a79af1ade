// Editing inside the data grid: the in-place editor, and when the record is
// written, posted or cancelled.
#include "platform/ui/dbgrids.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableView>

#include "memory_dataset.h"
#include "platform/core/files.h"
#include "ui_test_support.h"

namespace {

class GridEditing : public ::testing::Test {
 protected:
  void SetUp() override {
    table.Open();
    table.AppendRecord({Variant("Adams"), Variant(1)});
    table.AppendRecord({Variant("Baker"), Variant(2)});
    table.AppendRecord({Variant("Clark"), Variant(3)});
    table.First();
    source.SetDataSet(&table);
    grid.resize(400, 300);
    grid.SetDataSource(&source);
    grid.show();
    QApplication::setActiveWindow(&grid);
    TestApplication().ProcessMessages();
  }

  // Makes the cell of the current record in `column` current, focused.
  void SelectColumn(int column) {
    grid.View()->setCurrentIndex(grid.View()->model()->index(grid.Row(), column));
    grid.View()->setFocus();
  }
  QLineEdit* Editor() { return grid.InplaceEditor(); }
  // A left click on a visible cell as the window hands it on: the focus to
  // the view, then the press and the release.
  void Click(int row, int column) {
    grid.View()->setFocus(Qt::MouseFocusReason);
    QWidget* viewport = grid.View()->viewport();
    QPointF at = grid.View()->visualRect(grid.View()->model()->index(row, column)).center();
    QPointF global = viewport->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);
  }
  int Count() { return table.RecordCount(); }
  std::string Stored(int recNo, const char* field) {
    int saved = table.RecNo();
    table.SetRecNo(recNo);
    std::string value = table.FieldByName(field)->AsString();
    table.SetRecNo(saved);
    return value;
  }

  bool application_ = (TestApplication(), true);  // before any widget
  TMemDataSet table{nullptr, {{"LastName", ftString, 15, false}, {"Number", ftInteger, 0, false}}};
  TDataSource source{nullptr};
  TDBGrid grid{nullptr, "CbDBGridContacts"};
};

}  // namespace

TEST_F(GridEditing, TypingEditsTheCellEnterPostsAndEscapeCancels) {
  SelectColumn(0);
  TypeKey(grid.View(), Qt::Key_Z, "Z");
  ASSERT_TRUE(grid.EditorMode()) << "a typed character opens the editor";
  EXPECT_EQ(table.State(), dsEdit) << "and puts the dataset into edit state";
  EXPECT_EQ(Editor()->text(), "Z") << "the character replaces the cell's text";
  TypeKey(Editor(), Qt::Key_O, "o");
  TypeKey(Editor(), Qt::Key_Return);
  EXPECT_FALSE(grid.EditorMode());
  EXPECT_EQ(table.State(), dsBrowse) << "Enter posts";
  EXPECT_EQ(table.FieldByName("LastName")->AsString(), "Zo");
  EXPECT_EQ(grid.CellText(grid.Row(), 0), "Zo");

  // F2 shows the field's text; Escape drops the change and the edit.
  TypeKey(grid.View(), Qt::Key_F2);
  ASSERT_TRUE(grid.EditorMode());
  EXPECT_EQ(Editor()->text(), "Zo");
  EXPECT_EQ(table.State(), dsBrowse) << "showing the editor alone does not edit";
  TypeKey(Editor(), Qt::Key_Q, "Q");
  EXPECT_EQ(table.State(), dsEdit);
  TypeKey(Editor(), Qt::Key_Escape);
  EXPECT_FALSE(grid.EditorMode());
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.FieldByName("LastName")->AsString(), "Zo");

  // Tab writes the field and goes to the next column; the record stays in
  // edit until it is posted.
  TypeKey(grid.View(), Qt::Key_T, "T");
  TypeKey(Editor(), Qt::Key_Tab);
  EXPECT_FALSE(grid.EditorMode());
  EXPECT_EQ(grid.View()->currentIndex().column(), 1);
  EXPECT_EQ(table.State(), dsEdit);
  EXPECT_EQ(table.FieldByName("LastName")->AsString(), "T");
}

TEST_F(GridEditing, MovingToAnotherRecordPostsTheChange) {
  SelectColumn(0);
  TypeKey(grid.View(), Qt::Key_W, "W");
  TypeKey(Editor(), Qt::Key_Down);
  EXPECT_FALSE(grid.EditorMode());
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.RecNo(), 2);
  EXPECT_EQ(Stored(1, "LastName"), "W");

  // Making another row current does the same.
  TypeKey(grid.View(), Qt::Key_V, "V");
  ASSERT_TRUE(grid.EditorMode());
  grid.View()->setCurrentIndex(grid.View()->model()->index(2, 0));
  EXPECT_EQ(table.RecNo(), 3);
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(Stored(2, "LastName"), "V");
}

TEST_F(GridEditing, RefusedInputKeepsTheRecordAndTheEditor) {
  TTestPrompts prompts;
  SelectColumn(1);
  TypeKey(grid.View(), Qt::Key_A, "a");
  EXPECT_EQ(prompts.Beeps(), 1) << "a letter in a number field beeps";
  EXPECT_FALSE(grid.EditorMode());
  EXPECT_EQ(table.State(), dsBrowse);

  // A number the field cannot hold: the error box, the editor stays open
  // with the text, the record stays in edit.
  TypeKey(grid.View(), Qt::Key_9, "9");
  for (int i = 0; i < 11; ++i) TypeKey(Editor(), Qt::Key_9, "9");
  prompts.Answer(mrOk, "is not a valid value for field 'Number'");
  TypeKey(Editor(), Qt::Key_Return);
  EXPECT_TRUE(grid.EditorMode());
  EXPECT_EQ(table.State(), dsEdit);
  EXPECT_EQ(Editor()->text(), "999999999999");
  Editor()->selectAll();
  TypeKey(Editor(), Qt::Key_4, "4");
  TypeKey(Editor(), Qt::Key_2, "2");
  TypeKey(Editor(), Qt::Key_Return);
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.FieldByName("Number")->AsInteger(), 42);
}

// A name the table cannot hold: the box names its characters, the editor
// keeps the text as typed, nothing is stored; a name of the code page's
// characters is stored as typed.
TEST_F(GridEditing, ATextTheTableCannotHoldIsRefusedAndKeptInTheEditor) {
  TTestPrompts prompts;
  // Characters typed as the keyboard hands them on, one key each.
  const auto typeInto = [](QWidget* w, const char* utf8) {
    const QString text = QString::fromUtf8(utf8);
    for (qsizetype i = 0; i < text.size(); ++i) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, text.mid(i, 1));
      QApplication::sendEvent(w, &press);
    }
  };
  SelectColumn(0);
  const QString typed = QString::fromUtf8("Dvo\xC5\x99\xC3\xA1k");
  TypeKey(grid.View(), Qt::Key_D, "D");
  typeInto(Editor(), "vo\xC5\x99\xC3\xA1k");
  prompts.Answer(mrOk, FileNameFromUtf8("'Dvo\xC5\x99\xC3\xA1k' cannot be stored in a table's texts"));
  TypeKey(Editor(), Qt::Key_Return);
  EXPECT_TRUE(grid.EditorMode());
  EXPECT_EQ(Editor()->text(), typed);
  EXPECT_EQ(table.State(), dsEdit);
  EXPECT_EQ(table.FieldByName("LastName")->AsString(), "Adams");
  Editor()->selectAll();
  typeInto(Editor(), "Dvo\xC5\x99");
  prompts.Answer(mrOk, "cannot be stored");
  TypeKey(Editor(), Qt::Key_Tab);
  EXPECT_TRUE(grid.EditorMode()) << "Tab does not leave a refused text either";
  Editor()->selectAll();
  typeInto(Editor(), "D\xC3\xBCr\xC3\x9F");
  TypeKey(Editor(), Qt::Key_Return);
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.FieldByName("LastName")->AsString(), "D\xFCr\xDF");
}

TEST_F(GridEditing, NoEditorWhereEditingIsNotAllowed) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
  };
  const Case cases[] = {
      {"read-only grid", [this] { grid.SetReadOnly(true); }},
      {"without dgEditing", [this] { grid.SetOptions(grid.Options() - dgEditing); }},
      {"whole-row selection", [this] { grid.SetOptions(grid.Options() + dgRowSelect); }},
      {"read-only field", [this] { table.FieldByName("LastName")->SetReadOnly(true); }},
  };
  TDBGridOptions options = grid.Options();
  for (const Case& c : cases) {
    c.setUp();
    SelectColumn(0);
    TypeKey(grid.View(), Qt::Key_X, "x");
    TypeKey(grid.View(), Qt::Key_F2);
    EXPECT_FALSE(grid.EditorMode()) << c.what;
    EXPECT_EQ(table.State(), dsBrowse) << c.what;
    grid.SetReadOnly(false);
    grid.SetOptions(options);
    table.FieldByName("LastName")->SetReadOnly(false);
  }
  // Without AutoEdit the editor may open, but typing changes nothing.
  source.SetAutoEdit(false);
  SelectColumn(0);
  TypeKey(grid.View(), Qt::Key_X, "x");
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.FieldByName("LastName")->AsString(), "Adams");
}

TEST_F(GridEditing, ClickingAnotherRowWritesTheTextOrKeepsTheEditorOnIt) {
  TTestPrompts prompts;
  SelectColumn(1);
  TypeKey(grid.View(), Qt::Key_9, "9");
  for (int i = 0; i < 11; ++i) TypeKey(Editor(), Qt::Key_9, "9");
  ASSERT_EQ(QApplication::focusWidget(), Editor());
  prompts.Answer(mrOk, "is not a valid value for field 'Number'");  // once, not twice
  Click(2, 1);
  EXPECT_EQ(table.RecNo(), 1) << "a refused text keeps the record";
  EXPECT_EQ(table.State(), dsEdit);
  EXPECT_TRUE(grid.EditorMode());
  EXPECT_EQ(grid.View()->currentIndex().row(), 0);
  EXPECT_EQ(grid.View()->currentIndex().column(), 1);

  Editor()->selectAll();
  TypeKey(Editor(), Qt::Key_5, "5");
  Click(2, 0);
  EXPECT_EQ(table.RecNo(), 3);
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_FALSE(grid.EditorMode());
  EXPECT_EQ(Stored(1, "Number"), "5");
}

TEST_F(GridEditing, KeysInsertAppendAndDeleteRecords) {
  TTestPrompts prompts;
  SelectColumn(0);
  TypeKey(grid.View(), Qt::Key_Insert);
  EXPECT_EQ(table.State(), dsInsert);
  TypeKey(grid.View(), Qt::Key_Escape);
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(Count(), 3);

  // Down from the last record appends; typed and posted with Enter.
  TypeKey(grid.View(), Qt::Key_End, "", Qt::ControlModifier);
  TypeKey(grid.View(), Qt::Key_Down);
  EXPECT_EQ(table.State(), dsInsert);
  TypeKey(grid.View(), Qt::Key_Y, "Y");
  TypeKey(Editor(), Qt::Key_Return);
  EXPECT_EQ(Count(), 4);
  EXPECT_EQ(table.FieldByName("LastName")->AsString(), "Y");
  // A new record left empty goes with the next Down, and no other comes.
  TypeKey(grid.View(), Qt::Key_Down);
  EXPECT_EQ(table.State(), dsInsert);
  TypeKey(grid.View(), Qt::Key_Down);
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(Count(), 4);

  // Ctrl+Delete asks first (dgConfirmDelete).
  prompts.Answer(mrCancel, "Delete record?");
  TypeKey(grid.View(), Qt::Key_Delete, "", Qt::ControlModifier);
  EXPECT_EQ(Count(), 4);
  prompts.Answer(mrOk, "Delete record?");
  TypeKey(grid.View(), Qt::Key_Delete, "", Qt::ControlModifier);
  EXPECT_EQ(Count(), 3);
  grid.SetOptions(grid.Options() - dgConfirmDelete);
  TypeKey(grid.View(), Qt::Key_Delete, "", Qt::ControlModifier);
  EXPECT_EQ(Count(), 2);

  // A read-only grid does none of it.
  grid.SetReadOnly(true);
  TypeKey(grid.View(), Qt::Key_Insert);
  TypeKey(grid.View(), Qt::Key_Delete, "", Qt::ControlModifier);
  TypeKey(grid.View(), Qt::Key_End, "", Qt::ControlModifier);
  TypeKey(grid.View(), Qt::Key_Down);
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(Count(), 2);
}

TEST_F(GridEditing, LeavingTheGridDropsAnEmptyNewRecord) {
  auto* other = new QLineEdit(&grid);  // a control outside the cells
  other->show();
  for (bool cancelOnExit : {true, false}) {
    grid.SetOptions(cancelOnExit ? grid.Options() + dgCancelOnExit : grid.Options() - dgCancelOnExit);
    SelectColumn(0);
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == grid.View(); }));
    TypeKey(grid.View(), Qt::Key_Insert);
    ASSERT_EQ(table.State(), dsInsert);
    other->setFocus();
    EXPECT_EQ(table.State(), cancelOnExit ? dsBrowse : dsInsert) << cancelOnExit;
    table.Cancel();
  }
  // A record with something typed stays.
  grid.SetOptions(grid.Options() + dgCancelOnExit);
  SelectColumn(0);
  TypeKey(grid.View(), Qt::Key_Insert);
  TypeKey(grid.View(), Qt::Key_N, "N");
  other->setFocus();
  EXPECT_EQ(table.State(), dsInsert);
  EXPECT_EQ(table.FieldByName("LastName")->AsString(), "N");
  EXPECT_EQ(Count(), 3);
}
