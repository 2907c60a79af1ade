// TMSSpellDlg: the large spell dialog (style dtMSWord): the word in an edit
// of its own, the replacement field, the suggestion list and two columns
// of buttons, replace-all among them.
#ifndef QN_CONTROLS_UI_MSSPELL_H
#define QN_CONTROLS_UI_MSSPELL_H

#include "controls/ui/AbsSpell.h"

class TMSSpellDlg : public TAbsSpellDialog {
 public:
  TMSSpellDlg(QWidget* owner, TSpellDlg& checker);
  std::string ClassName() const override { return "TMSSpellDlg"; }

  void ShowWord(const std::string& text) override;
  void ShowAccents(TAccentSet accents) override;

  TEdit* edtCurWord = nullptr;
  TLabel* lblReplace = nullptr;
  TLabel* lblSuggestions = nullptr;
  TButton* btnSuggest = nullptr;
  TButton* btnAutoCorrect = nullptr;
  TButton* btnOptions = nullptr;
  TButton* btnUndo = nullptr;
  TButton* btnHelp = nullptr;

 protected:
  void LanguageChanged() override;
};

#endif  // QN_CONTROLS_UI_MSSPELL_H
