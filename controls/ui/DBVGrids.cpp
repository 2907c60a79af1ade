/*
 * Shows the records of a dataset in a grid whose record and field axes can be swapped. The data
 * link reports dataset changes to the grid, which adjusts its lines, puts the current cell on the
 * link's active record and repaints; keys, mouse and record bar move the dataset, and its reports
 * move the cell. Layout runs under a counted lock, and InternalLayout rebuilds field map, columns,
 * line counts and widths in that order. A column value counts only while its flag is in assigned_,
 * else a default from field or grid applies. Typed text waits in editText_ until UpdateData writes
 * it.
 */
#include "controls/ui/DBVGrids.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <algorithm>

#include "platform/core/exceptions.h"
#include "platform/core/system.h"
#include "platform/ui/application.h"
#include "platform/ui/dbctrls.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

namespace DBVGrids {

namespace {

// The largest field map a grid keeps; beyond it the grid refuses.
constexpr int kMaxMapSize = 268435455;

// Measures at a fixed 96 dpi, the same resolution the grid uses for line heights and for the
// editor's font, so that widths and heights belong together.
int TextWidthIn(const TFont& font, const std::string& text) {
  QFontMetrics metrics(ToQFont(font, 96));
  return metrics.horizontalAdvance(ToQString(text));
}

// The five indicator images, 7 x 12 pixels each, white as transparent:
// 0 current record (arrow), 1 editing (text cursor), 2 inserting (star),
// 3 selected (dot), 4 current and selected (arrow with a dot).
std::vector<QImage> MakeIndicators() {
  std::vector<QImage> images;
  for (int n = 0; n < 5; ++n) {
    QImage image(7, 12, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Without a pen the arrow and the dot are filled shapes with no outline; the images made of
    // lines set a pen of their own.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    switch (n) {
      case 0:
      case 4: {
        QPoint arrow[3] = {QPoint(1, 2), QPoint(5, 6), QPoint(1, 10)};
        p.drawPolygon(arrow, 3);
        if (n == 4) {
          p.setBrush(Qt::white);
          p.drawRect(2, 5, 1, 2);
        }
        break;
      }
      case 1:
        p.setPen(Qt::black);
        p.drawLine(3, 1, 3, 10);
        p.drawLine(1, 1, 5, 1);
        p.drawLine(1, 10, 5, 10);
        break;
      case 2:
        p.setPen(Qt::black);
        p.drawLine(3, 3, 3, 9);
        p.drawLine(0, 6, 6, 6);
        p.drawLine(1, 4, 5, 8);
        p.drawLine(1, 8, 5, 4);
        break;
      case 3:
        p.drawEllipse(QRect(1, 4, 4, 4));
        break;
    }
    images.push_back(image);
  }
  return images;
}

bool IsExactColor(TColor) { return true; }

}  // namespace

// ---------------------------------------------------------------- titles

TColumnTitle::TColumnTitle(TColumn* column) : column_(column) {
  // The font is copied before the handler is attached. The other way round, taking over the
  // default would run FontChanged and mark the title font as assigned.
  font_.Assign(column->DefaultFont());
  font_.OnChange = [this] { FontChanged(); };
}

TColumnTitle::~TColumnTitle() { font_.OnChange = nullptr; }

// The stored member counts only while its flag is set; otherwise the default is worked out on each
// call, so a change in the field or the grid shows without any copying. Caption and Color work the
// same way.
TAlignment TColumnTitle::Alignment() const {
  return column_->assigned_.Contains(cvTitleAlignment) ? alignment_ : DefaultAlignment();
}

// Returning early takes both the flag and an equal value. Setting the value that happens to be the
// default still sets the flag, and from then on the title no longer follows the default.
void TColumnTitle::SetAlignment(TAlignment value) {
  if (column_->assigned_.Contains(cvTitleAlignment) && value == alignment_) return;
  alignment_ = value;
  column_->assigned_.Include(cvTitleAlignment);
  column_->ReportChanged();
}

std::string TColumnTitle::Caption() const {
  return column_->assigned_.Contains(cvTitleCaption) ? caption_ : DefaultCaption();
}

void TColumnTitle::SetCaption(const std::string& value) {
  if (column_->assigned_.Contains(cvTitleCaption) && value == caption_) return;
  caption_ = value;
  column_->assigned_.Include(cvTitleCaption);
  column_->ReportChanged();
}

TColor TColumnTitle::Color() const {
  return column_->assigned_.Contains(cvTitleColor) ? color_ : DefaultColor();
}

void TColumnTitle::SetColor(TColor value) {
  if (column_->assigned_.Contains(cvTitleColor) && value == color_) return;
  color_ = value;
  column_->assigned_.Include(cvTitleColor);
  column_->ReportChanged();
}

// While no title font is assigned, the copy is brought up to date on each read. The reference can
// be changed by the caller; such a change arrives in FontChanged, which sets the flag.
TFont& TColumnTitle::Font() {
  if (!column_->assigned_.Contains(cvTitleFont)) RefreshDefaultFont();
  return font_;
}

// The flag is not set here: the font's change handler, FontChanged, does it.
void TColumnTitle::SetFont(const TFont& value) { font_.Assign(value); }

std::string TColumnTitle::DefaultCaption() const {
  TField* field = column_->Field();
  return field != nullptr ? field->DisplayLabel() : column_->FieldName();
}

TColor TColumnTitle::DefaultColor() const {
  TCustomVDBGrid* grid = column_->GetGrid();
  return grid != nullptr ? grid->FixedColor() : clBtnFace;
}

const TFont& TColumnTitle::DefaultFont() const {
  TCustomVDBGrid* grid = column_->GetGrid();
  return grid != nullptr ? grid->TitleFont() : column_->Font();
}

// The handler is taken out while the default is copied in, because a copied default must not count
// as an assigned font. Font and colour are compared first, so an unchanged default costs no
// assignment.
void TColumnTitle::RefreshDefaultFont() {
  const TFont& def = DefaultFont();
  if (font_.SameAs(def) && font_.Color() == def.Color()) return;
  auto handler = std::move(font_.OnChange);
  font_.OnChange = nullptr;
  font_.Assign(def);
  font_.OnChange = std::move(handler);
}

// The whole collection is reported, not just this column, because title fonts enter the line
// heights that InternalLayout works out over the columns. A column outside a collection has nobody
// to tell.
void TColumnTitle::FontChanged() {
  column_->assigned_.Include(cvTitleFont);
  if (column_->Collection() != nullptr) column_->Changed(true);
}

// Takes over just the values assigned in the source, through the setters, so they become assigned
// here too. Values the source leaves to their defaults are not reset here; TColumn::Assign calls
// RestoreDefaults beforehand for that.
void TColumnTitle::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TColumnTitle*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  TColumnValues values = other->column_->assigned_;
  if (values.Contains(cvTitleAlignment)) SetAlignment(other->Alignment());
  if (values.Contains(cvTitleColor)) SetColor(other->Color());
  if (values.Contains(cvTitleCaption)) SetCaption(other->Caption());
  if (values.Contains(cvTitleFont)) SetFont(other->Font());
}

void TColumnTitle::RestoreDefaults() {
  // Read before the flags are cleared, since a title that had its own font may change the title
  // height and then needs a new layout.
  bool fontAssigned = column_->assigned_.Contains(cvTitleFont);
  column_->assigned_ = column_->assigned_ - TColumnValues{cvTitleAlignment, cvTitleColor,
                                                          cvTitleCaption, cvTitleFont};
  caption_.clear();
  RefreshDefaultFont();
  if (fontAssigned && column_->Collection() != nullptr) column_->Changed(true);
}

// A value that equals the present default is not stored, even when it was assigned. The font is
// the exception below: its flag alone decides.
bool TColumnTitle::IsAlignmentStored() const {
  return column_->assigned_.Contains(cvTitleAlignment) && alignment_ != DefaultAlignment();
}
bool TColumnTitle::IsCaptionStored() const {
  return column_->assigned_.Contains(cvTitleCaption) && caption_ != DefaultCaption();
}
bool TColumnTitle::IsColorStored() const {
  return column_->assigned_.Contains(cvTitleColor) && color_ != DefaultColor();
}
bool TColumnTitle::IsFontStored() const { return column_->assigned_.Contains(cvTitleFont); }

// With an open dataset and a field, the caption goes into the field's display label and the
// column's own caption stays unassigned. It comes back through DefaultCaption, which reads that
// label.
void TPassthroughColumnTitle::SetCaption(const std::string& value) {
  TCustomVDBGrid* grid = Column()->GetGrid();
  TField* field = Column()->Field();
  if (grid != nullptr && grid->DataLink().Active() && field != nullptr)
    field->SetDisplayLabel(value);
  else
    TColumnTitle::SetCaption(value);
}

// ---------------------------------------------------------------- columns

TColumn::TColumn(TCollection* collection) : TCollectionItem(collection) {
  TCustomVDBGrid* grid = GetGrid();
  // Holding the layout lock keeps the grid from laying out a column that has no title yet. When
  // the lock is already taken, locked stays false and the release is left to whoever holds it; a
  // failure in between gives back just the lock taken here.
  bool locked = grid != nullptr && grid->AcquireLayoutLock();
  try {
    font_.Assign(DefaultFont());
    font_.OnChange = [this] { FontChanged(); };
    imeMode_ = imDontCare;
    title_ = CreateTitle();
    // Joining made_ comes last: until then TDBGridColumns::Update ignores change reports, as the
    // collection already lists this column.
    if (auto* columns = dynamic_cast<TDBGridColumns*>(Collection())) columns->made_.insert(this);
  } catch (...) {
    if (locked) grid->EndLayout();
    throw;
  }
  if (locked) grid->EndLayout();
}

TColumn::~TColumn() {
  font_.OnChange = nullptr;
  // Taken out of made_ so that a later column created at the same address does not count as made
  // before its constructor is done.
  if (auto* columns = dynamic_cast<TDBGridColumns*>(Collection())) columns->made_.erase(this);
}

std::unique_ptr<TColumnTitle> TColumn::CreateTitle() { return std::make_unique<TColumnTitle>(this); }

TCustomVDBGrid* TColumn::GetGrid() const {
  auto* columns = dynamic_cast<TDBGridColumns*>(Collection());
  return columns != nullptr ? columns->Grid() : nullptr;
}

// Looks the field up by name on first use and keeps the pointer. The lookup waits until the
// dataset is open or has fields of its own design; InternalLayout clears the pointer of customized
// columns so that they are looked up again.
TField* TColumn::Field() {
  TCustomVDBGrid* grid = GetGrid();
  if (field_ == nullptr && !fieldName_.empty() && grid != nullptr) {
    TDataSet* ds = grid->DataLink().DataSet();
    if (ds != nullptr && (ds->Active() || !ds->DefaultFields())) field_ = ds->FindField(fieldName_);
  }
  return field_;
}

// Setting null drops the pointer but keeps fieldName_, so Field can find the field again by name.
// Setting a field takes over its name, unless that is empty.
void TColumn::SetFieldValue(TField* value) {
  if (field_ == value) return;
  field_ = value;
  if (value != nullptr && !value->FieldName().empty()) fieldName_ = value->FieldName();
  ReportChanged();
}

void TColumn::SetField(TField* value) { SetFieldValue(value); }

// The name is kept even when the dataset has no such field, or when there is no dataset yet; the
// pointer is then null and Field tries again later. While the grid is loading no lookup is made.
void TColumn::SetFieldName(const std::string& value) {
  TField* field = nullptr;
  TCustomVDBGrid* grid = GetGrid();
  if (grid != nullptr && grid->DataLink().DataSet() != nullptr && !grid->IsLoading() && !value.empty())
    field = grid->DataLink().DataSet()->FindField(value);
  fieldName_ = value;
  SetField(field);
  ReportChanged();
}

TColor TColumn::Color() const { return assigned_.Contains(cvColor) ? color_ : DefaultColor(); }

void TColumn::SetColor(TColor value) {
  if (assigned_.Contains(cvColor) && value == color_) return;
  color_ = value;
  assigned_.Include(cvColor);
  ReportChanged();
}

int TColumn::Width() const {
  return assigned_.Contains(cvWidth) ? width_ : const_cast<TColumn*>(this)->DefaultWidth();
}

// Unlike the colour, a width equal to the default leaves an unassigned column unassigned, so it
// goes on following the default. With a default of 120, setting 120 sets no flag and setting 100
// does; after that, setting 120 is kept as an assigned width.
void TColumn::SetWidthValue(int value) {
  if (assigned_.Contains(cvWidth) || value != DefaultWidth()) {
    width_ = value;
    assigned_.Include(cvWidth);
  }
  ReportChanged();
}

void TColumn::SetWidth(int value) { SetWidthValue(value); }

TFont& TColumn::Font() {
  if (!assigned_.Contains(cvFont)) RefreshDefaultFont();
  return font_;
}

void TColumn::SetFont(const TFont& value) {
  font_.Assign(value);
  // Set here as well, so that the assignment counts whether or not the font reports a change.
  assigned_.Include(cvFont);
  ReportChanged();
}

void TColumn::RefreshDefaultFont() {
  const TFont& def = DefaultFont();
  // Without a grid DefaultFont returns font_ itself; the address check keeps the font from being
  // assigned to itself.
  if (&def == &font_ || font_.SameAs(def)) return;
  auto handler = std::move(font_.OnChange);
  font_.OnChange = nullptr;
  font_.Assign(def);
  font_.OnChange = std::move(handler);
}

void TColumn::FontChanged() {
  assigned_.Include(cvFont);
  // A title without a font of its own may take the column's font as its default, which happens
  // when there is no grid, so it is refreshed here.
  if (title_ != nullptr && !assigned_.Contains(cvTitleFont)) title_->RefreshDefaultFont();
  ReportChanged();
}

// The list is created on the first call, so asking for it on a column without one leaves an empty
// list behind.
TStrings& TColumn::PickList() {
  if (pickList_ == nullptr) pickList_ = std::make_unique<TStringList>();
  return *pickList_;
}

