/*
 * Translates the installer's texts and sets matching fonts from one line table per language.
 * Changing a table's lines leads to TLanguage::Parse, which turns them into strings and memos
 * keyed by a number, the GLID. A translation finds the source text in one language, takes its GLID
 * and looks that up in the target language; where a step finds nothing, the text comes back
 * unchanged. TTranslator owns the languages and walks component trees, and the free functions use
 * the main translator held in g_main. Tables must be filled, for instance by LoadBuiltInTables,
 * before lookups can find anything.
 */
#include "installer/translator.h"

#include <cctype>
#include <cstring>

#include "platform/core/files.h"
#include "platform/core/strings.h"
#include "platform/os/user_dirs.h"

namespace {

TTranslator* g_main = nullptr;

// One row per language: names, default font and font size. SetFonts takes the size as a lower
// bound, not as a fixed value.
struct TLangRow {
  const char* name;
  const char* bitmap;
  const char* file;
  int charset;
  const char* face;  // nullptr: "Unrecognized language"
  int size;
};

const char kChineseFace[] = "\xB7\x73\xB2\xD3\xA9\xFA\xC5";
const char kJapaneseFace[] = "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";
const char kKoreanFace[] = "\xB9\xD9\xC5\xC1";

// Indexed directly by TQiLanguage, so the rows must keep the order of the enum. The row with a
// null name has to be the plUser one, since LangIdToString builds a string from the name in any
// other row. A null face, as for Hebrew, makes LanguageFont throw.
const TLangRow kLanguages[kQiLanguageCount] = {
    {"ChineseSimplified", "BM_LANG_SIMPCHINESE", "qniChineseSimplified.txt", 134, kChineseFace, 9},
    {"ChineseTraditional", "BM_LANG_CHINESE_TRADITIONAL", "qniChineseTraditional.txt", 136, kChineseFace, 9},
    {"Czech", "BM_LANG_CZECH", "qniCzech.txt", 238, "Arial", 8},
    {"Danish", "BM_LANG_DANISH", "qniDanish.txt", 0, "Arial", 8},
    {"Dutch", "BM_LANG_DUTCH", "qniDutch.txt", 0, "Arial", 8},
    {"English", "BM_LANG_ENGLISH", "qniEnglish.txt", 0, "Arial", 8},
    {"French", "BM_LANG_FRENCH", "qniFrench.txt", 0, "Arial", 8},
    {"German", "BM_LANG_GERMAN", "qniGerman.txt", 0, "MS Sans Serif", 8},
    {"Greek", "BM_LANG_GREEK", "qniGreek.txt", 0, "SGreek", 8},
    {"Hebrew", "BM_LANG_HEBREW", "qniHebrew.txt", 177, nullptr, 8},
    {"Italian", "BM_LANG_ITALIAN", "qniItalian.txt", 0, "Arial", 8},
    {"Japanese", "BM_LANG_JAPANESE", "qniJapanese.txt", 128, kJapaneseFace, 9},
    {"Korean", "BM_LANG_KOREAN", "qniKorean.txt", 129, kKoreanFace, 9},
    {"Norwegian Bokmal", "BM_LANG_NORWEGIAN_BOKMAL", "qniNorwegianBokmal.txt", 0, "Arial", 8},
    {"Norwegian Nynorsk", "BM_LANG_NORWEGIAN_NYNORSK", "qniNorwegianNynorsk.txt", 0, "Arial", 8},
    {"Polish", "BM_LANG_POLISH", "qniPolish.txt", 238, "Arial", 8},
    {"Portugese", "BM_LANG_PORTUGESE", "qniPortugese.txt", 238, "Arial", 8},
    {"Russian", "BM_LANG_RUSSIAN", "qniRussian.txt", 204, "Arial", 8},
    {"Spanish", "BM_LANG_SPANISH", "qniSpanish.txt", 0, "Arial", 8},
    {nullptr, "", "", 0, nullptr, 8},
    {"Vietnamese", "BM_LANG_VIETNAMESE", "qniVietnamese.txt", 163, "Arial", 8},
};

// Must run before kLanguages is indexed with a value from a caller; a value outside the table
// would otherwise read beyond it.
void CheckValue(TQiLanguage value) {
  if (value < 0 || value >= kQiLanguageCount) throw Exception("Unrecognized language");
}

// Strict decimal integer with an optional sign, no blanks.
bool ParseGlid(const std::string& s, int& glid) {
  if (s.empty()) return false;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return false;
  // Checking each character first keeps out any other notation TryStrToInt might take. "-12" is
  // scanned from index 1, a lone "-" has already been refused, and glid is written only on
  // success.
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  int32_t v = 0;
  if (!TryStrToInt(s, v)) return false;
  glid = v;
  return true;
}

}  // namespace

