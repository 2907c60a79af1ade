// What code that rewrites a form's texts without knowing its classes (the
// language switcher) sees of a control: the published text properties of
// the class library's controls (caption, text, hint, lines or items, column
// titles, tabs, panels, nodes), the facts that decide whether its texts are
// translated (read-only, an action assigned, a masked edit), the class it
// counts as, and its position.
//
// The platform's controls answer through adapters made by TranslatableOf;
// a class above the platform either implements TTranslatable itself or
// registers a factory. A property the class does not publish answers
// "not published" (Has... false) and ignores writes. This header holds no
// Qt type.
#ifndef QN_PLATFORM_UI_TRANSLATABLE_H
#define QN_PLATFORM_UI_TRANSLATABLE_H

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/classes.h"

class QObject;

// The class a control counts as, one per class rule of the switcher, in
// the order the switcher tries them.
enum TTextClass {
  tcListBox, tcDBListBox, tcDBRadioGroup, tcVDBGrid, tcDBGrid, tcDBComboBox, tcField,
  tcDBNavigator, tcForm, tcRadioGroup, tcMemo, tcHeader, tcTabSet, tcTabbedNotebook, tcNotebook,
  tcTabControl, tcTreeView, tcListView, tcStatusBar, tcHeaderControl, tcComboBox,
  tcFilterComboBox, tcOpenDialog, tcSaveDialog, tcMenuItem, tcOther
};

struct TBounds {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

class TTranslatable {
 public:
  virtual ~TTranslatable() = default;
  virtual TTextClass TextClass() const { return tcOther; }

  virtual bool HasCaption() const { return false; }
  virtual std::string Caption() const { return {}; }
  virtual void SetCaption(const std::string&) {}
  // Text, also the simple text of a status bar.
  virtual bool HasText() const { return false; }
  virtual std::string Text() const { return {}; }
  virtual void SetText(const std::string&) {}
  virtual bool HasHint() const { return false; }
  virtual std::string Hint() const { return {}; }
  virtual void SetHint(const std::string&) {}
  virtual bool HasReadOnly() const { return false; }
  virtual bool ReadOnly() const { return false; }
  virtual bool HasLines() const { return false; }
  virtual bool ActionAssigned() const { return false; }
  virtual bool MaskedEdit() const { return false; }

  // The list-like property its class rule writes: items, column titles,
  // sections, tabs, pages, nodes, panels, a navigator's hints.
  virtual int EntryCount() const { return 0; }
  virtual std::string Entry(int) const { return {}; }
  virtual void SetEntry(int, const std::string&) {}
  // Lists that grow as they are written (a navigator's hints).
  virtual void ClearEntries() {}
  virtual void AddEntry(const std::string&) {}
  // The selected entry of a list, -1 for none; setting it runs no handler
  // (also outside a text update).
  virtual int ItemIndex() const { return -1; }
  virtual void SetItemIndex(int) {}
  virtual bool Sorted() const { return false; }
  virtual void SetSorted(bool) {}

  // A list view's items and their sub-items.
  virtual int ItemCount() const { return 0; }
  virtual std::string ItemCaption(int) const { return {}; }
  virtual void SetItemCaption(int, const std::string&) {}
  virtual int SubItemCount(int) const { return 0; }
  virtual std::string SubItem(int, int) const { return {}; }
  virtual void SetSubItem(int, int, const std::string&) {}

  // Dialogs and filter combo boxes.
  virtual std::string Title() const { return {}; }
  virtual void SetTitle(const std::string&) {}
  virtual std::string Filter() const { return {}; }
  virtual void SetFilter(const std::string&) {}

  // Left, Top, Width and Height.
  virtual bool HasBounds() const { return false; }
  virtual TBounds Bounds() const { return {}; }
  virtual void SetBounds(const TBounds&) {}

  // A form's font: its name and character set.
  virtual bool HasFont() const { return false; }
  virtual std::string FontName() const { return {}; }
  virtual int FontCharset() const { return 0; }
  virtual void SetFont(const std::string&, int) {}

  // Around a rewrite of the texts: no change handler (a combo box's
  // OnChange, a list's OnClick) runs in between, and the control shows the
  // new texts once it ends.
  virtual void BeginTextUpdate() {}
  virtual void EndTextUpdate() {}
};

// Keeps an adapter alive while its translatable view is used.
using TTranslatableHolder = std::unique_ptr<TTranslatable>;

// The translatable view of object: the object itself when it implements
// TTranslatable, else an adapter of a registered factory or of the
// platform's controls (kept in holder); nullptr for an object that is no
// control of the platform's.
TTranslatable* TranslatableOf(QObject* object, TTranslatableHolder& holder);
// The same for a component; components that are no Qt objects (menu items)
// have adapters of their own.
TTranslatable* TranslatableOf(TComponent* component, TTranslatableHolder& holder);

// A factory for classes above the platform; answers nullptr for objects it
// does not know. Registered factories are asked first, latest first.
using TTranslatableFactory = std::function<TTranslatableHolder(QObject* object)>;
void RegisterTranslatable(TTranslatableFactory factory);

// The component called name (without regard to case) among owner's
// components: its Qt descendants by object name in creation order, then its
// owned components. nullptr when there is none or it is no control.
TTranslatable* FindTranslatable(TComponent* owner, std::string_view name, TTranslatableHolder& holder);
// The names of owner's components in that order (each name once).
std::vector<std::string> OwnedComponentNames(TComponent* owner);

#endif  // QN_PLATFORM_UI_TRANSLATABLE_H
