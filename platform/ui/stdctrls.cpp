/*
 * Builds the edit, label, group box, list box, combo box and colour button, each a Qt widget and a
 * TComponent at once. Qt events and signals are turned into the On... handlers, which run inside
 * GuardedCall, and a key handler can often swallow a key by setting it to zero. Text crosses the
 * border as byte strings through ToQString and FromQString. The list and combo box treat items_ as
 * the master copy and rebuild their rows from it on each change it reports; they block their own
 * signals while code changes them.
 */
#include "platform/ui/stdctrls.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "platform/ui/application.h"
#include "platform/ui/canvas.h"
#include "platform/ui/qt_text.h"

namespace {

// Gives the component and the Qt object the same name; an empty name leaves both as they were. The
// call is qualified with TComponent:: because the widgets' own SetName comes back here, and a
// virtual call would recurse without end.
void NameWidget(QWidget* w, TComponent* c, const std::string& name) {
  if (name.empty()) return;
  c->TComponent::SetName(name);
  w->setObjectName(QString::fromLatin1(name.c_str()));
}

Qt::Alignment QtAlignment(TAlignment a) {
  switch (a) {
    case taRightJustify: return Qt::AlignRight | Qt::AlignVCenter;
    case taCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

TCustomEdit::TCustomEdit(QWidget* parent, const std::string& name)
    : QLineEdit(parent), TComponent(nullptr) {
  NameWidget(this, this, name);
  setAcceptDrops(true);
  setDragEnabled(false);
  // textChanged also fires when code sets the text, so SetText and SetTextUtf8 reach OnChange as
  // typing does.
  QObject::connect(this, &QLineEdit::textChanged, this, [this] { GuardedCall([this] { Change(); }); });
}

void TCustomEdit::SetName(const std::string& name) { NameWidget(this, this, name); }

std::string TCustomEdit::Text() const { return FromQString(text()); }
std::string TCustomEdit::FileNameText() const { return FileNameFromQString(text()); }
std::string TCustomEdit::TextUtf8() const { return text().toStdString(); }
void TCustomEdit::SetTextUtf8(std::string_view utf8) {
  const QString q = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  // setText moves the cursor to the end and drops the selection and the undo history, so equal
  // text is not set again.
  if (q != text()) setText(q);
}
void TCustomEdit::SetText(const std::string& text) {
  QString q = ToQString(text);
  if (q != this->text()) setText(q);
}

// With a selection the cursor may stand at either end of it, so the start is asked for separately.
int TCustomEdit::SelStart() const { return hasSelectedText() ? selectionStart() : cursorPosition(); }
void TCustomEdit::SetSelStart(int start) {
  deselect();
  setCursorPosition(std::max(0, std::min(start, static_cast<int>(text().size()))));
}
int TCustomEdit::SelLength() const { return hasSelectedText() ? static_cast<int>(selectedText().size()) : 0; }
void TCustomEdit::SetSelLength(int length) {
  int start = SelStart();
  // The length is cut to what follows the start: with 5 characters, start 3 and length 10, n is 2.
  // A negative length gives 0, which leaves only the cursor at the start.
  int n = std::max(0, std::min(length, static_cast<int>(text().size()) - start));
  if (n == 0) SetSelStart(start);
  else setSelection(start, n);
}
std::string TCustomEdit::SelText() const { return FromQString(selectedText()); }
// insert replaces the selection, or adds at the cursor when there is none. It does not look at the
// read-only state, so PasteText checks that before it calls here.
void TCustomEdit::SetSelText(const std::string& text) { insert(ToQString(text)); }

void TCustomEdit::SetMaxLength(int length) {
  maxLength_ = std::max(0, length);
  // Zero or less means no limit set by the caller; the field then gets 32767, the default of
  // QLineEdit.
  setMaxLength(maxLength_ == 0 ? 32767 : maxLength_);
}

void TCustomEdit::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  setAlignment(QtAlignment(alignment));
}

void TCustomEdit::SetColor(TColor color) {
  color_ = color;
  QPalette p = palette();
  // Base is the palette role painted behind the text of an entry field.
  p.setColor(QPalette::Base, ToQColor(color));
  setPalette(p);
}

void TCustomEdit::CutToClipboard() {
  if (!hasSelectedText()) return;
  CopyToClipboard();
  // On a read-only edit a cut is only a copy.
  if (!isReadOnly()) del();
}

void TCustomEdit::CopyToClipboard() {
  if (hasSelectedText()) QApplication::clipboard()->setText(selectedText());
}

void TCustomEdit::PasteFromClipboard() {
  // The clipboard text passes through the byte string, so what is inserted is limited to what
  // Windows-1252 can hold.
  PasteText(FromQString(QApplication::clipboard()->text()));
}

void TCustomEdit::PasteText(const std::string& text) {
  if (!isReadOnly()) SetSelText(text);
}

void TCustomEdit::Change() {
  if (OnChange) OnChange(this);
}
void TCustomEdit::DoEnter() {
  if (OnEnter) OnEnter(this);
}
void TCustomEdit::DoExit() {
  if (OnExit) OnExit(this);
}
void TCustomEdit::KeyDown(TKey& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}
void TCustomEdit::KeyPress(char& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

// Handles a key in stages: KeyDown sees the virtual key, then the clipboard combinations are
// tried, then the key's character goes to KeyPress and what is left of it to DefaultChar. A stage
// that deals with the key sets consumed, which keeps QLineEdit from acting on it a second time.
void TCustomEdit::keyPressEvent(QKeyEvent* event) {
  TShiftState shift = ShiftStateOf(event->modifiers());
  TKey vk = VirtualKeyOf(*event);
  bool ctrl = event->modifiers() & Qt::ControlModifier;
  bool shiftKey = event->modifiers() & Qt::ShiftModifier;
  bool consumed = false;
  GuardedCall([&] {
    if (vk) {
      TKey k = vk;
      KeyDown(k, shift);
      // A handler that sets the key to 0 ends the matter here: no KeyPress follows and the text
      // stays as it was.
      if (k == 0) { consumed = true; return; }
    }
    // Shift+Delete, Shift+Insert and Ctrl+Insert reach the clipboard steps
    // directly, as on the classic edit.
    if (shiftKey && !ctrl && event->key() == Qt::Key_Delete) { CutToClipboard(); consumed = true; return; }
    if (shiftKey && !ctrl && event->key() == Qt::Key_Insert) { PasteFromClipboard(); consumed = true; return; }
    if (ctrl && !shiftKey && event->key() == Qt::Key_Insert) { CopyToClipboard(); consumed = true; return; }
    // Control keys get their classic character codes, so that KeyPress sees them too: Ctrl+C is 3,
    // Ctrl+V 22, Ctrl+X 24, Backspace 8, Return 13 and Escape 27. Other Ctrl combinations, such as
    // Ctrl+Z, keep 0 and go to QLineEdit.
    char ch = 0;
    if (ctrl && event->key() == Qt::Key_C) ch = 3;
    else if (ctrl && event->key() == Qt::Key_V) ch = 22;
    else if (ctrl && event->key() == Qt::Key_X) ch = 24;
    else if (event->key() == Qt::Key_Backspace) ch = 8;
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) ch = 13;
    else if (event->key() == Qt::Key_Escape) ch = 27;
    else if (!ctrl && !event->text().isEmpty() && event->text().at(0).unicode() >= 32)
      ch = UnicodeToChar1252(event->text().at(0).unicode());
    if (ch == 0) return;  // a key without a character: the edit's own handling
    char typed = ch;
    // KeyPress gets the character by reference and may replace it: if it turns 'a' into 'A', 'A'
    // is inserted. Setting it to 0 drops the key, yet the key still counts as consumed.
    KeyPress(typed);
    consumed = true;
    if (typed != 0) DefaultChar(typed, event);
  });
  if (!consumed) QLineEdit::keyPressEvent(event);
}

// Does what the character left by KeyPress stands for. The read-only test is made here or in the
// clipboard methods, since backspace and insert do not make it themselves.
void TCustomEdit::DefaultChar(char key, QKeyEvent* event) {
  switch (key) {
    case 3: CopyToClipboard(); return;
    case 22: PasteFromClipboard(); return;
    case 24: CutToClipboard(); return;
    case 8: if (!isReadOnly()) backspace(); return;
    case 13:
    // Return and Escape add no text; the event goes on to QLineEdit, which does its own work for
    // them, such as emitting returnPressed.
    case 27: QLineEdit::keyPressEvent(event); return;
    default:
      // The casts matter where char is signed: 0xE9 (é) would be -23 and fail the test against 32,
      // but as unsigned it is 233 and is inserted as U+00E9.
      if (!isReadOnly() && static_cast<unsigned char>(key) >= 32) insert(QString(QChar(Char1252ToUnicode(static_cast<unsigned char>(key)))));
  }
}

void TCustomEdit::keyReleaseEvent(QKeyEvent* event) {
  TKey vk = VirtualKeyOf(*event);
  if (OnKeyUp && vk) {
    TKey k = vk;
    // The handler gets a copy of the key; setting it to 0 does not hold back the release from
    // QLineEdit.
    GuardedCall([&] { OnKeyUp(this, k, ShiftStateOf(event->modifiers())); });
  }
  QLineEdit::keyReleaseEvent(event);
}

void TCustomEdit::focusInEvent(QFocusEvent* event) {
  // QLineEdit goes first because it selects the whole text when focus comes by Tab; a selection
  // made in OnEnter then stands.
  QLineEdit::focusInEvent(event);
  GuardedCall([this] { DoEnter(); });
}

void TCustomEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  GuardedCall([this] { DoExit(); });
}

void TCustomEdit::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) {
    // The middle button pastes the primary selection where it points.
    setCursorPosition(cursorPositionAt(event->position().toPoint()));
    QString text = QApplication::clipboard()->text(QClipboard::Selection);
    // Where the platform has no primary selection, or it is empty, the ordinary clipboard is
    // pasted instead.
    if (text.isEmpty()) text = QApplication::clipboard()->text();
    GuardedCall([&] { PasteText(FromQString(text)); });
    return;
  }
  mouseDown_ = true;
  QLineEdit::mousePressEvent(event);
}