// Null removes the list altogether; any other list is copied line by line into the column's own,
// and the caller keeps his.
void TColumn::SetPickList(const TStrings* value) {
  if (value == nullptr) {
    pickList_.reset();
    return;
  }
  PickList().Assign(const_cast<TStrings*>(value));
}

bool TColumn::ReadOnly() const {
  return assigned_.Contains(cvReadOnly) ? readOnly_ : const_cast<TColumn*>(this)->DefaultReadOnly();
}

// Writes the column's own value. The pass-through column has its own SetReadOnly, which sends the
// value to the field when it can and falls back to this method.
void TColumn::SetReadOnlyValue(bool value) {
  if (assigned_.Contains(cvReadOnly) && value == readOnly_) return;
  readOnly_ = value;
  assigned_.Include(cvReadOnly);
  ReportChanged();
}

void TColumn::SetReadOnly(bool value) { SetReadOnlyValue(value); }

TAlignment TColumn::Alignment() const {
  return assigned_.Contains(cvAlignment) ? alignment_ : const_cast<TColumn*>(this)->DefaultAlignment();
}

void TColumn::SetAlignmentValue(TAlignment value) {
  if (assigned_.Contains(cvAlignment) && value == alignment_) return;
  alignment_ = value;
  assigned_.Include(cvAlignment);
  ReportChanged();
}

void TColumn::SetAlignment(TAlignment value) { SetAlignmentValue(value); }

void TColumn::SetButtonStyle(TColumnButtonStyle value) {
  if (value == buttonStyle_) return;
  buttonStyle_ = value;
  ReportChanged();
}

TImeMode TColumn::ImeMode() const { return assigned_.Contains(cvImeMode) ? imeMode_ : DefaultImeMode(); }

void TColumn::SetImeMode(TImeMode value) {
  if (assigned_.Contains(cvImeMode) || value != DefaultImeMode()) {
    imeMode_ = value;
    assigned_.Include(cvImeMode);
  }
  ReportChanged();
}

std::string TColumn::ImeName() const { return assigned_.Contains(cvImeName) ? imeName_ : DefaultImeName(); }

void TColumn::SetImeName(const std::string& value) {
  if (assigned_.Contains(cvImeName) || value != DefaultImeName()) {
    imeName_ = value;
    assigned_.Include(cvImeName);
  }
  ReportChanged();
}

TAlignment TColumn::DefaultAlignment() {
  TField* field = Field();
  return field != nullptr ? field->Alignment() : taLeftJustify;
}

TColor TColumn::DefaultColor() const {
  TCustomVDBGrid* grid = GetGrid();
  return grid != nullptr ? grid->Color() : clWindow;
}

const TFont& TColumn::DefaultFont() const {
  TCustomVDBGrid* grid = GetGrid();
  return grid != nullptr ? grid->Font() : font_;
}

// Either the grid or the field is enough to make the column read-only by default. An assigned
// value replaces this, so a column set to writable ignores both here, though CanEditModify still
// asks grid and field.
bool TColumn::DefaultReadOnly() {
  TCustomVDBGrid* grid = GetGrid();
  TField* field = Field();
  return (grid != nullptr && grid->ReadOnly()) || (field != nullptr && field->ReadOnly());
}

// Room for the field's display width in digits plus 4 pixels, and with titles shown at least the
// caption plus 4. With digits 7 pixels wide and a display width of 10 that is 74; a caption 90
// pixels wide raises it to 94. Without a grid it is 120, without a field the grid's default.
int TColumn::DefaultWidth() {
  TCustomVDBGrid* grid = GetGrid();
  if (grid == nullptr) return 120;
  TField* field = Field();
  if (field == nullptr) return grid->DefaultColWidth();
  const TFont& font = Font();
  // Fonts drawn here have no overhang.
  int result = TextWidthIn(font, "0") * field->DisplayWidth() + 4;
  if (grid->Options().Contains(dgTitles))
    result = std::max(result, TextWidthIn(title_->Font(), title_->Caption()) + 4);
  return result;
}

TImeMode TColumn::DefaultImeMode() const { return imDontCare; }
std::string TColumn::DefaultImeName() const { return imeName_.empty() ? std::string() : std::string(); }

// These tell whether a value is worth storing: it was assigned and differs from what the column
// would show anyway.
bool TColumn::IsAlignmentStored() { return assigned_.Contains(cvAlignment) && alignment_ != DefaultAlignment(); }
bool TColumn::IsColorStored() const { return assigned_.Contains(cvColor) && color_ != DefaultColor(); }
bool TColumn::IsReadOnlyStored() { return assigned_.Contains(cvReadOnly) && readOnly_ != DefaultReadOnly(); }
bool TColumn::IsWidthStored() { return assigned_.Contains(cvWidth) && width_ != DefaultWidth(); }
bool TColumn::IsImeModeStored() const { return assigned_.Contains(cvImeMode) && imeMode_ != DefaultImeMode(); }
bool TColumn::IsImeNameStored() const { return assigned_.Contains(cvImeName) && imeName_ != DefaultImeName(); }

std::string TColumn::DisplayName() const { return fieldName_.empty() ? ClassName() : fieldName_; }

void TColumn::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TColumn*>(source);
  if (other == nullptr) {
    TCollectionItem::Assign(source);
    return;
  }
  TCollection* owner = Collection();
  // Holds back the change reports of the many setters below, so the grid is told once at the end.
  // The catch branch gives the hold back too; otherwise the collection would stay silent after a
  // failure.
  if (owner != nullptr) owner->BeginUpdate();
  try {
    // First back to the defaults, so that values the source has not assigned do not survive from
    // before. The field comes next, since the width's default, against which SetWidth compares, is
    // taken from it.
    RestoreDefaults();
    SetFieldName(other->FieldName());
    TColumnValues values = other->assigned_;
    if (values.Contains(cvColor)) SetColor(other->Color());
    if (values.Contains(cvWidth)) SetWidth(other->Width());
    if (values.Contains(cvFont)) SetFont(other->Font());
    if (values.Contains(cvImeMode)) SetImeMode(other->ImeMode());
    if (values.Contains(cvImeName)) SetImeName(other->ImeName());
    if (values.Contains(cvAlignment)) SetAlignment(other->Alignment());
    if (values.Contains(cvReadOnly)) SetReadOnly(other->ReadOnly());
    title_->Assign(other->title_.get());
    SetDropDownRows(other->DropDownRows());
    SetButtonStyle(other->ButtonStyle());
    SetPickList(other->pickList_.get());
    SetPopupMenu(other->PopupMenu());
  } catch (...) {
    if (owner != nullptr) owner->EndUpdate();
    throw;
  }
  if (owner != nullptr) owner->EndUpdate();
}

void TColumn::RestoreDefaults() {
  // Remembered before the flags go: the font affects line heights, so its loss is reported for the
  // whole collection, while other changes are reported for this column.
  bool fontAssigned = assigned_.Contains(cvFont);
  title_->RestoreDefaults();
  assigned_ = TColumnValues{};
  RefreshDefaultFont();
  pickList_.reset();
  buttonStyle_ = cbsAuto;
  Changed(fontAssigned);
}

TPassthroughColumn::TPassthroughColumn(TCollection* collection) : TColumn(collection) {
  // During the base constructor the virtual CreateTitle still gives the plain title, so it is
  // exchanged here for one that passes its caption on to the field.
  ReplaceTitle(CreateTitle());
}

std::unique_ptr<TColumnTitle> TPassthroughColumn::CreateTitle() {
  return std::make_unique<TPassthroughColumnTitle>(this);
}

// With an open dataset and a field the alignment is written to the field and the column stays
// unassigned; Alignment then reads it back as the default. Without them it is kept in the column.
// SetReadOnly follows the same pattern.
void TPassthroughColumn::SetAlignment(TAlignment value) {
  TCustomVDBGrid* grid = GetGrid();
  if (grid != nullptr && grid->DataLink().Active() && Field() != nullptr)
    Field()->SetAlignment(value);
  else
    SetAlignmentValue(value);
}

void TPassthroughColumn::SetField(TField* value) {
  SetFieldValue(value);
  if (value == nullptr) SetFieldName(std::string());
  RestoreDefaults();
}

void TPassthroughColumn::SetReadOnly(bool value) {
  TCustomVDBGrid* grid = GetGrid();
  if (grid != nullptr && grid->DataLink().Active() && Field() != nullptr)
    Field()->SetReadOnly(value);
  else
    SetReadOnlyValue(value);
}

void TPassthroughColumn::SetWidth(int value) {
  TCustomVDBGrid* grid = GetGrid();
  if (grid != nullptr && Field() != nullptr && grid->UpdateFields()) {
    QFontMetrics metrics(ToQFont(Font(), 96));
    int average = std::max(1, metrics.averageCharWidth());
    // Turns pixels into characters, rounded to the nearest, and takes off the padding DefaultWidth
    // adds. With an average character of 7 pixels, a width of 74 gives (74 + 3 - 3) / 7 = 10
    // characters. The average is held at 1 or more because it divides.
    Field()->SetDisplayWidth((value + average / 2 - 3) / average);
  }
  // During a layout the dataset asked for, an unassigned width stays unassigned; otherwise the
  // first such layout would pin the column and later changes of the field's display width would no
  // longer show.
  if (grid != nullptr && grid->IsLayoutFromDataset() && !AssignedValues().Contains(cvWidth)) return;
  SetWidthValue(value);
}

// Moves the field in the dataset as well, to the place of the field now shown at that position.
// The field's own index is used because hidden fields are not in the map: with A, hidden B and C,
// moving A to position 1 targets C, whose index is 2.
void TPassthroughColumn::SetIndex(int index) {
  TCustomVDBGrid* grid = GetGrid();
  if (grid != nullptr && grid->DataLink().Active() && Field() != nullptr) {
    TField* target = grid->DataLink().Fields(index);
    if (target != nullptr) Field()->SetIndex(target->Index());
  }
  TColumn::SetIndex(index);
}

// Columns the collection creates itself are plain TColumn objects. The pass-through ones come from
// InternalLayout, which makes them for the fields of a grid without designed columns.
TDBGridColumns::TDBGridColumns(TCustomVDBGrid* grid)
    : TCollection([](TCollection* c) { return new TColumn(c); }), grid_(grid) {}

// The first column decides for the whole collection. InternalLayout removes the pass-through
// columns once a plain one follows them, so a designed column does not stay hidden behind them.
TDBGridColumnsState TDBGridColumns::State() const {
  if (Count() == 0 || dynamic_cast<TPassthroughColumn*>(Items(0)) != nullptr) return csDefault;
  return csCustomized;
}

TPersistent* TDBGridColumns::GetOwner() const { return grid_; }

void TDBGridColumns::Update(TCollectionItem* item) {
  if (grid_ == nullptr || grid_->IsLoading()) return;
  // A column joins the collection before it is made; its own constructor
  // lays the grid out once it is.
  for (int n = 0; n < Count(); ++n)
    if (made_.count(TCollection::Items(n)) == 0) return;
  // No item means that the collection as a whole changed, which calls for a full layout. For a
  // single column it is enough to repaint its line and, in normal orientation, to set its width.
  if (item == nullptr) {
    grid_->LayoutChanged();
    return;
  }
  auto* column = static_cast<TColumn*>(item);
  int raw = column->Index() + grid_->IndicatorOffset();
  if (grid_->Vertical()) {
    grid_->InvalidateFieldLine(raw);
  } else {
    grid_->InvalidateFieldLine(raw);
    // The collection may hold more columns than the grid has lines so far; the next layout gives
    // such a column its width.
    if (raw < grid_->ColCount()) grid_->SetColWidths(raw, column->Width());
  }
}

// ---------------------------------------------------------- bookmark list

int TBookmarkList::Compare(const TBookmarkStr& a, const TBookmarkStr& b) {
  // The dataset does the comparing, so the list is kept in the order of its records, not in the
  // byte order of the bookmarks.
  return grid_->DataLink().DataSet()->CompareBookmarks(a, b);
}

TBookmarkStr TBookmarkList::CurrentRow() {
  if (!linkActive_) throw EInvalidOperation(SDataSetClosed);
  return grid_->DataLink().DataSet()->Bookmark();
}

// Binary search in a list kept in dataset order. On return index is the place of the match, or the
// place where the bookmark belongs: in a list of records 10, 20 and 30, looking for 20 gives index
// 1 and true, looking for 25 gives index 2 and false.
bool TBookmarkList::Find(const TBookmarkStr& bookmark, int& index) {
  // Answers a repeated question from the last result, which spares comparisons when the cells of
  // one record are drawn in turn. A negative cacheIndex_ means there is no result to reuse.
  if (cacheIndex_ >= 0 && bookmark == cache_) {
    index = cacheIndex_;
    return cacheFind_;
  }
  bool found = false;
  int low = 0, high = Count() - 1;
  while (low <= high) {
    int middle = (low + high) / 2;
    int c = Compare(list_[static_cast<size_t>(middle)], bookmark);
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) {
        found = true;
        // Together with high = middle - 1 above, this ends the loop with low on the match.
        low = middle;
      }
    }
  }
  index = low;
  cache_ = bookmark;
  cacheIndex_ = low;
  cacheFind_ = found;
  return found;
}

bool TBookmarkList::CurrentRowSelected() {
  int index = 0;
  return Find(CurrentRow(), index);
}

void TBookmarkList::SetCurrentRowSelected(bool value) {
  TBookmarkStr current = CurrentRow();
  int index = 0;
  // An empty bookmark stands for no record and is never put in the list. When the state already is
  // as asked, nothing happens; otherwise Find has set index to the place to insert at or to erase,
  // which keeps the order and keeps duplicates out.
  if (current.empty() || value == Find(current, index)) return;
  if (value)
    list_.insert(list_.begin() + index, current);
  else
    list_.erase(list_.begin() + index);
  Changed();
  grid_->InvalidateRecordLine(grid_->TitleOffset() + grid_->DataLink().ActiveRecord());
}

