/*
 * Drives the standard, grid and page controls through keys, setters and signals, and checks both
 * the state they end in and how often they report a change. The key tests send Qt events with
 * TypeKey, so the controls' virtual hooks run as they do in real typing. In the list, combo and
 * page tests a choice made by the program must stay silent, which is why the event counters are
 * read beside the state.
 */
#include "platform/ui/stdctrls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <memory>

#include "platform/ui/comctrls.h"
#include "platform/ui/grids.h"
#include "ui_test_support.h"

namespace {

class StdCtrlsTest : public ::testing::Test {
 protected:
  // Qt widgets cannot be built before the application exists. Later calls return the same one, so
  // a test can run alone or in any order.
  void SetUp() override { TestApplication(); }
};

// An edit that upper-cases what is typed and refuses the digit 7.
class ShoutingEdit : public TCustomEdit {
 public:
  ShoutingEdit() : TCustomEdit(nullptr, "Shout") {}
  std::vector<std::string> pasted;

 protected:
  void KeyDown(TKey& key, TShiftState shift) override {
    // Qt's code for a digit key equals the digit's character code, so the two compare directly. A
    // key set to 0 is swallowed: its character never reaches the text.
    if (key == '7') key = 0;
    TCustomEdit::KeyDown(key, shift);
  }
  void KeyPress(char& key) override {
    // Only ASCII letters are shifted, 'a' (97) to 'A' (65). Other bytes, such as the backspace
    // character, pass as they are.
    if (key >= 'a' && key <= 'z') key = static_cast<char>(key - 32);
    TCustomEdit::KeyPress(key);
  }
  void PasteText(const std::string& text) override {
    pasted.push_back(text);
    TCustomEdit::PasteText(text);
  }
};

TEST_F(StdCtrlsTest, EditKeysPassTheHooks) {
  ShoutingEdit edit;
  int changes = 0;
  edit.OnChange = [&](TObject*) { ++changes; };
  // The a and the b arrive in upper case and the 7 is dropped in KeyDown, so three presses make
  // two changes.
  TypeKey(&edit, Qt::Key_A, "a");
  TypeKey(&edit, Qt::Key_7, "7");
  TypeKey(&edit, Qt::Key_B, "b");
  EXPECT_EQ(edit.Text(), "AB");
  EXPECT_EQ(changes, 2);
  TypeKey(&edit, Qt::Key_Backspace, "\b");
  EXPECT_EQ(edit.Text(), "A");
  edit.SetSelStart(0);
  edit.SetSelLength(1);
  EXPECT_EQ(edit.SelText(), "A");
  // The selection covers the whole text "A", so the replacement becomes all of it. The hex escape
  // ends at t, which is no hex digit, so the literal is three bytes.
  edit.SetSelText("\xE9t\xE9");  // Windows-1252 bytes in and out
  EXPECT_EQ(edit.Text(), "\xE9t\xE9");
  QApplication::clipboard()->setText("xy");
  // 0x16 is the character Ctrl+V makes, V being the 22nd letter. The paste must arrive as one call
  // of PasteText with the clipboard's text unaltered, so "xy" is recorded in lower case.
  TypeKey(&edit, Qt::Key_V, "\x16", Qt::ControlModifier);
  ASSERT_EQ(edit.pasted.size(), 1u);
  EXPECT_EQ(edit.pasted[0], "xy");
}

TEST_F(StdCtrlsTest, ListAndComboReportOnlyTheUsersChoice) {
  TListBox list(nullptr, "List");
  int clicks = 0;
  list.OnClick = [&](TObject*) { ++clicks; };
  list.SetSorted(true);
  for (const char* s : {"pear", "apple", "fig"}) list.Items().Add(s);
  EXPECT_EQ(list.item(0)->text(), "apple");
  // Sorted, the rows are apple, fig, pear. The program picks fig without a click; the Down key
  // then moves to pear and counts one.
  list.SetItemIndex(1);
  EXPECT_EQ(list.ItemIndex(), 1);
  EXPECT_EQ(clicks, 0);
  TypeKey(&list, Qt::Key_Down);
  EXPECT_EQ(list.ItemIndex(), 2);
  EXPECT_EQ(clicks, 1);

  TComboBox combo(nullptr, "Combo", csDropDownList);
  int changes = 0;
  combo.OnChange = [&](TObject*) { ++changes; };
  for (const char* s : {"1998", "1999"}) combo.Items().Add(s);
  combo.SetItemIndex(1);
  EXPECT_EQ(combo.Text(), "1999");
  EXPECT_EQ(changes, 0);
  combo.SetItemIndex(-1);
  EXPECT_EQ(combo.ItemIndex(), -1);
  // QComboBox sends activated only for a user's choice, so emitting it stands for one without
  // opening the list.
  emit combo.activated(0);
  EXPECT_EQ(changes, 1);
  // Entries added or removed around the chosen one leave it chosen; removing
  // it chooses nothing.
  combo.SetItemIndex(1);
  // "1997" in front moves "1999" from index 1 to 2, and "2000" behind leaves it there. Delete(2)
  // then removes the chosen entry itself. None of these steps may raise OnChange, so the count
  // stays at 1.
  combo.Items().Insert(0, "1997");
  combo.Items().Add("2000");
  EXPECT_EQ(combo.Text(), "1999");
  EXPECT_EQ(combo.ItemIndex(), 2);
  combo.Items().Delete(2);
  EXPECT_EQ(combo.ItemIndex(), -1);
  EXPECT_EQ(changes, 1);
}

// Entries added between BeginUpdate and EndUpdate show once, at the end:
// a list filled from ten thousand rows is not shown ten thousand times.
TEST_F(StdCtrlsTest, AComboFilledInOneUpdateShowsItsListAtTheEnd) {
  TComboBox combo(nullptr, "Combo", csDropDown);
  combo.SetSorted(true);
  // This text matches no entry, so it shows whether filling the list disturbs what the user has
  // typed.
  combo.SetText("typed");
  combo.Items().BeginUpdate();
  // "Apple" differs from "apple" only in case and is not added to the sorted list, so four adds
  // give three rows: apple, fig, pear.
  for (const char* s : {"pear", "apple", "fig", "Apple"}) combo.Items().Add(s);
  EXPECT_EQ(combo.count(), 0);
  combo.Items().EndUpdate();
  ASSERT_EQ(combo.count(), 3);
  EXPECT_EQ(combo.itemText(0), "apple");
  EXPECT_EQ(combo.itemText(2), "pear");
  EXPECT_EQ(combo.Text(), "typed");
}

TEST_F(StdCtrlsTest, TheColourButtonOffersItsPaletteAndOther) {
  TTestPrompts prompts;
  TColorButton button(nullptr, "FontColor");
  ASSERT_EQ(button.Palette.size(), 20u);
  EXPECT_EQ(button.Palette[0], clWhite);
  EXPECT_EQ(button.Palette[1], clRed);
  EXPECT_EQ(button.Palette[4], RGB(0xBF, 0xD7, 0xBF));
  EXPECT_EQ(button.Palette[19], RGB(0x9F, 0x9F, 0x9F));
  EXPECT_EQ(button.CustomColors[15], clWhite);
  int changes = 0;
  button.OnChange = [&](TObject*) { ++changes; };
  button.PickColor(clRed);
  // Picking the colour already set is no change, so two picks count once.
  button.PickColor(clRed);
  EXPECT_EQ(changes, 1);
  // Armed first, because ChooseOther does not return until its dialog closes; the lambda runs
  // during that wait. ASSERT_NE leaves only the lambda, which keeps a null dialog from being used.
  WhenModalOpens([](QWidget* modal) {
    auto* dialog = qobject_cast<QColorDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
    dialog->accept();
  });
  button.ChooseOther();
  EXPECT_EQ(button.Color(), RGB(0x12, 0x34, 0x56));
  EXPECT_EQ(button.CustomColors[0], RGB(0x12, 0x34, 0x56));
  EXPECT_EQ(changes, 2);
}

// A grid that refuses its last column.
class PickyGrid : public TCustomGrid {
 public:
  PickyGrid() : TCustomGrid(nullptr, "Grid") {}