// --- TLangFormatStrings ----------------------------------------------------

void TLangFormatStrings::Changed() {
  TStringList::Changed();
  // No parse happens inside an open update, during Delete, which adjusts the tables itself, or
  // while ReparseOnChange is off.
  if (UpdateCount() == 0 && !deleting_ && language_->ReparseOnChange) language_->Parse();
}

void TLangFormatStrings::Delete(int index) {
  deleting_ = true;
  try {
    TStringList::Delete(index);
  } catch (...) {
    // Cleared on failure too, or later changes to the list would no longer be parsed.
    deleting_ = false;
    throw;
  }
  deleting_ = false;
  for (auto& s : language_->parsed_)
    if (s.Line > index) --s.Line;
  for (auto& m : language_->memos_)
    if (m.Line > index) --m.Line;
}

// Runs a change of many lines with parsing held off, then parses even if ReparseOnChange was off
// before. If the change throws, the flag is restored and no parse follows.
void TLangFormatStrings::ReplaceWhole(const std::function<void()>& change) {
  // The lines are parsed once, after the whole change, not after each line.
  bool was = language_->ReparseOnChange;
  language_->ReparseOnChange = false;
  try {
    change();
  } catch (...) {
    language_->ReparseOnChange = was;
    throw;
  }
  language_->ReparseOnChange = was;
  language_->Parse();
}

void TLangFormatStrings::Assign(TPersistent* source) {
  ReplaceWhole([&] { TStringList::Assign(source); });
}

void TLangFormatStrings::LoadFromFile(const std::string& fileName) {
  ReplaceWhole([&] { TStrings::LoadFromFile(fileName); });
}

// --- TLanguage ---------------------------------------------------------------

TLanguage::TLanguage(TTranslator* owner, TQiLanguage ident) : owner_(owner), ident_(ident) {}

std::string TLanguage::BitmapName() const { return kLanguages[ident_].bitmap; }
std::string TLanguage::FileName() const { return kLanguages[ident_].file; }

// Rebuilds both tables from the lines. They are emptied first and filled only at the end from
// local lists, so one malformed line throws and leaves the language with no strings or memos
// rather than with half of them. Line numbers, in records and messages alike, count from 0.
void TLanguage::Parse() {
  parsed_.clear();
  memos_.clear();
  std::vector<TLanguageString> strings;
  std::vector<TLanguageMemo> memos;
  bool inMemo = false;
  TLanguageMemo memo;
  for (int i = 0; i < strings_.Count(); ++i) {
    std::string line = Trim(strings_.Get(i));
    // This comes before the memo check, so blank lines and lines starting with "*" are dropped
    // inside memos as well.
    if (line.empty() || line[0] == '*') continue;
    if (inMemo) {
      if (line == "#") {
        memos.push_back(memo);
        inMemo = false;
      } else {
        memo.Lines.push_back(line);
      }
      continue;
    }
    if (line == "#")
      throw Exception(Format("Found the end of memo marker # at line %d. Was not in a memo however", i));
    // A memo header such as "#12;" has its semicolon at index 3, so the two characters after "#"
    // give GLID 12. Whatever follows the semicolon is ignored.
    if (line[0] == '#') {
      size_t semi = line.find(';');
      int glid = 0;
      if (line.size() < 2 || semi == std::string::npos)
        throw Exception(Format("The %d'th string (%s) does not have the proper format of .GLID;", i, line));
      if (!ParseGlid(line.substr(1, semi - 1), glid))
        throw Exception(Format("The %d'th string (%s) does not have the proper format of GLID;Text or .GLID;", i, line));
      memo = TLanguageMemo{glid, this, i, {}};
      inMemo = true;
      continue;
    }
    size_t semi = line.find(';');
    if (semi == std::string::npos || semi == 0)
      throw Exception(Format("The %d'th string (%s) does not have the proper format of GLID;Text", i, line));
    // The text ends at a second semicolon, if there is one: in "12;Open;note" the semicolons are
    // at 2 and 7, which gives "Open". A text can therefore hold no semicolon itself.
    size_t end = line.find(';', semi + 1);
    std::string text = line.substr(semi + 1, end == std::string::npos ? std::string::npos : end - semi - 1);
    int glid = 0;
    if (!ParseGlid(line.substr(0, semi), glid))
      throw Exception(Format("The %d'th string (%s) does not have the proper format of GLID;Text or .GLID;", i, line));
    if (Trim(text).empty())
      throw Exception(Format("The %d'th string (%s) does not have the proper format of GLID;Text", i, line));
    strings.push_back({glid, this, i, text});
  }
  // A memo left open at the end has no closing "#" and is not stored.
  parsed_ = std::move(strings);
  memos_ = std::move(memos);
}

