// Suggestions: phonetic codes, similarity scores, case matching, ranking,
// splits and completion on a small dictionary.
#include <gtest/gtest.h>

#include "controls/code_pages.h"
#include "controls/spell_dictionary.h"
#include "spell_fixtures.h"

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

TEST_F(SuggestTest, RankedByScoreEqualScoresInTrieOrder) {
  // tea, the and toe all score 66 against teh and come in trie order; ten
  // and then sound different (n is 5).
  EXPECT_EQ(dictionary.Suggest("teh", 10), (Words{"tea", "the", "toe"}));
  EXPECT_EQ(dictionary.Suggest("Teh", 10), (Words{"Tea", "The", "Toe"}));
  EXPECT_EQ(dictionary.Suggest("TEH", 10), (Words{"TEA", "THE", "TOE"}));
  EXPECT_EQ(dictionary.Suggest("teh", 2), (Words{"tea", "the"}));
  // A better candidate found later moves ahead and pushes the last out.
  EXPECT_EQ(dictionary.Suggest("cta", 2), (Words{"cat", "cot"}));
  // cot 85, cat and cut 57 (trie order), coat 50: the runs "c" and "a"
  // leave "ot" and "t" with a one-character range, never compared.
  EXPECT_EQ(dictionary.Suggest("caot", 10), (Words{"cot", "cat", "cut", "coat"}));
}

TEST_F(SuggestTest, SplitsComeFirstAndMayStopTheSearch) {
  EXPECT_EQ(dictionary.Suggest("alot", 10), (Words{"a lot", "alto"}));
  EXPECT_EQ(dictionary.Suggest("Alot", 1), (Words{"A lot"}));
  EXPECT_EQ(dictionary.SplitSuggestions("a", 10), Words{});
}

TEST_F(SuggestTest, UserWordsJoinWithoutTheLengthWindow) {
  dictionary.SetUserDictionary(dir / "s.usr");
  dictionary.AddUserWord("tehhhhhhh");  // sounds like teh, far longer
  EXPECT_EQ(dictionary.Suggest("teh", 10), (Words{"tea", "the", "toe", "tehhhhhhh"}));
}

TEST_F(SuggestTest, OneLetterAndAccentedWords) {
  // Candidates of up to three letters that sound like "t".
  EXPECT_EQ(dictionary.Suggest("t", 10), (Words{"tea", "toe"}));
  // The target code keeps the 437 byte while candidates' codes start with
  // the 1252 letter: an accented first letter finds nothing in the trie.
  EXPECT_EQ(dictionary.Suggest(To437("\xE9t"), 10), Words{});
}

TEST_F(SuggestTest, Complete) {
  EXPECT_EQ(dictionary.Complete("th", 10), (Words{"than", "the", "then"}));
  EXPECT_EQ(dictionary.Complete("Th", 2), (Words{"Than", "The"}));
  EXPECT_EQ(dictionary.Complete("the", 10), Words{"then"});  // the prefix itself is not offered
  EXPECT_EQ(dictionary.Complete("\xE9", 10), Words{"\xE9t\xE9"});  // 1252 in and out
  EXPECT_EQ(dictionary.Complete("x", 10), Words{});
  EXPECT_EQ(dictionary.Complete("", 10), Words{});
}

}  // namespace
