// TAbsSpellDialog: the form the three spell dialog styles derive from. A
// decision button only stores its result code; the check loop of TSpellDlg
// polls it while it processes messages, so the dialog is shown without
// being modal. Texts come from tables by TLanguages (LabelLanguage).
#ifndef QN_CONTROLS_UI_ABSSPELL_H
#define QN_CONTROLS_UI_ABSSPELL_H

#include <string>
#include <vector>

#include "controls/Spell32.h"
#include "platform/ui/buttons.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TAbsSpellDialog : public TForm, public TSpellDialog {
 public:
  // REQUIRES: checker outlives the dialog.
  TAbsSpellDialog(QWidget* owner, TSpellDlg& checker);
  std::string ClassName() const override { return "TAbsSpellDialog"; }

  // The form caption of a language.
  static std::string CaptionOf(TLanguages language);

  // TSpellDialog; each style overrides the ones that differ.
  void ShowStatus(const std::string& text) override;
  void ShowWord(const std::string&) override {}
  void SetReplacement(const std::string& text) override;
  std::string GetReplacement() const override;
  void FocusReplacement() override;
  void SetLabelLanguage(TLanguages language) override;
  void EnableSkip() override;
  void DisableSkip() override;
  void ClearSuggestions() override;
  void FillSuggestions() override;
  void SetSuggestionCount(uint8_t count) override { suggestionCount_ = count; }
  void SetDialogFont(const TSpellFont& font) override;
  void SetHelpContext(int context) override { helpContext_ = context; }
  // Every button with a picture loses it.
  void StripGlyphs() override;
  void ShowDialog() override;
  void HideDialog() override;
  bool IsVisible() const override { return isVisible(); }
  int Top() const override { return y(); }
  void SetTop(int top) override { move(x(), top); }
  int Height() const override { return frameGeometry().height(); }

  TLanguages LabelLanguage() const { return labelLanguage_; }
  uint8_t SuggestionCount() const { return suggestionCount_; }
  TSpellDlg& Checker() const { return checker_; }

  TLabel* lblFound = nullptr;
  TEdit* edtWord = nullptr;
  TListBox* lstSuggest = nullptr;
  TButton* btnReplace = nullptr;
  TButton* btnReplaceAll = nullptr;
  TButton* btnAdd = nullptr;
  TButton* btnSkip = nullptr;
  TButton* btnSkipAll = nullptr;
  TButton* btnClose = nullptr;
  TPanel* pnlIcons = nullptr;
  std::vector<TSpeedButton*> AccentButtons;

 protected:
  // The style's labels and buttons from its table; the base sets the
  // caption.
  virtual void LanguageChanged();
  // Wires the common behaviour once the style made its controls: decision
  // buttons, list clicks, accent buttons, quick suggest.
  void Connect();
  TButton* MakeButton(const std::string& name, int left, int top, int width, int height, int result);
  void SetAccentCaptions(const std::vector<std::string>& captions);
  virtual void SuggestionChosen();
  void QuickSuggest(TKey key, TShiftState shift);
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TSpellDlg& checker_;
  uint8_t suggestionCount_ = 10;
  TLanguages labelLanguage_ = lgEnglish;
  int helpContext_ = 0;
};

#endif  // QN_CONTROLS_UI_ABSSPELL_H
