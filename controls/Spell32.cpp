/*
 * Runs an interactive spell check over a text control and keeps the settings, word lists and
 * dictionary it needs. CheckEdit and CheckComponent turn components into text controls and hand
 * them to CheckText, which saves the selection and lets CheckBuffer loop over the words. That loop
 * first tries the change list, then the skip list, and only then asks the user through the dialog,
 * while messages keep being handled. Change and skip lists belong to the component, so decisions
 * made in one check also apply to the next. OpenDictionary must succeed before words can be looked
 * up, and it also loads the auto-correct pairs that the typed-word correction uses. Words are
 * compared in code page 437 but shown and replaced in 1252.
 */
#include "controls/Spell32.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "controls/code_pages.h"
#include "controls/spell_prompts.h"
#include "platform/core/event_pump.h"
#include "platform/os/program_folder.h"

namespace {

// Generated once from the texts of each language; code page 1252.
const char* const kClosing[][2] = {
    {"No errors found. Spell checking complete...", "Spell checking complete."},
    {"Geen spelfouten. Spellingcontrole voltooid...", "Spellingcontrole voltooid..."},
    {"Pas d'erreurs. V\xE9rification de l'orthographe termin\xE9" "e.", "V\xE9rification de l'orthographe termin\xE9" "e."},
    {"Keine Fehler gefunden. Rechtschreibpr\xFC" "fung vollst\xE4ndig.", "Rechtschreibpr\xFC" "fung vollst\xE4ndig."},
    {"Tidak ditemukan kesalahan, pengecekan kosa kata selesai...", "Pengecekan kosa kata selesai."},
    {"Controllo ortografico completato. Nessun errore...", "Controllo ortografico completato."},
    {"No errors found. Spell checking complete...", "Verifiera complete."},
    {"Se termin\xF3 de verificar la ortograf\xED" "a.\rNo se encontraron errores...", "Se termin\xF3 de verificar la ortograf\xED" "a."},
    {"Noll misstags.  Verifiera f\xE4rdig ...", "Verifiera f\xE4rdig."},
};
// The rows follow the order of TLanguages, as in each table here; column 0 is for an unknown word,
// column 1 for a known one.
const char* const kStatus[][2] = {
    {"Not found:", "Word found:"},
    {"Niet gevonden:", "Gevonden:"},
    {"Pas dans le dictionaire", "Mot trouv\xE9"},
    {"Nicht Gefunden", "Gefundenes Wort"},
    {"Tidak ketemu", "Ketemu"},
    {"Non trovata", "Parola trovata"},
    {"Ne St\xF8pe:", "St\xF8pe:"},
    {"No se encontr\xF3:", "Se encontr\xF3:"},
    {"Ej uppr\xE4tta:", "Ord uppr\xE4tta:"},
};
// Each text needs its %s, since Format puts the word there and leaves a text without one as it is.
const char* const kAddWord[][2] = {
    {"\"%s\" already in dictionary.", "Add \"%s\" to dictionary?"},
    {"\"%s\" already in dictionary.", "Add \"%s\" to dictionary?"},
    {"\"%s\" d\xE9j\xE0 dans le dictionare.", "Ajouter \"%s\" au dictionaire?"},
    {"\"%s\" ist schon im W\xF6rterbuch", "\"%s\" in W\xF6rterbuch einf\xFCgen?"},
    {"\"%s\" sudah ada di kamus.", "Tambah \"%s\" ke kamus?"},
    {"\"%s\" ya esta en el diccionario.", "\xBFQuiere a\xF1" "adir \"%s\" al diccionario?"},
    {"\"%s\" already in dictionary.", "Add \"%s\" to dictionary?"},
    {"\"%s\" ya est\xE1 en el diccionario.", "\xBFQuiere a\xF1" "adir \"%s\" al diccionario?"},
    {"\"%s\" redan hos lexikon.", "Bifoga \"%s\" att lexikon?"},
};

// DefaultDictionaryName builds the file name from these, so changing a name here also changes
// which dictionary is opened by default.
const char* const kLanguageNames[] = {"English", "Dutch",     "French",  "German", "Indonesian",
                                      "Italian", "Norwegian", "Spanish", "Swedish"};

// A value past the last language falls back to row 0, English, so the tables are not read beyond
// their end.
int Index(TLanguages language) { return language < kLanguageCount ? language : 0; }

// A headless stand-in: no windows, so no dialog can be shown.
class THeadlessSpellUi : public TSpellUi {
 public:
  // The null makes CheckBuffer report that no dialog is available and return srClose.
  std::unique_ptr<TSpellDialog> CreateDialog(TDialogTypes, TSpellDlg&) override { return nullptr; }
  TWordCountView* WordForm() override { return nullptr; }
  // With null, CheckEdit reports an unknown control, CheckComponent passes over the component and
  // CountWords returns at once.
  std::unique_ptr<TSpellTextControl> TextControlOf(TComponent*) override { return nullptr; }
  void SetWaitCursor(bool) override {}
  void DisableOtherWindows(TSpellDialog*) override {}
  void EnableWindows() override {}
  bool ApplicationActive() const override { return true; }
  int ScreenHeight() const override { return 768; }
  void MoveMouseBy(int) override {}
};

// Not owned; null means that the headless one answers.
TSpellUi* currentUi = nullptr;

// The index of s in list compared without regard to case, or -1.
int IndexNoCase(const std::vector<std::string>& list, std::string_view s) {
  // The first match wins, so an earlier pair in the change list takes precedence over a later one
  // for the same word.
  for (size_t i = 0; i < list.size(); ++i)
    if (CompareNoCase(list[i], s) == 0) return static_cast<int>(i);
  return -1;
}

// Plain text replacement instead of printf formatting: a percent sign in the word is copied as it
// is. Only the first %s is filled.
std::string Format(const char* pattern, const std::string& word) {
  std::string out = pattern;
  size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, word);
  return out;
}

}  // namespace

