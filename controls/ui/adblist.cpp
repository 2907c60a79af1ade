/*
 * Shows a dataset's records in a list window through a data link whose record buffer matches the
 * rows on screen, unless all records are loaded. BindFields resolves field names to fields and
 * calls Refill, which sizes the buffer and the item count together; text and images are then read
 * on demand with the dataset placed on the row asked for. Dataset events come in through the link,
 * user actions through ItemChanged, KeyDown and ScrollAction. The flags updating_ and syncing_
 * keep the two directions from answering each other. Multi-selection is kept as sorted bookmarks,
 * because rows scroll out of the window.
 */
#include "controls/ui/adblist.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "platform/core/exceptions.h"
#include "platform/core/streams.h"
#include "platform/core/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

namespace {

// The field must not be null. BindFields uses this test to turn away small-image and state-image
// fields that could not serve directly as an index.
bool IsIntegerField(TField* field) {
  switch (field->DataType()) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: return true;
    default: return false;
  }
}

// Wider than the integer test: a large-image field may also hold a float, currency or BCD number,
// which GetItemImage cuts to a whole index.
bool IsNumberField(TField* field) {
  return IsIntegerField(field) || field->DataType() == ftFloat || field->DataType() == ftCurrency ||
         field->DataType() == ftBCD;
}

}  // namespace

// Index 0 gives the upward triangle, any other value the downward one. The background stays
// transparent so that the header shows through.
QImage TCustomDBListView::SortBitmap(int index) {
  QImage image(9, 7, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(64, 64, 64));
  if (index == 0) {
    QPoint up[3] = {QPoint(4, 0), QPoint(9, 7), QPoint(0, 7)};
    p.drawPolygon(up, 3);
  } else {
    QPoint down[3] = {QPoint(0, 0), QPoint(9, 0), QPoint(4, 7)};
    p.drawPolygon(down, 3);
  }
  return image;
}

// ---------------------------------------------------------------- columns

TDBListColumn::TDBListColumn(TCollection* collection) : TCollectionItem(collection) {}

// Removes the matching window column as well. This works because the item is still in its
// collection here, so Index() and View() still answer. A view being destroyed is left alone, and
// so is an index with no window column.
TDBListColumn::~TDBListColumn() {
  TCustomDBListView* view = View();
  if (view != nullptr && !view->IsDestroying()) {
    int index = Index();
    if (index >= 0 && index < view->ColumnCount()) view->DeleteColumn(index);
  }
}

// Null when the column is in no collection or in one of another kind, so callers have to test the
// result.
TCustomDBListView* TDBListColumn::View() const {
  auto* columns = dynamic_cast<TDBListColumns*>(Collection());
  return columns != nullptr ? columns->View() : nullptr;
}

// Pushes the stored settings to the window column of the same index. Until that column exists the
// call does nothing, and RebuildColumns repeats it once it has inserted the columns.
void TDBListColumn::UpdateHeader() {
  TCustomDBListView* view = View();
  int index = Index();
  if (view == nullptr || index < 0 || index >= view->ColumnCount()) return;
  TListColumnInfo info;
  info.Caption = caption_;
  info.Width = width_;
  info.Alignment = index == 0 ? taLeftJustify : alignment_;
  info.BitmapOnRight = view->SortedBmpOnRight();
  if (sorted_ != lcsNone) info.Bitmap = TCustomDBListView::SortBitmap(sorted_ == lcsDown ? 1 : 0);
  view->SetColumn(index, info);
}

// Binds the column to a field and takes over the field's display label as caption. If no view, no
// active lookup or no such field is found, the name is kept, field_ stays null, and caption and
// width remain as they were; BindFields looks the name up again later.
void TDBListColumn::SetDataField(const std::string& value) {
  if (value == dataField_) return;
  dataField_ = value;
  field_ = nullptr;
  TCustomDBListView* view = View();
  TDataSet* ds = view != nullptr ? view->DataSet() : nullptr;
  TField* field = ds != nullptr && !value.empty() ? ds->FindField(value) : nullptr;
  // A field was found only if there is a view, and there is a view only if the collection is a
  // TDBListColumns. That is why the code below uses view unchecked and may use static_cast.
  if (field == nullptr) return;
  field_ = field;
  caption_ = field->DisplayLabel();
  auto* columns = static_cast<TDBListColumns*>(Collection());
  if (columns->MakingByHand()) {
    QFontMetrics metrics(ToQFont(view->Font(), 96));
    // The wider of caption and field decides, with a floor of 50 pixels. A 4-character caption
    // over a field of display width 10 at 7 pixels a character gives 70; 3 characters for both
    // would give 21 and so 50.
    int chars = std::max(static_cast<int>(caption_.size()), field->DisplayWidth());
    width_ = std::max(chars * metrics.averageCharWidth(), 50);
  }
  UpdateHeader();
  // RebuildColumns clears manual_ while it generates columns. BindFields calls RebuildColumns in
  // report style, so rebinding from there would enter the rebuild again for each generated column.
  if (view->ViewStyle() == vsReport && columns->MakingByHand() && view->DataLink().Active()) view->BindFields();
}

void TDBListColumn::SetCaption(const std::string& value) {
  caption_ = value;
  UpdateHeader();
}

void TDBListColumn::SetAlignment(TAlignment value) {
  if (Index() == 0) return;  // the first column is always left-aligned
  alignment_ = value;
  UpdateHeader();
}

// Marking a column as sorted clears the mark on the others, so one arrow shows at a time. Setting
// lcsNone touches this column alone, and while the view is loading the other columns are left as
// they are.
void TDBListColumn::SetSorted(TDBListColumnSort value) {
  sorted_ = value;
  TCustomDBListView* view = View();
  if (value != lcsNone && view != nullptr && !view->IsLoading()) {
    TDBListColumns& columns = view->DBColumns();
    for (int n = 0; n < columns.Count(); ++n)
      if (columns[n] != this && columns[n]->sorted_ != lcsNone) {
        columns[n]->sorted_ = lcsNone;
        columns[n]->UpdateHeader();
      }
  }
  UpdateHeader();
}

// In report style the window's present column width counts; otherwise, or before the window column
// exists, the stored one does.
int TDBListColumn::Width() const {
  TCustomDBListView* view = View();
  int index = Index();
  if (view != nullptr && view->ViewStyle() == vsReport && index >= 0 && index < view->ColumnCount())
    return view->ColumnWidth(index);
  return width_;
}

void TDBListColumn::SetWidth(int value) {
  width_ = value;
  UpdateHeader();
}

void TDBListColumn::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TDBListColumn*>(source);
  if (other == nullptr) {
    TCollectionItem::Assign(source);
    return;
  }
  alignment_ = other->alignment_;
  // Width() rather than width_, so that the width now shown in the source's window is copied.
  width_ = other->Width();
  caption_ = other->caption_;
  SetDataField(other->dataField_);
  UpdateHeader();
}

