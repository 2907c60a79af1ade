// Proposals for a misspelt word, completions of a typed prefix, and the
// case matching that gives a proposal the user's capitalisation.
//
// Two searches walk a .dct trie depth-first. The phonetic one prunes every
// branch whose phonetic code can no longer match the word's, or that grows
// more than two letters past the word; the distance walk prunes every
// branch that has left two edits' reach of the word. A trie gives every
// node one parent, so a walk over a sound file visits each node at most
// once; a walk that visits more nodes than the file holds has met a cycle
// and raises TEDictionaryCorrupt instead of running on.
#include <algorithm>
#include <array>
#include <functional>
#include <unordered_set>
#include <vector>

#include "controls/code_pages.h"
#include "controls/spell_dictionary.h"

namespace {

// Phonetic codes by code page 1252 character; 0 for characters not listed.
const std::array<char, 256> kPhonetic = [] {
  std::array<char, 256> t{};
  auto set = [&t](const char* chars, char code) {
    for (const char* p = chars; *p; ++p) t[static_cast<unsigned char>(*p)] = code;
  };
  set("AEIOUWY", '0');
  set("BFPV", '1');
  set("CGHJKQSXZ", '2');
  set("DT", '3');
  set("L", '4');
  set("MN", '5');
  set("R", '6');
  // The accented letters of code page 437 (0x80 to 0xA5 but 0x9B to 0x9E),
  // listed as they read in code page 1252.
  const char* accented437 = "\x80\x87";  // C cedilla, c cedilla
  for (const char* p = accented437; *p; ++p) t[CharTo1252(static_cast<unsigned char>(*p))] = '2';
  for (int c = 0x81; c <= 0xA3; ++c) {
    if (c == 0x87 || (c >= 0x9B && c <= 0x9F)) continue;
    t[CharTo1252(static_cast<unsigned char>(c))] = '0';
  }
  t[CharTo1252(0x9F)] = '1';  // f with hook
  t[CharTo1252(0xA4)] = '5';  // n tilde
  t[CharTo1252(0xA5)] = '5';
  // The letters the dictionaries hold beyond those: o-stroke is a vowel like
  // o-umlaut, the sharp s sounds as s.
  t[0xF8] = '0';
  t[0xD8] = '0';
  t[0xDF] = '2';
  return t;
}();

// Capitals in code page 437.
const std::array<uint8_t, 256> kCapital = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 'A');
  const std::pair<uint8_t, uint8_t> pairs[] = {
      {0x81, 0x9A}, {0x82, 0x90}, {0x83, 'A'}, {0x84, 0x8E}, {0x85, 'A'}, {0x86, 0x8F},
      {0x87, 0x80}, {0x88, 'E'},  {0x89, 'E'}, {0x8A, 'E'},  {0x8B, 'I'}, {0x8C, 'I'},
      {0x8D, 'I'},  {0x91, 0x92}, {0x93, 'O'}, {0x94, 0x99}, {0x95, 'O'}, {0x96, 'U'},
      {0x98, 'Y'},  {0xA0, 'A'},  {0xA1, 'I'}, {0xA2, 'O'},  {0xA3, 'U'}, {0xA4, 0xA5},
      {0x9B, 0x9D}};  // o stroke
  for (auto [from, to] : pairs) t[from] = to;
  return t;
}();

