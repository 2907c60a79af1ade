// The data-aware list view: the records of a data source as the items of a
// list window, in four views (icons, small icons, list, report columns).
//
// It never holds the table. Its items are the data link's record window,
// as many records as fill the view plus a margin (in report view the
// visible rows + 2); moving the focus past the window's edge moves the
// dataset, whose window then shifts under a focus that keeps its place on
// screen. The scroll bar stands for the record number where the dataset
// is sequenced, else for start (0), middle (2) and end (4).
// LoadAllRecords makes one item per record instead.
//
// Item texts and images are read on demand with the link positioned on the
// item's row. A check field mirrors the item check boxes (ValueChecked /
// ValueUnChecked are written back); a multi-select view keeps its
// selection as dataset bookmarks, so that selected records stay selected
// when they scroll out of the window and back. Labels are edited in place
// and written to the text field.
#ifndef QN_CONTROLS_UI_ADBLIST_H
#define QN_CONTROLS_UI_ADBLIST_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/data/db.h"
#include "platform/ui/grids.h"
#include "platform/ui/listwindow.h"

class TCustomDBListView;

enum TDBListColumnSort { lcsNone, lcsDown, lcsUp };

class TDBListColumn : public TCollectionItem {
 public:
  explicit TDBListColumn(TCollection* collection);
  ~TDBListColumn() override;
  std::string ClassName() const override { return "TDBListColumn"; }

  const std::string& DataField() const { return dataField_; }
  void SetDataField(const std::string& value);
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  TDBListColumnSort Sorted() const { return sorted_; }
  void SetSorted(TDBListColumnSort value);
  int Width() const;
  void SetWidth(int value);
  TField* Field() const { return field_; }
  bool IsCustom() const { return isCustom_; }
  void SetIsCustom(bool value) { isCustom_ = value; }
  void Assign(TPersistent* source) override;

 private:
  friend class TCustomDBListView;
  TCustomDBListView* View() const;
  void UpdateHeader();

  std::string dataField_;
  std::string caption_;
  TAlignment alignment_ = taLeftJustify;
  TDBListColumnSort sorted_ = lcsNone;
  int width_ = 50;
  TField* field_ = nullptr;
  bool isCustom_ = true;
};

class TDBListColumns : public TCollection {
 public:
  explicit TDBListColumns(TCustomDBListView* view);
  std::string ClassName() const override { return "TDBListColumns"; }
  TDBListColumn* Add() { return static_cast<TDBListColumn*>(TCollection::Add()); }
  TDBListColumn* Items(int index) const { return static_cast<TDBListColumn*>(TCollection::Items(index)); }
  TDBListColumn* operator[](int index) const { return Items(index); }
  TCustomDBListView* View() const { return view_; }
  bool MakingByHand() const { return manual_; }

 private:
  friend class TCustomDBListView;
  TCustomDBListView* view_;
  bool manual_ = true;
};

class TDBIconOptions : public TPersistent {
 public:
  explicit TDBIconOptions(TCustomDBListView* view) : view_(view) {}
  std::string ClassName() const override { return "TDBIconOptions"; }
  TIconArrangement Arrangement() const { return arrangement_; }
  void SetArrangement(TIconArrangement value);
  bool WrapText() const { return wrapText_; }
  void SetWrapText(bool value);
  int ImageHeight() const { return imageHeight_; }
  void SetImageHeight(int value);
  int ImageWidth() const { return imageWidth_; }
  void SetImageWidth(int value);

 private:
  TCustomDBListView* view_;
  TIconArrangement arrangement_ = iaTop;
  bool wrapText_ = true;
  int imageHeight_ = 50, imageWidth_ = 50;
};

// The selected records, dataset bookmarks kept in bookmark order.
class TBookmarkDBListView {
 public:
  explicit TBookmarkDBListView(TCustomDBListView* view) : view_(view) {}
  TBookmarkDBListView(const TBookmarkDBListView&) = delete;
  TBookmarkDBListView& operator=(const TBookmarkDBListView&) = delete;
  void Clear();
  bool Find(const TBookmarkStr& bookmark, int& index);
  bool CurrentRowSelected();
  void SetCurrentRowSelected(bool value);
  int Count() const { return static_cast<int>(list_.size()); }
  const TBookmarkStr& Items(int index) const { return list_.at(static_cast<size_t>(index)); }
  bool Active() const { return active_; }
  void SetActive(bool value) { active_ = value; }

 private:
  std::vector<TBookmarkStr> list_;
  TCustomDBListView* view_;
  TBookmarkStr cache_;
  int cacheIndex_ = -1;
  bool cacheFound_ = false;
  bool active_ = false;
};

