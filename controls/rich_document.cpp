/*
 * Builds a rich-text document front to back and turns it to and from Windows-1252 bytes. Text and
 * paragraphs go in at the end of the document, so a caller adds a paragraph's runs before starting
 * the next one. A run names its font by number, so the font has to be in the table for its format
 * to mean it. The font table is open to callers, and the private index over it catches up when a
 * font is looked up. Plain text comes in through the decoder and leaves through the encoder, line
 * by line.
 */
#include "controls/rich_document.h"

#include <algorithm>

namespace {

// 0x80..0x9F of code page 1252; the undefined bytes keep their own number.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char16_t Unicode1252(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kHigh1252[byte - 0x80];
  return byte;
}

int Byte1252(char16_t ch) {
  // Below 0x80 and from 0xA0 to 0xFF the byte and the character have the same number. The gap
  // between goes through the table: U+0081 is found there and gives 0x81, while U+0080 is not,
  // since byte 0x80 is the euro sign, and gives -1.
  if (ch < 0x80 || (ch >= 0xA0 && ch < 0x100)) return ch;
  for (int i = 0; i < 32; ++i)
    if (kHigh1252[i] == ch) return 0x80 + i;
  return -1;
}

std::u16string Decode1252(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (char c : bytes) text.push_back(Unicode1252(static_cast<unsigned char>(c)));
  return text;
}

