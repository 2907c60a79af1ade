#include "mail/codecs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>

#include "platform/core/event_pump.h"
#include "platform/core/strings.h"
#include "platform/os/large_pages.h"
#include "platform/os/text_charsets.h"

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHex[] = "0123456789ABCDEF";

// 0..63 letters, 64 "=", 255 anything else.
const std::array<uint8_t, 256>& Base64Table() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    t.fill(255);
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kBase64[i])] = static_cast<uint8_t>(i);
    t['='] = 64;
    return t;
  }();
  return table;
}

// The four letters of a group looked up at once: each table holds a
// letter's 6 bits at its place in the 24, and bits 24-31 set for anything
// that is no letter, so one test finds a group holding "=", a blank, a line
// end or an invalid character.
const std::array<std::array<uint32_t, 256>, 4>& DecodeTables() {
  static const std::array<std::array<uint32_t, 256>, 4> tables = [] {
    std::array<std::array<uint32_t, 256>, 4> d{};
    for (auto& table : d) table.fill(0xFF000000u);
    for (uint32_t i = 0; i < 64; ++i) {
      auto c = static_cast<uint8_t>(kBase64[i]);
      d[0][c] = i << 18;
      d[1][c] = i << 12;
      d[2][c] = i << 6;
      d[3][c] = i;
    }
    return d;
  }();
  return tables;
}

// The two letters of every 12 bits, so a group of three bytes takes two
// look-ups.
const std::array<std::array<char, 2>, 4096>& PairTable() {
  static const std::array<std::array<char, 2>, 4096> pairs = [] {
    std::array<std::array<char, 2>, 4096> p{};
    for (size_t i = 0; i < 4096; ++i) p[i] = {kBase64[i >> 6], kBase64[i & 63]};
    return p;
  }();
  return pairs;
}

char* PutGroup(uint32_t v, char* o) {
  o[0] = static_cast<char>(v >> 16);
  o[1] = static_cast<char>(v >> 8);
  o[2] = static_cast<char>(v);
  return o + 3;
}

