/*
 * Shows the records of a data link's window in a Qt table view and turns keys, clicks, wheel and
 * scroll bar actions into moves of the dataset. Input goes to the dataset first; its events come
 * back through the nested Link, which refreshes the model, the current cell, the scroll bar and
 * the in-place editor. The view's height sets the size of the window, so layout changes feed back
 * into the link. Reading a row means pointing the link at it for a moment and then putting it
 * back. The flag syncing_ separates the grid's own updates from the user's moves.
 */
#include "platform/ui/dbgrids.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWheelEvent>

#include "platform/ui/application.h"
#include "platform/ui/dbctrls.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

// The grid's view. Its viewport's height decides how many records the
// grid's window holds; the height changes with the view's own layout (the
// title row, the horizontal scroll bar) as well as with the view's size,
// and not every such change reaches the viewport as a resize event, so the
// view reports each new layout.
class TDBGridView : public QTableView {
 public:
  TDBGridView(QWidget* parent, std::function<void()> layoutChanged)
      : QTableView(parent), layoutChanged_(std::move(layoutChanged)) {}

 protected:
  void updateGeometries() override {
    QTableView::updateGeometries();
    // Runs after the base class has laid out the view, so the callback measures the new viewport
    // height.
    if (layoutChanged_) layoutChanged_();
  }

 private:
  std::function<void()> layoutChanged_;
};

// The link's record window as a table: one row per record of the window.
class TDBGridModel : public QAbstractTableModel {
 public:
  explicit TDBGridModel(TDBGrid& grid) : grid_(grid) {}

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : columns_;
  }

  // Rows here are positions in the link's window, not record numbers: row 0 is the top record
  // currently held.
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return ToQString(grid_.CellText(index.row(), index.column()));
    if (role == Qt::TextAlignmentRole) {
      TColumn& column = grid_.Column(index.column());
      // The column's own alignment wins when AlignmentSet is true. Otherwise the field decides, so
      // a right-aligned field stays right-aligned in a default column; with no field the column's
      // value stands.
      TAlignment a = column.Alignment;
      if (!column.AlignmentSet)
        if (TField* f = grid_.ColumnField(index.column())) a = f->Alignment();
      Qt::Alignment h = a == taRightJustify ? Qt::AlignRight
                        : a == taCenter     ? Qt::AlignHCenter
                                            : Qt::AlignLeft;
      return QVariant::fromValue(h | Qt::AlignVCenter);
    }
    return {};
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) {
      if (section < 0 || section >= grid_.ColumnCount()) return {};
      TColumn& column = grid_.Column(section);
      if (!column.Title.Caption.empty()) return ToQString(column.Title.Caption);
      TField* field = grid_.ColumnField(section);
      return ToQString(field ? field->DisplayLabel() : column.FieldName);
    }
    // The indicator: the current record, marked by what the dataset does.
    if (section != grid_.Row()) return QString();
    TDataSet* ds = grid_.ActiveDataSet();
    if (ds && ds->State() == dsInsert) return QStringLiteral("*");
    if (ds && ds->State() == dsEdit) return QStringLiteral("I");
    return QString(QChar(0x25B6));
  }

  void Refresh(int rows, int columns) {
    // A reset makes the view forget its current cell, so it is kept for real changes of shape.
    // With the same shape the change signals repaint the cells and leave the current one alone.
    if (rows != rows_ || columns != columns_) {
      beginResetModel();
      rows_ = rows;
      columns_ = columns;
      endResetModel();
    } else {
      // Column titles change without a change of shape (a new language):
      // the header shows them at once, with or without rows.
      if (columns > 0) emit headerDataChanged(Qt::Horizontal, 0, columns - 1);
      if (rows > 0 && columns > 0) {
        emit dataChanged(index(0, 0), index(rows - 1, columns - 1));
        emit headerDataChanged(Qt::Vertical, 0, rows - 1);
      }
    }
  }

 private:
  TDBGrid& grid_;
  int rows_ = 0;
  int columns_ = 0;
};

class TDBGrid::Link : public TDataLink {
 public:
  explicit Link(TDBGrid& grid) : grid_(grid) {}
  std::string ClassName() const override { return "TGridDataLink"; }

