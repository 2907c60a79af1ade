// The data-aware list view over real email tables (one of 100,000 rows,
// shared by the tests that only read it) and over a dataset that counts its
// reads: the record window, moving through the dataset, check boxes,
// multi-selection, label editing and drops.
#include "controls/ui/adblist.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "counting_dataset.h"
#include "engine/QdbTb.h"
#include "ui_test_support.h"

namespace {

// Makes an email table of `count` rows in dir: row n has RecordNum n,
// SenderAddress "sender<n>@example.org" and Subject "Subject <n>".
void MakeEmail(const std::string& dir, int count) {
  // The qdb tool makes the empty table from the schema, then loads the rows from a tab-separated
  // text file. The ASSERT macros leave only this function when a step fails, and the calling test
  // goes on.
  const std::string qdb = QN_TEST_BINARY_DIR "/engine/tools/qdb";
  ASSERT_EQ(std::system((qdb + " create " + dir + " " + QN_TEST_SOURCE_DIR +
                         "/app/schema/email.schema >/dev/null").c_str()),
            0);
  if (count == 0) return;
  std::string seed = dir + "/email.txt";
  {
    std::ofstream out(seed);
    // The heading line names the fields that the rows below fill, in the same order.
    out << "RecordNum\tMailCategory\tSenderAddress\tSubject\tMailDate\tMailTime\n";
    // The day stays within 1 to 28, which every month has, and minutes below 10 get a leading
    // zero. Row 65, for example, is dated 2024-03-10 at 10:05:00.
    for (int n = 1; n <= count; ++n)
      out << n << "\tInBox\tsender" << n << "@example.org\tSubject " << n << "\t2024-03-"
          << (n % 28 + 1) << "\t10:" << (n % 60 < 10 ? "0" : "") << n % 60 << ":00\n";
  }
  ASSERT_EQ(std::system((qdb + " load " + dir + "/email " + seed + " >/dev/null").c_str()), 0);
}

// The 100,000-row table, made once for the whole program.
const std::string& BigEmailDir() {
  // The static's initializer runs at the first call only, so the long load is paid for once, and
  // only if a test asks for this table. Tests using it must leave the rows as they are, since the
  // others count on them.
  static TTempDir* dir = [] {
    auto* d = new TTempDir;
    MakeEmail(d->Path(), 100000);
    return d;
  }();
  return dir->Path();
}

// Sends a left-button press or release, or a move with the buttons held,
// to the widget at p (its coordinates).
void Mouse(QWidget* target, QEvent::Type type, QPoint p, Qt::MouseButtons held = Qt::NoButton) {
  // Qt wants no button named as the cause of a move; the buttons kept down go in `held`. A press
  // counts its own button as down, while a release no longer does.
  Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  if (type == QEvent::MouseButtonPress) held = Qt::LeftButton;
  QMouseEvent event(type, p, target->mapToGlobal(p), button, held, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

void Click(QWidget* target, QPoint p) {
  Mouse(target, QEvent::MouseButtonPress, p);
  Mouse(target, QEvent::MouseButtonRelease, p);
}

QPoint Middle(const TRect& r) { return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2); }

// A counting dataset that has no record numbers.
class TUnsequencedDataSet : public TCountingDataSet {
 public:
  using TCountingDataSet::TCountingDataSet;
  // Makes the view do without record numbers, so its scroll bar cannot stand for a position in the
  // table.
  bool IsSequenced() override { return false; }
};

// Data flows from the table through the source to the view. A test opens a table first and then
// shows the view, and the helpers end by processing messages so that layout and rows are ready to
// be measured.
class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApplication(); }
  void Open(const std::string& dir) {
    table.SetTableName(dir + "/email");
    table.Open();
    source.SetDataSet(&table);
  }
  void ShowReport(TDataSet* ds = nullptr) {
    if (ds != nullptr) source.SetDataSet(ds);
    view->SetViewStyle(vsReport);
    view->resize(420, 300);
    view->SetDataSource(&source);
    // The order matters: the tests address the columns by index, 0 for the address, 1 for the
    // subject and 2 for the date.
    for (const char* f : {"SenderAddress", "Subject", "MailDate"}) view->DBColumns().Add()->SetDataField(f);
    view->show();
    view->setFocus();
    TestApplication().ProcessMessages();
  }
  // The report view over a five-row table, its three columns 120 pixels
  // wide so that all of them are in sight.
  void ShowFiveRows(TTempDir& dir) {
    MakeEmail(dir.Path(), 5);
    Open(dir.Path());
    ShowReport();
    // Three times 120 is 360 pixels, which leaves 60 of the view's 420 for the frame and the
    // scroll bar.
    for (int n = 0; n < 3; ++n) view->DBColumns()[n]->SetWidth(120);
    TestApplication().ProcessMessages();
  }
  void Key(int key, int modifiers = 0) { TypeKey(view.get(), key, "", modifiers); }
  // The viewport as painted now.
  QImage Picture() {
    TestApplication().ProcessMessages();
    // One fixed pixel format lets two pictures be compared directly.
    return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  TColor PixelAt(const QImage& image, int x, int y) { return FromQColor(image.pixelColor(x, y)); }
  int RecNum() { return table.FieldByName("RecordNum")->AsInteger(); }

  TQdbTable table{nullptr};
  TDataSource source{nullptr};
  // The comma expression makes the application first, because a widget cannot exist without one
  // and this initializer runs before SetUp. As the last member the view is destroyed first, while
  // the source and table it is linked to still exist.
  std::unique_ptr<TDBListView> view = (TestApplication(), std::make_unique<TDBListView>(nullptr, "MlDBListView"));
};

}  // namespace