// The factory lambda makes each item a TDBListColumn, which is what lets the view call Add() and
// use the result directly.
TDBListColumns::TDBListColumns(TCustomDBListView* view)
    : TCollection([](TCollection* c) { return new TDBListColumn(c); }), view_(view) {}

void TDBIconOptions::SetArrangement(TIconArrangement value) {
  arrangement_ = value;
  view_->SetWindowArrangement(value);
  // The arrangement decides how many items fit, so the buffer has to be measured again from
  // scratch. Other styles and a loading view take the new value up later.
  if (view_->ViewStyle() == vsIcon && !view_->IsLoading()) view_->Refill(0, true);
}

void TDBIconOptions::SetWrapText(bool value) {
  wrapText_ = value;
  if (view_->ViewStyle() == vsIcon && !view_->IsLoading()) view_->Refill(0, true);
}

// Zero and negative sizes are ignored. In icon style the view is bound again, which redraws the
// pictures into the resized list; in other styles just the size is stored.
void TDBIconOptions::SetImageHeight(int value) {
  if (value <= 0) return;
  imageHeight_ = value;
  view_->PictureList().SetSize(imageWidth_, imageHeight_);
  if (view_->ViewStyle() == vsIcon) view_->BindFields();
}

void TDBIconOptions::SetImageWidth(int value) {
  if (value <= 0) return;
  imageWidth_ = value;
  view_->PictureList().SetSize(imageWidth_, imageHeight_);
  if (view_->ViewStyle() == vsIcon) view_->BindFields();
}

// ---------------------------------------------------------- bookmarks

void TBookmarkDBListView::Clear() {
  list_.clear();
  // An index of -1 marks the lookup cache as empty. Whatever changes list_ must reset it, or Find
  // would answer from the old list.
  cacheIndex_ = -1;
}

// Binary search in a list kept in CompareBookmarks order. On a miss, index is the place where the
// bookmark would have to be inserted. With three entries and a bookmark between the second and
// third, low goes 0 to 2, then high drops to 1, and index is 2. An empty list never touches the
// dataset.
bool TBookmarkDBListView::Find(const TBookmarkStr& bookmark, int& index) {
  // The last answer is kept, hit or miss, so repeated questions about the same record cost no
  // search.
  if (cacheIndex_ >= 0 && bookmark == cache_) {
    index = cacheIndex_;
    return cacheFound_;
  }
  TDataSet* ds = view_->DataSet();
  int low = 0, high = Count() - 1;
  bool found = false;
  while (low <= high) {
    int middle = (low + high) / 2;
    int c = ds->CompareBookmarks(list_[static_cast<size_t>(middle)], bookmark);
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      // A result of 2 counts as a match just as 0 does. Setting low back to middle after high
      // became middle - 1 ends the loop with index on the match.
      if (c == 0 || c == 2) {
        found = true;
        low = middle;
      }
    }
  }
  index = low;
  cache_ = bookmark;
  cacheIndex_ = low;
  cacheFound_ = found;
  return found;
}

bool TBookmarkDBListView::CurrentRowSelected() {
  if (!active_) return false;
  int index = 0;
  return Find(view_->DataSet()->Bookmark(), index);
}

void TBookmarkDBListView::SetCurrentRowSelected(bool value) {
  if (!active_) return;
  TBookmarkStr current = view_->DataSet()->Bookmark();
  int index = 0;
  // Nothing to do when there is no bookmark or the record is already in the wanted state, so a
  // bookmark is not entered twice. Otherwise index is the insertion point or the entry to erase,
  // which keeps the list sorted.
  if (current.empty() || Find(current, index) == value) return;
  if (value) list_.insert(list_.begin() + index, current);
  else list_.erase(list_.begin() + index);
  // The cached index and answer describe the list before this change.
  cacheIndex_ = -1;
}

// -------------------------------------------------------------- data link

void TDataLinkDBListView::ActiveChanged() {
  if (view_ != nullptr) view_->BindFields();
}

void TDataLinkDBListView::DataSetChanged() {
  if (view_ == nullptr || view_->updating_) return;
  // A record count below the buffer size means the rows no longer fill the buffer. windowNotFull_
  // covers the other case: with 3 records the buffer is 4, and a fourth record makes both counts
  // equal although the window may have room for more.
  view_->Refill(0, RecordCount() != BufferCount() || view_->windowNotFull_);
  view_->SyncFocus(true);
}

void TDataLinkDBListView::DataSetScrolled(int distance) {
  // syncing_ is set while ItemChanged moves the dataset to the row the user focused. The window is
  // already right then, and answering would work against it.
  if (view_ == nullptr || view_->updating_ || view_->syncing_) return;
  if (distance != 0) view_->Refill(distance, false);
  // In single selection the selected row follows the focus, but a list with nothing selected stays
  // that way.
  view_->SyncFocus(!view_->MultiSelect() && view_->SelectedCount() > 0);
  view_->UpdateScrollBar();
}

void TDataLinkDBListView::LayoutChanged() {
  if (view_ == nullptr) return;
  TDBListColumns& columns = view_->DBColumns();
  // A first column without a field means the columns were never matched to this dataset, so they
  // are built anew before binding.
  if (columns.Count() == 0 || columns[0]->Field() == nullptr) view_->RebuildColumns();
  view_->BindFields();
}

void TDataLinkDBListView::RecordChanged(TField* field) {
  if (view_ == nullptr || view_->updating_) return;
  view_->RefreshRow(field);
}

// ------------------------------------------------------------------ view

TCustomDBListView::TCustomDBListView(QWidget* parent, const std::string& name)
    : TListWindow(parent, name),
      link_(std::make_unique<TDataLinkDBListView>(this)),
      columns_(std::make_unique<TDBListColumns>(this)),
      iconOptions_(std::make_unique<TDBIconOptions>(this)),
      bookmarks_(std::make_unique<TBookmarkDBListView>(this)) {
  resize(250, 150);
  SetEditLabels(true);
}

TCustomDBListView::~TCustomDBListView() {
  // The order matters. Marking the view as destroying turns BindFields, Refill and the column
  // destructors into no-ops, the link is detached before its source is dropped, and the columns go
  // while the view they ask is still alive.
  Destroying();
  link_->Detach();
  link_->SetDataSource(nullptr);
  columns_.reset();
}

void TCustomDBListView::Loaded() {
  TListWindow::Loaded();
  if (ViewStyle() == vsReport) RebuildColumns();
  // BindFields returns at once during loading, so the properties set until now take effect here
  // together.
  BindFields();
}

void TCustomDBListView::SetDataSource(TDataSource* value) {
  link_->SetDataSource(value);
  BindFields();
}

