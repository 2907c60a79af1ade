/*
 * Carries the behaviour the spell dialog styles share: a click on a decision button leaves its
 * code in Result, and the suggestion list feeds the replacement edit. The control pointers start
 * out null, so a style creates its controls before it calls Connect; lblFound and btnClose may
 * stay missing, the edit and the list may not. Suggestions come from the checker's dictionary in
 * two ways: FillSuggestions looks up the replacement as a word, QuickSuggest completes it after a
 * key is released.
 */
#include "controls/ui/AbsSpell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

#include "controls/code_pages.h"
#include "controls/ui/spell_dialog_texts.h"
#include "platform/core/event_pump.h"
#include "platform/ui/qt_text.h"

TAbsSpellDialog::TAbsSpellDialog(QWidget* owner, TSpellDlg& checker) : TForm(owner), checker_(checker) {
  SetBorderStyle(bsDialog);
}

// A language outside the table takes the first caption, so a bad value cannot index past the end.
std::string TAbsSpellDialog::CaptionOf(TLanguages language) {
  return spell_texts::kCaptions[language < kLanguageCount ? language : 0];
}

void TAbsSpellDialog::ShowStatus(const std::string& text) {
  if (lblFound) lblFound->SetCaption(text);
}

void TAbsSpellDialog::SetReplacement(const std::string& text) { edtWord->SetText(text); }

std::string TAbsSpellDialog::GetReplacement() const { return edtWord->Text(); }

// Passing the focus through the button makes the edit receive it anew even when it already had it.
void TAbsSpellDialog::FocusReplacement() {
  btnReplace->setFocus();
  edtWord->setFocus();
  edtWord->selectAll();
}

void TAbsSpellDialog::SetLabelLanguage(TLanguages language) {
  labelLanguage_ = language < kLanguageCount ? language : lgEnglish;
  LanguageChanged();
}

void TAbsSpellDialog::LanguageChanged() { SetCaption(CaptionOf(labelLanguage_)); }

void TAbsSpellDialog::EnableSkip() {
  btnSkip->setEnabled(true);
  btnSkipAll->setEnabled(true);
}

void TAbsSpellDialog::DisableSkip() {
  btnSkip->setEnabled(false);
  btnSkipAll->setEnabled(false);
}

void TAbsSpellDialog::ClearSuggestions() { lstSuggest->Clear(); }

void TAbsSpellDialog::FillSuggestions() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Lets the wait cursor appear before the search, which blocks until it returns.
  EventPump().ProcessMessages();
  lstSuggest->Clear();
  if (TDictionary* dictionary = checker_.Dictionary()) {
    for (const std::string& s : dictionary->Suggest(To437(GetReplacement()), suggestionCount_))
      lstSuggest->Items().Add(s);
  }
  // The first suggestion replaces the word in the edit; with no suggestion the edit keeps its
  // text.
  if (lstSuggest->Items().Count() > 0) SetReplacement(lstSuggest->Items()[0]);
  btnReplace->setFocus();
  QApplication::restoreOverrideCursor();
}

void TAbsSpellDialog::SetDialogFont(const TSpellFont& font) {
  QFont f(ToQString(font.Name));
  f.setPointSize(font.Size > 0 ? font.Size : 8);
  f.setBold(font.Bold);
  setFont(f);
}

void TAbsSpellDialog::StripGlyphs() {
  for (QAbstractButton* button : findChildren<QAbstractButton*>())
    if (!button->icon().isNull()) button->setIcon(QIcon());
}

void TAbsSpellDialog::ShowDialog() {
  show();
  raise();
}

void TAbsSpellDialog::HideDialog() { hide(); }

// A result of srWaiting makes a button without a click handler, for a style that wires it itself.
TButton* TAbsSpellDialog::MakeButton(const std::string& name, int left, int top, int width, int height,
                                     int result) {
  auto* button = new TButton(this, name, "");
  button->setGeometry(left, top, width, height);
  if (result != srWaiting) button->OnClick = [this, result](TObject*) { Result = result; };
  return button;
}

void TAbsSpellDialog::SetAccentCaptions(const std::vector<std::string>& captions) {
  for (size_t i = 0; i < AccentButtons.size() && i < captions.size(); ++i) AccentButtons[i]->SetCaption(captions[i]);
}

void TAbsSpellDialog::SuggestionChosen() {
  int index = lstSuggest->ItemIndex();
  if (index >= 0) SetReplacement(lstSuggest->Items()[index]);
}

// Runs on key release, when the edit already holds the new character. Keys outside the listed
// ranges leave the list as it is; an emptied edit clears it.
void TAbsSpellDialog::QuickSuggest(TKey key, TShiftState shift) {
  if (shift != 0 || QApplication::mouseButtons() != Qt::NoButton) return;
  bool suggestKey = key == 0x27 || (key >= 0x30 && key <= 0x39) || (key >= 0x41 && key <= 0x5A) ||
                    (key >= 0x61 && key <= 0x7A) || (key >= 0x80 && key <= 0xA5);
  if (!suggestKey) return;
  std::string text = edtWord->Text();
  lstSuggest->Clear();
  if (text.empty()) return;
  if (TDictionary* dictionary = checker_.Dictionary())
    for (const std::string& s : dictionary->Complete(text, suggestionCount_)) lstSuggest->Items().Add(s);
}

void TAbsSpellDialog::Connect() {
  if (btnClose) btnClose->OnClick = [this](TObject*) { Result = srClose; };
  lstSuggest->OnClick = [this](TObject*) { SuggestionChosen(); };
  // The choice goes into the edit before Result is set, since a set Result ends the wait and the
  // replacement is read from there.
  lstSuggest->OnDblClick = [this](TObject*) {
    SuggestionChosen();
    Result = srReplace;
  };
  edtWord->OnKeyUp = [this](TObject*, TKey& key, TShiftState shift) { QuickSuggest(key, shift); };
  for (TSpeedButton* accent : AccentButtons) {
    accent->OnClick = [this, accent](TObject*) {
      std::string caption = accent->Caption();
      if (caption.empty()) return;
      // Takes one byte of the caption, which is one character in the program's single-byte text.
      edtWord->SetSelText(caption.substr(0, 1));
      edtWord->setFocus();
    };
  }
}

void TAbsSpellDialog::keyPressEvent(QKeyEvent* event) {
  // The cancel key is the close button.
  if (event->key() == Qt::Key_Escape) {
    Result = srClose;
    return;
  }
  TForm::keyPressEvent(event);
}