TEST_F(ListViewTest, ReportViewHoldsTheVisibleRowsPlusTwoAndFollowsTheKeys) {
  Open(BigEmailDir());
  ShowReport();
  int page = view->ItemsPerPage();
  ASSERT_GT(page, 3);
  // The view keeps items only for the rows in sight and two more, however long the table is, and
  // the data link's buffer has the same size.
  EXPECT_EQ(view->ItemCount(), page + 2);
  EXPECT_EQ(view->DataLink().BufferCount(), page + 2);
  EXPECT_FALSE(view->WindowNotFull());
  EXPECT_EQ(view->Column(1).Caption, "Subject");

  // Down within the window moves the focus and the dataset together.
  Key(Qt::Key_Down);
  EXPECT_EQ(RecNum(), 2);
  EXPECT_EQ(view->FocusedItem(), 1);
  // Down on the last row shifts the window under a focus that stays put.
  int last = view->ItemCount() - 1;
  // One Down was pressed already, so last - 1 more bring the focus to the last row. With 12 items,
  // last is 11: after 11 presses the focus is on row 11 and the dataset on record 12. The next
  // press reaches record 13 with the focus still on row 11, and record 2 becomes the top row.
  for (int n = 1; n < last; ++n) Key(Qt::Key_Down);
  EXPECT_EQ(view->FocusedItem(), last);
  EXPECT_EQ(RecNum(), last + 1);
  Key(Qt::Key_Down);
  EXPECT_EQ(RecNum(), last + 2);
  EXPECT_EQ(view->FocusedItem(), last);
  EXPECT_EQ(view->ItemText(last, 1), "Subject " + std::to_string(last + 2));
  EXPECT_EQ(view->ItemText(0, 1), "Subject 2");

  Key(Qt::Key_End);
  EXPECT_EQ(RecNum(), 100000);
  EXPECT_EQ(view->FocusedItem(), view->ItemCount() - 1);
  Key(Qt::Key_PageDown);
  EXPECT_EQ(RecNum(), 100000) << "Page Down at the end does not move";
  Key(Qt::Key_Home);
  EXPECT_EQ(RecNum(), 1);
  Key(Qt::Key_PageDown);
  // Page Down moves by the whole window and not by the visible page: with 12 items it goes from
  // record 1 to 13.
  EXPECT_EQ(RecNum(), 1 + view->ItemCount());
  EXPECT_EQ(view->ItemCount(), page + 2);
  // The scroll bar stands for the record number.
  EXPECT_EQ(view->verticalScrollBar()->value(), table.RecNo());
}