// This setter and its neighbours store the name or value and bind again, which also refills the
// list. While the view is loading only the storing happens.
void TCustomDBListView::SetDataField(const std::string& value) { dataField_ = value; BindFields(); }
void TCustomDBListView::SetCheckField(const std::string& value) {
  checkField_ = value;
  SetCheckBoxes(!value.empty());
  BindFields();
}
void TCustomDBListView::SetValueChecked(const std::string& value) { valueChecked_ = value; BindFields(); }
void TCustomDBListView::SetValueUnChecked(const std::string& value) { valueUnChecked_ = value; BindFields(); }
void TCustomDBListView::SetLargeImagesField(const std::string& value) { largeImagesField_ = value; BindFields(); }
void TCustomDBListView::SetSmallImagesField(const std::string& value) { smallImagesField_ = value; BindFields(); }
void TCustomDBListView::SetStateImagesField(const std::string& value) { stateImagesField_ = value; BindFields(); }

void TCustomDBListView::SetLargeImages(TListImageList* value) {
  largeImages_ = value;
  // In picture mode the window shows pictures_. The new list is just remembered, and BindFields
  // puts it in place when picture mode ends.
  if (!pictureMode_) SetNormalImages(value);
}

void TCustomDBListView::SetStateImages(TListImageList* value) {
  stateImagesProp_ = value;
  // With a check field bound the list is held back; Refill hands it to the window once no check
  // field is bound.
  if (checkFieldRef_ == nullptr) SetStateImagesList(value);
}

void TCustomDBListView::SetLoadAllRecords(bool value) {
  if (value == loadAll_) return;
  loadAll_ = value;
  Refill(0, true);
}

void TCustomDBListView::SetQuickDraw(bool value) {
  quickDraw_ = value;
  Refill(0, false);
}

void TCustomDBListView::SetViewStyle(TViewStyle value) {
  // The window style has to change first, because BindFields and the refill behind it read
  // ViewStyle().
  SetWindowViewStyle(value);
  BindFields();
}

void TCustomDBListView::SetColumnClick(bool value) {
  columnClick_ = value;
  Header()->setSectionsClickable(value);
}

void TCustomDBListView::SetMultiSelect(bool value) {
  SetWindowMultiSelect(value);
  if (!value) {
    // The remembered bookmarks mean nothing in single selection, and left in place they would come
    // back as selected rows when multi-selection is turned on again.
    bookmarks_->Clear();
    Refill(0, false);
  }
}

void TCustomDBListView::SetReadOnly(bool value) {
  readOnly_ = value;
  SetEditLabels(!value);
}

void TCustomDBListView::SetSortedBmpOnRight(bool value) {
  sortedBmpOnRight_ = value;
  for (int n = 0; n < columns_->Count(); ++n) (*columns_)[n]->UpdateHeader();
}

bool TCustomDBListView::OwnerScrolls(Qt::Orientation bar) const {
  // Tells whether a bar stands for the place in the dataset rather than among the items. With all
  // records loaded, the items are the whole dataset and neither bar does.
  if (loadAll_ || !link_->Active()) return false;
  TViewStyle view = WindowViewStyle();
  if (bar == Qt::Vertical) return view == vsReport || (view != vsList && WindowArrangement() == iaTop);
  return view == vsList || view == vsSmallIcon || (view == vsIcon && WindowArrangement() == iaLeft);
}

// ----------------------------------------------------------- binding

void TCustomDBListView::RebuildColumns() {
  // Runs in report style only. It removes the window columns, drops the generated columns from the
  // collection, generates new ones if no custom column remains, and then inserts a window column
  // for each entry.
  if (ViewStyle() != vsReport || IsLoading() || IsDestroying()) return;
  while (ColumnCount() > 0) DeleteColumn(ColumnCount() - 1);
  // Counting down keeps the remaining indexes valid while entries are removed.
  for (int n = columns_->Count() - 1; n >= 0; --n)
    if (!(*columns_)[n]->IsCustom()) {
      TDBListColumn* column = (*columns_)[n];
      // Out of the collection the column has no view, so its destructor leaves the window columns
      // alone.
      column->SetCollection(nullptr);
      delete column;
    }
  TDataSet* ds = DataSet();
  if (columns_->Count() == 0 && link_->Active() && ds != nullptr) {
    // While this is false, SetDataField neither works out a width nor binds again.
    columns_->manual_ = false;
    for (TField* field : ds->Fields()) {
      if (!field->Visible()) continue;
      TDBListColumn* column = columns_->Add();
      // The mark lets the next rebuild tell this generated column from a custom one and delete it.
      column->SetIsCustom(false);
      column->SetDataField(field->FieldName());
    }
    columns_->manual_ = true;
  }
  for (int n = 0; n < columns_->Count(); ++n) {
    // UpdateHeader ignores an index without a window column, so an empty column goes in first and
    // is filled afterwards.
    InsertColumn(n, TListColumnInfo{});
    (*columns_)[n]->UpdateHeader();
  }
}

void TCustomDBListView::BindFields() {
  if (IsLoading() || IsDestroying()) return;
  // Cleared before anything else, so that no pointer to a field of an earlier dataset survives if
  // the link is inactive or a name is empty.
  checkFieldRef_ = textField_ = largeField_ = smallField_ = stateField_ = nullptr;
  link_->SetBufferCount(1);
  TDataSet* ds = DataSet();
  if (link_->Active() && ds != nullptr) {
    if (ViewStyle() == vsReport) RebuildColumns();
    if (!checkField_.empty()) checkFieldRef_ = ds->FieldByName(checkField_);
    if (!dataField_.empty()) textField_ = ds->FieldByName(dataField_);
    if (!largeImagesField_.empty()) largeField_ = ds->FieldByName(largeImagesField_);
    for (int n = 0; n < columns_->Count(); ++n) {
      TDBListColumn* column = (*columns_)[n];
      column->field_ = column->DataField().empty() ? nullptr : ds->FieldByName(column->DataField());
    }
    // Without a data field of its own the text comes from the first column. This has to follow the
    // loop above, which binds that column.
    if (textField_ == nullptr && columns_->Count() > 0 && (*columns_)[0]->Field() != nullptr)
      textField_ = (*columns_)[0]->Field();
    if (!smallImagesField_.empty()) {
      smallField_ = ds->FieldByName(smallImagesField_);
      if (!IsIntegerField(smallField_)) smallField_ = nullptr;
    }
    if (!stateImagesField_.empty()) {
      stateField_ = ds->FieldByName(stateImagesField_);
      if (!IsIntegerField(stateField_)) stateField_ = nullptr;
    }
  } else if (columns_->Count() > 0 && !(*columns_)[0]->IsCustom()) {
    columns_->Clear();
    DeleteColumn(0);
  }
  // Picture mode needs all three: a large-image field, icon style and a blob. A number in that
  // field is an index into the large image list instead.
  bool picture = largeField_ != nullptr && ViewStyle() == vsIcon && largeField_->IsBlob();
  // The image list is exchanged only when the mode changes. On the way out the pictures are freed
  // and the list kept by SetLargeImages comes back.
  if (picture != pictureMode_) {
    pictureMode_ = picture;
    if (picture) {
      SetNormalImages(&pictures_);
    } else {
      pictures_.Clear();
      SetNormalImages(largeImages_);
    }
  }
  // Stored bookmarks belong to the previous binding. As a result, anything that binds again also
  // drops the multi-selection.
  bookmarks_->Clear();
  bookmarks_->SetActive(link_->Active());
  if (link_->Active()) Refill(0, true);
  else DeleteAllItems();
  if (link_->BufferCount() < 1) link_->SetBufferCount(1);
}

