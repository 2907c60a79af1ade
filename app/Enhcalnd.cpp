/*
 * Lays out a month from one number, monthOffset_, from which CellText works out a cell's text on
 * demand, so no day numbers are stored. A change of the date or of the week's first day ends in
 * UpdateCalendar, which recomputes the offset, moves the current cell and tells OnDateChange and
 * the listeners. A click goes the other way: the cell's text becomes the day, which leads back to
 * UpdateCalendar. The strings calendar adds lists held by cell position, which it can ask for and
 * draw as each cell is painted.
 */
#include "app/Enhcalnd.h"

#include <QImage>
#include <algorithm>

#include "platform/core/datetime.h"
#include "platform/core/format_settings.h"
#include "platform/core/strings.h"

// The index returned is good only until an earlier listener is deleted, as those behind it then
// move down by one.
int TEventList::Add(TNotifyEvent listener) {
  items_.push_back(std::move(listener));
  return Count() - 1;
}

void TEventList::Delete(int index) {
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}

void TEventList::CallAll(TObject* sender) const {
  // A copy: a listener may change the list.
  std::vector<TNotifyEvent> items = items_;
  // A listener deleted during the round is still called in it, and one added waits for the next.
  // Empty entries are skipped because calling an empty std::function throws.
  for (const TNotifyEvent& e : items)
    if (e) e(sender);
}

// ---------------------------------------------------------------------------

TBaseCalendar::TBaseCalendar(QWidget* parent, const std::string& name)
    : TCustomGrid(parent, name), date_(Date()) {
  SetColCount(7);
  SetRowCount(7);
  SetFixedCols(0);
  SetFixedRows(1);
  SetOptions(Options() - goRangeSelect + goDrawFocusSelected);
  TBaseCalendar::UpdateCalendar();
}

void TBaseCalendar::SetCalendarDate(TDateTime date) {
  if (date == date_) return;
  date_ = date;
  UpdateCalendar();
}

int TBaseCalendar::DateElement(int index) const {
  int y = 0, m = 0, d = 0;
  DecodeDate(date_, y, m, d);
  return index == 1 ? y : index == 2 ? m : index == 3 ? d : 0;
}

// The day is checked against the month now shown, so when all three parts change, set the day
// last: from 28 February, day 31 is refused until the month is March.
void TBaseCalendar::SetDateElement(int index, int value) {
  if (value < 1) return;
  int y = 0, m = 0, d = 0;
  DecodeDate(date_, y, m, d);
  switch (index) {
    case 1:
      if (value > 9999 || value == y) return;
      y = value;
      break;
    case 2:
      if (value > 12 || value == m) return;
      m = value;
      break;
    case 3:
      if (value > DaysThisMonth() || value == d) return;
      d = value;
      break;
    default: return;
  }
  // Keeps the date valid after a change of month or year: 31 January moved to month 2 becomes the
  // 28th, or the 29th in a leap year.
  d = std::min(d, DaysPerMonth(y, m));
  date_ = EncodeDate(y, m, d);
  UpdateCalendar();
}

int TBaseCalendar::DaysPerMonth(int year, int month) const {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int n = days[std::clamp(month, 1, 12) - 1];
  if (month == 2 && IsLeapYear(year)) ++n;
  return n;
}

