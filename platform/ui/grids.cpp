/*
 * Keeps the widths and heights of the grid's lines, and derives layout, hit testing, scrolling and
 * painting from them. Setters that change layout clamp the fixed part and the current cell where
 * needed, then call GeometryChanged, which settles the scroll bars and the first scrolled lines.
 * Painting and mouse lookup measure the same size vectors, so a cell is found where it was drawn.
 * A left press sets gridState_, mouse moves act on that state, and the release returns it to
 * gsNormal through EndLineDrag. Cell coordinates start inside the border, so event handlers
 * subtract BorderWidth first.
 */
#include "platform/ui/grids.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <algorithm>

#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"

// Starts with five columns and five rows of default size. Both bars must exist before a setter can
// reach GeometryChanged, which reads their size hints; they stay hidden until that method shows
// them.
TCustomGrid::TCustomGrid(QWidget* parent, const std::string& name)
    : QWidget(parent), TComponent(nullptr) {
  if (!name.empty()) SetName(name);
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  colWidths_.assign(5, defaultColWidth_);
  rowHeights_.assign(5, defaultRowHeight_);
  hBar_ = new QScrollBar(Qt::Horizontal, this);
  hBar_->setObjectName("HorzScrollBar");
  vBar_ = new QScrollBar(Qt::Vertical, this);
  vBar_->setObjectName("VertScrollBar");
  // The bars take no focus, so using one leaves the keyboard and the focused look with the grid.
  for (QScrollBar* bar : {hBar_, vBar_}) {
    bar->setFocusPolicy(Qt::NoFocus);
    bar->hide();
  }
  // Each bar changes its own axis and passes the other one through as it stands.
  QObject::connect(hBar_, &QScrollBar::valueChanged, this,
                   [this](int value) { GuardedCall([&] { SetTopLeft(value, topRow_); }); });
  QObject::connect(vBar_, &QScrollBar::valueChanged, this,
                   [this](int value) { GuardedCall([&] { SetTopLeft(leftCol_, value); }); });
  scrollTimer_.setInterval(kScrollInterval);
  // A tick counts only while a selection drag holds the mouse outside the client area.
  QObject::connect(&scrollTimer_, &QTimer::timeout, this, [this] {
    if (gridState_ == gsSelecting && !scrollDirections_.Empty())
      GuardedCall([this] { TimedScroll(scrollDirections_); });
  });
}

void TCustomGrid::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

// Kept columns keep their widths and new ones get the default. At least one column stays unfixed.
// The fixed count is cut first because it is the lower bound for the current column: going from 5
// columns with 2 fixed and column 4 current to 2 columns leaves 1 fixed and column 1 current.
// SelectCell is not asked.
void TCustomGrid::SetColCount(int count) {
  colWidths_.resize(static_cast<size_t>(std::max(1, count)), defaultColWidth_);
  fixedCols_ = std::min(fixedCols_, ColCount() - 1);
  col_ = std::clamp(col_, fixedCols_, ColCount() - 1);
  GeometryChanged();
}

void TCustomGrid::SetRowCount(int count) {
  rowHeights_.resize(static_cast<size_t>(std::max(1, count)), defaultRowHeight_);
  fixedRows_ = std::min(fixedRows_, RowCount() - 1);
  row_ = std::clamp(row_, fixedRows_, RowCount() - 1);
  GeometryChanged();
}

// Pushes the current column out of the fixed part if needed and scrolls back to the start; at
// least one column always stays unfixed.
void TCustomGrid::SetFixedCols(int count) {
  fixedCols_ = std::clamp(count, 0, ColCount() - 1);
  col_ = std::max(col_, fixedCols_);
  leftCol_ = fixedCols_;  // a new fixed part shows the lines right after it
  GeometryChanged();
}

void TCustomGrid::SetFixedRows(int count) {
  fixedRows_ = std::clamp(count, 0, RowCount() - 1);
  row_ = std::max(row_, fixedRows_);
  topRow_ = fixedRows_;
  GeometryChanged();
}

// Overwrites widths set one by one with SetColWidths, so individual widths must be set after this.
void TCustomGrid::SetDefaultColWidth(int width) {
  defaultColWidth_ = std::max(0, width);
  std::fill(colWidths_.begin(), colWidths_.end(), defaultColWidth_);
  GeometryChanged();
}

void TCustomGrid::SetDefaultRowHeight(int height) {
  defaultRowHeight_ = std::max(0, height);
  std::fill(rowHeights_.begin(), rowHeights_.end(), defaultRowHeight_);
  GeometryChanged();
}

// An index out of range answers 0 instead of failing.
int TCustomGrid::ColWidths(int col) const {
  return col >= 0 && col < ColCount() ? colWidths_[static_cast<size_t>(col)] : 0;
}

// An index out of range is ignored. Zero is allowed here and hides the column's content, while a
// mouse drag stops at one pixel.
void TCustomGrid::SetColWidths(int col, int width) {
  if (col < 0 || col >= ColCount()) return;
  colWidths_[static_cast<size_t>(col)] = std::max(0, width);
  GeometryChanged();
}

