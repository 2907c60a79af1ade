// Popup menus in the classic model over Qt: a tree of menu items (caption,
// OnClick, checked, radio groups, visible, enabled, sub-items, separators
// as the caption "-") under a popup menu that is shown at a screen point.
// A popup is built from the items each time it opens, after OnPopup, so
// that the handler's changes (visible, enabled) show at once.
#ifndef QN_PLATFORM_UI_MENUS_H
#define QN_PLATFORM_UI_MENUS_H

#include <QPoint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/classes.h"

class QMenu;
class QWidget;

enum TMenuBreak { mbNone, mbBreak, mbBarBreak };

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner, const std::string& caption = "");
  ~TMenuItem() override;
  std::string ClassName() const override { return "TMenuItem"; }

  std::string Caption;
  bool Checked = false;
  // Items of one parent with the same GroupIndex and RadioItem set form a
  // radio group: clicking one checks it and unchecks the others.
  bool RadioItem = false;
  int GroupIndex = 0;
  bool Visible = true;
  bool Enabled = true;
  // The item starts a new column of the menu (mbBarBreak draws a line
  // between the columns).
  TMenuBreak Break = mbNone;
  TNotifyEvent OnClick;

  bool IsLine() const { return Caption == "-"; }
  // Adds a sub-item the parent owns; answers it.
  TMenuItem* Add(const std::string& name, const std::string& caption, TNotifyEvent onClick = {});
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
  TMenuItem* Parent() const { return parent_; }
  // Runs what choosing the item does: radio checking, then OnClick.
  void Click();

 private:
  TMenuItem* parent_ = nullptr;
  std::vector<std::unique_ptr<TMenuItem>> items_;
};

class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* owner);
  ~TPopupMenu() override;
  std::string ClassName() const override { return "TPopupMenu"; }

  TMenuItem& Items() { return root_; }
  // The item of that component name anywhere below, or nullptr.
  TMenuItem* FindItem(const std::string& name);
  TNotifyEvent OnPopup;

  // Runs OnPopup and builds the menu as a Qt menu (owned by the caller).
  // Columns: an item with Break starts a new column.
  QMenu* BuildMenu(QWidget* parent);
  // Shows the menu at the screen point and runs the chosen item.
  void Popup(QPoint at);
  // Attaches the menu to a widget: its context menu opens it.
  void AttachTo(QWidget* widget);

 private:
  TMenuItem root_;
};

#endif  // QN_PLATFORM_UI_MENUS_H