char UpperAZ(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The common-run procedure on s1[a1..b1] and s2[a2..b2] (1-based,
// inclusive). Characters are compared within the whole strings, as the
// bounds the procedure moves may point past a range's end; a position past
// a string's end never matches.
void CommonRuns(std::string_view s1, int a1, int b1, std::string_view s2, int a2, int b2, int& m) {
  if (a1 == b1 || a2 == b2) return;
  auto at = [](std::string_view s, int i) -> int {
    return i >= 1 && i <= static_cast<int>(s.size()) ? static_cast<unsigned char>(s[i - 1]) : -1;
  };
  int l1 = b1, l2 = b2, best = 0, i0 = 0, j0 = 0;
  int i = a1 - 1;
  while (i < l1) {
    ++i;
    int j = a2 - 1;
    while (j < l2) {
      ++j;
      int c = at(s1, i);
      if (c >= 0 && c == at(s2, j)) {
        int k = 0;
        while (j + k <= l2 && i + k <= l1 && at(s1, i + k) >= 0 && at(s1, i + k) == at(s2, j + k)) ++k;
        if (k > best) {
          best = k;
          i0 = i;
          j0 = j;
          l1 = b1 - best - 1;
          l2 = b2 - best - 1;
          i += k;
        }
        j += k;
      }
    }
  }
  if (best > 0) {
    m += 2 * best;
    CommonRuns(s1, a1, i0 - 1, s2, a2, j0 - 1, m);
    CommonRuns(s1, i0 + best, b1, s2, j0 + best, b2, m);
  }
}

std::string Cut50(std::string_view s) { return std::string(s.substr(0, std::min(s.size(), kMaxWordLength))); }

bool CodeFits(const std::string& code, const std::string& target) {
  return code.size() <= target.size() && target.compare(0, code.size(), code) == 0;
}

void Charge(uint64_t& budget) {
  if (budget == 0) throw TEDictionaryCorrupt(SDictionaryCorrupt);
  --budget;
}

// The base letter ('a' to 'z') of a code page 437 letter, accented or not,
// small or capital; 0 for anything else.
const std::array<char, 256> kBase = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    unsigned char b = CharTo1252(static_cast<unsigned char>(c));
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (b >= 0xC0 && b <= 0xDE && b != 0xD7) b = static_cast<unsigned char>(b + 0x20);
    const char* folded = "aaaaaaaceeeeiiiidnooooo/ouuuuyty";  // 0xE0 to 0xFF
    if (b >= 0xE0) b = static_cast<unsigned char>(folded[b - 0xE0]);
    if (b >= 'a' && b <= 'z') t[c] = static_cast<char>(b);
  }
  return t;
}();

// The weighted distance that ranks proposals, in quarters of an edit. A
// slip of the keyboard costs a whole edit; the misspellings of a word
// heard rather than seen cost less, so that a proposal that sounds like the
// word ranks before one that merely looks like it:
constexpr int kEdit = 4;    // a letter dropped, added or changed
constexpr int kSwap = 3;    // two neighbours swapped
constexpr int kVowel = 3;   // one vowel for another
constexpr int kSound = 2;   // c/k/s, s/z, ph/f, ck/k, ck/c, x/ks, ie/ei, a
                            // letter doubled or undoubled
constexpr int kAccent = 1;  // a letter with another accent or none
// The walk finds every word within two edits of the typed one, or within
// one of a word of one letter (two edits of a letter are any short word).
int ReachFor(std::string_view w) { return w.size() > 1 ? 2 * kEdit : kEdit; }

bool IsVowel(char base) { return base != 0 && std::string_view("aeiouy").find(base) != std::string_view::npos; }

// ChangeCost(a, b): the cost of the candidate's letter a standing where the
// word has b; a table, as the walk asks it for every cell of every row.
const std::vector<uint8_t> kChangeCost = [] {
  std::vector<uint8_t> t(256 * 256);
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      char x = kBase[a], y = kBase[b];
      int cost = kEdit;
      if (a == b) {
        cost = 0;
      } else if (x != 0 && y != 0) {
        if (x > y) std::swap(x, y);
        if (x == y)
          cost = kAccent;
        else if (IsVowel(x) && IsVowel(y))
          cost = kVowel;
        else if ((x == 'c' && (y == 'k' || y == 's')) || (x == 's' && y == 'z'))
          cost = kSound;
      }
      t[a * 256 + b] = static_cast<uint8_t>(cost);
    }
  return t;
}();

int ChangeCost(char a, char b) { return kChangeCost[static_cast<unsigned char>(a) * 256 + static_cast<unsigned char>(b)]; }

// One row of the weighted distance between the candidate path (a trie path
// or a whole word) and the word w: row[j] is the cost of turning w's first
// j letters into path. back and twoBack are the rows of path's two shorter
// prefixes (twoBack null when path has one letter); each row has
// w.size() + 1 entries. Every step that changes the length costs kSound or
// more, so a cell whose prefixes differ in length by more than band letters
// costs more than band * kSound: such cells are set to kFar, not computed.
// The result is exact for every cell up to band * kSound.
constexpr int kFar = 1 << 20;

