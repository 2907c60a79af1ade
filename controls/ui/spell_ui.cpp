/*
 * Connects the spell checker to Qt: adapters let it read an edit widget's text and move or replace
 * the selection, and two service objects supply its dialogs, wait cursor, window blocking and
 * message boxes. UseSpellDialogs registers the two services; the checker then asks TQtSpellUi for
 * a dialog and, through SpellTextControlOf, for the adapter that fits the widget's class. An
 * adapter keeps a plain reference to its widget and must not be used after the widget is gone.
 */
#include "controls/ui/spell_ui.h"

#include <QApplication>
#include <algorithm>
#include <QCursor>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QTextBlock>
#include <vector>

#include "controls/spell_prompts.h"
#include "controls/ui/MSSpell.h"
#include "controls/ui/W96Spell.h"
#include "controls/ui/WPSpell.h"
#include "controls/ui/Words.h"
#include "platform/ui/buttons.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/richedit.h"
#include "platform/ui/stdctrls.h"

namespace {

// Not owned; the QPointer turns null when the window is destroyed, so SpellMainWindow then answers
// null instead of a dangling pointer.
QPointer<QWidget> mainWindow;

// What every adapter shares: the widget's hide-selection flag (kept on the
// widget, so that every view of it sees the same), its screen position and
// the pages it lies on.
class TWidgetTextControl : public TSpellTextControl {
 public:
  explicit TWidgetTextControl(QWidget& widget) : widget_(widget) {}
  bool HideSelection() const override {
    QVariant v = widget_.property("qnHideSelection");
    // A widget on which the flag was never set has no such property, and counts as hiding its
    // selection.
    return v.isValid() ? v.toBool() : true;
  }
  void SetHideSelection(bool hide) override { widget_.setProperty("qnHideSelection", hide); }
  void SetFocus() override { widget_.setFocus(); }
  void Repaint() override { widget_.update(); }
  // The widget's top edge stands in for the caret's height; the multi-line adapters override this
  // with the caret's own position.
  int CaretScreenY() const override { return widget_.mapToGlobal(QPoint(0, 0)).y(); }
  void MakeVisible() override {
    // Each page on the way up becomes the current page of its stack (tab
    // and page controls keep their pages in one); the walk ends at the
    // first visible parent.
    for (QWidget* w = &widget_; w && !w->isWindow(); w = w->parentWidget()) {
      // Runs before the visibility test below: a page just raised inside visible parents ends the
      // walk, while one inside a hidden outer page is still invisible, so the walk goes on to
      // raise that page too.
      if (auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget())) stack->setCurrentWidget(w);
      if (w != &widget_ && w->isVisible()) break;
    }
  }

 protected:
  QWidget& widget_;
};

class TEditControl : public TWidgetTextControl {
 public:
  explicit TEditControl(TCustomEdit& edit) : TWidgetTextControl(edit), edit_(edit) {}
  std::string Text() const override { return edit_.Text(); }
  int SelStart() const override { return edit_.SelStart(); }
  void SetSelStart(int start) override { edit_.SetSelStart(start); }
  int SelLength() const override { return edit_.SelLength(); }
  void SetSelLength(int length) override { edit_.SetSelLength(length); }
  void SetSelText(const std::string& text) override { edit_.SetSelText(text); }
  bool Modified() const override { return edit_.Modified(); }
  void SetModified(bool modified) override { edit_.SetModified(modified); }

 private:
  TCustomEdit& edit_;
};

class TRichControl : public TWidgetTextControl {
 public:
  explicit TRichControl(TRichEdit& edit) : TWidgetTextControl(edit), edit_(edit) {}
  // The editor's text breaks paragraphs with CR LF while its positions
  // count one character there: the checker gets one CR.
  std::string Text() const override {
    std::string text = edit_.Text();
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      out += text[i];
      // Skips the LF of a pair: "a\r\nb" becomes "a\rb", which puts b at position 2, as the editor
      // counts it. A CR or LF standing alone is kept.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
  }
  int SelStart() const override { return edit_.SelStart(); }
  void SetSelStart(int start) override { edit_.SetSelStart(start); }
  int SelLength() const override { return edit_.SelLength(); }
  void SetSelLength(int length) override { edit_.SetSelLength(length); }
  void SetSelText(const std::string& text) override { edit_.SetSelText(text); }
  bool Modified() const override { return edit_.Modified(); }
  void SetModified(bool modified) override { edit_.SetModified(modified); }
  int CaretScreenY() const override {
    // cursorRect is in viewport coordinates, so the viewport, not the edit with its frame, has to
    // do the mapping.
    return edit_.viewport()->mapToGlobal(QPoint(0, edit_.cursorRect().top())).y();
  }

 private:
  TRichEdit& edit_;
};

