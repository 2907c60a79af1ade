// mkdct: turns a word list into a spell dictionary (.dct; layout in
// controls/spell_dictionary.h).
//
//   mkdct [--hunspell-dic] <word list> <output .dct>
//
// One word per line; CR LF, LF and a lone CR all end a line. Each line is
// read as UTF-8, or as ISO-8859-1 when that line is not valid UTF-8, so a
// stray byte costs at most its own word (with --hunspell-dic: a hunspell
// .dic file, whose first line is a count and whose words may carry
// "/flags"). The system's converter takes each word to code page 1252, the
// program's own 1252 -> 437 table to the dictionary's letters, and the
// letters are lowered as lookups lower them (LowerWord). Dropped: words with
// a character 1252 or the checker's word characters lack, words ending in
// "'s" (the lookup drops that ending), words over 50 characters, duplicates.
//
// A list from which no word can be kept (empty, blank lines only, UTF-16,
// one line too long) is refused with a message and exit code 1, and nothing
// is written: a dictionary without words is one the reader rejects.
//
// Siblings are written in byte order, each group followed by its members'
// subtrees, so that the letters of one word lie close together in the file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "controls/AbsBuff.h"
#include "controls/code_pages.h"
#include "controls/spell_dictionary.h"
#include "platform/core/exceptions.h"
#include "platform/os/text_convert.h"