// ----------------------------------------------------------- refill

bool TCustomDBListView::WindowFull() {
  // Tells the fill loop in Refill when to stop growing. An empty list is not full, which also
  // keeps count - 1 valid below.
  int count = ItemCount();
  if (count == 0) return false;
  switch (ViewStyle()) {
    // Counts a partly visible row and one more: with 10 items a page, the window is full from 12
    // on.
    case vsReport: return count > ItemsPerPage() + 1;
    case vsList: return count >= ItemsPerPage() + ItemsPerLine();
    default: {
      TRect last = ItemRect(count - 1);
      bool beyond = WindowArrangement() == iaTop ? last.Top >= viewport()->height()
                                                  : last.Left >= viewport()->width();
      // The last item must start past the edge and complete its line. With 4 items a line, 11
      // items go on filling and 12 stop.
      return beyond && count % std::max(1, ItemsPerLine()) == 0;
    }
  }
}

// Brings items, buffer, pictures and states in line with the dataset. From scratch, it measures
// how many records fit; otherwise it just matches the item count to the buffer, as text is read on
// demand. distance is the number of rows scrolled, positive toward the end, and matters only for
// the pictures, where 0 means redraw them all.
void TCustomDBListView::Refill(int distance, bool fromScratch) {
  TDataSet* ds = DataSet();
  if (updating_ || IsDestroying() || ds == nullptr || ds->ControlsDisabled()) return;
  // Outside report style an item has no text without textField_, so the list is emptied.
  if (!link_->Active() || (ViewStyle() != vsReport && textField_ == nullptr)) {
    DeleteAllItems();
    pictures_.Clear();
    return;
  }
  // Moving through records and setting item states below raises notifications that would start
  // another refill or write to the dataset. Finish lifts the flag on each way out, exceptions
  // included.
  updating_ = true;
  SetRedraw(false);
  struct Finish {
    TCustomDBListView* v;
    ~Finish() {
      v->SetRedraw(true);
      v->updating_ = false;
    }
  } finish{this};
  if (fromScratch) {
    DeleteAllItems();
    distance = 0;
  }
  // Pictures of rows that scrolled out are dropped at the end they left by. After scrolling 2 rows
  // down, the first 2 go, and the later picture step draws just the 2 new rows at the bottom.
  if (pictureMode_) {
    if (distance == 0) pictures_.Clear();
    else if (distance > 0)
      for (int n = 0; n < distance && pictures_.Count() > 0; ++n) pictures_.Delete(0);
    else
      for (int n = 0; n < -distance && pictures_.Count() > 0; ++n) pictures_.Delete(pictures_.Count() - 1);
  }
  if (loadAll_) {
    // The walk over all records moves the dataset, so its place is remembered and restored, with
    // controls disabled meanwhile.
    TBookmarkStr saved = ds->Bookmark();
    DeleteAllItems();
    ds->DisableControls();
    try {
      for (ds->First(); !ds->Eof(); ds->Next()) AddItem();
      if (!saved.empty()) ds->SetBookmark(saved);
    } catch (...) {
      ds->EnableControls();
      throw;
    }
    // Re-enabling reports the change; the running refill ignores it.
    ds->EnableControls();
    // The buffer must hold as many records as there are items, since a row number is used for
    // both.
    link_->SetBufferCount(std::max(1, ItemCount()));
    windowNotFull_ = false;
  } else if (fromScratch) {
    windowNotFull_ = false;
    link_->SetBufferCount(1);
    // Grows the buffer one record at a time, adding the item before measuring. In a tall window
    // with 3 records, the step to a buffer of 4 leaves RecordCount at 3, so the records have run
    // out and the window is not full.
    for (;;) {
      while (ItemCount() < link_->RecordCount()) AddItem();
      if (WindowFull()) break;
      int before = link_->RecordCount();
      link_->SetBufferCount(link_->BufferCount() + 1);
      if (link_->RecordCount() == before) {
        windowNotFull_ = true;
        break;
      }
    }
    link_->SetBufferCount(std::max(1, ItemCount()));
  } else {
    while (ItemCount() > link_->RecordCount()) DeleteItem(ItemCount() - 1);
    while (ItemCount() < link_->RecordCount()) AddItem();
  }
  if (pictureMode_) {
    int count = std::min(ItemCount(), link_->RecordCount());
    if (distance == 0) {
      for (int n = 0; n < count; ++n) RenderPicture(n, n, false);
    } else if (distance > 0) {
      for (int n = std::max(0, count - distance); n < count; ++n) RenderPicture(n, n, false);
    } else {
      // Each picture is inserted at the front, so the rows are taken from last to first: for a
      // distance of -2, row 1 and then row 0, which leaves them in order.
      for (int n = std::min(-distance, count) - 1; n >= 0; --n) RenderPicture(n, 0, true);
    }
  }
  if (checkFieldRef_ != nullptr) {
    // Has to come before SetItemStates, which tests CheckBoxes() and then sets the mark of each
    // row.
    SetCheckBoxes(false);
    SetCheckBoxes(true);
  } else {
    SetStateImagesList(stateImagesProp_);
  }
  SetItemStates();
  if (windowNotFull_) {
    while (ItemCount() > link_->RecordCount()) DeleteItem(ItemCount() - 1);
    // One spare record is kept open for a record added later. It also makes RecordCount differ
    // from BufferCount, which DataSetChanged looks for.
    link_->SetBufferCount(ItemCount() + 1);
  }
  // updating_ is still set, so the focus and selection changes made here do not come back through
  // ItemChanged.
  SyncFocus(keyNav_);
  UpdateScrollBar();
}

void TCustomDBListView::SetItemStates() {
  int count = std::min(ItemCount(), link_->RecordCount());
  for (int n = 0; n < count; ++n) {
    AtRow(n, [&] {
      if (stateImagesProp_ != nullptr) {
        // -1 stands for no state image. OnSetStateIndex may replace it, and a negative result
        // leaves the row untouched.
        int index = stateField_ != nullptr ? stateField_->AsInteger() : -1;
        if (OnSetStateIndex) OnSetStateIndex(this, index);
        if (index >= 0) SetStateIndex(n, index);
      }
      if (MultiSelect()) {
        int at = 0;
        TBookmarkStr bm = DataSet()->Bookmark();
        // The item is only a slot in the window and may now show another record, so its selection
        // is taken from the bookmarks again.
        bool selected = !bm.empty() && bookmarks_->Find(bm, at);
        SetItemState(n, selected ? lvisSelected : 0, lvisSelected);
      }
      // With equal values for checked and unchecked the field could not tell the two apart, so no
      // marks are set.
      if (checkFieldRef_ != nullptr && valueChecked_ != valueUnChecked_ && CheckBoxes())
        SetItemState(n, checkFieldRef_->Text() == valueChecked_ ? lvisChecked : 0, lvisChecked);
      return 0;
    });
  }
}