void TCustomEdit::mouseReleaseEvent(QMouseEvent* event) {
  // The press has already pasted. QLineEdit would paste the primary selection again on release
  // where the platform has one.
  if (event->button() == Qt::MiddleButton) return;
  mouseDown_ = false;
  QLineEdit::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && OnClick) GuardedCall([this] { OnClick(this); });
}

// Builds the menu from the state at the moment it opens, waits for a choice and runs it through
// the same methods as the keys. A menu closed without a choice gives a null action, which matches
// none of the branches.
void TCustomEdit::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  bool sel = hasSelectedText(), ro = isReadOnly();
  QAction* undoAction = menu.addAction(QStringLiteral("&Undo"));
  undoAction->setEnabled(!ro && isUndoAvailable());
  menu.addSeparator();
  QAction* cutAction = menu.addAction(QStringLiteral("Cu&t"));
  cutAction->setEnabled(sel && !ro);
  QAction* copyAction = menu.addAction(QStringLiteral("&Copy"));
  copyAction->setEnabled(sel);
  QAction* pasteAction = menu.addAction(QStringLiteral("&Paste"));
  pasteAction->setEnabled(!ro && !QApplication::clipboard()->text().isEmpty());
  QAction* deleteAction = menu.addAction(QStringLiteral("&Delete"));
  deleteAction->setEnabled(sel && !ro);
  menu.addSeparator();
  QAction* allAction = menu.addAction(QStringLiteral("Select &All"));
  QAction* chosen = menu.exec(event->globalPos());
  GuardedCall([&] {
    if (chosen == undoAction) undo();
    else if (chosen == cutAction) CutToClipboard();
    else if (chosen == copyAction) CopyToClipboard();
    else if (chosen == pasteAction) PasteFromClipboard();
    else if (chosen == deleteAction) { char bs = 8; KeyPress(bs); if (bs) del(); }
    else if (chosen == allAction) selectAll();
  });
}