// The cost of dropping w's letter j (1-based): less when it doubles the one
// before.
int DropCost(std::string_view w, size_t j) { return j >= 2 && w[j - 1] == w[j - 2] ? kSound : kEdit; }

// The row of the empty path: every letter of w dropped.
std::vector<int> FirstRow(std::string_view w) {
  std::vector<int> row(w.size() + 1);
  for (size_t j = 1; j <= w.size(); ++j) row[j] = row[j - 1] + DropCost(w, j);
  return row;
}

void DistanceRow(std::string_view w, std::string_view path, const std::vector<int>& back,
                 const std::vector<int>* twoBack, std::vector<int>& row, size_t band) {
  const size_t i = path.size(), n = w.size();
  const char c = path[i - 1];
  const int added = i >= 2 && path[i - 2] == c ? kSound : kEdit;
  row[0] = back[0] + added;
  const size_t low = i > band + 1 ? i - band : 1, high = std::min(n, i + band);
  for (size_t j = 1; j < low && j <= n; ++j) row[j] = kFar;
  for (size_t j = std::max(high + 1, low); j <= n; ++j) row[j] = kFar;
  for (size_t j = low; j <= high; ++j) {
    int v = std::min({back[j] + added, row[j - 1] + DropCost(w, j), back[j - 1] + ChangeCost(c, w[j - 1])});
    if (twoBack && j >= 2 && c == w[j - 2] && path[i - 2] == w[j - 1]) {
      bool ie = (c == 'e' && w[j - 2] == 'e' && w[j - 1] == 'i') || (c == 'i' && w[j - 1] == 'e');
      v = std::min(v, (*twoBack)[j - 2] + (ie ? kSound : kSwap));
    }
    // Spellings of one sound that differ in length: ph/f, ck/k, ck/c,
    // ks/x, each in both directions.
    if (twoBack) {
      const char b = path[i - 2];
      if ((b == 'p' && c == 'h' && w[j - 1] == 'f') || (b == 'c' && c == 'k' && (w[j - 1] == 'k' || w[j - 1] == 'c')) ||
          (b == 'k' && c == 's' && w[j - 1] == 'x'))
        v = std::min(v, (*twoBack)[j - 1] + kSound);
    }
    if (j >= 2) {
      const char y = w[j - 2], z = w[j - 1];
      if ((c == 'f' && y == 'p' && z == 'h') || ((c == 'k' || c == 'c') && y == 'c' && z == 'k') ||
          (c == 'x' && y == 'k' && z == 's'))
        v = std::min(v, back[j - 2] + kSound);
    }
    row[j] = v;
  }
}

// The weighted distance between w and a whole candidate.
int SoundDistance(std::string_view w, std::string_view candidate) {
  const size_t n = w.size();
  std::vector<int> twoBack(n + 1), back = FirstRow(w), row(n + 1);
  for (size_t i = 1; i <= candidate.size(); ++i) {
    DistanceRow(w, candidate.substr(0, i), back, i >= 2 ? &twoBack : nullptr, row, n + candidate.size());
    std::swap(twoBack, back);
    std::swap(back, row);
  }
  return back[n];
}

// The words of one .dct within reach of w (w itself excepted), with their
// distance, in trie order. The walk keeps the distance rows of the path and
// goes no deeper once neither the last row nor, through a two-letter step,
// the one before can lead back within reach: it visits only the paths that
// stay close to w, never the whole dictionary.
void WordsWithinReach(TDCTFile& file, std::string_view w, int reach, std::vector<std::pair<std::string, int>>& out) {
  const size_t n = w.size();
  if (n == 0 || n >= kMaxWordLength) return;
  uint64_t budget = file.NodeCount();
  std::string path;
  // rows[d] is the row of the path's first d letters.
  std::vector<std::vector<int>> rows(kMaxWordLength + 1, std::vector<int>(n + 1));
  rows[0] = FirstRow(w);
  std::vector<int> least(kMaxWordLength + 1);
  least[0] = 0;
  std::function<void(uint32_t)> walk = [&](uint32_t start) {
    const size_t d = path.size() + 1;
    const std::vector<int>& back = rows[d - 1];
    const std::vector<int>* twoBack = d >= 2 ? &rows[d - 2] : nullptr;
    std::vector<int>& row = rows[d];
    for (uint32_t number = start;; ++number) {
      Charge(budget);
      uint32_t node = file.ReadNode(number);
      path.push_back(static_cast<char>(NodeLetter(node)));
      DistanceRow(w, path, back, twoBack, row, static_cast<size_t>(reach / kSound));
      if (NodeEndOfWord(node) && row[n] <= reach && path != w) out.emplace_back(path, row[n]);
      least[d] = *std::min_element(row.begin(), row.end());
      bool reachable = least[d] <= reach || least[d - 1] + kSound <= reach;
      if (reachable && NodeChild(node) != 0 && d < kMaxWordLength) walk(NodeChild(node));
      path.pop_back();
      if (NodeLastSibling(node)) return;
    }
  };
  walk(1);
}

