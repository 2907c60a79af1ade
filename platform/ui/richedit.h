// The rich edit control over QTextEdit: text with character and paragraph
// formatting, the selection, attributes of the selection and of its
// paragraphs, text search, the modified flag and undo, a length limit,
// plain-text mode, lines as they are wrapped, rich-text streaming in and
// out (at the selection too), the formatting rectangle (EM_SETRECT) and
// device formatting of a character range (FormatRange), which printing and
// print preview page through.
//
// Positions count characters as the document holds them: every paragraph
// mark is one character. Texts crossing the control's edge are 1252
// bytes; line breaks in them are CR LF.
//
// Rich text is read and written by the codec the program installs
// (SetRichTextCodec); the control itself knows only plain text.
#ifndef QN_PLATFORM_UI_RICHEDIT_H
#define QN_PLATFORM_UI_RICHEDIT_H

#include <QTextEdit>
#include <QTextFormat>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/classes.h"
#include "platform/core/exceptions.h"
#include "platform/data/db.h"
#include "platform/ui/canvas.h"
#include "platform/ui/geometry.h"
#include "platform/ui/graphics.h"
#include "platform/ui/scroll_style.h"

class QTextCursor;
class QTextDocument;
class TRichEdit;

// Errors of the rich edit: text beyond MaxLength, rich text that cannot be
// read, margins that leave no room.
QN_DECLARE_EXCEPTION(ERichEditError, Exception);

// The codec of rich text. The reader inserts rich text at the cursor
// (replacing its selection) unless it holds more than room characters, and
// answers how many characters it holds either way, and in lost the names
// of the parts the text held that the editor does not keep ("footnotes");
// the writer answers the rich text of the document's characters from..to
// (to -1: the end).
using TRichTextReader = std::function<int64_t(std::string_view rtf, QTextCursor& cursor,
                                              int64_t room, std::vector<std::string>& lost)>;
using TRichTextWriter = std::function<std::string(const QTextDocument& doc, int from, int to)>;
void SetRichTextCodec(TRichTextReader reader, TRichTextWriter writer);
bool RichTextCodecInstalled();
// The character format property that keeps a run's charset (0 ANSI, 2
// symbol, ...), which the face name alone does not tell.
inline constexpr int kRichCharsetProperty = QTextFormat::UserProperty;
// The text document's property (a QSize in twips) that keeps the paper the
// rich text read whole names; absent when it names none.
inline constexpr char kRichPaperProperty[] = "qnPaperTwips";
// The face name, as a string: the format's family is the one the face is
// shown in (ShownFamily). (A string hashes by its text; the text document
// hashes a format's family list by its length alone.)
inline constexpr int kRichFaceKeyProperty = QTextFormat::UserProperty + 3;
// The installed family a face is shown in, looked up once per face name: a
// face the system lacks shows in the family its font configuration picks
// (a metric twin such as Liberation Sans for Arial, else a default one).
// Formats name that family rather than the face, so that the toolkit works
// out fonts and fallbacks once per installed family, not afresh for each
// face name it has not seen. A lookup of a face the system lacks costs
// about half a millisecond; FaceFoundQuickly tells the faces that cost
// nothing (installed, substituted, or looked up before), and
// UnknownFaceFamily is the family of a face nobody knows.
QString ShownFamily(const QString& face);
bool FaceFoundQuickly(const QString& face);
QString UnknownFaceFamily();
// Gives the character format the face: the key above and the family it is
// shown in (its ShownFamily unless given).
void SetFormatFace(QTextCharFormat& format, const QString& face);
void SetFormatFace(QTextCharFormat& format, const QString& face, const QString& family);
// The face a character format names (the base font's where it names none).
QString FaceOf(const QTextCharFormat& format, const QFont& base);

enum TNumberingStyle { nsNone, nsBullet };
enum TSearchType { stWholeWord, stMatchCase };
using TSearchTypes = TSet<TSearchType>;

// Window messages the control answers through Perform.
inline constexpr unsigned EM_SETRECT = 179;
inline constexpr unsigned EM_FORMATRANGE = 1081;

// Stream formats of StreamIn and StreamOut.
inline constexpr unsigned SF_TEXT = 0x0001;
inline constexpr unsigned SF_RTF = 0x0002;
inline constexpr unsigned SFF_SELECTION = 0x8000;
// Asked for up to `requested` bytes (in) or handed `count` bytes (out),
// the callback answers how many it moved; 0 in ends the stream.
using TEditStreamIn = std::function<int32_t(char* buffer, int32_t requested)>;
using TEditStreamOut = std::function<void(const char* buffer, int32_t count)>;