int TCustomGrid::RowHeights(int row) const {
  return row >= 0 && row < RowCount() ? rowHeights_[static_cast<size_t>(row)] : 0;
}

void TCustomGrid::SetRowHeights(int row, int height) {
  if (row < 0 || row >= RowCount()) return;
  rowHeights_[static_cast<size_t>(row)] = std::max(0, height);
  GeometryChanged();
}

void TCustomGrid::SetGridLineWidth(int width) {
  gridLineWidth_ = std::max(0, width);
  GeometryChanged();
}

// Options do not enter the layout, so a repaint and the tracking update are enough.
void TCustomGrid::SetOptions(TGridOptions options) {
  options_ = options;
  UpdateMouseTracking();
  update();
}

void TCustomGrid::UpdateMouseTracking() {
  // The cursor shows a sizable edge before any button is pressed.
  const bool sizing = options_.Contains(goColSizing) || options_.Contains(goRowSizing);
  // Without tracking, Qt sends moves only while a button is held, so a split cursor left from
  // earlier would stay; hence the reset below.
  setMouseTracking(sizing);
  if (!sizing) unsetCursor();
}

void TCustomGrid::SetColor(TColor color) {
  color_ = color;
  update();
}

void TCustomGrid::SetFixedColor(TColor color) {
  fixedColor_ = color;
  update();
}

void TCustomGrid::SetBounds(int left, int top, int width, int height) {
  setGeometry(left, top, std::max(0, width), std::max(0, height));
}

namespace {

// The lines' sizes each with the grid line after it, from `from` to `to`.
int Extent(const std::vector<int>& sizes, int from, int to, int lineWidth) {
  int extent = 0;
  // Both ends are bounded, so a range past the last line simply adds nothing more. Three sizes of
  // 64 with a line width of 1, from 1 to 3, give 130.
  for (int i = std::max(0, from); i < to && i < static_cast<int>(sizes.size()); ++i)
    extent += sizes[static_cast<size_t>(i)] + lineWidth;
  return extent;
}

// The last first line for scrolling: the largest one from which every
// line to the end fits wholly in `room` (never below fixed; the last line
// when even it alone does not fit).
int LastStart(const std::vector<int>& sizes, int fixed, int room, int lineWidth) {
  const int count = static_cast<int>(sizes.size());
  int start = count, used = 0;
  while (start > fixed && used + sizes[static_cast<size_t>(start - 1)] + lineWidth <= room) {
    used += sizes[static_cast<size_t>(start - 1)] + lineWidth;
    --start;
  }
  if (start == count) start = count - 1;
  return std::max(start, fixed);
}

// The lines from first on that fit wholly in room.
int WholeLines(const std::vector<int>& sizes, int first, int room, int lineWidth) {
  int lines = 0, used = 0;
  for (int i = first; i < static_cast<int>(sizes.size()); ++i) {
    // The grid line after a line counts as part of it, so a line whose own pixels fit may still
    // not count. No room, or negative room, gives 0 for lines of any size.
    used += sizes[static_cast<size_t>(i)] + lineWidth;
    if (used > room) break;
    ++lines;
  }
  return lines;
}

// Where a line starts on its axis: the fixed lines first, then the lines
// from first on; false for a line scrolled out of view.
bool LineStart(const std::vector<int>& sizes, int fixed, int first, int index, int lineWidth, int& at) {
  if (index < fixed) {
    at = Extent(sizes, 0, index, lineWidth);
    return true;
  }
  if (index < first) return false;
  at = Extent(sizes, 0, fixed, lineWidth) + Extent(sizes, first, index, lineWidth);
  return true;
}

// The line under a point on its axis, or -1.
int LineAt(const std::vector<int>& sizes, int fixed, int first, int pos, int lineWidth) {
  if (pos < 0) return -1;
  int edge = 0;
  for (int i = 0; i < fixed; ++i) {
    edge += sizes[static_cast<size_t>(i)] + lineWidth;
    if (pos < edge) return i;
  }
  for (int i = first; i < static_cast<int>(sizes.size()); ++i) {
    edge += sizes[static_cast<size_t>(i)] + lineWidth;
    if (pos < edge) return i;
  }
  return -1;
}

// The first line that keeps `current` wholly in view (as far as it fits),
// moving the view as little as it can from first.
int StartShowing(const std::vector<int>& sizes, int fixed, int first, int current, int room, int lineWidth) {
  // Fixed lines are always in view, so they never scroll the rest.
  if (current < fixed) return first;
  if (current < first) return current;
  int start = current + 1, used = 0;
  while (start > fixed && used + sizes[static_cast<size_t>(start - 1)] + lineWidth <= room) {
    used += sizes[static_cast<size_t>(start - 1)] + lineWidth;
    --start;
  }
  if (start == current + 1) start = current;  // wider than the view: it starts it
  // When current is already in view, the computed start is not past first, and the view stays
  // where it is.
  return std::max(first, start);
}

}  // namespace

