/*
 * Draws and drives a scrollable list that can show its items as a report with columns, as a plain
 * list or as icons. It keeps each item's state flags and state image index itself and asks hooks
 * such as GetItemText and GetItemImage for the contents. Mouse and keys mostly end in MoveFocus,
 * which changes flags through SetItemState, where a hook can refuse the change and another hears
 * of it. Painting and hit testing both take their cells from ItemRect, counted from topIndex_,
 * which follows the vertical scroll bar unless OwnerScrolls leaves scrolling to the hooks. Column
 * widths and captions are kept in columns_ and mirrored into a header view, whose visual order
 * decides where each column is drawn.
 */
#include "platform/ui/listwindow.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>
#include <algorithm>

#include "platform/ui/application.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

// ------------------------------------------------------------- image list

void TListImageList::SetSize(int width, int height) {
  // The stored images were scaled to the old size, so they are dropped: set the size first, then
  // add the images.
  width_ = width;
  height_ = height;
  images_.clear();
}

int TListImageList::Add(const QImage& image) {
  // Scaling stretches to the exact list size without keeping proportions: a 32 by 16 image becomes
  // 16 by 16 in a 16 by 16 list.
  images_.push_back(image.scaled(width_, height_));
  return Count() - 1;
}

void TListImageList::Replace(int index, const QImage& image) {
  if (index >= 0 && index < Count()) images_[static_cast<size_t>(index)] = image.scaled(width_, height_);
}

void TListImageList::Delete(int index) {
  // Later images move down by one, so an image index held elsewhere that lies above this one then
  // names the next image.
  if (index >= 0 && index < Count()) images_.erase(images_.begin() + index);
}

void TListImageList::Insert(int index, const QImage& image) {
  // An index equal to Count() appends; a negative one inserts at the front.
  index = std::clamp(index, 0, Count());
  images_.insert(images_.begin() + index, image.scaled(width_, height_));
}

// ------------------------------------------------------------ list window

TListWindow::TListWindow(QWidget* parent, const std::string& name)
    : QAbstractScrollArea(parent), TComponent(nullptr) {
  if (!name.empty()) SetName(name);
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  // Without tracking, moves arrive only while a button is down, which is enough to start a drag.
  // Hovering needs more, so SetTrackSelect switches tracking on.
  viewport()->setMouseTracking(false);
  headerModel_ = new QStandardItemModel(this);
  header_ = new QHeaderView(Qt::Horizontal, this);
  header_->setModel(headerModel_);
  header_->setSectionsClickable(true);
  header_->setStretchLastSection(false);
  header_->hide();
  connect(header_, &QHeaderView::sectionClicked, this,
          [this](int section) { GuardedCall([&] { HeaderClicked(section); }); });
  connect(header_, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
    // DeleteColumn shortens columns_ before the header's model, so for a moment the header can
    // have a section that columns_ lacks; hence the bound check.
    if (section < ColumnCount()) columns_[static_cast<size_t>(section)].Width = size;
    viewport()->update();
  });
  connect(header_, &QHeaderView::sectionMoved, this, [this] { viewport()->update(); });
  hoverTimer_ = new QTimer(this);
  hoverTimer_->setSingleShot(true);
  connect(hoverTimer_, &QTimer::timeout, this, [this] {
    // Items may have been deleted while the timer ran, so the index is checked again. Passing 0 as
    // the shift state makes resting on an item act like a plain click.
    if (trackSelect_ && hotItem_ >= 0 && hotItem_ < ItemCount()) GuardedCall([&] { MoveFocus(hotItem_, 0); });
  });
  // actionTriggered reports the user's actions on the bar but not setValue, so code that positions
  // the bar does not come back through ScrollAction.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
    if (OwnerScrolls(Qt::Vertical)) GuardedCall([&] { ScrollAction(Qt::Vertical, action); });
  });
  connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
    if (OwnerScrolls(Qt::Horizontal)) GuardedCall([&] { ScrollAction(Qt::Horizontal, action); });
  });
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

TListWindow::~TListWindow() = default;

void TListWindow::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

void TListWindow::SetWindowViewStyle(TViewStyle style) {
  viewStyle_ = style;
  // Views differ in how many items fit, so the scroll position starts over. The header is laid out
  // before the bars because it takes height from the viewport that ItemsPerPage measures.
  topIndex_ = 0;
  LayoutHeader();
  UpdateOwnScrollBars();
  viewport()->update();
}

void TListWindow::SetWindowArrangement(TIconArrangement a) {
  arrangement_ = a;
  viewport()->update();
}