// With a duplicate GLID the first line in the table wins. The pointer refers into parsed_ and is
// no longer valid after the next Parse.
const TLanguageString* TLanguage::FindGlid(int glid) const {
  for (const auto& s : parsed_)
    if (s.GLID == glid) return &s;
  return nullptr;
}

const TLanguageMemo* TLanguage::FindMemo(int glid) const {
  for (const auto& m : memos_)
    if (m.GLID == glid) return &m;
  return nullptr;
}

// --- TTranslator -------------------------------------------------------------

TTranslator::TTranslator(TComponent* owner) : TComponent(owner) {
  // plUser stands for whichever language the user has, so it gets no table of its own; Language
  // resolves it.
  for (int i = 0; i < kQiLanguageCount; ++i)
    if (i != plUser) languages_.push_back(std::make_unique<TLanguage>(this, static_cast<TQiLanguage>(i)));
  // The first translator created becomes the main one and later ones do not replace it. Once it is
  // destroyed there is no main translator until another is created.
  if (!g_main) g_main = this;
}

TTranslator::~TTranslator() {
  if (g_main == this) g_main = nullptr;
}

// Only stores the target and reports the change; components are not translated here.
void TTranslator::SetTranslateIntoLanguage(TQiLanguage language) {
  target_ = language;
  if (OnChange) OnChange(this);
}

TLanguage* TTranslator::Language(TQiLanguage value) const {
  if (value == plUser) value = UserLanguage();
  for (const auto& l : languages_)
    if (l->LanguageIdent() == value) return l.get();
  return nullptr;
}

void TTranslator::LoadBuiltInTables() {
  for (auto& l : languages_) {
    std::string text = BuiltInLanguageTable(l->LanguageIdent());
    // A language without a built-in table keeps the strings it already has.
    if (text.empty()) continue;
    TStringList lines;
    lines.SetText(text);
    l->Strings().Assign(&lines);
  }
}

// The first source string that matches decides. If its GLID is missing in the target, the text is
// returned as it is, and a later line with the same text under another GLID is not tried.
std::string TTranslator::TranslateText(TQiLanguage source, const std::string& text) const {
  TLanguage* from = Language(source);
  TLanguage* to = Target();
  if (!from || !to) return text;
  for (const auto& s : from->ParsedStrings()) {
    if (AnsiCompareText(s.Text, text) == 0) {
      const TLanguageString* t = to->FindGlid(s.GLID);
      return t ? t->Text : text;
    }
  }
  return text;
}

std::string TTranslator::TranslateGlid(int glid, const std::string& defaultText) const {
  TLanguage* to = Target();
  const TLanguageString* t = to ? to->FindGlid(glid) : nullptr;
  return t ? t->Text : defaultText;
}