TEST_F(ListViewTest, NoReadBeyondTheWindow) {
  TCountingDataSet counting(nullptr, 100000);
  counting.Open();
  // Reads made while opening are taken out of the count, which is then about the view alone.
  counting.ResetReads();
  source.SetDataSet(&counting);
  view->SetViewStyle(vsReport);
  view->DBColumns().Add()->SetDataField("Name");
  view->resize(420, 300);
  view->SetDataSource(&source);
  view->show();
  TestApplication().ProcessMessages();
  // The limit is loose on purpose. Walking through the table would cost at least 100,000 reads, so
  // 500 tells the two apart without fixing the exact number.
  EXPECT_LT(counting.Reads(), 500) << "filling reads a window, not the table";
  counting.ResetReads();
  Key(Qt::Key_End);
  Key(Qt::Key_Up);
  Key(Qt::Key_PageUp);
  Key(Qt::Key_Home);
  EXPECT_LT(counting.Reads(), 1000);
}

TEST_F(ListViewTest, AShortTableMarksTheWindowNotFullAndAnAppendRefills) {
  TTempDir dir;
  MakeEmail(dir.Path(), 3);
  Open(dir.Path());
  ShowReport();
  EXPECT_EQ(view->ItemCount(), 3);
  // Three records cannot fill the rows in sight, and the view has to know this so that an added
  // record gets an item of its own.
  EXPECT_TRUE(view->WindowNotFull());
  // The values go by field position; the empty Variants skip the fields between those the test
  // fills. The view is not told about the new record: the change reaches it through the data
  // source.
  table.AppendRecord({Variant(4), Variant("InBox"), Variant(), Variant("late@example.org"), Variant(),
                      Variant(), Variant("Subject 4")});
  TestApplication().ProcessMessages();
  EXPECT_EQ(view->ItemCount(), 4);
  EXPECT_EQ(view->ItemText(3, 1), "Subject 4");
}

TEST_F(ListViewTest, LoadAllRecordsMakesOneItemPerRecord) {
  TTempDir dir;
  MakeEmail(dir.Path(), 1000);
  Open(dir.Path());
  table.SetRecNo(500);
  ShowReport();
  // Set once more because showing the view may have moved the dataset, and the check below needs a
  // known starting record. Loading all the rows walks through the table and must come back to it.
  table.SetRecNo(500);
  view->SetLoadAllRecords(true);
  EXPECT_EQ(view->ItemCount(), 1000);
  EXPECT_EQ(RecNum(), 500) << "the current record stays where it was";
  EXPECT_EQ(view->ItemText(999, 1), "Subject 1000");
}

TEST_F(ListViewTest, CheckBoxesWriteTheCheckField) {
  TTempDir dir;
  MakeEmail(dir.Path(), 5);
  Open(dir.Path());
  // Naming the check field is what turns the boxes on; the test never sets CheckBoxes itself. The
  // two values that follow say what is stored for a checked and an unchecked row.
  view->SetCheckField("MailCategory");
  view->SetValueChecked("Sent");
  view->SetValueUnChecked("InBox");
  ShowReport();
  ASSERT_TRUE(view->CheckBoxes());
  EXPECT_FALSE(view->Checked(2));
  // The last argument is the mask of the bits to change and the one before it their new values, so
  // 0 with the same mask clears the box again. Row 2 is record 3, as rows count from 0.
  view->SetItemState(2, lvisChecked, lvisChecked);
  // The table is placed on the record explicitly, so the check does not rely on where the write
  // left it.
  table.SetRecNo(3);
  EXPECT_EQ(table.FieldByName("MailCategory")->AsString(), "Sent");
  EXPECT_EQ(table.State(), dsBrowse) << "posted";
  view->SetItemState(2, 0, lvisChecked);
  table.SetRecNo(3);
  EXPECT_EQ(table.FieldByName("MailCategory")->AsString(), "InBox");
  // Equal values write nothing.
  view->SetValueChecked("InBox");
  // Both values are "InBox" now, so the field cannot tell checked from unchecked, and neither call
  // may change it.
  view->SetItemState(1, lvisChecked, lvisChecked);
  view->SetItemState(1, 0, lvisChecked);
  table.SetRecNo(2);
  EXPECT_EQ(table.FieldByName("MailCategory")->AsString(), "InBox");
}

