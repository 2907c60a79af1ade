/*
 * Turns the text form of a string table into a map from number to Windows-1252 text, and converts
 * single cells both ways. Load reads the raw bytes and hands them to LoadFromText, which splits
 * lines, checks the number and passes the rest to UnescapeCell. That one reports faults as a
 * returned text, which LoadFromText raises with file name and line number.
 */
#include "platform/core/string_table.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/core/strings.h"

namespace {

// Decodes one UTF-8 sequence at text[i]; false for a malformed one.
bool NextCodePoint(std::string_view text, size_t& i, char32_t& cp) {
  // For E2 82 AC the lead byte gives 2, the next makes 0x82 and the last 0x20AC. The index i moves
  // only on success.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char first = byte(i);
  int extra;
  if (first < 0x80) {
    cp = first;
    extra = 0;
  } else if ((first & 0xE0) == 0xC0) {
    cp = first & 0x1F;
    extra = 1;
  } else if ((first & 0xF0) == 0xE0) {
    cp = first & 0x0F;
    extra = 2;
  } else if ((first & 0xF8) == 0xF0) {
    cp = first & 0x07;
    extra = 3;
  } else {
    return false;
  }
  // i + extra is the index of the sequence's last byte, so this catches one cut off by the end of
  // the text.
  if (i + static_cast<size_t>(extra) >= text.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    const unsigned char c = byte(i + static_cast<size_t>(k));
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms and surrogates are not characters.
  static const char32_t least[] = {0, 0x80, 0x800, 0x10000};
  // least is indexed by the number of continuation bytes: C0 80 decodes to 0, below 0x80, and is
  // refused.
  if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += static_cast<size_t>(extra) + 1;
  return true;
}

}  // namespace

std::string UnescapeCell(std::string_view utf8, std::string& ansi) {
  ansi.clear();
  size_t i = 0;
  while (i < utf8.size()) {
    // Testing single bytes is enough, since a backslash byte cannot occur inside a multi-byte
    // UTF-8 sequence.
    if (utf8[i] == '\\') {
      if (i + 1 >= utf8.size()) return "bad escape at the end of the text";
      switch (utf8[i + 1]) {
        case '\\': ansi += '\\'; break;
        case 't': ansi += '\t'; break;
        case 'n': ansi += '\n'; break;
        case 'r': ansi += '\r'; break;
        default: return std::string("bad escape \\") + utf8[i + 1];
      }
      i += 2;
      continue;
    }
    char32_t cp;
    if (!NextCodePoint(utf8, i, cp)) return "malformed UTF-8";
    char c;
    if (!UnicodeToAnsiChar(cp, c)) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "character U+%04X outside code page 1252",
                    static_cast<unsigned>(cp));
      return buffer;
    }
    ansi += c;
  }
  return {};
}

std::string EscapeCell(std::string_view ansi) {
  std::string out;
  for (char c : ansi) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  // Escaping comes first, on 1252 bytes; the escapes are ASCII and pass through the conversion
  // unchanged.
  return AnsiToUtf8(out);
}

bool TStringTable::Load(const std::string& fileName) {
  texts_.clear();
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return false;
  LoadFromText(bytes.str(), fileName);
  return true;
}

void TStringTable::LoadFromText(std::string_view utf8, const std::string& name) {
  texts_.clear();
  // Entries gather in a local map that replaces texts_ only after the last line, so an exception
  // leaves the table empty.
  std::map<uint32_t, std::string> texts;
  size_t start = 0;
  int lineNo = 0;
  while (start < utf8.size()) {
    size_t end = utf8.find('\n', start);
    // A last line without a line feed still counts; start then lies past the end and stops the
    // loop.
    if (end == std::string_view::npos) end = utf8.size();
    std::string_view line = utf8.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    const auto fail = [&](const std::string& why) {
      throw EStringTableError(name + ":" + std::to_string(lineNo) + ": " + why);
    };
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) fail("no tab after the number");
    const std::string_view number = line.substr(0, tab);
    // Five digits at most keep id below 100000, so the sum cannot overflow before the range check.
    if (number.empty() || number.size() > 5) fail("bad number");
    uint32_t id = 0;
    for (char c : number) {
      if (c < '0' || c > '9') fail("bad number");
      id = id * 10 + static_cast<uint32_t>(c - '0');
    }
    if (id > 65535) fail("number above 65535");
    std::string text;
    // Only the first tab separates, so further raw tabs belong to the text.
    const std::string error = UnescapeCell(line.substr(tab + 1), text);
    if (!error.empty()) fail(error);
    // Duplicates are judged by value: "7" and "007" clash.
    if (!texts.emplace(id, std::move(text)).second) fail("number " + std::to_string(id) + " given twice");
  }
  texts_ = std::move(texts);
}

bool TStringTable::Find(uint32_t id, std::string& text) const {
  auto it = texts_.find(id);
  if (it == texts_.end()) return false;
  text = it->second;
  return true;
}
