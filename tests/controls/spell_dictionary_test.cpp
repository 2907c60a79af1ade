// The dictionary files: the tool's format, the header check, lookups, the
// user dictionary and the exclusion list, and hostile files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "controls/code_pages.h"
#include "controls/spell_dictionary.h"
#include "spell_fixtures.h"

using namespace spell_fixtures;

namespace {

const std::vector<std::string> kTwenty = {
    "cat",  "cats",  "catalog", "dog",    "Hello",   "world", "été",  "naïve",  "über",  "zebra",
    "a",    "lot",   "o'clock", "tea",    "the",     "then",  "than", "toe",    "2nd",   "Ærø"};

// Code page 437 text from 1252 text.
std::string W(const std::string& s1252) { return To437(s1252); }

class DictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.Path().empty());
    ASSERT_EQ(MakeDct(kTwenty, dct), 0) << ReadFile(dct + ".log");
  }
  TempDir dir;
  std::string dct = dir / "fixture.dct";
};

TEST_F(DictionaryTest, ToolWritesEveryKeptWordInByteOrder) {
  std::vector<std::string> expected;
  for (const char* w : {"cat", "cats", "catalog", "dog", "hello", "world", "\xE9t\xE9", "na\xEFve",
                        "\xFC" "ber", "zebra", "a", "lot", "o'clock", "tea", "the", "then", "than",
                        "toe", "2nd", "\xE6r\xF8"})
    expected.push_back(W(w));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(DecodeDct(dct), expected);
  // 63 letters, and a case mark each for "Hello" and "Ærø", which the list
  // gives only with a capital first letter.
  EXPECT_NE(ReadFile(dct + ".log").find("kept 20 words (67 nodes); dropped: none"), std::string::npos)
      << ReadFile(dct + ".log");
  TDCTFile file(dct);
  EXPECT_EQ(file.CaseMark("hello"), kDctCapitalMark);
  EXPECT_EQ(file.CaseMark(W("\xE6r\xF8")), kDctCapitalMark);
  EXPECT_EQ(file.CaseMark("cat"), kDctNoMark);
  EXPECT_EQ(file.CaseMark("hell"), kDctNoMark);  // no word
}

// The case a list gives a word, kept where no form of it is small.
TEST_F(DictionaryTest, ToolMarksWordsListedOnlyWithCapitals) {
  ASSERT_EQ(MakeDct({"Haus", "HAUS", "Essen", "essen", "NATO", "UNO", "iPhone", "Hausboot", "haust"}, dir / "case.dct"), 0);
  TDCTFile file(dir / "case.dct");
  struct Case {
    const char* word;
    uint8_t mark;
  } cases[] = {
      {"haus", kDctCapitalMark},  {"essen", kDctNoMark}, {"nato", kDctCapitalsMark}, {"uno", kDctCapitalsMark},
      {"iphone", kDctNoMark},     {"hausboot", kDctCapitalMark}, {"haust", kDctNoMark},
  };
  for (const Case& c : cases) EXPECT_EQ(file.CaseMark(c.word), c.mark) << c.word;
  EXPECT_EQ(DecodeDct(dir / "case.dct"),
            (std::vector<std::string>{"essen", "haus", "hausboot", "haust", "iphone", "nato", "uno"}));
}

TEST_F(DictionaryTest, ToolDropsWhatTheLookupCannotFind) {
  std::string log;
  ASSERT_EQ(MakeDct({"cat", "cat's", "Cat", "well-known", std::string(51, 'a'), std::string(50, 'b'),
                     "\xC5\x82\xC3\xB3" /* polish l-stroke: no 1252 counterpart */, "dog"},
                    dir / "drops.dct", &log),
            0);
  EXPECT_EQ(DecodeDct(dir / "drops.dct"), (std::vector<std::string>{std::string(50, 'b'), "cat", "dog"}));
  EXPECT_NE(log.find("kept 3 words (56 nodes); dropped: 1 over 50 characters, 1 with characters code page 1252 "
                     "lacks, 1 with characters no word holds, 1 ending in 's, 1 duplicates"),
            std::string::npos)
      << log;
}

