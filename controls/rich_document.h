// The rich-text document that the RTF reader fills and the writer writes:
// paragraphs of runs, each run a stretch of characters with one character
// format. It holds exactly the subset of formatting the editors offer:
//
//   characters  face and charset (a font table entry), size in half points,
//               bold, italic, underline, strike-out, colour (or automatic),
//               superscript or subscript, raised or lowered by half points
//   paragraphs  alignment, left, right and first-line indents and tab stops
//               in twips (the stops in the order given, each with its kind
//               and leader), bullet
//   document    the distance of the default tab stops in twips, the paper's
//               size in twips (when the source named it)
//   text        UTF-16; a tab is U+0009, a line break inside a paragraph
//               U+2028, a non-breaking space U+00A0, an optional hyphen
//               U+00AD, a non-breaking hyphen U+2011. A symbol-charset font
//               keeps its bytes as U+F000 + byte.
//
// Windowless and Qt-free: the editors turn it into their own document
// (controls/ui/rich_text_qt.h), the data-aware editors store it as RTF.
#ifndef QN_CONTROLS_RICH_DOCUMENT_H
#define QN_CONTROLS_RICH_DOCUMENT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Characters with a meaning of their own inside the text.
inline constexpr char16_t kRichTab = u'\t';
inline constexpr char16_t kRichLineBreak = u'\u2028';
inline constexpr char16_t kRichNoBreakSpace = u'\u00A0';
inline constexpr char16_t kRichOptionalHyphen = u'\u00AD';
inline constexpr char16_t kRichNoBreakHyphen = u'\u2011';
// Bytes of a symbol-charset font live at U+F000 + byte.
inline constexpr char16_t kRichSymbolBase = u'\uF000';

inline constexpr int kSymbolCharset = 2;
// The largest font size the editors accept, in half points (1638 points).
inline constexpr int kRichMaxHalfPoints = 3276;
// Indents and tab stops stay within 22 inches either way, in twips.
inline constexpr int kRichMaxTwips = 31680;
// The editors keep at most this many tab stops per paragraph.
inline constexpr int kRichMaxTabs = 32;
// Default tab stops stand at multiples of the document's distance from the
// text's left edge: half an inch unless the document names another one. A
// distance under a pixel of the screen (15 twips) is taken as one, so that
// a line holds a bounded number of stops.
inline constexpr int kRichDefaultTab = 720;
inline constexpr int kRichMinDefaultTab = 15;

struct TRichFont {
  std::string Name;  // the face name as the platform knows it ("Arial"), 1252
  int Charset = 0;   // 0 ANSI, 1 default, 2 symbol, ...
  friend bool operator==(const TRichFont&, const TRichFont&) = default;
};

// A colour 0x00RRGGBB, or automatic (the editor's text colour).
inline constexpr uint32_t kRichAutoColor = 0xFFFFFFFFu;

// Superscript and subscript set the text smaller, above or below the
// line; a raise ("\up", "\dn") moves it by half points at its own size.
// Either changes what a unit or a formula says ("m2" against "m²"), so a
// document keeps both as they were.
enum class TRichScript : uint8_t { None, Super, Sub };
// A raise stays within the largest font size either way.
inline constexpr int kRichMaxRaise = kRichMaxHalfPoints;

struct TRichCharFormat {
  int Font = 0;           // index into the document's font table
  int HalfPoints = 24;    // 12 points
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  uint32_t Color = kRichAutoColor;
  TRichScript Script = TRichScript::None;
  int Raise = 0;  // half points above the line (below it when negative)
  friend bool operator==(const TRichCharFormat&, const TRichCharFormat&) = default;
};

enum class TRichAlign : uint8_t { Left, Center, Right, Justify };

// Where text stands at a tab stop, and what fills the gap before it.
enum class TRichTabKind : uint8_t { Left, Center, Right, Decimal };
enum class TRichTabLeader : uint8_t { None, Dot, MiddleDot, Hyphen, Underline, Thick, Equal };