void TCustomEdit::dragEnterEvent(QDragEnterEvent* event) {
  if (!isReadOnly() && event->mimeData()->hasText()) event->acceptProposedAction();
  else event->ignore();
}

// Qt asks again on each move, so the answer given on entry is repeated with the same test.
void TCustomEdit::dragMoveEvent(QDragMoveEvent* event) {
  if (!isReadOnly() && event->mimeData()->hasText()) event->acceptProposedAction();
  else event->ignore();
}

void TCustomEdit::dropEvent(QDropEvent* event) {
  if (isReadOnly() || !event->mimeData()->hasText()) {
    event->ignore();
    return;
  }
  // Without this the dropped text would replace the selection; it is to be inserted at the drop
  // point.
  deselect();
  setCursorPosition(cursorPositionAt(event->position().toPoint()));
  QString text = event->mimeData()->text();
  GuardedCall([&] { PasteText(FromQString(text)); });
  // A copy: the source keeps its text.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // This reason does not make QLineEdit select all its text, so the cursor stays behind the
  // dropped text.
  setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------

TLabel::TLabel(QWidget* parent, const std::string& name, const std::string& caption)
    : QLabel(parent), TComponent(nullptr) {
  NameWidget(this, this, name);
  SetCaption(caption);
}

void TLabel::SetName(const std::string& name) { NameWidget(this, this, name); }

void TLabel::SetCaption(const std::string& caption) {
  // The bytes are kept as given, beside the converted text that the label draws.
  caption_ = caption;
  setText(ToQString(caption));
}

void TLabel::SetFontColor(TColor color) {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, ToQColor(color));
  setPalette(p);
}

