#include "platform/ui/grids.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"

TCustomGrid::TCustomGrid(QWidget* parent, const std::string& name)
    : QWidget(parent), TComponent(nullptr) {
  if (!name.empty()) SetName(name);
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  colWidths_.assign(5, defaultColWidth_);
  rowHeights_.assign(5, defaultRowHeight_);
  scrollTimer_.setInterval(kScrollInterval);
  QObject::connect(&scrollTimer_, &QTimer::timeout, this, [this] {
    if (gridState_ == gsSelecting && !scrollDirections_.Empty())
      GuardedCall([this] { TimedScroll(scrollDirections_); });
  });
}

void TCustomGrid::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

void TCustomGrid::SetColCount(int count) {
  colWidths_.resize(static_cast<size_t>(std::max(1, count)), defaultColWidth_);
  fixedCols_ = std::min(fixedCols_, ColCount() - 1);
  col_ = std::clamp(col_, fixedCols_, ColCount() - 1);
  update();
}

void TCustomGrid::SetRowCount(int count) {
  rowHeights_.resize(static_cast<size_t>(std::max(1, count)), defaultRowHeight_);
  fixedRows_ = std::min(fixedRows_, RowCount() - 1);
  row_ = std::clamp(row_, fixedRows_, RowCount() - 1);
  update();
}

void TCustomGrid::SetFixedCols(int count) {
  fixedCols_ = std::clamp(count, 0, ColCount() - 1);
  col_ = std::max(col_, fixedCols_);
  update();
}

void TCustomGrid::SetFixedRows(int count) {
  fixedRows_ = std::clamp(count, 0, RowCount() - 1);
  row_ = std::max(row_, fixedRows_);
  update();
}

void TCustomGrid::SetDefaultColWidth(int width) {
  defaultColWidth_ = std::max(0, width);
  std::fill(colWidths_.begin(), colWidths_.end(), defaultColWidth_);
  update();
}

void TCustomGrid::SetDefaultRowHeight(int height) {
  defaultRowHeight_ = std::max(0, height);
  std::fill(rowHeights_.begin(), rowHeights_.end(), defaultRowHeight_);
  update();
}

int TCustomGrid::ColWidths(int col) const {
  return col >= 0 && col < ColCount() ? colWidths_[static_cast<size_t>(col)] : 0;
}

void TCustomGrid::SetColWidths(int col, int width) {
  if (col < 0 || col >= ColCount()) return;
  colWidths_[static_cast<size_t>(col)] = std::max(0, width);
  update();
}

int TCustomGrid::RowHeights(int row) const {
  return row >= 0 && row < RowCount() ? rowHeights_[static_cast<size_t>(row)] : 0;
}

void TCustomGrid::SetRowHeights(int row, int height) {
  if (row < 0 || row >= RowCount()) return;
  rowHeights_[static_cast<size_t>(row)] = std::max(0, height);
  update();
}

void TCustomGrid::SetGridLineWidth(int width) {
  gridLineWidth_ = std::max(0, width);
  update();
}

void TCustomGrid::SetOptions(TGridOptions options) {
  options_ = options;
  UpdateMouseTracking();
  update();
}