TEST_F(ListViewTest, SelectedRowsComeBackAfterScrolling) {
  Open(BigEmailDir());
  view->SetMultiSelect(true);
  ShowReport();
  // Rows 1, 3 and 4 are records 2, 4 and 5 at this point. The view remembers the records and not
  // the rows, which is what the scrolling below puts to the test.
  for (int row : {1, 3, 4}) view->SetItemState(row, lvisSelected, lvisSelected);
  EXPECT_EQ(view->SelectedRecords().Count(), 3);
  QScrollBar* bar = view->verticalScrollBar();
  // Two page steps take the window past all three selected records, so none of its rows may look
  // selected.
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_GT(RecNum(), view->ItemCount());
  EXPECT_EQ(view->SelectedCount(), 0) << "other records, not selected";
  // Back at the top the rows are filled anew, and their selection has to come from the remembered
  // records. Row 2 was never selected and must not be now.
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(RecNum(), 1);
  EXPECT_TRUE(view->Selected(1));
  EXPECT_TRUE(view->Selected(3));
  EXPECT_TRUE(view->Selected(4));
  EXPECT_FALSE(view->Selected(2));
}

TEST_F(ListViewTest, WithoutRecordNumbersTheThumbTakesFivePlaces) {
  TUnsequencedDataSet data(nullptr, 1000);
  data.Open();
  source.SetDataSet(&data);
  view->SetViewStyle(vsReport);
  view->DBColumns().Add()->SetDataField("Name");
  view->resize(420, 300);
  view->SetDataSource(&source);
  view->show();
  TestApplication().ProcessMessages();
  QScrollBar* bar = view->verticalScrollBar();
  Key(Qt::Key_Home);
  // A maximum of 4 gives the places 0 to 4. The tests below find 0 at the first record, 4 at the
  // last and 2 in between, since nothing tells how far along a record is.
  EXPECT_EQ(bar->maximum(), 4);
  EXPECT_EQ(bar->value(), 0);
  Key(Qt::Key_PageDown);
  EXPECT_EQ(bar->value(), 2);
  Key(Qt::Key_End);
  EXPECT_EQ(bar->value(), 4);
  // The thumb dragged to 0 goes to the first record.
  bar->setSliderPosition(0);
  bar->triggerAction(QAbstractSlider::SliderMove);
  EXPECT_EQ(data.FieldByName("Number")->AsInteger(), 1);
}

TEST_F(ListViewTest, ARefusedLabelCharacterBeepsAndChangesNothing) {
  TTempDir dir;
  MakeEmail(dir.Path(), 3);
  Open(dir.Path());
  view->SetViewStyle(vsReport);
  // RecordNum is a numeric field, which is why the letter typed below is refused.
  view->DBColumns().Add()->SetDataField("RecordNum");
  view->resize(420, 300);
  view->SetDataSource(&source);
  view->show();
  TestApplication().ProcessMessages();
  TTestPrompts prompts;
  view->EditLabel(0);
  ASSERT_NE(view->LabelEditor(), nullptr);
  QLineEdit* editor = view->LabelEditor();
  // Moves the caret to the end and drops any selection, so that the accepted 7 is added to "1" to
  // make 17 instead of replacing it.
  editor->end(false);
  TypeKey(editor, Qt::Key_X, "x");
  EXPECT_EQ(prompts.Beeps(), 1);
  EXPECT_EQ(editor->text(), "1");
  EXPECT_EQ(table.State(), dsBrowse);
  TypeKey(editor, Qt::Key_7, "7");
  EXPECT_EQ(table.State(), dsEdit) << "the first accepted character starts the edit";
  TypeKey(editor, Qt::Key_Return);
  EXPECT_EQ(table.FieldByName("RecordNum")->AsInteger(), 17);
  // Takes back any part of the edit not yet posted before the table is closed.
  table.Cancel();
}

