// The installer's translator: string tables of "GLID;Text" lines and
// multi-line memos per language, lookups by text or by GLID, the walk that
// translates a component tree, font choices per language, and the message
// translation every installer exception goes through.
//
// Table format (one entry a line, each line trimmed first, lines counted
// from 0):
//   (empty)          ignored
//   * comment        ignored
//   12;Text          GLID 12 has the text up to the next ";" or the end;
//                    the text must not be blank
//   #12;             starts memo 12: the following lines (trimmed; empty
//                    and "*" lines skipped) up to a line that is exactly
//                    "#" are its lines
// A GLID may stand more than once; lookups take the first.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/core/exceptions.h"

enum TQiLanguage {
  plChineseSimplified, plChineseTraditional, plCzech, plDanish, plDutch, plEnglish, plFrench,
  plGerman, plGreek, plHebrew, plItalian, plJapanese, plKorean, plNorwegianBokmal,
  plNorwegianNynorsk, plPolish, plPortugese, plRussian, plSpanish, plUser, plVietnamese
};
constexpr int kQiLanguageCount = 21;

// A font as data: the window side applies it to its widgets.
struct TLangFont {
  std::string Name;
  int Charset = 0;
  int Size = 8;
  bool operator==(const TLangFont&) const = default;
};

// Implemented by a component that shows a font the translator may set.
class TFontTarget {
 public:
  virtual ~TFontTarget() = default;
  virtual TLangFont GetLangFont() const = 0;
  virtual void SetLangFont(const TLangFont& font) = 0;
};

// Implemented by the translatable label and bit button: a caption taken by
// GLID (0: translated by its text like any other).
class TTranslateGlid {
 public:
  virtual ~TTranslateGlid() = default;
  virtual int GLID() const = 0;
  virtual std::string GlidCaption() const = 0;
  virtual void SetGlidCaption(const std::string& caption) = 0;
};

// Implemented by a visible control: hidden while its texts change (so the
// window does not flicker through half-translated states), shown again and
// realigned afterwards.
class TTranslateControl {
 public:
  virtual ~TTranslateControl() = default;
  virtual void BeginTranslate() = 0;
  virtual void EndTranslate() = 0;
  // Forms are not entered by the walk of their owner.
  virtual bool IsForm() const { return false; }
};

class TLanguage;

struct TLanguageString {
  int GLID = 0;
  TLanguage* Language = nullptr;
  int Line = 0;
  std::string Text;
};

struct TLanguageMemo {
  int GLID = 0;
  TLanguage* Language = nullptr;
  int Line = 0;
  std::vector<std::string> Lines;
};

// The table of a language: every change parses the language again (Delete
// only moves the recorded lines; Assign and LoadFromFile parse once).
class TLangFormatStrings : public TStringList {
 public:
  explicit TLangFormatStrings(TLanguage* language) : language_(language) {}
  std::string ClassName() const override { return "TLangFormatStrings"; }
  void Delete(int index) override;
  void Assign(TPersistent* source) override;
  void LoadFromFile(const std::string& fileName);

 protected:
  void Changed() override;

 private:
  // Runs change with parsing held back, then parses once.
  void ReplaceWhole(const std::function<void()>& change);

  TLanguage* language_;
  bool deleting_ = false;
};

class TTranslator;

class TLanguage : public TPersistent {
 public:
  TLanguage(TTranslator* owner, TQiLanguage ident);
  std::string ClassName() const override { return "TLanguage"; }

  TLangFont Font;
  bool FontOverride = false;
  TQiLanguage LanguageIdent() const { return ident_; }
  TTranslator* Owner() const { return owner_; }
  TLangFormatStrings& Strings() { return strings_; }
  std::string BitmapName() const;
  std::string FileName() const;

  // Parses Strings; raises Exception with the table's message and leaves
  // no parsed entries on a bad line.
  void Parse();
  bool ReparseOnChange = true;

  const std::vector<TLanguageString>& ParsedStrings() const { return parsed_; }
  const std::vector<TLanguageMemo>& ParsedMemos() const { return memos_; }
  bool HasStrings() const { return !parsed_.empty() || !memos_.empty(); }
  const TLanguageString* FindGlid(int glid) const;
  const TLanguageMemo* FindMemo(int glid) const;

 private:
  friend class TLangFormatStrings;
  TTranslator* owner_;
  TQiLanguage ident_;
  TLangFormatStrings strings_{this};
  std::vector<TLanguageString> parsed_;
  std::vector<TLanguageMemo> memos_;
};

class TTranslator : public TComponent {
 public:
  explicit TTranslator(TComponent* owner);
  ~TTranslator() override;
  std::string ClassName() const override { return "TTranslator"; }

  TQiLanguage TranslateIntoLanguage() const { return target_; }
  void SetTranslateIntoLanguage(TQiLanguage language);
  TNotifyEvent OnChange;

  // The language object of a value (plUser: of the user's language), or
  // nullptr.
  TLanguage* Language(TQiLanguage value) const;
  TLanguage* Target() const { return Language(target_); }
  // Loads the tables built into the program (Dutch, English, French,
  // German, Italian, Norwegian Bokmal, Spanish).
  void LoadBuiltInTables();

  std::string TranslateText(TQiLanguage source, const std::string& text) const;
  std::string TranslateGlid(int glid, const std::string& defaultText) const;
  std::vector<std::string> TranslateMemo(TQiLanguage source, const std::vector<std::string>& lines) const;
  // Translates every text of the tree; returns the language in effect.
  TQiLanguage TranslateComponent(TQiLanguage source, TComponent* component);
  TQiLanguage TranslateInto(TQiLanguage source, TQiLanguage target, TComponent* component);
  void SetFonts(TComponent* control, bool keep);
  void SetFontsInto(TQiLanguage target, TComponent* control, bool keep);

 private:
  TQiLanguage target_ = plUser;
  std::vector<std::unique_ptr<TLanguage>> languages_;  // every value but plUser, in order
};

// The first translator of the process, or nullptr.
TTranslator* MainTranslator();
// Through the main translator with English as the source; unchanged
// without one.
std::string TranslateMessage(const std::string& text);
// The translated format when its "%" conversions are the English ones',
// else the English format (a mismatch would take the wrong arguments).
std::string TranslateFormat(const std::string& format);
// The conversions of a format in order ("d", "s", "1:s", ...).
std::vector<std::string> FormatSpecifiers(const std::string& format);

// Display name of a language; raises on a value outside the table.
std::string LangIdToString(TQiLanguage value);
// The user's language from LC_ALL, LC_MESSAGES or LANG (first set).
TQiLanguage UserLanguage();
// The language of a locale name such as "nb_NO.UTF-8".
TQiLanguage LanguageOfLocale(const std::string& locale);
// Charset, face and minimum size of a language (Hebrew and plUser raise
// "Unrecognized language").
TLangFont LanguageFont(TQiLanguage value);
// The built-in table text of a language ("" when it has none).
std::string BuiltInLanguageTable(TQiLanguage value);