class TDataLinkDBListView : public TDataLink {
 public:
  explicit TDataLinkDBListView(TCustomDBListView* view) : view_(view) {}
  std::string ClassName() const override { return "TDataLinkDBListView"; }
  void Detach() { view_ = nullptr; }

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int distance) override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  TCustomDBListView* view_;
};

using TDBLVColumnClickEvent = std::function<void(TObject* Sender, TDBListColumn* Column)>;
using TDBListViewCustomDraw = std::function<void(TObject* Sender, TFont& AFont, TColor& AColor, TColor& ABkColor)>;
using TDBLVEditingEvent = std::function<void(TObject* Sender, bool& AllowEdit)>;
using TDBLVEditedEvent = std::function<void(TObject* Sender, std::string& S)>;
using TSetListImageIndexEvent = std::function<void(TObject* Sender, int& ImageIndex)>;
using TDBLVSubImageImageEvent = std::function<void(TObject* Sender, TDBListColumn* Column, int& ImageIndex)>;
using TListDragOverEvent =
    std::function<void(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept)>;
using TListDragDropEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y)>;
// The text a report column shows for its field's display text: Utf8 comes
// as that text in UTF-8 and may be replaced (a column that keeps a text in
// a form Windows-1252 can hold shows it decoded).
using TDBLVShowTextEvent =
    std::function<void(TObject* Sender, TField* Field, const std::string& Text, std::string& Utf8)>;

class TCustomDBListView : public TListWindow {
 public:
  TCustomDBListView(QWidget* parent, const std::string& name);
  ~TCustomDBListView() override;
  std::string ClassName() const override { return "TCustomDBListView"; }