// Each line is decoded by itself: a Latin-1 line among UTF-8 ones costs
// nothing, and every kind of line end ends a line.
TEST_F(DictionaryTest, ToolDecodesEachLineByItself) {
  struct Case {
    std::string list;
    std::vector<std::string> words;  // code page 1252
  } cases[] = {
      {"caf\xE9\nna\xEFve\n", {"caf\xE9", "na\xEFve"}},                      // Latin-1 throughout
      {"caf\xC3\xA9\nna\xEFve\nStra\xC3\x9F" "e\n", {"caf\xE9", "na\xEFve", "stra\xDF" "e"}},  // one stray byte
      {"\xEF\xBB\xBF" "cat\r\ndog\rfors\xC3\xB8plingen", {"cat", "dog", "fors\xF8plingen"}},  // BOM, CR LF, CR
  };
  for (const Case& c : cases) {
    WriteFile(dir / "list.txt", c.list);
    ASSERT_EQ(std::system((ToolPath() + " " + dir / "list.txt" + " " + dir / "list.dct >/dev/null").c_str()), 0);
    std::vector<std::string> expected;
    for (const std::string& w : c.words) expected.push_back(W(w));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(DecodeDct(dir / "list.dct"), expected) << c.list;
  }
}

// A list from which no word can be kept is refused with a message, a
// non-zero exit and no file: a dictionary without nodes is one the reader
// rejects at the first lookup.
TEST_F(DictionaryTest, ToolRefusesListsWithoutWords) {
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("cat\ndog\n")) utf16 += std::string{c, '\0'};
  struct Case {
    const char* what;
    std::string list;
    const char* message;
  } cases[] = {
      {"empty", "", "is empty"},
      {"CR LF only", "\r\n\r\n\r\n", "3 blank"},
      {"UTF-16", utf16, "looks like UTF-16"},
      {"one long line", std::string(1 << 20, 'a'), "1 over 50 characters"},
      {"no letters", "1+1\n#\n", "2 with characters no word holds"},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "bad.txt", c.list);
    const std::string out = dir / "bad.dct", log = dir / "bad.log";
    int rc = std::system((ToolPath() + " " + dir / "bad.txt" + " " + out + " >" + log + " 2>&1").c_str());
    EXPECT_NE(rc, 0) << c.what;
    EXPECT_NE(ReadFile(log).find(c.message), std::string::npos) << c.what << ": " << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("nothing written"), std::string::npos) << c.what;
    EXPECT_FALSE(FileExists(out)) << c.what;
  }
}

TEST_F(DictionaryTest, HeaderBytesOneToFiftyAreTheSignature) {
  const std::string good = ReadFile(dct);
  for (int offset = 0; offset < 83; ++offset) {
    std::string bytes = good;
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
    WriteFile(dir / "h.dct", bytes);
    bool corrupt = false;
    try {
      TDCTFile file(dir / "h.dct");
      EXPECT_TRUE(file.Contains("cat"));
    } catch (const TEDictionaryCorrupt& e) {
      corrupt = true;
      EXPECT_EQ(e.Message(), "Dictionary Corrupt.");
    }
    EXPECT_EQ(corrupt, offset >= 1 && offset <= 50) << "offset " << offset;
  }
  WriteFile(dir / "short.dct", good.substr(0, 40));
  EXPECT_THROW(TDCTFile(dir / "short.dct"), TEDictionaryCorrupt);
  try {
    TDCTFile missing(dir / "none.dct");
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Dictionary not found : " + dir / "none.dct");
  }
}

