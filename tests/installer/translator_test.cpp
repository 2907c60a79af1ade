/*
 * Checks how lines of translation text become numbered strings and memos, and how those are used
 * to translate messages, components and fonts. Each language holds a list of lines that is parsed
 * again whenever it changes; a lookup finds the number of an English text and then the text with
 * that number in the target language. Anything not found comes back unchanged. The fixture's
 * translator also serves the free functions, such as the one that builds exception messages. The
 * last tests cover the choice of language from the environment and the built-in tables.
 */
#include "installer/translator.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "installer/qi_routines.h"

namespace {

// One list of lines and the exact message it must raise. Line numbers in the messages count from
// 0.
struct ParseCase {
  std::vector<std::string> lines;
  std::string error;  // "" = parses
};

TEST(TranslatorParser, TableOfLines) {
  const ParseCase cases[] = {
      {{"* comment", "", "  12;Word  ", "#7;", "line one", "", "* skipped", "#inside", "#"}, ""},
      {{"1;a", "2;b", "3;c", "4;d", "5;e", "#"}, "Found the end of memo marker # at line 5. Was not in a memo however"},
      {{"12 ;x"}, "The 0'th string (12 ;x) does not have the proper format of GLID;Text or .GLID;"},
      {{"x;text"}, "The 0'th string (x;text) does not have the proper format of GLID;Text or .GLID;"},
      {{"1;ok", ";text"}, "The 1'th string (;text) does not have the proper format of GLID;Text"},
      {{"5;   "}, "The 0'th string (5;) does not have the proper format of GLID;Text"},
      {{"5"}, "The 0'th string (5) does not have the proper format of GLID;Text"},
      {{"#5"}, "The 0'th string (#5) does not have the proper format of .GLID;"},
      {{"#x;"}, "The 0'th string (#x;) does not have the proper format of GLID;Text or .GLID;"},
  };
  // A fresh translator for each case, so that a failed parse cannot leave anything behind for the
  // next one.
  for (const auto& c : cases) {
    TTranslator tr(nullptr);
    TLanguage* lang = tr.Language(plDutch);
    TStringList lines;
    for (const auto& l : c.lines) lines.Add(l);
    if (c.error.empty()) {
      lang->Strings().Assign(&lines);
      // Only the first case gets here. Its string sits at index 2, after a comment and a blank
      // line, and is trimmed to "Word". The memo drops the blank line and the comment but keeps
      // "#inside", since only a lone # closes it.
      ASSERT_EQ(lang->ParsedStrings().size(), 1u);
      EXPECT_EQ(lang->ParsedStrings()[0].Text, "Word");
      EXPECT_EQ(lang->ParsedStrings()[0].Line, 2);
      ASSERT_EQ(lang->ParsedMemos().size(), 1u);
      EXPECT_EQ(lang->ParsedMemos()[0].Lines, (std::vector<std::string>{"line one", "#inside"}));
    } else {
      // Assigning parses at once, so the exception comes from this call.
      try {
        lang->Strings().Assign(&lines);
        ADD_FAILURE() << "parsed: " << c.error;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
      // A list that fails to parse leaves the language without strings, not with the part read
      // before the error.
      EXPECT_FALSE(lang->HasStrings());
    }
  }
}

TEST(TranslatorParser, SecondSemicolonEndsTextAndDeleteKeepsLines) {
  TTranslator tr(nullptr);
  TLanguage* lang = tr.Language(plFrench);
  lang->Strings().Add("* x");
  lang->Strings().Add("12;word;second");
  lang->Strings().Add("13;other");
  ASSERT_EQ(lang->FindGlid(12)->Text, "word");
  // Removing the comment moves both strings up a line: 12 goes from 1 to 0 and 13 from 2 to 1. The
  // stored line numbers must follow.
  lang->Strings().Delete(0);
  EXPECT_EQ(lang->FindGlid(13)->Line, 1);
  EXPECT_EQ(lang->FindGlid(12)->Line, 0);
}

// Small English and German tables sharing the numbers 1, 2 and 9. The memo has two lines in
// English and one in German, which shows that memos are exchanged whole and not line by line.
class TranslatorLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    tr.Language(plEnglish)->Strings().SetText("1;Cancel\r\n2;Copied %d of %s\r\n#9;\r\nA\r\nB\r\n#\r\n");
    tr.Language(plGerman)->Strings().SetText("1;Abbrechen\r\n2;%s von %d kopiert\r\n#9;\r\nC\r\n#\r\n");
    tr.SetTranslateIntoLanguage(plGerman);
  }
  TTranslator tr{nullptr};
};