// Groups of three bytes to four letters each.
void EncodeGroups(const uint8_t* s, size_t groups, char* o) {
  const auto& pairs = PairTable();
  for (size_t g = 0; g < groups; ++g, s += 3, o += 4) {
    uint32_t v = (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
    std::memcpy(o, pairs[v >> 12].data(), 2);
    std::memcpy(o + 2, pairs[v & 0xFFF].data(), 2);
  }
}

[[noreturn]] void InvalidCharacter() { throw EMessageParserError("Invalid Character"); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// HexValue of every byte, for loops that look one up per escape.
const auto kHexValues = [] {
  std::array<int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = static_cast<int8_t>(HexValue(static_cast<char>(c)));
  return t;
}();

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Unescapes one quoted-printable line (without its soft break) onto out.
void Unescape(std::string_view line, std::string& out) {
  size_t i = 0, n = line.size();
  while (i < n) {
    const char* eq = static_cast<const char*>(std::memchr(line.data() + i, '=', n - i));
    size_t stop = eq ? static_cast<size_t>(eq - line.data()) : n;
    out.append(line.data() + i, stop - i);
    i = stop;
    if (i >= n) break;
    int hi = i + 1 < n ? HexValue(line[i + 1]) : -1;
    int lo = i + 2 < n ? HexValue(line[i + 2]) : -1;
    if (hi >= 0 && lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 3;
    } else {
      out += '=';
      ++i;
    }
  }
}

// Escapes one paragraph (a line without its end) and splits it into lines
// of at most 76 characters joined by soft breaks.
void EncodeParagraph(std::string_view p, bool softEnd, TStrings* lines, std::string* text) {
  std::string e;
  e.reserve(p.size() + p.size() / 8 + 4);
  for (size_t i = 0; i < p.size(); ++i) {
    auto c = static_cast<uint8_t>(p[i]);
    bool last = i + 1 == p.size();
    if (c < 32 || c == '=' || c >= 127 || (c == ' ' && last && !softEnd)) {
      e += '=';
      e += kHex[c >> 4];
      e += kHex[c & 15];
    } else {
      e += static_cast<char>(c);
    }
  }
  auto emit = [&](std::string_view line) {
    if (lines) lines->Add(std::string(line));
    if (text) {
      text->append(line);
      text->append("\r\n");
    }
  };
  size_t start = 0;
  size_t limit = softEnd ? 75 : 76;  // the last line's room
  while (e.size() - start > limit) {
    size_t cut = std::string::npos;
    // Before the last space that leaves the line at 75 characters or less.
    for (size_t k = start + 75; k > start; --k)
      if (e[k] == ' ') {
        cut = k;
        break;
      }
    if (cut == std::string::npos) {
      cut = start + 75;
      if (e[cut - 1] == '=') cut -= 1;
      else if (e[cut - 2] == '=') cut -= 2;
    }
    std::string line = e.substr(start, cut - start);
    line += '=';
    emit(line);
    start = cut;
  }
  std::string line = e.substr(start);
  if (softEnd) line += '=';
  emit(line);
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t lastPump = 0;

// Splits text at CR LF, lone CR and lone LF; calls f for each line. A
// final line break adds no empty line.
template <typename F>
void ForEachLine(std::string_view text, F f) {
  size_t i = 0, n = text.size();
  while (i < n) {
    size_t j = i;
    while (j < n && text[j] != '\r' && text[j] != '\n') ++j;
    f(text.substr(i, j - i));
    if (j < n && text[j] == '\r' && j + 1 < n && text[j + 1] == '\n') ++j;
    i = j + 1;
  }
}

}  // namespace

void PumpNow() {
  lastPump = NowMs();
  EventPump().ProcessMessages();
}

void PumpSometimes() {
  if (NowMs() - lastPump >= 20) PumpNow();
}

uint8_t Base64Value(char c) {
  uint8_t v = Base64Table()[static_cast<uint8_t>(c)];
  if (v == 255) InvalidCharacter();
  return v == 64 ? 255 : v;
}

std::string Base64Decode(std::string_view text) {
  const auto& d = DecodeTables();
  // Line ends and blanks around the letters are the transport's, not data.
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  size_t pad = 0;
  while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  std::string_view body = text.substr(0, text.size() - pad);
  std::string out;
  out.resize(body.size() / 4 * 3 + 3);
  char* o = out.data();
  size_t i = 0, n = body.size();
  const auto* s = reinterpret_cast<const uint8_t*>(body.data());
  for (; i + 4 <= n; i += 4) {
    uint32_t v = d[0][s[i]] | d[1][s[i + 1]] | d[2][s[i + 2]] | d[3][s[i + 3]];
    if (v >> 24) InvalidCharacter();
    o = PutGroup(v, o);
  }
  size_t rest = n - i;
  if (rest > 0) {
    const auto& t = Base64Table();
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      uint8_t x = k < rest ? t[s[i + k]] : 0;
      if (x & 0xC0) InvalidCharacter();
      v = (v << 6) | x;
    }
    // Two letters carry one byte, three carry two; one letter carries none.
    size_t bytes = rest == 1 ? 0 : rest - 1;
    for (size_t k = 0; k < bytes; ++k) *o++ = static_cast<char>(v >> (16 - 8 * k));
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  TBase64Encoder encoder;
  encoder.Add(bytes, out);
  encoder.Finish(out);
  return out;
}

TBase64Encoder::TBase64Encoder(size_t lineLength, std::string_view lineEnd) : lineLength_(lineLength), lineEnd_(lineEnd) {}

char* TBase64Encoder::PutGroups(const uint8_t* s, size_t groups, char* o) {
  if (lineLength_ == 0) {
    EncodeGroups(s, groups, o);
    return o + groups * 4;
  }
  while (groups > 0) {
    size_t take = std::min(groups, (lineLength_ - column_) / 4);
    EncodeGroups(s, take, o);
    s += take * 3;
    o += take * 4;
    groups -= take;
    column_ += take * 4;
    if (column_ == lineLength_) {
      std::memcpy(o, lineEnd_.data(), lineEnd_.size());
      o += lineEnd_.size();
      column_ = 0;
    }
  }
  return o;
}

void TBase64Encoder::Add(std::string_view bytes, std::string& out) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  if (heldCount_ + n < 3) {
    for (size_t k = 0; k < n; ++k) held_[heldCount_++] = s[k];
    return;
  }
  // Room for every letter and line end of this block, written in one pass.
  size_t groups = (heldCount_ + n) / 3;
  size_t ends = lineLength_ ? (column_ + groups * 4) / lineLength_ : 0;
  size_t old = out.size();
  out.resize(old + groups * 4 + ends * lineEnd_.size());
  char* o = out.data() + old;
  if (heldCount_ > 0) {
    while (heldCount_ < 3) {
      held_[heldCount_++] = *s++;
      --n;
    }
    o = PutGroups(held_, 1, o);
  }
  o = PutGroups(s, n / 3, o);
  heldCount_ = n % 3;
  for (size_t k = 0; k < heldCount_; ++k) held_[k] = s[n / 3 * 3 + k];
}

void TBase64Encoder::Finish(std::string& out, bool emptyLastLine) {
  if (heldCount_ > 0) {
    uint32_t v = uint32_t{held_[0]} << 16;
    if (heldCount_ == 2) v |= uint32_t{held_[1]} << 8;
    char group[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63], heldCount_ == 2 ? kBase64[(v >> 6) & 63] : '=', '='};
    out.append(group, 4);
    column_ += 4;
  }
  if (lineLength_ != 0 && (column_ > 0 || emptyLastLine)) out += lineEnd_;
  column_ = 0;
  heldCount_ = 0;
}