struct TRichTab {
  int Position = 0;  // twips
  TRichTabKind Kind = TRichTabKind::Left;
  TRichTabLeader Leader = TRichTabLeader::None;
  friend bool operator==(const TRichTab&, const TRichTab&) = default;
};

struct TRichParaFormat {
  TRichAlign Align = TRichAlign::Left;
  int LeftIndent = 0;   // twips
  int RightIndent = 0;  // twips
  int FirstIndent = 0;  // twips, relative to LeftIndent
  std::vector<TRichTab> Tabs;  // in the order given
  bool Bullet = false;
  friend bool operator==(const TRichParaFormat&, const TRichParaFormat&) = default;
};

struct TRichRun {
  TRichCharFormat Format;
  std::u16string Text;
};

struct TRichParagraph {
  TRichParaFormat Format;
  std::vector<TRichRun> Runs;
  // The paragraph's text, all runs joined.
  std::u16string Text() const;
};

// A document always has at least one paragraph and one font. Paragraphs are
// separated by paragraph marks; the last one has none.
class TRichDocument {
 public:
  TRichDocument();

  std::vector<TRichFont> Fonts;
  std::vector<TRichParagraph> Paragraphs;
  int DefaultTab = kRichDefaultTab;  // twips
  // The paper the document is printed on, twips; 0 when not named (the
  // printer's own then). Both are set or neither.
  int PaperWidth = 0;
  int PaperHeight = 0;
  // What the source held that the document does not keep, named for the
  // user ("footnotes", "pictures"), each kind once, in the order first
  // found. A save writes the document without these: whoever replaces the
  // source with it must be told. Not part of SameAs.
  std::vector<std::string> Lost;

  // The index of the font in the table, added when missing. A lookup
  // costs the same however large the table: fonts are found through an
  // index of the table, which follows fonts appended to it and is made
  // anew when an entry it names no longer holds its font. (A font put in
  // place of another one is found once an index made anew holds it.)
  int FontIndex(const TRichFont& font);
  const TRichFont& FontOf(const TRichCharFormat& format) const;
  // Appends text to the last paragraph, merging with its last run when the
  // format is the same.
  void AddText(const TRichCharFormat& format, std::u16string_view text);
  // Starts a new paragraph with the given format.
  void AddParagraph(const TRichParaFormat& format);
  // Characters in the document, each paragraph mark counting one.
  int64_t Length() const;
  // The whole text with paragraphs separated by U+2029.
  std::u16string PlainText() const;
  // Merges neighbouring runs of one format and drops empty runs.
  void Normalize();

  // The same text, formatting, default tab stops and paper: fonts are compared by face and charset,
  // not by their place in the table; run boundaries do not count.
  bool SameAs(const TRichDocument& other) const;

 private:
  // Face NUL charset -> the first place of that font in Fonts, for the
  // first fontsIndexed_ entries.
  std::unordered_map<std::string, int> fontIndex_;
  size_t fontsIndexed_ = 0;
  void IndexFonts();
};

// Windows-1252 and Unicode. Every byte maps to a distinct character (the
// five bytes 1252 leaves undefined map to the C1 controls of their number),
// so bytes make the round trip unchanged.
char16_t Unicode1252(unsigned char byte);
// The 1252 byte of a character, or -1 when 1252 has none.
int Byte1252(char16_t ch);
std::u16string Decode1252(std::string_view bytes);
// Characters 1252 has no byte for become '?'; a symbol byte (U+F000 + b)
// becomes its byte.
std::string Encode1252(std::u16string_view text);

// Plain text (1252 bytes, lines ended by CR LF, CR or LF) as a document in
// the given format, and a document's text as 1252 bytes with CR LF between
// paragraphs and line breaks.
TRichDocument PlainTextDocument(std::string_view bytes, const TRichFont& font, int halfPoints);
std::string PlainTextOf(const TRichDocument& document);

#endif  // QN_CONTROLS_RICH_DOCUMENT_H