TEST_F(ListViewTest, DropTargetHoldsTheRowsBookmarkWhileDropping) {
  TTempDir dir;
  MakeEmail(dir.Path(), 5);
  Open(dir.Path());
  ShowReport();
  TComponent other(nullptr);
  TBookmarkStr seen;
  view->OnDragOver = [](TObject*, TObject*, int, int, TDragState, bool& accept) { accept = true; };
  // The bookmark is copied inside the handler because it exists only during the drop: once
  // DragDrop returns, DropTarget is empty again.
  view->OnDragDrop = [&](TObject*, TObject*, int, int) { seen = view->DropTarget(); };
  TRect row = view->ItemRect(2);
  EXPECT_TRUE(view->DragOver(&other, row.Left + 5, row.Top + 2, dsDragMove));
  EXPECT_TRUE(view->ItemState(2) & lvisDropHilited);
  view->DragDrop(&other, row.Left + 5, row.Top + 2);
  ASSERT_FALSE(seen.empty());
  // Going to the copied bookmark shows which record it marked: row 2 holds record 3.
  table.SetBookmark(seen);
  EXPECT_EQ(RecNum(), 3);
  EXPECT_TRUE(view->DropTarget().empty());
  EXPECT_FALSE(view->ItemState(2) & lvisDropHilited);
}

// ------------------------------------------------------ extended styles

TEST_F(ListViewTest, GridLinesFrameEveryCell) {
  TTempDir dir;
  ShowFiveRows(dir);
  EXPECT_FALSE(view->GridLines());
  // The left edge of the second and third cells of an unselected row, and
  // the line between two rows below the first cell's text.
  auto edges = [&](const QImage& image) {
    // Takes the same three points from any picture, so that one set of probes serves with the
    // lines off and on. They show the window color first and silver afterwards.
    std::vector<TColor> seen;
    for (int column : {1, 2}) {
      TRect cell = view->SubItemRect(3, column);
      seen.push_back(PixelAt(image, cell.Left, (cell.Top + cell.Bottom) / 2));
    }
    TRect first = view->SubItemRect(3, 0);
    seen.push_back(PixelAt(image, first.Right - 3, first.Top));
    return seen;
  };
  for (TColor c : edges(Picture())) EXPECT_EQ(c, ColorToRGB(clWindow));
  view->SetGridLines(true);
  for (TColor c : edges(Picture())) EXPECT_EQ(c, ColorToRGB(clSilver));
  Render(view.get(), "dblistview_gridlines");
}

TEST_F(ListViewTest, RowSelectHighlightsAndHitsTheWholeRow) {
  TTempDir dir;
  ShowFiveRows(dir);
  EXPECT_FALSE(view->RowSelect());
  // The second round starts with another row focused, so each round first clicks row 0 to begin
  // from the same state.
  for (bool rowSelect : {false, true}) {
    SCOPED_TRACE(rowSelect ? "RowSelect" : "first column only");
    view->SetRowSelect(rowSelect);
    Click(view->viewport(), Middle(view->SubItemRect(0, 0)));
    ASSERT_TRUE(view->Selected(0));
    QImage image = Picture();
    TRect first = view->SubItemRect(0, 0), last = view->SubItemRect(0, 2);
    // A point three pixels inside the right edge and two below the top lies clear of the text, so
    // it shows the background.
    EXPECT_EQ(PixelAt(image, first.Right - 3, first.Top + 2), ColorToRGB(clHighlight));
    EXPECT_EQ(PixelAt(image, last.Right - 3, last.Top + 2), ColorToRGB(rowSelect ? clHighlight : clWindow));
    // A click on the third cell of the fourth row.
    Click(view->viewport(), Middle(view->SubItemRect(3, 2)));
    // Without RowSelect a click on the third cell hits no item, so the focus stays on row 0 and
    // the dataset on record 1. With it the click counts for the whole row 3, which is record 4.
    EXPECT_EQ(view->FocusedItem(), rowSelect ? 3 : 0);
    EXPECT_EQ(RecNum(), rowSelect ? 4 : 1);
    // The first cell hits either way.
    Click(view->viewport(), Middle(view->SubItemRect(2, 0)));
    EXPECT_EQ(RecNum(), 3);
  }
}