 protected:
  void ActiveChanged() override {
    // The editor closes before the columns are rebuilt, because editField_ and editColumn_ refer
    // to the old layout.
    grid_.HideEditor();
    grid_.LinkActiveChanged();
  }
  void LayoutChanged() override {
    grid_.HideEditor();
    grid_.LinkActiveChanged();
  }
  // Post, cancel and re-reads end the edit; the editor goes with it.
  void DataSetChanged() override {
    // HideEditor discards text that has not been written; while an edit goes on the editor stays
    // and is refreshed below instead.
    if (!Editing()) grid_.HideEditor();
    grid_.DataChanged();
    grid_.RefreshEditor(nullptr);
  }
  // Another record is current: whatever the editor held was written (or
  // dropped) by the dataset's move.
  void DataSetScrolled(int) override {
    grid_.HideEditor();
    grid_.DataChanged();
  }
  void RecordChanged(TField* field) override {
    grid_.DataChanged();
    // A null field stands for the whole record; RefreshEditor skips a change to a field other than
    // the one being edited.
    grid_.RefreshEditor(field);
  }
  void EditingChanged() override {
    if (!Editing()) grid_.HideEditor();
    grid_.DataChanged();
  }
  // An exception from the field is not caught here, so it travels back to whatever asked for the
  // data.
  void UpdateData() override { grid_.UpdateData(); }

 private:
  TDBGrid& grid_;
};

// Paints a cell the default way and then lets OnDrawColumnCell draw on it,
// with the cell's record current for field access.
class TDBGrid::Delegate : public QStyledItemDelegate {
 public:
  Delegate(TDBGrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The default painting is left out only when DefaultDrawing is off and a handler is there to
    // draw instead; without a handler the cells still show their text.
    if (grid_.DefaultDrawing || !grid_.OnDrawColumnCell)
      QStyledItemDelegate::paint(painter, option, index);
    if (!grid_.OnDrawColumnCell || !grid_.link_->Active()) return;
    // Painting borrows the link's active record, so both the normal and the exception path must
    // put it back. Otherwise the row last painted would pass for the current record.
    int saved = grid_.link_->ActiveRecord();
    painter->save();
    try {
      grid_.link_->SetActiveRecord(index.row());
      TCanvas canvas(painter);
      TGridDrawState state;
      if (option.state & QStyle::State_Selected) state.Include(gdSelected);
      if (option.state & QStyle::State_HasFocus) state.Include(gdFocused);
      // The canvas lives on this stack frame, so the grid's pointer to it is cleared on both ways
      // out.
      grid_.canvas_ = &canvas;
      GuardedCall([&] {
        grid_.OnDrawColumnCell(&grid_, FromQRect(option.rect), index.column(),
                               grid_.Column(index.column()), state);
      });
      grid_.canvas_ = nullptr;
    } catch (...) {
      grid_.canvas_ = nullptr;
      painter->restore();
      grid_.link_->SetActiveRecord(saved);
      throw;
    }
    painter->restore();
    grid_.link_->SetActiveRecord(saved);
  }

 private:
  TDBGrid& grid_;
};