// Capitals in code page 1252, which has one for every small letter but the
// sharp s.
char Capital1252(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 'a' + 'A');
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 0x20);
  switch (b) {
    case 0x9A: return '\x8A';
    case 0x9C: return '\x8C';
    case 0x9E: return '\x8E';
    case 0xFF: return '\x9F';
    default: return c;
  }
}

}  // namespace

std::string PhoneticCode(std::string_view word437, bool pad) {
  std::string w = To1252(Cut50(word437));
  for (char& c : w) c = UpperAZ(c);
  std::string code;
  if (!w.empty()) {
    code += w[0];
    for (size_t i = 1; i < w.size(); ++i) {
      char c = kPhonetic[static_cast<unsigned char>(w[i])];
      if (c == '0') continue;
      if (code.size() >= 2 && c == code.back()) continue;
      code += c;
    }
  }
  if (code.size() > 4) code.resize(4);
  if (pad)
    while (code.size() < 4) code += '0';
  return code;
}

int16_t Similarity(std::string_view s1, std::string_view s2) {
  std::string a = Cut50(s1), b = Cut50(s2);
  if (a.empty() && b.empty()) return 0;
  int m = 0;
  CommonRuns(a, 1, static_cast<int>(a.size()), b, 1, static_cast<int>(b.size()), m);
  return static_cast<int16_t>(100 * m / static_cast<int>(a.size() + b.size()));
}

uint8_t CapitalOf(uint8_t c437) { return kCapital[c437]; }

namespace {

enum class Casing { Lower, FirstCapital, AllCapitals };

// How reference (code page 437) is written: capitals when it holds no small
// letter (a non-letter counts as a capital), else as its first letter is. A
// capital after a small letter is a slip of the shift key: "ePöbel" and
// "uWrfspeer" are no words in capitals.
Casing CasingOf(std::string_view reference) {
  if (reference.empty()) return Casing::Lower;
  bool small = false;
  for (char c : reference) small = small || CapitalOf(static_cast<uint8_t>(c)) != static_cast<uint8_t>(c);
  if (!small) return Casing::AllCapitals;
  uint8_t first = static_cast<uint8_t>(reference[0]);
  return CapitalOf(first) == first ? Casing::FirstCapital : Casing::Lower;
}

// The casing a proposal takes: the reference's, unless the dictionary
// marks the word and the reference is not in capitals.
Casing CasingFor(std::string_view reference, uint8_t mark) {
  Casing casing = CasingOf(reference);
  if (casing == Casing::AllCapitals || mark == kDctNoMark) return casing;
  return mark == kDctCapitalsMark ? Casing::AllCapitals : Casing::FirstCapital;
}

}  // namespace

std::string MatchCase(std::string_view proposal, std::string_view reference) {
  std::string s(proposal);
  if (reference.empty() || s.empty()) return s;
  Casing casing = CasingOf(reference);
  if (casing == Casing::AllCapitals) {
    for (char& c : s) c = static_cast<char>(CapitalOf(static_cast<uint8_t>(c)));
    return s;
  }
  s = LowerAZ(s);
  if (casing == Casing::FirstCapital) s[0] = static_cast<char>(CapitalOf(static_cast<uint8_t>(s[0])));
  return s;
}

