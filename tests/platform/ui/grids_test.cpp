// The platform grid's scrolling: the offsets, the bars, keeping the current
// cell in view, points and cells after a scroll, and timed scrolling.
#include "platform/ui/grids.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QScrollBar>

#include "ui_test_support.h"

namespace {

// 20 columns of 50 and 30 rows of 20 (one fixed of each) in 300 x 200.
class ScrollingGrid : public TCustomGrid {
 public:
  explicit ScrollingGrid(TScrollStyle bars) : TCustomGrid(nullptr, "Grid") {
    SetColCount(20);
    SetRowCount(30);
    SetDefaultColWidth(50);
    SetDefaultRowHeight(20);
    SetScrollBars(bars);
    resize(300, 200);
  }
  using TCustomGrid::ClampInView;
  int topLeftChanges = 0;

 protected:
  void TopLeftChanged() override { ++topLeftChanges; }
  void DrawCell(int col, int row, const TRect& rect, TGridDrawState) override {
    Canvas()->TextOut(rect.Left + 2, rect.Top + 2, std::to_string(col) + "," + std::to_string(row));
  }
};

QScrollBar* Bar(TCustomGrid& grid, const char* name) { return grid.findChild<QScrollBar*>(name); }

// Every cell in view answers its own point, every scrolled-out one none.
void ExpectCellsAndPointsAgree(const TCustomGrid& grid) {
  for (int r = 0; r < grid.RowCount(); ++r)
    for (int c = 0; c < grid.ColCount(); ++c) {
      const TRect rect = grid.CellRect(c, r);
      const bool shown = (c < grid.FixedCols() || c >= grid.LeftCol()) && (r < grid.FixedRows() || r >= grid.TopRow());
      ASSERT_EQ(rect.Right > rect.Left, shown) << c << "," << r;
      if (!shown) continue;
      TGridCoord at = grid.MouseCoord(rect.Left, rect.Top);
      ASSERT_EQ(at.X, c);
      ASSERT_EQ(at.Y, r);
      at = grid.MouseCoord(rect.Right - 1, rect.Bottom - 1);
      ASSERT_EQ(at.X, c);
      ASSERT_EQ(at.Y, r);
    }
}

class GridScrollTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApplication(); }
};

TEST_F(GridScrollTest, TheCurrentCellIsKeptInViewAndTheBarsFollow) {
  ScrollingGrid grid(ssBoth);
  grid.show();
  QScrollBar* horz = Bar(grid, "HorzScrollBar");
  QScrollBar* vert = Bar(grid, "VertScrollBar");
  ASSERT_NE(horz, nullptr);
  ASSERT_NE(vert, nullptr);
  EXPECT_TRUE(horz->isVisible());
  EXPECT_TRUE(vert->isVisible());
  EXPECT_EQ(grid.ClientWidth(), 300 - 2 * TCustomGrid::BorderWidth - vert->sizeHint().width());
  EXPECT_EQ(grid.ClientHeight(), 200 - 2 * TCustomGrid::BorderWidth - horz->sizeHint().height());
  EXPECT_EQ(grid.LeftCol(), 1);
  EXPECT_EQ(grid.TopRow(), 1);
  ExpectCellsAndPointsAgree(grid);

  // A far cell made current: the view moves just enough to show it whole.
  grid.FocusCell(15, 25);
  EXPECT_EQ(grid.Col(), 15);
  const TRect cell = grid.CellRect(15, 25);
  EXPECT_GT(grid.LeftCol(), 1);
  EXPECT_GT(grid.TopRow(), 1);
  EXPECT_LE(cell.Right + grid.GridLineWidth(), grid.ClientWidth());
  EXPECT_LE(cell.Bottom + grid.GridLineWidth(), grid.ClientHeight());
  EXPECT_TRUE(grid.CellRect(15 + 1, 25).Right + grid.GridLineWidth() > grid.ClientWidth())
      << "no further than needed";
  EXPECT_EQ(horz->value(), grid.LeftCol());
  EXPECT_EQ(vert->value(), grid.TopRow());
  EXPECT_GT(grid.topLeftChanges, 0);
  ExpectCellsAndPointsAgree(grid);

  // Back to the first cells.
  grid.FocusCell(1, 1);
  EXPECT_EQ(grid.LeftCol(), 1);
  EXPECT_EQ(grid.TopRow(), 1);

  // The bar scrolls the view (not the current cell); offsets stop where the
  // last line shows whole.
  horz->setValue(horz->maximum());
  EXPECT_EQ(grid.LeftCol(), horz->maximum());
  EXPECT_EQ(grid.Col(), 1);
  const TRect last = grid.CellRect(19, 0);
  EXPECT_LE(last.Right + grid.GridLineWidth(), grid.ClientWidth());
  EXPECT_TRUE(grid.CellRect(grid.LeftCol() - 1, 0).Right == 0) << "the line before the first shown is out of view";
  grid.SetLeftCol(1000);
  EXPECT_EQ(grid.LeftCol(), horz->maximum());
  grid.SetTopRow(-5);
  EXPECT_EQ(grid.TopRow(), 1);
  EXPECT_EQ(grid.VisibleRowCount(), (grid.ClientHeight() - 21) / 21);

  // Growing the control until everything fits takes the bars away and
  // shows the lines from the fixed ones on.
  grid.resize(20 * 51 + 10, 30 * 21 + 10);
  EXPECT_FALSE(horz->isVisible());
  EXPECT_FALSE(vert->isVisible());
  EXPECT_EQ(grid.LeftCol(), 1);
  EXPECT_EQ(grid.TopRow(), 1);
}