// Draws the record at row into the picture list at position at. With insert the later pictures
// move up; without it an existing picture is replaced, and a position past the end appends.
void TCustomDBListView::RenderPicture(int row, int at, bool insert) {
  QImage image;
  AtRow(row, [&] {
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(largeField_, bmRead);
    std::string bytes;
    if (stream != nullptr) bytes = stream->ReadAllText();
    // A blob that is no picture draws empty.
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()))) {
      // A blank picture of the list's size still takes the slot, because GetItemImage uses the row
      // number as picture index and a gap would shift the rows after it.
      image = QImage(pictures_.Width(), pictures_.Height(), QImage::Format_ARGB32);
      image.fill(Qt::transparent);
    }
    return 0;
  });
  if (insert) pictures_.Insert(at, image);
  else if (at < pictures_.Count()) pictures_.Replace(at, image);
  else pictures_.Add(image);
}

// Moves the window's focus to the dataset's active record. select also selects that row, except in
// multi-selection when something is already selected.
void TCustomDBListView::SyncFocus(bool select) {
  if (!link_->Active()) return;
  int row = link_->ActiveRecord();
  // Without this flag, the focus change would reach ItemChanged and be taken for a user's move.
  syncing_ = true;
  struct Done {
    TCustomDBListView* v;
    ~Done() { v->syncing_ = false; }
  } done{this};
  if (row >= 0 && row < ItemCount() && !(ItemState(row) & lvisFocused)) {
    SetItemState(row, lvisFocused, lvisFocused);
    EnsureVisible(row);
  }
  int focused = FocusedItem();
  if (select && focused >= 0 && !(MultiSelect() && SelectedCount() > 0))
    SetItemState(focused, lvisSelected, lvisSelected);
}

void TCustomDBListView::UpdateScrollBar() {
  // With a window that is not full, or with all records loaded, the dataset does not drive the
  // bar.
  if (!link_->Active() || windowNotFull_ || loadAll_) return;
  TDataSet* ds = DataSet();
  QScrollBar* bar = ViewStyle() == vsReport || (ViewStyle() != vsList && WindowArrangement() == iaTop)
                        ? verticalScrollBar()
                        : horizontalScrollBar();
  // The range for a dataset without record numbers: 0 is the start, 4 the end and 2 somewhere
  // between. ScrollAction reads the same five positions.
  int min = 0, max = 4, page = 0, pos = 2;
  int rows = link_->RecordCount();
  if (ds->IsSequenced()) {
    min = 1;
    // For 100 records and 10 rows the range is 1 to 109 with a page of 10. ScrollAction treats
    // positions from 100 up as the last record.
    max = ds->RecordCount() + rows - 1;
    page = rows;
    // Outside browse and edit, as during an insert, the record number is not used and the bar
    // stays where it is.
    pos = (ds->State() == dsBrowse || ds->State() == dsEdit) ? ds->RecNo() : bar->value();
  } else if (ds->Bof() && link_->ActiveRecord() == 0) {
    pos = 0;
  } else if (ds->Eof() && link_->ActiveRecord() == rows - 1) {
    pos = 4;
  }
  // Keeps the bar from reporting these changes as if the user had scrolled.
  QSignalBlocker block(bar);
  if (bar->minimum() != min || bar->maximum() != max) bar->setRange(min, max);
  if (bar->pageStep() != std::max(page, 1)) bar->setPageStep(std::max(page, 1));
  if (bar->value() != pos) bar->setValue(pos);
}

// ------------------------------------------------------ on-demand data

std::string TCustomDBListView::GetItemText(int item, int subItem) {
  // Items store no text, so it is read from the row's record at each call. Rows beyond the buffer
  // give an empty string, as do sub-items other than 0 outside report style.
  if (!link_->Active() || item < 0 || item >= link_->RecordCount()) return std::string();
  TField* field = nullptr;
  if (ViewStyle() == vsReport) {
    if (subItem < columns_->Count()) field = (*columns_)[subItem]->Field();
  } else if (subItem == 0) {
    field = textField_;
  }
  if (field == nullptr) return std::string();
  return AtRow(item, [&] { return field->DisplayText(); });
}