std::vector<std::string> TTranslator::TranslateMemo(TQiLanguage source, const std::vector<std::string>& lines) const {
  TLanguage* from = Language(source);
  TLanguage* to = Target();
  if (!from || !to) return lines;
  for (const auto& m : from->ParsedMemos()) {
    // The whole memo must match line for line. Parse stores memo lines trimmed and without blank
    // ones, so a memo with an indented or blank line finds no match.
    if (m.Lines == lines) {
      const TLanguageMemo* t = to->FindMemo(m.GLID);
      return t ? t->Lines : lines;
    }
  }
  return lines;
}

// Translates a component and its children in place. A GLID above 0 sets the caption by number and
// goes no further; a component with GLID 0, or without one, has its published strings and children
// translated by text; a negative GLID leaves it alone.
TQiLanguage TTranslator::TranslateComponent(TQiLanguage source, TComponent* component) {
  auto* control = dynamic_cast<TTranslateControl*>(component);
  if (control) control->BeginTranslate();
  // Pairs EndTranslate with BeginTranslate even when a translation below throws.
  struct Restore {
    TTranslateControl* c;
    ~Restore() {
      if (c) c->EndTranslate();
    }
  } restore{control};
  auto* glid = dynamic_cast<TTranslateGlid*>(component);
  if (glid && glid->GLID() > 0) glid->SetGlidCaption(TranslateGlid(glid->GLID(), glid->GlidCaption()));
  if (!glid || glid->GLID() == 0) {
    for (auto& p : component->PublishedStrings()) {
      if (AnsiSameText(p.Name, "NAME")) continue;
      if (p.Kind == TPublishedString::Text) {
        std::string v = p.Get ? p.Get() : std::string();
        if (!Trim(v).empty() && p.Set) p.Set(TranslateText(source, v));
      } else if (p.Lines && p.Kind == TPublishedString::Memo) {
        auto lines = p.Lines->ToVector();
        auto out = TranslateMemo(source, lines);
        // An unchanged memo is not cleared and refilled.
        if (out != lines) {
          p.Lines->Clear();
          for (const auto& l : out) p.Lines->Add(l);
        }
      } else if (p.Lines) {
        for (int i = 0; i < p.Lines->Count(); ++i) p.Lines->Put(i, TranslateText(source, p.Lines->Get(i)));
      }
    }
    for (int i = 0; i < component->ComponentCount(); ++i) {
      TComponent* child = component->Components(i);
      // A form among the children is not entered; it is translated only when passed in itself.
      if (auto* c = dynamic_cast<TTranslateControl*>(child); c && c->IsForm()) continue;
      TranslateComponent(source, child);
    }
  }
  TLanguage* to = Target();
  // Tells the caller which language the texts are now in: without strings for the target nothing
  // could be translated, so it is still the source.
  return (to && to->HasStrings()) ? target_ : source;
}

// Sets target_ directly for this one call, so OnChange does not fire, and puts the old target back
// on success and on failure.
TQiLanguage TTranslator::TranslateInto(TQiLanguage source, TQiLanguage target, TComponent* component) {
  TQiLanguage saved = target_;
  target_ = target;
  try {
    TQiLanguage r = TranslateComponent(source, component);
    target_ = saved;
    return r;
  } catch (...) {
    target_ = saved;
    throw;
  }
}

void TTranslator::SetFontsInto(TQiLanguage target, TComponent* control, bool keep) {
  TQiLanguage saved = target_;
  target_ = target;
  try {
    SetFonts(control, keep);
  } catch (...) {
    target_ = saved;
    throw;
  }
  target_ = saved;
}

void TTranslator::SetFonts(TComponent* control, bool keep) {
  TQiLanguage value = target_ == plUser ? UserLanguage() : target_;
  TLanguage* lang = Language(value);
  // Without keep, a language that has no strings gets the English font, to suit texts that stay
  // untranslated.
  if ((!lang || !lang->HasStrings()) && !keep) {
    value = plEnglish;
    lang = Language(plEnglish);
  }
  if (auto* t = dynamic_cast<TFontTarget*>(control)) {
    if (lang && lang->FontOverride) {
      t->SetLangFont(lang->Font);
    } else {
      TLangFont want = LanguageFont(value);
      TLangFont f = t->GetLangFont();
      f.Charset = want.Charset;
      f.Name = want.Name;
      // The size is only raised: with a row size of 9, a control at 8 becomes 9 and one at 12
      // keeps 12.
      if (f.Size < want.Size) f.Size = want.Size;
      t->SetLangFont(f);
    }
  }
  for (int i = 0; i < control->ComponentCount(); ++i) SetFonts(control->Components(i), keep);
}