// The rectangle is relative to the client area, without the border, and leaves out the grid line
// after the cell. A cell out of range or scrolled off before the first line gives an empty one,
// but a cell past the right or bottom edge still gets its real place.
TRect TCustomGrid::CellRect(int col, int row) const {
  if (col < 0 || col >= ColCount() || row < 0 || row >= RowCount()) return TRect{};
  int x = 0, y = 0;
  if (!LineStart(colWidths_, fixedCols_, leftCol_, col, gridLineWidth_, x) ||
      !LineStart(rowHeights_, fixedRows_, topRow_, row, gridLineWidth_, y))
    return TRect{};
  return Bounds(x, y, colWidths_[static_cast<size_t>(col)], rowHeights_[static_cast<size_t>(row)]);
}

void TCustomGrid::MouseToCell(int x, int y, int& col, int& row) const {
  TGridCoord c = MouseCoord(x, y);
  col = c.X;
  row = c.Y;
}

// Both axes must hit a line; missing on one makes the whole answer a miss, even if the other found
// something.
TGridCoord TCustomGrid::MouseCoord(int x, int y) const {
  TGridCoord result;
  result.X = LineAt(colWidths_, fixedCols_, leftCol_, x, gridLineWidth_);
  result.Y = LineAt(rowHeights_, fixedRows_, topRow_, y, gridLineWidth_);
  if (result.X < 0 || result.Y < 0) return TGridCoord{};
  return result;
}

// ---- Scrolling ---------------------------------------------------------------

int TCustomGrid::ClientWidth() const {
  // Relies on the vBarShown_ flag, not on the bar's own visibility, so GeometryChanged can set the
  // flag and measure before it shows the bar.
  return std::max(0, width() - 2 * BorderWidth - reservedRight_ - (vBarShown_ ? vBar_->sizeHint().width() : 0));
}

int TCustomGrid::ClientHeight() const {
  return std::max(0, height() - 2 * BorderWidth - reservedBottom_ - (hBarShown_ ? hBar_->sizeHint().height() : 0));
}

// Counts only the scrolled columns that fit wholly; the fixed ones take room but are not counted.
int TCustomGrid::VisibleColCount() const {
  return WholeLines(colWidths_, leftCol_, ClientWidth() - Extent(colWidths_, 0, fixedCols_, gridLineWidth_),
                    gridLineWidth_);
}

int TCustomGrid::VisibleRowCount() const {
  return WholeLines(rowHeights_, topRow_, ClientHeight() - Extent(rowHeights_, 0, fixedRows_, gridLineWidth_),
                    gridLineWidth_);
}

void TCustomGrid::SetScrollBars(TScrollStyle value) {
  if (value == scrollBars_) return;
  scrollBars_ = value;
  GeometryChanged();
}

void TCustomGrid::SetReservedEdges(int right, int bottom) {
  if (right == reservedRight_ && bottom == reservedBottom_) return;
  reservedRight_ = std::max(0, right);
  reservedBottom_ = std::max(0, bottom);
  GeometryChanged();
}

void TCustomGrid::SetLeftCol(int col) { SetTopLeft(col, topRow_); }
void TCustomGrid::SetTopRow(int row) { SetTopLeft(leftCol_, row); }

// Both the bars and ClampInView scroll through here. An axis that does not scroll is pinned to its
// first unfixed line. LastStart never answers less than the fixed count, which keeps the clamp's
// bounds in order. A call that changes nothing ends early, without a repaint or a TopLeftChanged.
void TCustomGrid::SetTopLeft(int col, int row) {
  const int lw = gridLineWidth_;
  col = ScrollsCols() ? std::clamp(col, fixedCols_,
                                   LastStart(colWidths_, fixedCols_,
                                             ClientWidth() - Extent(colWidths_, 0, fixedCols_, lw), lw))
                      : fixedCols_;
  row = ScrollsRows() ? std::clamp(row, fixedRows_,
                                   LastStart(rowHeights_, fixedRows_,
                                             ClientHeight() - Extent(rowHeights_, 0, fixedRows_, lw), lw))
                      : fixedRows_;
  if (col == leftCol_ && row == topRow_) return;
  leftCol_ = col;
  topRow_ = row;
  {
    // The bars only follow the view here; their valueChanged must not come back as a new scroll
    // request.
    QSignalBlocker blockH(hBar_), blockV(vBar_);
    hBar_->setValue(leftCol_);
    // Lines differ in size, so how many make a page depends on where the view starts and is worked
    // out again after each scroll.
    hBar_->setPageStep(std::max(1, VisibleColCount()));
    vBar_->setValue(topRow_);
    vBar_->setPageStep(std::max(1, VisibleRowCount()));
  }
  update();
  TopLeftChanged();
}

// Works out both axes before the single SetTopLeft call, so a diagonal move gives one repaint and
// one TopLeftChanged.
void TCustomGrid::ClampInView() {
  const int lw = gridLineWidth_;
  int col = leftCol_, row = topRow_;
  if (ScrollsCols())
    col = StartShowing(colWidths_, fixedCols_, leftCol_, col_,
                       ClientWidth() - Extent(colWidths_, 0, fixedCols_, lw), lw);
  if (ScrollsRows())
    row = StartShowing(rowHeights_, fixedRows_, topRow_, row_,
                       ClientHeight() - Extent(rowHeights_, 0, fixedRows_, lw), lw);
  SetTopLeft(col, row);
}