 protected:
  // The last column is refused before the base class is asked; every other cell is left to its
  // rules.
  bool SelectCell(int col, int row) override { return col != ColCount() - 1 && TCustomGrid::SelectCell(col, row); }
};

TEST_F(StdCtrlsTest, GridCellsAndPointsAgree) {
  PickyGrid grid;
  grid.SetColCount(4);
  grid.SetRowCount(3);
  // One column gets a width of its own, so CellRect and MouseToCell must work from the same
  // per-column widths to agree.
  grid.SetColWidths(1, 30);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      TRect rect = grid.CellRect(c, r);
      int col = -1, row = -1;
      grid.MouseToCell(rect.Left, rect.Top, col, row);
      EXPECT_EQ(col, c);
      EXPECT_EQ(row, r);
      // Right and Bottom lie just outside the cell, so the last point inside is one less on both
      // axes.
      grid.MouseToCell(rect.Right - 1, rect.Bottom - 1, col, row);
      EXPECT_EQ(col, c);
    }
  int col = 0, row = 0;
  grid.MouseToCell(5000, 5, col, row);
  EXPECT_EQ(col, -1);
  // Column 3 is the last of four and is refused, so the current column stays at 1. Column 2 is
  // then accepted.
  grid.FocusCell(3, 2);
  EXPECT_EQ(grid.Col(), 1);
  grid.FocusCell(2, 2);
  EXPECT_EQ(grid.Col(), 2);
  EXPECT_EQ(grid.Row(), 2);
  grid.FocusCell(0, 0);  // fixed cells never become current
  EXPECT_EQ(grid.Col(), 2);
}

TEST_F(StdCtrlsTest, PagesKeepTheirTabIndexes) {
  TPageControl pc(nullptr, "Pages");
  int changed = 0;
  pc.OnChange = [&](TObject*) { ++changed; };
  auto* a = new TTabSheet(&pc, "A", "One");
  auto* b = new TTabSheet(&pc, "B", "Two");
  auto* c = new TTabSheet(&pc, "C", "Three");
  EXPECT_EQ(pc.ActivePage(), a);  // the first page shows at once
  // Tab indexes count only the pages whose tab shows: with b hidden, c moves from tab 2 to tab 1.
  b->SetTabVisible(false);
  EXPECT_EQ(b->TabIndex(), -1);
  EXPECT_EQ(c->TabIndex(), 1);
  EXPECT_EQ(pc.TabCount(), 2);
  EXPECT_EQ(pc.PageOfTab(1), c);
  pc.SetActivePage(c);
  EXPECT_EQ(pc.SelectedTab(), 1);
  EXPECT_EQ(changed, 0);  // the program's choice reports nothing
  delete c;               // the active page goes: the next shown one follows
  EXPECT_EQ(pc.ActivePage(), a);
  EXPECT_EQ(pc.PageCount(), 2);
  c = new TTabSheet(&pc, "C", "Three");
  // The order is now c, a, b. With b still hidden, a has tab 1.
  c->SetPageIndex(0);
  EXPECT_EQ(c->PageIndex(), 0);
  EXPECT_EQ(a->TabIndex(), 1);
}

}  // namespace
