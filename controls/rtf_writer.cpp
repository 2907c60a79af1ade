/*
 * Turns a rich document held in memory into one RTF byte string. Header scans the whole document
 * first, because the font and colour tables must stand before the text that refers to them by
 * number; then Paragraph writes the paragraph settings and hands each non-empty run to Format and
 * Text. The output, the pending-blank flag, the tables and the character format last written are
 * shared state, so the order of calls decides what comes out.
 */
#include "controls/rtf_writer.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/os/charsets.h"

namespace {

// Keeps a reference, so the document must outlive it. Run moves the output out and leaves the
// tables filled, so a Writer serves one call.
class Writer {
 public:
  explicit Writer(const TRichDocument& doc) : doc_(doc) {}
  std::string Run();

 private:
  // A control word; the next literal text gets a delimiting blank.
  void Word(const char* word) {
    // The blank is put off because a backslash, brace or line break that follows ends the word by
    // itself.
    out_ += '\\';
    out_ += word;
    delimit_ = true;
  }
  void Word(const char* word, long long n) {
    out_ += '\\';
    out_ += word;
    out_ += std::to_string(n);
    delimit_ = true;
  }
  // Drops a pending blank, so after a control word s must begin with something that cannot be read
  // as part of that word.
  void Raw(std::string_view s) {
    out_ += s;
    delimit_ = false;
  }
  void Hex(unsigned b) {
    static const char kDigits[] = "0123456789abcdef";
    out_ += "\\'";
    out_ += kDigits[(b >> 4) & 15];
    out_ += kDigits[b & 15];
    delimit_ = false;
  }
  // \uN with N a signed 16-bit number, and one fallback character.
  void Unicode(char16_t ch, int fallback = '?') {
    // 0xF0B7 is 61623 and goes as -3913. A character beyond the 16-bit range arrives as two
    // surrogates and gets two such words.
    Word("u", ch > 0x7FFF ? static_cast<long long>(ch) - 0x10000 : static_cast<long long>(ch));
    // A backslash or brace would be read as markup, so it goes as a hex escape, which still counts
    // as one fallback character.
    if (fallback >= 0x20 && fallback < 0x7F && fallback != '\\' && fallback != '{' && fallback != '}')
      Raw(std::string(1, static_cast<char>(fallback)));
    else
      Hex(static_cast<unsigned>(fallback));
  }
  void Literal(char c) {
    // Without the blank, "\b" and the text "old" would read as the word "\bold"; the reader
    // swallows it.
    if (delimit_) out_ += ' ';
    out_ += c;
    delimit_ = false;
  }

  void Header();
  void Paragraph(const TRichParagraph& p);
  void Format(const TRichCharFormat& f);
  void Text(const TRichCharFormat& f, std::u16string_view text);
  int ColorIndex(uint32_t color) const;

