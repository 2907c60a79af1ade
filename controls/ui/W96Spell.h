// TW96SpellDlg: the one-row spell bar (style dtWordPro96): a title, the
// replacement field, a narrow suggestion list and two rows of buttons.
// Leaving the replacement field tells whether the text there is a word.
#ifndef QN_CONTROLS_UI_W96SPELL_H
#define QN_CONTROLS_UI_W96SPELL_H

#include "controls/ui/AbsSpell.h"

class TW96SpellDlg : public TAbsSpellDialog {
 public:
  TW96SpellDlg(QWidget* owner, TSpellDlg& checker);
  std::string ClassName() const override { return "TW96SpellDlg"; }

  void ShowAccents(TAccentSet accents) override;

  TLabel* lblSpellChk = nullptr;
  TSpeedButton* SpeedButton1 = nullptr;

 protected:
  void LanguageChanged() override;
  // The replacement field lost the focus to another control.
  void ReplacementLeft();
};

#endif  // QN_CONTROLS_UI_W96SPELL_H
