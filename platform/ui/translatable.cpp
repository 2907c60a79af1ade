/*
 * Reads and rewrites the visible texts of widgets and menu items through one interface,
 * TTranslatable, whatever class the control has. A lookup runs from name to object to adapter:
 * FindTranslatable finds the object, and TranslatableOf takes the object's own TTranslatable if it
 * has one, then a registered factory, then the built-in choice of PlatformAdapter. Adapters are
 * short-lived views that hold raw pointers, so none may outlive its control, and the caller's
 * holder must live as long as the pointer returned with it. Rewrites belong between
 * BeginTextUpdate and EndTextUpdate on the same adapter, because the state to restore is kept
 * there. The factory list is shared by the whole process and has no lock.
 */
#include "platform/ui/translatable.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTreeWidget>
#include <QWidget>
#include <vector>

#include "platform/core/strings.h"
#include "platform/ui/buttons.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/dbctrls.h"
#include "platform/ui/dbgrids.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/views.h"

namespace {

// The vector is built on the first call, so a factory can be registered from a static initialiser
// elsewhere without depending on initialisation order.
std::vector<TTranslatableFactory>& Factories() {
  static std::vector<TTranslatableFactory> factories;
  return factories;
}

// Every control: the hint (its tool tip), its position, and quiet rewrites
// (no signal reaches a handler while the texts change).
class WidgetAdapter : public TTranslatable {
 public:
  // w must not be null and stays owned by its Qt parent or creator; the adapter never deletes it.
  explicit WidgetAdapter(QWidget* w) : w_(w) {}
  bool HasHint() const override { return true; }
  std::string Hint() const override { return FromQString(w_->toolTip()); }
  void SetHint(const std::string& hint) override { w_->setToolTip(ToQString(hint)); }
  bool HasBounds() const override { return true; }
  TBounds Bounds() const override {
    return {w_->x(), w_->y(), w_->width(), w_->height()};
  }
  void SetBounds(const TBounds& b) override { w_->setGeometry(b.Left, b.Top, b.Width, b.Height); }
  // Keeps the earlier state, so a control that was already blocked stays blocked afterwards. There
  // is one flag, so pairs must not nest: a second Begin would save true, and the control would
  // remain silent after the last End. Only the widget's own signals stop; an item model is a
  // separate object and still tells its view about changed texts.
  void BeginTextUpdate() override { blocked_ = w_->blockSignals(true); }
  void EndTextUpdate() override {
    w_->blockSignals(blocked_);
    w_->update();
  }

 protected:
  // The same object that derived adapters also hold under its exact type.
  QWidget* w_;

 private:
  bool blocked_ = false;
};

// The charset is stored on the form and not in the adapter, because the adapter is usually gone
// before the value is read again.
class FormAdapter : public WidgetAdapter {
 public:
  explicit FormAdapter(TForm* f) : WidgetAdapter(f), f_(f) {}
  TTextClass TextClass() const override { return tcForm; }
  bool HasCaption() const override { return true; }
  std::string Caption() const override { return f_->Caption(); }
  void SetCaption(const std::string& c) override { f_->SetCaption(c); }
  bool HasFont() const override { return true; }
  std::string FontName() const override { return f_->Font().Name(); }
  // Fonts here cover every character set; the number is kept only so that
  // it reads back as it was set (1: the default set).
  int FontCharset() const override {
    // Validity is tested, not the number, so a stored 0 reads back as 0 and only a form that was
    // never given a charset reports 1.
    QVariant v = f_->property("qnCharset");
    return v.isValid() ? v.toInt() : 1;
  }
  void SetFont(const std::string& name, int charset) override {
    f_->Font().SetName(name);
    // Setting a name the class does not declare creates a dynamic property on the form, which
    // lives as long as the form does.
    f_->setProperty("qnCharset", charset);
  }

 private:
  TForm* f_;
};

class ButtonAdapter : public WidgetAdapter {
 public:
  explicit ButtonAdapter(QAbstractButton* b) : WidgetAdapter(b), b_(b) {}
  bool HasCaption() const override { return true; }
  std::string Caption() const override { return FromQString(b_->text()); }
  void SetCaption(const std::string& c) override {
    // QAbstractButton::setText is not virtual, so calling it through b_ would bypass the
    // SetCaption of the platform buttons. They are therefore looked for first, and setText serves
    // the plain Qt buttons.
    if (auto* speed = dynamic_cast<TSpeedButton*>(b_)) {
      speed->SetCaption(c);
    } else if (auto* button = dynamic_cast<TButton*>(b_)) {
      button->SetCaption(c);
    } else {
      b_->setText(ToQString(c));
    }
  }