void TListWindow::SetCheckBoxes(bool on) {
  checkBoxes_ = on;
  // Check marks are cleared whether the boxes go on or off. The flags are written directly, so
  // neither ItemChanging nor ItemChanged is called.
  for (Item& item : items_) item.state &= ~lvisChecked;
  viewport()->update();
}

void TListWindow::SetTrackSelect(bool on) {
  trackSelect_ = on;
  viewport()->setMouseTracking(on);
  if (!on) {
    // Drops a hover still waiting, so that it cannot move the focus after tracking was switched
    // off.
    hoverTimer_->stop();
    hotItem_ = -1;
  }
}

bool TListWindow::HeaderDragDrop() const { return header_->sectionsMovable(); }

void TListWindow::SetHeaderDragDrop(bool on) { header_->setSectionsMovable(on); }

// Answers what was asked for, not what is on screen: outside the report view the header stays
// hidden and the wish is kept for later.
bool TListWindow::HeaderVisible() const { return headerWanted_; }

void TListWindow::SetHeaderVisible(bool on) {
  headerWanted_ = on;
  LayoutHeader();
}

void TListWindow::LayoutHeader() {
  bool show = viewStyle_ == vsReport && headerWanted_;
  header_->setVisible(show);
  int height = show ? header_->sizeHint().height() : 0;
  // The header is a child of the list, not of the viewport, and sits in the viewport's top margin.
  // The margin must be set before the geometry is read: with a 24 pixel header the viewport moves
  // down by 24, and the header goes 24 above its top.
  setViewportMargins(0, height, 0, 0);
  QRect r = viewport()->geometry();
  header_->setGeometry(r.left(), r.top() - height, r.width(), height);
}

// ------------------------------------------------------------------ items

void TListWindow::InsertItem(int index) {
  // An index past the end appends. Flags are stored in the items, so focus and selection stay with
  // the same items when others shift.
  index = std::clamp(index, 0, ItemCount());
  items_.insert(items_.begin() + index, Item{});
  // With redraw off, the bar and the repaint wait for SetRedraw(true), so a long run of inserts
  // pays for them once.
  if (redraw_) {
    UpdateOwnScrollBars();
    viewport()->update();
  }
}

void TListWindow::DeleteItem(int index) {
  if (index < 0 || index >= ItemCount()) return;
  // The item's flags go with it and no ItemChanged is sent. After the focused item is deleted,
  // FocusedItem answers -1.
  items_.erase(items_.begin() + index);
  if (redraw_) {
    UpdateOwnScrollBars();
    viewport()->update();
  }
}

void TListWindow::DeleteAllItems() {
  items_.clear();
  // The scroll position, the anchor and the hot item are indexes into the list just emptied, so
  // they are reset with it.
  topIndex_ = 0;
  anchor_ = -1;
  hotItem_ = -1;
  hoverTimer_->stop();
  UpdateOwnScrollBars();
  viewport()->update();
}

unsigned TListWindow::ItemState(int index) const {
  return index >= 0 && index < ItemCount() ? items_[static_cast<size_t>(index)].state : 0;
}

void TListWindow::SetItemState(int index, unsigned state, unsigned mask) {
  // A negative index means all items. Each goes through its own ItemChanging and ItemChanged.
  if (index < 0) {
    for (int n = 0; n < ItemCount(); ++n) SetItemState(n, state, mask);
    return;
  }
  if (index >= ItemCount()) return;
  unsigned old = items_[static_cast<size_t>(index)].state;
  // Only bits in mask change. For an item that is focused, state 0 with mask lvisSelected clears
  // the selection and keeps the focus.
  unsigned now = (old & ~mask) | (state & mask);
  // Setting what is already set notifies nobody, which lets MoveFocus run over the whole list and
  // report real changes only.
  if (now == old) return;
  // Asked before other items are touched, so a refusal leaves the previous focus and selection in
  // place.
  if (!ItemChanging(index, old, now)) return;
  // One focused item at a time.
  if ((now & lvisFocused) && !(old & lvisFocused))
    for (int n = 0; n < ItemCount(); ++n)
      if (n != index && (items_[static_cast<size_t>(n)].state & lvisFocused)) SetItemState(n, 0, lvisFocused);
  // One selected item without multi-selection.
  if (!multiSelect_ && (now & lvisSelected) && !(old & lvisSelected))
    for (int n = 0; n < ItemCount(); ++n)
      if (n != index && (items_[static_cast<size_t>(n)].state & lvisSelected)) SetItemState(n, 0, lvisSelected);
  // Written after the other items have given up the flag. Their ItemChanged calls therefore come
  // first, and during them this item still shows its old flags.
  items_[static_cast<size_t>(index)].state = now;
  if (redraw_) viewport()->update();
  ItemChanged(index, old, now);
}

