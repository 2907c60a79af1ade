// The vertical data grid: a data grid that can also lie on its side. In the
// normal orientation records are grid rows and the columns of the column
// model are grid columns; with Vertical the two swap, so that a record reads
// like a card: the field titles in a fixed column on the left, each record
// in a column of its own. OnlyOne shows just the current record.
//
// Every rule below speaks of two axes so that one piece of code serves both
// orientations:
//   record lines  grid rows (normal)     grid columns (Vertical); the title
//                                        line first (t = 1 with dgTitles)
//   field lines   grid columns (normal)  grid rows (Vertical); the indicator
//                                        line first (i = 1 with dgIndicator)
// A cell's record index is R - t (an index into the data link's record
// window) and its field index F - i (an index into Columns).
//
// The grid never holds the table: its record lines are the data link's
// window, as many records as fully fit (one with OnlyOne), and its record
// scroll bar stands for the record number where the dataset is sequenced,
// else for start, middle and end.
//
// The column model (TColumn and its title) keeps each display attribute
// either assigned (remembered, frozen) or unassigned (read on every use from
// the field, the grid or a fixed default). A grid without designed columns
// makes pass-through columns of its own, whose changes go to the fields.
// These classes live in the namespace DBVGrids, beside the plain data
// grid's simpler column of the same name.
#ifndef QN_CONTROLS_UI_DBVGRIDS_H
#define QN_CONTROLS_UI_DBVGRIDS_H

#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/data/db.h"
#include "platform/ui/grids.h"

class QScrollBar;
class TPopupMenu;

namespace DBVGrids {

class TColumn;
class TCustomVDBGrid;
class TDBGridColumns;

// The assigned-value set of a column, one bit per attribute.
enum TColumnValue {
  cvColor, cvWidth, cvFont, cvAlignment, cvReadOnly, cvTitleColor, cvTitleCaption, cvTitleAlignment,
  cvTitleFont, cvImeMode, cvImeName
};
using TColumnValues = TSet<TColumnValue>;

enum TColumnButtonStyle { cbsAuto, cbsEllipsis, cbsNone };

// Input-method modes: stored and handed on; composition itself is the
// toolkit's.
enum TImeMode {
  imDisable, imClose, imOpen, imDontCare, imSAlpha, imAlpha, imHira, imSKata, imKata, imChinese,
  imSHanguel, imHanguel
};

// Raised by the grid and its bookmark list.
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* STooManyColumns = "Grid requested to display more than 256 columns";
inline constexpr const char* SDeleteMultipleRecordsQuestion = "Delete all selected records?";

class TColumnTitle : public TPersistent {
 public:
  explicit TColumnTitle(TColumn* column);
  ~TColumnTitle() override;
  std::string ClassName() const override { return "TColumnTitle"; }

  TColumn* Column() const { return column_; }
  TAlignment Alignment() const;
  void SetAlignment(TAlignment value);
  std::string Caption() const;
  virtual void SetCaption(const std::string& value);
  TColor Color() const;
  void SetColor(TColor value);
  // Unassigned, the owned font is first made equal to the default.
  TFont& Font();
  void SetFont(const TFont& value);
  void Assign(TPersistent* source) override;
  virtual void RestoreDefaults();

  TAlignment DefaultAlignment() const { return taLeftJustify; }
  std::string DefaultCaption() const;
  TColor DefaultColor() const;
  const TFont& DefaultFont() const;
  // Whether the form file keeps the value.
  bool IsAlignmentStored() const;
  bool IsCaptionStored() const;
  bool IsColorStored() const;
  bool IsFontStored() const;

 protected:
  void FontChanged();
  void RefreshDefaultFont();

 private:
  friend class TColumn;
  TColumn* column_;
  TAlignment alignment_ = taLeftJustify;
  std::string caption_;
  TColor color_ = clBtnFace;
  TFont font_;
};

class TColumn : public TCollectionItem {
 public:
  explicit TColumn(TCollection* collection);
  ~TColumn() override;
  std::string ClassName() const override { return "TColumn"; }