void TBookmarkList::Clear() {
  if (list_.empty()) return;
  list_.clear();
  Changed();
  grid_->Invalidate();
}

// Bookmarks are of use only with the dataset they came from while it is open, so the selection
// goes on opening as well as on closing.
void TBookmarkList::SetLinkActive(bool value) {
  Clear();
  linkActive_ = value;
}

void TBookmarkList::Delete() {
  TDataSet* ds = grid_->DataLink().DataSet();
  ds->DisableControls();
  try {
    // Goes backwards, so that erasing an entry does not shift those still to come. An entry leaves
    // the list only after its record is deleted: if the dataset refuses one, the list still holds
    // it and those before it.
    for (int n = Count() - 1; n >= 0; --n) {
      ds->SetBookmark(list_[static_cast<size_t>(n)]);
      ds->Delete();
      list_.erase(list_.begin() + n);
      Changed();
    }
  } catch (...) {
    ds->EnableControls();
    throw;
  }
  ds->EnableControls();
}

// -------------------------------------------------------------- data link

int TGridDataLink::AddMapping(const std::string& fieldName) {
  if (FieldCount() >= kMaxMapSize) throw EInvalidOperation(STooManyColumns);
  // A name the dataset does not know stays at -1 but still takes a place, so that positions in the
  // map match the positions of the columns.
  int index = -1;
  TDataSet* ds = DataSet();
  if (ds != nullptr) {
    TField* field = ds->FindField(fieldName);
    if (field != nullptr) index = field->Index();
  }
  if (fieldMap_.capacity() == 0) fieldMap_.reserve(8);
  fieldMap_.push_back(index);
  return index;
}

void TGridDataLink::ClearMapping() { fieldMap_.clear(); }

// Null covers a position outside the map, a column whose field was not found, and a dataset that
// by now has fewer fields than the map assumes.
TField* TGridDataLink::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) return nullptr;
  int n = fieldMap_[static_cast<size_t>(index)];
  TDataSet* ds = DataSet();
  if (n < 0 || ds == nullptr || n >= ds->FieldCount()) return nullptr;
  return ds->Fields()[n];
}

bool TGridDataLink::DefaultFields() const {
  TDataSet* ds = DataSet();
  bool result = ds == nullptr || ds->DefaultFields();
  // In a sparse map, made from designed columns, a single field that was not found is enough to
  // say no.
  if (result && sparseMap_)
    for (int n : fieldMap_)
      if (n < 0) return false;
  return result;
}

void TGridDataLink::ActiveChanged() {
  grid_->LinkActiveChanged();
  modified_ = false;
}

void TGridDataLink::DataSetChanged() {
  grid_->DataChanged();
  modified_ = false;
}

void TGridDataLink::DataSetScrolled(int distance) { grid_->ScrollRecords(distance); }

void TGridDataLink::FocusControl(TField** field) {
  if (field == nullptr || *field == nullptr) return;
  // The move can fail to reach the field, for instance when a column exit handler goes elsewhere,
  // so the selected field is checked before the request counts as met. Setting the caller's
  // pointer to null tells it so.
  grid_->SetSelectedField(*field);
  if (grid_->SelectedField() == *field && grid_->AcquireFocus()) {
    *field = nullptr;
    grid_->ShowEditor();
  }
}

void TGridDataLink::EditingChanged() { grid_->EditingChanged(); }

void TGridDataLink::LayoutChanged() {
  // Marks the layout as coming from the dataset, which TPassthroughColumn::SetWidth asks about.
  // The old value is put back rather than false, because such layouts can nest.
  bool saved = grid_->layoutFromDataset_;
  grid_->layoutFromDataset_ = true;
  try {
    grid_->LayoutChanged();
  } catch (...) {
    grid_->layoutFromDataset_ = saved;
    throw;
  }
  grid_->layoutFromDataset_ = saved;
  TDataLink::LayoutChanged();
}

void TGridDataLink::RecordChanged(TField* field) {
  grid_->RecordChanged(field);
  modified_ = false;
}

void TGridDataLink::UpdateData() {
  // Writing the text into the field can set off further reports that lead back here; the flag ends
  // such a round at once.
  if (inUpdateData_) return;
  inUpdateData_ = true;
  try {
    // If the field rejects the text, the exception passes on with modified_ still set, so the text
    // remains pending and can be corrected or dropped.
    if (modified_) grid_->UpdateData();
  } catch (...) {
    inUpdateData_ = false;
    throw;
  }
  modified_ = false;
  inUpdateData_ = false;
}

// Works in two steps: with text pending, just that text is dropped and the editor shows the field
// again; without any, the dataset's edit is cancelled. Escape pressed twice therefore first undoes
// the typing and then the record.
void TGridDataLink::Reset() {
  if (modified_)
    RecordChanged(nullptr);
  else if (DataSet() != nullptr)
    DataSet()->Cancel();
}

// ------------------------------------------------------------- pick lists

TPopupListbox::TPopupListbox() : QListWidget(nullptr) {
  // The list shows without taking the focus, so the editor keeps the keyboard and hands keys over
  // through ListKey. If the list took the focus, the editor's focusOutEvent would close it right
  // away.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::Box);
  setUniformItemSizes(true);
  Clock = [] { return GetTickCount(); };
}

// Characters typed at most 2000 ms apart form one search text: "s" and 500 ms later "m" look for
// "sm", while an "m" after 2100 ms starts afresh. The unsigned difference stays right when the
// tick count wraps around. Beyond 32 characters further ones are ignored, and without a match the
// current row stays.
void TPopupListbox::SearchKey(char c) {
  uint32_t now = Clock();
  if (now - searchTickCount_ > 2000) searchText_.clear();
  searchTickCount_ = now;
  if (searchText_.size() < 32) searchText_ += c;
  QString prefix = ToQString(searchText_);
  for (int n = 0; n < count(); ++n)
    if (item(n)->text().startsWith(prefix, Qt::CaseInsensitive)) {
      setCurrentRow(n);
      break;
    }
}

void TPopupListbox::keyPressEvent(QKeyEvent* event) {
  // Both keys forget the search text. Backspace ends there, Escape goes on to the list's own
  // handling.
  if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Escape) {
    searchText_.clear();
    if (event->key() == Qt::Key_Backspace) return;
  }
  std::string text = FromQString(event->text());
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) >= 32) {
    SearchKey(text[0]);
    return;
  }
  QListWidget::keyPressEvent(event);
}

// Letting go of the button closes the list, and the row is accepted only if the mouse is still
// over the rows; released outside, nothing is taken.
void TPopupListbox::mouseReleaseEvent(QMouseEvent* event) {
  QListWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && OnCloseUp)
    OnCloseUp(viewport()->rect().contains(viewport()->mapFrom(this, event->position().toPoint())));
}

// Reads the whole dataset into the list, with keys_ running parallel to the rows so that a row
// number finds its key. Without an open dataset or with either field missing the list stays empty.
void TPopupDataList::Fill(TDataSet* dataSet, const std::string& keyField, const std::string& listField) {
  clear();
  keys_.clear();
  if (dataSet == nullptr || !dataSet->Active()) return;
  TField* key = dataSet->FindField(keyField);
  TField* list = dataSet->FindField(listField);
  if (key == nullptr || list == nullptr) return;
  TBookmarkStr saved = dataSet->Bookmark();
  // Keeps other controls on this dataset from following the walk; the bookmark then brings it back
  // to the record it stood on.
  dataSet->DisableControls();
  try {
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
      addItem(ToQString(list->DisplayText()));
      keys_.push_back(key->Value());
    }
    if (!saved.empty()) dataSet->SetBookmark(saved);
  } catch (...) {
    dataSet->EnableControls();
    throw;
  }
  dataSet->EnableControls();
}

// Gives a null value when no row is current, so the caller cannot tell that apart from a row whose
// key is null.
Variant TPopupDataList::KeyValue() const {
  int row = currentRow();
  return row >= 0 && row < static_cast<int>(keys_.size()) ? keys_[static_cast<size_t>(row)] : Variant::Null();
}

void TPopupDataList::SetKeyValue(const Variant& value) {
  // No row stays selected when the value is not found; when several rows have the key, the last of
  // them is.
  setCurrentRow(-1);
  for (size_t n = 0; n < keys_.size(); ++n)
    if (keys_[n] == value) setCurrentRow(static_cast<int>(n));
}

// ---------------------------------------------------------- in-place edit

TVDBGridInplaceEdit::TVDBGridInplaceEdit(TCustomVDBGrid* grid)
    : QLineEdit(grid), grid_(grid),
      buttonWidth_(QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent)) {
  setFrame(false);
  hide();
  // This signal comes from typing, not from setText, so loading a cell's text into the editor does
  // not go through here.
  connect(this, &QLineEdit::textEdited, this,
          [this](const QString& text) { grid_->SetEditText(FromQString(text)); });
}

TVDBGridInplaceEdit::~TVDBGridInplaceEdit() = default;

TRect TVDBGridInplaceEdit::ButtonRect() const {
  return Rect(width() - buttonWidth_, 0, width(), height());
}

TPopupListbox* TVDBGridInplaceEdit::PickList() {
  if (pickList_ == nullptr) {
    pickList_ = std::make_unique<TPopupListbox>();
    pickList_->OnCloseUp = [this](bool accept) { CloseUp(accept); };
  }
  return pickList_.get();
}

TPopupDataList* TVDBGridInplaceEdit::DataList() {
  if (dataList_ == nullptr) {
    dataList_ = std::make_unique<TPopupDataList>();
    dataList_->OnCloseUp = [this](bool accept) { CloseUp(accept); };
  }
  return dataList_.get();
}

void TVDBGridInplaceEdit::SetEditStyle(TEditStyle value) {
  if (value == editStyle_) return;
  editStyle_ = value;
  // activeList_ goes with the style: null means there is nothing to drop down, and DropDown then
  // returns at once.
  switch (value) {
    case esPickList: activeList_ = PickList(); break;
    case esDataList: activeList_ = DataList(); break;
    default: activeList_ = nullptr; break;
  }
  TColumn* column = grid_->ColumnOfFieldLine(grid_->CurrentFieldLine());
  setReadOnly(column != nullptr && column->ReadOnly());
  UpdateTextMargins();
  update();
}

// Picks the button from the current column and then loads the grid's edit text. In the automatic
// style a lookup field gets the list of records, another field gets the pick list if the column
// has one and can be written.
void TVDBGridInplaceEdit::UpdateContents() {
  TEditStyle style = esSimple;
  TColumn* column = grid_->ColumnOfFieldLine(grid_->CurrentFieldLine());
  if (column != nullptr) {
    TField* field = column->Field();
    switch (column->ButtonStyle()) {
      case cbsEllipsis: style = esEllipsis; break;
      case cbsNone: break;
      case cbsAuto:
        if (field == nullptr) break;
        if (field->Lookup()) {
          TDataSet* ds = field->DataSet();
          TField* key = ds != nullptr ? ds->FindField(field->KeyFields()) : nullptr;
          // Only a read-only mark set on the column itself counts here. The default would also
          // take in the lookup field's own setting, but choosing from the list writes the key
          // field, so it is the key that has to be writable.
          bool columnReadOnly = column->AssignedValues().Contains(cvReadOnly) && column->ReadOnly();
          if (key != nullptr && key->CanModify() && !columnReadOnly && !grid_->ReadOnly() &&
              grid_->DataLink().Active() && !grid_->DataLink().ReadOnly())
            style = esDataList;
        } else if (column->HasPickList() && !column->ReadOnly()) {
          style = esPickList;
        }
        break;
    }
  }
  SetEditStyle(style);
  setText(ToQString(grid_->EditText()));
}

void TVDBGridInplaceEdit::UpdateTextMargins() {
  // The right margin grows by the button's width, so the text does not run beneath it.
  setTextMargins(2, 2, editStyle_ == esSimple ? 2 : 2 + buttonWidth_, 0);
}

void TVDBGridInplaceEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  UpdateTextMargins();
}

// Fills the list that belongs to the style, marks the present value, sizes the list to its
// contents and places it at the cell. It does nothing while a list is already open.
void TVDBGridInplaceEdit::DropDown() {
  if (listVisible_ || activeList_ == nullptr) return;
  TColumn* column = grid_->ColumnOfFieldLine(grid_->CurrentFieldLine());
  TField* field = column != nullptr ? column->Field() : nullptr;
  activeList_->setFont(font());
  activeList_->ResetSearch();
  int rows = column != nullptr ? static_cast<int>(column->DropDownRows()) : 7;
  int itemHeight = std::max(QFontMetrics(font()).height(), 11);
  // The record list is read anew on every opening, so it shows the lookup dataset as it is now;
  // the row is marked by the key's value, not by the text shown.
  if (activeList_ == dataList_.get()) {
    if (field != nullptr && field->DataSet() != nullptr) {
      dataList_->Fill(field->LookupDataSet(), field->LookupKeyFields(), field->LookupResultField());
      TField* key = field->DataSet()->FindField(field->KeyFields());
      dataList_->SetKeyValue(key != nullptr ? key->Value() : Variant::Null());
    }
  } else {
    pickList_->clear();
    if (column != nullptr)
      for (int n = 0; n < column->PickList().Count(); ++n)
        pickList_->addItem(ToQString(column->PickList()[n]));
    // The pick list marks the row whose text equals the field's text exactly. A null field, or a
    // value that is not in the list, leaves no row marked.
    pickList_->setCurrentRow(-1);
    if (field != nullptr && !field->IsNull()) {
      QString value = ToQString(field->Text());
      for (int n = 0; n < pickList_->count(); ++n)
        if (pickList_->item(n)->text() == value) pickList_->setCurrentRow(n);
    }
  }
  int shown = std::min(activeList_->count(), rows);
  // Height for the rows shown: 3 entries of 16 pixels with 7 allowed give 3 * 16 + 4 = 52, and an
  // empty list still has the height of one row, 20.
  activeList_->setFixedHeight(std::max(shown, 1) * itemHeight + 4);
  // The list is at least as wide as the cell and grows to its longest entry plus 8 pixels.
  int widest = width();
  QFontMetrics metrics(font());
  for (int n = 0; n < activeList_->count(); ++n)
    widest = std::max(widest, metrics.horizontalAdvance(activeList_->item(n)->text()) + 8);
  activeList_->setFixedWidth(widest);
  for (int n = 0; n < activeList_->count(); ++n)
    activeList_->item(n)->setSizeHint(QSize(widest, itemHeight));
  QPoint at = mapToGlobal(QPoint(0, 0));
  QScreen* screen = QApplication::screenAt(at);
  // Without a known screen the limit is set so low down that the list opens below the cell.
  int bottom = screen != nullptr ? screen->availableGeometry().bottom() : 1 << 20;
  int y = at.y() + height();
  // Opens above the cell when it would pass the lower edge of the screen: a cell at 1000 with
  // height 18 and a list of 120 would reach 1138, so with an edge at 1079 the list starts at 880.
  if (y + activeList_->height() > bottom) y = at.y() - activeList_->height();
  activeList_->move(at.x(), y);
  activeList_->show();
  listVisible_ = true;
  update();
}

