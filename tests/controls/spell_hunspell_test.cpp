// The English dictionary and the suggestions measured against the hunspell
// program with its en_US dictionary, as the peer a user would compare with.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "controls/AbsBuff.h"
#include "controls/code_pages.h"
#include "controls/spell_dictionary.h"
#include "spell_fixtures.h"
#include "tests/common/hunspell_program.h"
#include "tests/common/peer_unavailable.h"

using namespace spell_fixtures;

namespace {

// Code page 1252 (ASCII here, but for safety) to the peer's UTF-8.
std::string Utf8(const std::string& s1252) {
  std::string out;
  for (unsigned char c : s1252) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class HunspellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hunspell_program::Installed("en_US")) GTEST_SKIP() << "hunspell or hunspell-en-us is not installed";
    if (!FileExists(DictDir() + "/english.dct")) QN_NOT_BUILT("english.dct was not built (wamerican-large missing)");
    dictionary = std::make_unique<TDictionary>();
    ASSERT_TRUE(dictionary->OpenDictionary(DictDir() + "/english.dct"));
  }
  // The peer's answers for words (code page 1252); fails the test when the
  // program does not answer.
  std::vector<hunspell_program::Answer> Ask(const std::vector<std::string>& words1252) {
    std::vector<std::string> utf8;
    for (const std::string& w : words1252) utf8.push_back(Utf8(w));
    std::vector<hunspell_program::Answer> answers;
    std::string error;
    EXPECT_TRUE(hunspell_program::Run(utf8, "en_US", dir.Path(), &answers, &error)) << error;
    answers.resize(words1252.size());
    return answers;
  }
  TempDir dir;
  std::unique_ptr<TDictionary> dictionary;
};

bool Has(const std::vector<std::string>& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

TEST_F(HunspellTest, SuggestionsFindTheIntendedWord) {
  std::ifstream in(std::string(QN_TEST_SOURCE_DIR) + "/tests/controls/data/misspellings.txt");
  ASSERT_TRUE(in) << "the misspelling list is missing";
  struct Tally {
    int cases = 0, ours = 0, theirs = 0, oursWhereTheirs = 0;
  } sounding, other;
  std::vector<std::pair<std::string, std::string>> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    cases.emplace_back(line.substr(0, space), line.substr(space + 1));
  }
  std::vector<std::string> wrongs;
  for (const auto& c : cases) wrongs.push_back(c.first);
  std::vector<hunspell_program::Answer> answers = Ask(wrongs);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& wrong = cases[i].first;
    const std::string& meant = cases[i].second;
    std::vector<std::string> ours = dictionary->Suggest(To437(wrong), 10);
    std::vector<std::string> theirs = answers[i].proposals;
    if (theirs.size() > 10) theirs.resize(10);
    // The search prunes by the phonetic code and the first letter: words
    // that keep both are the ones it aims at.
    bool aimed = wrong[0] == meant[0] && PhoneticCode(wrong, true) == PhoneticCode(meant, true);
    Tally& t = aimed ? sounding : other;
    ++t.cases;
    bool oursHit = Has(ours, meant), theirsHit = Has(theirs, Utf8(meant));
    t.ours += oursHit;
    t.theirs += theirsHit;
    t.oursWhereTheirs += oursHit && theirsHit;
    if (aimed && theirsHit && !oursHit) std::printf("missed: %s -> %s\n", wrong.c_str(), meant.c_str());
  }
  std::printf("same first letter and sound: %d cases, ours %d, hunspell %d\n", sounding.cases, sounding.ours,
              sounding.theirs);
  std::printf("others: %d cases, ours %d, hunspell %d\n", other.cases, other.ours, other.theirs);
  ASSERT_GT(sounding.cases, 100);
  EXPECT_GE(sounding.oursWhereTheirs * 100, 95 * sounding.theirs);
  // Misspellings of another first letter or sound are found by the words
  // one edit away.
  ASSERT_GT(other.cases, 50);
  EXPECT_GE(other.oursWhereTheirs * 100, 90 * other.theirs);
}

TEST_F(HunspellTest, WordsHunspellAcceptsInAnEnglishTextAreKnown) {
  const std::string text = ReadFile("/usr/share/common-licenses/GPL-3");
  if (text.empty()) GTEST_SKIP() << "/usr/share/common-licenses/GPL-3 is missing";
  // Accepted by hunspell, absent from the word list the dictionary is made
  // of (wamerican-large, SCOWL size 70), and why.
  const std::set<std::string> absent = {};
  TPCharBuffer buffer(text);
  std::vector<std::string> words;
  for (int n = 0; n < 5000; ++n) {
    std::string word = buffer.NextWord();
    if (word.empty()) break;
    // hunspell's pipe leaves a closing apostrophe out ("users'" is checked
    // as "users"), so those words are not compared.
    if (word.size() >= 2 && !buffer.AllDigits() && word.back() != '\'') words.push_back(word);
  }
  std::vector<std::string> words1252;
  for (const std::string& w : words) words1252.push_back(To1252(w));
  std::vector<hunspell_program::Answer> answers = Ask(words1252);
  int checked = 0;
  std::set<std::string> missing;
  for (size_t i = 0; i < words.size(); ++i) {
    if (!answers[i].known) continue;
    ++checked;
    if (!dictionary->IsKnownWord(words[i]) && !absent.count(words[i])) missing.insert(words[i]);
  }
  EXPECT_GT(checked, 3000);
  std::string list;
  for (const std::string& w : missing) list += w + " ";
  EXPECT_TRUE(missing.empty()) << list;
}

}  // namespace