  TField* Field();
  virtual void SetField(TField* value);
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& value);
  TColor Color() const;
  void SetColor(TColor value);
  int Width() const;
  virtual void SetWidth(int value);
  TFont& Font();
  void SetFont(const TFont& value);
  TStrings& PickList();
  bool HasPickList() const { return pickList_ != nullptr && pickList_->Count() > 0; }
  // nullptr frees the list.
  void SetPickList(const TStrings* value);
  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* value) { popupMenu_ = value; }
  bool ReadOnly() const;
  virtual void SetReadOnly(bool value);
  TColumnTitle& Title() { return *title_; }
  void SetTitle(TColumnTitle& value) { title_->Assign(&value); }
  TAlignment Alignment() const;
  virtual void SetAlignment(TAlignment value);
  unsigned DropDownRows() const { return dropDownRows_; }
  void SetDropDownRows(unsigned value) { dropDownRows_ = value; }
  TColumnButtonStyle ButtonStyle() const { return buttonStyle_; }
  void SetButtonStyle(TColumnButtonStyle value);
  TImeMode ImeMode() const;
  void SetImeMode(TImeMode value);
  std::string ImeName() const;
  void SetImeName(const std::string& value);
  TColumnValues AssignedValues() const { return assigned_; }

  void Assign(TPersistent* source) override;
  std::string DisplayName() const override;
  virtual void RestoreDefaults();

  // The defaults read while an attribute is unassigned.
  TAlignment DefaultAlignment();
  TColor DefaultColor() const;
  const TFont& DefaultFont() const;
  bool DefaultReadOnly();
  int DefaultWidth();
  TImeMode DefaultImeMode() const;
  std::string DefaultImeName() const;
  // Whether the form file keeps the value.
  bool IsAlignmentStored();
  bool IsColorStored() const;
  bool IsFontStored() const { return assigned_.Contains(cvFont); }
  bool IsReadOnlyStored();
  bool IsWidthStored();
  bool IsImeModeStored() const;
  bool IsImeNameStored() const;
  bool IsButtonStyleStored() const { return buttonStyle_ != cbsAuto; }
  bool IsDropDownRowsStored() const { return dropDownRows_ != 7; }

  // The grid the collection belongs to (nullptr without one).
  TCustomVDBGrid* GetGrid() const;

 protected:
  virtual std::unique_ptr<TColumnTitle> CreateTitle();
  void ReplaceTitle(std::unique_ptr<TColumnTitle> title) { title_ = std::move(title); }
  void FontChanged();
  void RefreshDefaultFont();
  void ReportChanged() { Changed(false); }
  void SetWidthValue(int value);
  void SetAlignmentValue(TAlignment value);
  void SetReadOnlyValue(bool value);
  void SetFieldValue(TField* value);

 private:
  friend class TColumnTitle;
  friend class TCustomVDBGrid;
  TField* field_ = nullptr;
  std::string fieldName_;
  TColor color_ = clWindow;
  int width_ = 0;
  TFont font_;
  std::unique_ptr<TStringList> pickList_;
  TPopupMenu* popupMenu_ = nullptr;
  bool readOnly_ = false;
  std::unique_ptr<TColumnTitle> title_;
  TAlignment alignment_ = taLeftJustify;
  unsigned dropDownRows_ = 7;
  TColumnButtonStyle buttonStyle_ = cbsAuto;
  TImeMode imeMode_ = imDontCare;
  std::string imeName_;
  TColumnValues assigned_;
};

class TPassthroughColumnTitle : public TColumnTitle {
 public:
  using TColumnTitle::TColumnTitle;
  std::string ClassName() const override { return "TPassthroughColumnTitle"; }
  void SetCaption(const std::string& value) override;
};

// Made by the grid for a dataset without designed columns; while the link
// is active its changes go to the field.
class TPassthroughColumn : public TColumn {
 public:
  explicit TPassthroughColumn(TCollection* collection);
  std::string ClassName() const override { return "TPassthroughColumn"; }
  void SetAlignment(TAlignment value) override;
  void SetField(TField* value) override;
  void SetReadOnly(bool value) override;
  void SetWidth(int value) override;
  void SetIndex(int index) override;

 protected:
  std::unique_ptr<TColumnTitle> CreateTitle() override;
};

enum TDBGridColumnsState { csDefault, csCustomized };

class TDBGridColumns : public TCollection {
 public:
  explicit TDBGridColumns(TCustomVDBGrid* grid);
  std::string ClassName() const override { return "TDBGridColumns"; }
  TColumn* Add() { return static_cast<TColumn*>(TCollection::Add()); }
  TColumn* Items(int index) const { return static_cast<TColumn*>(TCollection::Items(index)); }
  TColumn* operator[](int index) const { return Items(index); }
  TCustomVDBGrid* Grid() const { return grid_; }
  TDBGridColumnsState State() const;
  TPersistent* GetOwner() const override;