void TBase64Decoder::Add(std::string_view text, std::string& out) {
  const auto& t = Base64Table();
  const auto& d = DecodeTables();
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0, n = text.size();
  // Every 4 letters give 3 bytes; the groups left open by the last block
  // and the short groups of the lines ending here give at most 6 more.
  size_t old = out.size();
  out.resize(old + (n / 4 + 2) * 3);
  char* const base = out.data();
  char* o = base + old;
  auto fail = [&] {
    out.resize(static_cast<size_t>(o - base));
    InvalidCharacter();
  };
  while (i < n) {
    if (letters_ == 0 && (place_ == pLead || place_ == pBody)) {
      // Whole groups of letters: the bulk of any text.
      size_t start = i;
      for (; i + 4 <= n; i += 4) {
        uint32_t v = d[0][s[i]] | d[1][s[i + 1]] | d[2][s[i + 2]] | d[3][s[i + 3]];
        if (v >> 24) break;
        o = PutGroup(v, o);
      }
      if (i != start) place_ = pBody;
      if (i >= n) break;
    }
    uint8_t c = s[i++];
    uint8_t v = t[c];
    if (v < 64) {
      if (place_ == pPads) fail();
      place_ = pBody;
      group_ = (group_ << 6) | v;
      if (++letters_ == 4) {
        o = PutGroup(group_, o);
        group_ = 0;
        letters_ = 0;
      }
    } else if (c == '\r' || c == '\n') {
      o = EndLine(o);
    } else if (c == '=') {
      // At most two "=", after the letters.
      if (place_ == pPads && pads_ == 2) fail();
      if (place_ != pPads) pads_ = 0;
      place_ = pPads;
      ++pads_;
    }
    // Any other character lies outside the alphabet and carries no data
    // (RFC 2045 6.8): blanks, and the stray bytes a transport leaves.
  }
  out.resize(static_cast<size_t>(o - base));
}

void TBase64Decoder::Finish(std::string& out) {
  size_t old = out.size();
  out.resize(old + 2);
  char* o = EndLine(out.data() + old);
  out.resize(static_cast<size_t>(o - out.data()));
}

char* TBase64Decoder::EndLine(char* o) {
  // Two letters carry one byte, three carry two; one letter carries none.
  if (letters_ >= 2) {
    uint32_t v = group_ << (6 * (4 - letters_));
    *o++ = static_cast<char>(v >> 16);
    if (letters_ == 3) *o++ = static_cast<char>(v >> 8);
  }
  place_ = pLead;
  group_ = 0;
  letters_ = 0;
  pads_ = 0;
  return o;
}

std::string QDecode(std::string_view text) {
  std::string out;
  Unescape(text, out);
  return out;
}