std::string MatchCaseTo1252(std::string_view proposal, std::string_view reference, uint8_t mark) {
  if (reference.empty() || proposal.empty()) return To1252(proposal);
  Casing casing = CasingFor(reference, mark);
  std::string s = To1252(casing == Casing::AllCapitals ? std::string(proposal) : LowerAZ(proposal));
  if (casing == Casing::AllCapitals)
    for (char& c : s) c = Capital1252(c);
  else if (casing == Casing::FirstCapital)
    s[0] = Capital1252(s[0]);
  return s;
}

// ---- TSuggestList ----

void TSuggestList::AddRanked(std::string_view word, std::string candidate) {
  int16_t score = Similarity(word, candidate);
  for (TLinkedListNode* p = Head(); p; p = p->Next) {
    if (static_cast<TSuggestion*>(p)->Score < score) {
      InsertBefore(new TSuggestion(std::move(candidate), score), p);
      if (Count() > Maximum) Delete(Tail());
      return;
    }
  }
  if (Count() < Maximum) Append(new TSuggestion(std::move(candidate), score));
}

void TSuggestList::SearchFile(TDCTFile& file, std::string_view word) {
  if (word.empty() || Maximum == 0) return;
  Shortest = static_cast<int16_t>(word.size()) - 2;
  Longest = static_cast<int16_t>(word.size()) + 2;
  uint8_t first = static_cast<uint8_t>(word[0]);
  uint32_t node = file.FindSibling(1, first);
  if (NodeLetter(node) != first || NodeChild(node) == 0) return;
  uint64_t budget = file.NodeCount();
  std::function<void(uint32_t, const std::string&)> walk = [&](uint32_t start, const std::string& path) {
    for (uint32_t n = start;; ++n) {
      Charge(budget);
      uint32_t current = file.ReadNode(n);
      std::string candidate = path + static_cast<char>(NodeLetter(current));
      if (static_cast<int>(candidate.size()) <= Longest && CodeFits(PhoneticCode(candidate, false), Target)) {
        if (NodeEndOfWord(current) && static_cast<int>(candidate.size()) >= Shortest)
          AddRanked(word, candidate);
        if (NodeChild(current) != 0) walk(NodeChild(current), candidate);
      }
      if (NodeLastSibling(current)) return;
    }
  };
  walk(NodeChild(node), std::string(1, static_cast<char>(first)));
}

std::vector<std::string> TSuggestList::Words() const {
  std::vector<std::string> words;
  for (TLinkedListNode* p = Head(); p; p = p->Next) words.push_back(static_cast<TSuggestion*>(p)->Word);
  return words;
}

// ---- TDictionary's proposals ----

std::vector<std::string> TDictionary::SplitSuggestions(std::string_view w, uint8_t maximum) {
  std::vector<std::string> result;
  if (maximum == 0) return result;
  for (size_t k = 1; k < w.size(); ++k) {
    std::string_view left = w.substr(0, k), right = w.substr(k);
    if (IsKnownWord(left) && IsKnownWord(right)) {
      result.push_back(std::string(left) + " " + std::string(right));
      if (result.size() >= maximum) break;
    }
  }
  return result;
}