 private:
  QAbstractButton* b_;
};

class LabelAdapter : public WidgetAdapter {
 public:
  explicit LabelAdapter(QLabel* l) : WidgetAdapter(l), l_(l) {}
  bool HasCaption() const override { return true; }
  std::string Caption() const override {
    // TLabel keeps its caption in a field of its own. Reading and writing must both go through it:
    // a bare setText would change the display and leave Caption() returning the old text.
    if (auto* label = dynamic_cast<TLabel*>(l_)) return label->Caption();
    return FromQString(l_->text());
  }
  void SetCaption(const std::string& c) override {
    if (auto* label = dynamic_cast<TLabel*>(l_)) {
      label->SetCaption(c);
    } else {
      l_->setText(ToQString(c));
    }
  }

 private:
  QLabel* l_;
};

// The Qt title serves TGroupBox as well, since that class declares no separate caption field that
// could fall out of step.
class GroupBoxAdapter : public WidgetAdapter {
 public:
  explicit GroupBoxAdapter(QGroupBox* g) : WidgetAdapter(g), g_(g) {}
  bool HasCaption() const override { return true; }
  std::string Caption() const override { return FromQString(g_->title()); }
  void SetCaption(const std::string& c) override { g_->setTitle(ToQString(c)); }

 private:
  QGroupBox* g_;
};

class PanelAdapter : public WidgetAdapter {
 public:
  explicit PanelAdapter(TPanel* p) : WidgetAdapter(p), p_(p) {}
  bool HasCaption() const override { return true; }
  std::string Caption() const override { return p_->Caption(); }
  void SetCaption(const std::string& c) override { p_->SetCaption(c); }

 private:
  TPanel* p_;
};

class TabSheetAdapter : public WidgetAdapter {
 public:
  explicit TabSheetAdapter(TTabSheet* t) : WidgetAdapter(t), t_(t) {}
  bool HasCaption() const override { return true; }
  std::string Caption() const override { return t_->Caption(); }
  void SetCaption(const std::string& c) override { t_->SetCaption(c); }

 private:
  TTabSheet* t_;
};

// Page and tab controls keep their hint apart from the tool tip (the tab
// hints of the owner-drawn controls use it).
class CustomTabAdapter : public WidgetAdapter {
 public:
  // Hint and SetHint are overridden together so that both use the control's hint; HasHint and the
  // bounds still come from WidgetAdapter.
  explicit CustomTabAdapter(TCustomTabControl* c) : WidgetAdapter(c), c_(c) {}
  std::string Hint() const override { return c_->Hint(); }
  void SetHint(const std::string& hint) override { c_->SetHint(hint); }

 protected:
  TCustomTabControl* c_;
};

// The entries are the tab texts. Unlike StringsAdapter, this one opens no update on the list, so
// each SetEntry reaches Tabs() as a separate change.
class TabControlAdapter : public CustomTabAdapter {
 public:
  explicit TabControlAdapter(TTabControl* t) : CustomTabAdapter(t), t_(t) {}
  TTextClass TextClass() const override { return tcTabControl; }
  int EntryCount() const override { return t_->Tabs().Count(); }
  std::string Entry(int i) const override { return t_->Tabs().Get(i); }
  void SetEntry(int i, const std::string& s) override { t_->Tabs().Put(i, s); }
  int ItemIndex() const override { return t_->TabIndex(); }
  void SetItemIndex(int i) override { t_->SetTabIndex(i); }