namespace {

// Encoded words decoded into the suite's text, or into UTF-8 (the text
// between words then read as the suite's text).
std::string DecodeWordsInto(std::string_view text, bool utf8) {
  std::string out;
  size_t i = 0, n = text.size();
  size_t pendingBlank = std::string::npos;  // start of blanks after an encoded word
  // Adjacent encoded words of one charset are converted together: a writer
  // may split one character's bytes between two words.
  std::string runCharset, runBytes;
  auto endRun = [&] {
    if (!runBytes.empty()) out += utf8 ? CharsetToUtf8(runCharset, runBytes) : CharsetToAnsi(runCharset, runBytes);
    runBytes.clear();
  };
  while (i < n) {
    size_t s = text.find("=?", i);
    if (s == std::string_view::npos) break;
    // =?charset?X?text?= with no blank inside.
    size_t q1 = text.find('?', s + 2);
    bool ok = q1 != std::string_view::npos && q1 + 2 < n && text[q1 + 2] == '?';
    size_t end = ok ? text.find("?=", q1 + 3) : std::string_view::npos;
    if (ok && end == std::string_view::npos) ok = false;
    if (ok)
      for (size_t k = s + 2; k < end; ++k)
        if (IsBlank(text[k])) ok = false;
    std::string decoded;
    if (ok) {
      char letter = text[q1 + 1];
      std::string_view word = text.substr(q1 + 3, end - q1 - 3);
      try {
        if (letter == 'B' || letter == 'b') {
          decoded = Base64Decode(word);
        } else if (letter == 'Q' || letter == 'q') {
          std::string under(word);
          for (char& c : under)
            if (c == '_') c = ' ';
          decoded = QDecode(under);
        } else {
          ok = false;
        }
      } catch (const EMessageParserError&) {
        ok = false;  // an undecodable word stays as it was written
      }
    }
    std::string_view between = text.substr(i, (ok ? s : s + 2) - i);
    bool onlyBlank = true;
    for (char c : between)
      if (!IsBlank(c)) onlyBlank = false;
    // White space between two encoded words is no part of the text.
    bool joined = ok && pendingBlank != std::string::npos && onlyBlank;
    std::string charset = ok ? CharsetName(text.substr(s + 2, q1 - s - 2)) : std::string();
    if (!joined || charset != runCharset) endRun();
    if (!joined) out += utf8 ? AnsiToUtf8(between) : std::string(between);
    if (!ok) {
      i = s + 2;
      pendingBlank = std::string::npos;
      continue;
    }
    runCharset = charset;
    runBytes += decoded;
    i = end + 2;
    pendingBlank = i;
  }
  endRun();
  if (i < n) out += utf8 ? AnsiToUtf8(text.substr(i)) : std::string(text.substr(i));
  return out;
}

}  // namespace

std::string DecodeWords(std::string_view text) { return DecodeWordsInto(text, false); }

std::string DecodeWordsUtf8(std::string_view text) { return DecodeWordsInto(text, true); }

std::string JisHeaderText(std::string_view text) {
  if (text.empty() || text[0] != 27) return std::string(text);
  return ("=?ISO-2022-JP?B?" + Base64Encode(text) + "?=").substr(0, 255);
}

bool HasHighBytes(std::string_view text) {
  for (char c : text)
    if (static_cast<uint8_t>(c) >= 128) return true;
  return false;
}

bool HasWindowsBytes(std::string_view text) {
  for (char c : text)
    if (static_cast<uint8_t>(c) >= 0x80 && static_cast<uint8_t>(c) <= 0x9F) return true;
  return false;
}

std::string EncodeWords(std::string_view text, std::string_view charset) {
  bool needed = false;
  for (char c : text) {
    auto u = static_cast<uint8_t>(c);
    if (u >= 127 || (u < 32 && u != '\t')) needed = true;
  }
  if (!needed) return std::string(text);
  const bool utf8 = !charset.empty();
  std::string head = "=?" + (utf8 ? std::string(charset) : HasWindowsBytes(text) ? "windows-1252" : "iso-8859-1") + "?Q?";
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += "\r\n ";
    out += head + word + "?=";
    word.clear();
  };
  for (size_t i = 0; i < text.size();) {
    // One character a piece: a UTF-8 character's bytes stay in one word.
    size_t len = 1;
    if (utf8)
      while (i + len < text.size() && (static_cast<uint8_t>(text[i + len]) & 0xC0) == 0x80) ++len;
    std::string piece;
    for (size_t k = i; k < i + len; ++k) {
      auto u = static_cast<uint8_t>(text[k]);
      if (u == ' ') {
        piece += '_';
      } else if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '!' ||
                 u == '*' || u == '+' || u == '-' || u == '/') {
        piece += static_cast<char>(u);
      } else {
        piece += {'=', kHex[u >> 4], kHex[u & 15]};
      }
    }
    if (head.size() + word.size() + piece.size() + 2 > 75) flush();
    word += piece;
    i += len;
  }
  flush();
  return out;
}

