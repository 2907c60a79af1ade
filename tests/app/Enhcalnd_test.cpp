/*
 * Checks a month calendar grid by itself, then the form that fills such a grid with tasks and
 * appointments from two tables. The grid tests start from a fresh grid and go through its public
 * calls or through mouse events sent to it, then read back cell texts, the current cell and the
 * cell lists. The form tests first build real tables with the qdb tool, so the form reads known
 * rows. Cells are given column first: row 0 holds the weekday names and rows 1 to 6 the weeks.
 */
#include "app/Enhcalnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <memory>

#include "app/CalMonthFrm.h"
#include "platform/core/datetime.h"
#include "ui_test_support.h"

namespace {

// A list that counts how many lists of its kind are alive.
class TCountedList : public TStringList {
 public:
  TCountedList() { ++alive; }
  ~TCountedList() override { --alive; }
  static int alive;
};
// Shared by the whole program, so a test that counts lists sets it to zero before it starts.
int TCountedList::alive = 0;

class CalendarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt widgets need an application object, so this comes before the grid is built.
    TestApplication();
    cal = std::make_unique<TStringsCalendar>(nullptr, "Cal");
    cal->SetBounds(0, 0, 350, 300);
  }
  // The cell that shows a day of the current month.
  void CellOfDay(int day, int& col, int& row) {
    // Compares texts from row 1 down, skipping the weekday names. The loops run on the caller's
    // own variables, so the return leaves them at the match.
    for (row = 1; row <= 6; ++row)
      for (col = 0; col <= 6; ++col)
        if (cal->CellText(col, row) == std::to_string(day)) return;
    // A day that the month does not have, such as 31 in June, gives -1 for both.
    col = row = -1;
  }
  std::unique_ptr<TStringsCalendar> cal;
};

TEST_F(CalendarTest, TheMonthIsLaidOutFromItsFirstWeekday) {
  cal->SetCalendarDate(EncodeDate(2023, 7, 14));  // 1 July 2023 is a Saturday
  EXPECT_EQ(cal->CellText(6, 1), "1");
  EXPECT_EQ(cal->CellText(5, 1), "");
  EXPECT_EQ(cal->CellText(0, 0), "Sun");
  // With Sunday first, 1 July sits in column 6, so the 14th is cell 6 + 13 = 19 counted from zero:
  // 19 % 7 = 5 and 19 / 7 + 1 = 3.
  EXPECT_EQ(cal->Col(), 5);  // the 14th, a Friday of the third week row
  EXPECT_EQ(cal->Row(), 3);
  // With Monday first, Saturday moves to column 5. The 31st is then cell 5 + 30 = 35, which is
  // column 0 of row 6, so the sixth week row is needed.
  cal->SetStartOfWeek(1);
  EXPECT_EQ(cal->CellText(5, 1), "1");
  EXPECT_EQ(cal->CellText(0, 0), "Mon");
  EXPECT_EQ(cal->CellText(0, 6), "31");
  cal->SetStartOfWeek(0);
  // A month that begins on the first day of the week starts in the first cell, with no empty week
  // row above it.
  cal->SetCalendarDate(EncodeDate(2023, 1, 1));  // a Sunday
  EXPECT_EQ(cal->CellText(0, 1), "1");
  cal->SetCalendarDate(EncodeDate(2023, 4, 30));  // 1 April: Saturday, 30 in row 6
  EXPECT_EQ(cal->CellText(0, 6), "30");
  EXPECT_EQ(cal->Row(), 6);
}

TEST_F(CalendarTest, DateElementsKeepAValidDate) {
  int changes = 0, listened = 0;
  cal->OnDateChange = [&](TObject*, TDateTime) { ++changes; };
  cal->Listeners().Add([&](TObject* sender) {
    EXPECT_EQ(sender, cal.get());
    ++listened;
  });
  // The handlers are attached before this first date, so the two dates and the two month changes
  // below make four notifications of each kind.
  cal->SetCalendarDate(EncodeDate(2023, 1, 31));
  cal->SetMonth(2);
  // A day too large for the new month is cut to its last day: 31 becomes 28 here and 29 in the
  // leap year 2024.
  EXPECT_EQ(cal->CalendarDate(), EncodeDate(2023, 2, 28));
  cal->SetCalendarDate(EncodeDate(2024, 1, 31));
  cal->SetMonth(2);
  EXPECT_EQ(cal->CalendarDate(), EncodeDate(2024, 2, 29));
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(listened, 4);
  // Refused: nothing changes, nothing fires.
  for (auto [element, value] : {std::pair{3, 30}, {2, 13}, {1, 0}, {3, 0}, {1, 10000}, {2, 2}})
    cal->SetDateElement(element, value);
  // Element 1 is the year, 2 the month and 3 the day. February 2024 has no 30th, and the last pair
  // asks for the month that is already set, which counts as no change.
  EXPECT_EQ(cal->CalendarDate(), EncodeDate(2024, 2, 29));
  EXPECT_EQ(changes, 4);
  cal->SetYear(2023);
  EXPECT_EQ(cal->CalendarDate(), EncodeDate(2023, 2, 28));
  // A century year is a leap year only when 400 divides it, so 1900 and 2000 differ.
  EXPECT_EQ(cal->DaysPerMonth(1900, 2), 28);
  EXPECT_EQ(cal->DaysPerMonth(2000, 2), 29);
}

