/*
 * Runs a Qt list view over a model that stores just a row count, so painting, selection and events
 * all work by row number. The delegate fills a row's background from the palette, then passes the
 * canvas to OnDrawItem. Count changes go through the model's reset and removal notices, which keep
 * the view and its selection in step. OnKeyDown runs before the view handles a key, the click
 * handlers after it.
 */
#include "platform/ui/drawlist.h"

#include <QAbstractListModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "platform/ui/application.h"

// Rows without data: the owner draws them.
class TDrawListBox::Model : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : count_; }
  QVariant data(const QModelIndex&, int) const override { return {}; }
  void SetCount(int count) {
    // The reset also drops the view's current row, so ItemIndex is -1 afterwards, even when the
    // count stays the same.
    beginResetModel();
    count_ = count < 0 ? 0 : count;
    endResetModel();
  }
  void Remove(int row) {
    // The range is inclusive, so (row, row) is one row, and the count must drop between the two
    // calls. Removing row 2 of 5 leaves 4, and old row 3 becomes row 2.
    beginRemoveRows({}, row, row);
    --count_;
    endRemoveRows();
  }
  int count_ = 0;
};

class TDrawListBox::Delegate : public QStyledItemDelegate {
 public:
  explicit Delegate(TDrawListBox* box) : QStyledItemDelegate(box), box_(box) {}
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(1, box_->itemHeight_);
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The view paints its rows with one painter, so a handler's pen or font changes must not reach
    // the next row.
    painter->save();
    TCanvas canvas(painter);
    TOwnerDrawState state;
    bool selected = option.state & QStyle::State_Selected;
    if (selected) state.Include(odSelected);
    if (option.state & QStyle::State_HasFocus) state.Include(odFocus);
    const QPalette& pal = option.palette;
    canvas.Brush().SetColor(FromQColor(selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base)));
    canvas.Font().SetColor(FromQColor(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text)));
    TRect rect = FromQRect(option.rect);
    canvas.FillRect(rect);
    if (box_->OnDrawItem) {
      const int row = index.row();
      GuardedCall([&] { box_->OnDrawItem(box_, row, canvas, rect, state); });
    }
    painter->restore();
  }

 private:
  TDrawListBox* box_;
};

TDrawListBox::TDrawListBox(QWidget* parent, const std::string& name, int itemHeight)
    : QListView(parent), TComponent(nullptr), model_(new Model(this)), itemHeight_(itemHeight) {
  SetName(name);
  setModel(model_);
  setItemDelegate(new Delegate(this));
  // The view may measure one row and reuse its size for the rest, which holds because sizeHint
  // ignores the index.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

TDrawListBox::~TDrawListBox() = default;

void TDrawListBox::SetName(const std::string& name) {
  if (name.empty()) return;
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

int TDrawListBox::Count() const { return model_->count_; }
void TDrawListBox::SetCount(int count) { model_->SetCount(count); }
void TDrawListBox::DeleteRow(int index) { model_->Remove(index); }

int TDrawListBox::ItemIndex() const {
  QModelIndex current = currentIndex();
  return current.isValid() ? current.row() : -1;
}

void TDrawListBox::SetItemIndex(int index) {
  if (index < 0 || index >= Count()) {
    clearSelection();
    // Clearing the selection alone would leave a current row for ItemIndex to return.
    setCurrentIndex(QModelIndex());
    return;
  }
  setCurrentIndex(model_->index(index));
  // With multiple selection, setCurrentIndex lets held modifier keys affect what is selected; this
  // leaves the one row whatever is held.
  selectionModel()->select(model_->index(index), QItemSelectionModel::ClearAndSelect);
  scrollTo(model_->index(index));
}

void TDrawListBox::SetMultiSelect(bool on) {
  setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

bool TDrawListBox::Selected(int index) const {
  return index >= 0 && index < Count() && selectionModel()->isSelected(model_->index(index));
}

void TDrawListBox::SetSelected(int index, bool on) {
  if (index < 0 || index >= Count()) return;
  selectionModel()->select(model_->index(index), on ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

int TDrawListBox::SelCount() const { return static_cast<int>(selectionModel()->selectedIndexes().size()); }

void TDrawListBox::Invalidate() { viewport()->update(); }

void TDrawListBox::mouseReleaseEvent(QMouseEvent* event) {
  QListView::mouseReleaseEvent(event);
  // The row under the release counts, not the one pressed. A double click raises OnClick,
  // OnDblClick, then OnClick again for the second release.
  if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid() && OnClick)
    GuardedCall([this] { OnClick(this); });
}

void TDrawListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  QListView::mouseDoubleClickEvent(event);
  if (OnDblClick) GuardedCall([this] { OnDblClick(this); });
}

void TDrawListBox::keyPressEvent(QKeyEvent* event) {
  TKey vk = VirtualKeyOf(*event);
  if (OnKeyDown && vk) {
    TKey k = vk;
    GuardedCall([&] { OnKeyDown(this, k, ShiftStateOf(event->modifiers())); });
    // A handler that sets the key to 0 swallows it, and the view never sees it.
    if (k == 0) return;
  }
  // Taken after OnKeyDown, so a row change made by that handler raises no OnClick here. Down from
  // row 2 to 3 does; Down on the last row does not.
  int before = ItemIndex();
  QListView::keyPressEvent(event);
  if (ItemIndex() != before && OnClick) GuardedCall([this] { OnClick(this); });
}