QString TCustomDBListView::GetItemShownText(int item, int subItem) {
  const std::string text = GetItemText(item, subItem);
  TField* field = ViewStyle() == vsReport && subItem < columns_->Count() ? (*columns_)[subItem]->Field() : nullptr;
  // The handler is asked in report style only, as field is null in the others.
  if (!OnShowText || field == nullptr) return ToQString(text);
  const std::string given = AnsiToUtf8(text);
  std::string utf8 = given;
  OnShowText(this, field, text, utf8);
  // Text the handler left as it was shows as every text does.
  return utf8 == given ? ToQString(text) : QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

int TCustomDBListView::GetItemImage(int item, int subItem) {
  // -1 means no image, here and as the starting value below.
  if (!link_->Active() || item < 0 || item >= link_->RecordCount()) return -1;
  return AtRow(item, [&] {
    int image = -1;
    if (ViewStyle() != vsIcon) {
      if (smallField_ != nullptr && IsNumberField(smallField_)) image = smallField_->AsInteger();
      if (ViewStyle() == vsReport && OnSubImageIndex && subItem < columns_->Count())
        OnSubImageIndex(this, (*columns_)[subItem], image);
    } else if (pictureMode_) {
      // There is one picture for each row in this mode, so the row number is the index;
      // OnSetImageIndex is not asked.
      image = item;
    } else if (largeField_ != nullptr && IsNumberField(largeField_)) {
      // The fraction is cut off: 3.9 gives image 3.
      image = static_cast<int>(largeField_->AsFloat());
    }
    if (!pictureMode_ && OnSetImageIndex) OnSetImageIndex(this, image);
    return image;
  });
}

void TCustomDBListView::RefreshRow(TField* field) {
  // While ItemChanged writes a check value, the changed row is checkRow_, and the focus may still
  // be on another one. Otherwise the focused row is meant.
  int row = checkRow_ >= 0 ? checkRow_ : FocusedItem();
  if (row < 0 || row >= std::min(ItemCount(), link_->RecordCount())) {
    viewport()->update();
    return;
  }
  if (field != nullptr && field == checkFieldRef_ && CheckBoxes() && valueChecked_ != valueUnChecked_) {
    bool checked = AtRow(row, [&] { return field->Text() == valueChecked_; });
    // Stops this state change from coming back through ItemChanged as a click on the check box.
    updating_ = true;
    SetItemState(row, checked ? lvisChecked : 0, lvisChecked);
    updating_ = false;
  }
  if (pictureMode_ && field == largeField_) RenderPicture(row, row, false);
  if (stateField_ != nullptr && (field == stateField_ || OnSetStateIndex)) {
    int index = AtRow(row, [&] { return stateField_->AsInteger(); });
    if (OnSetStateIndex) OnSetStateIndex(this, index);
    SetStateIndex(row, index);
  }
  viewport()->update();
}

// ------------------------------------------------------- notifications

void TCustomDBListView::ItemChanged(int item, unsigned oldState, unsigned newState) {
  // Carries a user's change over to the dataset, in a fixed order: check value, posting a pending
  // edit, moving to the focused record, then the selection bookmark. Changes made by the view
  // itself are filtered out by the two flags.
  if (updating_ || syncing_ || !link_->Active()) return;
  TDataSet* ds = DataSet();
  int current = link_->ActiveRecord();
  if (item >= link_->RecordCount()) return;
  if (checkFieldRef_ != nullptr && ((oldState ^ newState) & lvisChecked) && CheckBoxes() &&
      valueChecked_ != valueUnChecked_) {
    // A pending edit on another record is posted before the dataset leaves it.
    if (item != current && (ds->State() == dsEdit || ds->State() == dsInsert)) ds->Post();
    // Read after the post above. An edit already open on this row is left open, while one started
    // just for the check box is posted right away.
    bool wasEditing = ds->State() == dsEdit || ds->State() == dsInsert;
    bool written = false;
    bool checked = (newState & lvisChecked) != 0;
    checkRow_ = item;
    struct Clear {
      TCustomDBListView* v;
      ~Clear() { v->checkRow_ = -1; }
    } clear{this};
    if (item != current) ds->MoveBy(item - current);
    if (link_->Edit()) {
      std::string text = checkFieldRef_->Text();
      // The field is written only if its meaning changes. On unchecking, a text that is neither of
      // the two values stays as it is.
      if (checked && text != valueChecked_) {
        checkFieldRef_->SetAsString(valueChecked_);
        written = true;
      } else if (!checked && text == valueChecked_) {
        checkFieldRef_->SetAsString(valueUnChecked_);
        written = true;
      }
      if (!wasEditing) ds->Post();
    }
    // Once a value has been written, the focus and selection steps are skipped for this
    // notification.
    if (written) return;
  }
  if (((newState & lvisSelected) || MultiSelect()) && item != current &&
      (ds->State() == dsEdit || ds->State() == dsInsert))
    ds->Post();
  if ((newState & lvisFocused) && !(oldState & lvisFocused) && item != link_->ActiveRecord()) {
    // The window has already moved its focus, so DataSetScrolled must not respond to this move.
    // The flag is lowered again if the move throws.
    syncing_ = true;
    try {
      ds->MoveBy(item - link_->ActiveRecord());
    } catch (...) {
      syncing_ = false;
      throw;
    }
    syncing_ = false;
  }
  // The bound is tested again because the steps above may have changed the number of records.
  if (MultiSelect() && ((oldState ^ newState) & lvisSelected) && item < link_->RecordCount())
    AtRow(item, [&] {
      bookmarks_->SetCurrentRowSelected((newState & lvisSelected) != 0);
      return 0;
    });
  UpdateScrollBar();
}

bool TCustomDBListView::BeginLabelEdit(int item, std::string& text, int& maxLength) {
  if (readOnly_ || !link_->Active() || item >= link_->RecordCount()) return false;
  bool allow = true;
  if (OnEditing) OnEditing(this, allow);
  if (!allow) return false;
  TField* field = ViewStyle() == vsReport && columns_->Count() > 0 ? (*columns_)[0]->Field() : textField_;
  if (field == nullptr) return false;
  // Text() rather than DisplayText(), the same form EndLabelEditNotify compares with and writes
  // back.
  text = AtRow(item, [&] { return field->Text(); });
  maxLength = field->DisplayWidth();
  editItem_ = item;
  labelEditStarted_ = false;
  return true;
}

bool TCustomDBListView::LabelEditChar(char c) {
  TField* field = ViewStyle() == vsReport && columns_->Count() > 0 ? (*columns_)[0]->Field() : textField_;
  if (field == nullptr) return false;
  if (field->ReadOnly() || !field->CanModify()) return false;
  // Codes below 32, such as backspace (8), are editing keys and skip the character test.
  if (static_cast<unsigned char>(c) >= 32 && !field->IsValidChar(c)) {
    MessageBeep();
    return false;
  }
  // The record goes into edit state at the first accepted key, so opening the editor and closing
  // it again leaves the record alone.
  if (!labelEditStarted_) {
    labelEditStarted_ = true;
    link_->Edit();
  }
  return true;
}

void TCustomDBListView::EndLabelEditNotify(int item, const std::string* text) {
  editItem_ = -1;
  // A null text means there is nothing to take over.
  if (text == nullptr || item >= link_->RecordCount()) return;
  TField* field = ViewStyle() == vsReport && columns_->Count() > 0 ? (*columns_)[0]->Field() : textField_;
  if (field == nullptr) return;
  std::string value = *text;
  if (OnEdited) OnEdited(this, value);
  // The active record may have moved while the editor was open, so the dataset returns to the
  // edited row first.
  if (item != link_->ActiveRecord()) DataSet()->MoveBy(item - link_->ActiveRecord());
  // Unchanged text starts no edit. A changed one is not posted here; the edit stays open until
  // something posts it, such as ItemChanged when the user goes to another row.
  if (field->Text() != value && link_->Edit()) field->SetText(value);
  viewport()->update();
}

void TCustomDBListView::BeginDrag(int item, const QPoint& at) {
  if (SelectedCount() != 1) return;
  TRect r = ItemRect(item);
  QPixmap pixmap = viewport()->grab(ToQRect(r));
  auto* drag = new QDrag(this);
  auto* data = new QMimeData;
  data->setText(ToQString(GetItemText(item, 0)));
  drag->setMimeData(data);
  drag->setPixmap(pixmap);
  // The press point relative to the item: for an item at (10, 40) pressed at (25, 48) it is (15,
  // 8), so the image stays under the cursor where it was gripped.
  drag->setHotSpot(at - QPoint(r.Left, r.Top));
  drag->exec(Qt::CopyAction | Qt::MoveAction);
}

void TCustomDBListView::ColumnClicked(int column) {
  if (column >= 0 && column < columns_->Count()) ColumnClick((*columns_)[column]);
}

void TCustomDBListView::ColumnClick(TDBListColumn* column) {
  if (OnColumnClick) OnColumnClick(this, column);
}

void TCustomDBListView::ItemClick(int) {
  // A plain click leaves at most one visible row selected, yet the bookmarks may still hold rows
  // that have scrolled away. If the counts differ, say 1 selected against 5 bookmarks, the
  // bookmarks are rebuilt from the visible rows.
  if (MultiSelect() && SelectedCount() < 2 && !loadAll_ &&
      !(QApplication::keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) &&
      SelectedCount() != bookmarks_->Count()) {
    bookmarks_->Clear();
    if (link_->Active())
      for (int n = 0; n < std::min(ItemCount(), link_->RecordCount()); ++n)
        if (Selected(n)) AtRow(n, [&] { bookmarks_->SetCurrentRowSelected(true); return 0; });
  }
  if (OnClick) OnClick(this);
}

bool TCustomDBListView::IsCustomDrawnItem() const { return static_cast<bool>(OnCustomDraw) && !updating_; }

void TCustomDBListView::CustomDrawItem(int item, TFont& font, TColor& textColor, TColor& bkColor) {
  if (!link_->Active() || item >= link_->RecordCount()) return;
  // Saved rather than simply cleared afterwards, because painting may occur while one of the flags
  // is already set. OnCustomDraw is called untested, so IsCustomDrawnItem has to be asked first.
  bool savedUpdating = updating_, savedSyncing = syncing_;
  updating_ = syncing_ = true;
  struct Restore {
    TCustomDBListView* v;
    bool u, s;
    ~Restore() { v->updating_ = u; v->syncing_ = s; }
  } restore{this, savedUpdating, savedSyncing};
  textColor = font.Color();
  bkColor = clWindow;
  AtRow(item, [&] {
    OnCustomDraw(this, font, textColor, bkColor);
    return 0;
  });
}

// ------------------------------------------------------- keys, scrolling

void TCustomDBListView::ShiftWindow(int direction) {
  // Scrolls by one line of items and keeps the cursor at its row. With 12 rows, 4 a line and row 5
  // active, moving forward goes 4 + 6 = 10 records, which lands on row 11, then 6 back to row 5,
  // now 4 records further on.
  TDataSet* ds = DataSet();
  int row = link_->ActiveRecord();
  int line = ItemsPerLine();
  int rows = link_->RecordCount();
  int moved = direction < 0 ? ds->MoveBy(-(line + row)) : ds->MoveBy(line + (rows - 1 - row));
  // A shorter move than asked for means the dataset ran out, so the cursor goes to the first
  // record, or to the last one in the case below.
  if ((direction < 0 && moved > -(line + row)) || ds->Bof()) {
    ds->First();
    return;
  }
  if ((direction > 0 && moved < line + (rows - 1 - row)) || ds->Eof()) {
    ds->Last();
    return;
  }
  int now = link_->ActiveRecord();
  // Clears the selection that the row at the edge may have picked up in passing.
  SetItemState(now, 0, lvisSelected);
  ds->MoveBy(row - now);
  SyncFocus(false);
}

void TCustomDBListView::KeyDown(TKey& key, TShiftState shift) {
  if (OnKeyDown) {
    OnKeyDown(this, key, shift);
    // A handler takes the key for itself by setting it to 0.
    if (key == 0) return;
  }
  if (!link_->Active() || (LabelEditor() != nullptr && LabelEditor()->isVisible()) || loadAll_) return;
  TDataSet* ds = DataSet();
  bool back = key == VK_UP || key == VK_HOME || key == VK_LEFT || key == VK_PRIOR;
  bool forward = key == VK_DOWN || key == VK_RIGHT || key == VK_END || key == VK_NEXT;
  if (!back && !forward) return;
  // Nowhere left to go. The paging keys are swallowed here, while the arrows are passed on with
  // key unchanged.
  if ((back && ds->Bof() && link_->ActiveRecord() == 0) || (forward && ds->Eof() && link_->ActiveRecord() == link_->RecordCount() - 1)) {
    if (key == VK_HOME || key == VK_END || key == VK_PRIOR || key == VK_NEXT) key = 0;
    return;
  }
  bool sh = (shift & (1u << ssShift)) != 0, ctrl = (shift & (1u << ssCtrl)) != 0;
  int row = link_->ActiveRecord();
  int last = link_->RecordCount() - 1;
  TViewStyle view = ViewStyle();
  // Stays true when the dataset has to move. Moves that end inside the window are left to the list
  // window, and ItemChanged then follows the new focus.
  bool handled = true;
  int before = ds->RecNo();
  TBookmarkStr startMark = ds->Bookmark();
  if (MultiSelect() && !sh && !ctrl) bookmarks_->Clear();
  // Makes a refill set off by the moves below select the focused row.
  keyNav_ = true;
  struct Done {
    TCustomDBListView* v;
    ~Done() { v->keyNav_ = false; }
  } done{this};
  int moved = 0;
  switch (key) {
    case VK_PRIOR: moved = ds->MoveBy(-link_->RecordCount()); break;
    case VK_NEXT: moved = ds->MoveBy(link_->RecordCount()); break;
    case VK_HOME: ds->First(); break;
    case VK_END: ds->Last(); break;
    case VK_UP:
      if ((view == vsReport || view == vsList) && row == 0) moved = ds->MoveBy(-1);
      else if ((view == vsIcon || view == vsSmallIcon) && WindowArrangement() == iaTop && row < ItemsPerLine()) ShiftWindow(-1);
      else handled = false;
      break;
    // In the icon styles this acts on the last line of items only: with last = 11 and 4 items a
    // line, 11 / 4 * 4 = 8, so from row 8 on.
    case VK_DOWN:
      if ((view == vsReport || view == vsList) && row == last) moved = ds->MoveBy(1);
      else if ((view == vsIcon || view == vsSmallIcon) && WindowArrangement() == iaTop &&
               row >= (last / std::max(1, ItemsPerLine())) * ItemsPerLine())
        ShiftWindow(1);
      else handled = false;
      break;
    case VK_LEFT:
      if (view == vsReport && row == 0) moved = ds->MoveBy(-1);
      else if ((view == vsList || WindowArrangement() == iaLeft) && view != vsReport && row < ItemsPerLine()) ShiftWindow(-1);
      else handled = false;
      break;
    case VK_RIGHT:
      if (view == vsReport && row == last) moved = ds->MoveBy(1);
      else if ((view == vsList || WindowArrangement() == iaLeft) && view != vsReport &&
               row >= (last / std::max(1, ItemsPerLine())) * ItemsPerLine())
        ShiftWindow(1);
      else handled = false;
      break;
    default: handled = false; break;
  }
  (void)before;
  if (!handled) return;
  key = 0;
  // Extends the selection with Shift after a counted move. First, Last and ShiftWindow leave moved
  // at 0 and take the other branch.
  if (MultiSelect() && sh && moved != 0 && std::abs(moved) < std::max(1, ds->RecordCount()) && !ds->Bof() &&
      !ds->Eof()) {
    // Toggle the rows passed over, from the new current row back toward
    // where the move started.
    int step = moved > 0 ? -1 : 1;
    int now = link_->ActiveRecord();
    for (int k = 0; k < std::abs(moved); ++k) {
      int r = now + k * step;
      if (r < 0 || r >= link_->RecordCount()) break;
      AtRow(r, [&] {
        bool selected = !bookmarks_->CurrentRowSelected();
        bookmarks_->SetCurrentRowSelected(selected);
        // The bookmark has been changed above, so ItemChanged must not handle the same change
        // again.
        updating_ = true;
        SetItemState(r, selected ? lvisSelected : 0, lvisSelected);
        updating_ = false;
        return 0;
      });
    }
  } else {
    SyncFocus(true);
  }
  (void)startMark;
  UpdateScrollBar();
}

void TCustomDBListView::ScrollAction(Qt::Orientation, int action) {
  if (!link_->Active() || updating_) return;
  TDataSet* ds = DataSet();
  int row = link_->ActiveRecord();
  int last = link_->RecordCount() - 1;
  bool report = ViewStyle() == vsReport;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      // A single step first brings the cursor to the top row of the window and scrolls beyond it
      // only from there. Stepping forward does the same at the bottom row.
      if (row != 0) ds->MoveBy(-row);
      else if (report) ds->MoveBy(-1);
      else ShiftWindow(-1);
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      if (row != last) ds->MoveBy(last - row);
      else if (report) ds->MoveBy(1);
      else ShiftWindow(1);
      break;
    case QAbstractSlider::SliderPageStepSub:
      if (ds->Bof()) ds->MoveBy(-row);
      else ds->MoveBy(-ItemCount());
      break;
    case QAbstractSlider::SliderPageStepAdd:
      if (ds->Eof()) ds->MoveBy(last - row);
      else ds->MoveBy(ItemCount());
      break;
    case QAbstractSlider::SliderToMinimum: ds->First(); break;
    case QAbstractSlider::SliderToMaximum: ds->Last(); break;
    case QAbstractSlider::SliderMove: {
      QScrollBar* bar = verticalScrollBar();
      int pos = bar->sliderPosition();
      if (ds->IsSequenced()) {
        int count = ds->RecordCount();
        if (pos > 1 && pos < count) ds->SetRecNo(pos);
        else if (pos >= count) ds->Last();
        else ds->First();
      } else {
        // The same scale as in UpdateScrollBar: the ends jump to the first or last record, 1 and 3
        // move by a page, and 2 does nothing.
        switch (pos) {
          case 0: ds->First(); break;
          case 1: ds->MoveBy(-ItemCount()); break;
          case 3: ds->MoveBy(ItemCount()); break;
          case 4: ds->Last(); break;
          default: break;
        }
      }
      break;
    }
    default: break;
  }
  SyncFocus(false);
  // Puts the thumb back where the dataset really is, for example to the middle after a page step
  // without record numbers.
  UpdateScrollBar();
}