// --- Free functions ------------------------------------------------------------

TTranslator* MainTranslator() { return g_main; }

std::string TranslateMessage(const std::string& text) {
  return g_main ? g_main->TranslateText(plEnglish, text) : text;
}

// Lists the conversions of a format string in order, as optional index plus lower-case letter,
// leaving out width and precision. "%0:s" gives "0:s", "%-5.2F" gives "f", and "%%" gives nothing.
std::vector<std::string> FormatSpecifiers(const std::string& format) {
  std::vector<std::string> out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    std::string index;
    size_t k = j;
    while (k < format.size() && (std::isdigit(static_cast<unsigned char>(format[k])) || format[k] == '*')) ++k;
    if (k < format.size() && format[k] == ':') {
      index = format.substr(j, k - j + 1);
      j = k + 1;
    }
    while (j < format.size() && std::strchr("-0123456789.*", format[j])) ++j;
    out.push_back(index + (j < format.size() ? std::string(1, static_cast<char>(std::tolower(format[j]))) : ""));
    i = j;
  }
  return out;
}

// Uses the translation only if its conversions equal the original's in kind and order, because the
// caller's arguments are laid out for the original. "%d of %s" translated as "%s: %d" gives s, d
// instead of d, s, so the original is returned.
std::string TranslateFormat(const std::string& format) {
  std::string t = TranslateMessage(format);
  return FormatSpecifiers(t) == FormatSpecifiers(format) ? t : format;
}

std::string LangIdToString(TQiLanguage value) {
  CheckValue(value);
  if (value != plUser) return kLanguages[value].name;
  TQiLanguage user = plEnglish;
  try {
    user = UserLanguage();
  } catch (...) {
    return "";
  }
  // The plUser row has a null name, from which no string may be built.
  if (user == plUser)
    throw Exception(TranslateMessage("Recursion about to happen in the LangIdToString procedure in the cmp_TTranslator unit"));
  return kLanguages[user].name;
}

// Splits a locale name into language and region: "zh_TW.UTF-8" gives "zh" and "tw", hence
// traditional Chinese. Chinese is the one language where the region counts; unknown names such as
// "C" become English.
TQiLanguage LanguageOfLocale(const std::string& locale) {
  std::string l = LowerCase(locale);
  std::string lang = l.substr(0, l.find_first_of("_.@"));
  std::string region;
  if (size_t u = l.find('_'); u != std::string::npos) region = l.substr(u + 1, l.find_first_of(".@", u) - u - 1);
  static const struct {
    const char* code;
    TQiLanguage value;
  } map[] = {{"cs", plCzech},   {"da", plDanish},  {"nl", plDutch},   {"en", plEnglish},  {"fr", plFrench},
             {"de", plGerman},  {"el", plGreek},   {"he", plHebrew},  {"iw", plHebrew},   {"it", plItalian},
             {"ja", plJapanese}, {"ko", plKorean}, {"nb", plNorwegianBokmal}, {"no", plNorwegianBokmal},
             {"nn", plNorwegianNynorsk}, {"pl", plPolish}, {"pt", plPortugese}, {"ru", plRussian},
             {"es", plSpanish}, {"vi", plVietnamese}};
  if (lang == "zh") return (region == "tw" || region == "hk") ? plChineseTraditional : plChineseSimplified;
  for (const auto& m : map)
    if (lang == m.code) return m.value;
  return plEnglish;
}

TQiLanguage UserLanguage() {
  // The first variable that is not empty decides, even if its language is unknown and ends as
  // English.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = GetEnvironmentText(var);
    if (!v.empty()) return LanguageOfLocale(v);
  }
  return plEnglish;
}

TLangFont LanguageFont(TQiLanguage value) {
  CheckValue(value);
  const TLangRow& row = kLanguages[value];
  if (!row.face) throw Exception("Unrecognized language");
  return {row.face, row.charset, row.size};
}
