#include "controls/rtf_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/os/charsets.h"

// RTF is a stream of groups "{...}", control words "\word" with an
// optional signed number and one optional delimiting blank, control
// symbols "\x" and text. Character and paragraph properties live in the
// group that set them and end with it. A group whose first control word is
// a destination sends its text elsewhere (the font table, the colour
// table) or nowhere ("\*", pictures, ...).

namespace {

// NestProps: a nested table row's properties; of its words only the row's
// end counts (the text of the row is read before it). Info: the
// information group, whose groups are skipped one by one (some hold the
// user's texts, some only the writer's stamps). FieldInst: a field's
// instruction, whose first word tells what the field was. Bookmark: a
// bookmark's name, whose first character tells a hidden one ("_GoBack",
// which a writer keeps for itself) from the user's. UserProps: the custom
// document properties, lost only if they name one (writers put the group
// empty).
enum class Dest : uint8_t {
  Text, Skip, FontTable, ColorTable, ListTable, LevelText, ListOverrides, NestProps, Info, FieldInst,
  Bookmark, Pn, PnBefore, PnAfter, UserProps
};

// What a list paragraph's label ("\pntext", "\listtext") made of it: a
// bullet shows as the paragraph's bullet, any other label (a number, a
// letter, a mark of its own) stays as the paragraph's first text.
enum class Label : uint8_t { None, Bullet, Text };

// What the user loses with a skipped group, by its first word: a name for
// the question before a save, or "" where nothing the document shows or
// holds goes with it (the writer's bookkeeping, tables whose settings the
// text carries itself, second copies of parts named elsewhere). A skipped
// optional group not listed here is of a kind this reader does not know,
// and its loss is named as such.
struct DroppedGroup {
  std::string_view word;
  std::string_view lost;
};
constexpr std::string_view kLostUnknown = "parts of kinds this word processor does not know";
constexpr std::string_view kLostProperties = "document properties (title, subject, keywords)";
// Text the document model holds, but not as it was: hidden text is not
// read (it would show and be saved as ordinary text), a tracked change's
// text stays as ordinary text, and the text after a page or column break
// runs on in a paragraph of its own.
constexpr std::string_view kLostHidden = "hidden text";
constexpr std::string_view kLostTracked = "tracked changes (their text stays as ordinary text)";
constexpr std::string_view kLostBreaks = "page breaks";
constexpr std::string_view kLostColumnBreaks = "column breaks";
// Page settings the document model does not hold: the word processor
// prints every page in one column within its own margins (an inch each
// side), so text set in columns, other margins and a section's own paper
// are printed and saved without them.
constexpr std::string_view kLostColumns = "columns";
constexpr std::string_view kLostMargins = "page margins";
constexpr std::string_view kLostSectionPages = "page sizes of sections";
constexpr int kWordProcessorMargin = 1440;
// The paper of a document that names none ("\paperw", "\paperh"): a
// section whose paper is this one's loses nothing in such a document.
constexpr int kRtfPaperWidth = 12240, kRtfPaperHeight = 15840;
constexpr std::string_view kLostUserProperties = "custom document properties";
// A list in a table cell: the paragraph of a row holds every cell's text,
// so a cell's list keeps its numbers and bullets as the cell's text.
constexpr std::string_view kLostCellLists = "lists in table cells (their numbers and bullets stay as text)";
constexpr DroppedGroup kDroppedGroups[] = {
    {"header", "headers"}, {"headerl", "headers"}, {"headerr", "headers"}, {"headerf", "headers"},
    {"footer", "footers"}, {"footerl", "footers"}, {"footerr", "footers"}, {"footerf", "footers"},
    {"pict", "pictures"}, {"shppict", "pictures"}, {"listpicture", "pictures"},
    {"object", "objects"}, {"shp", "drawings"}, {"shpgrp", "drawings"}, {"do", "drawings"},
    {"bkmkstart", "bookmarks"}, {"annotation", "comments"}, {"atnid", "comments"},
    {"atnauthor", "comments"}, {"atrfstart", "comments"}, {"atnref", "comments"},
    {"atndate", "comments"}, {"xe", "index and contents entries"},
    {"tc", "index and contents entries"}, {"tcn", "index and contents entries"},
    {"txe", "index and contents entries"}, {"rxe", "index and contents entries"},
    {"title", kLostProperties}, {"subject", kLostProperties}, {"keywords", kLostProperties},
    {"comment", kLostProperties}, {"doccomm", kLostProperties}, {"category", kLostProperties},
    {"company", kLostProperties}, {"manager", kLostProperties}, {"hlinkbase", kLostProperties},
    {"docvar", kLostProperties}, {"background", "the page background"},
    {"mmath", "formulas"}, {"mmathPara", "formulas"}, {"fontemb", "embedded fonts"},
    {"private", kLostUnknown},
    // Nothing lost: styles (each paragraph and run carries its own
    // formatting), the writer's stamps and tables of its own, page styles
    // (their headers come again in the sections), a picture's properties
    // and second copy, a bookmark's end, the ANSI copy of Unicode text.
    {"stylesheet", ""}, {"cs", ""}, {"ds", ""}, {"ts", ""}, {"generator", ""},
    {"author", ""}, {"operator", ""}, {"creatim", ""}, {"revtim", ""}, {"printim", ""},
    {"buptim", ""}, {"version", ""}, {"vern", ""}, {"edmins", ""}, {"nofpages", ""},
    {"nofwords", ""}, {"nofchars", ""}, {"nofcharsws", ""}, {"id", ""},
    {"ftnsep", ""}, {"ftnsepc", ""}, {"ftncn", ""}, {"aftnsep", ""}, {"aftnsepc", ""},
    {"aftncn", ""}, {"falt", ""}, {"panose", ""}, {"fname", ""}, {"pgdsctbl", ""},
    {"rsidtbl", ""}, {"xmlnstbl", ""}, {"mmathPr", ""}, {"themedata", ""},
    {"colorschememapping", ""}, {"latentstyles", ""}, {"datastore", ""}, {"defchp", ""},
    {"defpap", ""}, {"pgptbl", ""}, {"wgrffmtfilter", ""}, {"pnseclvl", ""}, {"revtbl", ""},
    {"filetbl", ""}, {"nonshppict", ""}, {"picprop", ""}, {"blipuid", ""}, {"bkmkend", ""},
    {"atrfend", ""}, {"ud", ""}, {"nonesttables", ""}, {"pn", ""}, {"pntext", ""},
    {"listtext", ""}, {"fldinst", ""}, {"shpinst", ""}, {"shprslt", ""}, {"expandedcolortbl", ""},
    {"listtable", ""}, {"listoverridetable", ""}, {"pgdsc", ""}, {"lsdlockedexcept", ""},
    {"protusertbl", ""}, {"fchars", ""}, {"lchars", ""},
    // The size of raised or lowered text against its own ("\up", "\dn"
    // keep its place; its size is its run's).
    {"updnprop", ""},
    // The page style of the first page: its settings are the page's own.
    {"pgdscno", ""}};

std::string_view LostPart(std::string_view word, std::string_view unknown = kLostUnknown) {
  for (const DroppedGroup& g : kDroppedGroups)
    if (g.word == word) return g.lost;
  return unknown;
}

// An old-style list paragraph's numbering ("\pn"): its kind, number
// format ("\pndec", "\pnucrm", ...) and first number, and the texts
// before and after the number.
struct PnFormat {
  enum Kind : uint8_t { None, Body, Bullet, Continue, Outline };
  Kind kind = None;
  int format = 0;  // as a list level's "\levelnfc"
  int start = 1;
  std::u16string before, after;
  bool plain = true;  // its texts are ASCII or "\u" characters
  bool SameList(const PnFormat& o) const {
    return kind == o.kind && format == o.format && before == o.before && after == o.after;
  }
};

struct GroupState {
  Dest dest = Dest::Text;
  int rtfFont = -1;  // the RTF font number in effect, -1 the default font
  TRichCharFormat chr;
  TRichParaFormat para;
  int uc = 1;  // fallback characters after "\u"
  // The paragraph's table level: "\itap", or 1 for "\intbl" alone; 0
  // outside tables.
  int itap = 0;
  bool intbl = false;
  int TableLevel() const { return itap > 0 ? itap : intbl ? 1 : 0; }
  // Hidden text ("\v"); text of a tracked change ("\deleted", "\revised").
  bool hidden = false;
  bool tracked = false;
  // The paragraph's list ("\ls", 0 none) and level ("\ilvl").
  int list = 0;
  int listLevel = 0;
  // The kind and leader of the next tab stop ("\tqr\tldot\tx...").
  TRichTab tab;
  PnFormat pn;
};

// A level of a list-table list: whether it shows anything before the
// paragraph. A level with no number format ("\levelnfc255") and an empty
// level text shows nothing: outline headings are written so.
struct ListLevel {
  int format = 0;      // "\levelnfc"
  int textLength = -1; // the level text's first byte, -1 not read yet
  int start = 1;       // "\levelstartat"
  int follow = 0;      // "\levelfollow": 0 a tab, 1 a blank, 2 nothing
  // The level text: characters 0-8 stand for the numbers of those
  // levels; plain while it holds only ASCII and "\u" characters.
  std::u16string text;
  bool plain = true;
  bool Shown() const { return format != 255 || textLength != 0; }
  bool Numbered() const { return format != 23 && format != 255 && plain; }
};

// A number as a list format shows it: decimal, Roman, letters (A..Z, AA,
// BB, ...), ordinal ("1st") or decimal with a leading zero; any other
// format as decimal.
std::u16string ListNumber(int value, int format) {
  std::string out;
  if ((format == 1 || format == 2) && value > 0 && value < 4000) {
    static const std::pair<int, const char*> kRoman[] = {
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
    for (const auto& [n, letters] : kRoman)
      for (; value >= n; value -= n) out += letters;
    if (format == 2)
      for (char& c : out) c = static_cast<char>(c - 'A' + 'a');
  } else if ((format == 3 || format == 4) && value > 0 && value <= 26 * 64) {
    out.assign(static_cast<size_t>((value - 1) / 26 + 1),
               static_cast<char>((format == 3 ? 'A' : 'a') + (value - 1) % 26));
  } else {
    out = std::to_string(value);
    if (format == 22 && value >= 0 && value < 10) out.insert(0, "0");
    if (format == 5) {
      const int tens = value % 100, units = value % 10;
      out += tens >= 11 && tens <= 13 ? "th" : units == 1 ? "st" : units == 2 ? "nd" : units == 3 ? "rd" : "th";
    }
  }
  return std::u16string(out.begin(), out.end());
}

// A table row's properties ("\trowd" ... "\cellx"): each cell's right
// edge and left and right padding ("\clpadl", "\clpadr", -1 the row's
// "\trpaddl", "\trpaddr"), twips, and the row's left edge ("\trleft"),
// from which a nested row's cells are measured.
struct RowProps {
  std::vector<int> cellx, cellPad, cellPadRight;
  int pad = 0, padRight = 0;
  int left = 0;
  // "\clpadl", "\clpadr" of the cell whose "\cellx" comes next
  int nextPad = -1, nextPadRight = -1;
};

// A row of the table being read, at its level (1 the outermost; 2 and more
// nested in a cell of the row at the level above). Its properties are
// known once its end is read: a nested row's come after its cells.
struct TableRow {
  int level = 1;
  int parent = -1;     // the row whose cell holds this one, -1 none
  int parentCell = 0;  // that cell's number
  int cells = 0;       // cells ended so far
  bool cellUsed = false;  // the cell being read holds text or a nested row
  int emptyFrom = -1;     // the first of the empty cells just ended, -1 none
  RowProps props;
};

// A tab put before text of a table cell that does not start at the left
// margin: its paragraph gets a stop where the cell's column starts once the
// row's properties are known. The cell's own tabs go to its own stops,
// which the cell measures from its column, or to default stops from its
// column, whichever comes first past the text before each: a stop for each
// goes with it and stays within the column.
struct CellTab {
  size_t paragraph;
  int row, cell;
  int line = -1;  // the line of the paragraph the tab begins, -1 none
  size_t start = 0;  // where the cell's text starts in the paragraph
  // How the cell's text stands in its column: its paragraph's alignment,
  // and its stop where it has one alone (Position -1: none or more),
  // measured from the column. An empty cell's is left.
  TRichAlign align = TRichAlign::Left;
  TRichTab only{-1, {}, {}};
  // Where the cell's own tabs stand in the paragraph (the first
  // kRichMaxTabs of them: a paragraph has no more stops).
  std::vector<size_t> ownAt;
  std::vector<TRichTab> ownStops;  // the cell's paragraph's stops at its first tab
  // Whether the text before the cell's first tab holds a '.', and the text
  // after each of its tabs up to the next. A decimal stop puts text
  // without one where it ends, as a right stop does: the stop it gets is
  // one (the editor's layout would start such text at a decimal stop).
  bool dot = false;
  std::vector<bool> ownDot;
};

// Measures stretches of one paragraph's text, each one at or after the
// one before (so that a paragraph is walked once however many stretches).
class TextMeasure {
 public:
  TextMeasure(const TRichDocument& doc, const TRichParagraph& p, const TRtfTextWidth& width)
      : doc_(doc), p_(p), width_(width) {}
  // The width of the characters from..to, twips.
  double Width(size_t from, size_t to) {
    double w = 0;
    while (from < to && Seek(from)) {
      const TRichRun& r = p_.Runs[run_];
      const size_t end = std::min(to, runStart_ + r.Text.size());
      w += Measure(r.Format, std::u16string_view(r.Text).substr(from - runStart_, end - from));
      from = end;
    }
    return w;
  }
  // The character at a place, 0 past the end.
  char16_t At(size_t at) { return Seek(at) ? p_.Runs[run_].Text[at - runStart_] : 0; }
  // A blank's width in the format of the character at a place.
  double Blank(size_t at) { return Seek(at) ? Measure(p_.Runs[run_].Format, u" ") : 0; }

 private:
  bool Seek(size_t at) {
    if (at < runStart_) run_ = runStart_ = 0;
    while (run_ < p_.Runs.size() && at >= runStart_ + p_.Runs[run_].Text.size())
      runStart_ += p_.Runs[run_++].Text.size();
    return run_ < p_.Runs.size();
  }
  double Measure(const TRichCharFormat& f, std::u16string_view text) const {
    if (width_) return width_(doc_.FontOf(f), f, text);
    return static_cast<double>(text.size()) * f.HalfPoints * 5;
  }
  const TRichDocument& doc_;
  const TRichParagraph& p_;
  const TRtfTextWidth& width_;
  size_t run_ = 0, runStart_ = 0;
};

struct PendingFont {
  int number = -1;
  int charset = -1;  // -1: not given, the document's code page applies
  std::string name;
};

// A font of the table: its place in the document's table and the code page
// its escaped bytes are written in (0: the symbol set's own bytes).
struct TableFont {
  int index = 0;
  int codePage = 1252;
};

// Tables nest at most this deep (deeper cells count as cells of the
// deepest level), and the rows of one outermost row are at most this many.
constexpr int kRtfMaxTableLevel = 16;
constexpr size_t kRtfMaxTableRows = 4096;

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

// Every kind of underline; the model has one. ("\ulc" is the underline's
// colour, "\ulnone" ends it.)
bool IsUnderlineKind(std::string_view w) {
  static constexpr std::string_view kKinds[] = {
      "ul",      "uld",      "uldash",    "uldashd",    "uldashdd",  "uldb",     "ulhair",
      "ulhwave", "ulldash",  "ulth",      "ulthd",      "ulthdash",  "ulthdashd", "ulthdashdd",
      "ulthldash", "ululdbwave", "ulw",   "ulwave"};
  for (std::string_view k : kKinds)
    if (w == k) return true;
  return false;
}

// The character of "\uN": N is a signed 16-bit number.
char16_t UnicodeParam(int64_t n) {
  int64_t v = n < 0 ? n + 65536 : n;
  return v >= 0 && v <= 0xFFFF ? static_cast<char16_t>(v) : u'\uFFFD';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class Reader {
 public:
  Reader(std::string_view in, const TRtfTextWidth& width) : in_(in), width_(width) { doc_.Fonts.clear(); }

  TRichDocument Run();

 private:
  // Tokens.
  void ControlWord();
  void ControlSymbol(char c);
  void OpenGroup();
  void CloseGroup();
  void Word(std::string_view word, bool hasParam, int64_t param);

  // Text.
  void Char(char16_t ch);
  // A character of a list level's text or of an old-style list's text
  // before or after its number; an undecoded byte makes it not plain.
  void LevelChar(char16_t ch, bool undecoded) {
    ListLevel& level = levels_.back();
    if (undecoded) level.plain = false;
    // The text ends at its length; the ";" after it is no part of it.
    if (level.text.size() < static_cast<size_t>(level.textLength)) level.text += ch;
  }
  void PnChar(char16_t ch, bool undecoded) {
    PnFormat& pn = State().pn;
    if (undecoded) pn.plain = false;
    std::u16string& text = State().dest == Dest::PnBefore ? pn.before : pn.after;
    if (text.size() < 32) text += ch;
  }
  // Whether text in the group's format is read, noting what is lost with
  // it (hidden text, a tracked change, a page break before it).
  bool KeepText(const GroupState& s);
  // A character of the text in the given group's format; AppendChar
  // without placing it in its table cell.
  void TextChar(char16_t ch, const GroupState& s);
  void AppendChar(char16_t ch, const GroupState& s);
  // A byte of text; raw control bytes are layout, escaped ones are text.
  void Byte(unsigned char b, bool escaped = false);
  void FlushText();
  // Tables. Text of a cell starts in the cell's column: text that
  // follows on its line from another cell, and a cell's text that starts
  // a line away from the left margin, comes after a tab to a stop where
  // the column starts. A nested row is a line (paragraph) of its own.
  void PlaceInCell();
  // Places what follows in the cell being read of the row at the level.
  void PlaceInRowCell(int level);
  // Puts the tab before the cell's text (or its place, an empty cell's:
  // text null), the text in the group's format.
  void PutCellTab(int row, int cell, const GroupState* text = nullptr);
  // Puts the tabs of the row's empty cells just ended, up to cell end.
  void PutEmptyCells(int row, int end);
  // The row being read at the level, opened (with the rows above it) if
  // none is.
  int OpenRow(int level);
  // A cell mark ("\cell" at level 1, "\nestcell" at deeper levels).
  void EndCell(int level);
  // The row's line ends: the empty cells that end it keep their places.
  void EndRowLine(int row) {
    const TableRow& r = tableRows_[static_cast<size_t>(row)];
    PutEmptyCells(row, std::min(r.cells, static_cast<int>(r.props.cellx.size())));
  }
  // The end of a row nested in a cell ("\nestrow").
  void EndNestedRow();
  // The end of a row of the outermost table ("\row").
  void EndTableRow();
  // Where the text of the row's cell starts, twips from the margin; -1
  // where the document does not say.
  int CellColumn(int row, int cell, int depth = 0) const;
  // Where the row's cell ends (its right edge), twips from the margin; -1
  // where the document does not say.
  int CellEnd(int row, int cell) const;
  // The stop the tab before the cell's text goes to, its column at: the
  // column itself for text at the cell's left; a right or centre stop
  // where its right edge (less its padding) or its middle is for a cell
  // aligned so; the cell's stop where it has a decimal one and no other
  // (its text up to its first tab stands on it, with no tab of its own).
  TRichTab LeadStop(const CellTab& t, int at) const;
  // Adds the stops the cell's own tabs go to (its text starting at the
  // column at), and the cell's own stops its text passes before them.
  void CellOwnStops(const CellTab& t, int at, const TRichTab& lead, TextMeasure& measure,
                    const std::function<void(TRichTab)>& add);
  // Sets the stops of the tabs put before cells' text, and forgets the
  // table's rows.
  void SetCellStops();
  // Takes back the tabs that begin the paragraph's lines given (0 the
  // first), in ascending order.
  static void RemoveLineStartTabs(TRichParagraph& paragraph, const std::vector<int>& lines);
  // Reads a word of a row's properties into them; false for any other.
  static bool RowProp(RowProps& props, std::string_view w, int64_t param);
  // Decodes the bytes held for a code page other than 1252 into text.
  void DecodeBytes();
  TCodePageConverter& Converter(int codePage);
  void EndParagraph();
  // The format the paragraph read so far ends with: its group's, with the
  // bullet its label gave.
  TRichParaFormat ParagraphFormat(bool listItem = true);
  bool ParagraphEmpty() const {
    return pending_.empty() && pendingBytes_.empty() && doc_.Paragraphs.back().Runs.empty();
  }
  // The label group has closed: a bullet leaves the paragraph, any other
  // label stays as its first text.
  void EndLabel();
  // Skips the group that the word opens, noting what the user loses.
  void SkipGroup(GroupState& s, std::string_view word, std::string_view unknown = kLostUnknown);
  void Lose(std::string_view what);
  // The field instruction read has ended: what its field loses.
  void EndFieldInst();
  // A fallback character after "\u" is swallowed instead of read.
  bool SwallowFallback() {
    if (skipFallback_ <= 0) return false;
    --skipFallback_;
    return true;
  }

  // Fonts and colours.
  void FontTableText(unsigned char b);
  void CommitFont();
  int DocFont(int rtfFont);
  // The document's font of this name and charset, added if it has none.
  int TableFontIndex(const std::string& name, int charset);
  // The code page of the font's bytes: 1252, another one, or 0 (symbol).
  int FontCodePage(int rtfFont);

  GroupState& State() { return stack_.back(); }
  const GroupState& State() const { return stack_.back(); }

  // The characters of the paragraph being read so far.
  size_t ParagraphChars();

  std::string_view in_;
  const TRtfTextWidth& width_;
  size_t pos_ = 0;
  TRichDocument doc_;
  std::vector<GroupState> stack_;
  int overflow_ = 0;        // groups opened beyond kRtfMaxDepth, all skipped
  bool ignorable_ = false;  // "\*" seen: the next word names an optional destination
  bool groupStart_ = false; // the next word is the first of its group
  int skipFallback_ = 0;
  bool done_ = false;
  // Depths (stack sizes) of the open groups of a footnote, a field's
  // instruction and a list label; 0 none.
  size_t footnoteGroup_ = 0;
  bool endnote_ = false;  // the footnote is an endnote ("\ftnalt")
  size_t fieldGroup_ = 0;
  std::string fieldInst_;  // the instruction's first bytes
  size_t labelGroup_ = 0;
  // The label is a table cell's, at that table level: it stays the cell's
  // text (its blanks before the mark left out) rather than the bullet or
  // number of a paragraph that holds other cells too.
  bool labelInCell_ = false, labelLead_ = false;
  int labelLevel_ = 0;
  // Whether the paragraph being read holds table cells, or is a cell's.
  bool InTable() const {
    return State().TableLevel() > 0 || !openRows_.empty() ||
           (!cellTabs_.empty() && cellTabs_.back().paragraph == doc_.Paragraphs.size() - 1);
  }
  // The last properties read of an outermost row and of a nested row.
  RowProps rowProps_, nestProps_;
  // The rows of the table read since the last outermost row ended; the
  // one being read at each level (index into tableRows_, by level - 1).
  std::vector<TableRow> tableRows_;
  std::vector<int> openRows_;
  std::vector<CellTab> cellTabs_;
  // The cell of the last text on the line being read (row -1: none), and
  // whether the line holds any text.
  int textRow_ = -1, textCell_ = 0;
  bool lineText_ = false;
  int paraLines_ = 0;  // line breaks read in the paragraph
  // ParagraphChars' count: the paragraph, its runs before its last one
  // counted, and their characters.
  size_t countedParagraph_ = SIZE_MAX, countedRuns_ = 0, countedChars_ = 0;
  // The paragraph the outermost row being read began in.
  size_t rowFirstParagraph_ = 0;
  // A section break read, not yet followed by text; whether the section
  // starts a new page ("\sbkpage", the default, against "\sbknone" or
  // "\sbkcol").
  bool sectionPending_ = false;
  bool sectionNewPage_ = true;
  bool pagePending_ = false;  // a page break ("\page") read, not yet followed by text
  bool columnPending_ = false;  // a column break ("\column") read, not yet followed by text
  // The section's columns ("\colsN", 1 unless named), named as lost once
  // text follows in more than one; its paper ("\pgwsxn", "\pghsxn", 0
  // unless named), lost where it is not the document's.
  int sectionColumns_ = 1;
  int sectionWidth_ = 0, sectionHeight_ = 0;
  Label label_ = Label::None;  // of the paragraph being read

  std::u16string pending_;
  TRichCharFormat pendingFormat_;
  // Bytes of a code page other than 1252, decoded together so that the
  // lead and trail bytes of a double-byte character meet.
  std::string pendingBytes_;
  TRichCharFormat pendingBytesFormat_;
  int pendingBytesCodePage_ = 0;
  std::vector<std::unique_ptr<TCodePageConverter>> converters_;

  int defaultFont_ = 0;
  int paperWidth_ = 0, paperHeight_ = 0;  // "\paperw", "\paperh"
  int ansiCodePage_ = 1252;  // "\ansicpg": fonts that name no charset of their own
  int ansiCharset_ = 0;      // the charset that names it
  std::unordered_map<int, TableFont> fonts_;  // RTF number -> font
  std::unordered_map<std::string, int> fontIndexes_;  // name NUL charset -> doc index
  int cachedRtfFont_ = -2, cachedDocFont_ = 0;
  int cachedCodePage_ = 1252;
  int fallbackFont_ = -1;
  PendingFont font_;
  std::vector<uint32_t> colors_;
  uint32_t color_ = 0;
  bool colorSet_ = false;

  // The list table: levels of the list being read, each list's levels by
  // its id, and the list override table's "\ls" number -> list id.
  std::vector<ListLevel> levels_;
  std::unordered_map<int64_t, std::vector<ListLevel>> lists_;
  std::unordered_map<int64_t, int64_t> overrides_;
  int64_t overrideList_ = 0;
  bool ListShown(int list, int level) const;
  // Counts the paragraph ending now in its list and gives the label its
  // list shows before it ("" for a bullet, a list this document does not
  // describe, or a level text that is not plain).
  std::u16string NextListLabel(const GroupState& s);
  // Each list's numbers so far, by list id and level (0: not started).
  std::unordered_map<int64_t, std::array<int, 9>> listCounts_;
  // The number of the last old-style numbered paragraph, and its list
  // (kind None after any other paragraph).
  int pnCount_ = 0;
  PnFormat pnLast_;
};

bool Reader::ListShown(int list, int level) const {
  // A list this document does not describe is shown as a bullet.
  auto o = overrides_.find(list);
  if (o == overrides_.end()) return true;
  auto l = lists_.find(o->second);
  if (l == lists_.end() || level < 0 || static_cast<size_t>(level) >= l->second.size()) return true;
  return l->second[static_cast<size_t>(level)].Shown();
}

std::u16string Reader::NextListLabel(const GroupState& s) {
  if (s.list != 0) {
    auto o = overrides_.find(s.list);
    if (o == overrides_.end()) return {};
    auto l = lists_.find(o->second);
    const size_t level = static_cast<size_t>(s.listLevel);
    if (l == lists_.end() || level >= l->second.size()) return {};
    const std::vector<ListLevel>& levels = l->second;
    std::array<int, 9>& counts = listCounts_.try_emplace(o->second).first->second;
    counts[level] = counts[level] == 0 ? levels[level].start : counts[level] + 1;
    // A number restarts the levels below it.
    for (size_t k = level + 1; k < counts.size(); ++k) counts[k] = 0;
    const ListLevel& own = levels[level];
    if (!own.Numbered()) return {};
    std::u16string label;
    for (char16_t c : own.text) {
      // A label is a few characters; a level text that repeats its
      // numbers must not make each paragraph long.
      if (label.size() >= 64) break;
      if (c >= 9) {
        label += c;
      } else if (c <= level && c < levels.size()) {
        label += ListNumber(counts[c] == 0 ? levels[c].start : counts[c], levels[c].format);
      }
    }
    if (own.follow == 0) label += kRichTab;
    if (own.follow == 1) label += u' ';
    return label;
  }
  const PnFormat& pn = s.pn;
  if (pn.kind != PnFormat::Body) {
    if (pn.kind != PnFormat::Continue) pnLast_ = PnFormat{};
    return {};
  }
  pnCount_ = pnLast_.kind == PnFormat::Body && pnLast_.SameList(pn) ? pnCount_ + 1 : pn.start;
  pnLast_ = pn;
  if (!pn.plain || pn.format == 23 || pn.format == 255) return {};
  return pn.before + ListNumber(pnCount_, pn.format) + pn.after + kRichTab;
}

TRichDocument Reader::Run() {
  stack_.emplace_back();
  while (pos_ < in_.size() && !done_) {
    if (overflow_ > 0 || State().dest == Dest::Skip) {
      // The fast path of skipped destinations (pictures may be large):
      // nothing but group structure and "\bin" matters here.
      while (pos_ < in_.size()) {
        char c = in_[pos_];
        if (c == '{' || c == '}' || c == '\\') break;
        ++pos_;
      }
      if (pos_ >= in_.size()) break;
    }
    char c = in_[pos_++];
    switch (c) {
      case '{': OpenGroup(); break;
      case '}': CloseGroup(); break;
      case '\\':
        if (pos_ >= in_.size()) break;
        if (IsLetter(in_[pos_]))
          ControlWord();
        else
          ControlSymbol(in_[pos_++]);
        break;
      case '\r':
      case '\n':
        break;
      default:
        groupStart_ = false;
        Byte(static_cast<unsigned char>(c));
        break;
    }
  }
  // Groups that never closed end here.
  if (footnoteGroup_ != 0) Lose(endnote_ ? "endnotes" : "footnotes");
  if (fieldGroup_ != 0) EndFieldInst();
  if (labelGroup_ != 0) EndLabel();
  FlushText();
  // The empty paragraph after the last mark takes the format but is no
  // list item of its own.
  doc_.Paragraphs.back().Format = ParagraphFormat(!ParagraphEmpty());
  // A table whose last row never ended still puts its cells in their
  // columns.
  SetCellStops();
  if (doc_.Fonts.empty()) doc_.Fonts.push_back({"Times New Roman", 0});
  // A paper of one named side is the printer's (it has the other).
  if (paperWidth_ > 0 && paperHeight_ > 0) {
    doc_.PaperWidth = paperWidth_;
    doc_.PaperHeight = paperHeight_;
  }
  return std::move(doc_);
}

void Reader::OpenGroup() {
  skipFallback_ = 0;
  ignorable_ = false;
  if (overflow_ > 0 || stack_.size() >= static_cast<size_t>(kRtfMaxDepth)) {
    ++overflow_;
    return;
  }
  GroupState copy = State();
  stack_.push_back(std::move(copy));
  groupStart_ = true;
}

void Reader::CloseGroup() {
  skipFallback_ = 0;
  ignorable_ = false;
  groupStart_ = false;
  if (overflow_ > 0) {
    --overflow_;
    return;
  }
  if (State().dest == Dest::FontTable) CommitFont();
  if (stack_.size() == footnoteGroup_) {
    Lose(endnote_ ? "endnotes" : "footnotes");
    footnoteGroup_ = 0;
  }
  if (stack_.size() == fieldGroup_) EndFieldInst();
  if (stack_.size() == labelGroup_) EndLabel();
  const Dest dest = State().dest;
  if ((dest == Dest::Pn || dest == Dest::PnBefore || dest == Dest::PnAfter) && stack_.size() >= 2)
    stack_[stack_.size() - 2].pn = State().pn;
  if (stack_.size() <= 2) {
    // The document's own group has closed: what follows is not RTF. Its
    // state stays, since the last paragraph takes its format.
    done_ = true;
    return;
  }
  stack_.pop_back();
}

void Reader::ControlWord() {
  size_t start = pos_;
  while (pos_ < in_.size() && IsLetter(in_[pos_]) && pos_ - start < 32) ++pos_;
  std::string_view word = in_.substr(start, pos_ - start);
  while (pos_ < in_.size() && IsLetter(in_[pos_])) ++pos_;  // an overlong word is cut
  bool negative = false, hasParam = false;
  int64_t param = 0;
  if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && in_[pos_ + 1] >= '0' &&
      in_[pos_ + 1] <= '9') {
    negative = true;
    ++pos_;
  }
  while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
    hasParam = true;
    if (param < 100000000000LL) param = param * 10 + (in_[pos_] - '0');
    ++pos_;
  }
  if (negative) param = -param;
  param = Clamp(param, INT32_MIN, INT32_MAX);
  if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
  Word(word, hasParam, param);
}

void Reader::ControlSymbol(char c) {
  groupStart_ = false;
  if (c == '*') {
    ignorable_ = true;
    groupStart_ = true;  // the destination word follows
    return;
  }
  if (overflow_ > 0 || State().dest == Dest::Skip) return;
  switch (c) {
    case '\'': {
      int hi = pos_ < in_.size() ? HexValue(in_[pos_]) : -1;
      int lo = pos_ + 1 < in_.size() ? HexValue(in_[pos_ + 1]) : -1;
      if (hi < 0 || lo < 0) {
        // A truncated escape is dropped with the digits it has.
        if (hi >= 0) ++pos_;
        return;
      }
      pos_ += 2;
      Byte(static_cast<unsigned char>(hi * 16 + lo), true);
      return;
    }
    case '\\': case '{': case '}':
      Byte(static_cast<unsigned char>(c));
      return;
    case '~': Char(kRichNoBreakSpace); return;
    case '-': Char(kRichOptionalHyphen); return;
    case '_': Char(kRichNoBreakHyphen); return;
    case '\r': case '\n':
      if (State().dest == Dest::Text) EndParagraph();
      return;
    case '\t': Char(kRichTab); return;
    default: return;  // "\:", "\|" and unknown symbols
  }
}

void Reader::Byte(unsigned char b, bool escaped) {
  if (overflow_ > 0) return;
  switch (State().dest) {
    case Dest::Skip: return;
    case Dest::ListTable: case Dest::ListOverrides: case Dest::NestProps: case Dest::Info:
    case Dest::UserProps:
      return;
    case Dest::FieldInst:
      if (fieldInst_.size() < 64) fieldInst_.push_back(static_cast<char>(b));
      return;
    case Dest::Bookmark:
      if (b == ' ') return;
      if (b != '_') Lose("bookmarks");
      State().dest = Dest::Skip;
      return;
    case Dest::LevelText:
      if (levels_.empty() || SwallowFallback()) return;
      if (levels_.back().textLength < 0)
        levels_.back().textLength = b;
      else
        LevelChar(b, b >= 0x80);
      return;
    case Dest::Pn: return;
    case Dest::PnBefore: case Dest::PnAfter:
      if (!SwallowFallback()) PnChar(b, b >= 0x80);
      return;
    case Dest::FontTable: FontTableText(b); return;
    case Dest::ColorTable:
      if (b == ';') {
        colors_.push_back(colorSet_ ? color_ : kRichAutoColor);
        color_ = 0;
        colorSet_ = false;
      }
      return;
    case Dest::Text: break;
  }
  if (SwallowFallback()) return;
  const int codePage = FontCodePage(State().rtfFont);
  // A tab byte is a tab, but in a symbol font "\'09" names the font's
  // byte 9, as "\u9" does there.
  if (b == '\t' && !(escaped && codePage == 0)) {
    Char(kRichTab);
    return;
  }
  if (b < 0x20 && !escaped) return;
  if (codePage == 0) {
    Char(static_cast<char16_t>(kRichSymbolBase + b));
  } else if (codePage == 1252 || (b < 0x80 && pendingBytes_.empty())) {
    // (An ASCII byte after held bytes may be a double-byte character's
    // trail byte: it joins them.)
    Char(Unicode1252(b));
  } else {
    if (!KeepText(State())) return;
    PlaceInCell();
    lineText_ = true;
    TRichCharFormat format = State().chr;
    format.Font = cachedDocFont_;
    if (!pendingBytes_.empty() &&
        (pendingBytesCodePage_ != codePage || !(pendingBytesFormat_ == format)))
      DecodeBytes();
    pendingBytesFormat_ = format;
    pendingBytesCodePage_ = codePage;
    pendingBytes_.push_back(static_cast<char>(b));
  }
}

TCodePageConverter& Reader::Converter(int codePage) {
  for (auto& c : converters_)
    if (c->CodePage() == codePage) return *c;
  converters_.push_back(std::make_unique<TCodePageConverter>(codePage));
  return *converters_.back();
}

void Reader::DecodeBytes() {
  if (pendingBytes_.empty()) return;
  std::u16string text;
  Converter(pendingBytesCodePage_).Decode(pendingBytes_, text);
  pendingBytes_.clear();
  if (!pending_.empty() && !(pendingBytesFormat_ == pendingFormat_)) FlushText();
  pendingFormat_ = pendingBytesFormat_;
  pending_ += text;
}

void Reader::Char(char16_t ch) {
  if (overflow_ > 0) return;
  if (State().dest == Dest::LevelText) {
    if (!levels_.empty() && levels_.back().textLength >= 0) LevelChar(ch, false);
    return;
  }
  if (State().dest == Dest::PnBefore || State().dest == Dest::PnAfter) {
    PnChar(ch, false);
    return;
  }
  if (State().dest != Dest::Text) return;
  TextChar(ch, State());
}

bool Reader::KeepText(const GroupState& s) {
  if (sectionPending_ || pagePending_ || columnPending_) {
    // A break counts once text follows it; a section break's kind is in
    // its section's own properties, after it.
    if (pagePending_ || (sectionPending_ && sectionNewPage_)) Lose(kLostBreaks);
    if (columnPending_) Lose(kLostColumnBreaks);
    sectionPending_ = pagePending_ = columnPending_ = false;
  }
  // A section's settings count where it holds text.
  if (sectionColumns_ > 1) Lose(kLostColumns);
  const int paperWidth = paperWidth_ > 0 ? paperWidth_ : kRtfPaperWidth;
  const int paperHeight = paperHeight_ > 0 ? paperHeight_ : kRtfPaperHeight;
  if ((sectionWidth_ > 0 && sectionWidth_ != paperWidth) || (sectionHeight_ > 0 && sectionHeight_ != paperHeight))
    Lose(kLostSectionPages);
  if (s.hidden) {
    Lose(kLostHidden);
    return false;
  }
  if (s.tracked) Lose(kLostTracked);
  return true;
}

void Reader::TextChar(char16_t ch, const GroupState& s) {
  if (labelLead_) {
    if (ch == u' ') return;
    labelLead_ = false;
  }
  if (!KeepText(s)) return;
  if (ch == kRichLineBreak) {
    // The next line starts at the margin again.
    textRow_ = -1;
    lineText_ = false;
    ++paraLines_;
  } else {
    PlaceInCell();
    lineText_ = true;
    // A tab of the cell's own goes to the cell's own stops.
    if (ch == kRichTab && textRow_ >= 0 && !cellTabs_.empty() && cellTabs_.back().row == textRow_ &&
        cellTabs_.back().cell == textCell_) {
      CellTab& t = cellTabs_.back();
      if (t.ownAt.empty()) t.ownStops = s.para.Tabs;
      if (t.ownAt.size() < static_cast<size_t>(kRichMaxTabs)) {
        t.ownAt.push_back(ParagraphChars());
        t.ownDot.push_back(false);
      }
    } else if (ch == u'.' && textRow_ >= 0 && !cellTabs_.empty() && cellTabs_.back().row == textRow_ &&
               cellTabs_.back().cell == textCell_) {
      CellTab& t = cellTabs_.back();
      if (t.ownAt.empty())
        t.dot = true;
      else
        t.ownDot.back() = true;
    }
  }
  AppendChar(ch, s);
}

void Reader::AppendChar(char16_t ch, const GroupState& s) {
  DecodeBytes();
  TRichCharFormat format = s.chr;
  format.Font = DocFont(s.rtfFont);
  if (!pending_.empty() && !(format == pendingFormat_)) FlushText();
  pendingFormat_ = format;
  pending_.push_back(ch);
}

int Reader::OpenRow(int level) {
  level = std::clamp(level, 1, kRtfMaxTableLevel);
  while (static_cast<int>(openRows_.size()) < level) {
    // The rows a table keeps are bounded; cells of rows beyond them are
    // read as cells of the deepest row open.
    if (tableRows_.size() >= kRtfMaxTableRows) return openRows_.empty() ? -1 : openRows_.back();
    TableRow row;
    row.level = static_cast<int>(openRows_.size()) + 1;
    if (!openRows_.empty()) {
      row.parent = openRows_.back();
      row.parentCell = tableRows_[static_cast<size_t>(row.parent)].cells;
    }
    if (tableRows_.empty()) rowFirstParagraph_ = doc_.Paragraphs.size() - 1;
    openRows_.push_back(static_cast<int>(tableRows_.size()));
    tableRows_.push_back(std::move(row));
  }
  return openRows_[static_cast<size_t>(level - 1)];
}

void Reader::PlaceInCell() {
  if (State().dest != Dest::Text) return;
  int level = State().TableLevel();
  // A cell's label group may name no table of its own ("\pard" inside it).
  if (level == 0 && labelInCell_) level = labelLevel_;
  // Text between cells that names no table (a writer that leaves out
  // "\intbl") belongs to the row being read.
  if (level == 0 && !openRows_.empty()) level = 1;
  if (level == 0) return;
  PlaceInRowCell(level);
}

void Reader::PlaceInRowCell(int level) {
  const int row = OpenRow(level);
  if (row < 0) return;
  // The cell holds something, and so do the cells that hold its row; the
  // empty cells before each of them keep their places on this line.
  for (size_t i = 0; i < openRows_.size() && i < static_cast<size_t>(level); ++i) {
    const int r = openRows_[i];
    TableRow& held = tableRows_[static_cast<size_t>(r)];
    held.cellUsed = true;
    PutEmptyCells(r, held.cells);
  }
  const int cell = tableRows_[static_cast<size_t>(row)].cells;
  if (row == textRow_ && cell == textCell_) return;
  textRow_ = row;
  textCell_ = cell;
  PutCellTab(row, cell, &State());
}

void Reader::PutEmptyCells(int row, int end) {
  TableRow& r = tableRows_[static_cast<size_t>(row)];
  const int from = r.emptyFrom;
  r.emptyFrom = -1;
  for (int cell = std::max(from, 0); from >= 0 && cell < end; ++cell) PutCellTab(row, cell);
}

void Reader::PutCellTab(int row, int cell, const GroupState* text) {
  // A line that begins with a cell starts with a tab as well: the first
  // cell stands right of the margin by the row's left edge, a nested
  // row's by its padding too; where it does not, the tab goes again.
  // The tab is all that stands between two cells' text: where the text
  // before it reaches the cell's column, the layout keeps the words apart
  // (a tab goes at least a blank's width on), not the text.
  CellTab t{doc_.Paragraphs.size() - 1, row, cell, lineText_ ? -1 : paraLines_, ParagraphChars() + 1,
            TRichAlign::Left, TRichTab{-1, {}, {}}, {}, {}, false, {}};
  if (text) {
    t.align = text->para.Align;
    if (text->para.Tabs.size() == 1) t.only = text->para.Tabs.front();
  }
  cellTabs_.push_back(std::move(t));
  AppendChar(kRichTab, State());
}

size_t Reader::ParagraphChars() {
  DecodeBytes();
  // Runs before the last one change only when a label ends (which
  // forgets what was counted), so each is counted once.
  const std::vector<TRichRun>& runs = doc_.Paragraphs.back().Runs;
  if (countedParagraph_ != doc_.Paragraphs.size() - 1 || countedRuns_ > runs.size()) {
    countedParagraph_ = doc_.Paragraphs.size() - 1;
    countedRuns_ = countedChars_ = 0;
  }
  while (countedRuns_ + 1 < runs.size()) countedChars_ += runs[countedRuns_++].Text.size();
  size_t n = countedChars_ + pending_.size();
  if (countedRuns_ < runs.size()) n += runs[countedRuns_].Text.size();
  return n;
}

void Reader::EndCell(int level) {
  if (State().dest != Dest::Text) return;
  const int row = OpenRow(level);
  if (row < 0) return;
  // An empty cell keeps its place between its neighbours, a tab to its
  // column as every cell has, once a cell after it on its line holds
  // something or its row ends there (a cell past the row's last edge is
  // none).
  TableRow& r = tableRows_[static_cast<size_t>(row)];
  if (!r.cellUsed && r.emptyFrom < 0) r.emptyFrom = r.cells;
  r.cellUsed = false;
  ++r.cells;
  // A row nested in the cell that never ended ends with it.
  const size_t depth = static_cast<size_t>(tableRows_[static_cast<size_t>(row)].level);
  if (openRows_.size() > depth) openRows_.resize(depth);
}

void Reader::EndNestedRow() {
  const int level = std::max(2, State().TableLevel());
  const int row = OpenRow(level);
  if (row >= 0) tableRows_[static_cast<size_t>(row)].props = std::move(nestProps_);
  nestProps_ = RowProps{};
  // The row is a line of its own; the next text starts a line.
  if (!ParagraphEmpty()) {
    if (row >= 0) EndRowLine(row);
    EndParagraph();
  }
  if (static_cast<int>(openRows_.size()) >= level) openRows_.resize(static_cast<size_t>(level - 1));
  textRow_ = -1;
}

void Reader::EndTableRow() {
  const int row = OpenRow(1);
  if (row >= 0) tableRows_[static_cast<size_t>(row)].props = rowProps_;
  // The row's last line ends with it; where a nested row ended the line
  // before, the cell that held it ends in a paragraph of its own (empty or
  // not), as every such cell does, on a line of its own.
  if (row >= 0) EndRowLine(row);
  EndParagraph();
  SetCellStops();
}

int Reader::CellColumn(int row, int cell, int depth) const {
  const TableRow& r = tableRows_[static_cast<size_t>(row)];
  const RowProps& p = r.props;
  const size_t at = static_cast<size_t>(cell);
  const int pad = at < p.cellPad.size() && p.cellPad[at] >= 0 ? p.cellPad[at] : p.pad;
  if (r.parent < 0) {
    // The first cell's text stands at the row's left edge ("\trleft"; the
    // half gap between cells, "\trgaph", moves no text; left of the
    // margin it stands at the margin; a table nested in it stands right of
    // its padding); each other's after the right edge of the cell before
    // it and its padding.
    if (cell == 0) return std::clamp(std::max(p.left, 0) + (depth > 0 ? pad : 0), 0, kRichMaxTwips);
    if (at > p.cellx.size()) return -1;
    return std::clamp(p.cellx[at - 1] + pad, 0, kRichMaxTwips);
  }
  // A nested row stands in its cell: its columns are measured from the
  // row's own left edge.
  if (depth > kRtfMaxTableLevel) return -1;
  const int base = CellColumn(r.parent, r.parentCell, depth + 1);
  if (base < 0 || at > p.cellx.size()) return -1;
  const int offset = cell == 0 ? 0 : std::max(p.cellx[at - 1] - p.left, 0);
  return std::clamp(base + offset + pad, 0, kRichMaxTwips);
}

int Reader::CellEnd(int row, int cell) const {
  const TableRow& r = tableRows_[static_cast<size_t>(row)];
  const size_t at = static_cast<size_t>(cell);
  if (at >= r.props.cellx.size()) return -1;
  if (r.parent < 0) return std::clamp(r.props.cellx[at], 0, kRichMaxTwips);
  const int base = CellColumn(r.parent, r.parentCell, 1);
  if (base < 0) return -1;
  return std::clamp(base + std::max(r.props.cellx[at] - r.props.left, 0), 0, kRichMaxTwips);
}

TRichTab Reader::LeadStop(const CellTab& t, int at) const {
  const TRichTab column{at};
  const int end = CellEnd(t.row, t.cell);
  if (end < 0) return column;
  if (t.only.Kind == TRichTabKind::Decimal && t.only.Position > 0 && t.only.Position < end - at) {
    TRichTab stop = t.only;
    stop.Position += at;
    if (!t.dot) stop.Kind = TRichTabKind::Right;
    return stop;
  }
  // A right or centre stop takes the text of one line up to the cell's end:
  // a cell with tabs of its own keeps its text at its left.
  if ((t.align != TRichAlign::Right && t.align != TRichAlign::Center) || !t.ownAt.empty()) return column;
  const RowProps& p = tableRows_[static_cast<size_t>(t.row)].props;
  const size_t cell = static_cast<size_t>(t.cell);
  const int pad = cell < p.cellPadRight.size() && p.cellPadRight[cell] >= 0 ? p.cellPadRight[cell] : p.padRight;
  int right = end - pad;
  // The next cell's stop stands where this cell ends when neither has
  // padding: the right stop stays a twip short of it, so that both are
  // stops of their own.
  if (cell + 1 < p.cellx.size())
    if (const int next = CellColumn(t.row, t.cell + 1); next > at && right >= next) right = next - 1;
  if (right <= at) return column;
  if (t.align == TRichAlign::Right) return {right, TRichTabKind::Right};
  return {(at + right) / 2, TRichTabKind::Center};
}

void Reader::SetCellStops() {
  // A table's paragraphs take their stops from its cells alone: the stops
  // their properties name are a cell's own, measured from its column.
  for (const CellTab& t : cellTabs_)
    if (t.paragraph < doc_.Paragraphs.size()) doc_.Paragraphs[t.paragraph].Format.Tabs.clear();
  // A column that does not stand right of the one before it on its line
  // (edges out of order) gets no stop that would turn back.
  // A tab that begins a line before a cell at the margin after all is
  // taken back (last first, so that the lines before it stay counted).
  size_t paragraph = SIZE_MAX;
  int last = 0;
  std::optional<TextMeasure> measure;
  size_t measured = SIZE_MAX;
  for (const CellTab& t : cellTabs_) {
    if (t.paragraph != paragraph) last = 0;
    paragraph = t.paragraph;
    if (t.line >= 0) last = 0;
    const int at = CellColumn(t.row, t.cell);
    if (at < 0 || t.paragraph >= doc_.Paragraphs.size()) continue;
    std::vector<TRichTab>& tabs = doc_.Paragraphs[t.paragraph].Format.Tabs;
    auto add = [&](TRichTab stop) {
      if (stop.Position <= last) return;
      last = stop.Position;
      const bool taken =
          std::any_of(tabs.begin(), tabs.end(), [&](const TRichTab& s) { return s.Position == stop.Position; });
      if (!taken && tabs.size() < static_cast<size_t>(kRichMaxTabs)) tabs.push_back(stop);
    };
    const TRichTab lead = LeadStop(t, at);
    // A row's alignment is its cells': each stands in its own column by
    // its own stop, whatever alignment the last cell's paragraph named.
    TRichAlign& align = doc_.Paragraphs[t.paragraph].Format.Align;
    if (align == TRichAlign::Center || align == TRichAlign::Right) align = TRichAlign::Left;
    if (lead.Position > last) add(lead);
    if (lead.Position < last || t.ownAt.empty()) continue;
    if (!measure || measured != t.paragraph) measure.emplace(doc_, doc_.Paragraphs[t.paragraph], width_);
    measured = t.paragraph;
    CellOwnStops(t, at, lead, *measure, add);
  }
  std::vector<int> lines;
  for (size_t i = 0; i < cellTabs_.size(); ++i) {
    const CellTab& t = cellTabs_[i];
    if (t.line >= 0 && CellColumn(t.row, t.cell) <= 0 && LeadStop(t, 0).Kind == TRichTabKind::Left)
      lines.push_back(t.line);
    if ((i + 1 == cellTabs_.size() || cellTabs_[i + 1].paragraph != t.paragraph) && !lines.empty()) {
      if (t.paragraph < doc_.Paragraphs.size()) RemoveLineStartTabs(doc_.Paragraphs[t.paragraph], lines);
      lines.clear();
    }
  }
  cellTabs_.clear();
  tableRows_.clear();
  openRows_.clear();
  textRow_ = -1;
}

void Reader::CellOwnStops(const CellTab& t, int at, const TRichTab& lead, TextMeasure& measure,
                          const std::function<void(TRichTab)>& add) {
  // The cell's own stops, in the order of their places, measured from the
  // column. A stop at or past the cell's right edge is none of its own,
  // and a tab with no stop before that edge gets none (the layout takes it
  // on). Only stops the text reaches are kept: a stop past the last tab's
  // would catch the tab to the next cell.
  const int end = CellEnd(t.row, t.cell);
  if (end < 0) return;
  std::vector<TRichTab> own;
  for (TRichTab stop : t.ownStops)
    if (stop.Position > 0 && stop.Position < end - at) {
      stop.Position += at;
      own.push_back(stop);
    }
  std::stable_sort(own.begin(), own.end(), [](const TRichTab& x, const TRichTab& y) { return x.Position < y.Position; });
  const double defaultTab = std::max(doc_.DefaultTab, kRichMinDefaultTab);
  size_t next = 0;  // the first of own not passed yet
  // Where the text before the tab ends: from the column, or with its first
  // '.' on a decimal stop (its end on a right one).
  double x;
  if (lead.Kind == TRichTabKind::Decimal) {
    size_t dot = t.start;
    while (dot < t.ownAt[0] && measure.At(dot) != u'.') ++dot;
    x = lead.Position + measure.Width(dot, t.ownAt[0]);
  } else if (lead.Kind == TRichTabKind::Right) {
    x = std::max<double>(lead.Position, at + measure.Width(t.start, t.ownAt[0]));
  } else {
    x = at + measure.Width(t.start, t.ownAt[0]);
  }
  for (size_t k = 0; k < t.ownAt.size(); ++k) {
    const size_t tab = t.ownAt[k];
    // A tab goes at least a blank on from the word before it, as the
    // layout takes it (a tab after a blank, a tab or the cell's start has
    // no word to keep apart from).
    const char16_t before = tab > t.start ? measure.At(tab - 1) : kRichTab;
    const double room = before == kRichTab || before == u' ' || before == kRichLineBreak ? 0 : measure.Blank(tab - 1);
    auto reaches = [&](double position) { return position > x + 0.01 && position >= x + room - 0.01; };
    while (next < own.size() && !reaches(own[next].Position)) add(own[next++]);
    TRichTab stop;
    if (next < own.size()) {
      stop = own[next++];
    } else {
      // The next default stop, counted from the column.
      const double steps = std::floor((x - at) / defaultTab) + 1;
      double position = at + steps * defaultTab;
      while (!reaches(position) && position < end) position += defaultTab;
      stop.Position = static_cast<int>(std::lround(position));
    }
    if (stop.Position >= end) return;
    if (stop.Kind == TRichTabKind::Decimal && k < t.ownDot.size() && !t.ownDot[k]) stop.Kind = TRichTabKind::Right;
    add(stop);
    // Where the text after it ends, up to the next tab of the cell.
    if (k + 1 == t.ownAt.size()) break;
    const size_t from = tab + 1, to = t.ownAt[k + 1];
    const double w = measure.Width(from, to);
    switch (stop.Kind) {
      case TRichTabKind::Left: x = stop.Position + w; break;
      case TRichTabKind::Right: x = std::max<double>(stop.Position, x + w); break;
      case TRichTabKind::Center: x = std::max(stop.Position + w / 2, x + w); break;
      case TRichTabKind::Decimal: {
        size_t dot = from;
        while (dot < to && measure.At(dot) != u'.') ++dot;
        x = std::max(stop.Position + measure.Width(dot, to), x + w);
        break;
      }
    }
  }
}

void Reader::RemoveLineStartTabs(TRichParagraph& paragraph, const std::vector<int>& lines) {
  // One pass over the paragraph, whatever the number of lines.
  int line = 0;
  bool lineStart = true;
  size_t next = 0;  // the first of lines not passed yet
  std::vector<TRichRun> runs;
  for (TRichRun& run : paragraph.Runs) {
    std::u16string kept;
    for (char16_t c : run.Text) {
      while (next < lines.size() && lines[next] < line) ++next;
      const bool drop = lineStart && c == kRichTab && next < lines.size() && lines[next] == line;
      if (c == kRichLineBreak) ++line;
      lineStart = c == kRichLineBreak;
      if (!drop) kept += c;
    }
    // (A run left empty by it goes; one that was empty stays.)
    if (!kept.empty() || run.Text.empty()) runs.push_back({run.Format, std::move(kept)});
  }
  paragraph.Runs = std::move(runs);
}

bool Reader::RowProp(RowProps& props, std::string_view w, int64_t param) {
  if (w == "trowd") {
    props = RowProps{};
  } else if (w == "cellx") {
    if (props.cellx.size() < static_cast<size_t>(kRichMaxTabs)) {
      props.cellx.push_back(static_cast<int>(Clamp(param, -kRichMaxTwips, kRichMaxTwips)));
      props.cellPad.push_back(props.nextPad);
      props.cellPadRight.push_back(props.nextPadRight);
    }
    props.nextPad = props.nextPadRight = -1;
  } else if (w == "trpaddl") {
    props.pad = static_cast<int>(Clamp(param, 0, kRichMaxTwips));
  } else if (w == "trpaddr") {
    props.padRight = static_cast<int>(Clamp(param, 0, kRichMaxTwips));
  } else if (w == "clpadl") {
    props.nextPad = static_cast<int>(Clamp(param, 0, kRichMaxTwips));
  } else if (w == "clpadr") {
    props.nextPadRight = static_cast<int>(Clamp(param, 0, kRichMaxTwips));
  } else if (w == "trleft") {
    props.left = static_cast<int>(Clamp(param, -kRichMaxTwips, kRichMaxTwips));
  } else {
    return false;
  }
  return true;
}

void Reader::FlushText() {
  DecodeBytes();
  if (pending_.empty()) return;
  doc_.AddText(pendingFormat_, pending_);
  pending_.clear();
}

void Reader::EndParagraph() {
  textRow_ = -1;
  lineText_ = false;
  paraLines_ = 0;
  if (labelGroup_ != 0) EndLabel();
  FlushText();
  doc_.Paragraphs.back().Format = ParagraphFormat();
  doc_.AddParagraph({});
}

TRichParaFormat Reader::ParagraphFormat(bool listItem) {
  TRichParaFormat format = State().para;
  if (State().pn.kind == PnFormat::Continue) format.Bullet = false;
  // A list paragraph without its label group shows the number its list
  // gives it; one with a label is counted all the same.
  // (Not in a symbol font, whose characters are the font's bytes.)
  std::u16string label = listItem ? NextListLabel(State()) : std::u16string();
  if (InTable()) {
    // A paragraph of table cells is no list item: its bullet would stand
    // before the row's first cell, a number put before it would move the
    // cells' text. A cell's own label stays in it as text.
    if (format.Bullet || label_ == Label::Bullet || !label.empty()) Lose(kLostCellLists);
    format.Bullet = false;
    label.clear();
    if (label_ == Label::Bullet) label_ = Label::None;
  }
  std::vector<TRichRun>& runs = doc_.Paragraphs.back().Runs;
  const int font = label.empty() || label_ != Label::None ? -1
                   : runs.empty()                         ? DocFont(State().rtfFont)
                                                          : runs.front().Format.Font;
  if (font >= 0 && static_cast<size_t>(font) < doc_.Fonts.size() &&
      CodePageOfCharset(doc_.Fonts[static_cast<size_t>(font)].Charset) != 0) {
    if (runs.empty()) {
      TRichCharFormat chr = State().chr;
      chr.Font = font;
      runs.push_back(TRichRun{chr, {}});
    }
    runs.front().Text.insert(0, label);
    label_ = Label::Text;
  }
  if (label_ == Label::Bullet) format.Bullet = true;
  if (label_ == Label::Text) format.Bullet = false;
  label_ = Label::None;
  return format;
}

void Reader::EndLabel() {
  labelGroup_ = 0;
  if (labelInCell_) {
    labelInCell_ = labelLead_ = false;
    Lose(kLostCellLists);
    return;
  }
  FlushText();
  countedParagraph_ = SIZE_MAX;
  std::vector<TRichRun>& runs = doc_.Paragraphs.back().Runs;
  // Writers put blanks before a label ("\plain  1."); they are no part
  // of it.
  while (!runs.empty()) {
    std::u16string& text = runs.front().Text;
    size_t blanks = text.find_first_not_of(u' ');
    if (blanks == std::u16string::npos) {
      runs.erase(runs.begin());
      continue;
    }
    text.erase(0, blanks);
    break;
  }
  std::u16string mark;
  for (const TRichRun& r : runs) mark += r.Text;
  while (!mark.empty() && (mark.back() == kRichTab || mark.back() == u' ')) mark.pop_back();
  if (mark.empty()) {
    runs.clear();
    return;
  }
  // The plain bullet, in any font: the one the document model draws.
  if (mark == u"\u2022" || mark == u"\u00B7" || mark == u"\uF0B7") {
    runs.clear();
    label_ = Label::Bullet;
    return;
  }
  label_ = Label::Text;
}

void Reader::Lose(std::string_view what) {
  if (what.empty()) return;
  for (const std::string& lost : doc_.Lost)
    if (lost == what) return;
  doc_.Lost.emplace_back(what);
}

void Reader::SkipGroup(GroupState& s, std::string_view word, std::string_view unknown) {
  s.dest = Dest::Skip;
  Lose(LostPart(word, unknown));
}

void Reader::EndFieldInst() {
  fieldGroup_ = 0;
  size_t start = fieldInst_.find_first_not_of(" \t");
  if (start == std::string::npos) return;
  std::string kind = fieldInst_.substr(start, fieldInst_.find_first_of(" \t\\\"", start) - start);
  for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The field's result stays as text: a link loses where it leads, any
  // other field what it would show anew (a page number, a date).
  Lose(kind == "HYPERLINK" ? "link targets" : "fields (their text stays as it was last shown)");
}

int Reader::DocFont(int rtfFont) {
  if (rtfFont == cachedRtfFont_) return cachedDocFont_;
  int number = rtfFont < 0 ? defaultFont_ : rtfFont;
  auto it = fonts_.find(number);
  if (it == fonts_.end()) it = fonts_.find(defaultFont_);
  int index, codePage;
  if (it != fonts_.end()) {
    index = it->second.index;
    codePage = it->second.codePage;
  } else {
    if (fallbackFont_ < 0) {
      // Added to the table after the fonts the document named, which keep
      // their places; a table read later that names the same font finds
      // it there.
      fallbackFont_ = TableFontIndex("Times New Roman", ansiCharset_);
    }
    index = fallbackFont_;
    codePage = ansiCodePage_;
  }
  cachedRtfFont_ = rtfFont;
  cachedDocFont_ = index;
  cachedCodePage_ = codePage;
  return index;
}

int Reader::TableFontIndex(const std::string& name, int charset) {
  // The document's table is searched through a map: a table of many
  // fonts must not cost a scan per font.
  std::string key = name;
  key.push_back('\0');
  key += std::to_string(charset);
  auto [at, added] = fontIndexes_.try_emplace(std::move(key), static_cast<int>(doc_.Fonts.size()));
  if (added) doc_.Fonts.push_back({name, charset});
  return at->second;
}

int Reader::FontCodePage(int rtfFont) {
  DocFont(rtfFont);
  return cachedCodePage_;
}

void Reader::FontTableText(unsigned char b) {
  if (b == ';') {
    CommitFont();
    return;
  }
  if (font_.name.size() < 256) font_.name.push_back(static_cast<char>(b));
}

void Reader::CommitFont() {
  if (font_.number < 0) return;
  std::string name = font_.name;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  if (!name.empty() && !fonts_.count(font_.number)) {
    // A font without a charset of its own (or with the default one) is in
    // the document's code page; the document keeps the charset that names
    // it, so that a save writes the same bytes' meaning back.
    int codePage = font_.charset < 0 || font_.charset == 1 ? ansiCodePage_
                                                            : CodePageOfCharset(font_.charset);
    if (codePage != 0 && codePage != 1252 && !Converter(codePage).Known()) codePage = 1252;
    int charset = font_.charset >= 0 && font_.charset != 1 ? font_.charset
                  : codePage == ansiCodePage_             ? ansiCharset_
                                                          : 0;
    fonts_[font_.number] = {TableFontIndex(name, charset), codePage};
    cachedRtfFont_ = -2;
  }
  font_ = PendingFont{};
}

// Control words. A destination word is honoured only as the first word of
// its group; anything after "\*" that is not known here is skipped.
void Reader::Word(std::string_view w, bool hasParam, int64_t param) {
  bool first = groupStart_;
  bool ignorable = ignorable_;
  groupStart_ = false;
  ignorable_ = false;
  if (overflow_ > 0) return;
  if (w == "bin") {
    // Binary data: skipped whatever the destination.
    int64_t n = hasParam ? std::max<int64_t>(param, 0) : 0;
    pos_ += static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(in_.size() - pos_)));
    return;
  }
  GroupState& s = State();
  if (s.dest == Dest::Skip) {
    if (w == "ftnalt" && footnoteGroup_ != 0) endnote_ = true;
    return;
  }
  if (s.dest == Dest::NestProps) {
    if (w == "nestrow")
      EndNestedRow();
    else
      RowProp(nestProps_, w, param);
    return;
  }
  if (s.dest == Dest::UserProps) {
    if (w == "propname") Lose(kLostUserProperties);
    return;
  }
  if (s.dest == Dest::Info) {
    // The user's own texts are lost, the writer's stamps are not.
    if (first) SkipGroup(s, w, kLostProperties);
    return;
  }
  if (s.dest == Dest::FieldInst) {
    // Groups of the instruction are its text or its data.
    if (first && ignorable) s.dest = Dest::Skip;
    return;
  }
  if (s.dest == Dest::Bookmark) return;

  if (first) {
    if (w == "footnote") {
      // Noted once the group ends: "\ftnalt" inside makes it an endnote.
      s.dest = Dest::Skip;
      if (footnoteGroup_ == 0) {
        footnoteGroup_ = stack_.size();
        endnote_ = false;
      }
      return;
    }
    if (w == "fldinst") {
      s.dest = Dest::FieldInst;
      fieldGroup_ = stack_.size();
      fieldInst_.clear();
      return;
    }
    if (w == "pntext" || w == "listtext") {
      // A list paragraph's label, read as the paragraph's first text
      // until the group ends; a label anywhere else is skipped.
      if (s.dest == Dest::Text && labelGroup_ == 0 && (ParagraphEmpty() || InTable())) {
        labelGroup_ = stack_.size();
        labelInCell_ = labelLead_ = InTable();
        labelLevel_ = std::max(s.TableLevel(), 1);
      }
      else
        s.dest = Dest::Skip;
      return;
    }
    if (w == "info") {
      s.dest = Dest::Info;
      return;
    }
    if (w == "bkmkstart") {
      s.dest = Dest::Bookmark;
      return;
    }
    if (w == "pn") {
      // An old-style numbered or bulleted paragraph: a bullet unless its
      // label or its numbering says otherwise. The group's settings pass
      // to the paragraph when it closes.
      s.para.Bullet = true;
      if (stack_.size() >= 2) stack_[stack_.size() - 2].para.Bullet = true;
      s.pn = PnFormat{};
      s.dest = Dest::Pn;
      return;
    }
    if (s.dest == Dest::Pn) {
      s.dest = w == "pntxtb" ? Dest::PnBefore : w == "pntxta" ? Dest::PnAfter : Dest::Skip;
      return;
    }
    if (w == "listtable") {
      s.dest = Dest::ListTable;
      lists_.clear();
      return;
    }
    if (w == "listoverridetable") {
      s.dest = Dest::ListOverrides;
      return;
    }
    if (s.dest == Dest::ListTable) {
      if (w == "list") {
        levels_.clear();
        return;
      }
      if (w == "listlevel") {
        // At most nine levels; more would only grow the table.
        levels_.push_back({});
        if (levels_.size() > 9) levels_.pop_back();
        return;
      }
      if (w == "leveltext") {
        s.dest = Dest::LevelText;
        return;
      }
      if (w != "levelnfc" && w != "levelnfcn" && w != "listid") {
        s.dest = Dest::Skip;
        return;
      }
    }
    if (ignorable && w == "userprops") {
      s.dest = Dest::UserProps;
      return;
    }
    if (ignorable && w == "nesttableprops") {
      // The nested row ends with the "\nestrow" inside its properties.
      s.dest = Dest::NestProps;
      return;
    }
    if (ignorable) {
      SkipGroup(s, w);
      return;
    }
    if (w == "fonttbl") {
      s.dest = Dest::FontTable;
      return;
    }
    if (w == "colortbl") {
      s.dest = Dest::ColorTable;
      return;
    }
    static constexpr std::string_view kSkipped[] = {
        "pict", "object", "stylesheet", "header", "headerl", "headerr", "headerf",
        "footer", "footerl", "footerr", "footerf", "xe", "tc", "txe", "rxe", "revtbl",
        "filetbl", "themedata", "colorschememapping", "latentstyles", "datastore",
        "nonshppict", "shp", "shpinst", "shprslt", "annotation", "atnid", "atnauthor",
        "private", "generator", "title", "author", "operator", "comment", "doccomm",
        "keywords", "subject", "company", "bkmkstart", "bkmkend",
        // What a writer puts for readers that know no nested tables: the
        // nested tables themselves are read.
        "nonesttables"};
    for (std::string_view d : kSkipped)
      if (w == d) {
        SkipGroup(s, w);
        return;
      }
  } else if (w == "pict" || w == "object" || w == "pntext" || w == "listtext") {
    // These destinations are skipped even where a writer put them late.
    SkipGroup(s, w);
    return;
  } else if (w == "fldinst" && fieldGroup_ == 0) {
    s.dest = Dest::FieldInst;
    fieldGroup_ = stack_.size();
    fieldInst_.clear();
    return;
  }

  if (s.dest == Dest::ListTable) {
    if ((w == "levelnfc" || w == "levelnfcn") && !levels_.empty())
      levels_.back().format = static_cast<int>(Clamp(param, 0, 255));
    else if (w == "levelstartat" && !levels_.empty())
      levels_.back().start = static_cast<int>(Clamp(param, 0, 32767));
    else if (w == "levelfollow" && !levels_.empty())
      levels_.back().follow = static_cast<int>(Clamp(param, 0, 2));
    else if (w == "listid" && lists_.size() < 4096)
      lists_[param] = levels_;
    return;
  }
  if (s.dest == Dest::Pn) {
    static constexpr std::pair<std::string_view, int> kFormats[] = {
        {"pndec", 0}, {"pnucrm", 1}, {"pnlcrm", 2}, {"pnucltr", 3}, {"pnlcltr", 4}, {"pnord", 5}};
    for (const auto& [word, format] : kFormats)
      if (w == word) s.pn.format = format;
    if (w == "pnlvlbody") s.pn.kind = PnFormat::Body;
    else if (w == "pnlvlblt") s.pn.kind = PnFormat::Bullet;
    else if (w == "pnlvlcont") s.pn.kind = PnFormat::Continue;
    else if (w.substr(0, 5) == "pnlvl") s.pn.kind = PnFormat::Outline;
    else if (w == "pnstart") s.pn.start = static_cast<int>(Clamp(param, 0, 32767));
    return;
  }
  if (s.dest == Dest::LevelText || s.dest == Dest::PnBefore || s.dest == Dest::PnAfter) {
    // A list's text takes "\u" characters; their fallbacks are skipped.
    if (w == "u") {
      skipFallback_ = 0;
      Char(UnicodeParam(param));
      skipFallback_ = s.uc;
    } else if (w == "uc") {
      s.uc = static_cast<int>(Clamp(param, 0, 16));
    }
    return;
  }
  if (s.dest == Dest::ListOverrides) {
    if (w == "listid")
      overrideList_ = param;
    else if (w == "ls" && overrides_.size() < 4096)
      overrides_[param] = overrideList_;
    return;
  }
  if (s.dest == Dest::FontTable) {
    if (w == "f") {
      CommitFont();
      font_.number = static_cast<int>(Clamp(param, 0, INT32_MAX));
    } else if (w == "fcharset") {
      font_.charset = static_cast<int>(Clamp(param, 0, 255));
    }
    return;
  }
  if (s.dest == Dest::ColorTable) {
    uint32_t v = static_cast<uint32_t>(Clamp(param, 0, 255));
    if (w == "red") {
      color_ = (color_ & 0x00FFFFu) | v << 16;
      colorSet_ = true;
    } else if (w == "green") {
      color_ = (color_ & 0xFF00FFu) | v << 8;
      colorSet_ = true;
    } else if (w == "blue") {
      color_ = (color_ & 0xFFFF00u) | v;
      colorSet_ = true;
    }
    return;
  }

  // The document text. A fallback character may be a control word.
  bool on = !hasParam || param != 0;
  if (w == "sect") sectionPending_ = true;
  if (w == "page") pagePending_ = true;
  if (w == "column") columnPending_ = true;
  if (((w == "sect" && doc_.Paragraphs.size() > 1) || w == "column") && ParagraphEmpty() &&
      label_ == Label::None) {
    // A section break right after a paragraph mark ("\par \sect") ends
    // no paragraph of its own, nor does a column break ("\par \column",
    // as LibreOffice writes it) or one that begins the document.
    skipFallback_ = 0;
  } else if (w == "par" || w == "sect" || w == "page" || w == "column" || w == "row") {
    skipFallback_ = 0;
    // A table row's line is one paragraph, its cells apart by tabs to
    // stops where their columns start.
    if (w == "row")
      EndTableRow();
    else
      EndParagraph();
  } else if (RowProp(rowProps_, w, param)) {
    // a property of the outermost table's row
  } else if (w == "sectd") {
    sectionNewPage_ = true;
    sectionColumns_ = 1;
    sectionWidth_ = sectionHeight_ = 0;
  } else if (w == "sbkpage" || w == "sbkeven" || w == "sbkodd") {
    sectionNewPage_ = true;
  } else if (w == "cols") {
    sectionColumns_ = static_cast<int>(Clamp(param, 1, 1000));
  } else if (w == "pgwsxn" || w == "pghsxn") {
    (w == "pgwsxn" ? sectionWidth_ : sectionHeight_) = static_cast<int>(Clamp(param, 1440, kRichMaxTwips));
  } else if (w == "margl" || w == "margr" || w == "margt" || w == "margb" || w == "marglsxn" ||
             w == "margrsxn" || w == "margtsxn" || w == "margbsxn") {
    if (param != kWordProcessorMargin) Lose(kLostMargins);
  } else if (w == "gutter" || w == "guttersxn") {
    // A gutter widens the inner margin.
    if (param != 0) Lose(kLostMargins);
  } else if (w == "sbknone" || w == "sbkcol") {
    sectionNewPage_ = false;
  } else if (w == "pagebb" && on) {
    Lose(kLostBreaks);
  } else if (w == "v") {
    s.hidden = on;
  } else if (w == "deleted" || w == "revised") {
    s.tracked = on;
  } else if (w == "intbl") {
    s.intbl = on;
  } else if (w == "itap") {
    s.itap = static_cast<int>(Clamp(param, 0, kRtfMaxTableLevel));
  } else if (w == "line") {
    Char(kRichLineBreak);
  } else if (w == "tab") {
    Char(kRichTab);
  } else if (w == "cell") {
    EndCell(1);
  } else if (w == "nestcell") {
    EndCell(std::max(2, s.TableLevel()));
  } else if (w == "nestrow") {
    if (State().dest == Dest::Text) EndNestedRow();
  } else if (w == "u") {
    int64_t v = param < 0 ? param + 65536 : param;
    char16_t ch = UnicodeParam(param);
    // In a symbol font "\uN" names the font's byte, as its fallback does:
    // N is the byte itself or U+F000 + byte. Read as a character it would
    // be shown and stored as some other byte.
    if (State().dest == Dest::Text && overflow_ == 0 && FontCodePage(s.rtfFont) == 0 &&
        ((v >= 0 && v < 0x100) || (v >= kRichSymbolBase && v <= kRichSymbolBase + 0xFF)))
      ch = static_cast<char16_t>(kRichSymbolBase + (v & 0xFF));
    skipFallback_ = 0;
    Char(ch);
    skipFallback_ = s.uc;
  } else if (w == "uc") {
    s.uc = static_cast<int>(Clamp(param, 0, 16));
  } else if (SwallowFallback()) {
    // a control word standing in for the last "\u"
  } else if (w == "emdash") {
    Char(u'\u2014');
  } else if (w == "endash") {
    Char(u'\u2013');
  } else if (w == "bullet") {
    Char(u'\u2022');
  } else if (w == "lquote") {
    Char(u'\u2018');
  } else if (w == "rquote") {
    Char(u'\u2019');
  } else if (w == "ldblquote") {
    Char(u'\u201C');
  } else if (w == "rdblquote") {
    Char(u'\u201D');
  } else if (w == "plain") {
    s.rtfFont = -1;
    s.chr = TRichCharFormat{};
    s.hidden = s.tracked = false;
  } else if (w == "f") {
    s.rtfFont = static_cast<int>(Clamp(param, 0, INT32_MAX));
  } else if (w == "fs") {
    s.chr.HalfPoints = hasParam ? static_cast<int>(Clamp(param, 2, kRichMaxHalfPoints)) : 24;
  } else if (w == "b") {
    s.chr.Bold = on;
  } else if (w == "i") {
    s.chr.Italic = on;
  } else if (IsUnderlineKind(w)) {
    s.chr.Underline = on;
  } else if (w == "ulnone") {
    s.chr.Underline = false;
  } else if (w == "strike" || w == "striked") {
    s.chr.StrikeOut = on;
  } else if (w == "cf") {
    s.chr.Color = param >= 0 && param < static_cast<int64_t>(colors_.size())
                      ? colors_[static_cast<size_t>(param)]
                      : kRichAutoColor;
  } else if (w == "super") {
    s.chr.Script = on ? TRichScript::Super : TRichScript::None;
  } else if (w == "sub") {
    s.chr.Script = on ? TRichScript::Sub : TRichScript::None;
  } else if (w == "nosupersub") {
    s.chr.Script = TRichScript::None;
  } else if (w == "up" || w == "dn") {
    // Three points unless the word names its distance.
    const int raise = hasParam ? static_cast<int>(Clamp(param, -kRichMaxRaise, kRichMaxRaise)) : 6;
    s.chr.Raise = w == "up" ? raise : -raise;
  } else if (w == "pard") {
    s.para = TRichParaFormat{};
    s.list = 0;
    s.listLevel = 0;
    s.tab = TRichTab{};
    s.pn = PnFormat{};
    s.itap = 0;
    s.intbl = false;
  } else if (w == "ql") {
    s.para.Align = TRichAlign::Left;
  } else if (w == "qc") {
    s.para.Align = TRichAlign::Center;
  } else if (w == "qr") {
    s.para.Align = TRichAlign::Right;
  } else if (w == "qj") {
    s.para.Align = TRichAlign::Justify;
  } else if (w == "li") {
    s.para.LeftIndent = static_cast<int>(Clamp(param, -kRichMaxTwips, kRichMaxTwips));
  } else if (w == "ri") {
    s.para.RightIndent = static_cast<int>(Clamp(param, -kRichMaxTwips, kRichMaxTwips));
  } else if (w == "fi") {
    s.para.FirstIndent = static_cast<int>(Clamp(param, -kRichMaxTwips, kRichMaxTwips));
  } else if (w == "tx" || w == "tb") {
    TRichTab tab = w == "tx" ? s.tab : TRichTab{};
    tab.Position = static_cast<int>(Clamp(param, 0, kRichMaxTwips));
    s.tab = TRichTab{};
    if (s.para.Tabs.size() < static_cast<size_t>(kRichMaxTabs)) s.para.Tabs.push_back(tab);
  } else if (w == "tqc") {
    s.tab.Kind = TRichTabKind::Center;
  } else if (w == "tqr") {
    s.tab.Kind = TRichTabKind::Right;
  } else if (w == "tqdec") {
    s.tab.Kind = TRichTabKind::Decimal;
  } else if (w == "tldot") {
    s.tab.Leader = TRichTabLeader::Dot;
  } else if (w == "tlmdot") {
    s.tab.Leader = TRichTabLeader::MiddleDot;
  } else if (w == "tlhyph") {
    s.tab.Leader = TRichTabLeader::Hyphen;
  } else if (w == "tlul") {
    s.tab.Leader = TRichTabLeader::Underline;
  } else if (w == "tlth") {
    s.tab.Leader = TRichTabLeader::Thick;
  } else if (w == "tleq") {
    s.tab.Leader = TRichTabLeader::Equal;
  } else if (w == "ls") {
    // A list paragraph is a bullet unless its level shows nothing.
    s.list = static_cast<int>(Clamp(param, 0, INT32_MAX));
    s.para.Bullet = ListShown(s.list, s.listLevel);
  } else if (w == "ilvl") {
    s.listLevel = static_cast<int>(Clamp(param, 0, 8));
    if (s.list != 0) s.para.Bullet = ListShown(s.list, s.listLevel);
  } else if (w == "ansicpg") {
    // Only a code page the converter knows; any other keeps 1252.
    int codePage = static_cast<int>(Clamp(param, 0, 65535));
    if (codePage == 1252 || (codePage > 0 && Converter(codePage).Known())) {
      ansiCodePage_ = codePage;
      ansiCharset_ = CharsetOfCodePage(codePage);
      cachedRtfFont_ = -2;
    }
  } else if (w == "paperw" || w == "paperh") {
    // A sheet of at least an inch, at most the widest line.
    (w == "paperw" ? paperWidth_ : paperHeight_) = static_cast<int>(Clamp(param, 1440, kRichMaxTwips));
  } else if (w == "deftab") {
    doc_.DefaultTab = static_cast<int>(Clamp(param, kRichMinDefaultTab, kRichMaxTwips));
  } else if (w == "deff") {
    defaultFont_ = static_cast<int>(Clamp(param, 0, INT32_MAX));
    cachedRtfFont_ = -2;
  }
}

}  // namespace

bool IsRtf(std::string_view input) { return input.substr(0, 5) == "{\\rtf"; }

TRichDocument ReadRtf(std::string_view input, const TRichFont& plainFont, int plainHalfPoints,
                      const TRtfTextWidth& width) {
  if (!IsRtf(input)) return PlainTextDocument(input, plainFont, plainHalfPoints);
  return Reader(input, width).Run();
}
