// The drawn grid of the classic model: columns and rows of cells, the
// first FixedCols columns and FixedRows rows fixed (headers), one current
// cell. The derived grid draws each cell (DrawCell) and may refuse a cell
// (SelectCell); a click or an arrow key moves the current cell only where
// SelectCell allows, then runs Click. Cells lie inside a two-pixel sunken
// border; client coordinates start inside it. Grid lines GridLineWidth
// wide follow each cell on the right and below.
//
// Scrolling: the fixed lines always show; the non-fixed ones show from
// LeftCol and TopRow on, the lines between the fixed ones and those being
// scrolled out of view. Only the axes ScrollBars names scroll (the others
// keep LeftCol = FixedCols, TopRow = FixedRows); on those the current cell
// is kept in view and a bar shows while the non-fixed lines do not all fit.
// A derived grid may keep room for bars of its own on the right and at the
// bottom (SetReservedEdges); ClientWidth and ClientHeight are what is left
// for the cells.
//
// With the mouse, as the options allow: a non-fixed column is sized at its
// right edge within the fixed rows (goColSizing), a non-fixed row at its
// lower edge within the fixed columns (goRowSizing); pressing a fixed-row
// cell of a non-fixed column and releasing over another column moves it
// there (goColMoving), likewise rows in the fixed columns (goRowMoving).
// The derived grid hears of each through ColWidthsChanged,
// RowHeightsChanged, ColumnMoved and RowMoved. While the left button
// selects cells and the mouse is outside the cells, TimedScroll runs every
// kScrollInterval milliseconds with the directions the mouse lies in.
//
// Dragging onto the grid: DragOver answers whether a drop is welcome at a
// point, DragDrop takes it. Source is the component dragged from (nullptr
// for a drag from outside the program, whose text DragText holds).
#ifndef QN_PLATFORM_UI_GRIDS_H
#define QN_PLATFORM_UI_GRIDS_H

#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dbgrids.h"
#include "platform/ui/forms.h"
#include "platform/ui/graphctrls.h"
#include "platform/ui/scroll_style.h"

enum TGridOption {
  goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect, goDrawFocusSelected,
  goRowSelect, goThumbTracking, goColSizing, goRowSizing, goColMoving, goRowMoving
};
using TGridOptions = TSet<TGridOption>;

struct TGridCoord {
  int X = -1, Y = -1;
};

enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };
// What the mouse is doing with the grid.
enum TGridState { gsNormal, gsSelecting, gsRowSizing, gsColSizing, gsRowMoving, gsColMoving };
enum TGridScrollDirection { sdLeft, sdRight, sdUp, sdDown };
using TGridScrollDirections = TSet<TGridScrollDirection>;

using TDragOverEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y,
                                          TDragState State, bool& Accept)>;
using TDragDropEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y)>;

class TCustomGrid : public QWidget, public TComponent {
 public:
  TCustomGrid(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TCustomGrid"; }
  void SetName(const std::string& name) override;

  int ColCount() const { return static_cast<int>(colWidths_.size()); }
  void SetColCount(int count);
  int RowCount() const { return static_cast<int>(rowHeights_.size()); }
  void SetRowCount(int count);
  int FixedCols() const { return fixedCols_; }
  void SetFixedCols(int count);
  int FixedRows() const { return fixedRows_; }
  void SetFixedRows(int count);
  int DefaultColWidth() const { return defaultColWidth_; }
  void SetDefaultColWidth(int width);
  int DefaultRowHeight() const { return defaultRowHeight_; }
  void SetDefaultRowHeight(int height);
  int ColWidths(int col) const;
  void SetColWidths(int col, int width);
  int RowHeights(int row) const;
  void SetRowHeights(int row, int height);
  int GridLineWidth() const { return gridLineWidth_; }
  void SetGridLineWidth(int width);
  TGridOptions Options() const { return options_; }
  void SetOptions(TGridOptions options);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  TColor FixedColor() const { return fixedColor_; }
  void SetFixedColor(TColor color);
  TFont& Font() { return font_; }

  // The current cell.
  int Col() const { return col_; }
  int Row() const { return row_; }
  // Moves the current cell there when SelectCell allows (no Click).
  void SetCol(int col) { MoveCurrent(col, row_, true); }
  void SetRow(int row) { MoveCurrent(col_, row, true); }
  // As a click does: moves when allowed, then Click.
  void FocusCell(int col, int row);

  // Scrolling (see above). Setting an offset clamps it to the lines there
  // are; on an axis that does not scroll it changes nothing.
  int LeftCol() const { return leftCol_; }
  void SetLeftCol(int col);
  int TopRow() const { return topRow_; }
  void SetTopRow(int row);
  // The non-fixed lines wholly inside the client from LeftCol / TopRow.
  int VisibleColCount() const;
  int VisibleRowCount() const;
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle value);
  // The cells' area: inside the border, less the bars.
  int ClientWidth() const;
  int ClientHeight() const;