// Takes the choice out of the list, hides it, and writes the value only when accept is set. Once
// listVisible_ is off, a further call, such as one from a loss of focus during the write, returns
// at once.
void TVDBGridInplaceEdit::CloseUp(bool accept) {
  if (!listVisible_) return;
  Variant value;
  bool chosen = false;
  if (activeList_ == dataList_.get()) {
    value = dataList_->KeyValue();
    chosen = true;
  } else if (activeList_->currentRow() >= 0) {
    value = Variant(FromQString(activeList_->currentItem()->text()));
    chosen = true;
  }
  activeList_->hide();
  listVisible_ = false;
  update();
  if (!accept) return;
  TColumn* column = grid_->ColumnOfFieldLine(grid_->CurrentFieldLine());
  TField* field = column != nullptr ? column->Field() : nullptr;
  if (field == nullptr) return;
  if (activeList_ == dataList_.get()) {
    TDataSet* ds = field->DataSet();
    TField* key = ds != nullptr ? ds->FindField(field->KeyFields()) : nullptr;
    // A lookup choice changes the key field, and only after the dataset has agreed to edit; the
    // looked-up text then follows from the key.
    if (key != nullptr && key->CanModify() && grid_->DataLink().Edit()) key->SetValue(value);
  } else if (chosen && grid_->CanEditModify()) {
    field->SetText(value.AsString());
    // Read back from the field, because setting a text may give it another form than the one in
    // the list.
    grid_->editText_ = field->Text();
    setText(ToQString(grid_->editText_));
  }
}

// Handles the keys around the list and returns true when the key is used up. Alt with Up or Down
// opens the list or closes it with its choice; Enter accepts, Escape does not, and while the list
// is open other keys go to it.
bool TVDBGridInplaceEdit::ListKey(QKeyEvent* event) {
  bool alt = (event->modifiers() & Qt::AltModifier) != 0;
  int key = event->key();
  if (alt && (key == Qt::Key_Up || key == Qt::Key_Down)) {
    if (listVisible_) CloseUp(true);
    else DropDown();
    return true;
  }
  if (!alt && listVisible_ && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
    CloseUp(key != Qt::Key_Escape);
    return true;
  }
  if (listVisible_) {
    QApplication::sendEvent(activeList_, event);
    return true;
  }
  return false;
}

// Sorts keys in a fixed order: first the list, then the ellipsis button on Ctrl+Enter, then typing
// and deleting, and what is left goes to the grid, except for cursor keys the edit needs itself.
void TVDBGridInplaceEdit::keyPressEvent(QKeyEvent* event) {
  GuardedCall([&] {
    if ((editStyle_ == esPickList || editStyle_ == esDataList) && ListKey(event)) return;
    int key = event->key();
    bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
    if (editStyle_ == esEllipsis && ctrl && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
      grid_->EditButtonClick();
      return;
    }
    std::string text = FromQString(event->text());
    // The program's text has one byte per character, so exactly one byte from 32 up is a typed
    // character.
    bool character = text.size() == 1 && static_cast<unsigned char>(text[0]) >= 32 && !ctrl;
    if (character || key == Qt::Key_Backspace || (key == Qt::Key_Delete && !ctrl)) {
      if (character && !grid_->CanEditAcceptKey(text[0])) {
        MessageBeep();
        return;
      }
      // The dataset must be in edit state before the text changes. If it cannot be, the key is
      // dropped and the editor goes on showing the field's text.
      if (!grid_->CanEditModify()) return;
      QLineEdit::keyPressEvent(event);
      return;
    }
    // Everything else is the grid's: moves, Enter, Escape, Tab.
    TKey vk = VirtualKeyOf(*event);
    // In normal orientation these keys move within the text. In Vertical they do so only with
    // Ctrl; without it they go on to the grid, where Left and Right change the record.
    if (vk == VK_LEFT || vk == VK_RIGHT || vk == VK_HOME || vk == VK_END) {
      if (!grid_->Vertical() || (event->modifiers() & Qt::ControlModifier)) {
        QLineEdit::keyPressEvent(event);
        return;
      }
    }
    // Tells the grid, for the time of the call, that the key comes from its own editor.
    grid_->SetFocusedFromEditor(true);
    grid_->KeyDown(vk, ShiftStateOf(event->modifiers()));
    grid_->SetFocusedFromEditor(false);
  });
}

// Losing the focus closes an open list without taking its choice.
void TVDBGridInplaceEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  GuardedCall([&] { CloseUp(false); });
}

void TVDBGridInplaceEdit::mousePressEvent(QMouseEvent* event) {
  QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton && editStyle_ != esSimple &&
      ToQRect(ButtonRect()).contains(p)) {
    GuardedCall([&] {
      // A press on the button while the list is open closes it without a choice. Otherwise a list
      // drops down at the press, while the ellipsis button waits for the release.
      if (listVisible_) {
        CloseUp(false);
      } else {
        pressed_ = true;
        update();
        if (activeList_ != nullptr) DropDown();
      }
    });
    return;
  }
  QLineEdit::mousePressEvent(event);
}

void TVDBGridInplaceEdit::mouseReleaseEvent(QMouseEvent* event) {
  // Kept in a local because the pressed state has to end with any release, also one outside the
  // button; the click counts only when press and release both fall on it.
  bool wasPressed = pressed_;
  pressed_ = false;
  update();
  if (wasPressed && event->button() == Qt::LeftButton && editStyle_ == esEllipsis &&
      ToQRect(ButtonRect()).contains(event->position().toPoint())) {
    GuardedCall([&] { grid_->EditButtonClick(); });
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

void TVDBGridInplaceEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  // Swallowed so that a quick second click on the button does not select a word in the edit.
  if (editStyle_ != esSimple && ToQRect(ButtonRect()).contains(event->position().toPoint())) return;
  QLineEdit::mouseDoubleClickEvent(event);
}

// The button is painted over the finished edit, in the strip the right text margin keeps free. A
// pressed button moves its picture one pixel right and down.
void TVDBGridInplaceEdit::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  if (editStyle_ == esSimple) return;
  QPainter painter(this);
  TCanvas canvas(&painter);
  TRect r = ButtonRect();
  canvas.Brush().SetColor(clBtnFace);
  canvas.FillRect(r);
  if (pressed_)
    canvas.Frame3D(r, clBtnShadow, clBtnShadow, 1);
  else
    canvas.Frame3D(r, clBtnHighlight, clBtnShadow, 1);
  int shift = pressed_ ? 1 : 0;
  canvas.Brush().SetColor(activeList_ == nullptr && editStyle_ != esEllipsis ? clGray : clBlack);
  if (editStyle_ == esEllipsis) {
    // Three squares of an eighth of the height, spaced two sides apart: at height 20 the side is
    // 2, and with a button 16 wide they start 3, 7 and 11 pixels from its left edge.
    int side = std::max(height() >> 3, 1);
    int d = (buttonWidth_ >> 1) - 1 + shift;
    int x = r.Left + d, y = r.Top + height() / 2 - side / 2 + shift;
    for (int k : {-2, 0, 2}) canvas.FillRect(Bounds(x + k * side, y, side, side));
  } else {
    int cx = r.Left + buttonWidth_ / 2 + shift, cy = height() / 2 + shift;
    canvas.Polygon({{cx - 3, cy - 1}, {cx + 3, cy - 1}, {cx, cy + 2}});
  }
}

// ---------------------------------------------------------------- grid

TCustomVDBGrid::TCustomVDBGrid(QWidget* parent, const std::string& name)
    : TCustomGrid(parent, name),
      dataLink_(std::make_unique<TGridDataLink>(this)),
      columns_(std::make_unique<TDBGridColumns>(this)),
      bookmarks_(std::make_unique<TBookmarkList>(this)) {
  indicators_ = MakeIndicators();
  TCustomGrid::SetOptions(TCustomGrid::Options() - goRangeSelect);
  SyncLineDragOptions();
  // Two lines each way are the least that leaves one data line beside a fixed one, so the counts
  // are set before the fixed lines.
  TCustomGrid::SetColCount(2);
  TCustomGrid::SetRowCount(2);
  TCustomGrid::SetFixedCols(1);
  TCustomGrid::SetFixedRows(1);
  // The platform scrolls the field lines; the grid runs the record bar.
  SetScrollBars(ssHorizontal);
  // Name and height are copied before the handler is attached, so that they do not start a layout
  // in the constructor.
  titleFont_.SetName(Font().Name());
  titleFont_.SetHeight(Font().Height());
  titleFont_.OnChange = [this] {
    if (!selfChangingTitleFont_ && options_.Contains(dgTitles)) LayoutChanged();
  };
  recordBar_ = new QScrollBar(Qt::Vertical, this);
  recordBar_->setObjectName("RecordScrollBar");
  recordBar_->setRange(0, 4);
  recordBar_->setFocusPolicy(Qt::NoFocus);
  // This signal reports what the user does to the bar. Setting the value from UpdateScrollBar does
  // not raise it, so the bar following the dataset does not move the dataset again.
  connect(recordBar_, &QScrollBar::actionTriggered, this,
          [this](int action) { GuardedCall([&] { ScrollBarAction(action); }); });
  PlaceScrollBar();
}

TCustomVDBGrid::~TCustomVDBGrid() {
  // The link lets go of its data source while the rest still exists, since its reports use
  // bookmarks, columns and editor. The columns go next to last by hand, before the members they
  // reach through the grid.
  titleFont_.OnChange = nullptr;
  dataLink_->SetDataSource(nullptr);
  delete editor_;
  editor_ = nullptr;
  columns_.reset();
}

void TCustomVDBGrid::SetDataSource(TDataSource* value) {
  if (value == dataLink_->DataSource()) return;
  // The selected bookmarks belong to the old dataset and would mean nothing to the new one.
  bookmarks_->Clear();
  dataLink_->SetDataSource(value);
  LinkActiveChanged();
}

void TCustomVDBGrid::SetOptions(TDBGridOptions value) {
  // Selecting whole rows rules out editing in cells, so these two options are dropped without a
  // message when dgRowSelect is set.
  if (value.Contains(dgRowSelect)) value = value - dgEditing - dgAlwaysShowEditor;
  if (value == options_) return;
  // The exclusive or leaves the options that differ between old and new. Only those that affect
  // the layout, listed below, start one; dgConfirmDelete, for instance, is just kept.
  TDBGridOptions changed = TDBGridOptions::FromBits(value.Bits() ^ options_.Bits());
  // Worked out before options_ is overwritten; switching multiple selection off must also empty
  // the selection, or its rows would still count in DeleteRecords.
  bool multiOff = options_.Contains(dgMultiSelect) && !value.Contains(dgMultiSelect);
  options_ = value;
  TGridOptions grid = TCustomGrid::Options() -
                      TGridOptions{goFixedVertLine, goVertLine, goFixedHorzLine, goHorzLine, goRowSelect};
  if (value.Contains(dgColLines)) grid = grid + goFixedVertLine + goVertLine;
  if (value.Contains(dgRowLines)) grid = grid + goFixedHorzLine + goHorzLine;
  if (value.Contains(dgRowSelect)) grid = grid + goRowSelect;
  TCustomGrid::SetOptions(grid);
  SyncLineDragOptions();
  if (multiOff) bookmarks_->Clear();
  TDBGridOptions layoutOptions{dgEditing, dgAlwaysShowEditor, dgTitles, dgIndicator,
                               dgColLines, dgRowLines, dgRowSelect, dgAlwaysShowSelection};
  if (!(changed * layoutOptions).Empty()) LayoutChanged();
}

void TCustomVDBGrid::SyncLineDragOptions() {
  // dgColumnResize: columns are sized, and the field lines move (grid
  // columns in normal mode, grid rows in Vertical).
  TGridOptions grid = TCustomGrid::Options() - TGridOptions{goColSizing, goColMoving, goRowMoving};
  if (options_.Contains(dgColumnResize)) grid = grid + goColSizing + (vertical_ ? goRowMoving : goColMoving);
  TCustomGrid::SetOptions(grid);
}

void TCustomVDBGrid::SetReadOnly(bool value) {
  readOnly_ = value;
  update();
}

void TCustomVDBGrid::SetTitleFont(const TFont& value) {
  // Silences the font's handler during the assignment, so the change leads to one layout, the one
  // started here.
  selfChangingTitleFont_ = true;
  titleFont_.Assign(value);
  selfChangingTitleFont_ = false;
  if (options_.Contains(dgTitles)) LayoutChanged();
}