 private:
  TTabControl* t_;
};

// Lists of texts held in a TStringList that the control shows: the list
// is changed in one update, so the control refills once.
class StringsAdapter : public WidgetAdapter {
 public:
  // items must be the list belonging to w, as it is held by reference and has to live as long as
  // the adapter. The text class is passed in because combo boxes and list boxes share this code.
  StringsAdapter(QWidget* w, TStringList& items, TTextClass textClass)
      : WidgetAdapter(w), items_(items), class_(textClass) {}
  TTextClass TextClass() const override { return class_; }
  int EntryCount() const override { return items_.Count(); }
  std::string Entry(int i) const override { return items_.Get(i); }
  void SetEntry(int i, const std::string& s) override { items_.Put(i, s); }
  // Signals are blocked before the list update opens, and EndTextUpdate undoes the two in reverse.
  // The refill that follows EndUpdate thus still runs with signals blocked; in the other order it
  // could reach handlers.
  void BeginTextUpdate() override {
    WidgetAdapter::BeginTextUpdate();
    items_.BeginUpdate();
  }
  void EndTextUpdate() override {
    items_.EndUpdate();
    WidgetAdapter::EndTextUpdate();
  }

 private:
  TStringList& items_;
  TTextClass class_;
};

class TComboBoxAdapter : public StringsAdapter {
 public:
  // The list is taken from the parameter c, since the base is constructed before c_ has a value.
  explicit TComboBoxAdapter(TComboBox* c) : StringsAdapter(c, c->Items(), tcComboBox), c_(c) {}
  bool HasText() const override { return true; }
  std::string Text() const override { return c_->Text(); }
  void SetText(const std::string& t) override { c_->SetText(t); }
  int ItemIndex() const override { return c_->ItemIndex(); }
  // Selecting an entry also changes the text, and -1 empties it. A caller that restores both must
  // set the index first and the text second.
  void SetItemIndex(int i) override { c_->SetItemIndex(i); }

 private:
  TComboBox* c_;
};

class TListBoxAdapter : public StringsAdapter {
 public:
  explicit TListBoxAdapter(TListBox* l) : StringsAdapter(l, l->Items(), tcListBox), l_(l) {}
  int ItemIndex() const override { return l_->ItemIndex(); }
  void SetItemIndex(int i) override { l_->SetItemIndex(i); }

 private:
  TListBox* l_;
};

// Qt's own combo box, and the data-aware one, whose items are its rows.
class QComboAdapter : public WidgetAdapter {
 public:
  // Works on the Qt items directly, with no string list behind them; textClass is what tells a
  // data-aware combo box from an ordinary one.
  QComboAdapter(QComboBox* c, TTextClass textClass) : WidgetAdapter(c), c_(c), class_(textClass) {}
  TTextClass TextClass() const override { return class_; }
  bool HasText() const override { return true; }
  std::string Text() const override { return FromQString(c_->currentText()); }
  void SetText(const std::string& t) override {
    // Without an edit field the text is that of the current entry, so a new text is ignored here
    // and has to come through SetItemIndex or SetEntry.
    if (c_->isEditable()) c_->setEditText(ToQString(t));
  }
  int EntryCount() const override { return c_->count(); }
  std::string Entry(int i) const override { return FromQString(c_->itemText(i)); }
  void SetEntry(int i, const std::string& s) override { c_->setItemText(i, ToQString(s)); }
  int ItemIndex() const override { return c_->currentIndex(); }
  void SetItemIndex(int i) override {
    // Blocks for itself, so selecting is quiet even outside BeginTextUpdate. Restoring the
    // previous state, not false, keeps an enclosing block in force.
    const bool blocked = c_->blockSignals(true);
    // An index past the end clears the selection: with 3 entries, 2 selects the last one and 3
    // becomes -1.
    c_->setCurrentIndex(i < c_->count() ? i : -1);
    c_->blockSignals(blocked);
  }

 private:
  QComboBox* c_;
  TTextClass class_;
};

class QListAdapter : public WidgetAdapter {
 public:
  // One class in two roles. As tcListBox the rows are entries, as tcListView they are items, and
  // the count of the other role is 0, so a caller that walks both handles each row once.
  QListAdapter(QListWidget* l, TTextClass textClass) : WidgetAdapter(l), l_(l), class_(textClass) {}
  TTextClass TextClass() const override { return class_; }
  // With 5 rows a list box gives EntryCount 5 and ItemCount 0, a list view 0 and 5.
  int EntryCount() const override { return class_ == tcListView ? 0 : l_->count(); }
  // item(i) is null outside the rows and is not checked, so i must lie between 0 and count() - 1.
  // The same holds for the other row accessors below.
  std::string Entry(int i) const override { return FromQString(l_->item(i)->text()); }
  void SetEntry(int i, const std::string& s) override { l_->item(i)->setText(ToQString(s)); }
  int ItemIndex() const override { return l_->currentRow(); }
  void SetItemIndex(int i) override {
    // Quiet on its own, and leaves an outer block in place, as in QComboAdapter.
    const bool blocked = l_->blockSignals(true);
    l_->setCurrentRow(i);
    l_->blockSignals(blocked);
  }
  // As a list view: icon items with a caption and no sub-items.
  int ItemCount() const override { return class_ == tcListView ? l_->count() : 0; }
  std::string ItemCaption(int i) const override { return FromQString(l_->item(i)->text()); }
  void SetItemCaption(int i, const std::string& s) override { l_->item(i)->setText(ToQString(s)); }

