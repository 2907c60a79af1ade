/*
 * Builds a tree, an icon list and a hand-painted header on Qt widgets, with pictures taken by
 * number from an image list that the views point to but do not delete. In the tree, nodes hold the
 * picture numbers while Qt holds the texts and the current item; icons are worked out from both
 * after an addition, a selection change or a new image list. The list looks a picture up once,
 * when an item is added. The header's painting and hit testing walk the same section widths and
 * must stay in step.
 */
#include "platform/ui/views.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>

#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"

TImageList::TImageList(TComponent* owner, int width, int height)
    : TComponent(owner), width_(width), height_(height) {}

int TImageList::Add(const QIcon& image) {
  // Pictures are only appended, so a number once given out keeps naming the same picture.
  images_.push_back(image);
  return Count() - 1;
}

QIcon TImageList::Icon(int index) const {
  if (index < 0 || index >= Count()) return QIcon();
  return images_[static_cast<size_t>(index)];
}

std::string TTreeNode::Text() const { return item_ ? FromQString(item_->text(0)) : ""; }

TTreeView::TTreeView(QWidget* parent, const std::string& name)
    : QTreeWidget(parent), TComponent(nullptr) {
  SetName(name);
  setHeaderHidden(true);
  setRootIsDecorated(false);
  // Icons are refreshed before OnChange, so the handler finds them up to date. Qt emits this
  // signal for SetSelected too, so a change made by code also reaches OnChange.
  QObject::connect(this, &QTreeWidget::currentItemChanged, this, [this] {
    UpdateIcons();
    if (OnChange) GuardedCall([this] { OnChange(this); });
  });
}

TTreeView::~TTreeView() {
  // Deletes only the nodes; the Qt items go with the QTreeWidget base afterwards.
  for (TTreeNode* node : nodes_) delete node;
}

void TTreeView::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

void TTreeView::SetImages(TImageList* images) {
  images_ = images;
  if (images) setIconSize(QSize(images->Width(), images->Height()));
  UpdateIcons();
}

TTreeNode* TTreeView::AddNode(const std::string& text, int imageIndex, int selectedIndex) {
  auto* node = new TTreeNode;
  node->ImageIndex = imageIndex;
  node->SelectedIndex = selectedIndex;
  node->item_ = new QTreeWidgetItem(this, QStringList{ToQString(text)});
  // item_ must be set before the node enters the list, because UpdateIcons dereferences it for
  // every node there.
  nodes_.push_back(node);
  UpdateIcons();
  return node;
}

TTreeNode* TTreeView::Selected() const {
  for (TTreeNode* node : nodes_)
    if (node->item_ == currentItem()) return node;
  return nullptr;
}

void TTreeView::SetSelected(TTreeNode* node) { setCurrentItem(node ? node->item_ : nullptr); }

void TTreeView::ClearNodes() {
  clear();
  // Pointers handed out by AddNode, Nodes or Selected dangle from here on.
  for (TTreeNode* node : nodes_) delete node;
  nodes_.clear();
}

void TTreeView::UpdateIcons() {
  if (!images_) return;
  // The current node shows SelectedIndex, the others ImageIndex. A number of -1 gives an empty
  // icon, which clears the picture.
  for (TTreeNode* node : nodes_)
    node->item_->setIcon(0, images_->Icon(node->item_ == currentItem() ? node->SelectedIndex
                                                                     : node->ImageIndex));
}

TListView::TListView(QWidget* parent, const std::string& name)
    : QListWidget(parent), TComponent(nullptr) {
  SetName(name);
  setViewMode(QListView::IconMode);
  setResizeMode(QListView::Adjust);
  // Icon mode by default lets the user drag items about; Static pins them to the layout.
  setMovement(QListView::Static);
}

void TListView::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

void TListView::SetLargeImages(TImageList* images) {
  images_ = images;
  if (images) setIconSize(QSize(images->Width(), images->Height()));
}

void TListView::AddItem(const std::string& caption, int imageIndex) {
  auto* item = new QListWidgetItem(ToQString(caption), this);
  // The icon is fixed here, so SetLargeImages has to be called before the items are added.
  if (images_) item->setIcon(images_->Icon(imageIndex));
}

THeaderControl::THeaderControl(QWidget* parent, const std::string& name)
    : QWidget(parent), TComponent(nullptr) {
  SetName(name);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void THeaderControl::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

THeaderSection& THeaderControl::AddSection(const std::string& text, int width) {
  sections_.push_back({text, width});
  update();
  // The reference lasts until the next AddSection, which may move the vector's storage.
  return sections_.back();
}

void THeaderControl::SetSectionText(int index, const std::string& text) {
  sections_.at(static_cast<size_t>(index)).Text = text;
  update();
}

QSize THeaderControl::sizeHint() const { return QSize(400, fontMetrics().height() + 8); }

int THeaderControl::SectionAt(int x) const {
  int left = 0;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const bool last = i + 1 == sections_.size();
    // With widths 50 and 70, x = 49 gives 0, x = 50 gives 1 and x = 500 still gives 1. A negative
    // x or an empty header gives -1.
    if (x >= left && (last || x < left + sections_[i].Width)) return static_cast<int>(i);
    left += sections_[i].Width;
  }
  return -1;
}

void THeaderControl::mouseReleaseEvent(QMouseEvent* event) {
  const int section = SectionAt(static_cast<int>(event->position().x()));
  if (section >= 0 && event->button() == Qt::LeftButton && OnSectionClick)
    GuardedCall([this, section] { OnSectionClick(this, section); });
}

void THeaderControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  int x = 0;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const bool last = i + 1 == sections_.size();
    QStyleOptionHeader option;
    option.initFrom(this);
    // In a header 400 wide, sections of 100 and 80 paint the last one 300 wide; at 150 it keeps
    // its 80 and is cut off at the edge.
    option.rect = QRect(x, 0, last ? std::max(width() - x, sections_[i].Width) : sections_[i].Width,
                        height());
    option.text = ToQString(sections_[i].Text);
    option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    style()->drawControl(QStyle::CE_Header, &option, &painter, this);
    x += sections_[i].Width;
  }
}
