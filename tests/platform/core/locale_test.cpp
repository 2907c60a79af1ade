#include "platform/core/locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

namespace {

const LCID kGerman = 0x0407, kSwedish = 0x041D, kNorwegian = 0x0414, kSpanishTraditional = 0x040A,
           kSpanishModern = 0x0C0A, kFrench = 0x040C;

int Cmp(LCID lcid, std::string_view a, std::string_view b, unsigned flags = SORT_STRINGSORT) {
  return CompareStringLocale(lcid, flags, a, b);
}

// The words sorted under the locale.
std::vector<std::string> Sorted(LCID lcid, std::vector<std::string> words) {
  std::stable_sort(words.begin(), words.end(),
                   [lcid](const std::string& a, const std::string& b) { return Cmp(lcid, a, b) < 0; });
  return words;
}

}  // namespace

TEST(Locale, KnowsTheSuitesLocalesOnly) {
  for (LCID id : {0x0409u, 0x0809u, 0x0413u, 0x040Cu, 0x0407u, 0x0421u, 0x0410u, 0x0414u, 0x040Au,
                  0x0C0Au, 0x041Du}) {
    EXPECT_TRUE(IsValidLocale(id)) << std::hex << id;
    ASSERT_NE(FindLocaleInfo(id), nullptr);
    const TLocaleInfo& info = *FindLocaleInfo(id);
    for (const std::string& name : info.LongMonthNames) EXPECT_FALSE(name.empty());
    for (const std::string& name : info.ShortDayNames) EXPECT_FALSE(name.empty());
    EXPECT_EQ(info.DecimalSeparator.size(), 1u);
  }
  for (LCID id : {0x0000u, 0x0419u, 0x10407u, 0x0007u}) EXPECT_FALSE(IsValidLocale(id)) << std::hex << id;
  TFormatSettings fs = UnitedStatesFormatSettings();
  EXPECT_FALSE(GetLocaleFormatSettings(0x0419, fs));
  EXPECT_EQ(fs, UnitedStatesFormatSettings());
}