 protected:
  void Update(TCollectionItem* item) override;

 private:
  friend class TColumn;
  TCustomVDBGrid* grid_;
  // The columns whose constructors have finished: a column joins the
  // collection before it is made, and no change report may read it then.
  std::set<const TCollectionItem*> made_;
};

// The selected records, one dataset bookmark each, kept in the dataset's
// bookmark order.
class TBookmarkList {
 public:
  explicit TBookmarkList(TCustomVDBGrid* grid) : grid_(grid) {}
  TBookmarkList(const TBookmarkList&) = delete;
  TBookmarkList& operator=(const TBookmarkList&) = delete;

  void Clear();
  void Delete();
  // Answers whether bookmark is in the list; index is its position, or
  // where it would be inserted.
  bool Find(const TBookmarkStr& bookmark, int& index);
  bool CurrentRowSelected();
  void SetCurrentRowSelected(bool value);
  int Count() const { return static_cast<int>(list_.size()); }
  const TBookmarkStr& Items(int index) const { return list_.at(static_cast<size_t>(index)); }
  bool LinkActive() const { return linkActive_; }
  void SetLinkActive(bool value);

 private:
  TBookmarkStr CurrentRow();
  int Compare(const TBookmarkStr& a, const TBookmarkStr& b);
  void Changed() { cacheIndex_ = -1; }

  std::vector<TBookmarkStr> list_;
  TCustomVDBGrid* grid_;
  TBookmarkStr cache_;
  int cacheIndex_ = -1;
  bool cacheFind_ = false;
  bool linkActive_ = false;
};

class TGridDataLink : public TDataLink {
 public:
  explicit TGridDataLink(TCustomVDBGrid* grid) : grid_(grid) {}
  std::string ClassName() const override { return "TGridDataLink"; }

  // REQUIRES: FieldCount() below 268,435,455.
  int AddMapping(const std::string& fieldName);
  void ClearMapping();
  int FieldCount() const { return static_cast<int>(fieldMap_.size()); }
  // The field at a map index (nullptr outside the map or for a name
  // without a field).
  TField* Fields(int index) const;
  bool DefaultFields() const;
  bool SparseMap() const { return sparseMap_; }
  void SetSparseMap(bool v) { sparseMap_ = v; }
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  void ClearModified() { modified_ = false; }
  void Reset();

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int distance) override;
  void FocusControl(TField** field) override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  TCustomVDBGrid* grid_;
  std::vector<int> fieldMap_;
  bool sparseMap_ = false;
  bool modified_ = false;
  bool inUpdateData_ = false;
};

using TDrawDataCellEvent =
    std::function<void(TObject* Sender, const TRect& Rect, TField* Field, TGridDrawState State)>;
using TDrawColumnCellEvent = std::function<void(TObject* Sender, const TRect& Rect, int DataCol,
                                                TColumn* Column, TGridDrawState State)>;
using TDBGridClickEvent = std::function<void(TColumn* Column)>;
using TMovedEvent = std::function<void(TObject* Sender, int FromIndex, int ToIndex)>;

// The pick list of fixed texts below (or above) the in-place editor.
// Typing searches: characters typed within two seconds of each other build
// the text the first matching item begins with.
class TPopupListbox : public QListWidget {
 public:
  TPopupListbox();
  void SearchKey(char c);
  void ResetSearch() { searchText_.clear(); }
  const std::string& SearchText() const { return searchText_; }
  // Milliseconds since start; a test sets its own clock.
  std::function<uint32_t()> Clock;
  std::function<void(bool accept)> OnCloseUp;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::string searchText_;
  uint32_t searchTickCount_ = 0;
};

// The values of a lookup field's lookup dataset, each with its key value.
class TPopupDataList : public TPopupListbox {
 public:
  // Fills the list from dataSet (read from first to last; the dataset's
  // position is restored).
  void Fill(TDataSet* dataSet, const std::string& keyField, const std::string& listField);
  Variant KeyValue() const;
  void SetKeyValue(const Variant& value);

 private:
  std::vector<Variant> keys_;
};

enum TEditStyle { esSimple, esEllipsis, esPickList, esDataList };

