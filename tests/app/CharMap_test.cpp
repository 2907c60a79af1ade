// The character map: cell geometry, the selected character, selection by
// mouse with one change event per new cell, and insertion of the character
// shown (decoded in the chosen character set) into an editor.
#include "app/CharMap.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>

#include "app/CharMapFrm.h"
#include "controls/ui/qnRich.h"
#include "platform/os/charsets.h"
#include "ui_test_support.h"

namespace {

TEST(CharMapCellRect, CellsShareBordersAndLeftoverWidensTheFirstColumns) {
  struct Case {
    int width, column, left, right;
  };
  // At 351 the columns start 14 apart and are 15 wide, sharing a one-pixel border: 25 * 14 + 1 =
  // 351. At 360 nine pixels are left over, so columns 0 to 8 start 15 apart and column 9 begins at
  // 135.
  const Case cases[] = {
      {351, 0, 0, 15},   {351, 1, 14, 29},  {351, 24, 336, 351},  // no leftover
      {360, 0, 0, 16},   {360, 8, 120, 136}, {360, 9, 135, 150}, {360, 24, 345, 360},
  };
  for (const Case& c : cases) {
    TRect r = CharMapCellRect(c.width, 200, c.column, 0);
    EXPECT_EQ(r.Left, c.left) << c.width << " column " << c.column;
    EXPECT_EQ(r.Right, c.right) << c.width << " column " << c.column;
  }
  EXPECT_EQ(CharMapCellRect(351, 200, 0, 8).Bottom, 200) << "the last row ends at the height";
}

TEST(DecodeCharsetByte, EachSetDecodesItsCodePage) {
  struct Case {
    int charset;
    uint8_t byte;
    char32_t expected;
  };
  // An expected 0 means the byte shows no character. Set 2 maps 0x41 to 0xF041, the byte plus
  // 0xF000, instead of a letter.
  const Case cases[] = {
      {0, 0x80, U'\u20AC'},   {1, 0xE9, U'\u00E9'},  {161, 0xE1, U'\u03B1'}, {204, 0xC0, U'\u0410'},
      {238, 0xB9, U'\u0105'}, {255, 0xDB, U'\u2588'}, {77, 0xA5, U'\u2022'},  {2, 0x41, 0xF041},
      {128, 0x82, 0},  // a Shift-JIS lead byte shows nothing alone
      {128, 0xB1, U'\uFF71'}, {0, 0x00, 0},           {0, 0x81, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecodeCharsetByte(c.charset, c.byte), c.expected)
        << "charset " << c.charset << " byte " << int(c.byte);
}

// Follows Qt's convention: a move names no button of its own but reports the left one as held, and
// a release no longer counts its button as held. sendEvent delivers at once, so callers can check
// the result on the next line.
void Mouse(QWidget* w, QEvent::Type type, int x, int y) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

TEST(TCharMap, SelectionBySetterAndByDragging) {
  TestApplication();
  TCharMap map(nullptr, "CharMap");
  // A width of 351 leaves no spare pixels, so columns start at 0, 14, 28 and the coordinates below
  // hit the cells noted.
  map.resize(351, 200);
  EXPECT_EQ(map.SelectedChar(), 32);
  map.SetSelectedChar(65);
  EXPECT_EQ(map.SelectedChar(), 65);
  // The grid itself runs on to 256, but the setter refuses 242.
  map.SetSelectedChar(242);
  map.SetSelectedChar(31);
  EXPECT_EQ(map.SelectedChar(), 65) << "out-of-range values are ignored";

  int changes = 0;
  map.OnCharChange = [&](TObject*) { ++changes; };
  Mouse(&map, QEvent::MouseButtonPress, 5, 5);    // cell 0,0
  Mouse(&map, QEvent::MouseMove, 8, 6);           // same cell
  Mouse(&map, QEvent::MouseMove, 20, 6);          // cell 1,0
  Mouse(&map, QEvent::MouseMove, 20, 30);         // cell 1,1
  Mouse(&map, QEvent::MouseMove, 400, 30);        // outside: nothing
  Mouse(&map, QEvent::MouseButtonRelease, 20, 30);
  // This move still reports the left button as held, so ignoring it depends on the map having
  // ended its tracking at the release.
  Mouse(&map, QEvent::MouseMove, 40, 40);         // not tracking any more
  // The three are the press (65 to 32), the move to column 1 (33) and the move to row 1 (58).
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(map.SelectedChar(), 1 + 25 + 32);
  Mouse(&map, QEvent::MouseButtonPress, 14, 5);   // the shared border: the left column
  EXPECT_EQ(map.SelectedChar(), 32);
}

TEST(TCharMapForm, InsertsTheCharacterShownAndNothingForTheLastCell) {
  TestApplication();
  TqnRichEdit edit(nullptr, "RichEdit");
  edit.SetText("ab");
  // Puts the caret between the two letters, so the checks also show where the insertion lands.
  edit.SetSelStart(1);
  TCharMapForm form;
  form.Editor = &edit;
  EXPECT_EQ(form.CmBxCharset->Text(), "DEFAULT_CHARSET");
  form.CmBxCharset->SetItemIndex(7);
  // The handler is called directly, so the test does not depend on SetItemIndex raising a change
  // event.
  form.CmBxCharsetChange(form.CmBxCharset);
  EXPECT_EQ(form.CharMap->Charset(), 161);
  form.CharMap->SetSelectedChar(0xE1);
  form.BtnOKClick(form.BtnOK);
  EXPECT_EQ(edit.toPlainText(), QString::fromUtf8("a\u03B1b"));

  // The last cell (byte 0) is reachable with the mouse only.
  form.CharMap->resize(351, 200);
  // Column 24 of row 8: 8 * 25 + 24 + 32 = 256, a value the setter would ignore.
  Mouse(form.CharMap, QEvent::MouseButtonPress, 345, 195);
  Mouse(form.CharMap, QEvent::MouseButtonRelease, 345, 195);
  EXPECT_EQ(form.CharMap->SelectedChar(), 256);
  form.BtnOKClick(form.BtnOK);
  EXPECT_EQ(edit.toPlainText(), QString::fromUtf8("a\u03B1b")) << "no NUL is inserted";

  // A Symbol cell inserts the character the Symbol font draws for its byte.
  form.CmBxCharset->SetItemIndex(15);
  form.CmBxCharsetChange(form.CmBxCharset);
  // Stops the test here on a mismatch, since the character expected below depends on this set.
  ASSERT_EQ(form.CharMap->Charset(), 2);
  form.CharMap->SetSelectedChar(0x70);
  form.BtnOKClick(form.BtnOK);
  // The new character follows the earlier one, so the caret has moved past each insertion.
  EXPECT_EQ(edit.toPlainText(), QString::fromUtf8("a\u03B1\u03C0b"));

  form.CmBxCharset->SetItemIndex(15);
  form.CmBxCharsetChange(form.CmBxCharset);
  form.show();
  // Saving an image does not create missing directories, so the path is made first. The picture is
  // written without being compared to anything.
  QDir().mkpath(QN_TEST_BINARY_DIR "/png");
  form.grab().save(QN_TEST_BINARY_DIR "/png/charmap_symbol.png");
}

}  // namespace