TEST(Locale, BuildsFormatSettingsFromTheItems) {
  TFormatSettings de;
  ASSERT_TRUE(GetLocaleFormatSettings(kGerman, de));
  EXPECT_EQ(de.DecimalSeparator, ',');
  EXPECT_EQ(de.ThousandSeparator, '.');
  EXPECT_EQ(de.DateSeparator, '.');
  EXPECT_EQ(de.ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(de.CurrencyString, "\x80");
  EXPECT_EQ(de.ShortTimeFormat, "hh:mm");        // leading zero, 24-hour clock
  EXPECT_EQ(de.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(de.LongMonthNames[2], "M\xE4rz");
  EXPECT_EQ(de.LongDayNames[0], "Sonntag");

  TFormatSettings us;
  ASSERT_TRUE(GetLocaleFormatSettings(kLocaleEnglishUS, us));
  EXPECT_EQ(us, UnitedStatesFormatSettings());

  TFormatSettings fr;
  ASSERT_TRUE(GetLocaleFormatSettings(kFrench, fr));
  EXPECT_EQ(fr.LongMonthNames[1], "f\xE9vrier");
  EXPECT_EQ(fr.ThousandSeparator, '\xA0');
}

TEST(Locale, StringSortOrdersLettersAcrossCase) {
  for (LCID id : {kLocaleEnglishUS, kGerman}) {
    EXPECT_LT(Cmp(id, "a", "B"), 0);
    EXPECT_LT(Cmp(id, "B", "c"), 0);
    EXPECT_LT(Cmp(id, "a", "A"), 0);  // lower case first
    EXPECT_LT(Cmp(id, "A", "b"), 0);
    EXPECT_LT(Cmp(id, "abc", "abcd"), 0);
    EXPECT_LT(Cmp(id, "9", "a"), 0);
    EXPECT_LT(Cmp(id, "-", "0"), 0);  // punctuation sorts, before digits
    EXPECT_EQ(Cmp(id, "abc", "ABC", SORT_STRINGSORT | NORM_IGNORECASE), 0);
    EXPECT_EQ(Cmp(id, "\xE9t\xE9", "\xC9T\xC9", SORT_STRINGSORT | NORM_IGNORECASE), 0);
    EXPECT_NE(Cmp(id, "\xE9t\xE9", "ete", SORT_STRINGSORT | NORM_IGNORECASE), 0);
    EXPECT_EQ(Cmp(id, "same", "same"), 0);
  }
  // Accents weigh less than letters: accented words sit by their base word.
  EXPECT_EQ(Sorted(kGerman, {"Zug", "\xC4pfel", "Apfel", "Bach", "apfel", "\xE4pfel", "Ofen", "\xD6l"}),
            (std::vector<std::string>{"apfel", "Apfel", "\xE4pfel", "\xC4pfel", "Bach", "Ofen", "\xD6l",
                                      "Zug"}));
  EXPECT_EQ(Sorted(kFrench, {"cote", "c\xF4t\xE9", "c\xF4te", "cot\xE9", "coter"}),
            (std::vector<std::string>{"cote", "cot\xE9", "c\xF4te", "c\xF4t\xE9", "coter"}));
  // Ligatures and sharp s expand at the letter level.
  EXPECT_LT(Cmp(kGerman, "\xE6", "af"), 0);
  EXPECT_GT(Cmp(kGerman, "\xE6", "ad"), 0);
  EXPECT_LT(Cmp(kGerman, "Stra\xDF" "e", "Strasse!"), 0);
  EXPECT_GT(Cmp(kGerman, "Stra\xDF" "e", "Strasd"), 0);
}

TEST(Locale, NationalLettersAndContractions) {
  // Swedish: a-ring, a-diaeresis, o-diaeresis after z.
  EXPECT_EQ(Sorted(kSwedish, {"\xF6l", "zon", "\xE5r", "\xE4ng", "alm"}),
            (std::vector<std::string>{"alm", "zon", "\xE5r", "\xE4ng", "\xF6l"}));
  EXPECT_LT(Cmp(kGerman, "\xE4ng", "zon"), 0);
  // Norwegian: ae, o-slash, a-ring after z.
  EXPECT_EQ(Sorted(kNorwegian, {"\xE5l", "\xF8l", "\xE6re", "zulu"}),
            (std::vector<std::string>{"zulu", "\xE6re", "\xF8l", "\xE5l"}));
  // Traditional Spanish: ch after c, ll after l; modern Spanish: not.
  EXPECT_GT(Cmp(kSpanishTraditional, "chico", "cuna"), 0);
  EXPECT_GT(Cmp(kSpanishTraditional, "llave", "luz"), 0);
  EXPECT_LT(Cmp(kSpanishModern, "chico", "cuna"), 0);
  EXPECT_LT(Cmp(kSpanishModern, "llave", "luz"), 0);
  // Both Spanish sorts: n-tilde is a letter after n.
  for (LCID id : {kSpanishTraditional, kSpanishModern}) EXPECT_GT(Cmp(id, "\xF1" "a", "nz"), 0);
  EXPECT_LT(Cmp(kGerman, "\xF1" "a", "nz"), 0);
}

TEST(Locale, WordSortAndIgnoredBytes) {
  // String sort: the hyphen is a character; word sort: it weighs least.
  EXPECT_LT(Cmp(kLocaleEnglishUS, "a-c", "ab"), 0);
  EXPECT_GT(Cmp(kLocaleEnglishUS, "a-c", "ab", 0), 0);
  EXPECT_NE(Cmp(kLocaleEnglishUS, "co-op", "coop", 0), 0);
  // NUL and control bytes weigh nothing: zero-padded keys equal their text.
  EXPECT_EQ(Cmp(kGerman, std::string_view("ab\0\0", 4), "ab"), 0);
  EXPECT_EQ(Cmp(kGerman, "a\x01" "b", "ab"), 0);
  EXPECT_EQ(CompareCharLocale(kGerman, '\x01', '\x02'), 0);
  EXPECT_LT(CompareCharLocale(kGerman, 'a', '\xE4'), 0);
  EXPECT_LT(CompareCharLocale(kGerman, '\xE4', 'b'), 0);
  // An unknown locale compares as United States English.
  EXPECT_LT(Cmp(0x0419, "a", "B"), 0);
  EXPECT_EQ(LocaleUpperCase(kGerman, "stra\xDF" "e \xE4"), "STRA\xDF" "E \xC4");
  EXPECT_EQ(LocaleLowerCase(kSwedish, "\xC5\xC4\xD6"), "\xE5\xE4\xF6");
}

namespace {

// Keys that stress every step of the comparison: accents, case, ligatures
// and sharp s, contractions, punctuation (word sort's hyphen and
// apostrophe), control bytes that weigh nothing, empty keys and equal
// prefixes of differing length.
const std::vector<std::string>& TrickyKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k = {
        "", " ", "a", "A", "\xE1", "\xC1", "\xE4", "\xC4", "\xE5", "ab", "aB", "Ab", "a b", "a-b", "a'b", "a-",
        "-a", "'a", "ab-", "abc", "abcd", "abc\x01", "a\x01" "bc", "\x01", "\x7F", "ae", "\xE6", "\xC6", "af",
        "ad", "ss", "\xDF", "sz", "Stra\xDF" "e", "Strasse", "strasse", "ch", "cha", "ci", "cz", "c", "d", "ll",
        "lla", "lm", "lz", "L\xB7l", "l\xB7l", "ll\xB7", "n", "\xF1", "nz", "o", "\xF6", "\xF8", "oe", "\x9C",
        "z", "Z", "zz", "\xFE", "th", "0", "9", "10", "1-0", "!", "~", "\xA0", "\xAD", "co-op", "coop", "co'op",
        "M\xFCller", "Mueller", "Muller", "M\xFC" "ller-L\xFC" "denscheidt", "\xE9t\xE9", "\xC9T\xC9", "ete",
        "\xFF", "y", "\xFD"};
    // Short strings over the bytes above, from a fixed sequence, so that
    // every pair of them meets at each position.
    const std::string alphabet = "aAbB-' c\x01h\xE4\xE6\xDF" "Ll\xB7sz\xF1n";
    uint32_t x = 12345;
    for (int i = 0; i < 150; ++i) {
      x = x * 1103515245u + 12345u;
      std::string s;
      for (uint32_t len = (x >> 16) % 6; len > 0; --len) {
        x = x * 1103515245u + 12345u;
        s += alphabet[(x >> 16) % alphabet.size()];
      }
      k.push_back(s);
    }
    return k;
  }();
  return keys;
}

// The signs of the comparison of every ordered pair of the keys, hashed.
uint64_t OrderFingerprint(LCID lcid, unsigned flags) {
  const std::vector<std::string>& keys = TrickyKeys();
  uint64_t h = 14695981039346656037ull;
  for (const std::string& a : keys) {
    for (const std::string& b : keys) {
      h ^= static_cast<uint64_t>(Cmp(lcid, a, b, flags) + 1);
      h *= 1099511628211ull;
    }
  }
  return h;
}

}  // namespace