class TVDBGridInplaceEdit : public QLineEdit {
 public:
  explicit TVDBGridInplaceEdit(TCustomVDBGrid* grid);
  ~TVDBGridInplaceEdit() override;
  TEditStyle EditStyle() const { return editStyle_; }
  void SetEditStyle(TEditStyle value);
  void UpdateContents();
  void DropDown();
  void CloseUp(bool accept);
  bool ListVisible() const { return listVisible_; }
  TPopupListbox* PickList();
  TPopupDataList* DataList();
  TPopupListbox* ActiveList() const { return activeList_; }
  int ButtonWidth() const { return buttonWidth_; }
  TRect ButtonRect() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool ListKey(QKeyEvent* event);
  void UpdateTextMargins();

  TCustomVDBGrid* grid_;
  int buttonWidth_;
  std::unique_ptr<TPopupListbox> pickList_;
  std::unique_ptr<TPopupDataList> dataList_;
  TPopupListbox* activeList_ = nullptr;
  TEditStyle editStyle_ = esSimple;
  bool listVisible_ = false;
  bool pressed_ = false;
};

class TCustomVDBGrid : public TCustomGrid {
 public:
  TCustomVDBGrid(QWidget* parent, const std::string& name);
  ~TCustomVDBGrid() override;
  std::string ClassName() const override { return "TCustomVDBGrid"; }

  TDataSource* DataSource() const { return dataLink_->DataSource(); }
  void SetDataSource(TDataSource* value);
  TDBGridOptions Options() const { return options_; }
  void SetOptions(TDBGridOptions value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  TFont& TitleFont() { return titleFont_; }
  void SetTitleFont(const TFont& value);
  TDBGridColumns& Columns() { return *columns_; }
  bool Vertical() const { return vertical_; }
  void SetVertical(bool value);
  bool OnlyOne() const { return onlyOne_; }
  void SetOnlyOne(bool value);
  int TitlesWidth() const { return titlesWidth_; }
  void SetTitlesWidth(int value);
  // The width of every record column in Vertical.
  void SetDefaultColWidth(int value);
  bool DefaultDrawing = true;
  TBookmarkList& SelectedRows() { return *bookmarks_; }
  TGridDataLink& DataLink() { return *dataLink_; }
  TField* SelectedField();
  void SetSelectedField(TField* value);
  // The index of the selected column (F - i of the current cell).
  int SelectedIndex() const;
  void SetSelectedIndex(int value);
  bool UpdateFields() const { return updateFields_; }
  int IndicatorOffset() const { return indicatorOffset_; }
  int TitleOffset() const { return titleOffset_; }
  // Fully visible record lines (what the link's window holds).
  int VisibleRecordLines() const;

  // The axes: record line R and field line F of the current cell.
  int CurrentRecordLine() const { return vertical_ ? Col() : Row(); }
  int CurrentFieldLine() const { return vertical_ ? Row() : Col(); }
  int RecordLineCount() const { return vertical_ ? ColCount() : RowCount(); }
  int FieldLineCount() const { return vertical_ ? RowCount() : ColCount(); }
  // The text a data cell shows (record index R - t, field index F - i).
  std::string CellText(int recordIndex, int fieldIndex);

  // In-place editing.
  bool EditorMode() const;
  void SetEditorMode(bool value);
  TVDBGridInplaceEdit* InplaceEditor() const { return editor_; }
  bool CanEditModify();
  std::string EditText() const { return editText_; }
  void SetEditText(const std::string& text);
  void EditButtonClick();
  bool CanEditAcceptKey(char key);

  // Layout control.
  void BeginLayout();
  void EndLayout();
  void BeginUpdate() { ++updateLock_; }
  void EndUpdate() { if (updateLock_ > 0) --updateLock_; }
  void DeferLayout();
  void InvalidateRecordLine(int recordLine);
  void InvalidateFieldLine(int fieldLine);
  // The font of the grid changed (the class library's font message).
  void FontChanged();
  void Loaded() override;

  // The record scroll bar (horizontal in Vertical, vertical otherwise).
  QScrollBar* RecordScrollBar() const { return recordBar_; }
  const QImage& Indicator(int index) const { return indicators_[static_cast<size_t>(index)]; }

  TNotifyEvent OnColEnter;
  TNotifyEvent OnColExit;
  TDrawDataCellEvent OnDrawDataCell;
  TDrawColumnCellEvent OnDrawColumnCell;
  TNotifyEvent OnEditButtonClick;
  TMovedEvent OnColumnMoved;
  TDBGridClickEvent OnCellClick;
  TDBGridClickEvent OnTitleClick;

 protected:
  friend class TColumn;
  friend class TPassthroughColumn;
  friend class TPassthroughColumnTitle;
  friend class TDBGridColumns;
  friend class TBookmarkList;
  friend class TGridDataLink;
  friend class TVDBGridInplaceEdit;

  virtual void DefineFieldMap();
  virtual bool HighlightCell(int dataCol, int dataRow, const std::string& value, TGridDrawState state);
  virtual void LayoutChanged();
  virtual void LinkActiveChanged();
  virtual void ScrollRecords(int distance);
  virtual void SetColumnAttributes();

  void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) override;
  bool SelectCell(int col, int row) override;
  void KeyDown(TKey& key, TShiftState shift);
  // The platform's notifications of the mouse: a field line moved (a grid
  // column in normal mode, a grid row in Vertical), columns sized, records
  // scrolled while selecting outside the grid.
  void ColumnMoved(int fromIndex, int toIndex) override;
  void RowMoved(int fromIndex, int toIndex) override;
  void ColWidthsChanged() override;
  void TimedScroll(TGridScrollDirections directions) override;
  // The field lines scrolled: the editor follows its cell.
  void TopLeftChanged() override;
  // A field-line bar came or went: the record bar and the record lines
  // that fit follow.
  void ClientResized() override;
  bool IsLayoutFromDataset() const { return layoutFromDataset_; }

  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool AcquireLayoutLock();
  void SyncLineDragOptions();
  void FieldLineMoved(int fromIndex, int toIndex);
  void InternalLayout();
  void DataChanged();
  void EditingChanged();
  void RecordChanged(TField* field);
  void UpdateData();
  void UpdateRowCount();
  void UpdateActive();
  void UpdateScrollBar();
  void PlaceScrollBar();
  void ScrollBarAction(int action);
  void MoveCol(int fieldLine);
  void MoveCurrentTo(int recordLine, int fieldLine);
  void SetRecordLineCount(int count);
  void SetFieldLineCount(int count);
  void SetFixedRecordLines(int count);
  void SetFixedFieldLines(int count);
  void ShowEditor();
  void HideEditor();
  void InvalidateEditor();
  void ClearSelection();
  void DoSelection(bool select, int direction);
  void MoveRecords(int distance, bool select);
  void NextRow(bool select);
  void PriorRow(bool select);
  void Tab(bool goForward);
  void DeleteRecords();
  bool TabStop(int fieldLine);
  bool CanModifyDataSet();
  bool AcquireFocus();
  TColumn* ColumnOfFieldLine(int fieldLine) const;
  void WriteText(TCanvas& canvas, const TRect& rect, int dx, int dy, const std::string& text,
                 TAlignment alignment);
  int TextHeightOf(const TFont& font, const std::string& text) const;
  int RecordLinePitch() const;
  void SetFocusedFromEditor(bool fromEditor) { fromEditor_ = fromEditor; }

