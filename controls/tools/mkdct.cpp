// mkdct: turns a word list into a spell dictionary (.dct; layout in
// controls/spell_dictionary.h).
//
//   mkdct [--hunspell-dic] <word list> <output .dct>
//
// The list is read as UTF-8, or as ISO-8859-1 when it is not valid UTF-8;
// one word per line (with --hunspell-dic: a hunspell .dic file, whose first
// line is a count and whose words may carry "/flags"). Each word goes
// through the program's own 1252 -> 437 table and has its letters lowered;
// words with a character outside the checker's word characters, words
// ending in "'s" (the lookup drops that ending), words over 50 characters
// and duplicates are dropped. Siblings are written in byte order, each
// group followed by its members' subtrees, so that the letters of one word
// lie close together in the file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "controls/code_pages.h"
#include "controls/spell_dictionary.h"

namespace {

// Code page 1252's characters at 0x80 to 0x9F (0 where it has none).
const uint16_t k1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The 1252 byte of a code point, or -1 when 1252 has none.
int To1252Byte(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i)
    if (k1252High[i] == cp) return 0x80 + i;
  return -1;
}

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    if (extra == 9 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

// The line as 1252 bytes; false when a character has no 1252 counterpart.
bool LineTo1252(const std::string& line, bool utf8, std::string& out) {
  out.clear();
  for (size_t i = 0; i < line.size();) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (utf8 && c >= 0x80) {
      len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      for (size_t k = 1; k < len && i + k < line.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    }
    i += len;
    int b = To1252Byte(cp);
    if (b < 0) return false;
    out += static_cast<char>(b);
  }
  return true;
}

// Lowers A to Z and the accented capitals of code page 437.
unsigned char Lower437(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A' + 'a');
  switch (c) {
    case 0x80: return 0x87;
    case 0x8E: return 0x84;
    case 0x8F: return 0x86;
    case 0x90: return 0x82;
    case 0x92: return 0x91;
    case 0x99: return 0x94;
    case 0x9A: return 0x81;
    case 0xA5: return 0xA4;
    default: return c;
  }
}

bool WordChar(unsigned char c) {
  return c == '\'' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 0x80 && c <= 0xA5);
}

struct Node {
  uint8_t letter = 0;
  bool end = false;
  uint32_t firstChild = 0;  // index + 1 in the node array, 0: none
  uint32_t lastChild = 0;
  uint32_t nextSibling = 0;
  uint32_t number = 0;  // node number in the file
};

}  // namespace

int main(int argc, char** argv) {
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
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  const bool utf8 = ValidUtf8(text);

  std::vector<std::string> words;
  size_t dropped = 0;
  std::string line, w1252;
  std::istringstream stream(text);
  bool first = true;
  while (std::getline(stream, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (dic) {
      if (first) {
        first = false;
        if (!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit)) continue;
      }
      size_t slash = line.find('/');
      if (slash != std::string::npos) line.resize(slash);
    }
    if (line.empty()) continue;
    if (!LineTo1252(line, utf8, w1252)) {
      ++dropped;
      continue;
    }
    std::string w = To437(w1252);
    bool ok = w.size() <= kMaxWordLength;
    for (char& c : w) {
      c = static_cast<char>(Lower437(static_cast<unsigned char>(c)));
      if (!WordChar(static_cast<unsigned char>(c))) ok = false;
    }
    if (w.size() >= 2 && w.compare(w.size() - 2, 2, "'s") == 0) ok = false;
    if (!ok) {
      ++dropped;
      continue;
    }
    words.push_back(std::move(w));
  }
  std::sort(words.begin(), words.end());
  size_t before = words.size();
  words.erase(std::unique(words.begin(), words.end()), words.end());
  dropped += before - words.size();

  // The trie: node 0 of the array is the root (not written).
  std::vector<Node> nodes(1);
  for (const std::string& w : words) {
    uint32_t current = 0;
    for (char ch : w) {
      uint8_t letter = static_cast<uint8_t>(ch);
      uint32_t last = nodes[current].lastChild;
      // Words arrive sorted, so a child with this letter is the last one.
      if (last != 0 && nodes[last - 1].letter == letter) {
        current = last - 1;
        continue;
      }
      if (nodes.size() > kDctMaxNodes) {
        std::fprintf(stderr,
                     "mkdct: %s needs more than %u nodes, the most a dictionary can address; "
                     "use a smaller word list\n",
                     input, kDctMaxNodes);
        return 1;
      }
      Node node;
      node.letter = letter;
      nodes.push_back(node);
      uint32_t index = static_cast<uint32_t>(nodes.size());  // index + 1
      if (last != 0) nodes[last - 1].nextSibling = index;
      else nodes[current].firstChild = index;
      nodes[current].lastChild = index;
      current = index - 1;
    }
    nodes[current].end = true;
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
  std::printf("mkdct: %s: kept %zu words, dropped %zu (%zu nodes)\n", output, words.size(), dropped,
              order.size());
  return 0;
}