// Index files store keys in the order of this comparison: a faster way to
// compare must give every pair of keys the sign it had, in every locale and
// mode. The fingerprints were taken from the comparison that weighed every
// element of both texts for each call.
TEST(Locale, ComparisonKeepsTheOrderStoredInIndexFiles) {
  struct TCase {
    LCID Id;
    uint64_t StringSort, WordSort, IgnoreCase;
  };
  const TCase cases[] = {
      {0x0409, 4976370123236822446ull, 3719299773999753346ull, 1531191685767639544ull},
      {0x0809, 4976370123236822446ull, 3719299773999753346ull, 1531191685767639544ull},
      {0x0413, 4976370123236822446ull, 3719299773999753346ull, 1531191685767639544ull},
      {0x040C, 4976370123236822446ull, 3719299773999753346ull, 1531191685767639544ull},
      {0x0407, 4976370123236822446ull, 3719299773999753346ull, 1531191685767639544ull},
      {0x0421, 4976370123236822446ull, 3719299773999753346ull, 1531191685767639544ull},
      {0x0410, 4976370123236822446ull, 3719299773999753346ull, 1531191685767639544ull},
      {0x0414, 1599906157840650998ull, 12573053627477034066ull, 13084246549944681628ull},
      {0x040A, 1852717871716753326ull, 14463496049469602530ull, 6372237399480907020ull},
      {0x0C0A, 14457488478848132306ull, 11177525606781903174ull, 2086202965595815628ull},
      {0x041D, 18361539349449108518ull, 2212536281824122846ull, 15360268460468346480ull},
      {0x0419, 4976370123236822446ull, 3719299773999753346ull, 1531191685767639544ull},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(OrderFingerprint(c.Id, SORT_STRINGSORT), c.StringSort) << std::hex << c.Id;
    EXPECT_EQ(OrderFingerprint(c.Id, 0), c.WordSort) << std::hex << c.Id;
    EXPECT_EQ(OrderFingerprint(c.Id, SORT_STRINGSORT | NORM_IGNORECASE), c.IgnoreCase) << std::hex << c.Id;
  }
  // The order itself, readable, for the engine's usual locale.
  std::vector<std::string> words = {"Stra\xDF" "e", "strasse", "a-b", "ab", "Ab", "\xE4", "a", "",
                                    "abc\x01", "abc", "\xE6", "af", "co-op", "coop", "L\xB7l", "ll"};
  EXPECT_EQ(Sorted(kLocaleEnglishUS, words),
            (std::vector<std::string>{"", "a", "\xE4", "a-b", "ab", "Ab", "abc\x01", "abc", "\xE6", "af", "co-op",
                                      "coop", "ll", "L\xB7l", "strasse", "Stra\xDF" "e"}));
}