void TCustomGrid::UpdateMouseTracking() {
  // The cursor shows a sizable edge before any button is pressed.
  const bool sizing = options_.Contains(goColSizing) || options_.Contains(goRowSizing);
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

TRect TCustomGrid::CellRect(int col, int row) const {
  if (col < 0 || col >= ColCount() || row < 0 || row >= RowCount()) return TRect{};
  int x = 0, y = 0;
  for (int c = 0; c < col; ++c) x += colWidths_[static_cast<size_t>(c)] + gridLineWidth_;
  for (int r = 0; r < row; ++r) y += rowHeights_[static_cast<size_t>(r)] + gridLineWidth_;
  return Bounds(x, y, colWidths_[static_cast<size_t>(col)], rowHeights_[static_cast<size_t>(row)]);
}

void TCustomGrid::MouseToCell(int x, int y, int& col, int& row) const {
  TGridCoord c = MouseCoord(x, y);
  col = c.X;
  row = c.Y;
}

TGridCoord TCustomGrid::MouseCoord(int x, int y) const {
  TGridCoord result;
  if (x < 0 || y < 0) return result;
  int edge = 0;
  for (int c = 0; c < ColCount(); ++c) {
    edge += colWidths_[static_cast<size_t>(c)] + gridLineWidth_;
    if (x < edge) { result.X = c; break; }
  }
  edge = 0;
  for (int r = 0; r < RowCount(); ++r) {
    edge += rowHeights_[static_cast<size_t>(r)] + gridLineWidth_;
    if (y < edge) { result.Y = r; break; }
  }
  if (result.X < 0 || result.Y < 0) return TGridCoord{};
  return result;
}

void TCustomGrid::InvalidateCell(int col, int row) {
  TRect r = CellRect(col, row);
  update(ToQRect(OffsetRect(r, BorderWidth, BorderWidth)));
}

void TCustomGrid::DrawCell(int, int, const TRect&, TGridDrawState) {}
bool TCustomGrid::SelectCell(int, int) { return true; }

void TCustomGrid::Click() {
  if (OnClick) OnClick(this);
}

bool TCustomGrid::MoveCurrent(int col, int row, bool check) {
  if (col < fixedCols_ || col >= ColCount() || row < fixedRows_ || row >= RowCount()) return false;
  if (check && !SelectCell(col, row)) return false;
  if (col == col_ && row == row_) return true;
  InvalidateCell(col_, row_);
  col_ = col;
  row_ = row;
  InvalidateCell(col_, row_);
  return true;
}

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
    range = 7;
    back = (range - lineWidth) / 2;
  }
  for (int i = first; i < static_cast<int>(sizes.size()); ++i) {
    line += sizes[static_cast<size_t>(i)];
    if (line > extent) break;
    if (pos >= line - back && pos <= line - back + range) {
      start = line - sizes[static_cast<size_t>(i)];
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

TGridState TCustomGrid::SizingStateAt(int x, int y, int& index) const {
  int start = 0, offset = 0;
  index = -1;
  const int fixedX = FixedExtent(colWidths_, fixedCols_, gridLineWidth_);
  const int fixedY = FixedExtent(rowHeights_, fixedRows_, gridLineWidth_);
  const int clientW = width() - 2 * BorderWidth, clientH = height() - 2 * BorderWidth;
  if (x > fixedX && options_.Contains(goColSizing)) {
    if (y >= fixedY) return gsNormal;
    index = SizableLineAt(colWidths_, fixedCols_, fixedX, gridLineWidth_, x, clientW, start, offset);
    return index >= 0 ? gsColSizing : gsNormal;
  }
  if (y > fixedY && options_.Contains(goRowSizing)) {
    if (x >= fixedX) return gsNormal;
    index = SizableLineAt(rowHeights_, fixedRows_, fixedY, gridLineWidth_, y, clientH, start, offset);
    return index >= 0 ? gsRowSizing : gsNormal;
  }
  return gsNormal;
}

bool TCustomGrid::BeginLineDrag(int x, int y) {
  int index = -1;
  const TGridState sizing = SizingStateAt(x, y, index);
  if (sizing != gsNormal) {
    const bool cols = sizing == gsColSizing;
    const int fixedX = FixedExtent(colWidths_, fixedCols_, gridLineWidth_);
    const int fixedY = FixedExtent(rowHeights_, fixedRows_, gridLineWidth_);
    SizableLineAt(cols ? colWidths_ : rowHeights_, cols ? fixedCols_ : fixedRows_, cols ? fixedX : fixedY,
                  gridLineWidth_, cols ? x : y,
                  cols ? width() - 2 * BorderWidth : height() - 2 * BorderWidth, dragStart_, dragOffset_);
    gridState_ = sizing;
    dragIndex_ = index;
    return true;
  }
  const TGridCoord cell = MouseCoord(x, y);
  if (cell.X < 0) return false;
  if (options_.Contains(goColMoving) && cell.X >= fixedCols_ && cell.Y < fixedRows_) {
    gridState_ = gsColMoving;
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

TGridScrollDirections TCustomGrid::OutsideDirections(int x, int y) const {
  TGridScrollDirections directions;
  if (x < 0) directions = directions + sdLeft;
  if (x >= width() - 2 * BorderWidth) directions = directions + sdRight;
  if (y < 0) directions = directions + sdUp;
  if (y >= height() - 2 * BorderWidth) directions = directions + sdDown;
  return directions;
}

void TCustomGrid::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint() - QPoint(BorderWidth, BorderWidth);
  switch (gridState_) {
    case gsColSizing:
      SetColWidths(dragIndex_, std::max(1, p.x() + dragOffset_ - dragStart_));
      break;
    case gsRowSizing:
      SetRowHeights(dragIndex_, std::max(1, p.y() + dragOffset_ - dragStart_));
      break;
    case gsColMoving: {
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
  sizes.erase(sizes.begin() + from);
  sizes.insert(sizes.begin() + to, size);
  if (current == from) return to;
  if (from < current && current <= to) return current - 1;
  if (to <= current && current < from) return current + 1;
  return current;
}

}  // namespace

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
void TCustomGrid::TimedScroll(TGridScrollDirections) {}

// ---- Painting and input -----------------------------------------------------

void TCustomGrid::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  TCanvas canvas(&painter);
  // The sunken border.
  canvas.Frame3D(Bounds(0, 0, width(), height()), clBtnShadow, clBtnHighlight, 1);
  canvas.Frame3D(Bounds(1, 1, width() - 2, height() - 2), cl3DDkShadow, cl3DLight, 1);
  painter.translate(BorderWidth, BorderWidth);
  painter.setClipRect(0, 0, width() - 2 * BorderWidth, height() - 2 * BorderWidth);
  canvas_ = &canvas;
  GuardedCall([&] {
    canvas.Brush().SetColor(color_);
    canvas.FillRect(Bounds(0, 0, width(), height()));
    for (int r = 0; r < RowCount(); ++r) {
      for (int c = 0; c < ColCount(); ++c) {
        TRect rect = CellRect(c, r);
        if (rect.Left >= width() || rect.Top >= height()) continue;
        bool fixed = c < fixedCols_ || r < fixedRows_;
        TGridDrawState state;
        if (fixed) state.Include(gdFixed);
        bool current = !fixed && c == col_ && r == row_;
        if (current) {
          state.Include(gdSelected);
          if (hasFocus()) state.Include(gdFocused);
        }
        bool highlight = current && (!hasFocus() || options_.Contains(goDrawFocusSelected));
        canvas.Font().Assign(font_);
        canvas.Brush().SetStyle(bsSolid);
        canvas.Brush().SetColor(fixed ? fixedColor_ : highlight ? clHighlight : color_);
        if (highlight) canvas.Font().SetColor(clHighlightText);
        canvas.FillRect(rect);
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
  canvas_ = nullptr;
}

void TCustomGrid::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  QPoint p = event->position().toPoint() - QPoint(BorderWidth, BorderWidth);
  GuardedCall([&] {
    if (event->button() == Qt::LeftButton && !BeginLineDrag(p.x(), p.y())) {
      TGridCoord cell = MouseCoord(p.x(), p.y());
      if (cell.X >= fixedCols_ && cell.Y >= fixedRows_) {
        FocusCell(cell.X, cell.Y);
        BeginSelecting();
      }
    }
    if (OnMouseDown)
      OnMouseDown(this, MouseButtonOf(event->button()),
                  ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
  });
}

void TCustomGrid::mouseReleaseEvent(QMouseEvent* event) {
  QPoint p = event->position().toPoint() - QPoint(BorderWidth, BorderWidth);
  if (event->button() == Qt::LeftButton && gridState_ != gsNormal)
    GuardedCall([&] { EndLineDrag(p.x(), p.y()); });
  if (OnMouseUp)
    GuardedCall([&] {
      OnMouseUp(this, MouseButtonOf(event->button()),
                ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
    });
}

void TCustomGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && OnDblClick) GuardedCall([this] { OnDblClick(this); });
}

void TCustomGrid::keyPressEvent(QKeyEvent* event) {
  TKey vk = VirtualKeyOf(*event);
  if (OnKeyDown && vk) {
    TKey k = vk;
    GuardedCall([&] { OnKeyDown(this, k, ShiftStateOf(event->modifiers())); });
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

TObject* TCustomGrid::SourceOf(const QObject* source) const {
  // An in-program drag names its component; anything else comes from outside.
  return source ? dynamic_cast<TObject*>(const_cast<QObject*>(source)) : nullptr;
}

void TCustomGrid::dragEnterEvent(QDragEnterEvent* event) {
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
  if (accept) event->acceptProposedAction();
  else event->ignore();
}

void TCustomGrid::dragLeaveEvent(QDragLeaveEvent*) {
  GuardedCall([&] { DragOver(nullptr, -1, -1, dsDragLeave); });
}

void TCustomGrid::dropEvent(QDropEvent* event) {
  dragText_ = event->mimeData()->hasText() ? FromQString(event->mimeData()->text()) : std::string();
  QPoint p = event->position().toPoint() - QPoint(BorderWidth, BorderWidth);
  GuardedCall([&] { DragDrop(SourceOf(event->source()), p.x(), p.y()); });
  event->setDropAction(Qt::CopyAction);
  event->accept();
}