TEST_F(ListViewTest, HotTrackSelectsTheRowTheMouseRestsOn) {
  TTempDir dir;
  ShowFiveRows(dir);
  EXPECT_FALSE(view->HotTrack());
  EXPECT_FALSE(view->viewport()->hasMouseTracking()) << "a resting mouse is not followed";
  // The move is sent straight to the viewport and still has no effect, so the view itself must
  // check the setting and not just rely on mouse tracking being off.
  Mouse(view->viewport(), QEvent::MouseMove, Middle(view->SubItemRect(3, 0)));
  EXPECT_EQ(view->HotItem(), -1);

  view->SetHotTrack(true);
  EXPECT_TRUE(view->viewport()->hasMouseTracking());
  Mouse(view->viewport(), QEvent::MouseMove, Middle(view->SubItemRect(3, 0)));
  // The row becomes hot at once, but it is selected only after the mouse has rested there for a
  // while, which is why the next check pumps events.
  EXPECT_EQ(view->HotItem(), 3);
  EXPECT_TRUE(PumpUntil([&] { return view->Selected(3); })) << "the resting mouse selects the row";
  EXPECT_EQ(view->FocusedItem(), 3);
  EXPECT_EQ(RecNum(), 4) << "and moves the dataset there";
  // Leaving the view forgets the hot row.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(view->viewport(), &leave);
  EXPECT_EQ(view->HotItem(), -1);
}

TEST_F(ListViewTest, HeaderDragDropLetsTheUserReorderTheColumns) {
  TTempDir dir;
  ShowFiveRows(dir);
  QHeaderView* header = view->Header();
  // Drags the first header item past the middle of the third.
  auto drag = [&] {
    // With columns of 120 pixels the drag runs from x = 10 to 240 + 90 = 330, in ten moves of 32
    // pixels with the button held, as a hand would do it.
    QWidget* strip = header->viewport();
    QPoint from(header->sectionViewportPosition(0) + 10, header->height() / 2);
    QPoint to(header->sectionViewportPosition(2) + header->sectionSize(2) * 3 / 4, header->height() / 2);
    Mouse(strip, QEvent::MouseButtonPress, from);
    for (int step = 1; step <= 10; ++step)
      Mouse(strip, QEvent::MouseMove, from + (to - from) * step / 10, Qt::LeftButton);
    Mouse(strip, QEvent::MouseButtonRelease, to);
    TestApplication().ProcessMessages();
  };
  EXPECT_FALSE(view->HeaderDragDrop());
  drag();
  // visualIndex gives the place at which a column is shown, while the columns keep their own
  // numbers. Column 0 at place 0 means nothing moved.
  EXPECT_EQ(header->visualIndex(0), 0) << "the columns stay where they are";
  EXPECT_LT(view->SubItemRect(0, 0).Left, view->SubItemRect(0, 1).Left);

  view->SetHeaderDragDrop(true);
  drag();
  ASSERT_EQ(header->visualIndex(0), 2);
  // The cells follow the header: the first column is drawn last, and the
  // selected row's highlight and hits go with it.
  TRect first = view->SubItemRect(0, 0), subject = view->SubItemRect(0, 1);
  // SubItemRect takes the column's own number and not its place on the screen, so after the drag
  // the address cell lies to the right of the subject cell.
  EXPECT_LT(subject.Left, first.Left);
  EXPECT_EQ(first.Left, header->sectionViewportPosition(0));
  Click(view->viewport(), Middle(view->SubItemRect(0, 0)));
  ASSERT_TRUE(view->Selected(0));
  QImage image = Picture();
  Render(view.get(), "dblistview_reordered");
  EXPECT_EQ(PixelAt(image, first.Right - 3, first.Top + 2), ColorToRGB(clHighlight));
  // The subject cell is leftmost now but must stay unlit: without RowSelect the highlight belongs
  // to column 0 wherever it is shown.
  EXPECT_EQ(PixelAt(image, subject.Left + 1, subject.Top + 2), ColorToRGB(clWindow));
  Click(view->viewport(), Middle(view->SubItemRect(2, 0)));
  EXPECT_EQ(RecNum(), 3);
}