  TDataSource* DataSource() const { return link_->DataSource(); }
  void SetDataSource(TDataSource* value);
  const std::string& DataField() const { return dataField_; }
  void SetDataField(const std::string& value);
  TDBListColumns& DBColumns() { return *columns_; }
  const std::string& CheckField() const { return checkField_; }
  void SetCheckField(const std::string& value);
  const std::string& ValueChecked() const { return valueChecked_; }
  void SetValueChecked(const std::string& value);
  const std::string& ValueUnChecked() const { return valueUnChecked_; }
  void SetValueUnChecked(const std::string& value);
  const std::string& LargeImagesField() const { return largeImagesField_; }
  void SetLargeImagesField(const std::string& value);
  const std::string& SmallImagesField() const { return smallImagesField_; }
  void SetSmallImagesField(const std::string& value);
  const std::string& StateImagesField() const { return stateImagesField_; }
  void SetStateImagesField(const std::string& value);
  TListImageList* LargeImages() const { return largeImages_; }
  void SetLargeImages(TListImageList* value);
  TListImageList* SmallImages() const { return SmallImagesList(); }
  void SetSmallImages(TListImageList* value) { SetSmallImagesList(value); }
  TListImageList* StateImages() const { return stateImagesProp_; }
  void SetStateImages(TListImageList* value);
  bool LoadAllRecords() const { return loadAll_; }
  void SetLoadAllRecords(bool value);
  bool QuickDraw() const { return quickDraw_; }
  void SetQuickDraw(bool value);
  TViewStyle ViewStyle() const { return WindowViewStyle(); }
  void SetViewStyle(TViewStyle value);
  TDBIconOptions& IconOptions() { return *iconOptions_; }
  bool ColumnClick() const { return columnClick_; }
  void SetColumnClick(bool value);
  bool MultiSelect() const { return WindowMultiSelect(); }
  void SetMultiSelect(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  bool ShowColumnHeaders() const { return HeaderVisible(); }
  void SetShowColumnHeaders(bool value) { SetHeaderVisible(value); }
  // The extended styles, all off by default; GridLines, HeaderDragDrop and
  // SubItemImages are the list window's own.
  bool HotTrack() const { return TrackSelect(); }
  void SetHotTrack(bool value) { SetTrackSelect(value); }
  bool RowSelect() const { return FullRowSelect(); }
  void SetRowSelect(bool value) { SetFullRowSelect(value); }
  bool SortedBmpOnRight() const { return sortedBmpOnRight_; }
  void SetSortedBmpOnRight(bool value);
  const TBookmarkStr& DropTarget() const { return dropTarget_; }
  TBookmarkDBListView& SelectedRecords() { return *bookmarks_; }
  TDataLinkDBListView& DataLink() { return *link_; }
  // The picture list of field-picture mode.
  TListImageList& PictureList() { return pictures_; }
  bool FieldPictureMode() const { return pictureMode_; }
  bool WindowNotFull() const { return windowNotFull_; }
  TField* TextField() const { return textField_; }
  // The text an item shows in a column (what the window asks for).
  std::string ItemText(int item, int subItem) { return GetItemText(item, subItem); }
  // The same as the report view paints it (OnShowText's), in UTF-8.
  std::string ItemTextUtf8(int item, int subItem) { return GetItemShownText(item, subItem).toStdString(); }

  // Drag and drop onto the view (viewport coordinates).
  bool DragOver(TObject* source, int x, int y, TDragState state);
  void DragDrop(TObject* source, int x, int y);
  void EndDragOver();

  void Loaded() override;

  TDBLVColumnClickEvent OnColumnClick;
  TDBListViewCustomDraw OnCustomDraw;
  TDBLVEditingEvent OnEditing;
  TDBLVEditedEvent OnEdited;
  TSetListImageIndexEvent OnSetImageIndex;
  TSetListImageIndexEvent OnSetStateIndex;
  TDBLVSubImageImageEvent OnSubImageIndex;
  TDBLVShowTextEvent OnShowText;
  TListDragOverEvent OnDragOver;
  TListDragDropEvent OnDragDrop;
  TNotifyEvent OnClick;
  TKeyEvent OnKeyDown;

  // The sort arrows: 0 upward (ascending), 1 downward; 9 x 7 pixels.
  static QImage SortBitmap(int index);

  bool OwnerScrolls(Qt::Orientation bar) const override;

 protected:
  friend class TDBListColumn;
  friend class TDataLinkDBListView;
  friend class TBookmarkDBListView;
  friend class TDBIconOptions;

  virtual void CustomDrawItem(int item, TFont& font, TColor& textColor, TColor& bkColor) override;
  bool IsCustomDrawnItem() const override;
  void ColumnClick(TDBListColumn* column);

  std::string GetItemText(int item, int subItem) override;
  QString GetItemShownText(int item, int subItem) override;
  int GetItemImage(int item, int subItem) override;
  void ItemChanged(int item, unsigned oldState, unsigned newState) override;
  bool BeginLabelEdit(int item, std::string& text, int& maxLength) override;
  void EndLabelEditNotify(int item, const std::string* text) override;
  bool LabelEditChar(char c) override;
  void BeginDrag(int item, const QPoint& at) override;
  void ColumnClicked(int column) override;
  void ItemClick(int item) override;
  void ScrollAction(Qt::Orientation bar, int action) override;
  void KeyDown(TKey& key, TShiftState shift) override;

  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 public:
  // Operations of the refill machinery (public for the link and columns).
  void BindFields();
  void RebuildColumns();
  void Refill(int distance, bool fromScratch);
  void SyncFocus(bool select);
  void UpdateScrollBar();
  int LineItems() const { return ItemsPerLine(); }

 private:
  bool WindowFull();
  void SetItemStates();
  void RenderPicture(int row, int at, bool insert);
  void RefreshRow(TField* field);
  void ShiftWindow(int direction);
  TDataSet* DataSet() const { return link_->DataSet(); }
  // Runs fn with the link positioned on row, restoring it afterwards.
  template <class F>
  auto AtRow(int row, F fn) {
    int saved = link_->ActiveRecord();
    struct Restore {
      TDataLinkDBListView* link;
      int row;
      ~Restore() { link->SetActiveRecord(row); }
    } restore{link_.get(), saved};
    link_->SetActiveRecord(row);
    return fn();
  }

  std::unique_ptr<TDataLinkDBListView> link_;
  std::unique_ptr<TDBListColumns> columns_;
  std::unique_ptr<TDBIconOptions> iconOptions_;
  std::unique_ptr<TBookmarkDBListView> bookmarks_;
  std::string dataField_, checkField_, largeImagesField_, smallImagesField_, stateImagesField_;
  std::string valueChecked_ = "True", valueUnChecked_ = "False";
  TField* checkFieldRef_ = nullptr;
  TField* textField_ = nullptr;
  TField* largeField_ = nullptr;
  TField* smallField_ = nullptr;
  TField* stateField_ = nullptr;
  TListImageList* largeImages_ = nullptr;
  TListImageList* stateImagesProp_ = nullptr;
  TListImageList pictures_{50, 50};
  bool loadAll_ = false, quickDraw_ = true, columnClick_ = true, readOnly_ = false;
  bool sortedBmpOnRight_ = true;
  bool updating_ = false, syncing_ = false, windowNotFull_ = false, keyNav_ = false;
  bool pictureMode_ = false;
  bool labelEditStarted_ = false;
  int editItem_ = -1;
  int dropItem_ = -1;
  int checkRow_ = -1;
  TBookmarkStr dropTarget_;
};

class TDBListView : public TCustomDBListView {
 public:
  using TCustomDBListView::TCustomDBListView;
  std::string ClassName() const override { return "TDBListView"; }
};

#endif  // QN_CONTROLS_UI_ADBLIST_H
