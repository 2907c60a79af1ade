// TSpellDlg: the spell-check component. It walks a text control word by
// word through a TCEBuffer, asks the dictionary about each word, shows each
// unknown word in a dialog of one of three styles, waits (processing
// messages) for the user's decision and applies it to the control. It also
// counts words and corrects typed words from a list.
//
// The component has no window of its own: the dialogs, the word-count form,
// the adapters that turn the program's edits into TSpellTextControl, and the
// wait cursor come from a TSpellUi that the user-interface layer installs.
// Without one (a program without windows, a test) a headless TSpellUi
// answers: no dialog can be shown, so a check ends as closed.
//
// Result codes of a check: 0 no replacement made, 1 complete with
// replacements, 2 closed or no dictionary.
#ifndef QN_CONTROLS_SPELL32_H
#define QN_CONTROLS_SPELL32_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls/AbsBuff.h"
#include "controls/spell_dictionary.h"
#include "controls/spell_text_control.h"
#include "platform/core/classes.h"

enum TLanguages : uint8_t {
  lgEnglish, lgDutch, lgFrench, lgGerman, lgIndonesian, lgItalian, lgNorwegian, lgSpanish, lgSwedish
};
inline constexpr int kLanguageCount = 9;
enum TDialogTypes : uint8_t { dtWordPerfect, dtMSWord, dtWordPro96 };
enum TAccents : uint8_t { acFrench, acGerman, acNorwegian, acSpanish, acSwedish };
// A set of TAccents: bit n for member n.
using TAccentSet = uint8_t;
inline constexpr TAccentSet AccentBit(TAccents a) { return static_cast<TAccentSet>(1u << a); }

// Result codes a dialog stores for the check loop.
inline constexpr int srWaiting = 0;
inline constexpr int srClose = 2;
inline constexpr int srReplace = 20;
inline constexpr int srAdd = 21;
inline constexpr int srSkip = 22;
inline constexpr int srSkipAll = 23;
inline constexpr int srReplaceAll = 24;

// The dialog's font (the component keeps it; the dialog applies it).
struct TSpellFont {
  std::string Name = "Arial";
  int Size = 8;
  bool Bold = true;
  friend bool operator==(const TSpellFont&, const TSpellFont&) = default;
};

class TSpellDlg;

// What the check loop asks of a dialog (TAbsSpellDialog and its styles).
// Texts are in code page 1252.
class TSpellDialog {
 public:
  virtual ~TSpellDialog() = default;
  int Result = srWaiting;

  virtual void ShowStatus(const std::string& text) = 0;
  virtual void ShowWord(const std::string& text) = 0;
  virtual void SetReplacement(const std::string& text) = 0;
  virtual std::string GetReplacement() const = 0;
  virtual void FocusReplacement() = 0;
  virtual void SetLabelLanguage(TLanguages language) = 0;
  virtual void EnableSkip() = 0;
  virtual void DisableSkip() = 0;
  virtual void ShowAccents(TAccentSet accents) = 0;
  virtual void ClearSuggestions() = 0;
  virtual void FillSuggestions() = 0;
  virtual void SetSuggestionCount(uint8_t count) = 0;
  virtual void SetDialogFont(const TSpellFont& font) = 0;
  virtual void SetHelpContext(int context) = 0;
  virtual void StripGlyphs() = 0;
  virtual void ShowDialog() = 0;   // without being modal
  virtual void HideDialog() = 0;
  virtual bool IsVisible() const = 0;
  // Placement, in screen pixels.
  virtual int Top() const = 0;
  virtual void SetTop(int top) = 0;
  virtual int Height() const = 0;
};

// The word-count form.
class TWordCountView {
 public:
  virtual ~TWordCountView() = default;
  virtual void ShowCounts() = 0;  // shows the form when hidden
  virtual bool IsVisible() const = 0;
  virtual void SetCounts(int words, int uniqueWords) = 0;
};

class TSpellUi {
 public:
  virtual ~TSpellUi() = default;
  virtual std::unique_ptr<TSpellDialog> CreateDialog(TDialogTypes style, TSpellDlg& checker) = 0;
  // The one word-count form, made on first use and kept; may be null.
  virtual TWordCountView* WordForm() = 0;
  // The text control behind a component, or null when it is none.
  virtual std::unique_ptr<TSpellTextControl> TextControlOf(TComponent* component) = 0;
  virtual void SetWaitCursor(bool wait) = 0;
  // Disables the program's other top-level windows; EnableWindows undoes it.
  virtual void DisableOtherWindows(TSpellDialog* except) = 0;
  virtual void EnableWindows() = 0;
  virtual bool ApplicationActive() const = 0;
  virtual int ScreenHeight() const = 0;
  virtual void MoveMouseBy(int dy) = 0;
};

