/*
 * Keeps the text of a one-line edit a well-formed number while the user types, pastes, cuts and
 * deletes. KeyPress and KeyDown turn a key into a new text and caret written by Put, then set the
 * key to 0 so that the edit does nothing more; a printable key left non-zero is inserted by the
 * edit itself. PasteText feeds its characters through the same path, and deletions go through
 * DeleteRule. While suppress_ is above 0, Change does nothing, which lets an edit made of several
 * steps be reported once.
 */
#include "controls/ui/QnNumericEdit.h"

#include <QApplication>
#include <QClipboard>
#include <algorithm>
#include <cmath>

#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "platform/core/sysutils.h"
#include "platform/ui/qt_text.h"

TQnNumericEdit::TQnNumericEdit(QWidget* parent, const std::string& name) : TCustomEdit(parent, name) {
  resize(73, height());
  TCustomEdit::SetAlignment(taRightJustify);
  ++suppress_;
  SetText("0");
  --suppress_;
  SetDecimals(2);
}

char TQnNumericEdit::Separator() const { return FormatSettings.DecimalSeparator; }

void TQnNumericEdit::SetDecimals(int decimals) {
  decimals_ = std::clamp(decimals, 0, 9);
  mask_ = decimals_ == 0 ? "0" : "0." + std::string(static_cast<size_t>(decimals_), '0');
  ++suppress_;
  struct Restore {
    int& n;
    ~Restore() { --n; }
  } restore{suppress_};
  // Text that does not read as a number counts as 0 here.
  SetText(FormatFloat(mask_, StrToFloatDef(Text(), 0)));
}

double TQnNumericEdit::Value() const { return StrToFloat(Text()); }

void TQnNumericEdit::SetValue(double value) {
  std::string text = FormatFloat(mask_, value);
  // Compares texts, not numbers: with two decimals, setting 1.001 over 1.00 changes nothing and
  // reports nothing.
  if (text == Text()) return;
  if (IsLoading()) ++suppress_;
  struct Restore {
    int& n;
    bool on;
    ~Restore() { if (on) --n; }
  } restore{suppress_, IsLoading()};
  SetText(text);
}

int32_t TQnNumericEdit::AsInteger() const {
  double v = std::trunc(Value());
  // The test is negated so that a NaN fails it too; casting a double outside the int32_t range
  // would be undefined. Truncation goes toward zero, so -2.75 gives -2.
  if (!(v >= -2147483648.0 && v <= 2147483647.0))
    throw EConvertError(Format("'%s' is not a valid integer value", Text()));
  return static_cast<int32_t>(v);
}

Currency TQnNumericEdit::AsCurrency() const { return StrToCurr(Text()); }

void TQnNumericEdit::SetAsCurrency(Currency value) {
  std::string text = FormatCurr(mask_, value);
  if (text != Text()) SetText(text);
}

void TQnNumericEdit::Change() {
  if (suppress_ > 0) return;
  // Counted so that KeyPress and PasteText can compare before and after and see whether a step has
  // already reported.
  ++changes_;
  TCustomEdit::Change();
  if (OnValidChange) {
    double v = Value();
    if (minValue_ <= v && v <= maxValue_) OnValidChange(this);
  }
}

void TQnNumericEdit::DoEnter() {
  if (AutoSelect && !MouseFocus()) SelectAll();
  TCustomEdit::DoEnter();
}

void TQnNumericEdit::DoExit() {
  // Equal limits, as in the default 0 and 0, switch this check off.
  if (minValue_ != maxValue_) {
    double v = Value();
    if ((v < minValue_ || v > maxValue_) && OnInvalidEntry) OnInvalidEntry(this);
  }
  TCustomEdit::DoExit();
}

void TQnNumericEdit::SetCaret(int caret) {
  int length = static_cast<int>(text().size());
  SetSelStart(std::clamp(caret, 0, length));
}

void TQnNumericEdit::Put(const std::string& text, int caret) {
  SetText(text);
  SetCaret(caret);
}

// Handles the character before the caret, or the one after it for Delete. In 12.34, Backspace at
// caret 4 removes the 3 and appends a 0, giving 12.40 with the caret at 3; pressed again, it only
// steps over the separator to 2. The last integer digit turns into 0 instead of vanishing, so
// -5.00 becomes -0.00.
void TQnNumericEdit::DeleteRule(bool forDelete) {
  std::string t = Text();
  int length = static_cast<int>(t.size());
  int s = SelStart();
  int b = forDelete ? s + 1 : s;  // the character concerned, 1-based
  if (b == 0 || b == length + 1) return;
  bool minus = !t.empty() && t[0] == '-';
  auto removeAt = [&](int oneBased) { return t.substr(0, static_cast<size_t>(oneBased - 1)) + t.substr(static_cast<size_t>(oneBased)); };
  if (decimals_ > 0) {
    int sep = length - decimals_;  // 1-based place of the separator
    if (b > sep) {
      Put(removeAt(b) + "0", b - 1);
    } else if (b == sep) {
      SetCaret(forDelete ? sep : sep - 1);
    } else if (b == 2 && sep == 3 && minus) {
      Put("-0" + t.substr(2), 1);
    } else if (b == 1 && sep == 2) {
      Put("0" + t.substr(1), 1);
    } else {
      Put(removeAt(b), b - 1);
    }
    return;
  }
  if (b == 2 && length == 2 && minus) Put("-0", 1);
  else if (b == 1 && length == 1) Put("0", 1);
  else Put(removeAt(b), b - 1);
}