std::string Encode1252(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t ch = text[i];
    // Tested before Byte1252, which has no entry for this range and would turn every symbol into
    // '?'. U+F0B7 becomes the byte 0xB7.
    if (ch >= kRichSymbolBase && ch <= kRichSymbolBase + 0xFF) {
      bytes.push_back(static_cast<char>(ch - kRichSymbolBase));
      continue;
    }
    int b = Byte1252(ch);
    if (b < 0) {
      // A surrogate pair is one character.
      if (ch >= 0xD800 && ch < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
          text[i + 1] < 0xE000)
        ++i;
      b = '?';
    }
    bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

std::u16string TRichParagraph::Text() const {
  std::u16string text;
  for (const TRichRun& run : Runs) text += run.Text;
  return text;
}

TRichDocument::TRichDocument() {
  Fonts.push_back({"Times New Roman", 0});
  Paragraphs.emplace_back();
}

namespace {

std::string FontKey(const TRichFont& font) {
  std::string key = font.Name;
  // The NUL keeps name and charset apart: without it "Font1" with charset 0 and "Font" with
  // charset 10 would share the key "Font10".
  key.push_back('\0');
  key += std::to_string(font.Charset);
  return key;
}

}  // namespace

void TRichDocument::IndexFonts() {
  // A table that has shrunk may leave places in the index past its end, so the index starts over.
  // Of equal fonts, try_emplace keeps the first place.
  if (fontsIndexed_ > Fonts.size()) {
    fontIndex_.clear();
    fontsIndexed_ = 0;
  }
  for (; fontsIndexed_ < Fonts.size(); ++fontsIndexed_)
    fontIndex_.try_emplace(FontKey(Fonts[fontsIndexed_]), static_cast<int>(fontsIndexed_));
}

int TRichDocument::FontIndex(const TRichFont& font) {
  const std::string key = FontKey(font);
  IndexFonts();
  auto it = fontIndex_.find(key);
  // IndexFonts has just run, so the place found is within the table and can be read.
  if (it != fontIndex_.end() && !(Fonts[static_cast<size_t>(it->second)] == font)) {
    // The table was changed in place: index it anew.
    fontIndex_.clear();
    fontsIndexed_ = 0;
    IndexFonts();
    it = fontIndex_.find(key);
  }
  if (it != fontIndex_.end()) return it->second;
  Fonts.push_back(font);
  IndexFonts();
  return static_cast<int>(Fonts.size() - 1);
}

const TRichFont& TRichDocument::FontOf(const TRichCharFormat& format) const {
  // A number outside the table falls back to the first font, which relies on the table not being
  // empty.
  if (format.Font >= 0 && static_cast<size_t>(format.Font) < Fonts.size()) return Fonts[format.Font];
  return Fonts.front();
}

void TRichDocument::AddText(const TRichCharFormat& format, std::u16string_view text) {
  if (text.empty()) return;
  std::vector<TRichRun>& runs = Paragraphs.back().Runs;
  if (!runs.empty() && runs.back().Format == format)
    runs.back().Text.append(text);
  else
    runs.push_back({format, std::u16string(text)});
}

void TRichDocument::AddParagraph(const TRichParaFormat& format) {
  Paragraphs.emplace_back();
  Paragraphs.back().Format = format;
}

int64_t TRichDocument::Length() const {
  // One mark fewer than paragraphs: paragraphs of 2, 0 and 5 characters give 2 + 7 = 9. A
  // surrogate pair counts as two.
  int64_t n = static_cast<int64_t>(Paragraphs.size()) - 1;
  for (const TRichParagraph& p : Paragraphs)
    for (const TRichRun& r : p.Runs) n += static_cast<int64_t>(r.Text.size());
  return n;
}

std::u16string TRichDocument::PlainText() const {
  std::u16string text;
  for (size_t i = 0; i < Paragraphs.size(); ++i) {
    if (i) text.push_back(u'\u2029');
    for (const TRichRun& r : Paragraphs[i].Runs) text += r.Text;
  }
  return text;
}

void TRichDocument::Normalize() {
  for (TRichParagraph& p : Paragraphs) {
    std::vector<TRichRun> runs;
    for (TRichRun& r : p.Runs) {
      if (r.Text.empty()) continue;
      if (!runs.empty() && runs.back().Format == r.Format)
        runs.back().Text += r.Text;
      else
        runs.push_back(std::move(r));
    }
    p.Runs = std::move(runs);
  }
}

namespace {

// A run's format with its font resolved, for comparing documents whose
// font tables differ in order.
struct ResolvedRun {
  TRichFont Font;
  TRichCharFormat Format;
  std::u16string Text;
};

std::vector<ResolvedRun> Resolve(const TRichDocument& doc, const TRichParagraph& p) {
  std::vector<ResolvedRun> runs;
  for (const TRichRun& r : p.Runs) {
    if (r.Text.empty()) continue;
    TRichCharFormat f = r.Format;
    // The font number is cleared so that comparing formats ignores table order; the font itself is
    // looked up from the run's untouched format and compared separately.
    f.Font = 0;
    const TRichFont& font = doc.FontOf(r.Format);
    if (!runs.empty() && runs.back().Format == f && runs.back().Font == font)
      runs.back().Text += r.Text;
    else
      runs.push_back({font, f, r.Text});
  }
  return runs;
}

}  // namespace

bool TRichDocument::SameAs(const TRichDocument& other) const {
  if (Paragraphs.size() != other.Paragraphs.size() || DefaultTab != other.DefaultTab ||
      PaperWidth != other.PaperWidth || PaperHeight != other.PaperHeight)
    return false;
  for (size_t i = 0; i < Paragraphs.size(); ++i) {
    if (!(Paragraphs[i].Format == other.Paragraphs[i].Format)) return false;
    std::vector<ResolvedRun> a = Resolve(*this, Paragraphs[i]);
    std::vector<ResolvedRun> b = Resolve(other, other.Paragraphs[i]);
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
      if (!(a[k].Font == b[k].Font) || !(a[k].Format == b[k].Format) || a[k].Text != b[k].Text)
        return false;
  }
  return true;
}

TRichDocument PlainTextDocument(std::string_view bytes, const TRichFont& font, int halfPoints) {
  TRichDocument doc;
  // Replaces the constructor's font, so the default font number 0 in the format means the caller's
  // font.
  doc.Fonts = {font};
  TRichCharFormat format;
  format.HalfPoints = halfPoints;
  size_t start = 0;
  // Runs one step past the last byte so that a last line without an ending is added too.
  // "a\r\nb\r" gives three paragraphs: "a", "b" and an empty one.
  for (size_t i = 0; i <= bytes.size(); ++i) {
    bool end = i == bytes.size();
    if (!end && bytes[i] != '\r' && bytes[i] != '\n') continue;
    doc.AddText(format, Decode1252(bytes.substr(start, i - start)));
    if (end) break;
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    doc.AddParagraph({});
    start = i + 1;
  }
  return doc;
}

std::string PlainTextOf(const TRichDocument& document) {
  std::string bytes;
  for (size_t i = 0; i < document.Paragraphs.size(); ++i) {
    if (i) bytes += "\r\n";
    for (const TRichRun& r : document.Paragraphs[i].Runs) {
      std::u16string text = r.Text;
      size_t from = 0;
      // The step at text.size() writes what follows the last line break, or the whole run when it
      // has none.
      for (size_t k = 0; k <= text.size(); ++k) {
        if (k < text.size() && text[k] != kRichLineBreak) continue;
        bytes += Encode1252(std::u16string_view(text).substr(from, k - from));
        if (k < text.size()) bytes += "\r\n";
        from = k + 1;
      }
    }
  }
  return bytes;
}