void TCustomDBListView::resizeEvent(QResizeEvent* event) {
  TListWindow::resizeEvent(event);
  // Another size holds another number of rows, so the buffer is measured from scratch.
  if (event->size() != event->oldSize() && link_->Active()) GuardedCall([this] { Refill(0, true); });
}

// ------------------------------------------------------- drag and drop

bool TCustomDBListView::DragOver(TObject* source, int x, int y, TDragState state) {
  // On leaving, the highlight goes first and the handler is still told, but its answer is not
  // used.
  if (state == dsDragLeave) {
    EndDragOver();
    bool accept = false;
    if (OnDragOver) OnDragOver(this, source, x, y, state, accept);
    return false;
  }
  int item = ItemAt(x, y);
  if (item != dropItem_) {
    if (dropItem_ >= 0) SetItemState(dropItem_, 0, lvisDropHilited);
    dropItem_ = item;
    if (item >= 0) SetItemState(item, lvisDropHilited, lvisDropHilited);
  }
  // The record under the cursor is kept as a bookmark, which goes on naming it if the rows scroll.
  // It stays empty away from the rows.
  dropTarget_.clear();
  if (item >= 0 && link_->Active() && item < link_->RecordCount())
    dropTarget_ = AtRow(item, [&] { return DataSet()->Bookmark(); });
  // With a handler the answer starts as yes and the handler may refuse; without one nothing is
  // accepted.
  bool accept = static_cast<bool>(OnDragOver);
  if (OnDragOver) OnDragOver(this, source, x, y, state, accept);
  return accept;
}