TGroupBox::TGroupBox(QWidget* parent, const std::string& name, const std::string& caption)
    : QGroupBox(parent), TComponent(nullptr) {
  NameWidget(this, this, name);
  SetCaption(caption);
}

void TGroupBox::SetName(const std::string& name) { NameWidget(this, this, name); }
std::string TGroupBox::Caption() const { return FromQString(title()); }
void TGroupBox::SetCaption(const std::string& caption) { setTitle(ToQString(caption)); }

// ---------------------------------------------------------------------------

TListBox::TListBox(QWidget* parent, const std::string& name)
    : QListWidget(parent), TComponent(nullptr) {
  NameWidget(this, this, name);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // A change reported by items_ rebuilds the rows, so entries are to be changed in items_, not in
  // the widget; the next refill would wipe out rows added directly.
  items_.OnChange = [this](TObject*) { Refill(); };
}

void TListBox::SetName(const std::string& name) { NameWidget(this, this, name); }

// Replaces all rows with the entries of items_, with signals held back. Afterwards no row is
// current, so ItemIndex gives -1 until one is chosen.
void TListBox::Refill() {
  QString current = currentItem() ? currentItem()->text() : QString();
  blockSignals(true);
  clear();
  QStringList texts;
  for (int i = 0; i < items_.Count(); ++i) texts << ToQString(items_.Get(i));
  addItems(texts);
  setCurrentRow(-1);
  blockSignals(false);
}

int TListBox::ItemIndex() const {
  QListWidgetItem* item = currentItem();
  // A row can be current, holding the keyboard focus, without being selected; only a selected one
  // counts.
  return item && item->isSelected() ? currentRow() : -1;
}

// Selects a row from code without sending the list's signals. An index outside 0..count()-1 clears
// the choice.
void TListBox::SetItemIndex(int index) {
  blockSignals(true);
  if (index < 0 || index >= count()) {
    setCurrentRow(-1);
    clearSelection();
  } else {
    setCurrentRow(index);
    scrollToItem(item(index));
  }
  blockSignals(false);
}

void TListBox::mouseReleaseEvent(QMouseEvent* event) {
  QListWidget::mouseReleaseEvent(event);
  // A release on the empty space below the rows is not a click.
  if (event->button() == Qt::LeftButton && itemAt(event->position().toPoint()) && OnClick)
    GuardedCall([this] { OnClick(this); });
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  QListWidget::mouseDoubleClickEvent(event);
  if (OnDblClick) GuardedCall([this] { OnDblClick(this); });
}

void TListBox::keyPressEvent(QKeyEvent* event) {
  TKey vk = VirtualKeyOf(*event);
  if (OnKeyDown && vk) {
    TKey k = vk;
    GuardedCall([&] { OnKeyDown(this, k, ShiftStateOf(event->modifiers())); });
    if (k == 0) return;
  }
  int before = currentRow();
  QListWidget::keyPressEvent(event);
  // Moving to another row by key counts as a click. Down on the last row changes nothing and so
  // runs no handler.
  if (currentRow() != before && OnClick) GuardedCall([this] { OnClick(this); });
}

// ---------------------------------------------------------------------------

