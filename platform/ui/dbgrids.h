// The data grid: the records of a data source as rows, its fields (or the
// designed columns) as columns. Like the classic data grid it never holds
// the table: its rows are the data link's record window, as many records as
// fit, with the current record among them. Moving in the grid (keys, wheel,
// clicks, the scroll bar) moves the dataset; the scroll bar stands for the
// record number where the dataset is sequenced, else for start, middle and
// end.
//
// Editing (dgEditing, the grid and its link not read-only): a character
// typed on a cell, F2 or Enter opens the in-place editor over the cell; the
// first change asks the link to edit (the data source's AutoEdit decides)
// and a character the field refuses beeps. The field takes the editor's
// text when the dataset asks (post, a move to another record) and when the
// editor loses the focus; Enter also posts the record; Escape drops the
// text and cancels the record's edit or insert. Insert inserts a record,
// Down from the last record appends one, Ctrl+Delete deletes the current
// record (asking "Delete record?" first with dgConfirmDelete). With
// dgCancelOnExit a new record left empty is dropped when the focus leaves
// the grid.
#ifndef QN_PLATFORM_UI_DBGRIDS_H
#define QN_PLATFORM_UI_DBGRIDS_H

#include <QFrame>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/data/db.h"
#include "platform/ui/canvas.h"
#include "platform/ui/forms.h"

class QLineEdit;
class QScrollBar;
class QTableView;
class TDBGridModel;

enum TDBGridOption {
  dgEditing, dgAlwaysShowEditor, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines,
  dgTabs, dgRowSelect, dgAlwaysShowSelection, dgConfirmDelete, dgCancelOnExit, dgMultiSelect
};
using TDBGridOptions = TSet<TDBGridOption>;

struct TColumnTitle {
  std::string Caption;  // empty: the field's display label
  TAlignment Alignment = taLeftJustify;
};

struct TColumn {
  std::string FieldName;
  TColumnTitle Title;
  int Width = 0;  // pixels; 0: from the field's display width
  bool Visible = true;
  TAlignment Alignment = taLeftJustify;
  bool AlignmentSet = false;  // else the field's alignment
};

enum TGridDrawStateItem { gdSelected, gdFocused, gdFixed };
using TGridDrawState = TSet<TGridDrawStateItem>;

class TDBGrid;
using TDrawColumnCellEvent = std::function<void(TObject* Sender, const TRect& Rect, int DataCol,
                                                TColumn& Column, TGridDrawState State)>;
using TDBGridClickEvent = std::function<void(TColumn& Column)>;

class TDBGrid : public QFrame, public TComponent {
 public:
  TDBGrid(QWidget* parent, const std::string& name);
  ~TDBGrid() override;
  std::string ClassName() const override { return "TDBGrid"; }
  void SetName(const std::string& name) override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);
  TDBGridOptions Options() const { return options_; }
  void SetOptions(TDBGridOptions options);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on) { readOnly_ = on; }

  // Designed columns; without them every visible field is a column.
  void SetColumns(std::vector<TColumn> columns);
  std::vector<TColumn>& Columns() { return columns_; }
  // The column shown for a field list position.
  int ColumnCount() const { return static_cast<int>(shown_.size()); }
  TColumn& Column(int index) { return shown_[static_cast<size_t>(index)]; }
  TField* ColumnField(int index) const;
  // The field of the current column.
  TField* SelectedField() const;

  // The text shown in a visible row and column (row 0 is the top row).
  std::string CellText(int row, int column) const;
  int VisibleRowCount() const;
  // The row of the current record among the visible rows.
  int Row() const;

  bool DefaultDrawing = true;
  // The canvas of the cell being drawn: valid inside OnDrawColumnCell only
  // (nullptr elsewhere).
  TCanvas* Canvas() const { return canvas_; }
  TNotifyEvent OnDblClick;
  TKeyEvent OnKeyDown;
  TDrawColumnCellEvent OnDrawColumnCell;
  TDBGridClickEvent OnTitleClick;
  TDBGridClickEvent OnCellClick;

  QTableView* View() const { return view_; }
  QScrollBar* ScrollBar() const { return bar_; }

  // Whether the in-place editor is shown. Showing it fills it with the
  // selected field's text; hiding it writes a pending change into the field
  // (which may raise) without posting.
  bool EditorMode() const { return editorShown_; }
  void SetEditorMode(bool on);
  // The in-place editor (nullptr until first shown).
  QLineEdit* InplaceEditor() const { return editor_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Link;
  class Delegate;
  friend class TDBGridModel;

  void LinkActiveChanged();
  void DataChanged();
  void LayoutColumns();
  void UpdateBufferCount();
  void UpdateScrollBar();
  void SyncCurrentRow();
  void RowClicked(int row);
  void ScrollBarMoved(int action);
  void MoveBy(int distance);
  TDataSet* ActiveDataSet() const;
  // In-place editing.
  bool CanEditShow() const;
  bool CanEditModify();
  void ShowEditor(const QString& text, bool selectAll);
  void HideEditor();
  void PlaceEditor();
  void UpdateData();
  void RefreshEditor(TField* field);
  bool GridKey(QKeyEvent* key);
  bool EditorKey(QKeyEvent* key);
  void EditorFocusOut();
  void LeaveGrid();
  void RestoreEditorCell();
  bool CanModifyRecords() const;
  void NextRow();
  void DeleteRecord();

  std::unique_ptr<Link> link_;
  TDBGridModel* model_;
  QTableView* view_;
  QScrollBar* bar_;
  std::vector<TColumn> columns_;  // designed
  std::vector<TColumn> shown_;    // designed or default
  TDBGridOptions options_{dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines,
                          dgRowLines, dgTabs, dgConfirmDelete, dgCancelOnExit};
  bool readOnly_ = false;
  bool syncing_ = false;
  QLineEdit* editor_ = nullptr;
  TField* editField_ = nullptr;  // the field the editor shows
  int editColumn_ = 0;           // and its column
  bool editorShown_ = false;
  bool editModified_ = false;    // the editor holds text the field lacks
  bool committing_ = false;      // writing the editor's text on focus loss
  TCanvas* canvas_ = nullptr;    // while OnDrawColumnCell runs
};

#endif  // QN_PLATFORM_UI_DBGRIDS_H
