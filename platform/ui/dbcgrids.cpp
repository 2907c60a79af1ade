#include "platform/ui/dbcgrids.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollBar>

#include "platform/ui/application.h"

class TDBCtrlGrid::Link : public TDataLink {
 public:
  explicit Link(TDBCtrlGrid* grid) : grid_(grid) {}
  std::string ClassName() const override { return "TDBCtrlGridLink"; }

 protected:
  void ActiveChanged() override { grid_->Sync(); }
  void DataSetChanged() override { grid_->Sync(); }
  void DataSetScrolled(int) override { grid_->Sync(); }

 private:
  TDBCtrlGrid* grid_;
};

TDBCtrlGrid::TDBCtrlGrid(QWidget* parent, const std::string& name)
    : QFrame(parent), TComponent(nullptr), link_(std::make_unique<Link>(this)) {
  SetName(name);
  setFrameShape(QFrame::StyledPanel);
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  panel_ = new QWidget(this);
  panel_->setAutoFillBackground(true);
  layout->addWidget(panel_, 1);
  bar_ = new QScrollBar(Qt::Vertical, this);
  layout->addWidget(bar_);
  QObject::connect(bar_, &QScrollBar::valueChanged, this, [this](int value) {
    if (syncing_) return;
    GuardedCall([this, value] {
      TDataSet* data = link_->DataSet();
      if (!data || !data->Active()) return;
      data->MoveBy(value + 1 - data->RecNo());
    });
  });
  SetSelectedColor(clInfoBk);
  Sync();
}

TDBCtrlGrid::~TDBCtrlGrid() { link_->SetDataSource(nullptr); }

void TDBCtrlGrid::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

TDataSource* TDBCtrlGrid::DataSource() const { return link_->DataSource(); }

void TDBCtrlGrid::SetDataSource(TDataSource* source) { link_->SetDataSource(source); }

void TDBCtrlGrid::SetSelectedColor(TColor color) {
  TColor rgb = ColorToRGB(color);
  QPalette p = panel_->palette();
  p.setColor(QPalette::Window, QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)));
  panel_->setPalette(p);
}

void TDBCtrlGrid::Sync() {
  syncing_ = true;
  TDataSet* data = link_->Active() ? link_->DataSet() : nullptr;
  const int count = data ? data->RecordCount() : 0;
  bar_->setRange(0, count > 0 ? count - 1 : 0);
  bar_->setValue(data && count > 0 ? std::max(0, data->RecNo() - 1) : 0);
  panel_->setEnabled(count > 0 || (data && data->State() == dsInsert));
  syncing_ = false;
}

void TDBCtrlGrid::mousePressEvent(QMouseEvent* event) {
  QFrame::mousePressEvent(event);
  if (OnClick) GuardedCall([this] { OnClick(this); });
}

void TDBCtrlGrid::keyPressEvent(QKeyEvent* event) {
  TKey key = VirtualKeyOf(*event);
  if (OnKeyDown && key) {
    GuardedCall([&] { OnKeyDown(this, key, ShiftStateOf(event->modifiers())); });
    if (key == 0) return;
  }
  QFrame::keyPressEvent(event);
}
