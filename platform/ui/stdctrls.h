// The standard controls of the classic model over Qt: the one-line edit
// with its key, change and focus hooks (TCustomEdit, TEdit), the label, the
// group box, the list box, the combo box, and the colour button with its
// palette.
//
// TCustomEdit routes every way text arrives through overridable steps, so
// that a derived edit that keeps its own format sees all of them: typed
// keys go KeyDown (the key code) then KeyPress (the character), Ctrl+X,
// Ctrl+C and Ctrl+V arrive at KeyPress as the codes 24, 3 and 22 and then
// reach CutToClipboard, CopyToClipboard and PasteFromClipboard; pasting,
// the middle mouse button and text dropped on the edit all go through
// PasteText.
#ifndef QN_PLATFORM_UI_STDCTRLS_H
#define QN_PLATFORM_UI_STDCTRLS_H

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/classes.h"
#include "platform/data/db.h"
#include "platform/ui/dbctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/graphics.h"

class TCustomEdit : public QLineEdit, public TComponent {
 public:
  TCustomEdit(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TCustomEdit"; }
  void SetName(const std::string& name) override;

  std::string Text() const;
  void SetText(const std::string& text);
  // The text as a file name: characters outside Windows-1252 kept (as the
  // escapes of FileNameFromUtf8), where Text() gives '?'.
  std::string FileNameText() const;
  // The text with every character, in UTF-8, both ways: a text the suite's
  // Windows-1252 cannot hold (a subject in Greek) is shown and read whole.
  std::string TextUtf8() const;
  void SetTextUtf8(std::string_view utf8);
  // The caret, or the start of the selection.
  int SelStart() const;
  // Moves the caret there and clears the selection.
  void SetSelStart(int start);
  int SelLength() const;
  // Selects length characters from SelStart.
  void SetSelLength(int length);
  std::string SelText() const;
  // Replaces the selection (or inserts at the caret).
  void SetSelText(const std::string& text);
  void SelectAll() { selectAll(); }
  void ClearSelection() { del(); }
  // 0: no limit.
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int length);
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool on) { setReadOnly(on); }
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);
  bool Modified() const { return isModified(); }
  void SetModified(bool on) { setModified(on); }
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  // Selects the whole text when the edit gets the focus by keyboard.
  bool AutoSelect = true;

  virtual void CutToClipboard();
  void CopyToClipboard();
  virtual void PasteFromClipboard();
  // Text that arrives as a paste (the clipboard, the middle mouse button,
  // a drop); the base replaces the selection with it.
  virtual void PasteText(const std::string& text);

  TNotifyEvent OnChange;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TNotifyEvent OnClick;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;

 protected:
  // Every text change: the base runs OnChange.
  virtual void Change();
  virtual void DoEnter();
  virtual void DoExit();
  // The key code; set it to 0 to consume the key.
  virtual void KeyDown(TKey& key, TShiftState shift);
  // The typed character; set it to 0 to consume it.
  virtual void KeyPress(char& key);
  // True while the mouse button that gave the focus is still down.
  bool MouseFocus() const { return mouseDown_; }

  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The default handling of a character that survived KeyPress.
  void DefaultChar(char key, QKeyEvent* event);

  int maxLength_ = 0;
  TAlignment alignment_ = taLeftJustify;
  TColor color_ = clWindow;
  bool mouseDown_ = false;
};

class TEdit : public TCustomEdit {
 public:
  TEdit(QWidget* parent, const std::string& name) : TCustomEdit(parent, name) {}
  std::string ClassName() const override { return "TEdit"; }
};

// A label; an '&' in the caption underlines the next character, and
// Alt with it focuses FocusControl.
class TLabel : public QLabel, public TComponent {
 public:
  TLabel(QWidget* parent, const std::string& name, const std::string& caption = "");
  std::string ClassName() const override { return "TLabel"; }
  void SetName(const std::string& name) override;
  std::string Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  void SetFocusControl(QWidget* control) { setBuddy(control); }
  void SetFontColor(TColor color);

 private:
  std::string caption_;
};

class TGroupBox : public QGroupBox, public TComponent {
 public:
  TGroupBox(QWidget* parent, const std::string& name, const std::string& caption = "");
  std::string ClassName() const override { return "TGroupBox"; }
  void SetName(const std::string& name) override;
  std::string Caption() const;
  void SetCaption(const std::string& caption);
};

// A list of texts; OnClick runs when the user picks an entry with the
// mouse or the keys.
class TListBox : public QListWidget, public TComponent {
 public:
  TListBox(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TListBox"; }
  void SetName(const std::string& name) override;
  // The entries; changing the list shows the change.
  TStringList& Items() { return items_; }
  bool Sorted() const { return items_.Sorted(); }
  void SetSorted(bool on) { items_.SetSorted(on); }
  // The selected entry, -1 when none. Setting it selects without OnClick.
  int ItemIndex() const;
  void SetItemIndex(int index);
  void Clear() { items_.Clear(); }

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TKeyEvent OnKeyDown;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Refill();
  TStringList items_;
};

// A combo box; OnChange runs when the user picks an entry or edits the text.
class TComboBox : public QComboBox, public TComponent {
 public:
  TComboBox(QWidget* parent, const std::string& name, TComboBoxStyle style = csDropDown);
  std::string ClassName() const override { return "TComboBox"; }
  void SetName(const std::string& name) override;
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle style);
  TStringList& Items() { return items_; }
  bool Sorted() const { return items_.Sorted(); }
  void SetSorted(bool on) { items_.SetSorted(on); }
  int ItemIndex() const { return currentIndex(); }
  // Selects without OnChange; -1 selects nothing (and empties the text).
  void SetItemIndex(int index);
  std::string Text() const;
  void SetText(const std::string& text);
  // The text as a file name, every character kept (see TCustomEdit).
  std::string FileNameText() const;
  int DropDownCount() const { return maxVisibleItems(); }
  void SetDropDownCount(int rows) { setMaxVisibleItems(rows); }

  TNotifyEvent OnChange;

 private:
  void Refill();
  TStringList items_;
  TComboBoxStyle style_;
  bool filling_ = false;
};

// A button showing a colour; pressing it drops down a palette of colours
// (rows of four), the custom colours, and "&Other", which opens the colour
// dialog. OnChange runs when a colour is picked.
class TColorButton : public QToolButton, public TComponent {
 public:
  TColorButton(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TColorButton"; }
  void SetName(const std::string& name) override;

  TColor Color() const { return color_; }
  // Without OnChange.
  void SetColor(TColor color);
  // Picks a colour as the user does: sets it and runs OnChange.
  void PickColor(TColor color);
  // The palette (20 colours, row by row) and the 16 custom colours.
  std::vector<TColor> Palette;
  std::array<TColor, 16> CustomColors;
  // Opens the colour dialog starting at Color(); a chosen colour is picked
  // and becomes the first custom colour.
  void ChooseOther();

  TNotifyEvent OnChange;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ShowPalette();
  TColor color_ = clBlack;
};

#endif  // QN_PLATFORM_UI_STDCTRLS_H