void TCustomDBListView::DragDrop(TObject* source, int x, int y) {
  if (OnDragDrop) {
    try {
      OnDragDrop(this, source, x, y);
    } catch (...) {
      // The highlight and the drop target last until the handler is done, so it can use them, and
      // they are cleared even if it throws.
      EndDragOver();
      throw;
    }
  }
  EndDragOver();
}

void TCustomDBListView::EndDragOver() {
  if (dropItem_ >= 0) SetItemState(dropItem_, 0, lvisDropHilited);
  dropItem_ = -1;
  dropTarget_.clear();
}

namespace {
TObject* DragSourceOf(const QObject* source) {
  // Null for a drag from another application, for which Qt gives no source, and for a source
  // widget that is not a TObject.
  return source ? dynamic_cast<TObject*>(const_cast<QObject*>(source)) : nullptr;
}
}  // namespace

void TCustomDBListView::dragEnterEvent(QDragEnterEvent* event) {
  QPoint p = viewport()->mapFrom(this, event->position().toPoint());
  bool accept = false;
  GuardedCall([&] { accept = DragOver(DragSourceOf(event->source()), p.x(), p.y(), dsDragEnter); });
  // Accepted even when DragOver refuses, since Qt sends no move events to a widget that ignored
  // the enter event. The refusal is shown by the ignore action instead, and a later position may
  // still accept.
  event->acceptProposedAction();
  if (!accept) event->setDropAction(Qt::IgnoreAction);
}

void TCustomDBListView::dragMoveEvent(QDragMoveEvent* event) {
  QPoint p = viewport()->mapFrom(this, event->position().toPoint());
  // Remains false unless DragOver returns an answer.
  bool accept = false;
  GuardedCall([&] { accept = DragOver(DragSourceOf(event->source()), p.x(), p.y(), dsDragMove); });
  if (accept) event->acceptProposedAction();
  else event->ignore();
}

void TCustomDBListView::dragLeaveEvent(QDragLeaveEvent*) {
  GuardedCall([&] { DragOver(nullptr, -1, -1, dsDragLeave); });
}

void TCustomDBListView::dropEvent(QDropEvent* event) {
  QPoint p = viewport()->mapFrom(this, event->position().toPoint());
  GuardedCall([&] { DragDrop(DragSourceOf(event->source()), p.x(), p.y()); });
  event->acceptProposedAction();
}