// Every change of sizes, counts or reserved edges ends here. It keeps the scroll position where
// the new layout allows and does not bring the current cell into view.
void TCustomGrid::GeometryChanged() {
  const int lw = gridLineWidth_;
  // Measured while the flags still describe the old bars, so the comparison at the end notices a
  // bar that came or went.
  const int oldWidth = ClientWidth(), oldHeight = ClientHeight();
  const int innerW = width() - 2 * BorderWidth - reservedRight_;
  const int innerH = height() - 2 * BorderWidth - reservedBottom_;
  const int barW = vBar_->sizeHint().width(), barH = hBar_->sizeHint().height();
  const int fixedX = Extent(colWidths_, 0, fixedCols_, lw), fixedY = Extent(rowHeights_, 0, fixedRows_, lw);
  // A bar shows while its axis's lines do not all fit; each bar takes
  // room from the other axis, so the answer is settled in two rounds.
  bool horz = false, vert = false;
  // Both sizes in a round use the answers of the round before. With an inner width of 300, columns
  // taking 290, a bar 16 wide and rows that do not fit, round one asks only for the vertical bar;
  // round two sees 284 and adds the horizontal one.
  for (int round = 0; round < 2; ++round) {
    const int w = innerW - (vert ? barW : 0), h = innerH - (horz ? barH : 0);
    // A single unfixed line that is too large gets no bar, since there is no later line to scroll
    // to.
    horz = ScrollsCols() && LastStart(colWidths_, fixedCols_, w - fixedX, lw) > fixedCols_;
    vert = ScrollsRows() && LastStart(rowHeights_, fixedRows_, h - fixedY, lw) > fixedRows_;
  }
  // The flags must be set before the calls below, because ClientWidth and ClientHeight read them.
  hBarShown_ = horz;
  vBarShown_ = vert;
  const int lastCol = ScrollsCols() ? LastStart(colWidths_, fixedCols_, ClientWidth() - fixedX, lw) : fixedCols_;
  const int lastRow = ScrollsRows() ? LastStart(rowHeights_, fixedRows_, ClientHeight() - fixedY, lw) : fixedRows_;
  const int oldLeft = leftCol_, oldTop = topRow_;
  leftCol_ = std::clamp(leftCol_, fixedCols_, lastCol);
  topRow_ = std::clamp(topRow_, fixedRows_, lastRow);
  {
    QSignalBlocker blockH(hBar_), blockV(vBar_);
    hBar_->setGeometry(BorderWidth, BorderWidth + ClientHeight(), ClientWidth(), barH);
    // The range goes before the value, as Qt forces a slider's value into the range it has at that
    // moment.
    hBar_->setRange(fixedCols_, lastCol);
    hBar_->setPageStep(std::max(1, VisibleColCount()));
    hBar_->setValue(leftCol_);
    hBar_->setVisible(horz);
    vBar_->setGeometry(BorderWidth + ClientWidth(), BorderWidth, barW, ClientHeight());
    vBar_->setRange(fixedRows_, lastRow);
    vBar_->setPageStep(std::max(1, VisibleRowCount()));
    vBar_->setValue(topRow_);
    vBar_->setVisible(vert);
  }
  update();
  // TopLeftChanged and ClientResized may change sizes and so come back here. The inner call does
  // the full layout but sends no notices, which keeps the two from calling each other without end.
  if (inGeometry_) return;
  inGeometry_ = true;
  // A destructor clears the flag, so it is reset even when one of the notices throws.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{inGeometry_};
  if (leftCol_ != oldLeft || topRow_ != oldTop) TopLeftChanged();
  if (ClientWidth() != oldWidth || ClientHeight() != oldHeight) ClientResized();
}

void TCustomGrid::TopLeftChanged() {}
void TCustomGrid::ClientResized() {}

void TCustomGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  GuardedCall([this] { GeometryChanged(); });
}

// CellRect does not know the border, so the rectangle is shifted to widget coordinates for update.
void TCustomGrid::InvalidateCell(int col, int row) {
  TRect r = CellRect(col, row);
  update(ToQRect(OffsetRect(r, BorderWidth, BorderWidth)));
}

void TCustomGrid::DrawCell(int, int, const TRect&, TGridDrawState) {}
bool TCustomGrid::SelectCell(int, int) { return true; }

void TCustomGrid::Click() {
  if (OnClick) OnClick(this);
}

// Answers whether the cell is allowed, not whether it moved: the cell that is already current
// gives true, though SelectCell is still asked first. Passing check as false skips that question
// but not the range test, so the current cell can never be a fixed one.
bool TCustomGrid::MoveCurrent(int col, int row, bool check) {
  if (col < fixedCols_ || col >= ColCount() || row < fixedRows_ || row >= RowCount()) return false;
  if (check && !SelectCell(col, row)) return false;
  if (col == col_ && row == row_) return true;
  // The old cell is invalidated before col_ and row_ change, as its place is taken from them; both
  // cells need repainting.
  InvalidateCell(col_, row_);
  col_ = col;
  row_ = row;
  InvalidateCell(col_, row_);
  ClampInView();
  return true;
}

