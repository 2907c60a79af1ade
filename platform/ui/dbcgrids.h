// The control grid: a panel of data-aware controls repeated for the
// records of a data source. This grid shows the panel of the current record
// in the selected colour, with a scroll bar that moves through the records
// and the record count in view; the controls on the panel follow the
// current record through their own data links. The grid never inserts
// records by itself (AllowInsert is off).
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
  int RowCount = 3;
  bool AllowInsert = false;
  void SetSelectedColor(TColor color);

  // A click anywhere on the grid outside its controls, and keys while the
  // grid or a control on it has the focus.
  TNotifyEvent OnClick;
  TKeyEvent OnKeyDown;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  class Link;
  void Sync();
  std::unique_ptr<Link> link_;
  QWidget* panel_;
  QScrollBar* bar_;
  bool syncing_ = false;
};

#endif  // QN_PLATFORM_UI_DBCGRIDS_H