TSpellUi& SpellUi();
class TSpellUiScope {
 public:
  explicit TSpellUiScope(TSpellUi& ui);
  ~TSpellUiScope();
  TSpellUiScope(const TSpellUiScope&) = delete;
  TSpellUiScope& operator=(const TSpellUiScope&) = delete;

 private:
  TSpellUi* previous_;
};

// Texts by language.
const char* SpellLanguageName(TLanguages language);  // "English", ...
std::string DefaultDictionaryName(TLanguages language);  // "ENGLISH.DCT", ...
const char* NoErrorsText(TLanguages language);
const char* CompleteText(TLanguages language);
const char* NotFoundText(TLanguages language);
const char* FoundText(TLanguages language);
// Format strings with one %s for the word.
const char* AlreadyKnownText(TLanguages language);
const char* ConfirmAddText(TLanguages language);
inline constexpr const char* SUnknownControl = "Error : Unknown control.";
inline constexpr const char* SErrorOpeningDictionary = "Error opening dictionary ";

class TSpellDlg : public TComponent {
 public:
  explicit TSpellDlg(TComponent* owner);
  ~TSpellDlg() override;
  std::string ClassName() const override { return "TSpellDlg"; }

  // Result codes 0, 1, 2 (see the head of this file).
  virtual int CheckEdit(TComponent* control);
  int CheckText(TSpellTextControl& control);
  virtual int CheckComponent(TComponent* component, bool showMessage);
  virtual void CountWords(TComponent* control, int& words, int& uniqueWords);
  virtual void MakeControlVisible(TSpellTextControl& control);
  // The word that ends at the caret and its 0-based start; the selection
  // is kept.
  virtual void WordBeforeCaret(TSpellTextControl& control, int& start, std::string& word);
  virtual void AutoCorrectKey(TSpellTextControl& control, bool useList, char key);
  // For derived components: a typed word the list or the dictionary does
  // not know.
  virtual void UnknownWordTyped(TSpellTextControl& control, const std::string& word, int start);
  void ReleaseDictionary();
  // Opens the dictionary of the settings below (and the user dictionary,
  // exclusion and auto-correct lists); false when the .dct is missing.
  bool OpenDictionary();

  // Properties.
  TAccentSet AccentIcons() const { return accentIcons_; }
  void SetAccentIcons(TAccentSet accents);
  std::string AutoCorrectList;
  bool AutoShift = false;
  bool AutoSuggest = true;
  bool ConfirmAdd = true;
  TDialogTypes DialogStyle() const { return dialogStyle_; }
  virtual void SetDialogStyle(TDialogTypes style);
  std::string DictionaryName;
  std::string DictionaryPath = "APPLICATIONPATH";
  TLanguages DictionaryType() const { return dictionaryType_; }
  void SetDictionaryType(TLanguages language);
  const std::string& ExclusionList() const { return exclusionList_; }
  void SetExclusionList(const std::string& name);
  const TSpellFont& Font() const { return font_; }
  void SetFont(const TSpellFont& font);
  bool ForceModal = false;
  int HelpContext() const { return helpContext_; }
  void SetHelpContext(int context);
  TLanguages LabelLanguage() const { return labelLanguage_; }
  void SetLabelLanguage(TLanguages language);
  uint8_t Suggestions() const { return suggestions_; }
  void SetSuggestions(uint8_t count);
  bool ShowCompletedDialog = true;
  bool ShowGlyphs = true;
  bool SupportHTML = false;
  std::string UserDictionary = "CUSTOM.DIC";
  // The folder "APPLICATIONPATH" stands for (the program's folder).
  std::string ApplicationPath;

  // The dictionary while one is open (for the dialogs), else null.
  TDictionary* Dictionary() const { return dictionary_.get(); }
  TSpellDialog* Dialog() const { return dialog_.get(); }
  const std::vector<std::string>& SkipAllWords() const { return skipAll_; }
  const std::vector<std::string>& ChangeAllFrom() const { return changeFrom_; }
  const std::vector<std::string>& ChangeAllTo() const { return changeTo_; }

 private:
  void LoadAutoCorrectList();
  void HideDialog();
  void PlaceDialog(int screenY);
  int CheckBuffer(TAbsBuffer& buffer, TSpellTextControl& control);

  std::unique_ptr<TSpellDialog> dialog_;
  std::unique_ptr<TDictionary> dictionary_;
  bool windowsDisabled_ = false;
  std::vector<std::string> skipAll_;
  std::vector<std::string> changeFrom_;
  std::vector<std::string> changeTo_;
  bool singleCheck_ = true;
  TAccentSet accentIcons_ = 0;
  TDialogTypes dialogStyle_ = dtWordPerfect;
  TLanguages dictionaryType_ = lgEnglish;
  std::string exclusionList_;
  TSpellFont font_;
  int helpContext_ = 0;
  TLanguages labelLanguage_ = lgEnglish;
  uint8_t suggestions_ = 10;
};

#endif  // QN_CONTROLS_SPELL32_H