 private:
  QListWidget* l_;
  TTextClass class_;
};

class TreeViewAdapter : public WidgetAdapter {
 public:
  // The nodes are listed once, here. Nodes added later are not seen and deleted ones leave
  // dangling pointers, so the tree's structure must not change while the adapter is in use.
  explicit TreeViewAdapter(QTreeWidget* t) : WidgetAdapter(t), t_(t) { Collect(); }
  TTextClass TextClass() const override { return tcTreeView; }
  int EntryCount() const override { return static_cast<int>(nodes_.size()); }
  std::string Entry(int i) const override { return FromQString(nodes_[static_cast<size_t>(i)]->text(0)); }
  void SetEntry(int i, const std::string& s) override {
    // Only column 0 is translated. In a sorted tree a new text may move the node, but nodes_ keeps
    // its order, so index i still means the same node for the rest of the loop.
    nodes_[static_cast<size_t>(i)]->setText(0, ToQString(s));
  }
  bool Sorted() const override { return t_->isSortingEnabled(); }
  // Turning sorting on sorts the tree at once. Switching it off for the rewrite and on again
  // afterwards avoids a sort after each text.
  void SetSorted(bool on) override { t_->setSortingEnabled(on); }

 private:
  // Node order: depth first, each node before its children.
  void Collect() {
    // A std::function, because the lambda has to call itself by name. For a root A with child B
    // and grandchild C, followed by a root D, the indexes are A 0, B 1, C 2, D 3.
    std::function<void(QTreeWidgetItem*)> add = [&](QTreeWidgetItem* item) {
      nodes_.push_back(item);
      for (int i = 0; i < item->childCount(); ++i) add(item->child(i));
    };
    for (int i = 0; i < t_->topLevelItemCount(); ++i) add(t_->topLevelItem(i));
  }
  QTreeWidget* t_;
  // Not owned; the tree deletes its items.
  std::vector<QTreeWidgetItem*> nodes_;
};

class HeaderControlAdapter : public WidgetAdapter {
 public:
  explicit HeaderControlAdapter(THeaderControl* h) : WidgetAdapter(h), h_(h) {}
  TTextClass TextClass() const override { return tcHeaderControl; }
  int EntryCount() const override { return h_->SectionCount(); }
  std::string Entry(int i) const override { return h_->SectionText(i); }
  void SetEntry(int i, const std::string& s) override { h_->SetSectionText(i, s); }

 private:
  THeaderControl* h_;
};

// Publishes two separate things: the simple text as Text, and the panel texts as entries.
class StatusBarAdapter : public WidgetAdapter {
 public:
  explicit StatusBarAdapter(TStatusBar* s) : WidgetAdapter(s), s_(s) {}
  TTextClass TextClass() const override { return tcStatusBar; }
  bool HasText() const override { return true; }
  std::string Text() const override { return s_->SimpleText(); }
  void SetText(const std::string& t) override { s_->SetSimpleText(t); }
  int EntryCount() const override { return s_->PanelCount(); }
  std::string Entry(int i) const override { return s_->Panels(i).Text; }
  void SetEntry(int i, const std::string& t) override { s_->SetPanelText(i, t); }