// textCursor() returns a copy, so each change below takes effect only when setTextCursor hands the
// copy back.
class TMemoControl : public TWidgetTextControl {
 public:
  explicit TMemoControl(QPlainTextEdit& edit) : TWidgetTextControl(edit), edit_(edit) {}
  std::string Text() const override { return FromQString(edit_.toPlainText()); }
  int SelStart() const override { return edit_.textCursor().selectionStart(); }
  void SetSelStart(int start) override {
    QTextCursor c = edit_.textCursor();
    // characterCount includes the closing paragraph mark, so "abc" counts 4 and its last position
    // is 3; an empty document allows only 0. Moving without KeepAnchor also drops the selection,
    // so the start must be set before the length.
    c.setPosition(std::clamp(start, 0, edit_.document()->characterCount() - 1));
    edit_.setTextCursor(c);
  }
  int SelLength() const override {
    QTextCursor c = edit_.textCursor();
    return c.selectionEnd() - c.selectionStart();
  }
  void SetSelLength(int length) override {
    QTextCursor c = edit_.textCursor();
    int start = c.selectionStart();
    c.setPosition(start);
    // The anchor stays at the start and only the end moves. In "abc" with start 2, a length of 10
    // ends at 3, and a negative length selects nothing.
    c.setPosition(std::clamp(start + length, start, edit_.document()->characterCount() - 1),
                  QTextCursor::KeepAnchor);
    edit_.setTextCursor(c);
  }
  void SetSelText(const std::string& text) override {
    QTextCursor c = edit_.textCursor();
    // Replaces the selection, if there is one, and leaves the cursor behind the new text with
    // nothing selected.
    c.insertText(ToQString(text));
    edit_.setTextCursor(c);
  }
  bool Modified() const override { return edit_.document()->isModified(); }
  void SetModified(bool modified) override { edit_.document()->setModified(modified); }
  int CaretScreenY() const override {
    return edit_.viewport()->mapToGlobal(QPoint(0, edit_.cursorRect().top())).y();
  }

 private:
  QPlainTextEdit& edit_;
};

class TQtSpellUi : public TSpellUi {
 public:
  std::unique_ptr<TSpellDialog> CreateDialog(TDialogTypes style, TSpellDlg& checker) override {
    // A window of its own: the component owns it and frees it, so no
    // other window may take it down with it.
    QWidget* owner = nullptr;
    switch (style) {
      case dtMSWord: return std::make_unique<TMSSpellDlg>(owner, checker);
      case dtWordPro96: return std::make_unique<TW96SpellDlg>(owner, checker);
      // Every style other than the two above gets this dialog.
      default: return std::make_unique<TWPSpellDlg>(owner, checker);
    }
  }
  TWordCountView* WordForm() override {
    // Made on first use and then reused; if the form has been destroyed meanwhile, the QPointer is
    // null and a new one is made.
    if (!wordForm_) wordForm_ = new TWordForm(SpellMainWindow());
    return wordForm_;
  }
  std::unique_ptr<TSpellTextControl> TextControlOf(TComponent* component) override {
    // A component that is not a widget casts to null, for which SpellTextControlOf answers null.
    return SpellTextControlOf(dynamic_cast<QWidget*>(component));
  }
  void SetWaitCursor(bool wait) override {
    // Qt stacks override cursors, so repeated calls with the same value must not push or pop
    // again; one false undoes any number of trues.
    if (wait == waiting_) return;
    waiting_ = wait;
    if (wait) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
  }
  void DisableOtherWindows(TSpellDialog* except) override {
    QWidget* keep = dynamic_cast<QWidget*>(except);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // Windows that are already disabled are not recorded, so EnableWindows cannot enable one
      // that something else had disabled, and a second call adds no duplicates.
      if (w == keep || !w->isVisible() || !w->isEnabled()) continue;
      w->setEnabled(false);
      disabled_.push_back(w);
    }
  }
  void EnableWindows() override {
    // A window may be destroyed while it is disabled; its QPointer is then null and is passed
    // over.
    for (QPointer<QWidget>& w : disabled_)
      if (w) w->setEnabled(true);
    disabled_.clear();
  }
  bool ApplicationActive() const override { return QApplication::activeWindow() != nullptr; }
  int ScreenHeight() const override {
    QScreen* screen = QGuiApplication::primaryScreen();
    // 768 is the fallback height when Qt reports no screen.
    return screen ? screen->availableGeometry().height() : 768;
  }
  void MoveMouseBy(int dy) override { QCursor::setPos(QCursor::pos() + QPoint(0, dy)); }

 private:
  QPointer<TWordForm> wordForm_;
  std::vector<QPointer<QWidget>> disabled_;
  bool waiting_ = false;
};

class TQtSpellPrompts : public TSpellPrompts {
 public:
  void Information(const std::string& text) override { InformationBox(text); }
  void Error(const std::string& text) override { ErrorBox(text); }
  bool Confirm(const std::string& text) override { return ConfirmationBox(text); }
};

}  // namespace

// The first matching class decides the adapter; a null widget fails all three casts and gives
// null.
std::unique_ptr<TSpellTextControl> SpellTextControlOf(QWidget* widget) {
  if (auto* edit = dynamic_cast<TCustomEdit*>(widget)) return std::make_unique<TEditControl>(*edit);
  if (auto* rich = dynamic_cast<TRichEdit*>(widget)) return std::make_unique<TRichControl>(*rich);
  if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) return std::make_unique<TMemoControl>(*memo);
  return nullptr;
}

void UseSpellDialogs() {
  // Function statics are built once, so later calls change nothing. They are destroyed in reverse
  // order, so both scopes end before the objects they were given; keep ui and prompts declared
  // first.
  static TQtSpellUi ui;
  static TQtSpellPrompts prompts;
  static TSpellUiScope uiScope(ui);
  static TSpellPromptsScope promptsScope(prompts);
}

QWidget* SpellMainWindow() { return mainWindow; }
void SetSpellMainWindow(QWidget* window) { mainWindow = window; }

QIcon SpellGlyph(const std::string& buttonName) {
  struct Glyph {
    const char* name;
    const char* text;
    TColor color;
  } glyphs[] = {{"btnReplace", "R", clGreen},   {"btnReplaceAll", "RR", clTeal}, {"btnAdd", "+", clNavy},
                {"btnSkip", ">", clGray},       {"btnSkipAll", ">>", clGray},   {"btnClose", "X", clRed},
                {"btnSuggest", "?", clOlive}};
  for (const Glyph& g : glyphs)
    if (buttonName == g.name) return LetterGlyph(g.text, g.color, 16);
  // Names must match exactly, case included; any other, such as btnUndo, gets an empty icon.
  return QIcon();
}