TDBGrid::TDBGrid(QWidget* parent, const std::string& name)
    : QFrame(parent), TComponent(nullptr), link_(std::make_unique<Link>(*this)) {
  SetName(name);
  // The link is built in the initializer list, so it exists before the view can report a layout.
  view_ = new TDBGridView(this, [this] { UpdateBufferCount(); });
  view_->setObjectName("View");
  bar_ = new QScrollBar(Qt::Vertical, this);
  bar_->setObjectName("RecordScrollBar");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_);
  layout->addWidget(bar_);

  model_ = new TDBGridModel(*this);
  view_->setModel(model_);
  view_->setItemDelegate(new Delegate(*this));
  // The view holds one window of records, so its own vertical bar could not show the place in the
  // dataset; bar_ does that.
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Qt's item editing is off because the grid runs its own line edit, tied to the link's edit
  // state.
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Rows need one fixed height, because VisibleRowCount divides the viewport height by the default
  // section size.
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);
  // Applies the default options. It also recounts the rows, so the view, model and bar must exist
  // by now.
  SetOptions(options_);

  // Connected after setModel, which gives the view a new selection model; an earlier connection
  // would stay with the old one.
  QObject::connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                   [this](const QModelIndex& current, const QModelIndex& previous) {
                     if (syncing_ || !current.isValid()) return;
                     // Another cell: the editor's text goes into its field first;
                     // a refused text keeps the editor on its cell.
                     if (editorShown_ && current != previous) {
                       // Stays false when UpdateData throws, which is how a refused text is
                       // noticed after the guarded call.
                       bool written = false;
                       GuardedCall([&] {
                         UpdateData();
                         written = true;
                       });
                       if (!written) {
                         RestoreEditorCell();
                         return;
                       }
                       HideEditor();
                     }
                     // A move along the same row gives a distance of 0, which MoveBy ignores, so
                     // just the column changes.
                     RowClicked(current.row());
                   });
  QObject::connect(view_->horizontalHeader(), &QHeaderView::sectionResized, this,
                   [this] { PlaceEditor(); });
  QObject::connect(view_, &QTableView::clicked, this, [this](const QModelIndex& index) {
    if (OnCellClick && index.isValid())
      GuardedCall([&] { OnCellClick(Column(index.column())); });
  });
  QObject::connect(view_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int s) {
    if (OnTitleClick && s >= 0 && s < ColumnCount()) GuardedCall([&] { OnTitleClick(Column(s)); });
  });
  QObject::connect(bar_, &QScrollBar::actionTriggered, this,
                   [this](int action) { ScrollBarMoved(action); });
  UpdateScrollBar();
}

TDBGrid::~TDBGrid() {
  // Detaches first, so that dataset events no longer arrive while the view and model are being
  // deleted.
  link_->SetDataSource(nullptr);
  // The view and the model call back into the grid: they go while it is
  // still whole.
  if (editor_) editor_->removeEventFilter(this);
  // The filters go before the view, since eventFilter reads view_ and the link for events sent
  // during destruction.
  view_->viewport()->removeEventFilter(this);
  view_->removeEventFilter(this);
  delete view_;
  // The model was created without a parent, so nothing else deletes it; it goes after the view
  // that uses it.
  delete model_;
}

void TDBGrid::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

TDataSource* TDBGrid::DataSource() const { return link_->DataSource(); }
void TDBGrid::SetDataSource(TDataSource* source) { link_->SetDataSource(source); }

TDataSet* TDBGrid::ActiveDataSet() const { return link_->Active() ? link_->DataSet() : nullptr; }

void TDBGrid::SetOptions(TDBGridOptions options) {
  options_ = options;
  view_->horizontalHeader()->setVisible(options.Contains(dgTitles));
  view_->verticalHeader()->setVisible(options.Contains(dgIndicator));
  // Qt has one switch for both directions, so either option turns on column and row lines
  // together.
  view_->setShowGrid(options.Contains(dgColLines) || options.Contains(dgRowLines));
  view_->setSelectionBehavior(options.Contains(dgRowSelect) ? QAbstractItemView::SelectRows
                                                            : QAbstractItemView::SelectItems);
  view_->horizontalHeader()->setSectionResizeMode(
      options.Contains(dgColumnResize) ? QHeaderView::Interactive : QHeaderView::Fixed);
  // Showing or hiding the titles changes the viewport height and with it the number of records
  // that fit.
  UpdateBufferCount();
}

void TDBGrid::SetColumns(std::vector<TColumn> columns) {
  columns_ = std::move(columns);
  LinkActiveChanged();
}

// The field is looked up by name on each call, so no field pointer outlives a change of dataset.
// The result is nullptr without an active dataset or for an index out of range, such as the -1 of
// a view with no current cell.
TField* TDBGrid::ColumnField(int index) const {
  TDataSet* ds = ActiveDataSet();
  if (!ds || index < 0 || index >= ColumnCount()) return nullptr;
  return ds->FindField(shown_[static_cast<size_t>(index)].FieldName);
}