 private:
  TStatusBar* s_;
};

// A grid's entries are the titles of its designed columns.
class DBGridAdapter : public WidgetAdapter {
 public:
  explicit DBGridAdapter(TDBGrid* g) : WidgetAdapter(g), g_(g) {}
  TTextClass TextClass() const override { return tcDBGrid; }
  bool HasReadOnly() const override { return true; }
  bool ReadOnly() const override { return g_->ReadOnly(); }
  int EntryCount() const override { return static_cast<int>(g_->Columns().size()); }
  std::string Entry(int i) const override { return g_->Columns()[static_cast<size_t>(i)].Title.Caption; }
  void SetEntry(int i, const std::string& s) override {
    // Writes straight into the grid's own column list, which does not show by itself. The flag
    // makes EndTextUpdate hand the columns back, so a title set without that call stays unseen.
    g_->Columns()[static_cast<size_t>(i)].Title.Caption = s;
    changed_ = true;
  }
  void EndTextUpdate() override {
    // The grid lays its columns out again to show the new titles.
    if (changed_) g_->SetColumns(g_->Columns());
    // Cleared so that a later update that touches no title skips the layout. The base comes last,
    // which keeps signals blocked while the columns are set.
    changed_ = false;
    WidgetAdapter::EndTextUpdate();
  }

 private:
  TDBGrid* g_;
  bool changed_ = false;
};

// The entries are the button hints. No other adapter here overrides ClearEntries and AddEntry, so
// this list can be rebuilt with a different length, while the others replace entries in place.
class DBNavigatorAdapter : public WidgetAdapter {
 public:
  explicit DBNavigatorAdapter(TDBNavigator* n) : WidgetAdapter(n), n_(n) {}
  TTextClass TextClass() const override { return tcDBNavigator; }
  int EntryCount() const override { return n_->Hints().Count(); }
  std::string Entry(int i) const override { return n_->Hints().Get(i); }
  void SetEntry(int i, const std::string& s) override { n_->Hints().Put(i, s); }
  void ClearEntries() override { n_->Hints().Clear(); }
  void AddEntry(const std::string& s) override { n_->Hints().Add(s); }

 private:
  TDBNavigator* n_;
};

class LineEditAdapter : public WidgetAdapter {
 public:
  // dataAware may be true only if e really is a TDBEdit, because ReadOnly casts without a check.
  LineEditAdapter(QLineEdit* e, bool dataAware) : WidgetAdapter(e), e_(e), dataAware_(dataAware) {}
  bool HasText() const override { return true; }
  std::string Text() const override { return FromQString(e_->text()); }
  // setText also moves the caret to the end and drops the selection and the undo history.
  void SetText(const std::string& t) override { e_->setText(ToQString(t)); }
  bool HasReadOnly() const override { return true; }
  bool ReadOnly() const override {
    // isReadOnly is not virtual and would give the state of the Qt edit; the data-aware edit is
    // asked for its own setting.
    if (dataAware_) return static_cast<TDBEdit*>(e_)->ReadOnly();
    return e_->isReadOnly();
  }
  bool MaskedEdit() const override { return !e_->inputMask().isEmpty(); }

 private:
  QLineEdit* e_;
  bool dataAware_;
};

// Memos and rich edits: their entries are their lines.
class MemoAdapter : public WidgetAdapter {
 public:
  // Exactly one of plain and rich is set, and it is the same object as w. The methods test plain_
  // alone and otherwise use rich_ unchecked.
  MemoAdapter(QWidget* w, QPlainTextEdit* plain, QTextEdit* rich)
      : WidgetAdapter(w), plain_(plain), rich_(rich) {}
  TTextClass TextClass() const override { return tcMemo; }
  bool HasLines() const override { return true; }
  bool HasReadOnly() const override { return true; }
  bool ReadOnly() const override {
    if (auto* memo = dynamic_cast<TDBMemo*>(w_)) return memo->ReadOnly();
    return plain_ ? plain_->isReadOnly() : rich_->isReadOnly();
  }
  int EntryCount() const override { return static_cast<int>(Lines().size()); }
  // Each call fetches and splits the whole text again, so i is checked against nothing older than
  // the current text and must be below EntryCount().
  std::string Entry(int i) const override { return FromQString(Lines()[static_cast<size_t>(i)]); }
  void SetEntry(int i, const std::string& s) override {
    QStringList lines = Lines();
    // Replaces one line and writes everything back: "a\nb\nc" with entry 1 set to "x" becomes
    // "a\nx\nc". A line break inside s adds entries and shifts the indexes after it.
    lines[i] = ToQString(s);
    const QString text = lines.join('\n');
    if (plain_) {
      plain_->setPlainText(text);
    } else {
      rich_->setPlainText(text);
    }
  }