void TQuotedPrintable::Encode(bool keepEnd) {
  stream_.SetPosition(0);
  std::string data = stream_.ReadAllText();
  std::string_view d = data;
  size_t i = 0, n = d.size();
  while (i < n) {
    size_t j = i;
    while (j < n && d[j] != '\r' && d[j] != '\n') ++j;
    bool ended = j < n;
    EncodeParagraph(d.substr(i, j - i), keepEnd && !ended && j > i, &lines_, nullptr);
    if (j < n && d[j] == '\r' && j + 1 < n && d[j + 1] == '\n') ++j;
    i = j + 1;
    PumpSometimes();
  }
}

std::string QPEncodeText(std::string_view data, bool keepEnd) {
  std::string out;
  size_t i = 0, n = data.size();
  while (i < n) {
    size_t j = i;
    while (j < n && data[j] != '\r' && data[j] != '\n') ++j;
    bool ended = j < n;
    EncodeParagraph(data.substr(i, j - i), keepEnd && !ended && j > i, nullptr, &out);
    if (j < n && data[j] == '\r' && j + 1 < n && data[j + 1] == '\n') ++j;
    i = j + 1;
    PumpSometimes();
  }
  return out;
}

namespace {

// Decodes one line onto out: a soft break joins it with the next.
void DecodeQPLine(std::string_view line, std::string& out) {
  // Blanks a transport added after a soft break do not count.
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  if (end > 0 && line[end - 1] == '=') {
    Unescape(line.substr(0, end - 1), out);
    return;
  }
  Unescape(line, out);
  if (line.empty() || line.back() != 26) out += "\r\n";
}

}  // namespace

void TQuotedPrintable::Decode() {
  std::string out;
  for (int i = 0; i < lines_.Count(); ++i) {
    DecodeQPLine(lines_.Get(i), out);
    if (out.size() >= 65536) {
      stream_.WriteText(out);
      out.clear();
    }
    PumpSometimes();
  }
  stream_.WriteText(out);
}