  const TRichDocument& doc_;
  std::string out_;
  bool delimit_ = false;
  std::vector<uint32_t> colors_;  // table entries 1..n
  // Number in the written font table; stays -1 while no paragraph has a bullet.
  int symbolFont_ = -1;
  // What the reader would hold now. Font and size start unnamed: the first
  // run names both even where they are the defaults, as LibreOffice gives
  // text without a "\f" the default font's face but not its charset (a
  // symbol font's bytes would read as Latin text), and East Asian text
  // without a "\fs" a size of its own (10 points).
  TRichCharFormat current_ = [] {
    TRichCharFormat f;
    f.Font = -1;
    f.HalfPoints = -1;
    return f;
  }();
  // Converters of the fonts' code pages other than 1252, made when needed.
  std::vector<std::unique_ptr<TCodePageConverter>> converters_;
  TCodePageConverter& Converter(int codePage) {
    // Converters are held by pointer, so a reference handed out stays good when the vector grows.
    for (auto& c : converters_)
      if (c->CodePage() == codePage) return *c;
    converters_.push_back(std::make_unique<TCodePageConverter>(codePage));
    return *converters_.back();
  }
};

int Writer::ColorIndex(uint32_t color) const {
  // Entry 0 of the table is the empty one, hence the + 1: the second collected colour is 2.
  if (color == kRichAutoColor) return 0;
  auto it = std::find(colors_.begin(), colors_.end(), color);
  return it == colors_.end() ? 0 : static_cast<int>(it - colors_.begin()) + 1;
}

void Writer::Header() {
  Raw("{\\rtf1\\ansi\\ansicpg1252\\deff0");
  Word("deftab", std::clamp(doc_.DefaultTab, kRichMinDefaultTab, kRichMaxTwips));
  // Paper is written only when both sides are known; a side of 1000 twips is raised to 1440, one
  // inch.
  if (doc_.PaperWidth > 0 && doc_.PaperHeight > 0) {
    Word("paperw", std::clamp(doc_.PaperWidth, 1440, kRichMaxTwips));
    Word("paperh", std::clamp(doc_.PaperHeight, 1440, kRichMaxTwips));
  }
  bool bullets = false;
  // Gathers each colour once, in order of first use, and learns whether a bullet font is needed.
  for (const TRichParagraph& p : doc_.Paragraphs) {
    bullets = bullets || p.Format.Bullet;
    for (const TRichRun& r : p.Runs)
      if (r.Format.Color != kRichAutoColor &&
          std::find(colors_.begin(), colors_.end(), r.Format.Color) == colors_.end())
        colors_.push_back(r.Format.Color);
  }
  // A copy, so fonts can be added without touching the document. They go at the end, which keeps
  // the document's font numbers valid.
  std::vector<TRichFont> fonts = doc_.Fonts;
  if (fonts.empty()) fonts.push_back({"Times New Roman", 0});
  if (bullets) {
    for (size_t i = 0; i < fonts.size() && symbolFont_ < 0; ++i)
      if (fonts[i].Name == "Symbol" && fonts[i].Charset == kSymbolCharset)
        symbolFont_ = static_cast<int>(i);
    if (symbolFont_ < 0) {
      fonts.push_back({"Symbol", kSymbolCharset});
      symbolFont_ = static_cast<int>(fonts.size() - 1);
    }
  }
  Raw("{\\fonttbl");
  for (size_t i = 0; i < fonts.size(); ++i) {
    Raw("{");
    Word("f", static_cast<long long>(i));
    Word("fnil");
    Word("fcharset", fonts[i].Charset);
    for (char c : fonts[i].Name) {
      unsigned char b = static_cast<unsigned char>(c);
      // A bare ';' would end the font name early, so it is escaped like the markup characters.
      if (b < 0x20 || b >= 0x80 || c == ';' || c == '\\' || c == '{' || c == '}')
        Hex(b);
      else
        Literal(c);
    }
    Raw(";}");
  }
  Raw("}");
  if (!colors_.empty()) {
    Raw("\r\n{\\colortbl ;");
    for (uint32_t c : colors_) {
      // Colours are 0xRRGGBB: 0xFF8000 gives \red255\green128\blue0.
      Word("red", (c >> 16) & 0xFF);
      Word("green", (c >> 8) & 0xFF);
      Word("blue", c & 0xFF);
      Raw(";");
    }
    Raw("}");
  }
  Raw("\r\n");
  // Must agree with the single fallback that Unicode writes, or readers would drop text or show
  // the fallback as well.
  Word("uc", 1);
}

// Writes only the differences from current_, which carries over from earlier paragraphs too, since
// \pard resets paragraph settings and not character ones.
void Writer::Format(const TRichCharFormat& f) {
  if (f.Font != current_.Font) Word("f", f.Font);
  if (f.HalfPoints != current_.HalfPoints) Word("fs", f.HalfPoints);
  if (f.Bold != current_.Bold) f.Bold ? Word("b") : Word("b", 0);
  if (f.Italic != current_.Italic) f.Italic ? Word("i") : Word("i", 0);
  if (f.Underline != current_.Underline) f.Underline ? Word("ul") : Word("ulnone");
  if (f.StrikeOut != current_.StrikeOut) f.StrikeOut ? Word("strike") : Word("strike", 0);
  if (f.Color != current_.Color) Word("cf", ColorIndex(f.Color));
  if (f.Script != current_.Script) {
    switch (f.Script) {
      case TRichScript::None: Word("nosupersub"); break;
      case TRichScript::Super: Word("super"); break;
      case TRichScript::Sub: Word("sub"); break;
    }
  }
  if (f.Raise != current_.Raise) f.Raise < 0 ? Word("dn", -static_cast<long long>(f.Raise)) : Word("up", f.Raise);
  current_ = f;
}

void Writer::Text(const TRichCharFormat& f, std::u16string_view text) {
  // A font number outside the list counts as font 0, and an empty list as charset 0, the one
  // Header gives its substitute font.
  int fontIndex = f.Font >= 0 && static_cast<size_t>(f.Font) < doc_.Fonts.size() ? f.Font : 0;
  const int charset = doc_.Fonts.empty() ? 0 : doc_.Fonts[fontIndex].Charset;
  const bool symbol = charset == kSymbolCharset;
  // A font of another code page reads its bytes in that code page: every
  // character beyond ASCII goes as Unicode, with the font's own byte for
  // it (or '?') as the fallback of readers that know no Unicode.
  const int codePage = symbol ? 0 : CodePageOfCharset(charset);
  for (char16_t ch : text) {
    switch (ch) {
      case kRichTab: Word("tab"); continue;
      case kRichLineBreak: Word("line"); continue;
      case kRichNoBreakSpace: Raw("\\~"); continue;
      case kRichOptionalHyphen: Raw("\\-"); continue;
      case kRichNoBreakHyphen: Raw("\\_"); continue;
      default: break;
    }
    if (symbol) {
      // A symbol font reads every byte as U+F000 + byte: other characters
      // go as Unicode.
      if (ch >= kRichSymbolBase && ch <= kRichSymbolBase + 0xFF)
        Hex(ch - kRichSymbolBase);
      else
        Unicode(ch);
      continue;
    }
    switch (ch) {
      case '\\': Raw("\\\\"); continue;
      case '{': Raw("\\{"); continue;
      case '}': Raw("\\}"); continue;
      default: break;
    }
    if (ch >= 0x20 && ch < 0x7F) {
      Literal(static_cast<char>(ch));
      continue;
    }
    if (codePage != 1252) {
      std::string bytes = Converter(codePage).Encode(ch);
      Unicode(ch, bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) >= 0x20
                      ? static_cast<unsigned char>(bytes[0])
                      : '?');
      continue;
    }
    // A negative result means that 1252 has no byte for the character.
    int b = Byte1252(ch);
    if (b >= 0)
      Hex(static_cast<unsigned>(b));
    else
      Unicode(ch);
  }
}