// A key's text field: the text ends at its first NUL (what lies behind it
// does not count) or at the field's end, and compares as the text alone.
TEST(Locale, BoundedTextsCompareAsTheirText) {
  for (LCID id : {kLocaleEnglishUS, kSpanishTraditional}) {
    for (unsigned flags : {0u + SORT_STRINGSORT, 0u, 0u + SORT_STRINGSORT + NORM_IGNORECASE}) {
      for (const std::string& a : TrickyKeys()) {
        for (const std::string& b : TrickyKeys()) {
          for (auto [limit, behind] : {std::pair<size_t, const char*>{2, "\x01a"}, {5, "\x01a"}, {64, "\x01a"},
                                       {64, "aa"}}) {
            // Behind each NUL, bytes that would sort first or last.
            const std::string fa = a + std::string(1, '\0') + "zz" + std::string(64, '\xFF');
            const std::string fb = b + std::string(1, '\0') + behind + std::string(64, '\0');
            const std::string ta = a.substr(0, std::min(limit, a.find('\0'))),
                              tb = b.substr(0, std::min(limit, b.find('\0')));
            ASSERT_EQ(CompareStringLocaleBounded(id, flags, fa.data(), fb.data(), limit), Cmp(id, ta, tb, flags))
                << std::hex << id << " " << flags << " [" << a << "] [" << b << "] " << std::dec << limit;
            // As fields of the limit's width, which are read whole.
            if (flags == SORT_STRINGSORT)
              ASSERT_EQ(CompareCollatedFields(LocaleCollation(id), fa.data(), fb.data(), limit), Cmp(id, ta, tb, flags))
                  << std::hex << id << " [" << a << "] [" << b << "] " << std::dec << limit;
          }
        }
      }
    }
  }
}

namespace {

// Words of the lists the spell dictionaries are built from, in code page
// 1252 (words with letters it lacks are left out): runs of neighbours from
// each list, which share long prefixes as names do, taken at fixed places.
std::vector<std::string> DictionaryWords() {
  std::vector<std::string> words;
  for (const char* list : {"/usr/share/dict/american-english-large", "/usr/share/dict/french",
                           "/usr/share/dict/ngerman", "/usr/share/dict/spanish", "/usr/share/dict/swedish",
                           "/usr/share/dict/bokmaal"}) {
    std::ifstream in(list, std::ios::binary);
    EXPECT_TRUE(in) << list << " is missing (the Makefile's word list packages)";
    std::string line;
    for (size_t number = 0; std::getline(in, line); ++number) {
      if (number % 2999 >= 12) continue;
      std::string latin;
      bool ok = true;
      for (size_t i = 0; ok && i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x80) {
          latin += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < line.size()) {
          latin += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(line[++i]) & 0x3F));
        } else {
          ok = false;
        }
      }
      if (ok) words.push_back(latin);
    }
  }
  return words;
}