TEST_F(TranslatorLookup, TextGlidMemoAndMessages) {
  // No call made this translator the main one; TranslateMessage and IException below depend on it
  // being so.
  ASSERT_EQ(MainTranslator(), &tr);
  EXPECT_EQ(tr.TranslateText(plEnglish, "cANCEL"), "Abbrechen");
  EXPECT_EQ(tr.TranslateText(plEnglish, "Unknown"), "Unknown");
  EXPECT_EQ(tr.TranslateGlid(1, "x"), "Abbrechen");
  EXPECT_EQ(tr.TranslateGlid(77, "x"), "x");
  EXPECT_EQ(tr.TranslateMemo(plEnglish, {"A", "B"}), std::vector<std::string>{"C"});
  // Part of a memo is no match, so the lines come back as they were.
  EXPECT_EQ(tr.TranslateMemo(plEnglish, {"A"}), std::vector<std::string>{"A"});
  EXPECT_EQ(TranslateMessage("CANCEL"), "Abbrechen");
  // The German format swaps its conversions: the English one is used.
  EXPECT_EQ(IException("Copied %d of %s", 3, "x").Message(), "Copied 3 of x");
  // Now both formats take %d and then %s, so the German one fits the arguments and is used. Put
  // replaces the line at index 1, which is string 2, and the table is parsed again.
  tr.Language(plGerman)->Strings().Put(1, "2;%d von %s kopiert");
  EXPECT_EQ(IException("Copied %d of %s", 3, "x").Message(), "3 von x kopiert");
}

// A component with every interface the translator looks for. A number of 0 means that the label is
// translated by its text.
struct FakeLabel : TComponent, TTranslateGlid, TTranslateControl, TFontTarget {
  FakeLabel(TComponent* owner, int glid, std::string caption) : TComponent(owner), glid_(glid), caption_(std::move(caption)) {}
  std::vector<TPublishedString> PublishedStrings() override {
    TPublishedString p;
    p.Name = "Caption";
    // Both lambdas hold the label's address, so the published strings must not be used after the
    // label is gone.
    p.Get = [this] { return caption_; };
    p.Set = [this](const std::string& s) { caption_ = s; };
    TPublishedString items;
    items.Name = "Items";
    items.Kind = TPublishedString::Items;
    items.Lines = &items_;
    return {p, items};
  }
  int GLID() const override { return glid_; }
  std::string GlidCaption() const override { return caption_; }
  void SetGlidCaption(const std::string& c) override { caption_ = c; }
  // Counts up and down, so a translation that begins without ending leaves the counter off 0.
  void BeginTranslate() override { ++hidden_; }
  void EndTranslate() override { --hidden_; }
  TLangFont GetLangFont() const override { return font_; }
  void SetLangFont(const TLangFont& f) override { font_ = f; }
  int glid_;
  std::string caption_;
  TStringList items_;
  int hidden_ = 0;
  // Differs from every font expected below, so a label that was not reached shows up.
  TLangFont font_{"Sans", 0, 7};
};

