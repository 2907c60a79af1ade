// What the spell checker needs of a text control: its text in code page
// 1252, the selection, replacing the selection, the modified flag, whether
// the selection hides without the focus, and where its caret is on the
// screen. The one-line edits, memos and rich edits answer it through
// adapters of the user-interface layer; tests answer it with plain text.
//
// Positions count one character per character of Text(): a control whose
// own text breaks lines with two characters gives Text() with one.
#ifndef QN_CONTROLS_SPELL_TEXT_CONTROL_H
#define QN_CONTROLS_SPELL_TEXT_CONTROL_H

#include <string>

class TSpellTextControl {
 public:
  virtual ~TSpellTextControl() = default;
  virtual std::string Text() const = 0;
  virtual int SelStart() const = 0;
  virtual void SetSelStart(int start) = 0;
  virtual int SelLength() const = 0;
  virtual void SetSelLength(int length) = 0;
  // Replaces the selection; the caret follows the new text.
  virtual void SetSelText(const std::string& text) = 0;
  virtual bool Modified() const = 0;
  virtual void SetModified(bool modified) = 0;
  virtual bool HideSelection() const = 0;
  virtual void SetHideSelection(bool hide) = 0;
  virtual void SetFocus() {}
  virtual void Repaint() {}
  // Screen Y of the caret's line for a memo, of the top left corner for
  // other controls.
  virtual int CaretScreenY() const { return 0; }
  // Brings the pages that hold the control to the front.
  virtual void MakeVisible() {}
};

// A control over a plain string, for code that checks text held in memory.
class TStringTextControl : public TSpellTextControl {
 public:
  explicit TStringTextControl(std::string text = {}) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  int SelStart() const override { return selStart_; }
  void SetSelStart(int start) override {
    selStart_ = start < 0 ? 0 : start > static_cast<int>(text_.size()) ? static_cast<int>(text_.size()) : start;
    selLength_ = 0;
  }
  int SelLength() const override { return selLength_; }
  void SetSelLength(int length) override {
    int room = static_cast<int>(text_.size()) - selStart_;
    selLength_ = length < 0 ? 0 : length > room ? room : length;
  }
  void SetSelText(const std::string& text) override {
    text_.replace(static_cast<size_t>(selStart_), static_cast<size_t>(selLength_), text);
    selStart_ += static_cast<int>(text.size());
    selLength_ = 0;
    modified_ = true;
  }
  bool Modified() const override { return modified_; }
  void SetModified(bool modified) override { modified_ = modified; }
  bool HideSelection() const override { return hideSelection_; }
  void SetHideSelection(bool hide) override { hideSelection_ = hide; }
  // Text typed by "the user": changes the text and sets the flag.
  void Type(int at, const std::string& text) {
    text_.insert(static_cast<size_t>(at), text);
    modified_ = true;
  }

 private:
  std::string text_;
  int selStart_ = 0;
  int selLength_ = 0;
  bool modified_ = false;
  bool hideSelection_ = true;
};

#endif  // QN_CONTROLS_SPELL_TEXT_CONTROL_H