TEST_F(DictionaryTest, Lookups) {
  WriteFile(dir / "fixture.usr", "zebu\r\n");
  WriteFile(dir / "excl.txt", "WORLD\nzebu\n");
  TDictionary dictionary;
  ASSERT_TRUE(dictionary.OpenDictionary(dct));
  ASSERT_TRUE(dictionary.SetUserDictionary("fixture.usr"));
  ASSERT_TRUE(dictionary.SetExclusionList("excl.txt"));  // found beside the .dct
  struct Case {
    std::string word;
    bool known;
  } cases[] = {
      {"cat", true},
      {"cat's", true},
      {"'s", false},
      {"cata", false},  // a prefix whose last node is no word end
      {"Hello", true},
      {"hello", true},
      {"HELLO", true},
      {W("\xE9t\xE9"), true},
      {W("\xC9t\xE9"), true},  // 0x90, the capital, lowered to 0x82
      {"world", false},         // excluded beats the dictionary
      {"zebu", false},          // and the user list
      {"cats" + std::string(60, 's'), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dictionary.IsKnownWord(c.word), c.known) << c.word;
  EXPECT_FALSE(dictionary.AddUserWord("Cat"));
  EXPECT_FALSE(dictionary.UserWordsChanged());
  EXPECT_TRUE(dictionary.AddUserWord("Quillion"));
  EXPECT_TRUE(dictionary.IsKnownWord("quillion"));
  // A name that differs only in case opens the same file.
  EXPECT_TRUE(dictionary.OpenDictionary(dir / "FIXTURE.DCT"));
  EXPECT_FALSE(dictionary.OpenDictionary(dir / "missing.dct"));
}

// German, Nordic and French words as a text writes them: a capital first
// letter with an accent, the sharp s inside a word, the o-stroke.
TEST_F(DictionaryTest, AccentedCapitalsSharpSAndOStroke) {
  ASSERT_EQ(MakeDct({"über", "Äpfel", "été", "Öland", "Ångström", "Straße", "forsøplingen", "ærø", "Çà", "año",
                     "ÆBLE", "être", "Île", "ôter"},
                    dir / "letters.dct"),
            0);
  WriteFile(dir / "letters.usr", W("\xC4rger") + "\r\n");  // stored with its capital by an older version
  TDictionary dictionary;
  ASSERT_TRUE(dictionary.OpenDictionary(dir / "letters.dct"));
  ASSERT_TRUE(dictionary.SetUserDictionary("letters.usr"));
  struct Case {
    const char* word;  // code page 1252
    bool known;
  } cases[] = {
      {"\xDC" "ber", true},  {"\xDC" "BER", true},   {"\xC4pfel", true},  {"\xC9t\xE9", true},
      {"\xC9T\xC9", true},   {"\xD6land", true},     {"\xC5ngstr\xF6m", true}, {"Stra\xDF" "e", true},
      {"Fors\xF8plingen", true}, {"FORS\xD8PLINGEN", true}, {"\xC6r\xF8", true}, {"\xC7\xE0", true},
      {"A\xD1O", true},      {"\xE6" "ble", true},   {"\xE4rger", true},  {"\xC4RGER", true},
      // Capitals code page 437 lacks: looked up as their small letters.
      {"\xCAtre", true},      {"\xCELE", true},       {"\xD4ter", true},   {"etre", false},
      {"Stra", false},        {"forsoplingen", false}, {"uber", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dictionary.IsKnownWord(W(c.word)), c.known) << c.word;
  // Added words are stored as lookups lower them.
  EXPECT_TRUE(dictionary.AddUserWord(W("\xD8rsta")));
  EXPECT_TRUE(dictionary.IsKnownWord(W("\xF8rsta")));
  EXPECT_EQ(dictionary.UserWords(), (std::vector<std::string>{W("\xE4rger"), W("\xF8rsta")}));
  // The o-stroke keeps its letter through the dictionary layer and back.
  EXPECT_EQ(W("\xF8\xD8"), "\x9B\x9D");
  EXPECT_EQ(To1252("\x9B\x9D"), "\xF8\xD8");
}

TEST_F(DictionaryTest, OnlyOneDictionaryAtATime) {
  TDictionary first;
  EXPECT_TRUE(TDictionary::Exists());
  EXPECT_THROW(TDictionary second, TEDictionaryInUse);
}

TEST_F(DictionaryTest, UserDictionaryIsSortedLowerCaseCrLf) {
  {
    TDictionary dictionary;
    ASSERT_TRUE(dictionary.OpenDictionary(dct));
    EXPECT_FALSE(dictionary.SetUserDictionary("fixture.usr"));
    for (const char* w : {"Zulu", "alpha", "Mike", "alpha"}) dictionary.AddUserWord(w);
  }  // closing saves
  EXPECT_EQ(ReadFile(dir / "fixture.usr"), "alpha\r\nmike\r\nzulu\r\n");
}

TEST_F(DictionaryTest, ListFilesWithOddLinesLoad) {
  std::string odd = std::string("bin\x01\xFF\0ary", 10) + "\rcr only\r" + std::string(300, 'x') + "\nlast";
  WriteFile(dir / "fixture.usr", odd);
  WriteFile(dir / "excl.txt", odd);
  TDictionary dictionary;
  ASSERT_TRUE(dictionary.OpenDictionary(dct));
  ASSERT_TRUE(dictionary.SetUserDictionary("fixture.usr"));
  ASSERT_TRUE(dictionary.SetExclusionList(dir / "excl.txt"));
  for (const std::string& w : dictionary.UserWords()) EXPECT_LE(w.size(), 50u);
  EXPECT_TRUE(dictionary.UserWords().size() == 4u);
  EXPECT_FALSE(dictionary.IsKnownWord("last"));  // excluded
}

TEST_F(DictionaryTest, SavingKeepsWordsAnotherProcessAdded) {
  WriteFile(dir / "fixture.usr", "first\r\n");
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  // The other process starts before this one has a dictionary and waits
  // for the word to run its own load, add and save.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    char c;
    if (read(go[0], &c, 1) != 1) std::_Exit(2);
    TDictionary other;
    other.OpenDictionary(dct);
    other.SetUserDictionary("fixture.usr");
    other.AddUserWord("other");
    other.SaveUserDictionary();
    std::_Exit(0);
  }
  close(go[0]);
  TDictionary dictionary;
  ASSERT_TRUE(dictionary.OpenDictionary(dct));
  ASSERT_TRUE(dictionary.SetUserDictionary("fixture.usr"));
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(dictionary.AddUserWord("mine"));
  dictionary.SaveUserDictionary();
  EXPECT_EQ(ReadFile(dir / "fixture.usr"), "first\r\nmine\r\nother\r\n");
}

TEST_F(DictionaryTest, KilledWhileSavingLeavesAWholeFile) {
  // Each save writes many words, so that the kill falls inside one.
  WriteFile(dir / "fixture.usr", "old\r\n");
  int saving[2];
  ASSERT_EQ(pipe(saving), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(saving[0]);
    TDictionary dictionary;
    dictionary.OpenDictionary(dct);
    dictionary.SetUserDictionary("fixture.usr");
    for (int i = 0; i < 20000; ++i) dictionary.AddUserWord("word" + std::to_string(i));
    for (;;) {
      if (write(saving[1], "s", 1) != 1) std::_Exit(2);
      dictionary.SaveUserDictionary();
    }
  }
  close(saving[1]);
  char c;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(read(saving[0], &c, 1), 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(saving[0]);
  std::string after = ReadFile(dir / "fixture.usr");
  ASSERT_TRUE(after == "old\r\n" || (after.size() > 100000 && after.ends_with("word9999\r\n")))
      << after.size() << " bytes";
}

// Hostile node areas: each must end in "Dictionary Corrupt." or a clean
// answer, never a hang or a read outside the file.
TEST_F(DictionaryTest, HostileNodeAreas) {
  std::string header = ReadFile(dct).substr(0, 83);
  auto nodes = [&](std::vector<uint32_t> list) {
    std::string bytes = header;
    for (uint32_t v : list)
      for (int k = 0; k < 4; ++k) bytes += static_cast<char>(v >> (8 * k));
    return bytes;
  };
  const uint32_t L = 1u << 23, E = 1u << 22;
  auto letter = [](char c) { return uint32_t(static_cast<unsigned char>(c)) << 24; };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"child beyond the end", nodes({letter('c') | L | 9})},
      {"run without a last sibling", nodes({letter('a'), letter('b')})},
      {"child cycle", nodes({letter('c') | L | E | 1})},
      {"empty node area", header},
      {"truncated node", header + "\x01\x02"},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "bad.dct", c.bytes);
    TDictionary dictionary;
    try {
      ASSERT_TRUE(dictionary.OpenDictionary(dir / "bad.dct"));
      dictionary.IsKnownWord("cccccccc");
      dictionary.IsKnownWord("cat");
      dictionary.Suggest("ccc", 10);
      dictionary.Complete("c", 10);
    } catch (const TEDictionaryCorrupt& e) {
      EXPECT_EQ(e.Message(), "Dictionary Corrupt.") << c.name;
    }
  }
}