// A character range; cpMax -1 runs to the end of the text.
struct TCharRange {
  int cpMin = 0;
  int cpMax = -1;
};

// One device formatting request: the text from chrg.cpMin is laid out for
// the target's resolution into rc and, when rendering, drawn on hdc.
// Rectangles are twips (1/1440 inch) from the device's origin.
struct TFormatRange {
  TCanvas* hdc = nullptr;        // drawn on
  TCanvas* hdcTarget = nullptr;  // measured for; hdc when null
  TRect rc;                      // where the text goes
  TRect rcPage;                  // the whole page
  TCharRange chrg;
};

// Character attributes: of the selection (SelAttributes; with nothing
// selected, of the text typed next) or the editor's base font
// (DefAttributes). Reading answers the attributes at the selection's
// start; writing changes the whole selection.
class TTextAttributes {
 public:
  std::string Name() const;
  void SetName(const std::string& name);
  int Size() const;  // points
  void SetSize(int points);
  TFontStyles Style() const;
  void SetStyle(TFontStyles style);
  TColor Color() const;  // clWindowText when automatic
  void SetColor(TColor color);
  int Charset() const;
  void SetCharset(int charset);
  // Name, size, style and colour of a font, and back.
  void Assign(const TFont& font);
  void AssignTo(TFont& font) const;

 private:
  friend class TRichEdit;
  TTextAttributes(TRichEdit& editor, bool selection) : editor_(editor), selection_(selection) {}
  TRichEdit& editor_;
  bool selection_;
};

// Where a paragraph's tab stops are measured from inside its block format:
// the first line's start (left margin plus first-line indent), as the text
// layout measures a stop from the start of the line it lays out. Outside
// the block format (the document model, RTF, Paragraph's Tab) a stop is
// measured from the left edge of the text, and keeps its place when the
// paragraph's indents change.
double TabStopOrigin(const QTextBlockFormat& format);
// A block's own tab stops (those the document and Paragraph name), in the
// order given, measured as the block measures them. The block's tab
// positions are the stops its first line is laid out with: its own, the
// hanging indent's and the default ones (LineTabStops, up to 22 inches), so
// that the screen shows them where the printed page has them, less the
// trailing default stops the text layout puts at the same places by itself
// (where the first line starts on a default stop); its own stops are kept
// beside them. A block without them is its own stops.
inline constexpr int kRichOwnTabsProperty = QTextFormat::UserProperty + 4;
QList<QTextOption::Tab> OwnTabStops(const QTextBlockFormat& format);
// Sets the block's own stops and, from them, its indents and defaultTab
// (96 dpi pixels), the stops it is laid out with. Called again whenever
// the indents change.
void SetOwnTabStops(QTextBlockFormat& format, const QList<QTextOption::Tab>& tabs, double defaultTab);
// The stops of a paragraph's first line, measured from that line's start,
// in the document's 96 dpi pixels; lineStart and lineEnd are where the line
// starts and ends, from the text's left edge. The paragraph's own stops in
// the order of their places; with a first line that hangs left of the left
// indent, a stop at that indent; after the last of these, default stops at
// multiples of defaultTab from the text's left edge, up to the line's end.
// A left stop among them is a delimiter stop on kLayoutLeftTabDelimiter,
// which no text holds: the text layout places the text after a tab to it as
// after a left stop, and measures no text to do so, where for a left stop
// it measures the whole rest of the paragraph (each tab costing as much as
// the text after it, a long paragraph with many tabs the square of its
// length).
inline constexpr QChar kLayoutLeftTabDelimiter = QChar(0xFDD0);
QList<QTextOption::Tab> LineTabStops(const QTextBlockFormat& format, double defaultTab,
                                     double lineStart, double lineEnd);
// The editors' distance of default tab stops: half an inch of the screen.
inline constexpr double kRichDefaultTabPixels = 48;