int TListWindow::StateIndex(int index) const {
  return index >= 0 && index < ItemCount() ? items_[static_cast<size_t>(index)].stateIndex : -1;
}

void TListWindow::SetStateIndex(int index, int stateIndex) {
  if (index < 0 || index >= ItemCount()) return;
  items_[static_cast<size_t>(index)].stateIndex = stateIndex;
  if (redraw_) viewport()->update();
}

int TListWindow::FocusedItem() const {
  // The focus exists only as a flag on an item, so there is no separate index to adjust when items
  // are inserted or deleted.
  for (int n = 0; n < ItemCount(); ++n)
    if (items_[static_cast<size_t>(n)].state & lvisFocused) return n;
  return -1;
}

int TListWindow::SelectedCount() const {
  int count = 0;
  for (const Item& item : items_)
    if (item.state & lvisSelected) ++count;
  return count;
}

void TListWindow::SetRedraw(bool on) {
  // Calls do not nest: one call with true ends any number of calls with false, and then catches up
  // on the bar and the repaint.
  redraw_ = on;
  viewport()->setUpdatesEnabled(on);
  if (on) {
    UpdateOwnScrollBars();
    viewport()->update();
  }
}

// ----------------------------------------------------------------- layout

int TListWindow::RowHeight() const {
  QFontMetrics metrics(ToQFont(font_, 96));
  // A text height of 13 gives 16; with small images 16 high the row becomes 17. The floor of 16
  // leaves room for the 13 pixel check box and keeps the division in ItemsPerPage valid.
  int height = metrics.height() + 3;
  if (smallImages_ != nullptr) height = std::max(height, smallImages_->Height() + 1);
  return std::max(height, 16);
}

TPoint TListWindow::CellSize() const {
  QFontMetrics metrics(ToQFont(font_, 96));
  if (viewStyle_ == vsIcon) {
    int w = normalImages_ != nullptr ? normalImages_->Width() : 32;
    int h = normalImages_ != nullptr ? normalImages_->Height() : 32;
    // Room for the image and two lines of label. With 32 by 32 images and a text height of 13 the
    // cell is 75 wide (48 is below the minimum) and 32 + 26 + 10 = 68 high.
    return {std::max(w + 16, 75), h + 2 * metrics.height() + 10};
  }
  // Small icons and the list: one line of text beside a small image.
  return {150, RowHeight()};
}

int TListWindow::ItemsPerLine() const {
  int w = viewport()->width(), h = viewport()->height();
  TPoint cell = CellSize();
  // A line is the run along which the index grows by one: a column in the list view and in
  // left-arranged icons, a row in top-arranged ones. A viewport 400 wide with cells of 75 holds 5
  // per row. The result is at least 1 because ItemRect divides by it.
  switch (viewStyle_) {
    case vsReport: return 1;
    case vsList: return std::max(1, h / std::max(1, cell.y));
    default:
      if (arrangement_ == iaTop) return std::max(1, w / std::max(1, cell.x));
      return std::max(1, h / std::max(1, cell.y));
  }
}

int TListWindow::ItemsPerPage() const {
  int w = viewport()->width(), h = viewport()->height();
  TPoint cell = CellSize();
  switch (viewStyle_) {
    // Counts whole rows only, so a very low viewport gives 0. Callers that use the result as a
    // step or a page raise it to 1.
    case vsReport: return std::max(0, h / RowHeight());
    case vsList: return ItemsPerLine() * std::max(1, w / std::max(1, cell.x));
    default:
      if (arrangement_ == iaTop) return ItemsPerLine() * std::max(1, h / std::max(1, cell.y));
      return ItemsPerLine() * std::max(1, w / std::max(1, cell.x));
  }
}

TRect TListWindow::ItemRect(int index) const {
  // Positions count from the first item shown, so the same index gets another rectangle after
  // scrolling.
  int n = index - topIndex_;
  if (viewStyle_ == vsReport) {
    int width = 0;
    for (const TListColumnInfo& c : columns_) width += c.Width;
    // A row is at least as wide as the viewport, so with full row selection a click to the right
    // of the last column still hits the item.
    width = std::max(width, viewport()->width());
    return Bounds(-horizontalScrollBar()->value(), n * RowHeight(), width, RowHeight());
  }
  TPoint cell = CellSize();
  int line = ItemsPerLine();
  // With 5 per line, the item 7 places after the top one gets major 1 and minor 2. Cells of 75 by
  // 68 put it at 150, 68 when rows fill first and at 75, 136 when columns do.
  int major = n / line, minor = n % line;
  bool columnsFirst = viewStyle_ == vsList || arrangement_ == iaLeft;
  if (columnsFirst) return Bounds(major * cell.x, minor * cell.y, cell.x, cell.y);
  return Bounds(minor * cell.x, major * cell.y, cell.x, cell.y);
}

