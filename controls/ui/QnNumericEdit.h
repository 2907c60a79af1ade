// A one-line edit for a number with a fixed number of decimals. The text
// always has the form [-]digits[sep decimals] with exactly Decimals
// decimals (sep the system decimal separator): every key, paste, middle
// click and drop goes through the character rules, which overtype in the
// decimals, insert in the integer part, jump to the decimals on sep,
// toggle the sign on '-' (only when MinValue < 0) and shift digits on
// Backspace and Delete instead of breaking the form. The caret stays within
// the text.
//
// Value is the text read as a number; a text that is not one (a program
// emptied it) raises EConvertError from Value, AsFloat and the checks.
// AsInteger and AsCurrency raise EConvertError when the value does not fit
// their type; they never wrap around.
#ifndef QN_CONTROLS_UI_QNNUMERICEDIT_H
#define QN_CONTROLS_UI_QNNUMERICEDIT_H

#include <cstdint>
#include <string>

#include "platform/core/types.h"
#include "platform/ui/stdctrls.h"

class TQnNumericEdit : public TCustomEdit {
 public:
  TQnNumericEdit(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TQnNumericEdit"; }

  void SetAlignment(TAlignment alignment) { TCustomEdit::SetAlignment(alignment); }
  int Decimals() const { return decimals_; }
  // Clamped to 0..9; the text is formatted again without OnChange.
  void SetDecimals(int decimals);
  double MinValue() const { return minValue_; }
  void SetMinValue(double value) { minValue_ = value; }
  double MaxValue() const { return maxValue_; }
  void SetMaxValue(double value) { maxValue_ = value; }
  double Value() const;
  // Writes the formatted value when it differs from the text (without
  // OnChange while the form loads).
  void SetValue(double value);
  std::string Version() const { return "1.00.08"; }
  void SetVersion(const std::string&) {}
  // The display mask: "0", or "0." and Decimals zeros.
  const std::string& DisplayMask() const { return mask_; }

  double AsFloat() const { return Value(); }
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value) { SetValue(value); }
  Currency AsCurrency() const;
  void SetAsCurrency(Currency value);

  TNotifyEvent OnInvalidEntry;
  TNotifyEvent OnValidChange;

  void CutToClipboard() override;
  void PasteText(const std::string& text) override;

 protected:
  void Change() override;
  void DoEnter() override;
  void DoExit() override;
  void KeyDown(TKey& key, TShiftState shift) override;
  void KeyPress(char& key) override;

 private:
  // The Backspace rule (forDelete: the Delete rule) at the caret.
  void DeleteRule(bool forDelete);
  // Deletes the selection through the Backspace rule, notifications held
  // back; answers whether the text changed.
  bool DeleteSelection();
  // A character as if typed: KeyPress, then the edit's own insertion.
  void TypeChar(char key);
  void Put(const std::string& text, int caret);
  void SetCaret(int caret);
  char Separator() const;

  int decimals_ = 2;
  double minValue_ = 0, maxValue_ = 0;
  std::string mask_ = "0.00";
  int suppress_ = 0;        // change notifications held back while above 0
  unsigned changes_ = 0;    // change notifications given so far
};

#endif  // QN_CONTROLS_UI_QNNUMERICEDIT_H
