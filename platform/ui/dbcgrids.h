// The control grid: a panel of data-aware controls repeated for the
// records of a data source, RowCount rows in one column. The row of the
// current record holds the live panel in the selected colour; the other rows
// show their records' values drawn where the panel's controls sit. A click
// on another row makes its record current; a scroll bar moves through the
// records. The grid never inserts records by itself (AllowInsert is off).
#ifndef QN_PLATFORM_UI_DBCGRIDS_H
#define QN_PLATFORM_UI_DBCGRIDS_H

#include <QFrame>
#include <memory>
#include <string>

#include "platform/core/classes.h"
#include "platform/data/db.h"
#include "platform/ui/forms.h"
#include "platform/ui/graphics.h"

class QScrollBar;

class TDBCtrlGrid : public QFrame, public TComponent {
 public:
  TDBCtrlGrid(QWidget* parent, const std::string& name);
  ~TDBCtrlGrid() override;
  std::string ClassName() const override { return "TDBCtrlGrid"; }
  void SetName(const std::string& name) override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);
  // The panel the controls of one record sit on.
  QWidget* Panel() const { return panel_; }
  int ColCount = 1;
  int RowCount() const { return rowCount_; }
  void SetRowCount(int rows);
  bool AllowInsert = false;
  void SetSelectedColor(TColor color);
  // The row of the window the current record is in, and the rectangle of a
  // row in the grid's coordinates.
  int PanelIndex() const;
  QRect RowRect(int row) const;
  // What a row other than the current one shows for a control of the panel
  // (its record's display text; "True"/"False" for a check box).
  std::string RowText(int row, QWidget* control) const;

  // A click anywhere on the grid outside its controls, and keys while the
  // grid or a control on it has the focus.
  TNotifyEvent OnClick;
  TKeyEvent OnKeyDown;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Room for RowCount panels at their smallest.
  QSize minimumSizeHint() const override;

 private:
  class Link;
  void Sync();
  void PlacePanel();
  void PaintRow(class QPainter& painter, int row);
  std::unique_ptr<Link> link_;
  QWidget* panel_;
  QScrollBar* bar_;
  int rowCount_ = 3;
  bool syncing_ = false;
};

#endif  // QN_PLATFORM_UI_DBCGRIDS_H