TEST_F(TranslatorLookup, ComponentTreeAndFonts) {
  FakeLabel root(nullptr, 0, "Cancel");
  // "Cancel!" matches no English text, so only number 1 can turn it into "Abbrechen".
  auto* byGlid = new FakeLabel(&root, 1, "Cancel!");
  auto* inner = new FakeLabel(byGlid, 0, "Cancel");  // owned by a GLID label: not entered
  auto* child = new FakeLabel(&root, 0, "cancel");
  child->items_.Add("Cancel");
  child->items_.Add("Other");
  EXPECT_EQ(tr.TranslateComponent(plEnglish, &root), plGerman);
  EXPECT_EQ(root.caption_, "Abbrechen");
  EXPECT_EQ(byGlid->caption_, "Abbrechen");
  EXPECT_EQ(inner->caption_, "Cancel");
  EXPECT_EQ(child->caption_, "Abbrechen");
  EXPECT_EQ(child->items_.Get(0), "Abbrechen");
  EXPECT_EQ(child->items_.Get(1), "Other");
  EXPECT_EQ(root.hidden_, 0);

  // An empty target keeps the English texts and takes English fonts unless
  // told to keep its own.
  FakeLabel other(nullptr, 0, "Cancel");
  EXPECT_EQ(tr.TranslateInto(plEnglish, plRussian, &other), plEnglish);
  EXPECT_EQ(other.caption_, "Cancel");
  // The language named in a single call must not replace the one set on the translator.
  EXPECT_EQ(tr.TranslateIntoLanguage(), plGerman);
  tr.SetFontsInto(plRussian, &other, false);
  EXPECT_EQ(other.font_, (TLangFont{"Arial", 0, 8}));
  tr.SetFontsInto(plRussian, &other, true);
  EXPECT_EQ(other.font_, (TLangFont{"Arial", 204, 8}));
  // Fonts set on the root reach the labels it owns, hence the check on child.
  tr.SetFontsInto(plGerman, &root, false);
  EXPECT_EQ(child->font_, (TLangFont{"MS Sans Serif", 0, 8}));
  // Hebrew has no font to keep, and asking for it throws.
  EXPECT_THROW(tr.SetFontsInto(plHebrew, &other, true), Exception);
}

TEST(TranslatorLanguages, LocalesNamesAndUser) {
  // The codeset and the @ modifier are ignored; the region decides only where it matters, as for
  // Chinese. Unknown locales fall back to English.
  const std::pair<const char*, TQiLanguage> cases[] = {
      {"nb_NO.UTF-8", plNorwegianBokmal}, {"no_NO", plNorwegianBokmal}, {"nn_NO.UTF-8", plNorwegianNynorsk},
      {"zh_TW.UTF-8", plChineseTraditional}, {"zh_HK", plChineseTraditional}, {"zh_CN.UTF-8", plChineseSimplified},
      {"de_AT@euro", plGerman}, {"C", plEnglish}, {"POSIX", plEnglish}, {"pt_BR", plPortugese}, {"xx", plEnglish}};
  for (const auto& [loc, lang] : cases) EXPECT_EQ(LanguageOfLocale(loc), lang) << loc;
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  // LC_MESSAGES wins over LANG: French is answered although LANG says German.
  EXPECT_EQ(UserLanguage(), plFrench);
  EXPECT_EQ(LangIdToString(plUser), "French");
  EXPECT_EQ(LangIdToString(plNorwegianBokmal), "Norwegian Bokmal");
  EXPECT_THROW(LangIdToString(static_cast<TQiLanguage>(21)), Exception);
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
}

TEST(TranslatorTables, EveryBuiltInTableParsesWithEveryEnglishGlid) {
  TTranslator tr(nullptr);
  tr.LoadBuiltInTables();
  const TLanguage* en = tr.Language(plEnglish);
  ASSERT_TRUE(en->HasStrings());
  std::set<int> glids;
  // The English numbers are the yardstick: each other table must have all of them.
  for (const auto& s : en->ParsedStrings()) glids.insert(s.GLID);
  for (int g : {1, 4, 5, 6, 26, 49, 56, 62, 70, 71, 72, 75, 76, 78, 84, 87}) EXPECT_TRUE(glids.count(g)) << g;
  EXPECT_EQ(en->FindGlid(11)->Text,
            "It is strongly recommended that you exit all Windows programs before running this setup. If you need "
            "to close any programs, click Cancel to quit the setup and then close the programs.");
  int tables = 0;
  for (TQiLanguage l : {plDutch, plFrench, plGerman, plItalian, plNorwegianBokmal, plSpanish}) {
    const TLanguage* lang = tr.Language(l);
    ASSERT_TRUE(lang->HasStrings()) << l;
    ++tables;
    for (int g : glids) {
      const TLanguageString* t = lang->FindGlid(g);
      ASSERT_TRUE(t) << l << " lacks " << g;
      // The conversions must match in kind and order; otherwise the message would fall back to
      // English, as the swapped format does above.
      EXPECT_EQ(FormatSpecifiers(t->Text), FormatSpecifiers(en->FindGlid(g)->Text)) << l << " " << g;
    }
  }
  EXPECT_EQ(tables, 6);
  EXPECT_TRUE(BuiltInLanguageTable(plRussian).empty());
}

}  // namespace