TEST_F(ListViewTest, SubItemImagesDrawTheCellsImages) {
  TTempDir dir;
  MakeEmail(dir.Path(), 5);
  Open(dir.Path());
  TListImageList images(16, 16);
  QImage red(16, 16, QImage::Format_RGB32);
  red.fill(Qt::red);
  images.Add(red);
  std::vector<int> asked;
  view->SetSmallImages(&images);
  // Gives image 0 to each cell and notes the column it was asked about, so the test can tell which
  // cells the view wanted images for.
  view->OnSubImageIndex = [&](TObject*, TDBListColumn* column, int& index) {
    asked.push_back(column->Index());
    index = 0;
  };
  ShowReport();
  for (int n = 0; n < 3; ++n) view->DBColumns()[n]->SetWidth(120);
  auto redInCell = [&](int column) {
    QImage image = Picture();
    TRect cell = view->SubItemRect(3, column);
    // Eight pixels in from the left and top is the middle of a 16 by 16 image drawn in the corner
    // of the cell.
    return PixelAt(image, cell.Left + 8, cell.Top + 8) == ColorToRGB(clRed);
  };
  EXPECT_FALSE(view->SubItemImages());
  EXPECT_TRUE(redInCell(0)) << "the first column always has its image";
  EXPECT_FALSE(redInCell(1));
  // Emptied before the setting changes, so that column 2 in the list can only come from requests
  // made afterwards.
  asked.clear();
  view->SetSubItemImages(true);
  EXPECT_TRUE(redInCell(1));
  EXPECT_TRUE(redInCell(2));
  Render(view.get(), "dblistview_subitem_images");
  EXPECT_NE(std::find(asked.begin(), asked.end(), 2), asked.end()) << "each cell's image is asked for";
  // The text moves right of the image.
  EXPECT_EQ(view->ItemText(3, 1), "Subject 4");
}

// A report column whose owner shows more than Windows-1252 holds: the
// handler gets the field and its display text and gives what the cell
// paints; other columns, and a list without a handler, show the text.
TEST_F(ListViewTest, ShowTextGivesWhatAReportCellPaints) {
  TTempDir dir;
  ShowFiveRows(dir);
  EXPECT_EQ(view->ItemTextUtf8(3, 1), "Subject 4");
  // Taken before the handler is set, to be compared cell by cell with the picture made afterwards.
  const QImage before = Picture();
  const std::string greek = "\xCE\x98\xCE\xAD\xCE\xBC\xCE\xB1 ";  // "Θέμα "
  std::vector<std::string> fields;
  // Only the subject gets a new text. For other fields `utf8` is left alone, and the cell must
  // then show the text it would have had anyway.
  view->OnShowText = [&](TObject*, TField* field, const std::string& text, std::string& utf8) {
    fields.push_back(field->FieldName());
    if (field->FieldName() == "Subject") utf8 = greek + text;
  };
  // The data has not changed, so the repaint is asked for here.
  view->viewport()->update();
  const QImage after = Picture();
  EXPECT_EQ(view->ItemTextUtf8(3, 1), greek + "Subject 4");
  EXPECT_EQ(view->ItemTextUtf8(3, 0), view->ItemText(3, 0));
  // ItemText does not go through the handler; only ItemTextUtf8 and the painting do.
  EXPECT_EQ(view->ItemText(3, 1), "Subject 4") << "the field's text is as it was";
  // The handler is asked about the address column as well, although it changes nothing there.
  EXPECT_NE(std::find(fields.begin(), fields.end(), "SenderAddress"), fields.end());
  const TRect subject = view->SubItemRect(3, 1);
  EXPECT_NE(before.copy(subject.Left, subject.Top, subject.Right - subject.Left, subject.Bottom - subject.Top),
            after.copy(subject.Left, subject.Top, subject.Right - subject.Left, subject.Bottom - subject.Top))
      << "the cell paints the handler's text";
  const TRect address = view->SubItemRect(3, 0);
  // The address cell in the same row must match pixel for pixel, which shows that the handler's
  // text stayed within its own column.
  EXPECT_EQ(before.copy(address.Left, address.Top, address.Right - address.Left, address.Bottom - address.Top),
            after.copy(address.Left, address.Top, address.Right - address.Left, address.Bottom - address.Top));
  Render(view.get(), "dblistview_show_text");
}