TRect TListWindow::SubItemRect(int index, int column) const {
  TRect r = ItemRect(index);
  if (viewStyle_ != vsReport || column < 0 || column >= ColumnCount()) return r;
  int left = r.Left;
  // The user may have dragged columns into another order, so widths are added up in visual order
  // until the wanted column turns up. With widths 100 and 50 and column 1 moved to the front,
  // column 0 starts at 50.
  for (int visual = 0; visual < ColumnCount(); ++visual) {
    int logical = header_->logicalIndex(visual);
    if (logical < 0) logical = visual;
    if (logical == column) return Rect(left, r.Top, left + ColumnWidth(logical), r.Bottom);
    left += ColumnWidth(logical);
  }
  return r;
}

int TListWindow::ItemAt(int x, int y) const {
  for (int n = topIndex_; n < ItemCount(); ++n) {
    // Without full row selection only the first column's cell counts as the item in a report; a
    // click on another column finds nothing.
    TRect r = viewStyle_ == vsReport && !fullRowSelect_ ? SubItemRect(n, 0) : ItemRect(n);
    if (r.Top > viewport()->height() && r.Left > viewport()->width()) break;
    if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return n;
  }
  return -1;
}

void TListWindow::EnsureVisible(int index) {
  if (index < 0 || index >= ItemCount() || OwnerScrolls(Qt::Vertical)) return;
  int page = std::max(1, ItemsPerPage());
  // Scrolls no further than needed. With a page of 10 and topIndex_ 0, index 12 gives topIndex_ 3,
  // which makes it the last item on the page.
  if (index < topIndex_) topIndex_ = index;
  else if (index >= topIndex_ + page) topIndex_ = index - page + 1;
  UpdateOwnScrollBars();
  viewport()->update();
}

// The range is ignored: the whole viewport is repainted.
void TListWindow::RedrawItems(int, int) { viewport()->update(); }

void TListWindow::UpdateOwnScrollBars() {
  if (OwnerScrolls(Qt::Vertical)) return;
  QScrollBar* bar = verticalScrollBar();
  int page = std::max(1, ItemsPerPage());
  // A changed bar value comes back through scrollContentsBy, which writes topIndex_. Blocking the
  // signals keeps setRange from overwriting topIndex_ before setValue has used it.
  QSignalBlocker block(bar);
  // The bar counts items, not pixels: 25 items with a page of 10 give a range of 0 to 15.
  bar->setRange(0, std::max(0, ItemCount() - page));
  bar->setPageStep(page);
  bar->setValue(topIndex_);
}

void TListWindow::scrollContentsBy(int dx, int) {
  if (dx != 0) {
    LayoutHeader();
    // The horizontal bar counts pixels. ItemRect shifts the rows by the same value, so captions
    // stay above their columns.
    header_->setOffset(horizontalScrollBar()->value());
  }
  if (!OwnerScrolls(Qt::Vertical)) topIndex_ = verticalScrollBar()->value();
  viewport()->update();
}

void TListWindow::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The header goes first, since it changes the viewport height from which the page size is taken.
  LayoutHeader();
  UpdateOwnScrollBars();
}

// ---------------------------------------------------------------- columns

void TListWindow::InsertColumn(int index, const TListColumnInfo& info) {
  index = std::clamp(index, 0, ColumnCount());
  // Both columns_ and the header's model must have the new column before SetColumn runs, as it
  // checks its index against the first and resizes a section made by the second.
  columns_.insert(columns_.begin() + index, info);
  headerModel_->insertColumn(index);
  SetColumn(index, info);
}

void TListWindow::DeleteColumn(int index) {
  if (index < 0 || index >= ColumnCount()) return;
  columns_.erase(columns_.begin() + index);
  headerModel_->removeColumn(index);
  viewport()->update();
}

void TListWindow::SetColumn(int index, const TListColumnInfo& info) {
  if (index < 0 || index >= ColumnCount()) return;
  columns_[static_cast<size_t>(index)] = info;
  auto* item = new QStandardItem(ToQString(info.Caption));
  Qt::Alignment align = info.Alignment == taRightJustify ? Qt::AlignRight
                        : info.Alignment == taCenter     ? Qt::AlignHCenter
                                                         : Qt::AlignLeft;
  item->setTextAlignment(align | Qt::AlignVCenter);
  if (!info.Bitmap.isNull()) item->setIcon(QIcon(QPixmap::fromImage(info.Bitmap)));
  // The model takes ownership of the item.
  headerModel_->setHorizontalHeaderItem(index, item);
  // If the size changes, the sectionResized handler runs at once and writes into columns_, which
  // must therefore hold this column already.
  header_->resizeSection(index, info.Width);
  viewport()->update();
}