TSpellUi& SpellUi() {
  static THeadlessSpellUi headless;
  return currentUi ? *currentUi : headless;
}

// Scopes nest: each remembers the interface it displaced and puts it back at its end. They must
// therefore end in reverse order of creation, and ui must live as long as its scope.
TSpellUiScope::TSpellUiScope(TSpellUi& ui) : previous_(currentUi) { currentUi = &ui; }
TSpellUiScope::~TSpellUiScope() { currentUi = previous_; }

const char* SpellLanguageName(TLanguages language) { return kLanguageNames[Index(language)]; }

std::string DefaultDictionaryName(TLanguages language) {
  std::string name = std::string(SpellLanguageName(language)) + ".DCT";
  // toupper is undefined for negative values, which a plain char above 0x7F can be; hence the cast
  // to unsigned char.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

const char* NoErrorsText(TLanguages language) { return kClosing[Index(language)][0]; }
const char* CompleteText(TLanguages language) { return kClosing[Index(language)][1]; }
const char* NotFoundText(TLanguages language) { return kStatus[Index(language)][0]; }
const char* FoundText(TLanguages language) { return kStatus[Index(language)][1]; }
const char* AlreadyKnownText(TLanguages language) { return kAddWord[Index(language)][0]; }
const char* ConfirmAddText(TLanguages language) { return kAddWord[Index(language)][1]; }

// ---- TSpellDlg ----

TSpellDlg::TSpellDlg(TComponent* owner) : TComponent(owner), ApplicationPath(OsProgramFolder()) {
  // Within a constructor this virtual call reaches TSpellDlg's own version, not an override in a
  // derived class.
  SetDialogStyle(dtWordPerfect);
}

TSpellDlg::~TSpellDlg() {
  ReleaseDictionary();
  HideDialog();
}

// Replaces the dialog and gives the new one all settings kept in the component. The setters below
// store a value first and pass it on only if a dialog exists, so nothing is lost while there is
// none.
void TSpellDlg::SetDialogStyle(TDialogTypes style) {
  dialogStyle_ = style;
  // The old dialog is destroyed before the new one is made, so the two do not exist side by side.
  dialog_.reset();
  dialog_ = SpellUi().CreateDialog(style, *this);
  if (!dialog_) return;
  if (!ShowGlyphs) dialog_->StripGlyphs();
  dialog_->SetDialogFont(font_);
  dialog_->ShowAccents(accentIcons_);
  dialog_->SetSuggestionCount(suggestions_);
  // A new dialog speaks the component's language from the start.
  dialog_->SetLabelLanguage(labelLanguage_);
  dialog_->SetHelpContext(helpContext_);
}

void TSpellDlg::SetAccentIcons(TAccentSet accents) {
  accentIcons_ = accents;
  if (dialog_) dialog_->ShowAccents(accents);
}

void TSpellDlg::SetDictionaryType(TLanguages language) {
  dictionaryType_ = language;
  // Bits are added and not taken away: French and then German gives 1 | 2 = 3, so both sets of
  // accents stay on. The new set reaches a dialog at the next SetDialogStyle or SetAccentIcons.
  switch (language) {
    case lgFrench: accentIcons_ |= AccentBit(acFrench); break;
    case lgGerman: accentIcons_ |= AccentBit(acGerman); break;
    case lgNorwegian: accentIcons_ |= AccentBit(acNorwegian); break;
    case lgSpanish: accentIcons_ |= AccentBit(acSpanish); break;
    case lgSwedish: accentIcons_ |= AccentBit(acSwedish); break;
    default: break;
  }
}

void TSpellDlg::SetExclusionList(const std::string& name) {
  exclusionList_ = name;
  // Without an open dictionary the name just waits for OpenDictionary, which applies it.
  if (dictionary_ && dictionary_->Opened()) dictionary_->SetExclusionList(name);
}

void TSpellDlg::SetFont(const TSpellFont& font) {
  font_ = font;
  if (dialog_) dialog_->SetDialogFont(font);
}

void TSpellDlg::SetHelpContext(int context) {
  helpContext_ = context;
  if (dialog_) dialog_->SetHelpContext(context);
}

void TSpellDlg::SetLabelLanguage(TLanguages language) {
  labelLanguage_ = language;
  if (dialog_) dialog_->SetLabelLanguage(language);
}

void TSpellDlg::SetSuggestions(uint8_t count) {
  if (count == 0) {
    SpellPrompts().Information("Invalid number of suggestions.");
    count = 1;
  }
  suggestions_ = count;
  if (dialog_) dialog_->SetSuggestionCount(count);
}

void TSpellDlg::ReleaseDictionary() { dictionary_.reset(); }

// Also completes the settings: an empty DictionaryName gets the language's default and
// DictionaryPath is rewritten in place. After the first call the path holds the real folder
// instead of the word APPLICATIONPATH, so a later change of ApplicationPath no longer affects it.
bool TSpellDlg::OpenDictionary() {
  if (DictionaryName.empty()) DictionaryName = DefaultDictionaryName(dictionaryType_);
  std::string upper = DictionaryPath;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The folder keeps its own case: names here are matched without regard
  // to case anyway, and the message shows the folder as the user knows it.
  if (upper == "APPLICATIONPATH") DictionaryPath = ApplicationPath;
  else if (!DictionaryPath.empty() && DictionaryPath.back() != '/' && DictionaryPath.back() != '\\')
    DictionaryPath += '/';
  // An existing dictionary object is used again; on failure it is dropped, so Dictionary() then
  // gives null.
  if (!dictionary_) dictionary_ = std::make_unique<TDictionary>();
  if (!dictionary_->OpenDictionary(DictionaryPath + DictionaryName)) {
    dictionary_.reset();
    return false;
  }
  dictionary_->SetUserDictionary(UserDictionary);
  if (!exclusionList_.empty()) dictionary_->SetExclusionList(exclusionList_);
  if (!AutoCorrectList.empty()) LoadAutoCorrectList();
  return true;
}

void TSpellDlg::LoadAutoCorrectList() {
  std::string file = AutoCorrectList;
  // The name is tried as given first, then in the dictionary folder. OpenDictionary has prepared
  // DictionaryPath by now, so this has to run after that step.
  if (!FileExists(file)) file = DictionaryPath + AutoCorrectList;
  if (!FileExists(file)) {
    SpellPrompts().Error(AutoCorrectList + " file not found.");
    return;
  }
  OSFile in;
  if (in.Open(file, FileOpenOptions{}) != 0) return;
  std::string text;
  char chunk[65536];
  size_t done = 0;
  while (in.Read(chunk, sizeof chunk, &done) == 0 && done > 0) text.append(chunk, done);
  for (const std::string& line : SplitDictionaryLines(text)) {
    size_t eq = line.find('=');
    // Only lines with text on both sides of the first equals sign count. "teh=the" splits at 3
    // into "teh" and "the"; "=the", "teh=" and a line without the sign are passed over.
    if (eq == std::string::npos || eq == 0 || eq + 1 == line.size()) continue;
    // Typed words are compared in code page 437, as the check loop's are.
    changeFrom_.push_back(To437(line.substr(0, eq)));
    // The replacement stays in code page 1252, which ReplaceWord expects. Both lists must grow
    // together, because an index found in changeFrom_ is used in changeTo_.
    changeTo_.push_back(line.substr(eq + 1));
  }
}

void TSpellDlg::HideDialog() {
  // The flag makes repeated calls harmless: windows are enabled again only if this component
  // disabled them, and only once.
  if (windowsDisabled_) {
    SpellUi().EnableWindows();
    windowsDisabled_ = false;
  }
  if (dialog_ && dialog_->IsVisible()) {
    try {
      dialog_->HideDialog();
    } catch (...) {
      // Closing a dialog that is going away anyway may fail; nothing to keep.
    }
  }
}

// Keeps the dialog off the line being checked by using the other half of the screen. With a screen
// height of 768, a line at 500 puts the dialog at 10; a line at 200 puts a dialog 300 high at 768
// - 300 - 10 = 458. dialog_ must not be null.
void TSpellDlg::PlaceDialog(int screenY) {
  int height = SpellUi().ScreenHeight();
  int top = screenY > height / 2 ? 10 : height - dialog_->Height() - 10;
  int old = dialog_->Top();
  if (top != old) {
    dialog_->SetTop(top);
    // The mouse travels the same distance as the dialog, so it stays over the same button: a move
    // from 458 to 10 shifts it by -448.
    SpellUi().MoveMouseBy(top - old);
  }
}

int TSpellDlg::CheckEdit(TComponent* control) {
  std::unique_ptr<TSpellTextControl> text = control ? SpellUi().TextControlOf(control) : nullptr;
  if (!text) {
    SpellPrompts().Error(SUnknownControl);
    return 0;
  }
  return CheckText(*text);
}

int TSpellDlg::CheckText(TSpellTextControl& control) {
  int selStart = control.SelStart(), selLength = control.SelLength();
  bool hide = control.HideSelection();
  // The checked word is marked by selecting it, and the mark must stay visible while the dialog
  // has the focus.
  control.SetHideSelection(false);
  auto restore = [&] {
    control.SetSelStart(selStart);
    control.SetSelLength(selLength);
    control.SetHideSelection(hide);
  };
  int result;
  try {
    // The buffer lives only inside this block, so it is gone before the selection is put back.
    TCEBuffer buffer(control);
    result = CheckBuffer(buffer, control);
  } catch (...) {
    // A corrupt dictionary or a read error ends the check: it reaches the
    // caller with the dialog closed and the control as it was.
    HideDialog();
    restore();
    throw;
  }
  restore();
  return result;
}

// Returns 0, 1 or srClose. During the check the modified flag serves as the signal that the text
// must be loaded again, so its earlier value is kept aside and merged back at the end or on an
// early return.
int TSpellDlg::CheckBuffer(TAbsBuffer& buffer, TSpellTextControl& control) {
  TSpellUi& ui = SpellUi();
  TEventPump& pump = EventPump();
  const bool wasModified = buffer.GetModified();
  buffer.SetModified(false);
  buffer.SetHtml(SupportHTML);
  if (!OpenDictionary()) {
    SpellPrompts().Error(SErrorOpeningDictionary + DictionaryPath + DictionaryName);
    HideDialog();
    ReleaseDictionary();
    buffer.SetModified(wasModified);
    return srClose;
  }
  // A dialog that could not be made in the constructor gets another chance, since a real user
  // interface may have been installed since.
  if (!dialog_) SetDialogStyle(dialogStyle_);
  if (!dialog_) {
    SpellPrompts().Error("The spell check dialog is not available.");
    buffer.SetModified(wasModified);
    return srClose;
  }
  TSpellDialog& dialog = *dialog_;
  // The flag outlasts this call, so a check over several controls disables the other windows only
  // once.
  if (ForceModal && !windowsDisabled_) {
    ui.DisableOtherWindows(&dialog);
    windowsDisabled_ = true;
  }
  // No word is known yet; 10 counts as a line near the top, which sends the dialog to the bottom.
  if (AutoShift) PlaceDialog(10);
  dialog.ShowDialog();
  if (!ShowGlyphs) dialog.StripGlyphs();
  dialog.SetDialogFont(font_);
  dialog.Result = srWaiting;
  dialog.ClearSuggestions();

  // changed feeds the modified flag, replaced the result 1, and closed ends the loop and outranks
  // both in the result.
  bool changed = false, replaced = false, closed = false;
  for (;;) {
    pump.ProcessMessages();
    ui.SetWaitCursor(true);
    if (buffer.GetModified()) {
      // The text changed since the last load (a replacement, or the user
      // typing meanwhile): take it again. The flag is cleared so that the
      // next word does not load it once more; the end of the check sets it
      // again from what happened.
      changed = true;
      buffer.LoadText();
      buffer.BackToWordStart();
      buffer.SetModified(false);
    }
    std::string word = buffer.NextWord();
    if (word.empty()) break;
    const std::string shown = buffer.Word1252();
    // Single characters and pure numbers such as "2024" pass as known without a dictionary lookup.
    if (word.size() > 1 && !buffer.AllDigits() && !dictionary_->IsKnownWord(word)) {
      const std::string lower = LowerAZ(word);
      // The change list comes before the skip list and the dialog, so a word that was once
      // replaced everywhere is corrected without asking.
      if (int at = IndexNoCase(changeFrom_, lower); at >= 0) {
        buffer.SelectWord();
        buffer.ReplaceWord(changeTo_[static_cast<size_t>(at)]);
      } else if (IndexNoCase(skipAll_, lower) < 0) {
        ui.SetWaitCursor(false);
        MakeControlVisible(control);
        buffer.SelectWord();
        if (!dialog.IsVisible()) dialog.ShowDialog();
        if (AutoShift) PlaceDialog(buffer.CaretY());
        pump.ProcessMessages();
        dialog.ShowStatus(NotFoundText(labelLanguage_));
        dialog.ShowWord(shown);
        dialog.SetReplacement(shown);
        pump.ProcessMessages();
        if (AutoSuggest) dialog.FillSuggestions();
        // Cleared only after the messages above were handled, so a click left over from the
        // previous word does not decide this one.
        dialog.Result = srWaiting;
        dialog.FocusReplacement();
        while (dialog.Result == srWaiting && dialog.IsVisible() && !pump.Terminated()) pump.HandleMessage(100);
        // A hidden dialog or an ending program counts as closing, whatever Result holds.
        int decision = dialog.IsVisible() && !pump.Terminated() ? dialog.Result : srClose;
        switch (decision) {
          case srClose:
            closed = true;
            break;
          case srReplace:
          case srReplaceAll: {
            changed = replaced = true;
            std::string replacement = dialog.GetReplacement();
            if (CompareNoCase(replacement, shown) != 0) {
              if (decision == srReplaceAll) {
                // Later occurrences now match at the top of the loop, in this check and in later
                // ones by the same component.
                changeFrom_.push_back(lower);
                changeTo_.push_back(replacement);
              }
              buffer.ReplaceWord(replacement);
              dialog.SetReplacement(std::string());
            }
            break;
          }
          case srAdd:
            if (dictionary_->IsKnownWord(word)) {
              SpellPrompts().Information(Format(AlreadyKnownText(labelLanguage_), shown));
            } else if (!ConfirmAdd || SpellPrompts().Confirm(Format(ConfirmAddText(labelLanguage_), shown))) {
              // Added in code page 437, the form in which words are looked up. The user dictionary
              // is saved once, after the loop.
              dictionary_->AddUserWord(word);
            }
            dialog.FocusReplacement();
            break;
          case srSkipAll:
            // Stored in lower case; the list is not cleared after the check, so the word stays
            // skipped for the component's lifetime.
            if (IndexNoCase(skipAll_, lower) < 0) skipAll_.push_back(lower);
            break;
          default:  // skip once
            break;
        }
        // The break in the srClose case leaves only the switch; this one leaves the word loop.
        if (closed) break;
        dialog.ClearSuggestions();
      }
    } else {
      // A running display of the words as they pass.
      dialog.ShowStatus(FoundText(labelLanguage_));
      dialog.ShowWord(shown);
      dialog.SetReplacement(shown);
    }
    pump.ProcessMessages();
    // Also catches a dialog closed while known words were running past.
    if (!dialog.IsVisible() || pump.Terminated()) {
      closed = true;
      break;
    }
  }
  ui.SetWaitCursor(false);
  // The text counts as modified if it was so before the check, changed during it, or is flagged
  // now; a check without changes leaves an unmodified control unmodified.
  buffer.SetModified(changed || wasModified || buffer.GetModified());
  try {
    // A failed save is reported but does not alter the result, as the control already holds the
    // corrections.
    dictionary_->SaveUserDictionary();
  } catch (const Exception& e) {
    SpellPrompts().Error(e.Message());
  }
  // Closing wins: a check that replaced words and was then closed returns srClose, not 1.
  int result = closed ? srClose : replaced ? 1 : 0;
  // CheckComponent clears singleCheck_ so that the dialog stays open from one control to the next
  // and the closing message appears once, at its end. A closed check hides the dialog in either
  // case.
  if (singleCheck_) {
    if (ShowCompletedDialog && result != srClose)
      SpellPrompts().Information(result == 0 ? NoErrorsText(labelLanguage_) : CompleteText(labelLanguage_));
  }
  if (singleCheck_ || closed) HideDialog();
  return result;
}

int TSpellDlg::CheckComponent(TComponent* component, bool showMessage) {
  // The result is not tested here: CheckBuffer opens the dictionary again for each control and
  // answers a failure with a message and srClose, which ends the loop below.
  OpenDictionary();
  singleCheck_ = false;
  int result = 0;
  bool someReplaced = false;
  try {
    // Visits only the components listed directly by this one, not theirs in turn; those without a
    // text control are passed over.
    for (int i = 0; component && i < component->ComponentCount(); ++i) {
      std::unique_ptr<TSpellTextControl> text = SpellUi().TextControlOf(component->Components(i));
      if (!text) continue;
      int r = CheckText(*text);
      if (r == srClose) {
        result = srClose;
        break;
      }
      if (r == 1) someReplaced = true;
    }
  } catch (...) {
    // Must be set again on this path too, or the next single check would neither announce its end
    // nor hide the dialog.
    singleCheck_ = true;
    HideDialog();
    throw;
  }
  HideDialog();
  // The next check has to open the dictionary again, whereas a completed CheckText on its own
  // leaves it open.
  ReleaseDictionary();
  if (result == 0 && someReplaced) result = 1;
  if (showMessage && result != srClose)
    SpellPrompts().Information(result == 0 ? NoErrorsText(labelLanguage_) : CompleteText(labelLanguage_));
  HideDialog();
  singleCheck_ = true;
  return result;
}

// Needs no dictionary. If there is no text control, both counts keep the values the caller passed
// in.
void TSpellDlg::CountWords(TComponent* control, int& words, int& uniqueWords) {
  std::unique_ptr<TSpellTextControl> text = control ? SpellUi().TextControlOf(control) : nullptr;
  if (!text) return;
  TCEBuffer buffer(*text);
  buffer.LoadText();
  TWordCountView* form = SpellUi().WordForm();
  if (form) form->ShowCounts();
  buffer.CountWords(words, uniqueWords, [form](int w, int u) {
    if (form) form->SetCounts(w, u);
    EventPump().ProcessMessages();
    // Hiding the form stops the count, which sets both numbers to 0; without a form it runs to the
    // end.
    return !form || form->IsVisible();
  });
}

void TSpellDlg::MakeControlVisible(TSpellTextControl& control) { control.MakeVisible(); }

// Steps back over separators, then over the word itself. In "say helo " with the caret at 9, the
// end becomes 8 and the start 4, giving "helo". Characters are converted to 437 only for the test,
// so word and start still fit the control's own text. With no word before the caret, word is empty
// and start is 0.
void TSpellDlg::WordBeforeCaret(TSpellTextControl& control, int& start, std::string& word) {
  const std::string text = control.Text();
  // Keeps the index inside the text should the control report a caret beyond its end.
  int p = std::min(control.SelStart(), static_cast<int>(text.size()));
  auto wordChar = [&text](int i) {
    return IsSpellWordChar(CharTo437(static_cast<unsigned char>(text[static_cast<size_t>(i)])));
  };
  while (p > 0 && !wordChar(p - 1)) --p;
  int end = p;
  while (p > 0 && wordChar(p - 1)) --p;
  start = p;
  word = text.substr(static_cast<size_t>(p), static_cast<size_t>(end - p));
}

void TSpellDlg::AutoCorrectKey(TSpellTextControl& control, bool useList, char key) {
  // Opening the dictionary also loads the auto-correct list, so it has to come before the list is
  // searched. If it cannot be opened, the key is passed over without a message.
  if (!dictionary_ && !OpenDictionary()) return;
  // Only Enter (13) and the space (32) finish a word here.
  if (key != 13 && key != 32) return;
  int start = 0;
  std::string word;
  WordBeforeCaret(control, start, word);
  if (word.empty()) return;
  if (useList) {
    // The list holds its left sides in code page 437, so the typed word is converted before the
    // search.
    int at = IndexNoCase(changeFrom_, To437(word));
    if (at < 0) {
      // With useList on, the dictionary is not asked: a word missing from the list goes straight
      // to the hook.
      UnknownWordTyped(control, word, start);
      return;
    }
    const std::string& replacement = changeTo_[static_cast<size_t>(at)];
    int caret = control.SelStart(), length = control.SelLength();
    control.SetSelStart(start);
    control.SetSelLength(static_cast<int>(word.size()));
    control.SetSelText(replacement);
    // The caret moves by the difference in length: with "dont " and the caret at 5, the
    // replacement "don't" gives 5 + 5 - 4 = 6, again just after the space.
    control.SetSelStart(caret + static_cast<int>(replacement.size()) - static_cast<int>(word.size()));
    control.SetSelLength(length);
  } else if (!dictionary_->IsKnownWord(To437(word))) {
    UnknownWordTyped(control, word, start);
  }
}

// Does nothing by default; a derived component overrides it to react to the word.
void TSpellDlg::UnknownWordTyped(TSpellTextControl&, const std::string&, int) {}