void Writer::Paragraph(const TRichParagraph& p) {
  const TRichParaFormat& f = p.Format;
  // Clears what the paragraph before set, so left alignment and zero indents need no words of
  // their own.
  Word("pard");
  switch (f.Align) {
    case TRichAlign::Left: break;
    case TRichAlign::Center: Word("qc"); break;
    case TRichAlign::Right: Word("qr"); break;
    case TRichAlign::Justify: Word("qj"); break;
  }
  if (f.LeftIndent) Word("li", f.LeftIndent);
  if (f.RightIndent) Word("ri", f.RightIndent);
  if (f.FirstIndent) Word("fi", f.FirstIndent);
  for (const TRichTab& tab : f.Tabs) {
    // Kind and leader apply to the next \tx, so they must come before the position.
    switch (tab.Kind) {
      case TRichTabKind::Left: break;
      case TRichTabKind::Center: Word("tqc"); break;
      case TRichTabKind::Right: Word("tqr"); break;
      case TRichTabKind::Decimal: Word("tqdec"); break;
    }
    switch (tab.Leader) {
      case TRichTabLeader::None: break;
      case TRichTabLeader::Dot: Word("tldot"); break;
      case TRichTabLeader::MiddleDot: Word("tlmdot"); break;
      case TRichTabLeader::Hyphen: Word("tlhyph"); break;
      case TRichTabLeader::Underline: Word("tlul"); break;
      case TRichTabLeader::Thick: Word("tlth"); break;
      case TRichTabLeader::Equal: Word("tleq"); break;
    }
    Word("tx", tab.Position);
  }
  if (f.Bullet) {
    // The first group is plain text for readers without numbering; the second starts with \*, so
    // readers that do not know it skip it. The braces confine the font change, so current_ stays
    // true.
    Raw("{");
    Word("pntext");
    Word("f", symbolFont_);
    Hex(0xB7);
    Word("tab");
    Raw("}{\\*");
    Word("pn");
    Word("pnlvlblt");
    Word("pnf", symbolFont_);
    Word("pnindent", 0);
    Raw("{");
    Word("pntxtb");
    Hex(0xB7);
    Raw("}}");
  }
  for (const TRichRun& r : p.Runs) {
    if (r.Text.empty()) continue;
    Format(r.Format);
    Text(r.Format, r.Text);
  }
}

std::string Writer::Run() {
  Header();
  for (size_t i = 0; i < doc_.Paragraphs.size(); ++i) {
    // The mark goes between paragraphs: three paragraphs get two.
    if (i) {
      Word("par");
      Raw("\r\n");
    }
    Paragraph(doc_.Paragraphs[i]);
  }
  Raw("}\r\n");
  // out_ is a member, so a plain return would copy it.
  return std::move(out_);
}

}  // namespace

std::string WriteRtf(const TRichDocument& document) { return Writer(document).Run(); }