void TCustomVDBGrid::SetVertical(bool value) {
  if (value == vertical_) return;
  HideEditor();
  // The current cell keeps its record and field line across the swap.
  int recordLine = CurrentRecordLine(), fieldLine = CurrentFieldLine();
  // Read before vertical_ changes, because these accessors decide by it whether rows or columns
  // are meant. A grid with 5 record lines as rows and 4 field lines as columns then gets 5 columns
  // and 4 rows.
  int records = RecordLineCount(), fields = FieldLineCount();
  int fixedRecords = vertical_ ? FixedCols() : FixedRows();
  int fixedFields = vertical_ ? FixedRows() : FixedCols();
  vertical_ = value;
  SyncLineDragOptions();
  // No line is fixed while the counts change places, so a new count cannot collide with the fixed
  // lines of the old orientation.
  TCustomGrid::SetFixedCols(0);
  TCustomGrid::SetFixedRows(0);
  SetRecordLineCount(records);
  SetFieldLineCount(fields);
  SetFixedRecordLines(fixedRecords);
  SetFixedFieldLines(fixedFields);
  // The record lines are now grid columns and start out with one common width; the layout below
  // gives the title column its own.
  if (value)
    for (int c = 0; c < ColCount(); ++c) SetColWidths(c, DefaultColWidth());
  MoveCurrentTo(recordLine, fieldLine);
  recordBar_->setOrientation(value ? Qt::Horizontal : Qt::Vertical);
  SetScrollBars(value ? ssVertical : ssHorizontal);
  PlaceScrollBar();
  LayoutChanged();
  UpdateScrollBar();
  InvalidateEditor();
  Invalidate();
}

void TCustomVDBGrid::SetOnlyOne(bool value) {
  if (value == onlyOne_) return;
  onlyOne_ = value;
  LayoutChanged();
  UpdateScrollBar();
  InvalidateEditor();
  Invalidate();
}

void TCustomVDBGrid::SetTitlesWidth(int value) {
  if (value == titlesWidth_) return;
  titlesWidth_ = value;
  // Only in Vertical do the titles fill a grid column; in normal orientation they are a row, and
  // the width is just remembered.
  if (vertical_ && options_.Contains(dgTitles)) SetColWidths(0, value);
}

void TCustomVDBGrid::SetDefaultColWidth(int value) {
  TCustomGrid::SetDefaultColWidth(value);
  // Puts the columns' widths back on their lines, so that the new default does not take the place
  // of a width a column has.
  SetColumnAttributes();
}

// ------------------------------------------------------------ axes, lines

void TCustomVDBGrid::SetRecordLineCount(int count) {
  // Record lines are grid columns in Vertical and grid rows otherwise. Going through these helpers
  // lets the rest of the code speak of record and field lines without asking for the orientation.
  if (vertical_) TCustomGrid::SetColCount(count);
  else TCustomGrid::SetRowCount(count);
}

void TCustomVDBGrid::SetFieldLineCount(int count) {
  if (vertical_) TCustomGrid::SetRowCount(count);
  else TCustomGrid::SetColCount(count);
}

void TCustomVDBGrid::SetFixedRecordLines(int count) {
  if (vertical_) TCustomGrid::SetFixedCols(count);
  else TCustomGrid::SetFixedRows(count);
}

void TCustomVDBGrid::SetFixedFieldLines(int count) {
  if (vertical_) TCustomGrid::SetFixedRows(count);
  else TCustomGrid::SetFixedCols(count);
}

void TCustomVDBGrid::MoveCurrentTo(int recordLine, int fieldLine) {
  if (vertical_) MoveCurrent(recordLine, fieldLine, false);
  else MoveCurrent(fieldLine, recordLine, false);
}

void TCustomVDBGrid::InvalidateRecordLine(int recordLine) {
  if (vertical_)
    for (int r = 0; r < RowCount(); ++r) InvalidateCell(recordLine, r);
  else
    for (int c = 0; c < ColCount(); ++c) InvalidateCell(c, recordLine);
}

void TCustomVDBGrid::InvalidateFieldLine(int fieldLine) {
  if (vertical_)
    for (int c = 0; c < ColCount(); ++c) InvalidateCell(c, fieldLine);
  else
    for (int r = 0; r < RowCount(); ++r) InvalidateCell(fieldLine, r);
}

TColumn* TCustomVDBGrid::ColumnOfFieldLine(int fieldLine) const {
  // Null results for the indicator line and for lines past the last column, so callers have to
  // check before they use the column.
  int index = fieldLine - indicatorOffset_;
  return index >= 0 && index < columns_->Count() ? columns_->Items(index) : nullptr;
}

int TCustomVDBGrid::SelectedIndex() const { return CurrentFieldLine() - indicatorOffset_; }

void TCustomVDBGrid::SetSelectedIndex(int value) { MoveCol(value + indicatorOffset_); }

TField* TCustomVDBGrid::SelectedField() {
  TColumn* column = ColumnOfFieldLine(CurrentFieldLine());
  return column != nullptr ? column->Field() : nullptr;
}

// A field that no column shows leaves the current cell where it is, so a caller that needs the
// move compares SelectedField afterwards.
void TCustomVDBGrid::SetSelectedField(TField* value) {
  if (value == nullptr) return;
  for (int n = 0; n < columns_->Count(); ++n)
    if (columns_->Items(n)->Field() == value) {
      MoveCol(n + indicatorOffset_);
      return;
    }
}

// Counts the whole lines that fit beside the titles: with a client height of 200, a title line of
// 20 and records of 18, each plus 1 for the grid line, (200 - 21) / 19 gives 9. At least 1 is
// returned, so the link is never asked for an empty buffer.
int TCustomVDBGrid::VisibleRecordLines() const {
  if (onlyOne_) return 1;
  int lw = GridLineWidth();
  int fixed = 0;
  int total = vertical_ ? ClientWidth() : ClientHeight();
  if (vertical_) {
    for (int c = 0; c < FixedCols(); ++c) fixed += ColWidths(c) + lw;
    return std::max(1, (total - fixed) / std::max(1, DefaultColWidth() + lw));
  }
  for (int r = 0; r < FixedRows(); ++r) fixed += RowHeights(r) + lw;
  return std::max(1, (total - fixed) / std::max(1, DefaultRowHeight() + lw));
}

int TCustomVDBGrid::TextHeightOf(const TFont& font, const std::string& text) const {
  QFontMetrics metrics(ToQFont(font, 96));
  (void)text;
  return metrics.height();
}

int TCustomVDBGrid::RecordLinePitch() const {
  // Distance from one record line to the next; the grid line counts only when it is drawn.
  if (vertical_) return DefaultColWidth() + (options_.Contains(dgColLines) ? GridLineWidth() : 0);
  return DefaultRowHeight() + (options_.Contains(dgRowLines) ? GridLineWidth() : 0);
}

// ------------------------------------------------------------------ layout

bool TCustomVDBGrid::AcquireLayoutLock() {
  // Gives the lock to the outermost caller alone. On false nothing was counted, so the caller must
  // not call EndLayout for it.
  if (updateLock_ != 0 || layoutLock_ != 0) return false;
  ++updateLock_;
  ++layoutLock_;
  columns_->BeginUpdate();
  return true;
}

void TCustomVDBGrid::BeginLayout() {
  ++updateLock_;
  // The collection is told once, at the first level, and EndLayout releases it at the same level;
  // between them its changes add up without a report.
  if (layoutLock_ == 0) columns_->BeginUpdate();
  ++layoutLock_;
}

void TCustomVDBGrid::EndLayout() {
  if (layoutLock_ == 0) return;
  // The collection's change report when it leaves its update state finds
  // the lock still held and does nothing: the layout that ran is that report.
  struct Unlock {
    TCustomVDBGrid* g;
    ~Unlock() {
      if (g->layoutLock_ == 1) g->columns_->EndUpdate();
      --g->layoutLock_;
      if (g->updateLock_ > 0) --g->updateLock_;
    }
  } unlock{this};
  // Only the last level lays out: with layoutLock_ at 2 the call just counts down to 1. The unlock
  // object runs even when the layout throws, so a failed layout cannot leave the grid locked.
  if (layoutLock_ == 1) InternalLayout();
}

void TCustomVDBGrid::DeferLayout() {
  if (!deferQueued_) {
    deferQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      // A layout that ran in the meantime has cleared the flag, and the queued one is then no
      // longer needed.
      if (!deferQueued_) return;
      deferQueued_ = false;
      GuardedCall([this] {
        // If the lock is held when the timer fires, the attempt is queued again rather than lost.
        if (AcquireLayoutLock()) EndLayout();
        else DeferLayout();
      });
    });
  }
  EndLayout();
}

void TCustomVDBGrid::LayoutChanged() {
  // The number of field lines follows the columns even when a held lock keeps the layout itself
  // from running now.
  if (columns_->Count() > 0) SetFieldLineCount(columns_->Count() + indicatorOffset_);
  if (AcquireLayoutLock()) EndLayout();
}

void TCustomVDBGrid::Loaded() {
  TCustomGrid::Loaded();
  LayoutChanged();
}

// Rebuilds the grid from the options, the dataset and the columns. The order matters: the field
// map comes before the columns made from it, the columns before line counts and heights, and the
// widths come last because they can change how many records fit.
void TCustomVDBGrid::InternalLayout() {
  if (IsLoading()) return;
  deferQueued_ = false;
  TDBGridColumns& cols = *columns_;
  // A designed column after pass-through ones: the pass-through ones go.
  bool sawPassthrough = false, mixed = false;
  for (int n = 0; n < cols.Count(); ++n) {
    bool pass = dynamic_cast<TPassthroughColumn*>(cols[n]) != nullptr;
    if (pass) sawPassthrough = true;
    else if (sawPassthrough) mixed = true;
  }
  // Backwards, because a deleted column leaves the collection and the ones after it move up.
  if (mixed)
    for (int n = cols.Count() - 1; n >= 0; --n)
      if (dynamic_cast<TPassthroughColumn*>(cols[n]) != nullptr) delete cols[n];
  indicatorOffset_ = options_.Contains(dgIndicator) ? 1 : 0;
  dataLink_->ClearMapping();
  if (dataLink_->Active()) DefineFieldMap();
  if (cols.State() == csCustomized) {
    // Designed columns forget their field, so that Field looks it up by name in the dataset as it
    // is now and no pointer to a field that is gone remains.
    for (int n = 0; n < cols.Count(); ++n) cols[n]->field_ = nullptr;
  } else {
    // Pass-through columns whose field is still in the map are kept, with the values assigned to
    // them; those without a mapped field are deleted. With neither an open dataset nor designed
    // fields the columns all go.
    if (dataLink_->Active() || !dataLink_->DefaultFields()) {
      for (int n = cols.Count() - 1; n >= 0; --n) {
        TField* field = cols[n]->field_;
        bool inMap = false;
        for (int k = 0; k < dataLink_->FieldCount() && !inMap; ++k) inMap = dataLink_->Fields(k) == field;
        if (field == nullptr || !inMap) delete cols[n];
      }
    } else {
      cols.Clear();
    }
    int count = dataLink_->FieldCount();
    // A grid with nothing to show still gets one empty column, so there is a field line to draw.
    if (count == 0 && cols.Count() == 0) count = 1;
    for (int j = 0; j < count; ++j) {
      TField* field = dataLink_->Fields(j);
      TColumn* column = nullptr;
      if (field != nullptr) {
        // The search starts at j, since the places before it are settled. With fields A, B, C and
        // columns for B and C, A gets a new column moved to place 0, and B and C are then found at
        // 1 and 2.
        for (int k = j; k < cols.Count() && column == nullptr; ++k)
          if (cols[k]->field_ == field) column = cols[k];
        if (column == nullptr) {
          column = new TPassthroughColumn(&cols);
          column->SetFieldValue(field);
        }
      } else {
        column = new TPassthroughColumn(&cols);
      }
      // Calls the base method on purpose: the pass-through version would also move the field
      // within the dataset, but here the columns follow the dataset and not the other way round.
      column->TColumn::SetIndex(j);
    }
  }
  SetFieldLineCount(cols.Count() + indicatorOffset_);
  SetFixedFieldLines(indicatorOffset_);
  titleOffset_ = options_.Contains(dgTitles) ? 1 : 0;
  // Line heights.
  int lineHeight = TextHeightOf(Font(), "Wg") + 3;
  if (options_.Contains(dgRowLines)) lineHeight += GridLineWidth();
  int titleHeight = 0;
  if (options_.Contains(dgTitles)) {
    // Without columns the grid's own title font gives the height; otherwise the tallest font among
    // the titles does.
    if (cols.Count() == 0) titleHeight = TextHeightOf(titleFont_, "Wg") + 4;
    for (int n = 0; n < cols.Count(); ++n)
      titleHeight = std::max(titleHeight, TextHeightOf(cols[n]->Title().Font(), "Wg") + 4);
  }
  // In Vertical a title shares its grid row with the record values, so rows take the greater
  // height. Otherwise only row 0 holds titles and gets its own.
  if (vertical_) {
    if (options_.Contains(dgTitles) && lineHeight < titleHeight) lineHeight = titleHeight;
    TCustomGrid::SetDefaultRowHeight(lineHeight);
  } else {
    TCustomGrid::SetDefaultRowHeight(lineHeight);
    if (options_.Contains(dgTitles)) SetRowHeights(0, titleHeight);
  }
  UpdateRowCount();
  // Cleared before the widths are set: a field-line bar that appears or goes then changes the
  // client area, and ClientResized notes that here because the update lock is held.
  recountPending_ = false;
  SetColumnAttributes();
  // Column widths may have brought or taken the field-line bar, and with
  // it a record line.
  if (recountPending_) {
    recountPending_ = false;
    UpdateRowCount();
  }
  UpdateActive();
  Invalidate();
}