TListColumnInfo TListWindow::Column(int index) const {
  return index >= 0 && index < ColumnCount() ? columns_[static_cast<size_t>(index)] : TListColumnInfo{};
}

int TListWindow::ColumnWidth(int index) const {
  return index >= 0 && index < ColumnCount() ? columns_[static_cast<size_t>(index)].Width : 0;
}

void TListWindow::HeaderClicked(int section) { ColumnClicked(section); }

// ---------------------------------------------------------- notifications

int TListWindow::GetItemImage(int, int) { return -1; }
// The base answers let everything happen: item changes, label edits and typed characters are
// accepted, and the plain notifications do nothing.
bool TListWindow::ItemChanging(int, unsigned, unsigned) { return true; }
void TListWindow::ItemChanged(int, unsigned, unsigned) {}
bool TListWindow::BeginLabelEdit(int, std::string&, int&) { return true; }
void TListWindow::EndLabelEditNotify(int, const std::string*) {}
bool TListWindow::LabelEditChar(char) { return true; }
void TListWindow::BeginDrag(int, const QPoint&) {}
void TListWindow::ColumnClicked(int) {}
void TListWindow::ItemClick(int) {}
void TListWindow::ItemRightClick(int, const QPoint&) {}
void TListWindow::CustomDrawItem(int, TFont&, TColor&, TColor&) {}
void TListWindow::ScrollAction(Qt::Orientation, int) {}
// The key is passed by reference: setting it to 0 here stops keyPressEvent from acting on it.
void TListWindow::KeyDown(TKey&, TShiftState) {}

// ------------------------------------------------------------ label edit

void TListWindow::EditLabel(int index) {
  if (!editLabels_ || index < 0 || index >= ItemCount()) return;
  std::string text;
  int maxLength = 0;
  // The hook supplies the text to edit and may set a length limit, or refuse the edit.
  if (!BeginLabelEdit(index, text, maxLength)) return;
  if (labelEditor_ == nullptr) {
    // Made at the first edit and then reused. As a child of the viewport it can take ItemRect's
    // coordinates directly.
    labelEditor_ = new QLineEdit(viewport());
    labelEditor_->setObjectName("LabelEditor");
    labelEditor_->installEventFilter(this);
  }
  editItem_ = index;
  TRect r = ItemRect(index);
  int width = viewStyle_ == vsReport ? ColumnWidth(0) : r.Width();
  labelEditor_->setGeometry(r.Left, r.Top, std::max(width, 40), r.Height());
  // A limit left from an earlier edit would cut the new text, so it is set each time, before the
  // text; 0 means no particular limit.
  if (maxLength > 0) labelEditor_->setMaxLength(maxLength);
  else labelEditor_->setMaxLength(32767);
  labelEditor_->setText(ToQString(text));
  labelEditor_->selectAll();
  labelEditor_->show();
  labelEditor_->setFocus();
}

void TListWindow::EndLabelEdit(bool accept) {
  if (labelEditor_ == nullptr || editItem_ < 0) return;
  int item = editItem_;
  // Cleared before the editor is hidden: hiding it or moving the focus sends FocusOut, which
  // eventFilter would otherwise take as a second, accepting end of the same edit.
  editItem_ = -1;
  std::string text = FromQString(labelEditor_->text());
  labelEditor_->hide();
  setFocus();
  // A null text tells the hook that the edit was cancelled, or that the item's index no longer
  // exists.
  EndLabelEditNotify(item, accept && item < ItemCount() ? &text : nullptr);
  viewport()->update();
}

bool TListWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == labelEditor_ && labelEditor_ != nullptr) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        GuardedCall([&] { EndLabelEdit(true); });
        return true;
      }
      if (key->key() == Qt::Key_Escape) {
        GuardedCall([&] { EndLabelEdit(false); });
        return true;
      }
      std::string text = FromQString(key->text());
      // Only single printable characters and backspace (8) are offered to LabelEditChar. Keys
      // without text, such as the arrows, go straight to the editor.
      if (text.size() == 1 && (static_cast<unsigned char>(text[0]) >= 32 || text[0] == 8)) {
        bool accept = true;
        GuardedCall([&] { accept = LabelEditChar(text[0]); });
        if (!accept) return true;
      }
    } else if (event->type() == QEvent::FocusOut && editItem_ >= 0) {
      // Leaving the editor accepts the text, as Enter does.
      GuardedCall([&] { EndLabelEdit(true); });
    }
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

// ------------------------------------------------------------- painting