TEST_F(CalendarTest, BoundsSnapToWholeCells) {
  cal->Font().SetSize(8);
  cal->SetBounds(0, 0, 300, 200);
  // Snapping may enlarge the size asked for: 300 by 200 becomes 305 by 201.
  EXPECT_EQ(cal->width(), 7 * (42 + 1) + 4);
  EXPECT_EQ(cal->height(), 6 * 29 + 7 + 8 + 12);
  EXPECT_EQ(cal->RowHeights(0), 16);
  cal->SetFixedHeader(false);
  cal->SetBounds(0, 0, 300, 200);
  // Without the fixed header the seven rows are equally high: 7 * 28 + 4 = 200, so this height
  // stays as asked.
  EXPECT_EQ(cal->height(), 7 * (27 + 1) + 4);
  // A snapped size stays as it is.
  int w = cal->width(), h = cal->height();
  // Snapping a snapped size must give the same size, or the grid would creep a little each time
  // its bounds were set again.
  cal->SetBounds(0, 0, w, h);
  EXPECT_EQ(cal->width(), w);
  EXPECT_EQ(cal->height(), h);
}

TEST_F(CalendarTest, ClicksSelectDaysUnlessRefused) {
  cal->SetCalendarDate(EncodeDate(2023, 7, 14));
  // CellRect does not count the grid's border, while mouse positions do, hence the shift. Three
  // pixels further in lies well inside the cell. sendEvent returns after the press is handled, so
  // Day can be read at once.
  auto click = [&](int col, int row) {
    TRect r = OffsetRect(cal->CellRect(col, row), TCustomGrid::BorderWidth, TCustomGrid::BorderWidth);
    QPointF at(r.Left + 3, r.Top + 3);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(cal.get(), &press);
  };
  click(3, 4);  // Wednesday 19 July
  EXPECT_EQ(cal->Day(), 19);
  // July 2023 starts in column 6, so the rest of week row 1 has no day to select.
  click(0, 1);  // an empty cell
  EXPECT_EQ(cal->Day(), 19);
  cal->SetBlockWeekends(true);
  click(0, 4);  // Sunday 16
  EXPECT_EQ(cal->Day(), 19);
  cal->SetBlockWeekends(false);
  cal->SetReadOnly(true);
  // This is Monday the 17th, an ordinary day, so only the read-only state can refuse it.
  click(1, 4);
  EXPECT_EQ(cal->Day(), 19);
  // A day number of 0 means that the column and row choose the cell. Read-only also blocks added
  // text, so no list is created.
  cal->AddString(3, 4, "refused", 0);
  EXPECT_EQ(cal->GetCellStrings(3, 4), nullptr);
  // Rearranging still moves the current cell.
  cal->SetDay(20);
  // Read-only stops clicks but not SetDay: the 20th is cell 6 + 19 = 25, which is column 4.
  EXPECT_EQ(cal->Col(), 4);
}

// A list given to a cell belongs to the grid, which frees it on replacement, on ClearStrings and
// on its own destruction. Callers must not delete it.
TEST_F(CalendarTest, EachCellListHasOneOwner) {
  TCountedList::alive = 0;
  {
    TStringsCalendar grid(nullptr, "Grid");
    auto* first = new TCountedList;
    grid.SetCellStrings(2, 2, first);
    // Freeing the old list without comparing pointers would leave the cell with a deleted one.
    grid.SetCellStrings(2, 2, first);  // the same list again: kept
    EXPECT_EQ(TCountedList::alive, 1);
    grid.SetCellStrings(2, 2, new TCountedList);  // the old one is freed
    EXPECT_EQ(TCountedList::alive, 1);
    grid.SetCellStrings(3, 3, new TCountedList);
    EXPECT_EQ(TCountedList::alive, 2);
    grid.ClearStrings();
    EXPECT_EQ(TCountedList::alive, 0);
    grid.SetCellStrings(1, 1, new TCountedList);
    // A list handed back by OnNeedStrings becomes the cell's.
    grid.OnNeedStrings = [](TObject*, int col, int row, TDateTime, TStrings*& value) {
      // The test for null keeps a second request for the same cell from replacing a list that the
      // grid already holds.
      if (col == 4 && row == 4 && !value) value = new TCountedList;
    };
    // Painting makes the grid ask for its strings, so the handler runs here.
    Render(&grid, "calendar_needstrings");
    EXPECT_NE(grid.GetCellStrings(4, 4), nullptr);
    // One list was set by hand in cell (1, 1), the other came from the handler. Both are left for
    // the grid's destructor.
    EXPECT_EQ(TCountedList::alive, 2);
  }
  EXPECT_EQ(TCountedList::alive, 0);  // freed with the grid
}