// Paragraph attributes of the paragraphs the selection touches (read from
// the first). Indents and tab stops are in points, as on the platform:
// FirstIndent is the first line's indent from the left edge, LeftIndent
// that of the following lines relative to the first line.
class TParaAttributes {
 public:
  TAlignment Alignment() const;
  void SetAlignment(TAlignment alignment);
  TNumberingStyle Numbering() const;
  void SetNumbering(TNumberingStyle numbering);
  int FirstIndent() const;
  void SetFirstIndent(int points);
  int LeftIndent() const;
  void SetLeftIndent(int points);
  int RightIndent() const;
  void SetRightIndent(int points);
  // At most 32 tab stops, kept in the order they were set.
  int TabCount() const;
  void SetTabCount(int count);
  int Tab(int index) const;
  void SetTab(int index, int points);

 private:
  friend class TRichEdit;
  explicit TParaAttributes(TRichEdit& editor) : editor_(editor) {}
  TRichEdit& editor_;
};

class TRichEdit : public QTextEdit, public TComponent {
 public:
  TRichEdit(QWidget* parent, const std::string& name);
  ~TRichEdit() override;
  std::string ClassName() const override { return "TRichEdit"; }
  void SetName(const std::string& name) override;

  // The lines as currently wrapped (a final empty line does not count).
  // Writing replaces a line's text; Insert and Add add a paragraph; Delete
  // removes a line with its break; LoadFromFile and SaveToFile read and
  // write rich text, or plain text in plain-text mode.
  TStrings& Lines();
  std::string Text() const;
  void SetText(const std::string& text);
  // The same texts with every character the document holds, in UTF-8
  // (Text gives '?' for a character outside Windows-1252): a mail in Greek
  // is shown, quoted and sent as it was written. SetTextUtf8 replaces the
  // whole text as SetText does; AddLineUtf8 adds a paragraph as
  // Lines().Add does. Malformed UTF-8 shows as U+FFFD. Both raise
  // ERichEditError, with nothing changed, past MaxLength.
  std::string TextUtf8() const;
  void SetTextUtf8(std::string_view utf8);
  void AddLineUtf8(std::string_view utf8);
  int GetTextLen() const;
  void Clear();

  int SelStart() const;
  void SetSelStart(int position);
  int SelLength() const;
  void SetSelLength(int length);
  std::string SelText() const;
  // Replaces the selection (the caret follows the new text).
  void SetSelText(const std::string& text);
  // Replaces each range (start, length) by text as one edit: one undo
  // step, one change notification. REQUIRES: ranges do not overlap and are
  // given from the last in the text to the first, so that each start still
  // names the text it named before. Raises ERichEditError, with nothing
  // changed, when the result would be longer than MaxLength.
  void ReplaceRanges(const std::vector<std::pair<int, int>>& ranges, const std::string& text);
  void SelectAll();
  void ClearSelection();
  void CutToClipboard();
  void CopyToClipboard();
  void PasteFromClipboard();

  TTextAttributes& SelAttributes() { return selAttributes_; }
  TTextAttributes& DefAttributes() { return defAttributes_; }
  TParaAttributes& Paragraph() { return paragraph_; }
  // The editor's base font; changing it restyles text without attributes
  // of its own.
  TFont& Font() { return font_; }
  TColor Color() const { return color_; }
  void SetColor(TColor color);

  // The first position of text within start..start+length (length -1: to
  // the end), or -1.
  int FindText(const std::string& text, int start, int length, TSearchTypes options) const;
  // The wrapped line holding a position, and the first position of a line
  // (-1 past the last line).
  int LineFromChar(int position) const;
  int LineIndex(int line) const;

  bool Modified() const;
  void SetModified(bool modified);
  bool CanUndo() const;
  void Undo();