// Click runs even when SelectCell refused the move or the cell was already current.
void TCustomGrid::FocusCell(int col, int row) {
  MoveCurrent(col, row, true);
  Click();
}

// ---- Sizing, moving and timed scrolling ------------------------------------

namespace {

// The line of sizes (from first on) whose far edge lies within a band of
// seven pixels (or the grid line's width, when wider) around pos; the
// search starts at boundary, the end of the fixed lines, and stops at
// extent, the client's end. Answers the index or -1, with the line's first
// pixel and the edge minus pos.
int SizableLineAt(const std::vector<int>& sizes, int first, int boundary, int lineWidth, int pos, int extent,
                  int& start, int& offset) {
  int line = boundary;
  int range = lineWidth, back = 0;
  if (range < 7) {
    // Thin grid lines are hard to hit, so the band is widened and starts a little before the edge:
    // with a line width of 1, back is 3.
    range = 7;
    back = (range - lineWidth) / 2;
  }
  for (int i = first; i < static_cast<int>(sizes.size()); ++i) {
    line += sizes[static_cast<size_t>(i)];
    // An edge past the client's end cannot be grabbed, and the later ones lie further still.
    if (line > extent) break;
    // Where the bands of narrow lines overlap, the earlier line wins.
    if (pos >= line - back && pos <= line - back + range) {
      start = line - sizes[static_cast<size_t>(i)];
      // The offset keeps the edge from jumping to the pointer when the drag starts. With a fixed
      // part of 65 and a line of 64 the edge is at 129; a press at 127 gives start 65 and offset
      // 2.
      offset = line - pos;
      return i;
    }
    line += lineWidth;
  }
  return -1;
}

int FixedExtent(const std::vector<int>& sizes, int fixed, int lineWidth) {
  int extent = 0;
  for (int i = 0; i < fixed && i < static_cast<int>(sizes.size()); ++i)
    extent += sizes[static_cast<size_t>(i)] + lineWidth;
  return extent;
}

}  // namespace

// Column edges can be grabbed only within the fixed rows, and row edges only within the fixed
// columns. A grid without fixed rows therefore offers no column sizing inside its client area,
// whatever the options say.
TGridState TCustomGrid::SizingStateAt(int x, int y, int& index) const {
  int start = 0, offset = 0;
  index = -1;
  const int fixedX = FixedExtent(colWidths_, fixedCols_, gridLineWidth_);
  const int fixedY = FixedExtent(rowHeights_, fixedRows_, gridLineWidth_);
  const int clientW = ClientWidth(), clientH = ClientHeight();
  if (x > fixedX && options_.Contains(goColSizing)) {
    if (y >= fixedY) return gsNormal;
    index = SizableLineAt(colWidths_, leftCol_, fixedX, gridLineWidth_, x, clientW, start, offset);
    return index >= 0 ? gsColSizing : gsNormal;
  }
  if (y > fixedY && options_.Contains(goRowSizing)) {
    if (x >= fixedX) return gsNormal;
    index = SizableLineAt(rowHeights_, topRow_, fixedY, gridLineWidth_, y, clientH, start, offset);
    return index >= 0 ? gsRowSizing : gsNormal;
  }
  return gsNormal;
}

// Sizing is tried before moving, since a point near an edge in the fixed part would suit both. A
// true answer means the press is used up and must not select a cell.
bool TCustomGrid::BeginLineDrag(int x, int y) {
  int index = -1;
  const TGridState sizing = SizingStateAt(x, y, index);
  if (sizing != gsNormal) {
    const bool cols = sizing == gsColSizing;
    const int fixedX = FixedExtent(colWidths_, fixedCols_, gridLineWidth_);
    const int fixedY = FixedExtent(rowHeights_, fixedRows_, gridLineWidth_);
    // Repeats the search with the same arguments because SizingStateAt keeps the start and offset
    // to itself, and the drag needs them.
    SizableLineAt(cols ? colWidths_ : rowHeights_, cols ? leftCol_ : topRow_, cols ? fixedX : fixedY,
                  gridLineWidth_, cols ? x : y, cols ? ClientWidth() : ClientHeight(), dragStart_, dragOffset_);
    gridState_ = sizing;
    dragIndex_ = index;
    return true;
  }
  const TGridCoord cell = MouseCoord(x, y);
  if (cell.X < 0) return false;
  if (options_.Contains(goColMoving) && cell.X >= fixedCols_ && cell.Y < fixedRows_) {
    gridState_ = gsColMoving;
    // The target starts as the column itself, so a press and release in one place moves nothing.
    dragIndex_ = movePos_ = cell.X;
    return true;
  }
  if (options_.Contains(goRowMoving) && cell.Y >= fixedRows_ && cell.X < fixedCols_) {
    gridState_ = gsRowMoving;
    dragIndex_ = movePos_ = cell.Y;
    return true;
  }
  return false;
}

void TCustomGrid::BeginSelecting() {
  gridState_ = gsSelecting;
  scrollDirections_ = {};
}