// The proposals are the splits, the sound-alike candidates of the phonetic
// search and every word within two edits (which the phonetic search misses
// when the first letter is the wrong one or an edit changes the sound),
// ranked:
//   1. by their weighted distance from the word (see kEdit);
//   2. at equal distance, whole words before splits;
//   3. then by similarity score, then in the order found (splits, the
//      phonetic search's list, the walk's words in trie order).
// A split costs an edit and a quarter: the space, ranked behind the words
// one edit away, as word lists hold many short words that join into a
// misspelling by chance ("camp lee" for "camplee"). A part without a vowel ("t eh" for
// "teh", "in pt" for "inpt") costs another: such parts stand in word lists
// as letter names and abbreviations, not as words one writes. A part of one
// letter ("mode e" for "modee") costs half of one more, so that it ranks
// behind every word one edit away: a word list holds every letter as a
// word, and a stray letter at either end of a word is a slip, not a word.
std::vector<std::string> TDictionary::Suggest(std::string_view word, uint8_t maximum) {
  std::string kept = Cut50(word);
  std::string w = LowerWord(kept);
  std::vector<std::string> result;
  if (maximum == 0 || w.empty()) return result;

  struct Proposal {
    std::string word;
    int cost;
    bool split;
    int score;
    size_t order;
  };
  std::vector<Proposal> proposals;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string candidate, int cost, bool split) {
    if (!seen.insert(candidate).second) return;
    proposals.push_back({candidate, cost, split, Similarity(w, candidate), proposals.size()});
  };

  auto noVowel = [](std::string_view part) {
    for (char letter : part) {
      unsigned char c = static_cast<unsigned char>(UpperAZ(static_cast<char>(CharTo1252(static_cast<unsigned char>(letter)))));
      if (kPhonetic[c] == '0') return false;
    }
    return true;
  };
  for (std::string& split : SplitSuggestions(w, kMaxWordLength)) {
    size_t space = split.find(' ');
    std::string_view left = std::string_view(split).substr(0, space), right = std::string_view(split).substr(space + 1);
    int cost = kEdit + 1;
    if (noVowel(left) || noVowel(right)) cost += kEdit;
    if (left.size() == 1 || right.size() == 1) cost += kEdit / 2;
    add(std::move(split), cost, true);
  }
  std::string target = PhoneticCode(w, true);
  target[0] = UpperAZ(w[0]);
  TSuggestList list(maximum, target);
  for (TLinkedListNode* p = files_.Head(); p; p = p->Next) list.SearchFile(*static_cast<TDCTFile*>(p), w);
  for (const std::string& user : userWords_)
    if (CodeFits(PhoneticCode(user, false), target)) list.AddRanked(w, user);
  for (std::string& s : list.Words()) add(s, SoundDistance(w, s), false);
  std::vector<std::pair<std::string, int>> near;
  for (TLinkedListNode* p = files_.Head(); p; p = p->Next) WordsWithinReach(*static_cast<TDCTFile*>(p), w, ReachFor(w), near);
  for (const std::string& user : userWords_) {
    int cost = SoundDistance(w, user);
    if (cost <= ReachFor(w) && user != w) near.emplace_back(user, cost);
  }
  for (auto& [s, cost] : near) add(std::move(s), cost, false);

  std::stable_sort(proposals.begin(), proposals.end(), [](const Proposal& a, const Proposal& b) {
    if (a.cost != b.cost) return a.cost < b.cost;
    if (a.split != b.split) return !a.split;
    if (a.score != b.score) return a.score > b.score;
    return a.order < b.order;
  });
  const std::string typed = To1252(kept);
  for (const Proposal& p : proposals) {
    if (result.size() == maximum) break;
    std::string shown = MatchCaseTo1252(p.word, kept, p.split ? kDctNoMark : CaseMark(p.word));
    // A proposal that reads as the word typed offers nothing.
    if (shown != typed) result.push_back(std::move(shown));
  }
  return result;
}

std::vector<std::string> TDictionary::Complete(std::string_view prefix, uint8_t maximum) {
  std::vector<std::string> result;
  std::string p437 = To437(Cut50(prefix));
  std::string p = LowerWord(p437);
  TDCTFile* file = FirstFile();
  if (!file || p.empty() || maximum == 0) return result;
  uint32_t current = 1;
  for (char c : p) {
    uint8_t letter = static_cast<uint8_t>(c);
    uint32_t node = file->FindSibling(current, letter);
    if (NodeLetter(node) != letter) return result;
    current = NodeChild(node);
    if (current == 0) return result;
  }
  uint64_t budget = file->NodeCount();
  std::function<void(uint32_t, const std::string&)> walk = [&](uint32_t start, const std::string& below) {
    for (uint32_t n = start;; ++n) {
      if (result.size() >= maximum) return;
      Charge(budget);
      uint32_t node = file->ReadNode(n);
      std::string letters = below + static_cast<char>(NodeLetter(node));
      if (NodeEndOfWord(node)) result.push_back(p437 + letters);
      // Words are at most 50 letters: a deeper chain is no word of ours.
      if (NodeChild(node) != 0 && p.size() + letters.size() < kMaxWordLength)
        walk(NodeChild(node), letters);
      if (NodeLastSibling(node)) return;
    }
  };
  walk(current, std::string());
  for (std::string& s : result) s = MatchCaseTo1252(s, p437);
  return result;
}
