// Suggestions: phonetic codes, similarity scores, case matching, ranking,
// splits and completion on a small dictionary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "controls/code_pages.h"
#include "controls/spell_dictionary.h"
#include "spell_fixtures.h"
#include "tests/common/peer_unavailable.h"

using namespace spell_fixtures;

namespace {

using Words = std::vector<std::string>;

TEST(PhoneticCode, Table) {
  struct Case {
    std::string word;
    bool pad;
    std::string code;
  } cases[] = {
      {"teh", true, "T200"},
      {"teh", false, "T2"},
      {"robert", false, "R163"},
      {"rupert", false, "R163"},
      {"ashcraft", false, "A261"},  // h and c repeat the 2 before them
      {"tymczak", true, "T520"},
      {"pfister", false, "P123"},   // the second position is never a repeat
      {"hhh", false, "H2"},
      {"ab", true, "A100"},
      {"'s", false, "'2"},
      {std::string("a1b", 3), false, std::string("A\0" "1", 3)},  // digits code as 0
      {To437("\xE9t\xE9"), false, "\xE9" "3"},  // first letter in 1252, not upper-cased
      {To437("\xF1o\xF1o"), false, "\xF1" "5"},
      {"", true, "0000"},
  };
  for (const Case& c : cases) EXPECT_EQ(PhoneticCode(c.word, c.pad), c.code) << c.word;
}

TEST(Similarity, Table) {
  struct Case {
    const char* a;
    const char* b;
    int score;
  } cases[] = {
      {"ab", "aab", 40},  // the single characters left over are not compared
      {"cat", "cat", 100},
      {"abc", "xyz", 0},
      {"teh", "the", 66},
      {"teh", "tea", 66},
      {"recieve", "receive", 71},  // rec, i, then e before ve: 10 of 14
      {"", "", 0},
      {"a", "a", 0},  // single characters are never compared
  };
  for (const Case& c : cases) EXPECT_EQ(Similarity(c.a, c.b), c.score) << c.a << " " << c.b;
}

TEST(MatchCase, Table) {
  struct Case {
    std::string proposal, reference, result;
  } cases[] = {
      {"the", "Teh", "The"},
      {"the", "TEH", "THE"},
      {"the", "teh", "the"},
      {"the", "", "the"},
      {"a lot", "Alot", "A lot"},
      {"the", "T", "THE"},  // one character: its own case decides
      // A capital after a small letter is a slip, not capitals.
      {"the", "tHe", "the"},
      {"the", "TEh", "The"},
      {"the", "T'H", "THE"},  // a non-letter counts as a capital
      // Accented letters take their capitals in code page 437.
      {To437("\xE9t\xE9"), To437("\xC9te"), To437("\xC9t\xE9")},
      {To437("\xE9t\xE9"), To437("\xC9TE"), To437("\xC9T\xC9")},
      {To437("\xE9t\xE9"), To437("\xE9te"), To437("\xE9t\xE9")},
      {To437("\xFC" "ber"), To437("\xDC" "BER"), To437("\xDC" "BER")},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchCase(c.proposal, c.reference), c.result) << c.reference;
}

class SuggestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeDct({"a", "lot", "tea", "the", "then", "than", "toe", "ten", "cat", "cot", "coat",
                       "cut", "act", "été", "alto"},
                      dct),
              0);
    ASSERT_TRUE(dictionary.OpenDictionary(dct));
  }
  TempDir dir;
  std::string dct = dir / "s.dct";
  TDictionary dictionary;
};

