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
  update();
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
    if (event->button() == Qt::LeftButton) {
      TGridCoord cell = MouseCoord(p.x(), p.y());
      if (cell.X >= fixedCols_ && cell.Y >= fixedRows_) FocusCell(cell.X, cell.Y);
    }
    if (OnMouseDown)
      OnMouseDown(this, MouseButtonOf(event->button()),
                  ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
  });
}

void TCustomGrid::mouseReleaseEvent(QMouseEvent* event) {
  QPoint p = event->position().toPoint() - QPoint(BorderWidth, BorderWidth);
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