TField* TDBGrid::SelectedField() const { return ColumnField(view_->currentIndex().column()); }

std::string TDBGrid::CellText(int row, int column) const {
  TField* field = ColumnField(column);
  if (!field || row < 0 || row >= link_->RecordCount()) return std::string();
  // With record 3 active and row 0 asked for, the link goes to 0, the text is read and the link
  // returns to 3, also when DisplayText throws.
  int saved = link_->ActiveRecord();
  link_->SetActiveRecord(row);
  std::string text;
  try {
    text = field->DisplayText();
  } catch (...) {
    link_->SetActiveRecord(saved);
    throw;
  }
  link_->SetActiveRecord(saved);
  return text;
}

int TDBGrid::VisibleRowCount() const {
  int rowHeight = view_->verticalHeader()->defaultSectionSize();
  // A partly visible row does not count: 205 pixels at 20 per row give 10. The result is at least
  // 1, so the link is not asked for an empty window.
  int rows = rowHeight > 0 ? view_->viewport()->height() / rowHeight : 1;
  return rows > 0 ? rows : 1;
}

int TDBGrid::Row() const { return link_->Active() ? link_->ActiveRecord() : -1; }

void TDBGrid::LayoutColumns() {
  shown_.clear();
  TDataSet* ds = ActiveDataSet();
  if (!columns_.empty()) {
    // This is a copy, so a change made through Columns() shows after the next layout, not at once.
    shown_ = columns_;
  } else if (ds) {
    for (TField* field : ds->Fields())
      if (field->Visible()) {
        TColumn column;
        column.FieldName = field->FieldName();
        shown_.push_back(column);
      }
  }
  // The model learns the column count first, so the view has sections to size and hide below.
  model_->Refresh(model_->rowCount({}), static_cast<int>(shown_.size()));
  int charWidth = view_->fontMetrics().horizontalAdvance(QChar('0'));
  for (int i = 0; i < ColumnCount(); ++i) {
    TColumn& column = shown_[static_cast<size_t>(i)];
    int width = column.Width;
    // With a display width of 10 and digits 7 pixels wide the column gets 74 pixels; a width of 1
    // would give 11 and is raised to 16.
    if (width <= 0) {
      TField* field = ColumnField(i);
      int chars = field ? field->DisplayWidth() : 10;
      width = std::max(chars * charWidth + 4, 16);
    }
    view_->setColumnWidth(i, width);
    // A hidden column keeps its place, so model columns and positions in shown_ stay the same
    // numbers.
    view_->setColumnHidden(i, !column.Visible);
  }
}

void TDBGrid::LinkActiveChanged() {
  LayoutColumns();
  UpdateBufferCount();
  // Needed even after UpdateBufferCount, which returns early when the window size has not changed.
  DataChanged();
}

void TDBGrid::UpdateBufferCount() {
  // Stopping at an equal count also ends the loop in which a refresh causes a new layout and the
  // layout calls back here.
  if (!link_ || link_->BufferCount() == VisibleRowCount()) return;
  // A larger window reads more records; the rows show what it now holds.
  link_->SetBufferCount(VisibleRowCount());
  DataChanged();
}

void TDBGrid::DataChanged() {
  int rows = link_->Active() ? link_->RecordCount() : 0;
  // The model comes first: the current cell and the editor's rectangle are both taken from its new
  // rows.
  model_->Refresh(rows, ColumnCount());
  SyncCurrentRow();
  UpdateScrollBar();
  PlaceEditor();
}

void TDBGrid::SyncCurrentRow() {
  if (!link_->Active() || link_->RecordCount() == 0 || ColumnCount() == 0) return;
  // Keeps the currentChanged handler from taking this for a user's move and moving the dataset
  // again.
  syncing_ = true;
  // The current column is kept; after a model reset it is -1 and becomes the first column.
  int column = std::max(0, view_->currentIndex().column());
  view_->setCurrentIndex(model_->index(link_->ActiveRecord(), column));
  syncing_ = false;
}