// Every built dictionary knows a sample of the words its tool kept.
TEST(BuiltDictionaries, KnowASampleOfTheirWords) {
  for (const char* name : {"dutch.dct", "english.dct", "french.dct", "german.dct", "indonesi.dct",
                           "italian.dct", "norwegia.dct", "spanish.dct", "swedish.dct"}) {
    std::string path = DictDir() + "/" + name;
    if (!FileExists(path)) {
      ADD_FAILURE() << path << " was not built (its word-list package is missing)";
      continue;
    }
    std::vector<std::string> words = DecodeDct(path);
    ASSERT_GT(words.size(), 10000u) << name;
    std::mt19937 random(25);
    std::shuffle(words.begin(), words.end(), random);
    words.resize(1000);
    TDictionary dictionary;
    ASSERT_TRUE(dictionary.OpenDictionary(path));
    for (const std::string& w : words) EXPECT_TRUE(dictionary.IsKnownWord(w)) << name << ": " << w;
  }
}

TEST(LinkedList, KeepsHeadTailAndCount) {
  TLinkedList list;
  auto* a = new TLinkedListNode;
  auto* b = new TLinkedListNode;
  auto* c = new TLinkedListNode;
  list.Append(b);
  list.InsertAtHead(a);
  list.InsertBefore(c, b);  // a c b
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Head(), a);
  EXPECT_EQ(list.Head()->Next, c);
  EXPECT_EQ(list.Tail(), b);
  list.Delete(b);
  EXPECT_EQ(list.Tail(), c);
  list.Unlink(a);
  EXPECT_EQ(list.Head(), c);
  EXPECT_EQ(list.Count(), 1);
  delete a;
  list.Clear();
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(list.Tail(), nullptr);
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
