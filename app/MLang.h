// The language switcher: a word list with one text per language for every
// translated property of the owner form's components; setting
// ActiveLanguage writes that language's texts into the components.
//
// Word list (Words): groups of Languages + 1 strings, a key and then one
// text per language in language-index order. The key is a component name
// (the component's first group, matched without regard to case), "%Form%"
// (the owner's caption), the continuation key `"` (the next entry of the
// preceding component's list: item, column, panel, node, section) or the
// hint key `".Hint` (the preceding component's hint). A text is chosen by
// the active language; an empty one falls back to DefaultLanguage when
// DefaultEnabled is set.
//
// Positions: one comma-separated line per component, the lower-cased name
// (or "%Form%") and then one value per language, each "Left.Top.Width.
// Height" (an empty number leaves that property alone):
//
//   mnbtnsetup,2.2.23.22,2.2.23.22,,4.2.30.22
//
// The program's own switcher (the main window's) never switches positions.
#ifndef QN_APP_MLANG_H
#define QN_APP_MLANG_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/MLBase.h"
#include "platform/core/exceptions.h"

enum TTranslateEdits { teNever, teReadOnly, teAlways };
enum TSwitchPositions { spNone, spControlsOnly, spFormAndControls };

using TBeforeLanguageChange = std::function<void(TObject* Sender, uint8_t NewLanguage, bool& AllowIt)>;
using TAfterLanguageChanged = std::function<void(TObject* Sender, uint8_t NewLanguage)>;
using TIdNotFoundError = std::function<void(TObject* Sender, const std::string& id, std::string& Res)>;

// The program-wide settings of the string-resource import: the language
// shown when a switcher has been loaded, and the string table that a
// loaded switcher takes its words from (none when empty).
extern uint8_t MultiLangStartLanguage;
extern std::string MultiLangStringLibrary;

// A word list file that cannot be read; the message names file and line.
QN_DECLARE_EXCEPTION(EWordListError, Exception);

// Reads a word list file: UTF-8, one group per line, the key and then
// `languages` texts, tab-separated, each escaped as the table dumps escape
// (\\ \t \n \r); lines beginning with '#' are comments. Answers the flat
// list in Windows-1252. A line with another number of fields, a bad escape
// or a character outside code page 1252 raises EWordListError
// "<name>:<line>: <reason>"; nothing is answered then.
std::vector<std::string> ParseWordList(std::string_view utf8, const std::string& name, int languages);

// One language's value of a Positions line: empty parts stay unset.
struct TPositionValue {
  std::array<std::optional<int>, 4> Parts;  // Left, Top, Width, Height
  bool operator==(const TPositionValue&) const = default;
};
std::string FormatPositionValue(const TBounds& bounds);
TPositionValue ParsePositionValue(std::string_view text);

class TMultiLang : public TBaseMultiLang {
 public:
  explicit TMultiLang(TComponent* owner);
  std::string ClassName() const override { return "TMultiLang"; }

  static std::string About() { return "3.75"; }

  TBeforeLanguageChange BeforeLanguageChange;
  TAfterLanguageChanged AfterLanguageChanged;
  // Declared for stored forms; nothing raises it.
  TIdNotFoundError IdNotFoundError;

  uint8_t ActiveLanguage() const { return activeLanguage_; }
  // The switch (also to the language already shown). A value not below
  // Languages shows "Value must not be higher than\rnumber of available
  // languages." and changes nothing.
  void SetActiveLanguage(uint8_t language);
  uint8_t DefaultLanguage() const { return defaultLanguage_; }
  // Refuses a value not below Languages with the same box; a different
  // valid value is stored and the current language applied again.
  void SetDefaultLanguage(uint8_t language);
  bool DefaultEnabled() const { return defaultEnabled_; }
  void SetDefaultEnabled(bool on);
  uint8_t Languages() const { return languages_; }
  // Adds "?" texts or drops the highest languages' texts in every group;
  // outside loading it asks first (and refuses 0).
  void SetLanguages(uint8_t count);
  TTranslateEdits TranslateEdits() const { return translateEdits_; }
  void SetTranslateEdits(TTranslateEdits t) { translateEdits_ = t; }
  TSwitchPositions SwitchPositions() const { return switchPositions_; }
  // Lowering drops stored positions, asking where they differ by language.
  void SetSwitchPositions(TSwitchPositions value);

  // Component names kept with the switcher; the switch does not use them.
  TStringList& DoNot() { return doNot_; }
  void SetDoNot(const TStrings& list) { CopyList(doNot_, list); }
  TStringList& Positions() { return positions_; }
  void SetPositions(const TStrings& list) { CopyList(positions_, list); }
  // Per language the owner's font: its name, a comma, its character set.
  TStringList& CharSets() { return charSets_; }
  void SetCharSets(const TStrings& list) { CopyList(charSets_, list); }
  TStringList& Words() { return words_; }
  void SetWords(const TStrings& list) { CopyList(words_, list); }

  int TranslateComponent(TTranslatable& component, int index) override;
  void CollectComponent(TTranslatable& component, const std::string& name, TCellTable& grid) override;
  // Collects the owner's caption ("%Form%") and every owned component.
  void CollectForm(TCellTable& grid);

  // The text a group at index gives in the active language (with the
  // fall-back); false when the group's text lies beyond the list end.
  bool GroupText(int index, std::string& text) const;

 protected:
  void LanguageLoaded() override;

 private:
  // Reads the group at k into text and advances k past it; at the end of
  // the list nothing is read and the walk ends (k moves to the end).
  bool ReadGroup(int& k, std::string& text);
  bool KeyAt(int k, std::string_view key) const;
  bool IsHintKey(int k) const;
  int GroupSize() const { return languages_ + 1; }
  void Switch(uint8_t language);
  void Walk();
  bool TranslatesTexts(const TTranslatable& component) const;
  // The list rules: entries from the group at k on while the component
  // has entries left; answers how many were written.
  int WriteEntries(int& k, int count, const std::function<void(int, const std::string&)>& set);
  int ApplyRule(TTranslatable& c, int k, bool& consumed);
  void RememberFont(int language);
  void ApplyFont();
  void StorePositions();
  void RestorePosition(const std::string& key, TTranslatable& component);
  void ImportStringLibrary();
  bool PositionsDiffer(int entry) const;
  static void CopyList(TStringList& to, const TStrings& from);
  void AddCollectRow(TCellTable& grid, const std::string& key, const std::string& text);

  uint8_t activeLanguage_ = 0;
  uint8_t defaultLanguage_ = 0;
  bool defaultEnabled_ = false;
  uint8_t languages_ = 2;
  TTranslateEdits translateEdits_ = teReadOnly;
  TSwitchPositions switchPositions_ = spNone;
  TStringList doNot_, positions_, charSets_, words_;
};

#endif  // QN_APP_MLANG_H