TEST_F(CalendarTest, TextDroppedOnADayIsAdded) {
  cal->SetCalendarDate(EncodeDate(2023, 7, 14));
  // The drag source is null in this test, so the dropped text comes from this handler alone.
  cal->OnDroppedCell = [](TObject*, int, int, std::string& value) { value = "Dentist"; };
  int col = 0, row = 0;
  CellOfDay(10, col, row);
  TRect day = cal->CellRect(col, row);
  TRect empty = cal->CellRect(0, 1);
  EXPECT_TRUE(cal->DragOver(nullptr, day.Left + 2, day.Top + 2, dsDragMove));
  EXPECT_FALSE(cal->DragOver(nullptr, empty.Left + 2, empty.Top + 2, dsDragMove));
  // The handler has the last word: it can refuse a day that the grid itself would accept.
  cal->OnCellDragOver = [](TObject*, TObject*, int, int, TDragState, bool& accept) { accept = false; };
  EXPECT_FALSE(cal->DragOver(nullptr, day.Left + 2, day.Top + 2, dsDragMove));
  // The drop does not ask the refusing handler again, so the text is added all the same.
  cal->DragDrop(nullptr, day.Left + 2, day.Top + 2);
  ASSERT_NE(cal->GetCellStrings(col, row), nullptr);
  EXPECT_EQ(cal->GetCellStrings(col, row)->Text(), "Dentist\r\n");
  // By day number from any cell with text.
  cal->AddString(0, 0, "Call Bob", 10);
  // The day number outranks the cell given: 10 sends the line to the 10th although (0, 0) is a
  // header cell, and 32 fits no day.
  cal->AddString(0, 0, "No such day", 32);
  EXPECT_EQ(cal->GetCellStrings(col, row)->Text(), "Dentist\r\nCall Bob\r\n");
}

class CalMonthFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    std::string data = dir.File("Data");
    QDir().mkpath(QString::fromStdString(data));
    const std::string qdb = QN_TEST_BINARY_DIR "/engine/tools/qdb";
    // A failed assertion in SetUp also keeps the test body from running, so no form opens on
    // half-built tables.
    for (const char* table : {"calappts", "caltasks"})
      ASSERT_EQ(std::system((qdb + " create " + data + " " + QN_TEST_SOURCE_DIR "/app/schema/" +
                             table + ".schema >/dev/null").c_str()),
                0);
    // Two appointments on the 10th (later time first in table order), one
    // on the 11th, one in another month; tasks on the 10th.
    std::string sql =
        "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('7/10/2023', '14:30:00', 'Dentist');"
        "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('7/10/2023', '9:05:00', 'Bank');"
        "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('7/11/2023', '8:00:00', 'Train');"
        "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('8/10/2023', '8:00:00', 'August');"
        "INSERT INTO caltasks (DueDate, Task) VALUES ('7/10/2023', 'Pay rent');"
        "INSERT INTO caltasks (DueDate, Task) VALUES ('7/10/2023', 'Water plants');";
    // The statements reach the shell inside double quotes, so they may hold single quotes but no
    // double quote, dollar sign or backtick.
    ASSERT_EQ(std::system((qdb + " sql " + data + " -e \"" + sql + "\" >/dev/null").c_str()), 0);
  }
  TTempDir dir;
};