// Two directions can hold at once: a point left of and below the client area gives sdLeft and
// sdDown. Position 0 is inside, while ClientWidth itself is already outside.
TGridScrollDirections TCustomGrid::OutsideDirections(int x, int y) const {
  TGridScrollDirections directions;
  if (x < 0) directions = directions + sdLeft;
  if (x >= ClientWidth()) directions = directions + sdRight;
  if (y < 0) directions = directions + sdUp;
  if (y >= ClientHeight()) directions = directions + sdDown;
  return directions;
}

void TCustomGrid::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint() - QPoint(BorderWidth, BorderWidth);
  switch (gridState_) {
    case gsColSizing:
      // The width applies at once, while dragging. With start 65 and offset 2, a pointer at 140
      // gives 140 + 2 - 65 = 77. The floor of one pixel keeps a column from being dragged away
      // entirely.
      SetColWidths(dragIndex_, std::max(1, p.x() + dragOffset_ - dragStart_));
      break;
    case gsRowSizing:
      SetRowHeights(dragIndex_, std::max(1, p.y() + dragOffset_ - dragStart_));
      break;
    case gsColMoving: {
      // The row is passed as 0 so that the pointer may leave the header and still name a column.
      // Over a fixed column the last target stands.
      const int col = MouseCoord(p.x(), 0).X;
      if (col >= fixedCols_) movePos_ = col;
      break;
    }
    case gsRowMoving: {
      const int row = MouseCoord(0, p.y()).Y;
      if (row >= fixedRows_) movePos_ = row;
      break;
    }
    case gsSelecting:
      scrollDirections_ = OutsideDirections(p.x(), p.y());
      if (scrollDirections_.Empty()) scrollTimer_.stop();
      else if (!scrollTimer_.isActive()) scrollTimer_.start();
      break;
    case gsNormal: {
      int index = -1;
      const TGridState state = hasMouseTracking() ? SizingStateAt(p.x(), p.y(), index) : gsNormal;
      if (state == gsColSizing) setCursor(Qt::SplitHCursor);
      else if (state == gsRowSizing) setCursor(Qt::SplitVCursor);
      else unsetCursor();
      break;
    }
  }
  QWidget::mouseMoveEvent(event);
}

// The state is saved and cleared before anything is notified, so code called from here finds the
// grid idle. Sizing was already applied during the drag and is only announced now, whereas a
// column or row moves only at this point.
void TCustomGrid::EndLineDrag(int x, int y) {
  const TGridState state = gridState_;
  gridState_ = gsNormal;
  scrollTimer_.stop();
  scrollDirections_ = {};
  switch (state) {
    case gsColSizing: ColWidthsChanged(); break;
    case gsRowSizing: RowHeightsChanged(); break;
    case gsColMoving: {
      const int col = MouseCoord(x, 0).X;
      if (col >= fixedCols_) movePos_ = col;
      if (movePos_ != dragIndex_) MoveColumn(dragIndex_, movePos_);
      break;
    }
    case gsRowMoving: {
      const int row = MouseCoord(0, y).Y;
      if (row >= fixedRows_) movePos_ = row;
      if (movePos_ != dragIndex_) MoveRow(dragIndex_, movePos_);
      break;
    }
    default: break;
  }
}

namespace {

// Moves sizes[from] to index to, and answers where the line at current is
// afterwards.
int MoveLine(std::vector<int>& sizes, int from, int to, int current) {
  const int size = sizes[static_cast<size_t>(from)];
  // The target is an index in the list after removal. Moving 0 to 2 in {10, 20, 30, 40} gives {20,
  // 30, 10, 40}; a current index of 1 becomes 0, and 3 stays.
  sizes.erase(sizes.begin() + from);
  sizes.insert(sizes.begin() + to, size);
  if (current == from) return to;
  if (from < current && current <= to) return current - 1;
  if (to <= current && current < from) return current + 1;
  return current;
}

}  // namespace

// The current cell follows its column to the new index without asking SelectCell. ColumnMoved
// comes last and finds the widths and col_ already in the new order.
void TCustomGrid::MoveColumn(int fromIndex, int toIndex) {
  if (fromIndex == toIndex || fromIndex < 0 || toIndex < 0 || fromIndex >= ColCount() || toIndex >= ColCount())
    return;
  col_ = MoveLine(colWidths_, fromIndex, toIndex, col_);
  update();
  ColumnMoved(fromIndex, toIndex);
}

void TCustomGrid::MoveRow(int fromIndex, int toIndex) {
  if (fromIndex == toIndex || fromIndex < 0 || toIndex < 0 || fromIndex >= RowCount() || toIndex >= RowCount())
    return;
  row_ = MoveLine(rowHeights_, fromIndex, toIndex, row_);
  update();
  RowMoved(fromIndex, toIndex);
}