// Designed columns each get one entry, found or not, so the map is sparse and matches the columns
// by position. Otherwise the visible fields are mapped in dataset order, and InternalLayout makes
// the columns from them.
void TCustomVDBGrid::DefineFieldMap() {
  TDBGridColumns& cols = *columns_;
  if (cols.State() == csCustomized) {
    dataLink_->SetSparseMap(true);
    for (int n = 0; n < cols.Count(); ++n) dataLink_->AddMapping(cols[n]->FieldName());
  } else {
    dataLink_->SetSparseMap(false);
    TDataSet* ds = dataLink_->DataSet();
    for (int n = 0; n < ds->FieldCount(); ++n) {
      TField* field = ds->Fields()[n];
      if (field->Visible()) dataLink_->AddMapping(field->FieldName());
    }
  }
}

void TCustomVDBGrid::UpdateRowCount() {
  int t = titleOffset_;
  // Provides a record line beyond the titles before the titles are fixed, so that fixed lines
  // never take up the whole axis.
  if (RecordLineCount() <= t) SetRecordLineCount(t + 1);
  SetFixedRecordLines(t);
  if (dataLink_->Active() && dataLink_->DataSet() != nullptr) {
    // First the link is asked to hold as many records as fit, then the lines are set to what it
    // really holds: room for 9, 4 records and a title line give 5 lines. An empty dataset keeps
    // one empty record line.
    dataLink_->SetBufferCount(VisibleRecordLines());
    int count = onlyOne_ ? t + 1 : t + std::max(1, dataLink_->RecordCount());
    SetRecordLineCount(count);
    SetFixedRecordLines(t);
    UpdateActive();
  } else {
    SetRecordLineCount(t + 1);
    SetFixedRecordLines(t);
  }
  if (vertical_) {
    for (int c = t; c < ColCount(); ++c) SetColWidths(c, DefaultColWidth());
    if (t > 0) SetColWidths(0, titlesWidth_);
  }
}

void TCustomVDBGrid::SetColumnAttributes() {
  if (!vertical_) {
    for (int k = 0; k < columns_->Count(); ++k) {
      TColumn* column = columns_->Items(k);
      SetColWidths(k + indicatorOffset_, column->Width());
    }
    // The 11 pixels hold the 7 pixel wide indicator picture with the 2 pixel offset DrawCell
    // leaves beside it.
    if (options_.Contains(dgIndicator)) SetColWidths(0, 11);
  } else if (options_.Contains(dgTitles)) {
    SetColWidths(0, titlesWidth_);
  }
}

// Tells whether Tab may stop on a line: the column must be writable and the field neither
// calculated nor read-only. For a lookup field the key field is asked as well, since that is the
// one an edit changes.
bool TCustomVDBGrid::TabStop(int fieldLine) {
  TColumn* column = ColumnOfFieldLine(fieldLine);
  if (column == nullptr || column->ReadOnly() || !dataLink_->Active()) return false;
  TField* field = column->Field();
  if (field == nullptr || field->Calculated() || field->ReadOnly()) return false;
  if (field->Lookup()) {
    TField* key = field->DataSet()->FindField(field->KeyFields());
    return key != nullptr && !key->ReadOnly();
  }
  return true;
}

void TCustomVDBGrid::UpdateActive() {
  if (!dataLink_->Active() || IsLoading()) return;
  int target = titleOffset_ + dataLink_->ActiveRecord();
  if (onlyOne_) target = titleOffset_;
  if (CurrentRecordLine() != target && target < RecordLineCount()) {
    if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
    MoveCurrentTo(target, std::max(CurrentFieldLine(), indicatorOffset_));
    InvalidateEditor();
  }
  TField* field = SelectedField();
  // The editor is reloaded only when the field's text really differs, so an unrelated report does
  // not disturb it.
  if (field != nullptr && field->Text() != editText_) InvalidateEditor();
}

void TCustomVDBGrid::PlaceScrollBar() {
  // The record bar keeps its own edge; the platform's field-line bar and
  // the cells share the rest.
  if (vertical_) {
    int extent = recordBar_->sizeHint().height();
    // The edge is reserved before the bar is placed, because ClientHeight and ClientWidth, read on
    // the next line, depend on it.
    SetReservedEdges(0, extent);
    recordBar_->setGeometry(BorderWidth, BorderWidth + ClientHeight(), ClientWidth(), extent);
  } else {
    int extent = recordBar_->sizeHint().width();
    SetReservedEdges(extent, 0);
    recordBar_->setGeometry(BorderWidth + ClientWidth(), BorderWidth, extent, ClientHeight());
  }
}

void TCustomVDBGrid::ClientResized() {
  PlaceScrollBar();
  // During an update the count is only noted as due; InternalLayout looks at the note after
  // setting the widths.
  if (updateLock_ != 0) {
    recountPending_ = true;
    return;
  }
  UpdateRowCount();
  UpdateScrollBar();
}

void TCustomVDBGrid::TopLeftChanged() {
  // Only the place: the text being typed stays.
  if (EditorMode()) editor_->setGeometry(ToQRect(OffsetRect(CellRect(Col(), Row()), BorderWidth, BorderWidth)));
}

// A sequenced dataset gives the bar the range 1 to its record count and its record number as
// position. Otherwise the bar has five places, of which 0 stands for the beginning, 4 for the end
// and 2 for anywhere between.
void TCustomVDBGrid::UpdateScrollBar() {
  if (!dataLink_->Active() || dataLink_->DataSet() == nullptr) return;
  TDataSet* ds = dataLink_->DataSet();
  int min = 0, max = 4, page = 0, pos = recordBar_->value();
  if (ds->IsSequenced()) {
    page = VisibleRecordLines();
    min = 1;
    max = std::max(1, ds->RecordCount());
    // In other states, such as inserting, the bar keeps its last position.
    if (ds->State() == dsBrowse || ds->State() == dsEdit) pos = ds->RecNo();
  } else {
    pos = ds->Bof() ? 0 : ds->Eof() ? 4 : 2;
  }
  // Range, page and value are set without signals, so listeners of the bar do not take these steps
  // for a user's move.
  QSignalBlocker block(recordBar_);
  if (recordBar_->minimum() != min || recordBar_->maximum() != max) recordBar_->setRange(min, max);
  if (recordBar_->pageStep() != std::max(page, 1)) recordBar_->setPageStep(std::max(page, 1));
  if (recordBar_->value() != pos) recordBar_->setValue(pos);
}

void TCustomVDBGrid::ScrollBarAction(int action) {
  if (!dataLink_->Active()) return;
  AcquireFocus();
  TDataSet* ds = dataLink_->DataSet();
  int active = dataLink_->ActiveRecord();
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: MoveRecords(-(active + 1), false); break;
    case QAbstractSlider::SliderSingleStepAdd: MoveRecords(dataLink_->RecordCount() - active, false); break;
    case QAbstractSlider::SliderPageStepSub: MoveRecords(-VisibleRecordLines(), false); break;
    case QAbstractSlider::SliderPageStepAdd: MoveRecords(VisibleRecordLines(), false); break;
    case QAbstractSlider::SliderToMinimum: ds->First(); break;
    case QAbstractSlider::SliderToMaximum: ds->Last(); break;
    case QAbstractSlider::SliderMove: {
      int pos = recordBar_->sliderPosition();
      // With record numbers the thumb's place is the record to go to. Without them only the ends
      // are exact: places 1 and 3 move by one page, and 2 leaves the dataset where it is.
      if (ds->IsSequenced()) {
        int count = ds->RecordCount();
        if (pos <= 1) ds->First();
        else if (pos >= count) ds->Last();
        else ds->SetRecNo(pos);
      } else {
        switch (pos) {
          case 0: ds->First(); break;
          case 1: MoveRecords(-VisibleRecordLines(), false); break;
          case 3: MoveRecords(VisibleRecordLines(), false); break;
          case 4: ds->Last(); break;
          default: break;
        }
      }
      break;
    }
    default: break;
  }
  // The thumb goes back to where the dataset really stands, which can differ from where it was
  // dragged.
  UpdateScrollBar();
}

// ------------------------------------------------------------ data events

void TCustomVDBGrid::LinkActiveChanged() {
  // The editor closes before the selection and the layout are renewed, and an editor that is to
  // stay open comes back last, because ShowEditor refuses while a layout is running.
  if (!dataLink_->Active()) HideEditor();
  bookmarks_->SetLinkActive(dataLink_->Active());
  LayoutChanged();
  UpdateScrollBar();
  if (dataLink_->Active() && options_.Contains(dgAlwaysShowEditor)) ShowEditor();
}

void TCustomVDBGrid::DataChanged() {
  // The line count is settled before UpdateActive, which ignores an active record beyond the last
  // line.
  UpdateRowCount();
  UpdateScrollBar();
  UpdateActive();
  InvalidateEditor();
  Invalidate();
}

// A distance of 0 means the active record changed within the records shown, so moving the cell is
// enough. Any other distance puts different records on the lines: the cells are repainted, and the
// editor is hidden or shown anew on its cell.
void TCustomVDBGrid::ScrollRecords(int distance) {
  if (dataLink_->ActiveRecord() >= RecordLineCount() - titleOffset_) UpdateRowCount();
  UpdateScrollBar();
  UpdateActive();
  if (distance != 0) {
    if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
    Invalidate();
    if (options_.Contains(dgAlwaysShowEditor)) ShowEditor();
  }
}

void TCustomVDBGrid::EditingChanged() {
  if (options_.Contains(dgIndicator)) {
    // selRow_ is the line on which DrawCell last drew the active record's picture, so just that
    // indicator cell is repainted when the state changes.
    if (vertical_) InvalidateCell(selRow_, 0);
    else InvalidateCell(0, selRow_);
  }
}

void TCustomVDBGrid::RecordChanged(TField* field) {
  // No field means the whole record may have changed; with a field, only the lines of the columns
  // that show it are repainted.
  if (field == nullptr) {
    Invalidate();
  } else {
    for (int n = 0; n < columns_->Count(); ++n)
      if (columns_->Items(n)->Field() == field) InvalidateFieldLine(n + indicatorOffset_);
  }
  TField* selected = SelectedField();
  // The editor is touched only when the change concerns its field and the text differs, so that
  // typing and the cursor are not disturbed by the field's own echo.
  if ((field == nullptr || field == selected) && selected != nullptr && selected->Text() != editText_) {
    InvalidateEditor();
    if (editor_ != nullptr) editor_->deselect();
  }
}

void TCustomVDBGrid::UpdateData() {
  TField* field = SelectedField();
  if (field != nullptr) field->SetText(editText_);
}

void TCustomVDBGrid::FontChanged() {
  // The lock gathers the font changes of the columns into the single layout that EndLayout runs.
  BeginLayout();
  for (int n = 0; n < columns_->Count(); ++n) columns_->Items(n)->RefreshDefaultFont();
  EndLayout();
}

// --------------------------------------------------------------- drawing

bool TCustomVDBGrid::HighlightCell(int, int, const std::string&, TGridDrawState state) {
  // DrawCell has made the record being drawn the link's active one, so this bookmark belongs to
  // that line and not to the current record.
  if (options_.Contains(dgMultiSelect) && dataLink_->Active()) {
    int index = 0;
    TBookmarkStr current = dataLink_->DataSet()->Bookmark();
    if (!current.empty() && bookmarks_->Find(current, index)) return true;
  }
  // The current cell is highlighted only while the grid has the focus or the option keeps it
  // visible. During an update it is left out, except when whole rows are selected.
  if (state.Contains(gdSelected) && (hasFocus() || options_.Contains(dgAlwaysShowSelection)))
    return updateLock_ == 0 || options_.Contains(dgRowSelect);
  return false;
}

void TCustomVDBGrid::WriteText(TCanvas& canvas, const TRect& rect, int dx, int dy, const std::string& text,
                               TAlignment alignment) {
  // The whole cell is filled first, then the text is placed: to the right it ends 3 pixels before
  // the edge, centred text 40 wide in a cell of 100 starts at 50 - 20 = 30.
  canvas.FillRect(rect);
  if (IsExactColor(canvas.Brush().Color())) {
    int width = canvas.TextWidth(text);
    int x = rect.Left + dx;
    if (alignment == taRightJustify) x = rect.Right - width - 3;
    else if (alignment == taCenter) x = rect.Left + (rect.Width() >> 1) - (width >> 1);
    canvas.TextRect(rect, x, rect.Top + dy, text);
  }
}

std::string TCustomVDBGrid::CellText(int recordIndex, int fieldIndex) {
  if (!dataLink_->Active() || fieldIndex < 0 || fieldIndex >= columns_->Count()) return std::string();
  if (recordIndex < 0 || recordIndex >= dataLink_->RecordCount()) return std::string();
  TField* field = columns_->Items(fieldIndex)->Field();
  if (field == nullptr) return std::string();
  int saved = dataLink_->ActiveRecord();
  // Fields read from the link's active record, so it is switched for the read and put back
  // afterwards, also when reading fails. With onlyOne_ there is one line, which shows the active
  // record whatever index was asked for.
  dataLink_->SetActiveRecord(onlyOne_ ? saved : recordIndex);
  std::string text;
  try {
    text = field->DisplayText();
  } catch (...) {
    dataLink_->SetActiveRecord(saved);
    throw;
  }
  dataLink_->SetActiveRecord(saved);
  return text;
}

