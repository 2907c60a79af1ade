// Proposals for a misspelt word, completions of a typed prefix, and the
// case matching that gives a proposal the user's capitalisation.
//
// The candidate search walks a .dct trie depth-first and prunes every branch
// whose phonetic code can no longer match the word's, or that grows more
// than two letters past the word. A trie gives every node one parent, so a
// walk over a sound file visits each node at most once; a walk that visits
// more nodes than the file holds has met a cycle and raises
// TEDictionaryCorrupt instead of running on.
#include <algorithm>
#include <array>
#include <functional>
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

// The number of single edits (a letter dropped, added or changed, or two
// neighbouring letters swapped) that turn a into b; each letter takes part
// in at most one swap.
int EditDistance(std::string_view a, std::string_view b) {
  const size_t n = b.size();
  std::vector<int> twoBack(n + 1), back(n + 1), row(n + 1);
  for (size_t j = 0; j <= n; ++j) back[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= n; ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({back[j] + 1, row[j - 1] + 1, back[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], twoBack[j - 2] + 1);
    }
    std::swap(twoBack, back);
    std::swap(back, row);
  }
  return back[n];
}

// Whether b is a with two neighbouring letters swapped.
bool IsSwap(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
}

// The words of one .dct within one edit of w (w itself excepted), in trie
// order. The walk keeps the edit-distance row of the path against w and
// goes no deeper once every entry of it exceeds one, so it visits only the
// paths that stay close to w: a few thousand nodes, never the dictionary.
void WordsOneEditAway(TDCTFile& file, std::string_view w, std::vector<std::string>& out) {
  const size_t n = w.size();
  if (n == 0 || n >= kMaxWordLength) return;
  uint64_t budget = file.NodeCount();
  std::string path;
  std::vector<int> first(n + 1);
  for (size_t j = 0; j <= n; ++j) first[j] = static_cast<int>(j);
  std::function<void(uint32_t, const std::vector<int>&, const std::vector<int>*)> walk =
      [&](uint32_t start, const std::vector<int>& back, const std::vector<int>* twoBack) {
        std::vector<int> row(n + 1);
        for (uint32_t number = start;; ++number) {
          Charge(budget);
          uint32_t node = file.ReadNode(number);
          char c = static_cast<char>(NodeLetter(node));
          path.push_back(c);
          const size_t i = path.size();
          row[0] = static_cast<int>(i);
          int least = row[0];
          for (size_t j = 1; j <= n; ++j) {
            int cost = w[j - 1] == c ? 0 : 1;
            row[j] = std::min({back[j] + 1, row[j - 1] + 1, back[j - 1] + cost});
            if (twoBack && j > 1 && c == w[j - 2] && path[i - 2] == w[j - 1])
              row[j] = std::min(row[j], (*twoBack)[j - 2] + 1);
            least = std::min(least, row[j]);
          }
          if (NodeEndOfWord(node) && row[n] == 1) out.push_back(path);
          if (least <= 1 && NodeChild(node) != 0 && i <= n) walk(NodeChild(node), row, &back);
          path.pop_back();
          if (NodeLastSibling(node)) return;
        }
      };
  walk(1, first, nullptr);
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

std::string MatchCase(std::string_view proposal, std::string_view reference) {
  std::string s(proposal);
  if (reference.empty() || s.empty()) return s;
  uint8_t b = static_cast<uint8_t>(reference.size() > 1 ? reference[1] : reference[0]);
  if (CapitalOf(b) == b) {
    for (char& c : s) c = static_cast<char>(CapitalOf(static_cast<uint8_t>(c)));
    return s;
  }
  s = LowerAZ(s);
  uint8_t first = static_cast<uint8_t>(reference[0]);
  if (CapitalOf(first) == first) s[0] = static_cast<char>(CapitalOf(static_cast<uint8_t>(s[0])));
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

// The proposals are the splits and the sound-alike candidates of the
// phonetic search, joined by every word one edit away (which the phonetic
// search misses when the first letter is the wrong one or a swap changes
// the sound), and ranked:
//   1. by the number of edits from the word (a split costs one: the space);
//   2. at equal edits, splits first, then two swapped letters, then the
//      rest (swaps are the commonest slip of the keyboard);
//   3. then by similarity score, then in the order found (splits, the
//      phonetic search's list, the one-edit words in trie order).
// A split with a part that has no vowel ("t eh" for "teh", "in pt" for
// "inpt") counts one edit more: such parts stand in word lists as letter
// names and abbreviations, not as words one writes, while the short words
// of the languages (a, i, y, o, e, u, and their accented forms, "at", "en")
// hold a vowel.
std::vector<std::string> TDictionary::Suggest(std::string_view word, uint8_t maximum) {
  std::string kept = Cut50(word);
  std::string w = LowerWord(kept);
  std::vector<std::string> result;
  if (maximum == 0 || w.empty()) return result;

  struct Proposal {
    std::string word;
    int edits;
    int kind;  // 0 split, 1 swap, 2 other
    int score;
    size_t order;
  };
  std::vector<Proposal> proposals;
  auto add = [&](std::string candidate, bool split) {
    for (const Proposal& p : proposals)
      if (p.word == candidate) return;
    int edits = EditDistance(w, candidate);
    if (split) {
      size_t space = candidate.find(' ');
      auto noVowel = [](std::string_view part) {
        for (char letter : part) {
          unsigned char c = static_cast<unsigned char>(UpperAZ(static_cast<char>(CharTo1252(static_cast<unsigned char>(letter)))));
          if (kPhonetic[c] == '0') return false;
        }
        return true;
      };
      if (noVowel(std::string_view(candidate).substr(0, space)) || noVowel(std::string_view(candidate).substr(space + 1)))
        ++edits;
    }
    int kind = split ? 0 : IsSwap(w, candidate) ? 1 : 2;
    proposals.push_back({candidate, edits, kind, Similarity(w, candidate), proposals.size()});
  };

  for (std::string& split : SplitSuggestions(w, maximum)) add(std::move(split), true);
  std::string target = PhoneticCode(w, true);
  target[0] = UpperAZ(w[0]);
  TSuggestList list(maximum, target);
  for (TLinkedListNode* p = files_.Head(); p; p = p->Next) list.SearchFile(*static_cast<TDCTFile*>(p), w);
  for (const std::string& user : userWords_)
    if (CodeFits(PhoneticCode(user, false), target)) list.AddRanked(w, user);
  for (std::string& s : list.Words()) add(std::move(s), false);
  std::vector<std::string> near;
  for (TLinkedListNode* p = files_.Head(); p; p = p->Next) WordsOneEditAway(*static_cast<TDCTFile*>(p), w, near);
  for (const std::string& user : userWords_)
    if (EditDistance(w, user) == 1) near.push_back(user);
  for (std::string& s : near) add(std::move(s), false);

  std::stable_sort(proposals.begin(), proposals.end(), [](const Proposal& a, const Proposal& b) {
    if (a.edits != b.edits) return a.edits < b.edits;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.score != b.score) return a.score > b.score;
    return a.order < b.order;
  });
  for (const Proposal& p : proposals) {
    if (result.size() == maximum) break;
    // The capital map is one of code page 437: apply it to the proposal
    // and the user's word both in 437, then convert.
    result.push_back(To1252(MatchCase(p.word, kept)));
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
  for (std::string& s : result) s = To1252(MatchCase(s, p437));
  return result;
}
