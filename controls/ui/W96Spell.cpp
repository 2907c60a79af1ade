/*
 * Builds a spell bar in a single row and checks the replacement word when its field loses the
 * focus. The constructor creates the controls, then ShowAccents sets the list's size and
 * LanguageChanged fills in the captions. Both use the control pointers without testing them, so
 * they must run after the controls exist.
 */
#include "controls/ui/W96Spell.h"

#include <QAbstractButton>
#include <QApplication>

#include "controls/code_pages.h"
#include "controls/ui/spell_dialog_texts.h"
#include "controls/ui/spell_ui.h"

namespace {

// Matched by index with the first seven captions of kOtherAccents, so the two must keep the same
// order.
const char* const kAccentNames[] = {"btnA", "btnE", "btnI", "btnO", "btnU", "btnN", "btnN2"};
constexpr int kListHeight = 48;

}  // namespace

TW96SpellDlg::TW96SpellDlg(QWidget* owner, TSpellDlg& checker) : TAbsSpellDialog(owner, checker) {
  SetName("W96SpellDlg");
  SetCaption("Spelling");
  SetClientSize(627, 89);
  lblSpellChk = new TLabel(this, "lblSpellChk");
  lblSpellChk->setGeometry(8, 4, 200, 16);
  QFont bold = lblSpellChk->font();
  bold.setBold(true);
  lblSpellChk->setFont(bold);
  lblFound = new TLabel(this, "lblFound");
  lblFound->setGeometry(8, 26, 200, 16);
  edtWord = new TEdit(this, "edtWord");
  edtWord->setGeometry(8, 46, 176, 22);
  SpeedButton1 = new TSpeedButton(this, "SpeedButton1");
  SpeedButton1->setGeometry(188, 46, 24, 22);
  SpeedButton1->SetGlyph(SpellGlyph("btnSuggest"));
  SpeedButton1->OnClick = [this](TObject*) { FillSuggestions(); };
  lstSuggest = new TListBox(this, "lstSuggest");
  pnlIcons = new TPanel(this, "pnlIcons");
  // The panel sits 2 pixels below the short list, at 4 + 48 + 2 = 54, and ends at 80 within the
  // client height of 89.
  pnlIcons->setGeometry(220, 4 + kListHeight + 2, 160, 26);
  for (int i = 0; i < 7; ++i) {
    auto* button = new TSpeedButton(pnlIcons, kAccentNames[i]);
    button->setGeometry(2 + 22 * i, 2, 22, 22);
    button->SetCaption(spell_texts::kOtherAccents[i]);
    AccentButtons.push_back(button);
  }
  const int w = 76, h = 24;
  btnReplace = MakeButton("btnReplace", 388, 8, w, h, srReplace);
  btnReplaceAll = MakeButton("btnReplaceAll", 467, 8, w, h, srReplaceAll);
  btnAdd = MakeButton("btnAdd", 546, 8, w, h, srAdd);
  btnSkip = MakeButton("btnSkip", 388, 40, w, h, srSkip);
  btnSkipAll = MakeButton("btnSkipAll", 467, 40, w, h, srSkipAll);
  btnClose = MakeButton("btnClose", 546, 40, w, h, srClose);
  btnClose->SetCancel(true);
  edtWord->OnExit = [this](TObject*) { ReplacementLeft(); };
  Connect();
  ShowAccents(0);
  LanguageChanged();
  Created();
}

void TW96SpellDlg::LanguageChanged() {
  TAbsSpellDialog::LanguageChanged();
  // Entry 0 is the title and 3 to 8 are the buttons; ReplacementLeft takes its two status messages
  // from entries 1 and 2.
  const char* const* t = spell_texts::kThirdStyle[LabelLanguage()];
  lblSpellChk->SetCaption(t[0]);
  btnReplace->SetCaption(t[3]);
  btnReplaceAll->SetCaption(t[4]);
  btnAdd->SetCaption(t[5]);
  btnSkip->SetCaption(t[6]);
  btnSkipAll->SetCaption(t[7]);
  btnClose->SetCaption(t[8]);
}

void TW96SpellDlg::ReplacementLeft() {
  // When the focus went to a button, the user has already chosen an action; moving on to
  // btnReplace would pull the focus away from it. With no focus widget the cast gives null and the
  // check goes on.
  if (qobject_cast<QAbstractButton*>(QApplication::focusWidget())) return;
  const char* const* t = spell_texts::kThirdStyle[LabelLanguage()];
  TDictionary* dictionary = Checker().Dictionary();
  // Without a dictionary the word counts as unknown. The text is converted by To437 before the
  // lookup.
  if (dictionary && dictionary->IsKnownWord(To437(GetReplacement()))) {
    ShowStatus(t[1]);
    btnReplace->setFocus();
  } else {
    ShowStatus(t[2]);
  }
}

void TW96SpellDlg::ShowAccents(TAccentSet accents) {
  lstSuggest->setGeometry(220, 4, 160, kListHeight);
  pnlIcons->hide();
  // Only the Spanish bit brings up the panel; otherwise the list takes over its height, 48 + 26 =
  // 74.
  if (accents & AccentBit(acSpanish)) pnlIcons->show();
  else lstSuggest->setGeometry(220, 4, 160, kListHeight + pnlIcons->height());
}
