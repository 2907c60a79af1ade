/*
 * Builds a spell dialog at fixed coordinates and keeps its captions and accent row up to date,
 * while handlers such as FillSuggestions come from the base class. The constructor creates its
 * controls first, because Connect, ShowAccents and LanguageChanged then work through those
 * pointers. Captions given to the buttons at creation are provisional: LanguageChanged replaces
 * them from the table row that LabelLanguage picks.
 */
#include "controls/ui/MSSpell.h"

#include "controls/ui/spell_dialog_texts.h"
#include "controls/ui/spell_ui.h"

namespace {

// The accent buttons of the second and third styles.
const char* const kAccentNames[] = {"btnA", "btnE", "btnI", "btnO", "btnU", "btnN", "btnN2"};

}  // namespace

TMSSpellDlg::TMSSpellDlg(QWidget* owner, TSpellDlg& checker) : TAbsSpellDialog(owner, checker) {
  SetName("MSSpellDlg");
  SetCaption("Spelling");
  SetClientSize(512, 242);
  lblFound = new TLabel(this, "lblFound");
  lblFound->setGeometry(8, 10, 120, 16);
  edtCurWord = new TEdit(this, "edtCurWord");
  edtCurWord->setGeometry(130, 8, 220, 22);
  edtCurWord->SetReadOnly(true);
  lblReplace = new TLabel(this, "lblReplace");
  lblReplace->setGeometry(8, 40, 120, 16);
  edtWord = new TEdit(this, "edtWord");
  edtWord->setGeometry(130, 38, 220, 22);
  lblReplace->SetFocusControl(edtWord);
  lblSuggestions = new TLabel(this, "lblSuggestions");
  lblSuggestions->setGeometry(8, 72, 120, 16);
  pnlIcons = new TPanel(this, "pnlIcons");
  pnlIcons->setGeometry(130, 68, 220, 26);
  // The count 7 is the length of kAccentNames, and kOtherAccents has to supply as many captions.
  // Buttons stand 22 pixels apart, so the last starts at 2 + 22 * 6 = 134 and ends at 156, inside
  // the 220 wide panel.
  for (int i = 0; i < 7; ++i) {
    auto* button = new TSpeedButton(pnlIcons, kAccentNames[i]);
    button->setGeometry(2 + 22 * i, 2, 22, 22);
    button->SetCaption(spell_texts::kOtherAccents[i]);
    AccentButtons.push_back(button);
  }
  // The list gets no geometry here; ShowAccents(0) below places it.
  lstSuggest = new TListBox(this, "lstSuggest");
  lblSuggestions->SetFocusControl(lstSuggest);
  const int c1 = 360, c2 = 438, w = 72, h = 24;
  btnSkip = MakeButton("btnSkip", c1, 8, w, h, srSkip);
  btnSkipAll = MakeButton("btnSkipAll", c2, 8, w, h, srSkipAll);
  btnReplace = MakeButton("btnReplace", c1, 38, w, h, srReplace);
  btnReplaceAll = MakeButton("btnReplaceAll", c2, 38, w, h, srReplaceAll);
  btnAdd = MakeButton("btnAdd", c1, 68, w, h, srAdd);
  btnSuggest = MakeButton("btnSuggest", c2, 68, w, h, srWaiting);
  btnSuggest->OnClick = [this](TObject*) { FillSuggestions(); };
  btnAutoCorrect = MakeButton("btnAutoCorrect", c1, 98, w, h, srWaiting);
  btnOptions = MakeButton("btnOptions", c2, 98, w, h, srWaiting);
  btnUndo = MakeButton("btnUndo", c1, 128, w, h, srWaiting);
  btnUndo->setEnabled(false);
  btnClose = MakeButton("btnClose", c2, 128, w, h, srClose);
  btnClose->SetCancel(true);
  btnHelp = MakeButton("btnHelp", c2, 158, w, h, srWaiting);
  for (TButton* b : {btnReplace, btnAdd, btnSkip, btnSkipAll, btnClose}) b->setIcon(SpellGlyph(b->Name()));
  Connect();
  ShowAccents(0);
  LanguageChanged();
  Created();
}

void TMSSpellDlg::ShowWord(const std::string& text) { edtCurWord->SetText(text); }

// Captions are taken by position, so the order of a kSecondStyle row and the indexes 0 to 13 here
// must change together.
void TMSSpellDlg::LanguageChanged() {
  TAbsSpellDialog::LanguageChanged();
  const char* const* t = spell_texts::kSecondStyle[LabelLanguage()];
  lblFound->SetCaption(t[0]);
  lblReplace->SetCaption(t[1]);
  lblSuggestions->SetCaption(t[2]);
  btnReplace->SetCaption(t[3]);
  btnReplaceAll->SetCaption(t[4]);
  btnAdd->SetCaption(t[5]);
  btnSkip->SetCaption(t[6]);
  btnSkipAll->SetCaption(t[7]);
  btnSuggest->SetCaption(t[8]);
  btnClose->SetCaption(t[9]);
  btnAutoCorrect->SetCaption(t[10]);
  btnOptions->SetCaption(t[11]);
  btnUndo->SetCaption(t[12]);
  btnHelp->SetCaption(t[13]);
}

// Starts from the layout without accents each time, so repeated calls do not shift the list
// further down. With the Spanish bit the panel's 26 pixels are taken from the list: top 69 becomes
// 95, height 137 becomes 111, and the bottom edge stays at 206.
void TMSSpellDlg::ShowAccents(TAccentSet accents) {
  lstSuggest->setGeometry(130, pnlIcons->y() + 1, 220, 137);
  lblSuggestions->move(lblSuggestions->x(), 72);
  pnlIcons->hide();
  if (!(accents & AccentBit(acSpanish))) return;
  pnlIcons->show();
  int h = pnlIcons->height();
  lstSuggest->setGeometry(lstSuggest->x(), lstSuggest->y() + h, lstSuggest->width(), lstSuggest->height() - h);
  lblSuggestions->move(lblSuggestions->x(), lblSuggestions->y() + h);
}
