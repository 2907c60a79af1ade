// TWPSpellDlg: the compact spell dialog (style dtWordPerfect, the one the
// word processor uses): the word in question, the replacement field, the
// suggestion list with an accent panel above it, and a column of buttons.
// It has no replace-all button.
#ifndef QN_CONTROLS_UI_WPSPELL_H
#define QN_CONTROLS_UI_WPSPELL_H

#include "controls/ui/AbsSpell.h"

class TWPSpellDlg : public TAbsSpellDialog {
 public:
  TWPSpellDlg(QWidget* owner, TSpellDlg& checker);
  std::string ClassName() const override { return "TWPSpellDlg"; }

  void ShowWord(const std::string& text) override;
  void ShowAccents(TAccentSet accents) override;
  void ShowDialog() override;

  TLabel* lblNotFound = nullptr;
  TLabel* lblReplace = nullptr;
  TLabel* lblSuggestions = nullptr;
  TButton* btnSuggest = nullptr;

 protected:
  void LanguageChanged() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

#endif  // QN_CONTROLS_UI_WPSPELL_H