TComboBox::TComboBox(QWidget* parent, const std::string& name, TComboBoxStyle style)
    : QComboBox(parent), TComponent(nullptr), style_(style) {
  NameWidget(this, this, name);
  // Return in the field must not add an entry to the widget alone, as the rows would then differ
  // from items_.
  setInsertPolicy(QComboBox::NoInsert);
  SetStyle(style);
  items_.OnChange = [this](TObject*) { Refill(); };
  // activated comes only from a choice by the user, so SetItemIndex and SetText do not run
  // OnChange.
  QObject::connect(this, qOverload<int>(&QComboBox::activated), this, [this](int) {
    if (OnChange) GuardedCall([this] { OnChange(this); });
  });
}

void TComboBox::SetName(const std::string& name) { NameWidget(this, this, name); }

void TComboBox::SetStyle(TComboBoxStyle style) {
  style_ = style;
  // An editable combo box has a line edit, a fixed one has none. textEdited reports typing but not
  // text set by code, in keeping with activated.
  setEditable(style == csDropDown);
  if (lineEdit())
    QObject::connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
      if (OnChange) GuardedCall([this] { OnChange(this); });
    });
}

// Rebuilds the rows from items_ and restores the choice or the typed text. Both are read first,
// because clear() loses them.
void TComboBox::Refill() {
  std::string text = Text();
  // Adding or removing other entries keeps the chosen one chosen; it is
  // found again by its text, at its old place first.
  const int chosen = currentIndex();
  const QString chosenText = chosen >= 0 ? itemText(chosen) : QString();
  filling_ = true;
  blockSignals(true);
  clear();
  QStringList texts;
  texts.reserve(items_.Count());
  for (int i = 0; i < items_.Count(); ++i) texts << ToQString(items_.Get(i));
  addItems(texts);
  int again = -1;
  // With "a", "b", "c" and "b" chosen at 1, putting "x" in front leaves "a" at 1, so the search
  // finds "b" at 2. Trying the old place first keeps the right one of two equal entries. If the
  // text is gone, the result is -1.
  if (chosen >= 0) again = chosen < count() && itemText(chosen) == chosenText ? chosen : findText(chosenText, Qt::MatchExactly | Qt::MatchCaseSensitive);
  setCurrentIndex(again);
  if (again < 0 && style_ == csDropDown) setEditText(ToQString(text));
  blockSignals(false);
  filling_ = false;
}

void TComboBox::SetItemIndex(int index) {
  blockSignals(true);
  setCurrentIndex(index >= 0 && index < count() ? index : -1);
  // A negative index also empties the field of an editable box, including typed text that is no
  // entry.
  if (index < 0 && isEditable()) setEditText(QString());
  blockSignals(false);
}

std::string TComboBox::Text() const { return FromQString(currentText()); }
std::string TComboBox::FileNameText() const { return FileNameFromQString(currentText()); }

void TComboBox::SetText(const std::string& text) {
  blockSignals(true);
  if (isEditable()) {
    setEditText(ToQString(text));
  } else {
    // A fixed list can only show one of its entries. The match is exact, with case; without one
    // the index is -1 and nothing is chosen.
    int i = findText(ToQString(text));
    setCurrentIndex(i);
  }
  blockSignals(false);
}

// ---------------------------------------------------------------------------

TColorButton::TColorButton(QWidget* parent, const std::string& name)
    : QToolButton(parent), TComponent(nullptr) {
  NameWidget(this, this, name);
  CustomColors.fill(clWhite);
  // Twenty colours in rows of four (RGB).
  for (unsigned rgb : {0xFFFFFFu, 0xFF0000u, 0x00FF00u, 0x0000FFu, 0xBFD7BFu, 0x000000u, 0x7F0000u,
                       0x007F00u, 0x00007Fu, 0x9FBFEFu, 0xBFBFBFu, 0xFFFF00u, 0x00FFFFu, 0xFF00FFu,
                       0xFFF7EFu, 0x7F7F7Fu, 0x7F7F00u, 0x007F7Fu, 0x7F007Fu, 0x9F9F9Fu})
    Palette.push_back(RGB(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF),
                          static_cast<int>(rgb & 0xFF)));
  setPopupMode(QToolButton::InstantPopup);
  setMinimumSize(40, 22);
  QObject::connect(this, &QToolButton::clicked, this, [this] { GuardedCall([this] { ShowPalette(); }); });
}