bool TBaseCalendar::IsLeapYear(int year) const {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int TBaseCalendar::DaysThisMonth() const { return DaysPerMonth(DateElement(1), DateElement(2)); }

std::string TBaseCalendar::CellText(int col, int row) const {
  if (col < 0 || col > 6 || row < 0 || row > 6) return std::string();
  if (row == 0) {
    // Wraps round the week: with startOfWeek_ 1, column 0 shows name 1 (Monday) and column 6 shows
    // name 0 (Sunday).
    const size_t day = static_cast<size_t>((col + startOfWeek_) % 7);
    return dayNames_[0].empty() ? FormatSettings.ShortDayNames[day] : dayNames_[day];
  }
  // Cells before the 1st give zero or less and cells after the month's end give too much; both
  // stay blank.
  int n = col + monthOffset_ + 7 * (row - 1);
  return n >= 1 && n <= DaysThisMonth() ? IntToStr(n) : std::string();
}

void TBaseCalendar::UpdateCalendar() {
  // While the flag is up, SelectCell lets MoveCurrent work on a read-only calendar and AddString
  // ignores its calls. It stays up through OnDateChange and the listeners, and the guard lowers it
  // even if one of them throws.
  updating_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{updating_};
  int y = 0, m = 0, d = 0;
  DecodeDate(date_, y, m, d);
  // DayOfWeek counts Sunday as 1. For a month starting on a Wednesday (4) with weeks from Sunday
  // (0), a is 4 and the offset -2, so column 3 of row 1 shows 3 - 2 = 1. Day 15 is then 17 cells
  // on: column 3, row 3. The offset runs from -5 to 1, so day 31 lies at most 36 cells on, still
  // in row 6.
  int a = (DayOfWeek(EncodeDate(y, m, 1)) - startOfWeek_ + 7) % 7;
  monthOffset_ = a == 0 ? -5 : 2 - a;
  MoveCurrent((d - monthOffset_) % 7, (d - monthOffset_) / 7 + 1, false);
  update();
  if (OnDateChange) OnDateChange(this, date_);
  listeners_.CallAll(this);
}

void TBaseCalendar::SetStartOfWeek(int day) {
  day = std::clamp(day, 0, 6);
  if (day == startOfWeek_) return;
  startOfWeek_ = day;
  UpdateCalendar();
}

void TBaseCalendar::SetDayNames(const std::array<std::string, 7>& names) {
  dayNames_ = names;
  Invalidate();
}

void TBaseCalendar::SetFixedHeader(bool on) {
  fixedHeader_ = on;
  // Passes the present bounds again only to have the row heights worked out for the new header
  // mode.
  SetBounds(x(), y(), width(), height());
}

void TBaseCalendar::SetBlockWeekends(bool on) {
  if (on == blockWeekends_) return;
  blockWeekends_ = on;
  update();
}

void TBaseCalendar::SetBlockedColor(TColor color) {
  if (color == blockedColor_) return;
  blockedColor_ = color;
  update();
}

// Rounds the cell size down and then derives the outer size from it. With 1-pixel lines a width of
// 300 gives columns of 42 and a final width of 305; 305 gives 42 again, so repeated calls do not
// make the grid creep. With a fixed header, its height comes from the font and only the six week
// rows share the rest.
void TBaseCalendar::SetBounds(int left, int top, int width, int height) {
  const int g = GridLineWidth();
  const int f = Font().Size();
  int colWidth = std::max(0, (width - 6 * g) / 7);
  int rowHeight, headerHeight, finalHeight;
  if (fixedHeader_) {
    rowHeight = std::max(0, (height - (f + 8) - 6 * g) / 6);
    headerHeight = f + 8;
    finalHeight = 6 * rowHeight + 7 * g + f + 12;
  } else {
    rowHeight = std::max(0, (height - 6 * g) / 7);
    headerHeight = rowHeight;
    finalHeight = 7 * (rowHeight + g) + 4;
  }
  SetDefaultColWidth(colWidth);
  SetDefaultRowHeight(rowHeight);
  SetRowHeights(0, headerHeight);
  TCustomGrid::SetBounds(left, top, 7 * (colWidth + g) + 4, finalHeight);
}

void TBaseCalendar::Loaded() {
  TCustomGrid::Loaded();
  UpdateCalendar();
}

void TBaseCalendar::Click() {
  int32_t day = 0;
  // The row test keeps a header text that happens to be a number from being taken as a day.
  if (TryStrToInt(CellText(Col(), Row()), day) && Row() > 0) SetDateElement(3, day);
  TCustomGrid::Click();
}

bool TBaseCalendar::SelectCell(int col, int row) {
  if (CellText(col, row).empty()) return false;
  if (readOnly_ && !updating_) return false;
  if (blockWeekends_ && (col == 0 || col == 6)) return false;
  return TCustomGrid::SelectCell(col, row);
}

void TBaseCalendar::DrawCell(int col, int row, const TRect& rect, TGridDrawState) {
  TCanvas* c = Canvas();
  if (!c) return;
  std::string text = CellText(col, row);
  if (blockWeekends_ && row > 0 && (col == 0 || col == 6) && !text.empty()) {
    c->Brush().SetColor(blockedColor_);
    c->FillRect(rect);
  }
  // A clear brush lets the text go over the background already painted; the solid style is put
  // back for whatever draws next.
  c->Brush().SetStyle(bsClear);
  c->TextRect(rect, rect.Left + 1, rect.Top + 1, text);
  c->Brush().SetStyle(bsSolid);
}

// ---------------------------------------------------------------------------

TStringsCalendar::TStringsCalendar(QWidget* parent, const std::string& name)
    : TBaseCalendar(parent, name) {
  OnDragOver = [this](TObject*, TObject* source, int x, int y, TDragState state, bool& accept) {
    int col = -1, row = -1;
    MouseToCell(x, y, col, row);
    if (OnCellDragOver) OnCellDragOver(this, source, x, y, state, accept);
    // The handler may accept, but the calendar has the last word. The cell starts at -1, for which
    // CellText is empty, so a point that sets no cell is refused.
    if (accept) accept = !Updating() && !ReadOnly() && !CellText(col, row).empty();
  };
  OnDragDrop = [this](TObject*, TObject*, int x, int y) {
    int col = -1, row = -1;
    MouseToCell(x, y, col, row);
    std::string value;
    if (OnDroppedCell) OnDroppedCell(this, col, row, value);
    // The handler hands over the text through value; left empty, nothing is added. AddString does
    // not repaint, hence the update below.
    if (!value.empty()) AddString(col, row, value, 0);
    setFocus(Qt::OtherFocusReason);
    update();
  };
}

// Lists stay with their cell, not their date, so a change of month does not remove them by itself.
// This fires OnDateChange and the listeners even though the date is the same, so calling it
// unconditionally from one of them would recurse without end.
void TStringsCalendar::ClearStrings() {
  for (auto& row : cells_)
    for (auto& cell : row) cell.reset();
  UpdateCalendar();
}

TStrings* TStringsCalendar::GetCellStrings(int col, int row) const {
  if (col < 0 || col > 6 || row < 0 || row > 6) return nullptr;
  return cells_[static_cast<size_t>(col)][static_cast<size_t>(row)].get();
}

void TStringsCalendar::SetCellStrings(int col, int row, TStrings* list) {
  if (col < 0 || col > 6 || row < 0 || row > 6) return;
  auto& cell = cells_[static_cast<size_t>(col)][static_cast<size_t>(row)];
  // Resetting a unique_ptr to the pointer it already holds would free the list and keep the dead
  // pointer. For a cell outside the grid the list is not taken over and stays the caller's.
  if (cell.get() == list) return;
  cell.reset(list);
}

void TStringsCalendar::AddString(int col, int row, const std::string& s, int day) {
  // Tests the cell passed in even when day is given, so the caller must name a cell with text in
  // that case too.
  if (Updating() || ReadOnly() || CellText(col, row).empty()) return;
  if (day != 0) {
    std::string wanted = IntToStr(day);
    bool found = false;
    // Starts at row 1 to pass over the header. A day the month does not have, such as 31 in June,
    // is not found and the text is dropped.
    for (int r = 1; r <= 6 && !found; ++r)
      for (int c = 0; c <= 6 && !found; ++c)
        if (CellText(c, r) == wanted) {
          col = c;
          row = r;
          found = true;
        }
    if (!found) return;
  }
  auto& cell = cells_[static_cast<size_t>(col)][static_cast<size_t>(row)];
  if (!cell) cell = std::make_unique<TStringList>();
  cell->Add(s);
}

void TStringsCalendar::DrawCell(int col, int row, const TRect& rect, TGridDrawState state) {
  TCanvas* c = Canvas();
  if (!c) return;
  if (row > 0) {
    int32_t day = 0;
    if (TryStrToInt(CellText(col, row), day) && OnNeedStrings) {
      TStrings* value = GetCellStrings(col, row);
      // Asked on every paint of a day cell, so the handler should be quick. Returning null keeps
      // the list the cell has; to show nothing, it must give back an empty list.
      OnNeedStrings(this, col, row, EncodeDate(Year(), Month(), day), value);
      if (value) SetCellStrings(col, row, value);
    }
    if (GetCellStrings(col, row) && !state.Contains(gdSelected)) {
      // Has to come before the base drawing, which paints a blocked column's colour and the day
      // number on top.
      c->Brush().SetColor(clWindow);
      c->FillRect(rect);
    }
  }
  TBaseCalendar::DrawCell(col, row, rect, state);
  TStrings* list = row > 0 ? GetCellStrings(col, row) : nullptr;
  if (!list) return;
  int th = std::max(1, c->TextHeight("Test"));
  c->Brush().SetStyle(bsClear);
  for (int i = 0; i < list->Count(); ++i) {
    TRect line = Rect(rect.Left, rect.Top + (i + 1) * th, rect.Right, rect.Bottom);
    // Stops at the first line that no longer fits whole: in a cell 64 high with text 16 high, the
    // lines start at 16, 32 and 48, and a fourth would have no height left.
    if (line.Height() < th) break;
    c->TextRect(line, line.Left + 1, line.Top + 1, list->Get(i));
  }
  c->Brush().SetStyle(bsSolid);
}