TEST_F(CalMonthFormTest, DaysListTasksBeforeAppointments) {
  TCalMonthForm form(nullptr, dir.Path());
  // The clock is fixed before the form is shown, so the month does not depend on the day the test
  // runs.
  form.Clock = [] { return EncodeDate(2023, 7, 14); };
  form.resize(700, 560);
  form.show();
  ASSERT_TRUE(PumpUntil([&] { return form.isVisible(); }));
  EXPECT_EQ(form.Caption(), "  Tasks and Appointments for July, 2023");
  int col = -1, row = -1;
  // The break leaves only the inner loop; the test of col ends the outer one.
  for (int r = 1; r <= 6 && col < 0; ++r)
    for (int c = 0; c <= 6; ++c)
      if (form.Cal->CellText(c, r) == "10") { col = c; row = r; break; }
  ASSERT_GE(col, 0);
  TStrings* day10 = form.Cal->GetCellStrings(col, row);
  ASSERT_NE(day10, nullptr);
  // Appointments keep their table order and are not sorted by time, so 14:30 stands before 09:05.
  // Hours are padded to two digits.
  EXPECT_EQ(day10->Text(), "Pay rent\r\nWater plants\r\n14:30 Dentist\r\n09:05 Bank\r\n");
  Render(&form, "calmonth_july");

  // Mouse up on the day lists its entries; on an empty day clears them.
  TRect r = form.Cal->CellRect(col, row);
  form.XCalendar1MouseUp(form.Cal, mbLeft, 0, r.Left + 3, r.Top + 3);
  EXPECT_EQ(form.ListBox1->Items().Count(), 4);
  TRect none = form.Cal->CellRect(0, 1);
  form.XCalendar1MouseUp(form.Cal, mbLeft, 0, none.Left + 3, none.Top + 3);
  EXPECT_EQ(form.ListBox1->Items().Count(), 0);

  form.ClBtnMonthUpClick(form.ClBtnMonthUp);
  EXPECT_EQ(form.Caption(), "  Tasks and Appointments for August, 2023");
  int appts = 0;
  // Counts the entries of the whole grid: a list left over from July would make the sum larger
  // than August's single appointment.
  for (int rr = 1; rr <= 6; ++rr)
    for (int c = 0; c <= 6; ++c)
      if (TStrings* list = form.Cal->GetCellStrings(c, rr)) appts += list->Count();
  EXPECT_EQ(appts, 1);
  // From December, a month up must also carry the year, and a month down must take it back, with
  // the day kept.
  form.Cal->SetCalendarDate(EncodeDate(2023, 12, 5));
  form.ClBtnMonthUpClick(form.ClBtnMonthUp);
  EXPECT_EQ(form.Cal->CalendarDate(), EncodeDate(2024, 1, 5));
  form.ClBtnMonthDownClick(form.ClBtnMonthDown);
  EXPECT_EQ(form.Cal->CalendarDate(), EncodeDate(2023, 12, 5));
  form.ClBtnYearDownClick(form.ClBtnYearDown);
  EXPECT_EQ(form.Cal->Year(), 2022);
  form.ClBtnYearUpClick(form.ClBtnYearUp);
  EXPECT_EQ(form.Cal->Year(), 2023);
}

TEST_F(CalMonthFormTest, LinesThatDoNotFitAreNotDrawn) {
  TCalMonthForm form(nullptr, dir.Path());
  form.Clock = [] { return EncodeDate(2023, 7, 14); };
  form.resize(420, 330);  // cells too low for four entries
  form.show();
  ASSERT_TRUE(PumpUntil([&] { return form.isVisible(); }));
  int col = -1, row = -1;
  for (int r = 1; r <= 6 && col < 0; ++r)
    for (int c = 0; c <= 6; ++c)
      if (form.Cal->CellText(c, r) == "10") { col = c; row = r; break; }
  ASSERT_GE(col, 0);
  QImage image = Render(form.Cal, "calmonth_small");
  // The image includes the grid's border and CellRect does not, so the cell is shifted before
  // pixels are read.
  TRect cell = OffsetRect(form.Cal->CellRect(col, row), TCustomGrid::BorderWidth,
                          TCustomGrid::BorderWidth);
  QImage probe(1, 1, QImage::Format_RGB32);
  TCanvas canvas(&probe);
  int th = canvas.TextHeight("Test");
  // For example, a cell 50 high with text 13 high has room for 3 lines; the day number takes one,
  // so 2 entries fit and the scan starts just below 39.
  int fits = cell.Height() / th - 1;  // lines below the day number
  // If all four entries fitted, nothing would be left out and the pixel check would prove nothing.
  ASSERT_LT(fits, 4) << "the cell must be too low for this test";
  // Below the last line that fits, the cell is its background only.
  int firstUnfit = cell.Top + (fits + 1) * th;
  QColor background = image.pixelColor(cell.Right - 2, cell.Bottom - 2);
  for (int y = firstUnfit + 1; y < cell.Bottom; ++y)
    for (int x = cell.Left; x < cell.Right; ++x)
      ASSERT_EQ(image.pixelColor(x, y), background) << x << "," << y;
}

}  // namespace