  // Characters the text may hold; 0 means no limit. Typing and pasting
  // beyond it are refused; loading more raises ERichEditError and leaves
  // the editor as it was.
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int length) { maxLength_ = length < 0 ? 0 : length; }
  bool PlainText() const { return plainText_; }
  void SetPlainText(bool on) { plainText_ = on; }
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool on) { setReadOnly(on); }
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool on);
  bool WantTabs() const { return !tabChangesFocus(); }
  void SetWantTabs(bool on) { setTabChangesFocus(!on); }
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle style);

  // Streams text in at the selection (SFF_SELECTION) or in place of the
  // whole text, asking the callback for chunks of at most 4096 bytes.
  // SF_RTF input that is not rich text is read as plain text.
  void StreamIn(unsigned format, const TEditStreamIn& callback);
  void StreamOut(unsigned format, const TEditStreamOut& callback) const;
  // What the text last read whole (StreamIn, LoadFromStream) held that the
  // editor does not keep, named for the user ("footnotes", "pictures"):
  // a save writes the text without them. Empty after plain text, a text
  // set or cleared.
  const std::vector<std::string>& LostParts() const { return lostParts_; }
  void ForgetLostParts() { lostParts_.clear(); }
  // The paper the text last read whole names (kRichPaperProperty of the
  // document), in twips; false when it names none.
  bool DocumentPaper(int& widthTwips, int& heightTwips) const;
  // The whole text in the current mode (rich or plain).
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  // The rectangle the text wraps in, in pixels (EM_SETRECT). A rectangle
  // as wide as the control puts wrapping back to the control's width.
  void SetFormattingRect(const TRect& rect);
  TRect FormattingRect() const;
  // The page the text is printed on, in printer pixels; empty by default.
  TRect PageRect;

  // Lays out the text from range->chrg.cpMin for range->hdcTarget inside
  // range->rc and, with render, draws it on range->hdc. Answers the first
  // position that did not fit (the text length when all did, cpMax when
  // reached). At least one line is always taken, clipped when rc is too
  // small, so that paging always ends. A null range releases what was
  // kept between calls and answers 0.
  virtual int FormatRange(TFormatRange* range, bool render);
  // EM_SETRECT (lParam: TRect*) and EM_FORMATRANGE (wParam: render,
  // lParam: TFormatRange* or 0); other messages answer 0.
  intptr_t Perform(unsigned message, uintptr_t wParam, intptr_t lParam);
  // Prints the whole text on the program's printer, one job with the given
  // title, each page through FormatRange on the printable area.
  void Print(const std::string& title);

  TNotifyEvent OnChange;
  TNotifyEvent OnSelectionChange;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  // What Copy, Cut and a drag offer: the text, HTML and, where rich text
  // is read and written here, the selection as rich text (text/rtf), which
  // a paste here prefers, so that the paragraphs' formats come back whole.
  QMimeData* createMimeDataFromSelection() const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  friend class TTextAttributes;
  friend class TParaAttributes;
  class Lines_;
  class Paragraph_;
  // Inserts bytes at the cursor as rich or plain text, after checking the
  // length limit against the characters the cursor's selection frees; a
  // whole text also drops the paragraph format left from before.
  void InsertBytes(QTextCursor& cursor, std::string_view bytes, bool rich, bool whole = false);
  // The plain-text part of InsertBytes: text (paragraphs ended by '\n').
  void InsertPlain(QTextCursor& cursor, const QString& text, bool whole);
  // Pastes formatted text (rich text, else HTML) over the selection as one
  // edit. A paragraph's format goes with its mark: the paragraph that ends
  // in the editor's mark where the paste ends, and one that holds the
  // editor's text before the paste, keep the format of the paragraph the
  // paste went into, its stops and list included; a paragraph pasted whole,
  // its mark too, keeps the format it brings. A paste over the whole text
  // leaves no paragraph of the editor: it is the text as pasted.
  void PasteFormatted(const QMimeData* source, bool rich);
  void ApplyFont();
  void ApplyWrap();
  bool Fits(int64_t adding, int64_t removing) const;
  void EnsureLayout() const;
  // Lets every tab after a word on the first line of the paragraphs
  // from..to (all to the end for -1) go at least a blank's width on, as a
  // printed line's tab does: a stop the word before a tab has reached, or
  // ends less than a blank short of, is left out of the stops the paragraph
  // is laid out with (the stops of its first line). The paragraph's own
  // stops stay as they are; the change joins the edit before it.
  void SpaceCrowdedTabs(int from = 0, int to = -1);
  // The first wrapped line of each paragraph and, last, the number of
  // lines; rebuilt after the text or its layout changed.
  const std::vector<int>& LineTable() const;

  std::unique_ptr<Lines_> lines_;
  // The paragraph the last page of FormatRange ended in, kept for the next.
  std::unique_ptr<Paragraph_> printed_;
  TTextAttributes selAttributes_{*this, true};
  TTextAttributes defAttributes_{*this, false};
  TParaAttributes paragraph_{*this};
  TFont font_;
  TColor color_ = clWindow;
  int maxLength_ = 0;
  bool plainText_ = false;
  bool wordWrap_ = true;
  TScrollStyle scrollBars_ = ssNone;
  TRect formatRect_;  // empty: the control's own width
  std::vector<std::string> lostParts_;
  mutable std::vector<int> lineTable_;
  mutable bool lineTableValid_ = false;
};

#endif  // QN_PLATFORM_UI_RICHEDIT_H