// The phonetic search alone: sound-alike words with the same first letter,
// ranked by score, equal scores in trie order.
TEST_F(SuggestTest, PhoneticSearchRanksByScoreEqualScoresInTrieOrder) {
  auto search = [this](const std::string& w, uint8_t maximum) {
    std::string target = PhoneticCode(w, true);
    target[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    TSuggestList list(maximum, target);
    TDCTFile file(dct);
    list.SearchFile(file, w);
    return list.Words();
  };
  // tea, the and toe all score 66 against teh and come in trie order; ten
  // and then sound different (n is 5).
  EXPECT_EQ(search("teh", 10), (Words{"tea", "the", "toe"}));
  EXPECT_EQ(search("teh", 2), (Words{"tea", "the"}));
  // A better candidate found later moves ahead and pushes the last out.
  EXPECT_EQ(search("cta", 2), (Words{"cat", "cot"}));
  // cot 85, cat and cut 57 (trie order), coat 50: the runs "c" and "a"
  // leave "ot" and "t" with a one-character range, never compared.
  EXPECT_EQ(search("caot", 10), (Words{"cot", "cat", "cut", "coat"}));
}

// Proposals rank by their weighted distance from the word (an edit costs
// 4, two swapped letters 3, a vowel for another 3, a sound-alike spelling
// 2, an accent 1); at equal distance whole words come before splits, then
// the better score, then the order found. Words within two edits are found
// whatever letter the edits touched.
TEST_F(SuggestTest, RankedByDistanceThenKindThenScore) {
  struct Case {
    std::string word;
    uint8_t maximum;
    Words proposals;
  } cases[] = {
      {"teh", 10, {"the", "tea", "ten", "toe", "then"}},  // toe a vowel and an edit, then two edits
      {"Teh", 10, {"The", "Tea", "Ten", "Toe", "Then"}},
      {"TEH", 10, {"THE", "TEA", "TEN", "TOE", "THEN"}},
      {"teh", 1, {"the"}},
      {"rhe", 10, {"the", "then", "toe"}},  // the first letter changed
      {"hte", 10, {"the", "\xE9t\xE9", "then", "tea", "ten", "toe"}},  // the first two swapped
      {"xcat", 10, {"cat", "cot", "cut", "act", "coat"}},  // a letter put before
      // One letter missing in front, inside, or one too many, then two edits.
      {"at", 10, {"cat", "act", "a", "cot", "cut", "lot", "\xE9t\xE9", "coat", "alto"}},
      // A split with a one-letter part ranks behind the words one edit away.
      {"alot", 5, {"alto", "lot", "a lot", "act", "cot"}},
      {"Alot", 1, {"Alto"}},
      {"cta", 3, {"cat", "coat", "\xE9t\xE9"}},  // one swap, then a vowel and an edit
  };
  for (const Case& c : cases) EXPECT_EQ(dictionary.Suggest(c.word, c.maximum), c.proposals) << c.word;
  EXPECT_EQ(dictionary.SplitSuggestions("a", 10), Words{});
}

// A split with a part that has no vowel is a letter name or an
// abbreviation, not a word, and a split with a part of one letter is a
// stray letter: both rank behind the words near the word.
TEST(SuggestSplits, LettersAndPartsWithoutAVowelRankBehind) {
  TempDir dir;
  ASSERT_EQ(MakeDct({"t", "eh", "the", "a", "lot", "i", "am", "ram", "in", "pt", "input", "e", "l", "mo", "dee",
                     "mode", "model", "modem", "refines", "filo", "film"},
                    dir / "split.dct"),
            0);
  TDictionary dictionary;
  ASSERT_TRUE(dictionary.OpenDictionary(dir / "split.dct"));
  struct Case {
    std::string word;
    uint8_t maximum;
    Words proposals;
  } cases[] = {
      {"teh", 10, {"the", "eh", "dee", "e", "t", "t eh"}},
      {"Teh", 1, {"The"}},
      {"alot", 10, {"lot", "a lot"}},
      {"iam", 10, {"am", "ram", "i am", "film", "in", "a", "i"}},
      {"inpt", 10, {"input", "in", "pt", "in pt"}},
      // A doubled letter undone first, then the words an edit away, then the
      // splits: two words, then a stray letter.
      {"modee", 5, {"mode", "model", "modem", "mo dee", "mode e"}},
      {"trefines", 2, {"refines", "t refines"}},
      {"filol", 3, {"filo", "film", "filo l"}},
  };
  for (const Case& c : cases) EXPECT_EQ(dictionary.Suggest(c.word, c.maximum), c.proposals) << c.word;
}

// The misspellings of a word heard rather than seen: ph for f, ie for ei, a
// letter doubled or not, c for k or s, one vowel for another; and two
// edits anywhere, the first letter included. Each meant word ranks first,
// ahead of words one plain edit away.
TEST(SuggestTypos, SoundAlikesAndTwoEditsRankTheMeantWordFirst) {
  TempDir dir;
  ASSERT_EQ(MakeDct({"phone", "fine", "fond", "one", "bone", "fore", "graphic", "grail", "receive", "relieve", "occasion",
                     "evasion", "colour", "clour", "photograph", "computer", "commuter", "tomorrow",
                     "borrow", "separate", "desperate", "necessary", "accessory", "kite", "site", "quite"},
                    dir / "typos.dct"),
            0);
  TDictionary dictionary;
  ASSERT_TRUE(dictionary.OpenDictionary(dir / "typos.dct"));
  struct Case {
    std::string typed, first;
  } cases[] = {
      {"fone", "phone"},            // ph written f, against fine, fond, one, bone, fore
      {"grafic", "graphic"},        // and against grail
      {"recieve", "receive"},       // ie for ei, against relieve
      {"ocasion", "occasion"},      // a doubled letter single, against evasion
      {"kolour", "colour"},         // k for c, against clour
      {"fotograf", "photograph"},   // ph written f twice
      {"vomputr", "computer"},      // two edits, the first letter one of them
      {"tomorow", "tomorrow"},
      {"seperete", "separate"},     // two vowels for others, against desperate
      {"neccesary", "necessary"},   // doubled and undoubled, against accessory
  };
  for (const Case& c : cases) {
    Words proposals = dictionary.Suggest(c.typed, 5);
    ASSERT_FALSE(proposals.empty()) << c.typed;
    EXPECT_EQ(proposals[0], c.first) << c.typed;
  }
}

// A capital the proposal needs is taken in code page 1252, which has one
// for every accented letter: "Etre" is offered "\xCAtre", never itself.
TEST(SuggestCase, CapitalsKeepTheirAccents) {
  TempDir dir;
  ASSERT_EQ(MakeDct({"\xC3\xAAtre", "entre", "erre", "\xC3\xA2tre", "et"}, dir / "fr.dct"), 0);  // UTF-8
  TDictionary dictionary;
  ASSERT_TRUE(dictionary.OpenDictionary(dir / "fr.dct"));
  EXPECT_EQ(dictionary.Suggest("Etre", 5), (Words{"\xCAtre", "\xC2tre", "Entre", "Erre", "Et"}));
  EXPECT_EQ(dictionary.Suggest("ETRE", 2), (Words{"\xCATRE", "\xC2TRE"}));
  EXPECT_EQ(dictionary.Suggest("etre", 2), (Words{"\xEAtre", "\xE2tre"}));
  EXPECT_EQ(MatchCaseTo1252(To437("\xEAtre"), "Etre"), "\xCAtre");
  EXPECT_EQ(MatchCaseTo1252(To437("\xFC" "ber"), To437("\xDC" "BER")), "\xDC" "BER");
  EXPECT_EQ(MatchCaseTo1252(To437("\xE0 la"), "Ala"), "\xC0 la");
}

// A word the list gives only with a capital first letter (a German noun) is
// proposed with it, whatever the case typed, and a word of capitals in
// capitals; a stray capital inside the typed word is a slip. A word the
// list also gives in small letters takes the typed word's case.
TEST(SuggestCase, DictionaryCaseKept) {
  TempDir dir;
  ASSERT_EQ(MakeDct({"Brechungen", "Brechung", "brechen", "P\xC3\xB6" "bel", "Wurfspeer", "Essen", "essen", "ESSEN",
                     "NATO", "Nato", "UNO", "Haus", "HAUS", "iPhone"},
                    dir / "de.dct"),
            0);
  TDictionary dictionary;
  ASSERT_TRUE(dictionary.OpenDictionary(dir / "de.dct"));
  struct Case {
    std::string typed;  // code page 1252
    std::string first;  // the first proposal
  } cases[] = {
      {"urechungen", "Brechungen"},       // a noun keeps its capital
      {"Urechungen", "Brechungen"},
      {"URECHUNGEN", "BRECHUNGEN"},       // typed in capitals: capitals
      {"eP\xF6" "bel", "P\xF6" "bel"},  // a stray capital is a slip, the noun's capital stands
      {"uWrfspeer", "Wurfspeer"},
      {"brechugnen", "Brechungen"},
      {"brehcen", "brechen"},              // a verb stays small
      {"Brehcen", "Brechen"},
      {"esen", "essen"},                   // also listed small: the typed case
      {"Esen", "Essen"},
      {"NTO", "NATO"},                     // capitals and a capital first: a capital first
      {"nto", "Nato"},
      {"uon", "UNO"},                      // capitals only: capitals
      {"hauss", "Haus"},
      {"iphine", "iphone"},                // mixed case: the typed case
  };
  for (const Case& c : cases) {
    Words proposals = dictionary.Suggest(To437(c.typed), 5);
    ASSERT_FALSE(proposals.empty()) << c.typed;
    EXPECT_EQ(proposals[0], c.first) << c.typed;
  }
  // The words are known whatever their case, as before.
  for (const char* w : {"brechungen", "Brechungen", "BRECHUNGEN", "p\xF6" "bel", "uno", "Wurfspeer"})
    EXPECT_TRUE(dictionary.IsKnownWord(To437(w))) << w;
  EXPECT_FALSE(dictionary.IsKnownWord(std::string("brechung") + '\x01'));
}

// The German dictionary the build makes: one-edit typos of nouns and of
// words with a stray capital find the word in its own case among the first
// five.
TEST(SuggestCase, GermanNounsInTheBuiltDictionary) {
  const std::string path = DictDir() + "/german.dct";
  if (!FileExists(path)) QN_NOT_BUILT("german.dct was not built (wngerman missing)");
  TDictionary dictionary;
  ASSERT_TRUE(dictionary.OpenDictionary(path));
  struct Case {
    std::string typed, meant;  // code page 1252
  } cases[] = {
      {"urechungen", "Brechungen"}, {"eP\xF6" "bel", "P\xF6" "bel"}, {"uWrfspeer", "Wurfspeer"},
      {"Hasu", "Haus"},             {"gehen", "gehen"},                {"gheen", "gehen"},
      {"strasse", "Stra\xDF" "e"},
  };
  for (const Case& c : cases) {
    if (dictionary.IsKnownWord(To437(c.typed))) continue;  // nothing to propose
    Words proposals = dictionary.Suggest(To437(c.typed), 5);
    EXPECT_NE(std::find(proposals.begin(), proposals.end(), c.meant), proposals.end()) << c.typed;
  }
}

TEST_F(SuggestTest, UserWordsJoinWithoutTheLengthWindow) {
  dictionary.SetUserDictionary(dir / "s.usr");
  dictionary.AddUserWord("tehhhhhhh");  // sounds like teh, far longer
  dictionary.AddUserWord("tex");        // one edit away
  EXPECT_EQ(dictionary.Suggest("teh", 10), (Words{"the", "tea", "tex", "ten", "toe", "then", "tehhhhhhh"}));
}

TEST_F(SuggestTest, OneLetterAndAccentedWords) {
  // "a" is one edit away; tea and toe sound like "t" within three letters.
  EXPECT_EQ(dictionary.Suggest("t", 10), (Words{"a", "tea", "toe"}));
  // An accented first letter: the phonetic search finds nothing (its
  // target keeps the 437 byte), the walk does; the capital is lowered to
  // search and given back. Two edits reach every short word.
  EXPECT_EQ(dictionary.Suggest(To437("\xE9t"), 2), (Words{"\xE9t\xE9", "act"}));
  EXPECT_EQ(dictionary.Suggest(To437("\xC9t"), 2), (Words{"\xC9t\xE9", "Act"}));
}

TEST_F(SuggestTest, Complete) {
  EXPECT_EQ(dictionary.Complete("th", 10), (Words{"than", "the", "then"}));
  EXPECT_EQ(dictionary.Complete("Th", 2), (Words{"Than", "The"}));
  EXPECT_EQ(dictionary.Complete("the", 10), Words{"then"});  // the prefix itself is not offered
  EXPECT_EQ(dictionary.Complete("\xE9", 10), Words{"\xE9t\xE9"});  // 1252 in and out
  EXPECT_EQ(dictionary.Complete("\xC9t", 10), Words{"\xC9t\xE9"});  // an accented capital is lowered to search
  EXPECT_EQ(dictionary.Complete("x", 10), Words{});
  EXPECT_EQ(dictionary.Complete("", 10), Words{});
}

}  // namespace