namespace {

// Why lines were not taken, for the closing line and for a refusal.
struct Dropped {
  size_t blank = 0, tooLong = 0, notInCodePage = 0, notLetters = 0, possessive = 0, duplicates = 0;
  size_t Total() const { return tooLong + notInCodePage + notLetters + possessive + duplicates; }
};

std::string Describe(const Dropped& d) {
  std::string out;
  auto add = [&out](size_t n, const char* what) {
    if (n == 0) return;
    if (!out.empty()) out += ", ";
    out += std::to_string(n) + " " + what;
  };
  add(d.blank, "blank");
  add(d.tooLong, "over 50 characters");
  add(d.notInCodePage, "with characters code page 1252 lacks");
  add(d.notLetters, "with characters no word holds");
  add(d.possessive, "ending in 's");
  add(d.duplicates, "duplicates");
  return out.empty() ? "none" : out;
}

// A kept word (lowered) and the case mark of the forms the list gives it.
struct Word {
  std::string text;
  uint8_t mark = kDctNoMark;
  bool operator<(const Word& other) const {
    return text != other.text ? text < other.text : mark < other.mark;
  }
};

// The case a form of a word is written in: kDctCapitalMark for a capital
// first letter and small ones after it, kDctCapitalsMark for capitals only
// (two letters at least), else none (small letters, or mixed as in
// "iPhone", which the typed word's case serves better).
uint8_t CaseMarkOf(const std::string& form, const std::string& lowered) {
  if (form == lowered) return kDctNoMark;
  if (form.compare(1, std::string::npos, lowered, 1, std::string::npos) == 0) return kDctCapitalMark;
  size_t letters = 0;
  for (size_t i = 0; i < form.size(); ++i) {
    const uint8_t capital = CapitalOf(static_cast<uint8_t>(lowered[i]));
    if (static_cast<uint8_t>(form[i]) != capital) return kDctNoMark;
    letters += capital != static_cast<uint8_t>(lowered[i]);
  }
  return letters >= 2 ? kDctCapitalsMark : kDctNoMark;
}

struct Node {
  uint8_t letter = 0;
  bool end = false;
  uint32_t firstChild = 0;  // index + 1 in the node array, 0: none
  uint32_t lastChild = 0;
  uint32_t nextSibling = 0;
  uint32_t number = 0;  // node number in the file
};

int Main(int argc, char** argv) {
  bool dic = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--hunspell-dic") == 0) {
    dic = true;
    ++arg;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: mkdct [--hunspell-dic] <word list> <output .dct>\n");
    return 2;
  }
  const char* input = argv[arg];
  const char* output = argv[arg + 1];
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mkdct: cannot read %s\n", input);
    return 1;
  }
  const std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) {
    std::fprintf(stderr, "mkdct: cannot read %s\n", input);
    return 1;
  }
  if (text.empty()) {
    std::fprintf(stderr, "mkdct: %s is empty: a word list holds one word per line; nothing written\n", input);
    return 1;
  }
  TextConverter fromUtf8("UTF-8", "CP1252"), fromLatin1("ISO-8859-1", "CP1252");
  if (!fromUtf8.Usable() || !fromLatin1.Usable()) {
    std::fprintf(stderr, "mkdct: the system cannot convert UTF-8 and ISO-8859-1 to CP1252\n");
    return 1;
  }

  std::vector<Word> words;
  Dropped dropped;
  size_t lines = 0;
  bool first = true;
  std::string w1252;
  std::string_view rest(text);
  // A UTF-8 byte order mark is no part of the first word.
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  while (!rest.empty()) {
    size_t end = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, end);
    if (end == std::string_view::npos) {
      rest = {};
    } else {
      const bool cr = rest[end] == '\r';
      rest.remove_prefix(end + 1);
      if (cr && !rest.empty() && rest[0] == '\n') rest.remove_prefix(1);
    }
    ++lines;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (dic) {
      if (first) {
        first = false;
        if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
          continue;
      }
      line = line.substr(0, line.find('/'));
    }
    if (line.empty()) {
      ++dropped.blank;
      continue;
    }
    // No word reaches 50 characters in any encoding once its bytes number
    // more than four times that: such a line is not decoded at all.
    if (line.size() > 4 * kMaxWordLength) {
      ++dropped.tooLong;
      continue;
    }
    TextConverter::Result r = fromUtf8.Convert(line, &w1252);
    if (r == TextConverter::kInvalidInput) r = fromLatin1.Convert(line, &w1252);
    if (r != TextConverter::kConverted) {
      ++dropped.notInCodePage;
      continue;
    }
    if (w1252.size() > kMaxWordLength) {
      ++dropped.tooLong;
      continue;
    }
    const std::string form = To437(w1252);
    std::string w = LowerWord(form);
    if (!std::all_of(w.begin(), w.end(), [](char c) { return IsSpellWordChar(static_cast<unsigned char>(c)); })) {
      ++dropped.notLetters;
      continue;
    }
    if (w.size() >= 2 && w.compare(w.size() - 2, 2, "'s") == 0) {
      ++dropped.possessive;
      continue;
    }
    const uint8_t mark = CaseMarkOf(form, w);
    words.push_back({std::move(w), mark});
  }
  // One entry a word: the mark stands only when no form of the word is
  // written in small letters (or mixed); a capital first letter wins over
  // all capitals ("Essen" and "ESSEN" give a noun).
  std::sort(words.begin(), words.end());
  size_t before = words.size();
  size_t kept = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    if (kept > 0 && words[kept - 1].text == words[i].text) {
      uint8_t& mark = words[kept - 1].mark;
      if (mark == kDctNoMark || words[i].mark == kDctNoMark) mark = kDctNoMark;
      else mark = std::min(mark, words[i].mark);
      continue;
    }
    if (kept != i) words[kept] = std::move(words[i]);
    ++kept;
  }
  words.resize(kept);
  dropped.duplicates = before - words.size();
  if (words.empty()) {
    bool utf16 = text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'));
    std::fprintf(stderr, "mkdct: %s: no word can be taken from its %zu line%s (%s)%s; nothing written\n", input,
                 lines, lines == 1 ? "" : "s", Describe(dropped).c_str(),
                 utf16 || text.find('\0') != std::string::npos
                     ? "; the list looks like UTF-16: save it as UTF-8"
                     : "");
    return 1;
  }

  // The trie: node 0 of the array is the root (not written).
  std::vector<Node> nodes(1);
  // The child of node current with that letter, made when missing; false
  // when the file could address no further node.
  auto child = [&](uint32_t& current, uint8_t letter) {
    uint32_t last = nodes[current].lastChild;
    // Words arrive sorted, so a child with this letter is the last one.
    if (last != 0 && nodes[last - 1].letter == letter) {
      current = last - 1;
      return true;
    }
    if (nodes.size() > kDctMaxNodes) return false;
    Node node;
    node.letter = letter;
    nodes.push_back(node);
    uint32_t index = static_cast<uint32_t>(nodes.size());  // index + 1
    if (last != 0) nodes[last - 1].nextSibling = index;
    else nodes[current].firstChild = index;
    nodes[current].lastChild = index;
    current = index - 1;
    return true;
  };
  for (const Word& entry : words) {
    uint32_t current = 0;
    bool room = true;
    for (char ch : entry.text) room = room && child(current, static_cast<uint8_t>(ch));
    if (room) nodes[current].end = true;
    // The mark is the first child of the word's last letter: the words that
    // go on from this one come after it in the sorted list.
    if (room && entry.mark != kDctNoMark) room = child(current, entry.mark);
    if (!room) {
      std::fprintf(stderr,
                   "mkdct: %s needs more than %u nodes, the most a dictionary can address; "
                   "use a smaller word list\n",
                   input, kDctMaxNodes);
      return 1;
    }
  }

  // Numbering: a group takes consecutive numbers, then each member's
  // subtree follows in order.
  uint32_t next = 1;
  std::vector<uint32_t> order;  // array index of node number n at n - 1
  order.reserve(nodes.size());
  auto numberGroup = [&](uint32_t first, auto& self) -> void {
    std::vector<uint32_t> members;
    for (uint32_t i = first; i != 0; i = nodes[i - 1].nextSibling) {
      nodes[i - 1].number = next++;
      order.push_back(i - 1);
      members.push_back(i - 1);
    }
    for (uint32_t m : members)
      if (nodes[m].firstChild != 0) self(nodes[m].firstChild, self);
  };
  if (nodes[0].firstChild != 0) numberGroup(nodes[0].firstChild, numberGroup);

  std::string out(kDctHeaderSize, '\0');
  std::memcpy(&out[1], kDctSignature, std::strlen(kDctSignature));
  out.reserve(kDctHeaderSize + 4 * order.size());
  for (uint32_t index : order) {
    const Node& n = nodes[index];
    uint32_t value = uint32_t(n.letter) << 24 | (n.nextSibling == 0 ? 1u << 23 : 0) |
                     (n.end ? 1u << 22 : 0) | (n.firstChild ? nodes[n.firstChild - 1].number : 0);
    for (int k = 0; k < 4; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
  }
  std::string temp = std::string(output) + ".part";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!file) {
      std::fprintf(stderr, "mkdct: cannot write %s\n", temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), output) != 0) {
    std::fprintf(stderr, "mkdct: cannot write %s\n", output);
    return 1;
  }
  std::printf("mkdct: %s: kept %zu words (%zu nodes); dropped: %s\n", output, words.size(), order.size(),
              Describe(dropped).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return RunTellingOutOfMemory("mkdct", [&] { return Main(argc, argv); });
}