void TCustomVDBGrid::DrawCell(int col, int row, const TRect& cellRect, TGridDrawState state) {
  TCanvas& canvas = *Canvas();
  TRect rect = cellRect;
  if (IsLoading()) {
    canvas.Brush().SetColor(Color());
    canvas.FillRect(rect);
    return;
  }
  int recordLine = vertical_ ? col : row;
  int fieldLine = vertical_ ? row : col;
  bool fixed = state.Contains(gdFixed);
  int offset = 2;
  // Fixed cells with both kinds of grid lines are drawn one pixel smaller on each side, and the
  // text offset shrinks with them, so the text stays in the same place.
  if (fixed && options_.Contains(dgRowLines) && options_.Contains(dgColLines)) {
    offset = 1;
    rect = Rect(rect.Left + 1, rect.Top + 1, rect.Right - 1, rect.Bottom - 1);
  }
  int fieldIndex = fieldLine - indicatorOffset_;
  if (fieldIndex >= 0) {
    TColumn* column = fieldIndex < columns_->Count() ? columns_->Items(fieldIndex) : nullptr;
    if (column == nullptr) {
      canvas.Brush().SetColor(fixed ? FixedColor() : Color());
      canvas.FillRect(rect);
      return;
    }
    // Lines before titleOffset_ show the caption in the title's font and colours and need no
    // dataset.
    if (recordLine < titleOffset_) {
      canvas.Font().Assign(column->Title().Font());
      canvas.Brush().SetColor(column->Title().Color());
      WriteText(canvas, rect, offset, offset, column->Title().Caption(), column->Title().Alignment());
      return;
    }
    canvas.Font().Assign(column->Font());
    canvas.Brush().SetColor(column->Color());
    int recordIndex = onlyOne_ ? dataLink_->ActiveRecord() : recordLine - titleOffset_;
    if (!dataLink_->Active() || recordIndex >= dataLink_->RecordCount()) {
      canvas.FillRect(rect);
      return;
    }
    int saved = dataLink_->ActiveRecord();
    dataLink_->SetActiveRecord(recordIndex);
    // Puts the link back on its active record on any way out of the cell, also when a draw handler
    // throws; otherwise the dataset's fields would go on reading the drawn record.
    struct Restore {
      TGridDataLink* link;
      int record;
      ~Restore() { link->SetActiveRecord(record); }
    } restore{dataLink_.get(), saved};
    TField* field = column->Field();
    std::string text = field != nullptr ? field->DisplayText() : std::string();
    if (HighlightCell(fieldLine, recordLine, text, state)) {
      canvas.Brush().SetColor(clHighlight);
      canvas.Font().SetColor(clHighlightText);
    }
    // The default text is drawn first and the handlers run after it, so they can paint over it. At
    // that moment the link is on the drawn record and the canvas still has the cell's font and
    // colours.
    if (DefaultDrawing) WriteText(canvas, rect, 2, 2, text, column->Alignment());
    if (columns_->State() == csDefault && OnDrawDataCell) OnDrawDataCell(this, rect, field, state);
    if (OnDrawColumnCell) OnDrawColumnCell(this, rect, fieldIndex, column, state);
    if (DefaultDrawing && state.Contains(gdSelected) &&
        (options_.Contains(dgAlwaysShowSelection) || hasFocus()) && !options_.Contains(dgRowSelect) &&
        updateLock_ == 0 && hasFocus())
      canvas.DrawFocusRect(rect);
    return;
  }
  // The indicator line.
  canvas.Brush().SetColor(FixedColor());
  canvas.FillRect(rect);
  if (!dataLink_->Active()) return;
  int recordIndex = recordLine - titleOffset_;
  // An empty dataset counts as one line, so its single empty record line still gets the picture
  // for browsing or inserting.
  if (recordIndex < 0 || recordIndex >= std::max(dataLink_->RecordCount(), 1)) return;
  bool multiSelected = false;
  if (options_.Contains(dgMultiSelect) && bookmarks_->Count() > 0) {
    int saved = dataLink_->ActiveRecord();
    dataLink_->SetActiveRecord(recordIndex);
    int index = 0;
    TBookmarkStr bm = dataLink_->DataSet()->Bookmark();
    multiSelected = !bm.empty() && bookmarks_->Find(bm, index);
    dataLink_->SetActiveRecord(saved);
  }
  bool active = onlyOne_ || recordIndex == dataLink_->ActiveRecord();
  if (!active && !multiSelected) return;
  int image = 0;
  switch (dataLink_->DataSet()->State()) {
    // While browsing, a selected line shows the dot, or the arrow with a dot if it is also the
    // active one; an active line that is not selected shows the plain arrow.
    case dsBrowse: image = multiSelected ? (active ? 4 : 3) : 0; break;
    case dsEdit: image = 1; break;
    case dsInsert: image = 2; break;
    default: image = 0; break;
  }
  const QImage& picture = indicators_[static_cast<size_t>(image)];
  int y = (rect.Top + rect.Bottom - picture.height()) / 2;
  int x = vertical_ ? rect.Left + offset : rect.Right - picture.width() - offset;
  canvas.Draw(x, y, picture);
  // Remembered for EditingChanged, which repaints just this cell when the picture has to change.
  if (active) selRow_ = titleOffset_ + recordIndex;
}

bool TCustomVDBGrid::SelectCell(int, int) { return true; }

// ---------------------------------------------------------------- editing

bool TCustomVDBGrid::CanEditModify() {
  if (readOnly_ || !dataLink_->Active() || dataLink_->ReadOnly()) return false;
  TColumn* column = ColumnOfFieldLine(CurrentFieldLine());
  if (column == nullptr || column->ReadOnly()) return false;
  TField* field = column->Field();
  if (field == nullptr || !field->CanModify()) return false;
  // A blob field's text can be set only through its own handler; without one there is nothing to
  // edit.
  if (field->IsBlob() && !field->OnSetText) return false;
  dataLink_->Edit();
  // Asked after the call to Edit, since the dataset may stay out of edit state. Only on success is
  // the text marked as pending, which makes UpdateData write it later.
  bool editing = dataLink_->Editing();
  if (editing) dataLink_->Modified();
  return editing;
}

bool TCustomVDBGrid::CanEditAcceptKey(char key) {
  TField* field = SelectedField();
  return dataLink_->Active() && field != nullptr && field->IsValidChar(key);
}

void TCustomVDBGrid::SetEditText(const std::string& text) { editText_ = text; }

void TCustomVDBGrid::EditButtonClick() {
  if (OnEditButtonClick) OnEditButtonClick(this);
}

bool TCustomVDBGrid::EditorMode() const { return editor_ != nullptr && editor_->isVisible(); }

void TCustomVDBGrid::SetEditorMode(bool value) {
  if (value) ShowEditor();
  else HideEditor();
}

// Opens the editor on the current cell, creating it on first use. It needs the editing option, an
// open dataset and a cell past titles and indicator, and it does nothing during a layout, when
// lines and columns may not match.
void TCustomVDBGrid::ShowEditor() {
  if (layoutLock_ != 0 || !options_.Contains(dgEditing) || !dataLink_->Active()) return;
  if (CurrentRecordLine() < titleOffset_ || CurrentFieldLine() < indicatorOffset_) return;
  if (editor_ == nullptr) editor_ = new TVDBGridInplaceEdit(this);
  TField* field = SelectedField();
  // Set before UpdateContents, which takes the text to show from here.
  editText_ = field != nullptr ? field->Text() : std::string();
  TRect r = vertical_ ? CellRect(Col(), Row()) : CellRect(Col(), Row());
  editor_->setGeometry(ToQRect(OffsetRect(r, BorderWidth, BorderWidth)));
  editor_->setFont(ToQFont(ColumnOfFieldLine(CurrentFieldLine())->Font(), 96));
  editor_->UpdateContents();
  editor_->show();
  editor_->setFocus();
}

void TCustomVDBGrid::HideEditor() {
  if (editor_ == nullptr || !editor_->isVisible()) return;
  editor_->CloseUp(false);
  // Asked before hiding, because a hidden widget loses the focus. The grid takes it back only if
  // the editor had it, so hiding does not pull the focus from another control. The typed text
  // stays in editText_ and is not written here.
  bool hadFocus = editor_->hasFocus();
  editor_->hide();
  if (hadFocus) setFocus();
}

// Loads the field's text again and places the editor on the current cell; text typed but not yet
// written is replaced. A hidden editor is left alone, since ShowEditor loads it anyway.
void TCustomVDBGrid::InvalidateEditor() {
  if (!EditorMode()) return;
  TField* field = SelectedField();
  editText_ = field != nullptr ? field->Text() : std::string();
  TRect r = CellRect(Col(), Row());
  editor_->setGeometry(ToQRect(OffsetRect(r, BorderWidth, BorderWidth)));
  editor_->UpdateContents();
}

// ------------------------------------------------------- keys and moves

bool TCustomVDBGrid::CanModifyDataSet() {
  TDataSet* ds = dataLink_->DataSet();
  return ds != nullptr && ds->CanModify() && !readOnly_;
}

bool TCustomVDBGrid::AcquireFocus() {
  if (!acquireFocus_ || !isEnabled() || IsDesigning()) return true;
  // Focus in the editor counts as focus in the grid; taking it away would close an open list.
  if (!hasFocus() && !(editor_ != nullptr && editor_->hasFocus())) setFocus(Qt::OtherFocusReason);
  return true;
}

void TCustomVDBGrid::MoveCol(int fieldLine) {
  // Pending text is written while the old field is still selected. If the field rejects it, the
  // exception leaves the cell where it is.
  if (dataLink_->Active()) dataLink_->UpdateRecord();
  fieldLine = std::clamp(fieldLine, indicatorOffset_, std::max(indicatorOffset_, FieldLineCount() - 1));
  if (fieldLine == CurrentFieldLine()) return;
  // The flag keeps a move made inside OnColExit from raising the event again.
  if (!inColExit_) {
    inColExit_ = true;
    int before = CurrentFieldLine();
    try {
      if (OnColExit) OnColExit(this);
    } catch (...) {
      inColExit_ = false;
      throw;
    }
    inColExit_ = false;
    // The handler has moved the cell itself, and its choice stands over the one asked for.
    if (CurrentFieldLine() != before) return;
  }
  if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
  MoveCurrentTo(std::max(CurrentRecordLine(), titleOffset_), fieldLine);
  InvalidateEditor();
  if (OnColEnter) OnColEnter(this);
}

void TCustomVDBGrid::ClearSelection() {
  if (options_.Contains(dgMultiSelect)) {
    bookmarks_->Clear();
    // The next move with Shift then sets a new anchor instead of going on from the old one.
    selecting_ = false;
  }
}