std::string QPDecodeText(std::string_view text) {
  // One pass over the text straight into the result: a line is found with
  // memchr, its soft break looked at from its end, and its bytes copied or
  // unescaped through a pointer. Each line gains at most one byte (a lone
  // LF or the text's last line becomes CR LF), so the result is grown
  // before a line whenever that line might not fit.
  std::string out;
  out.reserve(text.size() + 2);
  // A large result is written once from end to end: large pages spare a
  // page fault every 4 KB.
  if (out.capacity() >= (size_t{4} << 20)) AdviseLargePages(out.data(), out.capacity());
  out.resize(text.size() + 2);
  char* o = out.data();
  const char* p = text.data();
  const char* const end = p + text.size();
  size_t sincePump = 0;
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = lf ? lf : end;
    // A lone CR ends a line as LF does.
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(stop - p)));
    const char* lineEnd = cr ? cr : stop;
    const char* next = cr ? (cr + 1 < end && cr[1] == '\n' ? cr + 2 : cr + 1) : (lf ? lf + 1 : end);
    const size_t room = static_cast<size_t>(o - out.data());
    if (out.size() - room < static_cast<size_t>(lineEnd - p) + 2) {
      out.resize(std::max(out.size() * 2, room + static_cast<size_t>(lineEnd - p) + 2));
      o = out.data() + room;
    }
    // Blanks a transport added after a soft break do not count.
    const char* e = lineEnd;
    while (e > p && (e[-1] == ' ' || e[-1] == '\t')) --e;
    const bool soft = e > p && e[-1] == '=';
    const char* last = soft ? e - 1 : lineEnd;
    const char* s = p;
    while (s < last) {
      // Eight bytes at a time up to the next "=": stored whole (the line's
      // room holds them), the pointer moved past the plain ones only.
      if (last - s >= 8) {
        uint64_t word;
        std::memcpy(&word, s, 8);
        const uint64_t x = word ^ 0x3D3D3D3D3D3D3D3DULL;  // a "=" becomes a zero byte
        const uint64_t zero = (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
        std::memcpy(o, &word, 8);
        if (zero == 0) {
          o += 8;
          s += 8;
          continue;
        }
        // The lowest flagged byte is the first "=" (bytes lie in memory
        // from the low end: little-endian, asserted below).
        static_assert(std::endian::native == std::endian::little);
        const size_t plain = static_cast<size_t>(__builtin_ctzll(zero)) / 8;
        o += plain;
        s += plain;
      } else if (*s != '=') {
        *o++ = *s++;
        continue;
      }
      const int hi = last - s > 1 ? kHexValues[static_cast<uint8_t>(s[1])] : -1;
      const int lo = last - s > 2 ? kHexValues[static_cast<uint8_t>(s[2])] : -1;
      if (hi >= 0 && lo >= 0) {
        *o++ = static_cast<char>(hi * 16 + lo);
        s += 3;
      } else {
        *o++ = '=';
        ++s;
      }
    }
    if (!soft && (lineEnd == p || lineEnd[-1] != 26)) {
      *o++ = '\r';
      *o++ = '\n';
    }
    sincePump += static_cast<size_t>(next - p);
    if (sincePump >= 65536) {
      sincePump = 0;
      PumpSometimes();
    }
    p = next;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

namespace {

// The name after "begin <mode> " of a begin line; npos when the line is no
// begin line: "begin", one blank, a mode of three or four octal digits,
// one blank, a name.
size_t UUNameStart(std::string_view line) {
  if (line.size() < 6 || UpperCase(line.substr(0, 5)) != "BEGIN" || line[5] != ' ') return std::string_view::npos;
  size_t i = 6;
  while (i < line.size() && line[i] >= '0' && line[i] <= '7') ++i;
  if (i - 6 < 3 || i - 6 > 4 || i + 1 >= line.size() || line[i] != ' ') return std::string_view::npos;
  return line.find_first_not_of(' ', i) == std::string_view::npos ? std::string_view::npos : i + 1;
}

}  // namespace

bool IsUUBegin(std::string_view line) { return UUNameStart(line) != std::string_view::npos; }

std::string UUFileName(std::string_view line) {
  size_t start = UUNameStart(line);
  if (start == std::string_view::npos) return {};
  std::string_view rest = line.substr(start);
  if (!rest.empty() && rest[0] == '"') {
    size_t close = rest.find('"', 1);
    return close == std::string_view::npos ? std::string() : std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(' ')));
}

bool IsUULine(std::string_view line) {
  if (line.empty()) return false;
  for (char c : line)
    if (static_cast<uint8_t>(c) < 32 || static_cast<uint8_t>(c) > 96) return false;
  const size_t count = line[0] == '`' ? 0 : static_cast<size_t>(line[0] - 32);
  const size_t needed = (count * 4 + 2) / 3;  // the letters the bytes take, without padding
  const size_t letters = line.size() - 1;
  // Writers pad the last group and may add a check letter; trailing blanks
  // (letters of value 0) may have been lost on the way.
  return letters + 3 >= needed && letters <= (count + 2) / 3 * 4 + 2;
}

uint8_t UUValue(char c) {
  auto u = static_cast<uint8_t>(c);
  if (u == ' ' || u == '`') return 0;
  if (u >= 33 && u <= 95) return static_cast<uint8_t>(u - 32);
  InvalidCharacter();
}

std::string UUDecodeLine(std::string_view line) {
  if (line.empty()) return {};
  size_t count = UUValue(line[0]);
  std::string out;
  out.reserve(count + 3);
  for (size_t i = 1; out.size() < count; i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = (v << 6) | (i + k < line.size() ? UUValue(line[i + k]) : 0u);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
  }
  if (out.size() > count) out.resize(count);
  return out;
}

std::string UUEncodeLine(std::string_view bytes) {
  auto ch = [](uint32_t v) { return v == 0 ? '`' : static_cast<char>(v + 32); };
  std::string out(1, ch(static_cast<uint32_t>(bytes.size())));
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = uint32_t{s[i]} << 16;
    if (i + 1 < n) v |= uint32_t{s[i + 1]} << 8;
    if (i + 2 < n) v |= s[i + 2];
    size_t chars = i + 3 <= n ? 4 : (n - i) + 1;
    for (size_t k = 0; k < chars; ++k) out += ch((v >> (18 - 6 * k)) & 63);
  }
  return out;
}