  // The cell's rectangle in client coordinates (empty for a cell that does
  // not exist or is scrolled out of view).
  TRect CellRect(int col, int row) const;
  // The cell under a client point; -1, -1 when none.
  void MouseToCell(int x, int y, int& col, int& row) const;
  TGridCoord MouseCoord(int x, int y) const;
  // Client coordinates of a point on the widget, and back.
  static constexpr int BorderWidth = 2;
  int Left() const { return x(); }
  int Top() const { return y(); }
  int Width() const { return width(); }
  int Height() const { return height(); }
  // The whole control's bounds; a derived grid may snap them.
  virtual void SetBounds(int left, int top, int width, int height);
  // The canvas while the grid paints; nullptr at any other time.
  TCanvas* Canvas() const { return canvas_; }
  void Invalidate() { update(); }
  void InvalidateCell(int col, int row);

  // Drag and drop onto the grid (client coordinates).
  bool DragOver(TObject* source, int x, int y, TDragState state);
  void DragDrop(TObject* source, int x, int y);
  const std::string& DragText() const { return dragText_; }

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TKeyEvent OnKeyDown;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;

 protected:
  // Draws one cell on Canvas(); its background is already filled.
  virtual void DrawCell(int col, int row, const TRect& rect, TGridDrawState state);
  // Whether the cell may become current; the base allows every cell.
  virtual bool SelectCell(int col, int row);
  virtual void Click();
  // Moves the current cell; with check, only when SelectCell allows.
  // Answers whether it moved.
  bool MoveCurrent(int col, int row, bool check);

  // Line sizing and moving with the mouse, and timed scrolling.
  static constexpr int kScrollInterval = 60;  // milliseconds
  TGridState GridState() const { return gridState_; }
  // The sizing test at a client point: gsColSizing or gsRowSizing with the
  // line's index when the point is on a sizable line's edge, else gsNormal.
  TGridState SizingStateAt(int x, int y, int& index) const;
  // A left press at a client point: starts sizing (on an edge) or moving
  // (on a fixed cell of a movable line) and answers true; false otherwise.
  bool BeginLineDrag(int x, int y);
  // The left button now selects cells: timed scrolling runs while the
  // mouse is outside them, until the button is released.
  void BeginSelecting();
  // Moves a line with its size (the current cell follows its line), then
  // ColumnMoved / RowMoved.
  void MoveColumn(int fromIndex, int toIndex);
  void MoveRow(int fromIndex, int toIndex);
  virtual void ColumnMoved(int fromIndex, int toIndex);
  virtual void RowMoved(int fromIndex, int toIndex);
  // After the user sized a column or a row.
  virtual void ColWidthsChanged();
  virtual void RowHeightsChanged();
  // While selecting with the mouse outside the cells: on the axes that
  // scroll, one line further in each direction, the current cell following
  // to the line brought into view.
  virtual void TimedScroll(TGridScrollDirections directions);
  // After LeftCol or TopRow changed.
  virtual void TopLeftChanged();
  // After the cells' area changed size (the control resized, or a bar came
  // or went).
  virtual void ClientResized();
  // Room kept on the right and at the bottom for the derived grid's bars.
  void SetReservedEdges(int right, int bottom);
  // Scrolls so that the current cell is wholly in view (as far as it fits).
  void ClampInView();

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  TObject* SourceOf(const QObject* source) const;
  // Ends sizing, moving or selecting at a client point.
  void EndLineDrag(int x, int y);
  TGridScrollDirections OutsideDirections(int x, int y) const;
  void UpdateMouseTracking();
  bool ScrollsCols() const { return scrollBars_ == ssHorizontal || scrollBars_ == ssBoth; }
  bool ScrollsRows() const { return scrollBars_ == ssVertical || scrollBars_ == ssBoth; }
  // After any change of line counts or sizes: offsets clamped, bars shown,
  // placed and set, the grid repainted.
  void GeometryChanged();
  void SetTopLeft(int col, int row);

  std::vector<int> colWidths_;
  std::vector<int> rowHeights_;
  int fixedCols_ = 1, fixedRows_ = 1;
  int defaultColWidth_ = 64, defaultRowHeight_ = 24;
  int gridLineWidth_ = 1;
  int col_ = 1, row_ = 1;
  TGridOptions options_{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect};
  TColor color_ = clWindow;
  TColor fixedColor_ = clBtnFace;
  TFont font_;
  TCanvas* canvas_ = nullptr;
  std::string dragText_;
  TGridState gridState_ = gsNormal;
  int dragIndex_ = -1;   // the line being sized or moved
  int dragStart_ = 0;    // sizing: the line's first pixel on its axis
  int dragOffset_ = 0;   // sizing: the edge minus the pressed point
  int movePos_ = -1;     // moving: where the line would go
  TGridScrollDirections scrollDirections_;
  QTimer scrollTimer_;
  int leftCol_ = 1, topRow_ = 1;
  TScrollStyle scrollBars_ = ssNone;
  int reservedRight_ = 0, reservedBottom_ = 0;
  QScrollBar* hBar_ = nullptr;  // columns, at the bottom
  QScrollBar* vBar_ = nullptr;  // rows, on the right
  bool hBarShown_ = false, vBarShown_ = false;
  bool inGeometry_ = false;
};

#endif  // QN_PLATFORM_UI_GRIDS_H