void TCustomVDBGrid::MoveRecords(int distance, bool select) {
  TDataSet* ds = dataLink_->DataSet();
  if (ds == nullptr) return;
  BeginUpdate();
  try {
    bool deselect = false;
    if (options_.Contains(dgMultiSelect) && dataLink_->Active()) {
      if (select && distance != 0) {
        int direction = distance > 0 ? 1 : -1;
        if (!selecting_) {
          // The first move with Shift makes the current record the anchor and selects it, so the
          // selection includes the record it started from.
          selectionAnchor_ = ds->Bookmark();
          bookmarks_->SetCurrentRowSelected(true);
          selecting_ = true;
        } else {
          // True when the move goes back towards the anchor. With anchor 5 and records 5 to 7
          // selected, Shift+Up on 7 compares 7 with 5 as 1, the opposite of direction -1: 7 is
          // deselected and 6, already selected, stays so. This needs a comparison result of
          // exactly -1, 0 or 1.
          deselect = ds->CompareBookmarks(ds->Bookmark(), selectionAnchor_) == -direction;
        }
        if (deselect) bookmarks_->SetCurrentRowSelected(false);
      } else {
        ClearSelection();
      }
    }
    ds->MoveBy(distance);
    if (select && options_.Contains(dgMultiSelect) && dataLink_->Active() && !deselect)
      bookmarks_->SetCurrentRowSelected(true);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCustomVDBGrid::NextRow(bool select) {
  TDataSet* ds = dataLink_->DataSet();
  // A new record nobody has typed in is dropped instead of being posted by the move; at the end of
  // the dataset nothing happens, or each Down would only replace one empty record by another.
  if (ds->State() == dsInsert && !ds->Modified() && !dataLink_->IsModified()) {
    if (dataLink_->Eof()) return;
    ds->Cancel();
  } else {
    MoveRecords(1, select);
  }
  // Moving past the last record starts a new one, provided the grid may edit and the dataset can
  // be changed.
  if (dataLink_->Eof() && CanModifyDataSet() && options_.Contains(dgEditing)) ds->Append();
}

void TCustomVDBGrid::PriorRow(bool select) {
  TDataSet* ds = dataLink_->DataSet();
  // Cancelling an untouched record at the end already brings the dataset back to the record before
  // it, so no move is added.
  if (ds->State() == dsInsert && !ds->Modified() && dataLink_->Eof() && !dataLink_->IsModified())
    ds->Cancel();
  else
    MoveRecords(-1, select);
}

void TCustomVDBGrid::Tab(bool goForward) {
  TDataSet* ds = dataLink_->DataSet();
  BeginUpdate();
  try {
    int start = CurrentFieldLine();
    int line = start;
    int last = FieldLineCount() - 1;
    for (;;) {
      line += goForward ? 1 : -1;
      if (line > last) {
        MoveRecords(1, false);
        if (ds->Eof()) break;
        line = indicatorOffset_;
      } else if (line < indicatorOffset_) {
        MoveRecords(-1, false);
        if (ds->Bof()) break;
        line = last;
      }
      // Back at the starting line no column allows a stop, and without this check the walk would
      // run on through the records.
      if (line == start) break;
      bool stop = vertical_ ? TabStop(line) : TabStop(line);
      if (stop) {
        MoveCol(line);
        break;
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCustomVDBGrid::DeleteRecords() {
  TDataSet* ds = dataLink_->DataSet();
  // Checked before the question is asked, so the user is not asked about a deletion that cannot
  // happen.
  if (readOnly_ || ds == nullptr || ds->IsEmpty() || !ds->CanModify()) return;
  const char* question = bookmarks_->Count() > 1 ? SDeleteMultipleRecordsQuestion : SDeleteRecordQuestion;
  if (options_.Contains(dgConfirmDelete) && MessageDlg(question, mtConfirmation, mbOKCancel) == mrCancel) return;
  // A selection takes precedence over the current record, which is deleted only when nothing is
  // selected.
  if (bookmarks_->Count() > 0) bookmarks_->Delete();
  else ds->Delete();
}

void TCustomVDBGrid::KeyDown(TKey& key, TShiftState shift) {
  // The handler sees the key first and can use it up by setting it to 0. It is also called when no
  // dataset is open, unlike everything below.
  if (OnKeyDown) {
    OnKeyDown(this, key, shift);
    if (key == 0) return;
  }
  if (!dataLink_->Active()) return;
  TDataSet* ds = dataLink_->DataSet();
  bool ctrl = (shift & (1u << ssCtrl)) != 0;
  bool sh = (shift & (1u << ssShift)) != 0;
  bool alt = (shift & (1u << ssAlt)) != 0;
  bool rowSelect = options_.Contains(dgRowSelect);
  int active = dataLink_->ActiveRecord();
  int fieldLine = CurrentFieldLine();
  int firstField = indicatorOffset_, lastField = FieldLineCount() - 1;
  BeginUpdate();
  // Ends the update on each of the returns below and when a move throws.
  struct End {
    TCustomVDBGrid* g;
    ~End() { g->EndUpdate(); }
  } end{this};
  if (ctrl) {
    switch (key) {
      case VK_PRIOR: case VK_NEXT: case VK_UP: case VK_DOWN: case VK_HOME: case VK_END:
        ClearSelection();
        break;
      default: break;
    }
    switch (key) {
      case VK_PRIOR: MoveRecords(-active, false); break;
      case VK_NEXT: MoveRecords(dataLink_->BufferCount() - active - 1, false); break;
      case VK_UP:
        if (vertical_) MoveCol(firstField); else MoveRecords(-active, false);
        break;
      case VK_DOWN:
        if (vertical_) MoveCol(lastField); else MoveRecords(dataLink_->BufferCount() - active - 1, false);
        break;
      case VK_LEFT:
        if (vertical_) MoveRecords(-active, false); else MoveCol(firstField);
        break;
      case VK_RIGHT:
        if (vertical_) MoveRecords(dataLink_->BufferCount() - active - 1, false); else MoveCol(lastField);
        break;
      case VK_HOME: ds->First(); break;
      case VK_END: ds->Last(); break;
      case VK_DELETE: DeleteRecords(); break;
      default: break;
    }
    return;
  }
  // With a single column, or with whole rows selected, there is no field to go to, so Home and End
  // go to the first and last record instead.
  bool recordHome = FieldLineCount() - indicatorOffset_ == 1 || rowSelect;
  switch (key) {
    // Up and Down change the record in normal orientation and the field in Vertical, where Left
    // and Right change the record. With whole rows selected the field moves turn into record moves
    // too.
    case VK_UP:
      if (!vertical_) PriorRow(sh);
      else if (rowSelect) PriorRow(sh);
      else MoveCol(fieldLine - 1);
      break;
    case VK_DOWN:
      if (!vertical_) NextRow(sh);
      else if (rowSelect) NextRow(sh);
      else MoveCol(fieldLine + 1);
      break;
    case VK_LEFT:
      if (vertical_) PriorRow(sh);
      else if (rowSelect) PriorRow(false);
      else MoveCol(fieldLine - 1);
      break;
    case VK_RIGHT:
      if (vertical_) NextRow(sh);
      else if (rowSelect) NextRow(false);
      else MoveCol(fieldLine + 1);
      break;
    case VK_HOME:
      if (recordHome) { ClearSelection(); ds->First(); }
      else MoveCol(firstField);
      break;
    case VK_END:
      if (recordHome) { ClearSelection(); ds->Last(); }
      else MoveCol(lastField);
      break;
    case VK_PRIOR:
      ClearSelection();
      MoveRecords(-VisibleRecordLines(), false);
      break;
    case VK_NEXT:
      ClearSelection();
      MoveRecords(VisibleRecordLines(), false);
      break;
    case VK_INSERT:
      if (CanModifyDataSet() && options_.Contains(dgEditing)) {
        ClearSelection();
        ds->Insert();
      }
      break;
    case VK_TAB:
      if (!alt) Tab(!sh);
      break;
    case VK_ESCAPE:
      // Drops pending text, or cancels the record's edit when there is none; see
      // TGridDataLink::Reset.
      dataLink_->Reset();
      ClearSelection();
      if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
      break;
    case VK_RETURN:
      if (!options_.Contains(dgAlwaysShowEditor)) {
        // The text is written before the editor opens or closes; if it is rejected, the exception
        // leaves the editor open.
        dataLink_->UpdateRecord();
        if (EditorMode()) HideEditor();
        else ShowEditor();
      }
      break;
    case 113:  // F2
      ShowEditor();
      break;
    default: break;
  }
}

void TCustomVDBGrid::keyPressEvent(QKeyEvent* event) {
  TKey vk = VirtualKeyOf(*event);
  std::string text = FromQString(event->text());
  bool character = text.size() == 1 && static_cast<unsigned char>(text[0]) >= 32 &&
                   !(event->modifiers() & Qt::ControlModifier);
  GuardedCall([&] {
    // A blank does not open the editor but goes on to KeyDown, as does a character when editing is
    // off or no dataset is open.
    if (character && vk != VK_SPACE + 0 && options_.Contains(dgEditing) && dataLink_->Active()) {
      // A typed character opens the editor with it.
      if (!CanEditAcceptKey(text[0])) {
        MessageBeep();
        return;
      }
      // The dataset enters edit state before the editor appears, so a record that cannot be
      // changed does not open one.
      if (!CanEditModify()) return;
      ShowEditor();
      if (editor_ != nullptr && editor_->isVisible()) {
        // The typed character replaces the old text. Setting it from code raises no textEdited, so
        // the grid's copy is set on the next line by hand.
        editor_->setText(ToQString(text));
        SetEditText(text);
      }
      return;
    }
    if (vk != 0) KeyDown(vk, ShiftStateOf(event->modifiers()));
  });
}

void TCustomVDBGrid::mousePressEvent(QMouseEvent* event) {
  if (!AcquireFocus()) return;
  if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
  // The base grid counts cell coordinates from inside the border, the event from the widget's
  // edge.
  QPoint p = event->position().toPoint() - QPoint(BorderWidth, BorderWidth);
  TGridCoord cell = MouseCoord(p.x(), p.y());
  int index = -1;
  const bool onEdge = event->button() == Qt::LeftButton && SizingStateAt(p.x(), p.y(), index) != gsNormal;
  if (cell.X < 0 && !onEdge) return;
  int recordLine = vertical_ ? cell.X : cell.Y;
  int fieldLine = vertical_ ? cell.Y : cell.X;
  GuardedCall([&] {
    if (OnMouseDown)
      OnMouseDown(this, MouseButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()),
                  p.x(), p.y());
    // On a line's edge, or on the titles with dgColumnResize, the lines are
    // sized or moved; pending editor text is written first.
    if (onEdge || (event->button() == Qt::LeftButton && cell.X >= 0 && recordLine < titleOffset_ &&
                   options_.Contains(dgColumnResize))) {
      if (dataLink_->Active()) dataLink_->UpdateRecord();
      BeginLineDrag(p.x(), p.y());
      return;
    }
    if (!dataLink_->Active()) return;
    if (event->button() == Qt::LeftButton) BeginSelecting();
    BeginUpdate();
    struct End {
      TCustomVDBGrid* g;
      ~End() { g->EndUpdate(); }
    } end{this};
    // Asked before the editor hides and the cell moves: only a click on the cell that was already
    // current opens the editor, unless the editor is always shown.
    bool wasCurrent = recordLine == CurrentRecordLine() && fieldLine == CurrentFieldLine();
    HideEditor();
    if (recordLine >= titleOffset_ && recordLine != CurrentRecordLine() && !onlyOne_)
      dataLink_->DataSet()->MoveBy(recordLine - CurrentRecordLine());
    if (fieldLine >= indicatorOffset_) MoveCol(fieldLine);
    if (options_.Contains(dgMultiSelect)) {
      // A click ends a selection made with Shift. With Ctrl the clicked record changes its state
      // and the others keep theirs; without it, it becomes the only selected one.
      selecting_ = false;
      if (event->modifiers() & Qt::ControlModifier) {
        bookmarks_->SetCurrentRowSelected(!bookmarks_->CurrentRowSelected());
      } else {
        bookmarks_->Clear();
        bookmarks_->SetCurrentRowSelected(true);
      }
    }
    if (event->button() == Qt::LeftButton && recordLine >= titleOffset_ &&
        (wasCurrent || options_.Contains(dgAlwaysShowEditor))) {
      updateLock_ = 0;
      ShowEditor();
    }
  });
}

void TCustomVDBGrid::mouseReleaseEvent(QMouseEvent* event) {
  // Read before the base class handles the release, which ends the sizing; letting go after sizing
  // a line is not a click on a title or cell.
  const bool sized = GridState() == gsColSizing || GridState() == gsRowSizing;
  TCustomGrid::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || sized) return;
  QPoint p = event->position().toPoint() - QPoint(BorderWidth, BorderWidth);
  TGridCoord cell = MouseCoord(p.x(), p.y());
  if (cell.X < 0) return;
  int recordLine = vertical_ ? cell.X : cell.Y;
  int fieldLine = vertical_ ? cell.Y : cell.X;
  if (fieldLine < indicatorOffset_ || recordLine < 0) return;
  GuardedCall([&] {
    if (recordLine < titleOffset_) {
      if (OnTitleClick) OnTitleClick(ColumnOfFieldLine(fieldLine));
    } else if (OnCellClick) {
      OnCellClick(ColumnOfFieldLine(CurrentFieldLine()));
    }
  });
}

void TCustomVDBGrid::ColumnMoved(int fromIndex, int toIndex) {
  // Only moves along the field axis change the columns: grid columns here, grid rows in RowMoved
  // below.
  if (!vertical_) FieldLineMoved(fromIndex, toIndex);
}

void TCustomVDBGrid::RowMoved(int fromIndex, int toIndex) {
  if (vertical_) FieldLineMoved(fromIndex, toIndex);
}

void TCustomVDBGrid::TimedScroll(TGridScrollDirections directions) {
  // Records scroll up and down in both orientations; sideways is the
  // platform's.
  if (!dataLink_->Active()) return;
  TDataSet* ds = dataLink_->DataSet();
  // The same distance a single step on the record bar takes: to the edge of the records shown and
  // one further, so the view scrolls by one.
  if (directions.Contains(sdUp)) ds->MoveBy(-(dataLink_->ActiveRecord() + 1));
  if (directions.Contains(sdDown)) ds->MoveBy(dataLink_->RecordCount() - dataLink_->ActiveRecord());
  directions = directions - sdUp - sdDown;
  if (vertical_) {
    // Sideways are the record columns, which the platform does not scroll.
    TCustomGrid::TimedScroll(directions);
    return;
  }
  // Sideways are the field lines: the platform's step of one line towards
  // the mouse, taken through MoveCol so the column's exit and enter events
  // and the editor follow; keeping the line in view scrolls.
  if (directions.Contains(sdLeft) && CurrentFieldLine() > indicatorOffset_) MoveCol(CurrentFieldLine() - 1);
  if (directions.Contains(sdRight) && CurrentFieldLine() < FieldLineCount() - 1) MoveCol(CurrentFieldLine() + 1);
}

void TCustomVDBGrid::FieldLineMoved(int fromIndex, int toIndex) {
  int from = fromIndex - indicatorOffset_, to = toIndex - indicatorOffset_;
  if (from < 0 || from >= columns_->Count()) return;
  columns_->Items(from)->SetIndex(to);
  if (OnColumnMoved) OnColumnMoved(this, from, to);
}

void TCustomVDBGrid::ColWidthsChanged() {
  if (!(dataLink_->Active() || columns_->State() == csCustomized)) return;
  // Widths the user dragged are handed to the columns. During a layout the lock is not to be had,
  // so widths the layout itself sets do not come back here as assigned ones; held here, it also
  // turns the many SetWidth calls into one layout.
  if (!AcquireLayoutLock()) return;
  for (int k = 0; k < columns_->Count(); ++k)
    columns_->Items(k)->SetWidth(vertical_ ? DefaultColWidth() : ColWidths(k + indicatorOffset_));
  EndLayout();
}

void TCustomVDBGrid::focusOutEvent(QFocusEvent* event) {
  TCustomGrid::focusOutEvent(event);
  // Focus that went to the editor or another child has not left the grid, so nothing is posted or
  // cancelled for it.
  if (editor_ != nullptr && editor_->hasFocus()) return;
  if (!dataLink_->Active() || fromEditor_) return;
  // Leaving the grid: a new record left empty goes, else pending text is
  // written; a failure brings the focus back and is reported.
  QWidget* next = QApplication::focusWidget();
  if (next == editor_ || (next != nullptr && isAncestorOf(next))) return;
  GuardedCall([&] {
    TDataSet* ds = dataLink_->DataSet();
    try {
      if (options_.Contains(dgCancelOnExit) && ds->State() == dsInsert && !ds->Modified() &&
          !dataLink_->IsModified())
        ds->Cancel();
      else
        dataLink_->UpdateRecord();
    } catch (...) {
      // The focus returns before the exception goes on, so the user is back at the record that
      // needs correcting when the message appears.
      setFocus();
      throw;
    }
  });
}

void TCustomVDBGrid::resizeEvent(QResizeEvent* event) {
  TCustomGrid::resizeEvent(event);
  PlaceScrollBar();
  // During an update the lines are left alone, since changing their number would interfere with
  // the work in progress.
  if (updateLock_ == 0) GuardedCall([this] { UpdateRowCount(); UpdateScrollBar(); });
}

void TCustomVDBGrid::showEvent(QShowEvent* event) {
  TCustomGrid::showEvent(event);
  GuardedCall([this] {
    // On showing, the room for records is measured again, and the lines, the widths, the current
    // cell and the bar are brought in line with it in that order.
    UpdateRowCount();
    SetColumnAttributes();
    UpdateActive();
    UpdateScrollBar();
  });
}

}  // namespace DBVGrids