 private:
  QStringList Lines() const {
    const QString text = plain_ ? plain_->toPlainText() : rich_->toPlainText();
    // Splitting an empty text would give one empty line, so an empty memo is made to have no
    // entries. A trailing break does count: "a\n" has two, "a" and "".
    return text.isEmpty() ? QStringList() : text.split('\n');
  }
  QPlainTextEdit* plain_;
  QTextEdit* rich_;
};

// Derives directly from TTranslatable, since a menu item is reached as a component and not as a
// widget; there are no signals to block, and the caption is a plain field.
class MenuItemAdapter : public TTranslatable {
 public:
  explicit MenuItemAdapter(TMenuItem* m) : m_(m) {}
  TTextClass TextClass() const override { return tcMenuItem; }
  bool HasCaption() const override { return true; }
  std::string Caption() const override { return m_->Caption; }
  void SetCaption(const std::string& c) override { m_->Caption = c; }

 private:
  TMenuItem* m_;
};

// The first match wins, so a derived class must be tested before its base; a new class goes above
// the Qt class it extends. Platform classes use dynamic_cast because qobject_cast needs Q_OBJECT,
// which the controls in stdctrls.h do not declare. An object that is not a widget gets null.
TTranslatableHolder PlatformAdapter(QObject* object) {
  auto* w = qobject_cast<QWidget*>(object);
  if (!w) return nullptr;
  if (auto* f = dynamic_cast<TForm*>(w)) return std::make_unique<FormAdapter>(f);
  if (auto* g = dynamic_cast<TDBGrid*>(w)) return std::make_unique<DBGridAdapter>(g);
  if (auto* n = dynamic_cast<TDBNavigator*>(w)) return std::make_unique<DBNavigatorAdapter>(n);
  // Below the plain QComboBox test this control would be reported as tcComboBox.
  if (auto* c = dynamic_cast<TDBComboBox*>(w)) return std::make_unique<QComboAdapter>(c, tcDBComboBox);
  if (auto* c = dynamic_cast<TComboBox*>(w)) return std::make_unique<TComboBoxAdapter>(c);
  if (auto* c = qobject_cast<QComboBox*>(w)) return std::make_unique<QComboAdapter>(c, tcComboBox);
  // A list view is a QListWidget too; it has to be caught before that test to get its role as
  // tcListView.
  if (auto* v = dynamic_cast<TListView*>(w)) return std::make_unique<QListAdapter>(v, tcListView);
  if (auto* l = dynamic_cast<TListBox*>(w)) return std::make_unique<TListBoxAdapter>(l);
  if (auto* l = qobject_cast<QListWidget*>(w)) return std::make_unique<QListAdapter>(l, tcListBox);
  if (auto* t = qobject_cast<QTreeWidget*>(w)) return std::make_unique<TreeViewAdapter>(t);
  if (auto* h = dynamic_cast<THeaderControl*>(w)) return std::make_unique<HeaderControlAdapter>(h);
  if (auto* s = dynamic_cast<TStatusBar*>(w)) return std::make_unique<StatusBarAdapter>(s);
  // Ahead of its base TCustomTabControl, whose adapter publishes no tabs.
  if (auto* t = dynamic_cast<TTabControl*>(w)) return std::make_unique<TabControlAdapter>(t);
  if (auto* c = dynamic_cast<TCustomTabControl*>(w)) return std::make_unique<CustomTabAdapter>(c);
  if (auto* t = dynamic_cast<TTabSheet*>(w)) return std::make_unique<TabSheetAdapter>(t);
  if (auto* p = dynamic_cast<TPanel*>(w)) return std::make_unique<PanelAdapter>(p);
  if (auto* g = qobject_cast<QGroupBox*>(w)) return std::make_unique<GroupBoxAdapter>(g);
  // A data-aware text shows its field: it publishes no caption.
  if (dynamic_cast<TDBText*>(w)) return std::make_unique<WidgetAdapter>(w);
  // A TLabel arrives here as well, and LabelAdapter tells it apart on each call.
  if (auto* l = qobject_cast<QLabel*>(w)) return std::make_unique<LabelAdapter>(l);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return std::make_unique<ButtonAdapter>(b);
  // The successful cast is what justifies passing true to LineEditAdapter.
  if (auto* e = dynamic_cast<TDBEdit*>(w)) return std::make_unique<LineEditAdapter>(e, true);
  if (auto* e = qobject_cast<QLineEdit*>(w)) return std::make_unique<LineEditAdapter>(e, false);
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return std::make_unique<MemoAdapter>(w, m, nullptr);
  if (auto* r = qobject_cast<QTextEdit*>(w)) return std::make_unique<MemoAdapter>(w, nullptr, r);
  // Any other control publishes its hint and position only.
  return std::make_unique<WidgetAdapter>(w);
}

bool SameName(const QString& objectName, std::string_view name) {
  // The array must stay in a local, as the view passed to CompareText points into it. Characters
  // outside Latin-1 do not survive the conversion, so such names cannot be matched reliably.
  const QByteArray bytes = objectName.toLatin1();
  return CompareText(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), name) == 0;
}

}  // namespace