  TFont titleFont_;
  bool readOnly_ = false;
  bool layoutFromDataset_ = false;
  TDBGridOptions options_{dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines,
                          dgRowLines, dgTabs, dgConfirmDelete, dgCancelOnExit};
  int titleOffset_ = 1, indicatorOffset_ = 1;
  int updateLock_ = 0, layoutLock_ = 0;
  bool inColExit_ = false;
  bool selfChangingTitleFont_ = false;
  bool selecting_ = false;
  int selRow_ = 0;
  std::unique_ptr<TGridDataLink> dataLink_;
  std::string editText_;
  std::unique_ptr<TDBGridColumns> columns_;
  std::unique_ptr<TBookmarkList> bookmarks_;
  TBookmarkStr selectionAnchor_;
  bool vertical_ = false, onlyOne_ = false;
  int titlesWidth_ = 100;
  bool updateFields_ = true, acquireFocus_ = true;
  bool deferQueued_ = false;
  bool recountPending_ = false;  // the cells' area changed under a lock
  bool fromEditor_ = false;
  bool sizing_ = false;
  std::vector<QImage> indicators_;
  QScrollBar* recordBar_ = nullptr;
  TVDBGridInplaceEdit* editor_ = nullptr;
};

// The grid with its properties published.
class TVDBGrid : public TCustomVDBGrid {
 public:
  using TCustomVDBGrid::TCustomVDBGrid;
  std::string ClassName() const override { return "TVDBGrid"; }
};

}  // namespace DBVGrids

using DBVGrids::TVDBGrid;

#endif  // QN_CONTROLS_UI_DBVGRIDS_H
