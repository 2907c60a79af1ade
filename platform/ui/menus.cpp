/*
 * Builds Qt menus from a tree of menu items and routes a chosen action back to the item behind it.
 * Popup makes a fresh QMenu through BuildMenu, which fires OnPopup before it reads any item, and
 * AttachTo leads a widget's context menu request there too. AddItems fills a plain menu
 * recursively, while top-level breaks lead to several small menus embedded side by side. The Qt
 * actions hold bare pointers to the items, so the tree must outlive a menu built from it.
 */
#include "platform/ui/menus.h"

#include <QActionGroup>
#include <QBoxLayout>
#include <QFrame>
#include <QMenu>
#include <QWidgetAction>

#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"

TMenuItem::TMenuItem(TComponent* owner, const std::string& caption)
    : TComponent(owner), Caption(caption) {}

TMenuItem::~TMenuItem() = default;

// The item gets no component owner, since this item's list owns it. The answered pointer stays
// good when later Adds grow the list, because only the unique_ptrs move.
TMenuItem* TMenuItem::Add(const std::string& name, const std::string& caption, TNotifyEvent onClick) {
  auto item = std::make_unique<TMenuItem>(nullptr, caption);
  if (!name.empty()) item->SetName(name);
  item->OnClick = std::move(onClick);
  item->parent_ = this;
  items_.push_back(std::move(item));
  return items_.back().get();
}

// The radio group is settled before OnClick, so the handler sees the new state. With three radio
// items of GroupIndex 1, clicking the second leaves only that one checked, and a radio item of
// GroupIndex 2 keeps its mark. An item without RadioItem is not toggled here.
void TMenuItem::Click() {
  if (RadioItem && parent_) {
    for (const auto& other : parent_->items_)
      if (other->RadioItem && other->GroupIndex == GroupIndex) other->Checked = other.get() == this;
  }
  if (OnClick) GuardedCall([this] { OnClick(this); });
}

TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), root_(nullptr) {}

TPopupMenu::~TPopupMenu() = default;

namespace {

// Depth first: a match below an earlier item wins over a later sibling of the same name. The
// starting item itself is not compared.
TMenuItem* Find(TMenuItem& item, const std::string& name) {
  for (int i = 0; i < item.Count(); ++i) {
    TMenuItem* child = item.Items(i);
    if (child->Name() == name) return child;
    if (TMenuItem* found = Find(*child, name)) return found;
  }
  return nullptr;
}

void AddItems(QMenu* menu, TMenuItem& parent) {
  std::vector<QActionGroup*> groups;
  for (int i = 0; i < parent.Count(); ++i) {
    TMenuItem* item = parent.Items(i);
    if (!item->Visible) continue;
    if (item->IsLine()) {
      menu->addSeparator();
      continue;
    }
    QString caption = ToQString(item->Caption);
    if (item->Count() > 0) {
      QMenu* sub = menu->addMenu(caption);
      sub->setObjectName(QString::fromLatin1(item->Name().c_str()));
      AddItems(sub, *item);
      continue;
    }
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(item->Name().c_str()));
    action->setEnabled(item->Enabled);
    if (item->Checked || item->RadioItem) {
      // Qt ignores setChecked on an action that is not checkable, so this comes first.
      action->setCheckable(true);
      action->setChecked(item->Checked);
    }
    QObject::connect(action, &QAction::triggered, menu, [item] { item->Click(); });
  }
}

}  // namespace

TMenuItem* TPopupMenu::FindItem(const std::string& name) { return Find(root_, name); }

QMenu* TPopupMenu::BuildMenu(QWidget* parent) {
  if (OnPopup) GuardedCall([this] { OnPopup(this); });
  bool columns = false;
  for (int i = 0; i < root_.Count(); ++i) columns = columns || root_.Items(i)->Break != mbNone;
  auto* menu = new QMenu(parent);
  menu->setObjectName(QString::fromLatin1(Name().c_str()));
  if (!columns) {
    AddItems(menu, root_);
    return menu;
  }
  // Columns: each column is a menu of its own, side by side in one popup;
  // choosing an item in any column closes the whole popup.
  auto* holder = new QWidget(menu);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  std::vector<std::vector<TMenuItem*>> parts(1);
  std::vector<bool> bars;
  for (int i = 0; i < root_.Count(); ++i) {
    TMenuItem* item = root_.Items(i);
    // A break on the very first item opens no empty column, which keeps bars one shorter than
    // parts. Items A, B (mbBreak) and C (mbBarBreak) give three columns and bars {false, true}: a
    // line stands only between B and C.
    if (item->Break != mbNone && !parts.back().empty()) {
      parts.emplace_back();
      bars.push_back(item->Break == mbBarBreak);
    }
    parts.back().push_back(item);
  }
  for (size_t p = 0; p < parts.size(); ++p) {
    auto* part = new QMenu(holder);
    for (TMenuItem* item : parts[p]) {
      if (!item->Visible) continue;
      if (item->IsLine()) {
        part->addSeparator();
        continue;
      }
      QAction* action = part->addAction(ToQString(item->Caption));
      action->setObjectName(QString::fromLatin1(item->Name().c_str()));
      action->setEnabled(item->Enabled);
      QObject::connect(action, &QAction::triggered, menu, [item, menu] {
        menu->close();
        item->Click();
      });
    }
    // A QMenu is a popup window by default; as a plain widget it can sit in the layout. Changing
    // the flags hides a widget, hence the show() below.
    part->setWindowFlags(Qt::Widget);
    row->addWidget(part);
    part->show();
    if (p < bars.size() && bars[p]) {
      auto* bar = new QFrame(holder);
      bar->setFrameShape(QFrame::VLine);
      bar->setFrameShadow(QFrame::Sunken);
      row->addWidget(bar);
    }
  }
  auto* widgetAction = new QWidgetAction(menu);
  widgetAction->setDefaultWidget(holder);
  menu->addAction(widgetAction);
  return menu;
}

void TPopupMenu::Popup(QPoint at) {
  QMenu* menu = BuildMenu(nullptr);
  // Each Popup builds a new menu without a parent, and popup() returns before the user chooses, so
  // the menu has to delete itself.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(at);
}

void TPopupMenu::AttachTo(QWidget* widget) {
  widget->setContextMenuPolicy(Qt::CustomContextMenu);
  // The connection ends with the widget but captures this popup menu, which must therefore live as
  // long as the widget can ask for it.
  QObject::connect(widget, &QWidget::customContextMenuRequested, widget,
                   [this, widget](const QPoint& pos) { Popup(widget->mapToGlobal(pos)); });
}