// The result is either the object itself, with holder left empty, or an adapter owned by holder.
// Callers must therefore test the returned pointer, not the holder. The reset comes first, so a
// pointer obtained earlier through the same holder is dead after this call, even when nothing is
// found.
TTranslatable* TranslatableOf(QObject* object, TTranslatableHolder& holder) {
  holder.reset();
  if (!object) return nullptr;
  if (auto* own = dynamic_cast<TTranslatable*>(object)) return own;
  auto& factories = Factories();
  // Newest first: if two factories accept an object, the one registered later wins, and both go
  // before the built-in adapters. A factory declines by returning null. It must not register
  // another one while it runs, because growing the vector would invalidate the iterator.
  for (auto it = factories.rbegin(); it != factories.rend(); ++it) {
    holder = (*it)(object);
    if (holder) return holder.get();
  }
  holder = PlatformAdapter(object);
  return holder.get();
}

TTranslatable* TranslatableOf(TComponent* component, TTranslatableHolder& holder) {
  holder.reset();
  if (!component) return nullptr;
  // A component that is also a QObject takes the other overload, so that the factories see it.
  // What remains is asked for its own interface and then tried as a menu item; anything else
  // yields null.
  if (auto* object = dynamic_cast<QObject*>(component)) return TranslatableOf(object, holder);
  if (auto* own = dynamic_cast<TTranslatable*>(component)) return own;
  if (auto* item = dynamic_cast<TMenuItem*>(component)) holder = std::make_unique<MenuItemAdapter>(item);
  return holder.get();
}

// A factory stays registered until the process ends, and registering it twice adds it twice.
void RegisterTranslatable(TTranslatableFactory factory) { Factories().push_back(std::move(factory)); }

TTranslatable* FindTranslatable(TComponent* owner, std::string_view name, TTranslatableHolder& holder) {
  holder.reset();
  // An empty name is refused because many Qt objects have no object name and the first of them
  // would match.
  if (!owner || name.empty()) return nullptr;
  if (auto* root = dynamic_cast<QObject*>(owner)) {
    // The search covers all levels of descendants. The first one with the name decides the result,
    // even if it turns out to have no adapter; the component list is not tried after that.
    for (QObject* child : root->findChildren<QObject*>()) {
      if (SameName(child->objectName(), name)) return TranslatableOf(child, holder);
    }
  }
  // Reaches components that are not Qt children, such as menu items. If no component has the name,
  // the null passes through TranslatableOf and comes back as null.
  return TranslatableOf(owner->FindComponent(name), holder);
}

// Qt descendants come first, then the owned components. A control that is both is met twice and
// listed once, in the spelling met first. A null owner gives an empty list.
std::vector<std::string> OwnedComponentNames(TComponent* owner) {
  std::vector<std::string> names;
  // rfind with position 0 is a prefix test: "qt_x" is dropped, "my_qt_x" is kept.
  auto add = [&names](const std::string& name) {
    // Qt's own inner widgets are no components of the form.
    if (name.empty() || name.rfind("qt_", 0) == 0) return;
    for (const std::string& n : names)
      if (SameText(n, name)) return;
    names.push_back(name);
  };
  if (auto* root = dynamic_cast<QObject*>(owner)) {
    for (QObject* child : root->findChildren<QObject*>()) {
      const QByteArray bytes = child->objectName().toLatin1();
      add(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
    }
  }
  // Adds the components the Qt tree does not hold; without this step their names would be absent
  // although FindTranslatable can find them.
  if (owner)
    for (int i = 0; i < owner->ComponentCount(); ++i) add(owner->Components(i)->Name());
  return names;
}