void TDBGrid::UpdateScrollBar() {
  syncing_ = true;
  TDataSet* ds = ActiveDataSet();
  if (!ds) {
    bar_->setRange(0, 0);
    bar_->setEnabled(false);
  } else if (ds->IsSequenced()) {
    // An empty dataset still gets the range 1 to 1. A record number of 0 or less leaves the bar
    // where it was.
    int count = std::max(1, ds->RecordCount());
    bar_->setEnabled(true);
    bar_->setRange(1, count);
    bar_->setPageStep(VisibleRowCount());
    int recNo = ds->RecNo();
    if (recNo > 0) bar_->setValue(recNo);
  } else {
    bar_->setEnabled(true);
    // Without record numbers the bar has three resting places: 0 at the start, 4 at the end and 2
    // between, which leaves room to move either way. Bof is tested first, so it wins when both
    // ends are true.
    bar_->setRange(0, 4);
    bar_->setPageStep(1);
    bar_->setValue(ds->Bof() ? 0 : ds->Eof() ? 4 : 2);
  }
  syncing_ = false;
}

void TDBGrid::MoveBy(int distance) {
  TDataSet* ds = ActiveDataSet();
  if (ds && distance != 0) GuardedCall([&] { ds->MoveBy(distance); });
}

void TDBGrid::RowClicked(int row) {
  if (!link_->Active()) return;
  // With row 2 active, a click on row 5 moves by 3. The sync afterwards brings the view back to
  // the record actually reached if the move failed or stopped short.
  MoveBy(row - link_->ActiveRecord());
  SyncCurrentRow();
}

void TDBGrid::ScrollBarMoved(int action) {
  TDataSet* ds = ActiveDataSet();
  if (!ds || syncing_) return;
  GuardedCall([&] {
    switch (action) {
      case QAbstractSlider::SliderSingleStepAdd: ds->MoveBy(1); break;
      case QAbstractSlider::SliderSingleStepSub: ds->MoveBy(-1); break;
      case QAbstractSlider::SliderPageStepAdd: ds->MoveBy(VisibleRowCount()); break;
      case QAbstractSlider::SliderPageStepSub: ds->MoveBy(-VisibleRowCount()); break;
      case QAbstractSlider::SliderToMinimum: ds->First(); break;
      case QAbstractSlider::SliderToMaximum: ds->Last(); break;
      case QAbstractSlider::SliderMove: {
        // The slider position is read because the bar's value has not yet followed when this
        // signal arrives.
        int position = bar_->sliderPosition();
        // In a sequenced dataset the position is the record number. Otherwise only the ends act;
        // positions 1 to 3 move nothing and the update below resets the bar.
        if (ds->IsSequenced()) {
          ds->SetRecNo(position);
        } else if (position <= 0) {
          ds->First();
        } else if (position >= 4) {
          ds->Last();
        }
        break;
      }
      default: break;
    }
  });
  // Qt copies the slider position into the value once this handler returns, so both have to show
  // the record reached.
  UpdateScrollBar();
  // The slider takes the position of the record the dataset reached.
  bar_->setSliderPosition(bar_->value());
}

// Keys on the view pass through OnKeyDown, then GridKey, then the navigation keys below. Returning
// true stops the event; false leaves it to the view, which handles plain Left, Right, Home and End
// itself.
bool TDBGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (OnKeyDown) {
      TKey vk = VirtualKeyOf(*key);
      bool swallowed = false;
      if (vk) {
        GuardedCall([&] { OnKeyDown(this, vk, ShiftStateOf(key->modifiers())); });
        // The handler swallows a key by setting it to 0.
        swallowed = vk == 0;
      }
      if (swallowed) return true;
    }
    TDataSet* ds = ActiveDataSet();
    if (!ds) return false;
    if (GridKey(key)) return true;
    bool ctrl = key->modifiers() & Qt::ControlModifier;
    switch (key->key()) {
      case Qt::Key_Up: MoveBy(-1); return true;
      case Qt::Key_Down: NextRow(); return true;
      case Qt::Key_PageUp: MoveBy(-VisibleRowCount()); return true;
      case Qt::Key_PageDown: MoveBy(VisibleRowCount()); return true;
      case Qt::Key_Insert:
        if (!CanModifyRecords()) return false;
        GuardedCall([&] { ds->Insert(); });
        return true;
      case Qt::Key_Delete:
        if (!ctrl || !CanModifyRecords()) return false;
        GuardedCall([&] { DeleteRecord(); });
        return true;
      case Qt::Key_Home:
        if (!ctrl) return false;
        GuardedCall([&] { ds->First(); });
        return true;
      case Qt::Key_End:
        if (!ctrl) return false;
        GuardedCall([&] { ds->Last(); });
        return true;
      default: return false;
    }
  }
  if (editor_ && watched == editor_) {
    if (event->type() == QEvent::KeyPress) return EditorKey(static_cast<QKeyEvent*>(event));
    if (event->type() == QEvent::FocusOut) {
      // The text is written before LeaveGrid, which checks whether a new record was modified
      // before dropping it.
      EditorFocusOut();
      LeaveGrid();
    }
    return false;
  }
  if (watched == view_ && event->type() == QEvent::FocusOut) LeaveGrid();
  if (watched == view_->viewport()) {
    if (event->type() == QEvent::Resize) UpdateBufferCount();
    if (event->type() == QEvent::Wheel) {
      // One wheel notch is 120 units and turning down is negative, so -240 moves two records
      // forward. Consuming the event keeps the view from scrolling by itself.
      int notches = static_cast<QWheelEvent*>(event)->angleDelta().y() / 120;
      MoveBy(-notches);
      return true;
    }
    if (event->type() == QEvent::MouseButtonDblClick && OnDblClick) {
      GuardedCall([this] { OnDblClick(this); });
      return false;
    }
  }
  return QFrame::eventFilter(watched, event);
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  UpdateBufferCount();
  PlaceEditor();
}

// ---------------------------------------------------------------- editing

namespace {

// A typed character (not a control key or a shortcut).
bool IsTypedCharacter(const QKeyEvent& key) {
  // Rejects codes below 32, such as Tab, Return and Escape, and 127, which Delete can produce;
  // Ctrl+C fails on its modifier.
  QString text = key.text();
  return !text.isEmpty() && text[0].unicode() >= 32 && text[0].unicode() != 127 &&
         !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

// Covers the keys that would alter the editor's text, so that arrows and other caret keys do not
// start an edit.
bool ChangesText(const QKeyEvent& key) {
  return IsTypedCharacter(key) || key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Delete ||
         key.matches(QKeySequence::Paste) || key.matches(QKeySequence::Cut);
}

bool IsEditState(TDataSet* ds) {
  return ds && (ds->State() == dsEdit || ds->State() == dsInsert);
}

}  // namespace

// A true result guarantees a selected field; ShowEditor and GridKey use SelectedField() without
// testing it again.
bool TDBGrid::CanEditShow() const {
  if (!options_.Contains(dgEditing) || options_.Contains(dgRowSelect) || readOnly_) return false;
  if (!link_->Active() || link_->ReadOnly() || link_->RecordCount() == 0) return false;
  TField* field = SelectedField();
  return field && field->CanModify();
}

bool TDBGrid::CanEditModify() {
  // The result is false both when the link declines to edit and when the attempt throws.
  if (!CanEditShow()) return false;
  bool editing = false;
  GuardedCall([&] { editing = link_->Edit(); });
  return editing;
}

void TDBGrid::SetEditorMode(bool on) {
  if (on) {
    // Opening the editor does not start an edit; that waits for the first changing key in
    // EditorKey.
    if (!editorShown_ && CanEditShow()) ShowEditor(ToQString(SelectedField()->Text()), true);
    return;
  }
  if (!editorShown_) return;
  // Must come before HideEditor, which forgets the field and the pending text. If the field
  // refuses the text, the exception leaves the editor open.
  UpdateData();
  HideEditor();
}

void TDBGrid::ShowEditor(const QString& text, bool selectAll) {
  if (!editor_) {
    editor_ = new QLineEdit(view_->viewport());
    editor_->setObjectName("InplaceEditor");
    editor_->setFrame(false);
    editor_->installEventFilter(this);
    // The textEdited signal follows the user's typing but not setText, so filling or refreshing
    // the editor does not mark it as modified.
    QObject::connect(editor_, &QLineEdit::textEdited, this, [this] {
      if (editorShown_) editModified_ = true;
    });
  }
  editField_ = SelectedField();
  editColumn_ = view_->currentIndex().column();
  // Set before the text, since the limit of the previously edited field could otherwise cut it
  // short. A string field of size 20 accepts 20 characters.
  editor_->setMaxLength(editField_->DataType() == ftString && editField_->Size() > 0
                            ? editField_->Size()
                            : 32767);
  editor_->setText(text);
  // Has to be set before PlaceEditor, which does nothing while the editor counts as hidden.
  editorShown_ = true;
  PlaceEditor();
  editor_->show();
  editor_->setFocus();
  if (selectAll)
    editor_->selectAll();
  else
    editor_->end(false);
}

void TDBGrid::HideEditor() {
  if (!editorShown_) return;
  // The state is cleared before the focus moves, so the focus-out event that follows finds nothing
  // to write.
  editorShown_ = false;
  editModified_ = false;
  editField_ = nullptr;
  // The focus goes back to the view first: hiding a focused child lets Qt
  // pass the focus on as Tab would, and the view takes that as a move to
  // the next cell.
  if (editor_->hasFocus()) view_->setFocus();
  editor_->hide();
}

void TDBGrid::PlaceEditor() {
  // The row comes from the link each time, so the editor follows its record when the window
  // shifts.
  if (editorShown_)
    editor_->setGeometry(view_->visualRect(model_->index(link_->ActiveRecord(), editColumn_)));
}

void TDBGrid::RestoreEditorCell() {
  // Without the flag, going back to the old cell would run the currentChanged handler and try the
  // refused text a second time.
  syncing_ = true;
  view_->setCurrentIndex(model_->index(link_->ActiveRecord(), editColumn_));
  syncing_ = false;
  editor_->setFocus();
}

bool TDBGrid::CanModifyRecords() const {
  TDataSet* ds = ActiveDataSet();
  // Unlike CanEditShow this asks for neither a record nor a field, so inserting into an empty
  // dataset is possible.
  return ds && options_.Contains(dgEditing) && !readOnly_ && !link_->ReadOnly() && ds->CanModify();
}

void TDBGrid::NextRow() {
  TDataSet* ds = ActiveDataSet();
  if (!ds) return;
  GuardedCall([&] {
    // Down from the last record appends one, but not from a new record the
    // user left empty (the move drops that one).
    bool emptyNewRecord = ds->State() == dsInsert && !ds->Modified();
    // The state is read before the move because the move itself changes it. A result of 0 means
    // there was no next record to go to.
    if (ds->MoveBy(1) == 0 && !emptyNewRecord && CanModifyRecords()) ds->Append();
  });
}

void TDBGrid::DeleteRecord() {
  TDataSet* ds = ActiveDataSet();
  // Exceptions from here reach the caller, which wraps the call in GuardedCall.
  if (!ds || ds->IsEmpty()) return;
  if (options_.Contains(dgConfirmDelete) &&
      MessageDlg(SDeleteRecordQuestion, mtConfirmation, mbOKCancel) != mrOk)
    return;
  ds->Delete();
}

void TDBGrid::UpdateData() {
  if (!editorShown_ || !editModified_ || !editField_) return;
  editField_->SetText(TableTextFromQString(editor_->text()));
  // Cleared after SetText has succeeded: a refused text stays pending, and a record change
  // reported during the write does not make RefreshEditor overwrite the editor.
  editModified_ = false;
}

void TDBGrid::RefreshEditor(TField* field) {
  // Text the user has typed but not yet written takes precedence over the field's value.
  if (!editorShown_ || editModified_ || !editField_) return;
  if (field && field != editField_) return;
  editor_->setText(ToQString(editField_->Text()));
}

bool TDBGrid::GridKey(QKeyEvent* key) {
  TDataSet* ds = ActiveDataSet();
  switch (key->key()) {
    case Qt::Key_F2:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Returning false hands the key on to the view when the cell cannot be edited.
      if (!CanEditShow()) return false;
      SetEditorMode(true);
      return true;
    case Qt::Key_Escape:
      if (!IsEditState(ds)) return false;
      GuardedCall([ds] { ds->Cancel(); });
      return true;
    default: break;
  }
  if (!IsTypedCharacter(*key) || !CanEditShow()) return false;
  // The typed character replaces the cell's text.
  std::string typed = FromQString(key->text());
  // The check takes one char, so it applies to text that converts to a single byte.
  if (typed.size() == 1 && !SelectedField()->IsValidChar(typed[0])) {
    MessageBeep();
    return true;
  }
  // The edit starts before the editor opens; if it is declined, the key is consumed and the cell
  // stays as it was.
  if (!CanEditModify()) return true;
  ShowEditor(key->text(), false);
  // Set by hand, because setText does not emit textEdited; without it UpdateData would skip the
  // typed character.
  editModified_ = true;
  return true;
}

bool TDBGrid::EditorKey(QKeyEvent* key) {
  TDataSet* ds = ActiveDataSet();
  switch (key->key()) {
    case Qt::Key_Escape:
      // The text is dropped and the editor closed before Cancel, so no event raised by Cancel can
      // write it.
      editModified_ = false;
      HideEditor();
      if (IsEditState(ds)) GuardedCall([ds] { ds->Cancel(); });
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A refused value or record keeps the editor open on it.
      GuardedCall([&] {
        // Post fetches the editor's text through the link; outside an edit it is written directly.
        // An exception in either skips HideEditor.
        if (IsEditState(ds))
          ds->Post();
        else
          UpdateData();
        HideEditor();
      });
      return true;
    // The text is not written here: the dataset asks for it through Link::UpdateData when it
    // moves.
    case Qt::Key_Up: MoveBy(-1); return true;
    case Qt::Key_Down: NextRow(); return true;
    case Qt::Key_PageUp: MoveBy(-VisibleRowCount()); return true;
    case Qt::Key_PageDown: MoveBy(VisibleRowCount()); return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
      bool written = false;
      GuardedCall([&] {
        UpdateData();
        written = true;
      });
      if (!written) return true;
      HideEditor();
      // The view gets the key once the editor is closed and moves to the neighbouring cell. It
      // passes through eventFilter again, so OnKeyDown sees it too.
      QApplication::sendEvent(view_, key);
      return true;
    }
    default: break;
  }
  if (!ChangesText(*key)) return false;
  // The link must be editing before the first change reaches the line edit; if that is declined,
  // the key is consumed and the text stays unchanged.
  if (!link_->Editing() && !CanEditModify()) return true;
  std::string typed = IsTypedCharacter(*key) ? FromQString(key->text()) : std::string();
  if (typed.size() == 1 && editField_ && !editField_->IsValidChar(typed[0])) {
    MessageBeep();
    return true;
  }
  return false;
}

void TDBGrid::LeaveGrid() {
  QWidget* to = QApplication::focusWidget();
  // A null focus widget means no widget of the application has the focus, which does not count as
  // leaving; nor does a move to the editor, a child of the view.
  if (!options_.Contains(dgCancelOnExit) || !to || to == view_ || view_->isAncestorOf(to)) return;
  // A new record the user left without typing anything is dropped.
  TDataSet* ds = ActiveDataSet();
  if (ds && ds->State() == dsInsert && !ds->Modified()) GuardedCall([ds] { ds->Cancel(); });
}

void TDBGrid::EditorFocusOut() {
  if (!editorShown_ || !editModified_ || committing_) return;
  // A click into the grid writes the text when it makes another cell
  // current (and only then), so that a refused text is reported once.
  QWidget* to = QApplication::focusWidget();
  if (to == view_ || to == view_->viewport()) return;
  // Blocks a second write if the focus moves again while the field is handling the text.
  committing_ = true;
  try {
    UpdateData();
  } catch (...) {
    // The field refused the text: the editor keeps it and the focus.
    editor_->setFocus();
    committing_ = false;
    // Without an application object to report it, the exception goes on to the caller.
    if (!Application) throw;
    Application->HandleException(std::current_exception());
  }
  committing_ = false;
}