void TCustomGrid::ColumnMoved(int, int) {}
void TCustomGrid::RowMoved(int, int) {}
void TCustomGrid::ColWidthsChanged() {}
void TCustomGrid::RowHeightsChanged() {}
void TCustomGrid::TimedScroll(TGridScrollDirections directions) {
  // The current cell steps one line towards the mouse; keeping it in view
  // scrolls.
  int col = col_, row = row_;
  // An axis that does not scroll keeps its index, and the others stop at the first unfixed and the
  // last line. Each tick moves at most one line per axis; SelectCell can refuse the step, and
  // Click is not called.
  if (ScrollsCols()) {
    if (directions.Contains(sdLeft) && col > fixedCols_) --col;
    if (directions.Contains(sdRight) && col < ColCount() - 1) ++col;
  }
  if (ScrollsRows()) {
    if (directions.Contains(sdUp) && row > fixedRows_) --row;
    if (directions.Contains(sdDown) && row < RowCount() - 1) ++row;
  }
  if (col != col_ || row != row_) MoveCurrent(col, row, true);
}

// ---- Painting and input -----------------------------------------------------

void TCustomGrid::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  TCanvas canvas(&painter);
  // The sunken border, and the face under the bars and their corner.
  canvas.Frame3D(Bounds(0, 0, width(), height()), clBtnShadow, clBtnHighlight, 1);
  canvas.Frame3D(Bounds(1, 1, width() - 2, height() - 2), cl3DDkShadow, cl3DLight, 1);
  canvas.Brush().SetColor(clBtnFace);
  canvas.FillRect(Bounds(BorderWidth, BorderWidth, width() - 2 * BorderWidth, height() - 2 * BorderWidth));
  // From here on the painter's origin matches CellRect's coordinates, and the clip keeps partly
  // shown cells off the border and the bars.
  painter.translate(BorderWidth, BorderWidth);
  const int clientW = ClientWidth(), clientH = ClientHeight();
  painter.setClipRect(0, 0, clientW, clientH);
  // The canvas is a local object, so canvas_ is valid only while this paint event runs.
  canvas_ = &canvas;
  GuardedCall([&] {
    canvas.Brush().SetColor(color_);
    canvas.FillRect(Bounds(0, 0, clientW, clientH));
    // The fixed lines, then the scrolled ones from the first shown.
    auto shown = [](int count, int fixed, int first) {
      std::vector<int> lines;
      for (int i = 0; i < fixed && i < count; ++i) lines.push_back(i);
      for (int i = first; i < count; ++i) lines.push_back(i);
      return lines;
    };
    const std::vector<int> cols = shown(ColCount(), fixedCols_, leftCol_);
    for (int r : shown(RowCount(), fixedRows_, topRow_)) {
      for (int c : cols) {
        TRect rect = CellRect(c, r);
        // Later columns lie further right, so the rest of this row can be skipped.
        if (rect.Left >= clientW) break;
        if (rect.Top >= clientH) continue;
        bool fixed = c < fixedCols_ || r < fixedRows_;
        TGridDrawState state;
        if (fixed) state.Include(gdFixed);
        bool current = !fixed && c == col_ && r == row_;
        if (current) {
          state.Include(gdSelected);
          if (hasFocus()) state.Include(gdFocused);
        }
        // Without focus the current cell is always highlighted; with focus only when
        // goDrawFocusSelected is set.
        bool highlight = current && (!hasFocus() || options_.Contains(goDrawFocusSelected));
        // Font and brush are set afresh for each cell, so changes made by DrawCell do not leak
        // into the next. The highlight colour must come after Assign, which copies the plain
        // colour.
        canvas.Font().Assign(font_);
        canvas.Brush().SetStyle(bsSolid);
        canvas.Brush().SetColor(fixed ? fixedColor_ : highlight ? clHighlight : color_);
        if (highlight) canvas.Font().SetColor(clHighlightText);
        canvas.FillRect(rect);
        // Runs after the background and before the raised edge and the grid lines, so those stay
        // on top of what it draws.
        DrawCell(c, r, rect, state);
        if (fixed) {
          canvas.Brush().SetStyle(bsClear);
          canvas.Frame3D(rect, clBtnHighlight, clBtnShadow, 1);
          canvas.Brush().SetStyle(bsSolid);
        }
        // Grid lines on the right and below the cell.
        if (gridLineWidth_ > 0) {
          bool vert = options_.Contains(fixed ? goFixedVertLine : goVertLine);
          bool horz = options_.Contains(fixed ? goFixedHorzLine : goHorzLine);
          canvas.Brush().SetColor(fixed ? clBlack : clSilver);
          // Both strips include the corner where the lines cross, so either kind drawn alone
          // leaves no gap there.
          if (vert)
            canvas.FillRect(Rect(rect.Right, rect.Top, rect.Right + gridLineWidth_,
                                 rect.Bottom + gridLineWidth_));
          if (horz)
            canvas.FillRect(Rect(rect.Left, rect.Bottom, rect.Right + gridLineWidth_,
                                 rect.Bottom + gridLineWidth_));
        }
      }
    }
  });
  // Cleared because the canvas it points to ends with this call.
  canvas_ = nullptr;
}