bool TListWindow::viewportEvent(QEvent* event) {
  // Reports the paint event as handled, so nothing is drawn while redraw is off.
  if (!redraw_ && event->type() == QEvent::Paint) return true;
  if (event->type() == QEvent::Leave) {
    hotItem_ = -1;
    hoverTimer_->stop();
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void TListWindow::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  TCanvas canvas(&painter);
  GuardedCall([&] {
    canvas.Brush().SetColor(color_);
    canvas.FillRect(Bounds(0, 0, viewport()->width(), viewport()->height()));
    bool focused = hasFocus();
    for (int n = topIndex_; n < ItemCount(); ++n) {
      TRect r = ItemRect(n);
      if (r.Top >= viewport()->height() || r.Left >= viewport()->width()) {
        // Where rows fill from the top, once one item starts below the viewport all later ones do
        // too. Column-filled views only skip the item.
        if (viewStyle_ == vsReport || (viewStyle_ != vsList && arrangement_ == iaTop)) break;
        continue;
      }
      unsigned state = items_[static_cast<size_t>(n)].state;
      // Copies made for each item, so what CustomDrawItem changes for one does not carry over to
      // the next.
      TFont font = font_;
      TColor text = font_.Color(), back = color_;
      if (IsCustomDrawnItem()) CustomDrawItem(n, font, text, back);
      // A drop target is drawn like a selected item, though SelectedCount does not count it.
      bool selected = (state & (lvisSelected | lvisDropHilited)) != 0;
      canvas.Font().Assign(font);
      canvas.Font().SetColor(selected ? clHighlightText : text);
      // The first column's cell holds the check box, the images and the
      // label wherever the header's order puts it.
      const TRect first = viewStyle_ == vsReport ? SubItemRect(n, 0) : r;
      // x moves right past each part drawn. A check box takes it from 2 to 18, and a state image
      // 16 wide then to 34.
      int x = first.Left + 2;
      if (checkBoxes_) {
        // mousePressEvent repeats the inset of 2 and the width of 13 in its hit test; change them
        // together.
        TRect box = Bounds(x, r.Top + (r.Height() - 13) / 2, 13, 13);
        canvas.Brush().SetColor(clWindow);
        canvas.FillRect(box);
        canvas.Brush().SetColor(clBlack);
        canvas.FrameRect(box);
        if (state & lvisChecked) {
          canvas.Pen().SetColor(clBlack);
          canvas.MoveTo(box.Left + 3, box.Top + 6);
          canvas.LineTo(box.Left + 5, box.Top + 9);
          canvas.LineTo(box.Left + 10, box.Top + 3);
        }
        x += 16;
      }
      int stateIndex = items_[static_cast<size_t>(n)].stateIndex;
      if (stateImages_ != nullptr && stateIndex >= 0 && stateIndex < stateImages_->Count()) {
        canvas.Draw(x, r.Top, stateImages_->Image(stateIndex));
        x += stateImages_->Width();
      }
      if (viewStyle_ == vsIcon) {
        int image = GetItemImage(n, 0);
        if (normalImages_ != nullptr && image >= 0 && image < normalImages_->Count())
          canvas.Draw(r.Left + (r.Width() - normalImages_->Width()) / 2, r.Top + 2, normalImages_->Image(image));
        // Without images the label still starts below a space of 32, the same height CellSize
        // assumes.
        int imageHeight = normalImages_ != nullptr ? normalImages_->Height() : 32;
        TRect textRect = Rect(r.Left, r.Top + imageHeight + 4, r.Right, r.Bottom);
        canvas.Brush().SetColor(selected ? clHighlight : back);
        std::string label = GetItemText(n, 0);
        canvas.DrawText(label, textRect, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
        continue;
      }
      int image = GetItemImage(n, 0);
      if (smallImages_ != nullptr) {
        if (image >= 0 && image < smallImages_->Count()) canvas.Draw(x, r.Top, smallImages_->Image(image));
        // The room is taken even when the item has no image, so labels line up.
        x += smallImages_->Width() + 2;
      }
      if (viewStyle_ != vsReport) {
        canvas.Brush().SetColor(selected ? clHighlight : back);
        TRect textRect = Rect(x, r.Top, r.Right, r.Bottom);
        canvas.FillRect(textRect);
        canvas.TextRect(textRect, x + 1, r.Top + 1, GetItemText(n, 0));
        if ((state & lvisFocused) && focused) canvas.DrawFocusRect(textRect);
        continue;
      }
      int right = r.Left;
      // With no columns defined the row is still drawn once, as a single cell holding the item's
      // text.
      for (int visual = 0; visual < std::max(ColumnCount(), 1); ++visual) {
        int c = ColumnCount() > 0 ? header_->logicalIndex(visual) : 0;
        if (c < 0) c = visual;
        TRect whole = ColumnCount() > 0 ? SubItemRect(n, c) : r;
        // Column 0 begins after the check box and images already drawn; other columns begin at
        // their own left edge.
        TRect cell = Rect(c == 0 ? x : whole.Left, r.Top, whole.Right, r.Bottom);
        right = std::max(right, whole.Right);
        bool paintSelected = selected && (c == 0 || fullRowSelect_);
        canvas.Brush().SetColor(paintSelected ? clHighlight : back);
        canvas.Font().SetColor(paintSelected ? clHighlightText : text);
        canvas.FillRect(cell);
        int textLeft = cell.Left;
        if (c > 0 && subItemImages_ && smallImages_ != nullptr) {
          int cellImage = GetItemImage(n, c);
          if (cellImage >= 0 && cellImage < smallImages_->Count())
            canvas.Draw(cell.Left + 2, r.Top, smallImages_->Image(cellImage));
          textLeft += smallImages_->Width() + 2;
        }
        const QString value = GetItemShownText(n, c);
        // Column 0 is drawn left-aligned whatever its Alignment says.
        TAlignment align = c == 0 || c >= ColumnCount() ? taLeftJustify : Column(c).Alignment;
        int tx = textLeft + kListCellTextInset;
        // For a cell from 100 to 200 and a text 40 wide, centred text starts at 100 + (100 - 40) /
        // 2 = 130; right-aligned text starts at 160 less two insets.
        if (align != taLeftJustify) {
          int tw = canvas.TextWidthShown(value);
          tx = align == taRightJustify ? cell.Right - tw - 2 * kListCellTextInset
                                       : textLeft + (cell.Right - textLeft - tw) / 2;
        }
        canvas.TextRectShown(Rect(textLeft, cell.Top, cell.Right - kListCellTextInset, cell.Bottom), tx,
                             cell.Top + 1, value);
        if (gridLines_) {
          canvas.Brush().SetColor(clSilver);
          // The frame reaches one pixel past the cell on the right and below, so neighbouring
          // cells share one line instead of showing two.
          canvas.FrameRect(Rect(whole.Left, r.Top, whole.Right + 1, r.Bottom + 1));
        }
      }
      // Shown only while the list has the keyboard focus. It spans all columns with full row
      // selection, else just the label part of column 0.
      if ((state & lvisFocused) && focused)
        canvas.DrawFocusRect(fullRowSelect_ ? Rect(r.Left, r.Top, right, r.Bottom) : Rect(x, r.Top, first.Right, r.Bottom));
    }
  });
}

// Used for report cells; the other views draw GetItemText directly.
QString TListWindow::GetItemShownText(int item, int subItem) { return ToQString(GetItemText(item, subItem)); }

// ------------------------------------------------------- keys and mouse

void TListWindow::MoveFocus(int index, TShiftState shift) {
  if (ItemCount() == 0) return;
  index = std::clamp(index, 0, ItemCount() - 1);
  bool ctrl = (shift & (1u << ssCtrl)) != 0, sh = (shift & (1u << ssShift)) != 0;
  // Shift selects from the anchor to the item and leaves the anchor alone. With the anchor at 3,
  // moving to 6 selects 3 to 6, and then moving to 1 selects 1 to 3. Ctrl with multi-selection
  // moves the focus only; any other move selects just this item and makes it the anchor.
  if (multiSelect_ && sh && anchor_ >= 0) {
    int lo = std::min(anchor_, index), hi = std::max(anchor_, index);
    for (int n = 0; n < ItemCount(); ++n) SetItemState(n, n >= lo && n <= hi ? lvisSelected : 0, lvisSelected);
  } else if (!(multiSelect_ && ctrl)) {
    for (int n = 0; n < ItemCount(); ++n)
      if (n != index) SetItemState(n, 0, lvisSelected);
    SetItemState(index, lvisSelected, lvisSelected);
    anchor_ = index;
  }
  SetItemState(index, lvisFocused, lvisFocused);
  EnsureVisible(index);
}

void TListWindow::keyPressEvent(QKeyEvent* event) {
  TKey vk = VirtualKeyOf(*event);
  TShiftState shift = ShiftStateOf(event->modifiers());
  GuardedCall([&] {
    KeyDown(vk, shift);
    if (vk == 0) return;
    int focus = FocusedItem();
    int line = ItemsPerLine();
    // Decides which arrows step by one and which by a line. With 5 per line and the focus on 7,
    // Down gives 8 and Right 12 when columns fill first; when rows do, Down gives 12 and Right 8.
    bool columnsFirst = viewStyle_ == vsList || (viewStyle_ != vsReport && arrangement_ == iaLeft);
    int next = focus;
    switch (vk) {
      case VK_UP: next = viewStyle_ == vsReport ? focus - 1 : columnsFirst ? focus - 1 : focus - line; break;
      case VK_DOWN: next = viewStyle_ == vsReport ? focus + 1 : columnsFirst ? focus + 1 : focus + line; break;
      case VK_LEFT:
        if (viewStyle_ != vsReport) next = columnsFirst ? focus - line : focus - 1;
        break;
      case VK_RIGHT:
        if (viewStyle_ != vsReport) next = columnsFirst ? focus + line : focus + 1;
        break;
      case VK_HOME: next = 0; break;
      case VK_END: next = ItemCount() - 1; break;
      // One less than a page, so one item of the old page stays in view; at least 1, so the key
      // moves even in a tiny window.
      case VK_PRIOR: next = focus - std::max(1, ItemsPerPage() - 1); break;
      case VK_NEXT: next = focus + std::max(1, ItemsPerPage() - 1); break;
      case VK_SPACE:
        if (checkBoxes_ && focus >= 0) SetItemState(focus, Checked(focus) ? 0 : lvisChecked, lvisChecked);
        break;
      case 113:  // F2
        EditLabel(focus);
        break;
      default: break;
    }
    if (next != focus && ItemCount() > 0) {
      // With nothing focused, a key that moves starts at the first item, End included.
      if (focus < 0) next = 0;
      MoveFocus(std::clamp(next, 0, ItemCount() - 1), shift);
    }
  });
}

void TListWindow::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  QPoint p = event->position().toPoint();
  int item = ItemAt(p.x(), p.y());
  pressItem_ = item;
  pressAt_ = p;
  // Taken before this press changes the selection. Moving and releasing the mouse need to know
  // whether the item was selected already.
  pressSelected_ = item >= 0 && Selected(item);
  GuardedCall([&] {
    if (item < 0) return;
    if (checkBoxes_ && event->button() == Qt::LeftButton) {
      TRect r = ItemRect(item);
      if (p.x() >= r.Left + 2 && p.x() < r.Left + 15) {
        SetItemState(item, Checked(item) ? 0 : lvisChecked, lvisChecked);
        return;
      }
    }
    TShiftState shift = ShiftStateOf(event->modifiers());
    // Reducing the selection to this item waits for mouseReleaseEvent, so that several selected
    // items can be dragged together.
    if (event->button() == Qt::LeftButton && pressSelected_ && !(shift & ((1u << ssShift) | (1u << ssCtrl))))
      return;  // a drag may start from a selected item
    // Handled here because MoveFocus with Ctrl would move the focus without toggling the
    // selection.
    if (multiSelect_ && (event->modifiers() & Qt::ControlModifier)) {
      SetItemState(item, Selected(item) ? 0 : lvisSelected, lvisSelected);
      SetItemState(item, lvisFocused, lvisFocused);
      anchor_ = item;
    } else {
      MoveFocus(item, shift);
    }
  });
}

void TListWindow::mouseMoveEvent(QMouseEvent* event) {
  if (trackSelect_) {
    QPoint p = event->position().toPoint();
    int item = ItemAt(p.x(), p.y());
    // The timer restarts only on reaching another item, so small movements within one item do not
    // delay the hover.
    if (item != hotItem_) {
      hotItem_ = item;
      if (item >= 0) hoverTimer_->start(kHoverTimeMs);
      else hoverTimer_->stop();
    }
  }
  // The distance is horizontal plus vertical, so 2 pixels right and 2 down already start a drag.
  if (pressItem_ >= 0 && pressSelected_ && (event->buttons() & Qt::LeftButton) &&
      (event->position().toPoint() - pressAt_).manhattanLength() >= 4) {
    int item = pressItem_;
    // Cleared first, so one press starts at most one drag and the release after it does not change
    // the selection.
    pressItem_ = -1;
    GuardedCall([&] { BeginDrag(item, pressAt_); });
  }
}

void TListWindow::mouseReleaseEvent(QMouseEvent* event) {
  int item = pressItem_;
  pressItem_ = -1;
  GuardedCall([&] {
    if (item >= 0 && pressSelected_ && event->button() == Qt::LeftButton) MoveFocus(item, 0);
    // Reports the item that was pressed, not the one under the mouse now; -1 after a press on
    // empty space or once a drag has begun.
    if (event->button() == Qt::LeftButton) ItemClick(item);
    else if (event->button() == Qt::RightButton) ItemRightClick(item, event->position().toPoint());
  });
}

// Qt sends a double click in place of the second press. Handling it as a press records the item
// for the release that follows.
void TListWindow::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }
