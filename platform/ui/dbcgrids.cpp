/*
 * Shows one live panel of controls on the current record's row and paints the other rows as still
 * pictures of those controls. Dataset events arrive through the link and end in Sync, which sets
 * the scroll bar and places the panel, or in a plain repaint. The scroll bar, a click and the
 * arrow keys go the other way, each as a relative MoveBy on the dataset. The link's buffer count
 * must equal rowCount_, and painting borrows the link's active record row by row and gives it
 * back.
 */
#include "platform/ui/dbcgrids.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>

#include "platform/ui/application.h"
#include "platform/ui/dbctrls.h"
#include "platform/ui/qt_text.h"

class TDBCtrlGrid::Link : public TDataLink {
 public:
  explicit Link(TDBCtrlGrid* grid) : grid_(grid) {}
  std::string ClassName() const override { return "TDBCtrlGridLink"; }

 protected:
  void ActiveChanged() override { grid_->Sync(); }
  void DataSetChanged() override { grid_->Sync(); }
  void DataSetScrolled(int) override { grid_->Sync(); }
  void RecordChanged(TField*) override { grid_->update(); }

 private:
  TDBCtrlGrid* grid_;
};

namespace {

// Puts a link's active record back however the drawing ends.
class TActiveRecordKeeper {
 public:
  // The old record is saved in the initializer list, before the body moves the link to the wanted
  // row.
  TActiveRecordKeeper(TDataLink& link, int row) : link_(link), saved_(link.ActiveRecord()) {
    link_.SetActiveRecord(row);
  }
  ~TActiveRecordKeeper() { link_.SetActiveRecord(saved_); }
  TActiveRecordKeeper(const TActiveRecordKeeper&) = delete;
  TActiveRecordKeeper& operator=(const TActiveRecordKeeper&) = delete;

 private:
  TDataLink& link_;
  int saved_;
};

}  // namespace

TDBCtrlGrid::TDBCtrlGrid(QWidget* parent, const std::string& name)
    : QFrame(parent), TComponent(nullptr), link_(std::make_unique<Link>(this)) {
  SetName(name);
  setFrameShape(QFrame::StyledPanel);
  setFocusPolicy(Qt::StrongFocus);
  panel_ = new QWidget(this);
  panel_->setAutoFillBackground(true);
  bar_ = new QScrollBar(Qt::Vertical, this);
  // The bar counts from 0 and RecNo from 1: dragged to 4 while on record 2, the move is 4 + 1 - 2
  // = 3, to record 5. Without the syncing_ test, the value Sync sets would come back as a move.
  QObject::connect(bar_, &QScrollBar::valueChanged, this, [this](int value) {
    if (syncing_) return;
    GuardedCall([this, value] {
      TDataSet* data = link_->DataSet();
      if (!data || !data->Active()) return;
      data->MoveBy(value + 1 - data->RecNo());
    });
  });
  link_->SetBufferCount(rowCount_);
  SetSelectedColor(clInfoBk);
  Sync();
}

// The panel and the bar are still alive here, as the QWidget base deletes them later, so a
// notification raised by detaching can still reach Sync.
TDBCtrlGrid::~TDBCtrlGrid() { link_->SetDataSource(nullptr); }

void TDBCtrlGrid::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

TDataSource* TDBCtrlGrid::DataSource() const { return link_->DataSource(); }

void TDBCtrlGrid::SetDataSource(TDataSource* source) {
  link_->SetDataSource(source);
  link_->SetBufferCount(rowCount_);
  Sync();
}

void TDBCtrlGrid::SetRowCount(int rows) {
  // At least one row, because RowRect divides by rowCount_.
  rowCount_ = std::max(1, rows);
  link_->SetBufferCount(rowCount_);
  Sync();
}

void TDBCtrlGrid::SetSelectedColor(TColor color) {
  TColor rgb = ColorToRGB(color);
  QPalette p = panel_->palette();
  p.setColor(QPalette::Window, QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)));
  panel_->setPalette(p);
}

int TDBCtrlGrid::PanelIndex() const { return link_->Active() ? std::max(0, link_->ActiveRecord()) : 0; }

QRect TDBCtrlGrid::RowRect(int row) const {
  const QRect area = contentsRect().adjusted(0, 0, -bar_->sizeHint().width(), 0);
  // Whole pixels per row: 100 pixels over 3 rows give 33 each and leave 1 unused at the bottom.
  const int height = area.height() / rowCount_;
  return QRect(area.left(), area.top() + row * height, area.width(), height);
}

void TDBCtrlGrid::PlacePanel() {
  const QRect area = contentsRect();
  const int barWidth = bar_->sizeHint().width();
  // QRect::right() is the last pixel inside, hence the + 1: with right() at 200 and a bar 16 wide,
  // the bar starts at 185 and covers 185 to 200.
  bar_->setGeometry(area.right() + 1 - barWidth, area.top(), barWidth, area.height());
  panel_->setGeometry(RowRect(PanelIndex()));
}

void TDBCtrlGrid::Sync() {
  syncing_ = true;
  TDataSet* data = link_->Active() ? link_->DataSet() : nullptr;
  const int count = data ? data->RecordCount() : 0;
  // The range comes before the value, because the bar clamps a value to the range it has at that
  // moment.
  bar_->setRange(0, count > 0 ? count - 1 : 0);
  bar_->setValue(data && count > 0 ? std::max(0, data->RecNo() - 1) : 0);
  // With no records the panel is dead, except while the first one is being inserted.
  panel_->setEnabled(count > 0 || (data && data->State() == dsInsert));
  syncing_ = false;
  PlacePanel();
  update();
}

std::string TDBCtrlGrid::RowText(int row, QWidget* control) const {
  auto* dataControl = dynamic_cast<TDBControl*>(control);
  if (!dataControl || !link_->Active() || row < 0 || row >= link_->RecordCount()) return std::string();
  // The field is read while the link stands on the wanted row; the keeper puts the record back on
  // each return below and on an exception.
  TActiveRecordKeeper keeper(*link_, row);
  TField* field = dataControl->Field();
  if (!field) return std::string();
  if (auto* check = dynamic_cast<TDBCheckBox*>(control)) return check->IsCheckedValue(field) ? "True" : "False";
  return field->DisplayText();
}

void TDBCtrlGrid::PaintRow(QPainter& painter, int row) {
  const QRect rect = RowRect(row);
  painter.fillRect(rect, palette().color(QPalette::Base));
  // The search goes down through nested containers, so positions are mapped to the panel and then
  // shifted to the row.
  for (QWidget* control : panel_->findChildren<QWidget*>()) {
    if (!control->isVisibleTo(panel_)) continue;
    QRect place(control->mapTo(panel_, QPoint(0, 0)) + rect.topLeft(), control->size());
    // A plain label shows the same text on each row. A TDBText is a QLabel too, but it has a field
    // and is left to the last branch.
    if (auto* label = qobject_cast<QLabel*>(control); label && !dynamic_cast<TDBControl*>(control)) {
      painter.drawText(place, static_cast<int>(label->alignment()), label->text());
      continue;
    }
    // Also drops inner parts of a control, such as the line edit inside an editable combo box.
    if (!dynamic_cast<TDBControl*>(control)) continue;
    const QString text = ToQString(RowText(row, control));
    if (auto* check = qobject_cast<QCheckBox*>(control)) {
      QStyleOptionButton option;
      option.initFrom(check);
      option.rect = place;
      option.text = check->text();
      // The tick comes from this row's text, not from the live check box, and the focus look stays
      // with the live panel.
      option.state = (option.state & ~QStyle::State_HasFocus) | (text == "True" ? QStyle::State_On : QStyle::State_Off);
      style()->drawControl(QStyle::CE_CheckBox, &option, &painter, check);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      QStyleOptionFrame option;
      option.initFrom(edit);
      option.rect = place;
      option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
      option.state &= ~QStyle::State_HasFocus;
      style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, edit);
      // A password field gives away its length but not its characters.
      const QString shown = edit->echoMode() == QLineEdit::Password ? QString(text.size(), QChar('*')) : text;
      painter.drawText(place.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, shown);
    } else {
      painter.drawText(place, Qt::AlignVCenter | Qt::AlignLeft, text);
    }
  }
}

void TDBCtrlGrid::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (!link_->Active()) return;
  QPainter painter(this);
  const int active = PanelIndex();
  // With 2 records and 3 rows the third row stays empty. The active row is skipped because the
  // live panel covers it.
  for (int row = 0; row < std::min(rowCount_, link_->RecordCount()); ++row)
    if (row != active) GuardedCall([&] { PaintRow(painter, row); });
}

QSize TDBCtrlGrid::minimumSizeHint() const {
  const QSize panel = panel_->minimumSizeHint();
  const int frame = 2 * frameWidth();
  // A panel of at least 200 x 40, 3 rows, a bar 16 wide and a frame of 1 need 218 x 122.
  return QSize(panel.width() + bar_->sizeHint().width() + frame, rowCount_ * panel.height() + frame);
}

void TDBCtrlGrid::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  PlacePanel();
}

void TDBCtrlGrid::mousePressEvent(QMouseEvent* event) {
  QFrame::mousePressEvent(event);
  // A click on another record's row makes that record current.
  const int active = PanelIndex();
  for (int row = 0; link_->Active() && row < std::min(rowCount_, link_->RecordCount()); ++row)
    if (row != active && RowRect(row).contains(event->position().toPoint())) {
      // A click on row 0 while row 2 is active moves by -2. The loop must stop after that, since
      // active no longer tells the current row.
      GuardedCall([&] { link_->DataSet()->MoveBy(row - active); });
      break;
    }
  if (OnClick) GuardedCall([this] { OnClick(this); });
}

void TDBCtrlGrid::keyPressEvent(QKeyEvent* event) {
  TKey key = VirtualKeyOf(*event);
  if (OnKeyDown && key) {
    // The handler gets the key by reference and swallows it by setting it to 0.
    GuardedCall([&] { OnKeyDown(this, key, ShiftStateOf(event->modifiers())); });
    if (key == 0) return;
  }
  TDataSet* data = link_->Active() ? link_->DataSet() : nullptr;
  if (data && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
    GuardedCall([&] { data->MoveBy(event->key() == Qt::Key_Up ? -1 : 1); });
    return;
  }
  QFrame::keyPressEvent(event);
}