TEST_F(GridScrollTest, OnlyTheNamedAxesScroll) {
  struct {
    TScrollStyle bars;
    bool cols, rows;
  } cases[] = {{ssNone, false, false}, {ssHorizontal, true, false}, {ssVertical, false, true}, {ssBoth, true, true}};
  for (const auto& c : cases) {
    ScrollingGrid grid(c.bars);
    grid.show();
    grid.FocusCell(18, 28);
    EXPECT_EQ(grid.LeftCol() > 1, c.cols) << c.bars;
    EXPECT_EQ(grid.TopRow() > 1, c.rows) << c.bars;
    EXPECT_EQ(Bar(grid, "HorzScrollBar")->isVisible(), c.cols) << c.bars;
    EXPECT_EQ(Bar(grid, "VertScrollBar")->isVisible(), c.rows) << c.bars;
    grid.SetTopRow(10);
    grid.SetLeftCol(10);
    EXPECT_EQ(grid.LeftCol() > 1, c.cols) << c.bars;
    EXPECT_EQ(grid.TopRow() > 1, c.rows) << c.bars;
    ExpectCellsAndPointsAgree(grid);
  }
}

TEST_F(GridScrollTest, SelectingPastTheEdgeScrollsUntilReleased) {
  ScrollingGrid grid(ssBoth);
  grid.show();
  auto mouse = [&](QEvent::Type type, QPoint client) {
    const QPoint local = client + QPoint(TCustomGrid::BorderWidth, TCustomGrid::BorderWidth);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, grid.mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(&grid, &event);
  };
  const TRect first = grid.CellRect(1, 1);
  mouse(QEvent::MouseButtonPress, QPoint(first.Left + 5, first.Top + 5));
  ASSERT_EQ(grid.Col(), 1);
  // Right of the cells: one column a tick, the view following.
  mouse(QEvent::MouseMove, QPoint(grid.ClientWidth() + 5, first.Top + 5));
  EXPECT_TRUE(PumpUntil([&] { return grid.LeftCol() >= 4; }, 1000)) << grid.LeftCol();
  EXPECT_EQ(grid.Row(), 1) << "sideways only";
  ExpectCellsAndPointsAgree(grid);
  // Above and left: back up to the first column, rows unchanged at the top.
  mouse(QEvent::MouseMove, QPoint(-5, -5));
  EXPECT_TRUE(PumpUntil([&] { return grid.Col() == 1; }, 1000)) << grid.Col();
  EXPECT_EQ(grid.LeftCol(), 1);
  mouse(QEvent::MouseButtonRelease, QPoint(-5, -5));
  // Below, with no button: nothing moves.
  mouse(QEvent::MouseMove, QPoint(5, grid.ClientHeight() + 5));
  PumpUntil([] { return false; }, 10);
  EXPECT_EQ(grid.TopRow(), 1);

  grid.FocusCell(12, 20);
  QDir().mkpath(QN_TEST_BINARY_DIR "/png");
  grid.grab().toImage().save(QN_TEST_BINARY_DIR "/png/grid_scrolled.png");
}

}  // namespace