void TColorButton::SetName(const std::string& name) { NameWidget(this, this, name); }

// Sets the colour from code: it repaints but does not run OnChange, unlike PickColor.
void TColorButton::SetColor(TColor color) {
  color_ = color;
  update();
}

void TColorButton::PickColor(TColor color) {
  // Compared before SetColor overwrites color_; picking the present colour again runs no handler.
  bool changed = color != color_;
  SetColor(color);
  if (changed && OnChange) OnChange(this);
}

void TColorButton::ChooseOther() {
  QColorDialog dialog(ToQColor(color_), this);
  // Qt keeps the custom colours once for all colour dialogs, so this button's 16 are loaded before
  // each showing.
  for (int i = 0; i < 16; ++i) QColorDialog::setCustomColor(i, ToQColor(CustomColors[i]));
  if (dialog.exec() != QDialog::Accepted) return;
  TColor chosen = FromQColor(dialog.selectedColor());
  // Shifts from the end so that no colour is overwritten before it is copied: A, B, C becomes X,
  // A, B for a new X, and the last of the 16 drops out. A cancelled dialog never gets here.
  for (int i = 15; i > 0; --i) CustomColors[i] = CustomColors[i - 1];
  CustomColors[0] = chosen;
  PickColor(chosen);
}

// Shows the swatches in a popup menu and returns once it is closed. The click handlers refer to
// locals of this method, which is sound because exec keeps them alive while the menu is open.
void TColorButton::ShowPalette() {
  QMenu menu(this);
  auto* panel = new QWidget(&menu);
  auto* box = new QVBoxLayout(panel);
  box->setContentsMargins(4, 4, 4, 4);
  auto grid = [&](const std::vector<TColor>& colors, int columns) {
    auto* g = new QGridLayout;
    g->setSpacing(2);
    for (size_t i = 0; i < colors.size(); ++i) {
      auto* swatch = new QPushButton(panel);
      swatch->setFixedSize(18, 18);
      swatch->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid gray;")
                                .arg(ToQColor(colors[i]).name()));
      TColor c = colors[i];
      QObject::connect(swatch, &QPushButton::clicked, &menu, [this, c, &menu] {
        // The menu is closed first, so that it is out of the way when OnChange runs.
        menu.close();
        GuardedCall([this, c] { PickColor(c); });
      });
      // Fills row by row: with 4 columns, colour 5 lands in row 1, column 1, both counted from 0.
      g->addWidget(swatch, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    }
    box->addLayout(g);
  };
  grid(Palette, 4);
  grid(std::vector<TColor>(CustomColors.begin(), CustomColors.end()), 8);
  auto* other = new QPushButton(QStringLiteral("&Other"), panel);
  // Only noted here; the dialog opens after exec has returned, so it does not run inside the
  // menu's event loop.
  bool otherChosen = false;
  QObject::connect(other, &QPushButton::clicked, &menu, [&] {
    otherChosen = true;
    menu.close();
  });
  box->addWidget(other);
  auto* action = new QWidgetAction(&menu);
  action->setDefaultWidget(panel);
  menu.addAction(action);
  menu.exec(mapToGlobal(QPoint(0, height())));
  if (otherChosen) ChooseOther();
}

void TColorButton::paintEvent(QPaintEvent* event) {
  QToolButton::paintEvent(event);
  QPainter painter(this);
  // At the minimum size of 40 by 22 the swatch is 30 by 12.
  QRect swatch = rect().adjusted(5, 5, -5, -5);
  painter.fillRect(swatch, isEnabled() ? ToQColor(color_) : palette().color(QPalette::Button));
  painter.setPen(isEnabled() ? Qt::black : Qt::gray);
  // drawRect with a one-pixel pen covers one pixel more each way than its rectangle, so the size
  // is reduced to keep the outline on the swatch.
  painter.drawRect(swatch.adjusted(0, 0, -1, -1));
}

void TColorButton::changeEvent(QEvent* event) {
  // The swatch is painted differently when disabled, so a change of that state needs a repaint.
  if (event->type() == QEvent::EnabledChange) update();
  QToolButton::changeEvent(event);
}