bool TQnNumericEdit::DeleteSelection() {
  std::string before = Text();
  ++suppress_;
  struct Restore {
    int& n;
    ~Restore() { --n; }
  } restore{suppress_};
  int n = SelLength();
  if (n > 0) {
    int end = SelStart() + n;
    // Backspacing from the right end leaves the characters still to be handled in place. With
    // 12.34 fully selected, the five steps give 12.30, 12.00, a bare caret move, 1.00 and 0.00.
    SetCaret(end);
    for (int i = 0; i < n; ++i) DeleteRule(false);
  }
  return Text() != before;
}

void TQnNumericEdit::KeyDown(TKey& key, TShiftState shift) {
  TCustomEdit::KeyDown(key, shift);
  if (key != VK_DELETE || ReadOnly()) return;
  if (SelLength() == 0) {
    DeleteRule(true);
  } else if (DeleteSelection()) {
    Change();
  }
  key = 0;
}

void TQnNumericEdit::KeyPress(char& key) {
  // Enter and Escape belong to the form (default and cancel buttons).
  if (key == 13 || key == 27) return;
  TCustomEdit::KeyPress(key);
  if (key == 0 || ReadOnly() || key == 3 || key == 22 || key == 24) return;
  const char sep = Separator();
  // A selection deleted here reports its change once, unless a later step
  // of this key changes the text and reports it itself.
  bool pending = false;
  unsigned changesBefore = changes_;
  // Runs at each return below and reads the final key through its reference. A key left non-zero
  // is still to be inserted by the edit, so nothing is reported here. A minus refused because
  // MinValue is 0 changes no text, so the deleted selection is reported here.
  struct Report {
    TQnNumericEdit* self;
    bool& pending;
    unsigned before;
    char& key;
    ~Report() {
      if (pending && key == 0 && self->changes_ == before) self->Change();
    }
  } report{this, pending, changesBefore, key};

  if (key == sep) {
    // The separator only moves the caret, so a selection is dropped, not deleted.
    SetCaret(SelStart());
  } else if (key != 8 && SelLength() > 0) {
    pending = DeleteSelection();
  }
  std::string t = Text();
  bool minus = !t.empty() && t[0] == '-';
  bool digit = key >= '0' && key <= '9';
  if (!(key == 3 || key == 8 || key == 22 || key == 24 || key == '-' || digit || key == sep)) {
    key = 0;
    return;
  }
  int s = SelStart();
  int length = static_cast<int>(t.size());
  if ((key == '0' && s == 0) || (key == sep && decimals_ == 0)) {
    key = 0;
    return;
  }
  if (key == '-') {
    if (minValue_ < 0) {
      // At caret 0 this passes -1, which SetCaret clamps to 0.
      if (minus) Put(t.substr(1), s - 1);
      else Put("-" + t, s + 1);
    }
    key = 0;
    return;
  }
  // Decimals are overtyped, so behind the last one there is no digit to replace.
  if (s == length && decimals_ > 0 && key != 8 && key != sep) {
    key = 0;
    return;
  }
  if (key == sep) {
    SetCaret(length - decimals_);
    key = 0;
    return;
  }
  // Backspace on a selection deletes just the selection (and reports it
  // once); moving the caret first would lose the selection.
  if (key == 8 && SelLength() > 0) {
    if (DeleteSelection()) Change();
    key = 0;
    return;
  }
  // A digit in front of the sign would break the form, so the caret first steps behind it.
  if (minus && s == 0) {
    s = 1;
    SetCaret(1);
  }
  if (key == 8) {
    DeleteRule(false);
    key = 0;
    return;
  }
  if (!digit) return;
  std::string d(1, key);
  if (decimals_ > 0) {
    int sepAt = length - decimals_;  // 0-based place of the separator
    if (s <= 2 && length > 1 && t[1] == '0' && minus) {
      // The single 0 is replaced so that no leading zero stays: 5 typed into -0.00 gives -5.00.
      Put("-" + d + t.substr(2), 2);
      key = 0;
    } else if (s <= 1 && !t.empty() && t[0] == '0') {
      Put(d + t.substr(1), 1);
      key = 0;
    } else if (s >= sepAt) {
      // In 12.34, sepAt is 5 - 2 = 3, so 9 typed at caret 3 overtypes the first decimal: 12.94,
      // caret 4. At caret 1 the next branch inserts it instead: 192.34.
      t[static_cast<size_t>(s)] = key;
      Put(t, s + 1);
      key = 0;
    } else if (s < sepAt - 1) {
      Put(t.substr(0, static_cast<size_t>(s)) + d + t.substr(static_cast<size_t>(s)), s + 1);
      key = 0;
    }
    // Just before the separator the edit inserts the digit itself.
    return;
  }
  if (s <= 2 && length > 1 && t[1] == '0' && minus) {
    Put("-" + d, 2);
    key = 0;
  } else if (s <= 1 && !t.empty() && t[0] == '0') {
    Put(d, 1);
    key = 0;
  }
}

void TQnNumericEdit::TypeChar(char key) {
  char k = key;
  KeyPress(k);
  if (k == 0 || ReadOnly()) return;
  // Enter and Escape come back from KeyPress unchanged, so control characters are dropped here.
  // The cast keeps bytes above 127 from comparing as negative.
  if (static_cast<unsigned char>(k) >= 32) SetSelText(std::string(1, k));
}

void TQnNumericEdit::CutToClipboard() {
  if (SelLength() == 0) return;
  CopyToClipboard();
  if (!ReadOnly() && DeleteSelection()) Change();
}

void TQnNumericEdit::PasteText(const std::string& text) {
  if (ReadOnly()) return;
  unsigned before = changes_;
  bool deleted = DeleteSelection();
  // With a point as separator, 12.5 pasted over a fully selected 0.00 passes through 1.00 and
  // 12.00, jumps to the decimals and ends as 12.50.
  for (char c : text) TypeChar(c);
  if (deleted && changes_ == before) Change();
}
