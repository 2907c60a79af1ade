/*
 * Builds a compact spell dialog whose suggestion list shares its column with an optional accent
 * panel. ShowAccents divides that space, so the constructor calls it once the list, label and
 * panel exist. Focus entering the list is caught by eventFilter and treated as choosing a
 * suggestion. ShowDialog places the window before handing over to the base class.
 */
#include "controls/ui/WPSpell.h"

#include <QEvent>

#include "controls/ui/spell_dialog_texts.h"
#include "controls/ui/spell_ui.h"

namespace {

constexpr int kPanelTop = 36;
constexpr int kPanelHeight = 24;

}  // namespace

TWPSpellDlg::TWPSpellDlg(QWidget* owner, TSpellDlg& checker) : TAbsSpellDialog(owner, checker) {
  SetName("WPSpellDlg");
  SetCaption("Spell Checker");
  SetClientSize(372, 147);
  lblReplace = new TLabel(this, "lblReplace");
  lblReplace->setGeometry(6, 11, 120, 16);
  lblFound = new TLabel(this, "lblFound");
  lblFound->setGeometry(6, 36, 120, 16);
  lblNotFound = new TLabel(this, "lblNotFound");
  lblNotFound->setGeometry(6, 52, 120, 16);
  QFont bold = lblNotFound->font();
  bold.setBold(true);
  lblNotFound->setFont(bold);
  lblSuggestions = new TLabel(this, "lblSuggestions");
  lblSuggestions->setGeometry(6, 72, 120, 16);
  edtWord = new TEdit(this, "edtWord");
  edtWord->setGeometry(130, 8, 124, 22);
  lblReplace->SetFocusControl(edtWord);
  pnlIcons = new TPanel(this, "pnlIcons");
  pnlIcons->setGeometry(130, kPanelTop, 124, kPanelHeight);
  // Eight buttons of 15 pixels from x = 2 end at 122, inside the panel's 124. ShowAccents supplies
  // exactly eight captions for them.
  for (int i = 0; i < 8; ++i) {
    auto* button = new TSpeedButton(pnlIcons, "Btn" + std::to_string(i + 1));
    button->setGeometry(2 + 15 * i, 2, 15, 20);
    AccentButtons.push_back(button);
  }
  lstSuggest = new TListBox(this, "lstSuggest");
  lstSuggest->installEventFilter(this);
  lblSuggestions->SetFocusControl(lstSuggest);
  btnReplace = MakeButton("btnReplace", 262, 6, 104, 21, srReplace);
  btnAdd = MakeButton("btnAdd", 262, 29, 104, 21, srAdd);
  btnSkip = MakeButton("btnSkip", 262, 52, 104, 21, srSkip);
  btnSkipAll = MakeButton("btnSkipAll", 262, 75, 104, 21, srSkipAll);
  btnSuggest = MakeButton("btnSuggest", 262, 98, 104, 21, srWaiting);
  btnSuggest->OnClick = [this](TObject*) { FillSuggestions(); };
  btnClose = MakeButton("btnClose", 262, 121, 104, 21, srClose);
  btnClose->SetCancel(true);
  QFont arial("Arial");
  arial.setPointSize(8);
  for (TButton* b : {btnReplace, btnAdd, btnSkip, btnSkipAll, btnSuggest, btnClose}) {
    b->setFont(arial);
    // The glyph is looked up by the button's name, so renaming a button also changes which picture
    // is asked for.
    b->setIcon(SpellGlyph(b->Name()));
  }
  Connect();
  ShowAccents(0);
  LanguageChanged();
  Created();
}

void TWPSpellDlg::ShowWord(const std::string& text) { lblNotFound->SetCaption(text); }

void TWPSpellDlg::LanguageChanged() {
  TAbsSpellDialog::LanguageChanged();
  // Entries 0 to 2 are the labels and 3 to 8 the buttons, in the order of the column from top to
  // bottom.
  const char* const* t = spell_texts::kFirstStyle[LabelLanguage()];
  lblFound->SetCaption(t[0]);
  lblReplace->SetCaption(t[1]);
  lblSuggestions->SetCaption(t[2]);
  btnReplace->SetCaption(t[3]);
  btnAdd->SetCaption(t[4]);
  btnSkip->SetCaption(t[5]);
  btnSkipAll->SetCaption(t[6]);
  btnSuggest->SetCaption(t[7]);
  btnClose->SetCaption(t[8]);
}

void TWPSpellDlg::ShowAccents(TAccentSet accents) {
  // Starts from the layout without a panel each time, so repeated calls do not add up their
  // shifts.
  lstSuggest->setGeometry(130, pnlIcons->y() + 1, 124, 108);
  lblSuggestions->move(lblSuggestions->x(), 72);
  pnlIcons->hide();
  int set = -1;
  // One panel can show one set, so several bits need a ranking: French, then German, then the
  // rest.
  if (accents & AccentBit(acFrench)) set = acFrench;
  else if (accents & AccentBit(acGerman)) set = acGerman;
  else
    for (TAccents a : {acNorwegian, acSpanish, acSwedish})
      if (accents & AccentBit(a)) set = a;  // the last one present wins
  if (set < 0) return;
  // Copies eight entries, so each row of kAccentSets used here must hold at least that many.
  std::vector<std::string> captions(spell_texts::kAccentSets[set], spell_texts::kAccentSets[set] + 8);
  SetAccentCaptions(captions);
  pnlIcons->show();
  int h = pnlIcons->height();
  // The list moves down and shrinks by the same amount, so its lower edge stays put: from y 37 and
  // height 108 to y 61 and height 84, both ending at 145.
  lstSuggest->setGeometry(lstSuggest->x(), lstSuggest->y() + h, lstSuggest->width(), lstSuggest->height() - h);
  lblSuggestions->move(lblSuggestions->x(), lblSuggestions->y() + h);
}

void TWPSpellDlg::ShowDialog() {
  // A dialog already on screen keeps its place, so showing it again for another word does not undo
  // a move by the user.
  if (!isVisible()) {
    // Beside the main window: its top, and its right edge (inside it when
    // it is maximised).
    if (QWidget* main = SpellMainWindow()) {
      int width = frameGeometry().width();
      int left = main->isMaximized() ? main->width() - 8 - width : main->width() + 18 - width;
      move(left, main->y());
    }
  }
  TAbsSpellDialog::ShowDialog();
}

bool TWPSpellDlg::eventFilter(QObject* watched, QEvent* event) {
  // The event is still passed on to the base class, so the list takes the focus as usual.
  if (watched == lstSuggest && event->type() == QEvent::FocusIn) SuggestionChosen();
  return TAbsSpellDialog::eventFilter(watched, event);
}