// Pairs that meet each way the comparison can end: words and their
// neighbours, prefixes of each other, case and accent variants, hyphens and
// apostrophes (word sort passes over them), the bytes contractions join
// (ll, ch, l with a middle dot, aa and a with an accent), ligatures and
// sharp s that weigh as two letters, control bytes that weigh nothing and
// texts that end at a NUL. The variants come from a fixed sequence.
std::vector<std::pair<std::string, std::string>> ComparedPairs() {
  const std::vector<std::string> words = DictionaryWords();
  std::vector<std::pair<std::string, std::string>> pairs;
  uint32_t x = 20261217;
  auto next = [&x](uint32_t below) {
    x = x * 1103515245u + 12345u;
    return (x >> 16) % below;
  };
  const std::string inserts[] = {"-", "'", "l", "L", "ll", "Ll", "ch", "Ch", "l\xB7", "a", "A", "aa", "A\xE5",
                                 "\xE4", "\xE6", "\xDF", "\x9C", "\x01", "e", "\xE9", "\xC9", "z", "\xFE"};
  auto variant = [&](std::string w) {
    if (w.empty()) return std::string(1, static_cast<char>('a' + next(26)));
    const size_t at = next(static_cast<uint32_t>(w.size()) + 1);
    switch (next(6)) {
      case 0:  // a letter's case
        if (at < w.size() && std::isalpha(static_cast<unsigned char>(w[at]))) w[at] = static_cast<char>(w[at] ^ 0x20);
        return w;
      case 1: {  // a letter's accent
        static const std::string plain = "aeiouncAEIOUNC",
                                 accented = "\xE4\xE9\xEE\xF6\xFC\xF1\xE7\xC5\xC9\xCE\xD6\xDC\xD1\xC7";
        if (at < w.size()) {
          const size_t p = plain.find(w[at]), q = accented.find(w[at]);
          if (p != std::string::npos) w[at] = accented[p];
          else if (q != std::string::npos) w[at] = plain[q];
        }
        return w;
      }
      case 2:
        return w.substr(0, at);
      case 3:
        return w.insert(at, inserts[next(std::size(inserts))]);
      case 4:
        return w + inserts[next(std::size(inserts))] + w.substr(0, at);
      default:
        return w.substr(0, at) + std::string(1, '\0') + w.substr(at);
    }
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (i + 1 < words.size()) pairs.emplace_back(w, words[i + 1]);
    if (i + 5 < words.size()) pairs.emplace_back(words[i + 5], w);
    const std::string v = variant(w);
    pairs.emplace_back(w, v);
    pairs.emplace_back(variant(v), w);
    pairs.emplace_back(v, variant(w.substr(0, w.size() / 2)));
  }
  return pairs;
}

}  // namespace

// The comparison decides most pairs of texts early, by their first primary
// weights that differ or by the end of one of them: in every locale and
// mode each pair gets the sign of the walk over every weight of both, as a
// whole text and as a key's text field (NUL-padded to its width, or cut at
// it).
TEST(Locale, ShortcutsAnswerAsTheWalkOverEveryWeight) {
  const std::vector<std::pair<std::string, std::string>> pairs = ComparedPairs();
  ASSERT_GT(pairs.size(), 10000u);
  // United States English shares its collation with most locales; the
  // others have contractions of their own.
  for (LCID id : {kLocaleEnglishUS, kNorwegian, kSpanishTraditional, kSpanishModern, kSwedish}) {
    for (unsigned flags : {0u + SORT_STRINGSORT, 0u, 0u + SORT_STRINGSORT + NORM_IGNORECASE, 0u + NORM_IGNORECASE}) {
      for (const auto& [a, b] : pairs) {
        ASSERT_EQ(CompareStringLocale(id, flags, a, b), CompareStringLocaleByWeights(id, flags, a, b))
            << std::hex << id << " " << flags << " [" << a << "] [" << b << "]";
        for (size_t width : {size_t{6}, size_t{40}}) {
          const std::string ta = a.substr(0, std::min(width, a.find('\0'))),
                            tb = b.substr(0, std::min(width, b.find('\0')));
          const std::string fa = ta + std::string(width + 1 - ta.size(), '\0'),
                            fb = tb + std::string(width + 1 - tb.size(), '\0');
          ASSERT_EQ(CompareStringLocaleBounded(id, flags, fa.data(), fb.data(), width),
                    CompareStringLocaleByWeights(id, flags, ta, tb))
              << std::hex << id << " " << flags << " [" << a << "] [" << b << "] " << std::dec << width;
          if (flags == SORT_STRINGSORT)
            ASSERT_EQ(CompareCollatedFields(LocaleCollation(id), fa.data(), fb.data(), width),
                      CompareStringLocaleByWeights(id, flags, ta, tb))
                << std::hex << id << " [" << a << "] [" << b << "] " << std::dec << width;
        }
      }
    }
  }
}
