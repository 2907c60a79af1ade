// The English dictionary and the suggestions measured against hunspell with
// its en_US dictionary, as the peer a user would compare with.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/common/peer_unavailable.h"
#include "controls/AbsBuff.h"
#include "controls/code_pages.h"
#include "controls/spell_dictionary.h"
#include "spell_fixtures.h"

#ifdef QN_HAVE_HUNSPELL
#include <hunspell.hxx>
#endif

using namespace spell_fixtures;

namespace {

#ifdef QN_HAVE_HUNSPELL

const char* kAff = "/usr/share/hunspell/en_US.aff";
const char* kDic = "/usr/share/hunspell/en_US.dic";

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
    if (!FileExists(kAff) || !FileExists(kDic)) GTEST_SKIP() << "hunspell-en-us is not installed";
    if (!FileExists(DictDir() + "/english.dct")) QN_NOT_BUILT("english.dct was not built (wamerican-large missing)");
    peer = std::make_unique<Hunspell>(kAff, kDic);
    dictionary = std::make_unique<TDictionary>();
    ASSERT_TRUE(dictionary->OpenDictionary(DictDir() + "/english.dct"));
  }
  std::unique_ptr<Hunspell> peer;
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
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    std::string wrong = line.substr(0, space), meant = line.substr(space + 1);
    std::vector<std::string> ours = dictionary->Suggest(To437(wrong), 10);
    std::vector<std::string> theirs = peer->suggest(Utf8(wrong));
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
}

TEST_F(HunspellTest, WordsHunspellAcceptsInAnEnglishTextAreKnown) {
  const std::string text = ReadFile("/usr/share/common-licenses/GPL-3");
  if (text.empty()) GTEST_SKIP() << "/usr/share/common-licenses/GPL-3 is missing";
  // Accepted by hunspell, absent from the word list the dictionary is made
  // of (wamerican-large, SCOWL size 70), and why.
  const std::set<std::string> absent = {};
  TPCharBuffer buffer(text);
  int checked = 0;
  std::set<std::string> missing;
  for (int n = 0; n < 5000; ++n) {
    std::string word = buffer.NextWord();
    if (word.empty()) break;
    if (word.size() < 2 || buffer.AllDigits() || !peer->spell(Utf8(To1252(word)))) continue;
    ++checked;
    if (!dictionary->IsKnownWord(word) && !absent.count(word)) missing.insert(word);
  }
  EXPECT_GT(checked, 3000);
  std::string list;
  for (const std::string& w : missing) list += w + " ";
  EXPECT_TRUE(missing.empty()) << list;
}

#else

TEST(HunspellTest, NeedsHunspell) { GTEST_SKIP() << "libhunspell-dev is not installed: nothing to compare with"; }

#endif

}  // namespace