void TCustomGrid::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  QPoint p = event->position().toPoint() - QPoint(BorderWidth, BorderWidth);
  GuardedCall([&] {
    // A press that starts sizing or moving a line leaves the current cell alone; only a press on
    // an unfixed cell focuses it and starts a selection drag.
    if (event->button() == Qt::LeftButton && !BeginLineDrag(p.x(), p.y())) {
      TGridCoord cell = MouseCoord(p.x(), p.y());
      if (cell.X >= fixedCols_ && cell.Y >= fixedRows_) {
        FocusCell(cell.X, cell.Y);
        BeginSelecting();
      }
    }
    // Runs for any button and after the grid's own handling, so the handler sees the new current
    // cell. It gets coordinates without the border.
    if (OnMouseDown)
      OnMouseDown(this, MouseButtonOf(event->button()),
                  ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
  });
}

void TCustomGrid::mouseReleaseEvent(QMouseEvent* event) {
  QPoint p = event->position().toPoint() - QPoint(BorderWidth, BorderWidth);
  // The drag ends before OnMouseUp runs, so that handler sees a finished move or sizing.
  if (event->button() == Qt::LeftButton && gridState_ != gsNormal)
    GuardedCall([&] { EndLineDrag(p.x(), p.y()); });
  if (OnMouseUp)
    GuardedCall([&] {
      OnMouseUp(this, MouseButtonOf(event->button()),
                ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
    });
}

// Qt sends this event in place of the second press, so a double click starts no drag of its own.
void TCustomGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && OnDblClick) GuardedCall([this] { OnDblClick(this); });
}

void TCustomGrid::keyPressEvent(QKeyEvent* event) {
  TKey vk = VirtualKeyOf(*event);
  if (OnKeyDown && vk) {
    TKey k = vk;
    GuardedCall([&] { OnKeyDown(this, k, ShiftStateOf(event->modifiers())); });
    // The handler swallows the key by setting it to 0. Any other change has no effect here,
    // because the switch below reads the key from the event.
    if (k == 0) return;
  }
  int col = col_, row = row_;
  switch (event->key()) {
    case Qt::Key_Left: --col; break;
    case Qt::Key_Right: ++col; break;
    case Qt::Key_Up: --row; break;
    case Qt::Key_Down: ++row; break;
    case Qt::Key_Home: col = fixedCols_; break;
    case Qt::Key_End: col = ColCount() - 1; break;
    default: QWidget::keyPressEvent(event); return;
  }
  // A step past the edge is dropped but not passed on, so an arrow key at the border does not
  // reach the parent widget.
  if (col >= fixedCols_ && col < ColCount() && row >= fixedRows_ && row < RowCount())
    GuardedCall([&] { FocusCell(col, row); });
}

bool TCustomGrid::DragOver(TObject* source, int x, int y, TDragState state) {
  // A handler starts from yes; without one nothing is welcome.
  bool accept = static_cast<bool>(OnDragOver);
  if (OnDragOver) OnDragOver(this, source, x, y, state, accept);
  return accept;
}

void TCustomGrid::DragDrop(TObject* source, int x, int y) {
  if (OnDragDrop) OnDragDrop(this, source, x, y);
}

// Null also stands for a drag from a Qt object in this program that is not a TObject.
TObject* TCustomGrid::SourceOf(const QObject* source) const {
  // An in-program drag names its component; anything else comes from outside.
  return source ? dynamic_cast<TObject*>(const_cast<QObject*>(source)) : nullptr;
}

void TCustomGrid::dragEnterEvent(QDragEnterEvent* event) {
  // The text is kept from the moment the drag enters, so it is there for the moves as well; a drag
  // without text leaves it empty.
  dragText_ = event->mimeData()->hasText() ? FromQString(event->mimeData()->text()) : std::string();
  QPoint p = event->position().toPoint() - QPoint(BorderWidth, BorderWidth);
  bool accept = false;
  GuardedCall([&] { accept = DragOver(SourceOf(event->source()), p.x(), p.y(), dsDragEnter); });
  // Enter must be accepted for the moves to follow; the moves decide.
  event->acceptProposedAction();
  if (!accept) event->setDropAction(Qt::IgnoreAction);
}

void TCustomGrid::dragMoveEvent(QDragMoveEvent* event) {
  QPoint p = event->position().toPoint() - QPoint(BorderWidth, BorderWidth);
  bool accept = false;
  GuardedCall([&] { accept = DragOver(SourceOf(event->source()), p.x(), p.y(), dsDragMove); });
  // The answer is asked for again at each move, so a handler may take a drop on some cells and
  // refuse it on others.
  if (accept) event->acceptProposedAction();
  else event->ignore();
}

// Leaving has no position, so the handler gets -1, -1 and no source; its answer is not used.
void TCustomGrid::dragLeaveEvent(QDragLeaveEvent*) {
  GuardedCall([&] { DragOver(nullptr, -1, -1, dsDragLeave); });
}

void TCustomGrid::dropEvent(QDropEvent* event) {
  dragText_ = event->mimeData()->hasText() ? FromQString(event->mimeData()->text()) : std::string();
  QPoint p = event->position().toPoint() - QPoint(BorderWidth, BorderWidth);
  GuardedCall([&] { DragDrop(SourceOf(event->source()), p.x(), p.y()); });
  // Reported as a copy whatever the source proposed, so a source that deletes its data after a
  // move keeps it.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}
