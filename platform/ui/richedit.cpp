#include "platform/ui/richedit.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QSize>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTextList>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/core/streams.h"
#include "platform/ui/printer.h"
#include "platform/ui/qt_text.h"

namespace {

TRichTextReader richReader;
TRichTextWriter richWriter;

// Paragraph measures: the document keeps pixels of a 96 dpi screen, the
// platform's callers speak points, rich text speaks twips (15 per pixel).
constexpr double kPointsToPixels = 96.0 / 72.0;

QString ToDocumentText(std::string_view bytes) {
  QString text = ToQString(bytes);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  return text;
}

// UTF-8 text as the document holds it: paragraphs ended by '\n'.
QString Utf8DocumentText(std::string_view utf8) {
  QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  return text;
}

// The document's text with its paragraph and line breaks as CR LF.
QString WithCrLf(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 16);
  for (QChar ch : text) {
    if (ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator || ch == QChar('\n'))
      out += QStringLiteral("\r\n");
    else
      out += ch;
  }
  return out;
}

std::string FromDocumentText(const QString& text) { return FromQString(WithCrLf(text)); }

// The format of the first character a cursor's selection covers (or of
// the character before the caret).
QTextCharFormat FormatAtSelection(const QTextCursor& selection) {
  if (!selection.hasSelection()) return selection.charFormat();
  QTextCursor c(selection.document());
  c.setPosition(selection.selectionStart() + 1);
  return c.charFormat();
}

// A device that measures like the target: fonts and lines come out in its
// pixels.
QImage& MeasuringDevice(int dpi) {
  static QImage image;
  static int imageDpi = 0;
  if (imageDpi != dpi) {
    image = QImage(1, 1, QImage::Format_RGB32);
    int dpm = static_cast<int>(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    imageDpi = dpi;
  }
  return image;
}

int64_t TwipsToPixels(int64_t twips, int dpi) { return twips * dpi / 1440; }

// The widest line an indent or stop reaches on screen: 22 inches.
constexpr double kWidestLine = 22 * 96.0;

bool IsLeftStop(const QTextOption::Tab& t) {
  return t.type == QTextOption::LeftTab ||
         (t.type == QTextOption::DelimiterTab && t.delimiter == kLayoutLeftTabDelimiter);
}

// The stops a paragraph is laid out with on screen (LineTabStops from
// lineStart to lineEnd), less the default stops the text layout puts by
// itself: past the last stop it is given, it tabs to the next multiple of
// the document's distance from the line's start, which is the next default
// stop where the line starts on one of them. A tab to a stop the layout is
// given looks through the rest of the paragraph (LineTabStops); one past
// them costs nothing, so a long paragraph of many tabs is laid out in time
// that grows with its length. The stops left out are the trailing ones
// that stand at every multiple after the stop before them (a default stop
// a crowded tab passes by stays given, with those before it).
QList<QTextOption::Tab> WithoutLayoutDefaults(QList<QTextOption::Tab> tabs, double defaultTab, double lineStart,
                                              double lineEnd) {
  if (defaultTab <= 0 || tabs.isEmpty()) return tabs;
  auto multiple = [defaultTab](double x) {
    const double k = x / defaultTab;
    return std::abs(k - std::round(k)) < 1e-6;
  };
  // (Multiples from the line's start are the default stops only where it
  // starts on one; the last must be the last the line reaches.)
  if (!multiple(lineStart) || tabs.last().position + defaultTab <= lineEnd - lineStart + 1e-6) return tabs;
  qsizetype run = tabs.size() - 1;
  while (run > 0 && IsLeftStop(tabs[run]) && multiple(tabs[run].position) &&
         std::abs(tabs[run].position - tabs[run - 1].position - defaultTab) < 1e-6)
    --run;
  if (!IsLeftStop(tabs[run]) || !multiple(tabs[run].position)) ++run;
  if (run >= tabs.size()) return tabs;
  // The run's first stop goes too where the layout would tab there by
  // itself: it is the first multiple after the stop before it.
  const double before = run > 0 ? tabs[run - 1].position : 0;
  const bool first = std::abs((std::floor(before / defaultTab + 1e-9) + 1) * defaultTab - tabs[run].position) < 1e-6;
  tabs.resize(first ? run : run + 1);
  return tabs;
}

}  // namespace

void SetRichTextCodec(TRichTextReader reader, TRichTextWriter writer) {
  richReader = std::move(reader);
  richWriter = std::move(writer);
}

bool RichTextCodecInstalled() { return richReader && richWriter; }

// ---- Lines -----------------------------------------------------------------

class TRichEdit::Lines_ : public TStrings {
 public:
  explicit Lines_(TRichEdit& editor) : editor_(editor) {}
  std::string ClassName() const override { return "TRichEditStrings"; }

  int Count() const override {
    int n = LineTotal();
    if (n > 0 && LineLength(n - 1) == 0) --n;
    return n;
  }
  std::string Get(int index) const override {
    if (index < 0 || index >= Count()) ListError(index);
    int start = 0, length = 0;
    LineSpan(index, start, length);
    QTextCursor c(editor_.document());
    // Inside an edit block a cursor does not look for the x position of its
    // line, a walk over the paragraph's lines that would make reading every
    // line of a long paragraph quadratic. Nothing is changed in the block.
    c.beginEditBlock();
    c.setPosition(start);
    c.setPosition(start + length, QTextCursor::KeepAnchor);
    const QString text = c.selectedText();
    c.endEditBlock();
    return FromDocumentText(text);
  }
  void Put(int index, const std::string& s) override {
    if (index < 0 || index >= Count()) ListError(index);
    int start = 0, length = 0;
    LineSpan(index, start, length);
    QTextCursor c(editor_.document());
    c.setPosition(start);
    c.setPosition(start + length, QTextCursor::KeepAnchor);
    editor_.InsertBytes(c, s, false);
  }
  void Insert(int index, const std::string& s) override {
    if (index < 0 || index > Count()) ListError(index);
    QTextCursor c(editor_.document());
    int start = editor_.LineIndex(index);
    if (start >= 0) {
      c.setPosition(start);
      editor_.InsertBytes(c, s + "\r\n", false);
    } else {
      // After the last line, which has no break of its own yet.
      c.movePosition(QTextCursor::End);
      editor_.InsertBytes(c, "\r\n" + s, false);
    }
  }
  void Delete(int index) override {
    if (index < 0 || index >= Count()) ListError(index);
    int start = editor_.LineIndex(index);
    int next = editor_.LineIndex(index + 1);
    QTextCursor c(editor_.document());
    if (next < 0) {
      // The last line: its text and the break before it.
      c.setPosition(start > 0 ? start - 1 : 0);
      c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    } else {
      c.setPosition(start);
      c.setPosition(next, QTextCursor::KeepAnchor);
    }
    c.removeSelectedText();
  }
  void Clear() override { editor_.Clear(); }
  // Appending needs no line index: the final empty line, if there is one,
  // takes the text; otherwise a break and the text follow the last line.
  int Add(const std::string& s) override {
    QTextDocument* doc = editor_.document();
    QTextBlock last = doc->lastBlock();
    QTextCursor c(doc);
    if (last.length() == 1) {
      c.setPosition(last.position());
      editor_.InsertBytes(c, s + "\r\n", false);
    } else {
      c.movePosition(QTextCursor::End);
      editor_.InsertBytes(c, "\r\n" + s, false);
    }
    return Count() - 1;
  }
  void SetText(std::string_view text) override {
    QTextCursor c(editor_.document());
    c.select(QTextCursor::Document);
    editor_.InsertBytes(c, text, false, true);
  }
  void LoadFromStream(TStream& stream) override { editor_.LoadFromStream(stream); }
  void SaveToStream(TStream& stream) const override { editor_.SaveToStream(stream); }

  // Wrapped lines of the whole text, and the length of one without its
  // break.
  int LineTotal() const { return editor_.LineTable().back(); }
  int LineLength(int line) const {
    int start = 0, length = 0;
    return LineSpan(line, start, length) ? length : 0;
  }
  // The first position of a wrapped line and its length without its break;
  // false past the last line. The paragraph's own line is taken by its
  // number, so a line costs the same wherever it stands in a long
  // paragraph (no walk over the lines or the text before it).
  bool LineSpan(int line, int& start, int& length) const {
    const std::vector<int>& table = editor_.LineTable();
    if (line < 0 || line >= table.back()) return false;
    auto first = std::upper_bound(table.begin(), table.end() - 1, line) - 1;
    QTextDocument* doc = editor_.document();
    QTextBlock b = doc->findBlockByNumber(static_cast<int>(first - table.begin()));
    const int within = line - *first;
    QTextLayout* layout = b.layout();
    if (!layout || within >= layout->lineCount()) {
      start = b.position();
      length = b.length() - 1;
      return true;
    }
    QTextLine l = layout->lineAt(within);
    start = b.position() + l.textStart();
    length = l.textLength();
    // A wrapped line's length counts the blank it broke at, as the
    // platform's does; a line break character is not text.
    if (length > 0 && doc->characterAt(start + length - 1) == QChar::LineSeparator) --length;
    return true;
  }

 private:
  TRichEdit& editor_;
};

// ---- The control -------------------------------------------------------------

TRichEdit::TRichEdit(QWidget* parent, const std::string& name)
    : QTextEdit(parent), TComponent(nullptr), lines_(std::make_unique<Lines_>(*this)) {
  static const bool substitutes = (InstallFontSubstitutes(), true);
  (void)substitutes;
  SetName(name);
  setAcceptRichText(true);
  setTabChangesFocus(true);
  document()->setDocumentMargin(2);
  // Default tab stops every half inch, as on the platform.
  setTabStopDistance(kRichDefaultTabPixels);
  font_.SetName("MS Sans Serif");
  font_.SetSize(8);
  font_.OnChange = [this] { ApplyFont(); };
  ApplyFont();
  SetScrollBars(ssNone);
  // The line table follows every change of the text and of its layout.
  auto stale = [this] { lineTableValid_ = false; };
  connect(document(), &QTextDocument::contentsChange, this, stale);
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  connect(layout, &QAbstractTextDocumentLayout::update, this, stale);
  connect(layout, &QAbstractTextDocumentLayout::updateBlock, this, stale);
  connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, this, stale);
  connect(this, &QTextEdit::textChanged, this, [this] {
    if (OnChange) OnChange(this);
  });
  connect(this, &QTextEdit::selectionChanged, this, [this] {
    if (OnSelectionChange) OnSelectionChange(this);
  });
}

TRichEdit::~TRichEdit() = default;

void TRichEdit::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

TStrings& TRichEdit::Lines() { return *lines_; }

std::string TRichEdit::Text() const { return FromDocumentText(document()->toRawText()); }

void TRichEdit::SetText(const std::string& text) { lines_->SetText(text); }

std::string TRichEdit::TextUtf8() const { return WithCrLf(document()->toRawText()).toStdString(); }

void TRichEdit::SetTextUtf8(std::string_view utf8) {
  QTextCursor c(document());
  c.select(QTextCursor::Document);
  InsertPlain(c, Utf8DocumentText(utf8), true);
}

void TRichEdit::AddLineUtf8(std::string_view utf8) {
  // As Lines().Add: the final empty line, if there is one, takes the text;
  // otherwise a break and the text follow the last line.
  QTextDocument* doc = document();
  QTextBlock last = doc->lastBlock();
  QTextCursor c(doc);
  const QString text = Utf8DocumentText(utf8);
  if (last.length() == 1) {
    c.setPosition(last.position());
    InsertPlain(c, text + QChar('\n'), false);
  } else {
    c.movePosition(QTextCursor::End);
    InsertPlain(c, QChar('\n') + text, false);
  }
}

int TRichEdit::GetTextLen() const { return document()->characterCount() - 1; }

bool TRichEdit::DocumentPaper(int& widthTwips, int& heightTwips) const {
  const QSize paper = document()->property(kRichPaperProperty).toSize();
  if (paper.width() <= 0 || paper.height() <= 0) return false;
  widthTwips = paper.width();
  heightTwips = paper.height();
  return true;
}

void TRichEdit::Clear() {
  lostParts_.clear();
  document()->setProperty(kRichPaperProperty, QVariant());
  QTextCursor c(document());
  c.select(QTextCursor::Document);
  c.removeSelectedText();
  c.setBlockFormat(QTextBlockFormat());
  if (QTextList* list = c.currentList()) list->remove(c.block());
  setCurrentCharFormat(QTextCharFormat());
}

int TRichEdit::SelStart() const { return textCursor().selectionStart(); }

void TRichEdit::SetSelStart(int position) {
  QTextCursor c = textCursor();
  c.setPosition(std::clamp(position, 0, GetTextLen()));
  setTextCursor(c);
}

int TRichEdit::SelLength() const {
  QTextCursor c = textCursor();
  return c.selectionEnd() - c.selectionStart();
}

void TRichEdit::SetSelLength(int length) {
  QTextCursor c = textCursor();
  int start = c.selectionStart();
  c.setPosition(start);
  int end = length < 0 ? GetTextLen() : std::clamp(start + length, start, GetTextLen());
  c.setPosition(end, QTextCursor::KeepAnchor);
  setTextCursor(c);
}

std::string TRichEdit::SelText() const { return FromDocumentText(textCursor().selectedText()); }

void TRichEdit::SetSelText(const std::string& text) {
  QTextCursor c = textCursor();
  InsertBytes(c, text, false);
  setTextCursor(c);
}

void TRichEdit::ReplaceRanges(const std::vector<std::pair<int, int>>& ranges, const std::string& text) {
  if (ranges.empty()) return;
  const QString replacement = ToDocumentText(text);
  int64_t removing = 0;
  for (const auto& range : ranges) removing += range.second;
  const int64_t adding = static_cast<int64_t>(replacement.size()) * static_cast<int64_t>(ranges.size());
  if (!Fits(adding, removing)) {
    throw ERichEditError("The text would have " + std::to_string(GetTextLen() - removing + adding) +
                         " characters, more than the " + std::to_string(maxLength_) +
                         " this editor holds; nothing was replaced");
  }
  QTextCursor c(document());
  c.beginEditBlock();
  for (const auto& [start, length] : ranges) {
    c.setPosition(start);
    c.setPosition(start + length, QTextCursor::KeepAnchor);
    // As SetSelText does: the inserted text takes the format before it.
    c.removeSelectedText();
    c.insertText(replacement);
  }
  c.endEditBlock();
}

void TRichEdit::SelectAll() { selectAll(); }

void TRichEdit::ClearSelection() {
  QTextCursor c = textCursor();
  c.removeSelectedText();
  setTextCursor(c);
}

void TRichEdit::CutToClipboard() { cut(); }
void TRichEdit::CopyToClipboard() { copy(); }
void TRichEdit::PasteFromClipboard() { paste(); }

void TRichEdit::SetColor(TColor color) {
  color_ = color;
  QPalette p = palette();
  p.setColor(QPalette::Base, ToQColor(color));
  setPalette(p);
}

void TRichEdit::ApplyFont() {
  QFont f(ToQString(font_.Name()));
  f.setPointSizeF(font_.Size() > 0 ? font_.Size() : 1);
  f.setBold(font_.Has(fsBold));
  f.setItalic(font_.Has(fsItalic));
  f.setUnderline(font_.Has(fsUnderline));
  f.setStrikeOut(font_.Has(fsStrikeOut));
  document()->setDefaultFont(f);
  QPalette p = palette();
  p.setColor(QPalette::Text, ToQColor(font_.Color()));
  setPalette(p);
}

int TRichEdit::FindText(const std::string& text, int start, int length,
                        TSearchTypes options) const {
  if (text.empty()) return -1;
  QString all = document()->toRawText();
  int from = std::clamp(start, 0, static_cast<int>(all.size()));
  int to = length < 0 ? static_cast<int>(all.size())
                      : std::clamp(from + length, from, static_cast<int>(all.size()));
  QString needle = ToDocumentText(text);
  needle.replace(QChar('\n'), QChar::ParagraphSeparator);
  Qt::CaseSensitivity cs = options.Contains(stMatchCase) ? Qt::CaseSensitive : Qt::CaseInsensitive;
  auto wordChar = [](QChar ch) { return ch.isLetterOrNumber() || ch == QChar('_'); };
  for (int at = all.indexOf(needle, from, cs); at >= 0 && at + needle.size() <= to;
       at = all.indexOf(needle, at + 1, cs)) {
    if (options.Contains(stWholeWord)) {
      bool before = at > 0 && wordChar(all[at - 1]);
      int end = at + static_cast<int>(needle.size());
      bool after = end < all.size() && wordChar(all[end]);
      if (before || after) continue;
    }
    return at;
  }
  return -1;
}

void TRichEdit::EnsureLayout() const {
  // Lines exist once the document is laid out to the end.
  document()->documentLayout()->documentSize();
  QTextBlock last = document()->lastBlock();
  document()->documentLayout()->blockBoundingRect(last);
}

const std::vector<int>& TRichEdit::LineTable() const {
  // A valid table was built on a finished layout, and any change of the
  // text or its layout since would have marked it stale; asking the layout
  // again would measure the last paragraph's lines on every call.
  if (!lineTableValid_) {
    EnsureLayout();
    lineTable_.clear();
    int n = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
      lineTable_.push_back(n);
      n += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    }
    lineTable_.push_back(n);
    lineTableValid_ = true;
  }
  return lineTable_;
}

int TRichEdit::LineFromChar(int position) const {
  position = std::clamp(position, 0, GetTextLen());
  QTextBlock target = document()->findBlock(position);
  int line = LineTable()[static_cast<size_t>(target.blockNumber())];
  QTextLayout* layout = target.layout();
  if (layout && layout->lineCount() > 0) {
    QTextLine l = layout->lineForTextPosition(position - target.position());
    if (l.isValid()) line += l.lineNumber();
  }
  return line;
}

int TRichEdit::LineIndex(int line) const {
  const std::vector<int>& table = LineTable();
  if (line < 0 || line >= table.back()) return -1;
  // The paragraph whose first line is the last one not after `line`.
  auto it = std::upper_bound(table.begin(), table.end() - 1, line) - 1;
  QTextBlock b = document()->findBlockByNumber(static_cast<int>(it - table.begin()));
  int within = line - *it;
  if (!b.layout() || within >= b.layout()->lineCount()) return b.position();
  return b.position() + b.layout()->lineAt(within).textStart();
}

bool TRichEdit::Modified() const { return document()->isModified(); }
void TRichEdit::SetModified(bool modified) { document()->setModified(modified); }
bool TRichEdit::CanUndo() const { return document()->isUndoAvailable(); }
void TRichEdit::Undo() { undo(); }

void TRichEdit::SetWordWrap(bool on) {
  wordWrap_ = on;
  ApplyWrap();
}

void TRichEdit::SetScrollBars(TScrollStyle style) {
  scrollBars_ = style;
  bool h = style == ssHorizontal || style == ssBoth;
  bool v = style == ssVertical || style == ssBoth;
  setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TRichEdit::SetFormattingRect(const TRect& rect) {
  QRect own = viewport()->rect();
  formatRect_ = rect.Width() == own.width() ? TRect{} : rect;
  ApplyWrap();
}

TRect TRichEdit::FormattingRect() const {
  if (!formatRect_.IsEmpty()) return formatRect_;
  return FromQRect(viewport()->rect());
}

void TRichEdit::ApplyWrap() {
  if (!wordWrap_) {
    setLineWrapMode(QTextEdit::NoWrap);
  } else if (!formatRect_.IsEmpty()) {
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setLineWrapColumnOrWidth(formatRect_.Width());
  } else {
    setLineWrapMode(QTextEdit::WidgetWidth);
  }
}


// ---- Length limit and input ------------------------------------------------

bool TRichEdit::Fits(int64_t adding, int64_t removing) const {
  return maxLength_ <= 0 || GetTextLen() - removing + adding <= maxLength_;
}

void TRichEdit::InsertBytes(QTextCursor& cursor, std::string_view bytes, bool rich, bool whole) {
  int64_t removing = cursor.selectionEnd() - cursor.selectionStart();
  int64_t room = maxLength_ <= 0 ? INT64_MAX : maxLength_ - (GetTextLen() - removing);
  auto tooLong = [&](int64_t length) {
    return ERichEditError("The text has " + std::to_string(length) +
                          " characters, more than the " + std::to_string(maxLength_) +
                          " this editor holds; nothing was loaded");
  };
  if (rich && bytes.substr(0, 5) == "{\\rtf") {
    if (!RichTextCodecInstalled()) throw ERichEditError("Rich text cannot be read here");
    cursor.beginEditBlock();
    std::vector<std::string> lost;
    int64_t length = richReader(bytes, cursor, room, lost);
    cursor.endEditBlock();
    if (length > room) throw tooLong(length);
    if (whole) lostParts_ = std::move(lost);
    return;
  }
  InsertPlain(cursor, ToDocumentText(bytes), whole);
}

void TRichEdit::InsertPlain(QTextCursor& cursor, const QString& text, bool whole) {
  int64_t removing = cursor.selectionEnd() - cursor.selectionStart();
  int64_t room = maxLength_ <= 0 ? INT64_MAX : maxLength_ - (GetTextLen() - removing);
  if (text.size() > room)
    throw ERichEditError("The text has " + std::to_string(text.size()) + " characters, more than the " +
                         std::to_string(maxLength_) + " this editor holds; nothing was loaded");
  if (whole) {
    lostParts_.clear();
    document()->setProperty(kRichPaperProperty, QVariant());
  }
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  if (whole) {
    // Plain text starts from plain paragraphs and default stops.
    setTabStopDistance(kRichDefaultTabPixels);
    cursor.setBlockFormat(QTextBlockFormat());
    if (QTextList* list = cursor.currentList()) list->remove(cursor.block());
    cursor.setBlockCharFormat(QTextCharFormat());
    cursor.insertText(text, QTextCharFormat());
  } else {
    cursor.insertText(text);
  }
  cursor.endEditBlock();
}

void TRichEdit::keyPressEvent(QKeyEvent* event) {
  QString typed = event->text();
  bool printable = !typed.isEmpty() && (typed[0].isPrint() || typed[0] == QChar('\t') ||
                                         event->key() == Qt::Key_Return ||
                                         event->key() == Qt::Key_Enter);
  if (printable && !isReadOnly()) {
    QTextCursor c = textCursor();
    if (!Fits(typed.size(), c.selectionEnd() - c.selectionStart())) {
      QApplication::beep();
      return;
    }
  }
  const int revision = document()->revision();
  QTextEdit::keyPressEvent(event);
  // What the user typed or deleted may have moved a word up to a stop, or
  // away from one: the paragraph's tabs are spaced again, with the edit.
  if (document()->revision() != revision && !event->matches(QKeySequence::Undo) &&
      !event->matches(QKeySequence::Redo)) {
    const QTextBlock b = textCursor().block();
    SpaceCrowdedTabs(b.position(), b.position());
  }
}

void TRichEdit::inputMethodEvent(QInputMethodEvent* event) {
  QTextCursor c = textCursor();
  if (!Fits(event->commitString().size(), c.selectionEnd() - c.selectionStart())) {
    QApplication::beep();
    event->accept();
    return;
  }
  QTextEdit::inputMethodEvent(event);
}

namespace {

// What the editor offers of a selection: its text and rich text at once,
// its HTML only when asked for (another program's paste), from a copy of
// the selection taken when it was offered.
class TSelectionMimeData : public QMimeData {
 public:
  TSelectionMimeData(const QTextDocumentFragment& fragment, const std::string& rtf) : fragment_(fragment) {
    setText(fragment.toPlainText());
    setData(QStringLiteral("text/rtf"), QByteArray(rtf.data(), static_cast<qsizetype>(rtf.size())));
  }
  QStringList formats() const override {
    return {QStringLiteral("text/plain"), QStringLiteral("text/html"), QStringLiteral("text/rtf")};
  }

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
    if (mimeType == QLatin1String("text/html") && !htmlMade_) {
      htmlMade_ = true;
      const_cast<TSelectionMimeData*>(this)->setHtml(fragment_.toHtml());
    }
    return QMimeData::retrieveData(mimeType, type);
  }

 private:
  const QTextDocumentFragment fragment_;
  mutable bool htmlMade_ = false;
};

}  // namespace

QMimeData* TRichEdit::createMimeDataFromSelection() const {
  const QTextCursor c = textCursor();
  if (plainText_ || !acceptRichText() || !RichTextCodecInstalled() || !c.hasSelection())
    return QTextEdit::createMimeDataFromSelection();
  return new TSelectionMimeData(QTextDocumentFragment(c), richWriter(*document(), c.selectionStart(), c.selectionEnd()));
}

void TRichEdit::insertFromMimeData(const QMimeData* source) {
  // (The menu's Paste reaches here in a read-only editor too.)
  if (isReadOnly() || !source) return;
  if (acceptRichText() && source->hasFormat(QStringLiteral("text/rtf")) && RichTextCodecInstalled()) {
    PasteFormatted(source, true);
    return;
  }
  if (acceptRichText() && source->hasHtml()) {
    PasteFormatted(source, false);
    return;
  }
  QTextCursor c = textCursor();
  int64_t removing = c.selectionEnd() - c.selectionStart();
  // Plain text goes in as typed text does: in the format at the caret,
  // into the paragraph it stands in, whose format (its tab stops too) it
  // keeps, wherever in the paragraph the caret is; a line of it after the
  // first starts a paragraph of that format.
  const QString text = source->text();
  if (text.isNull()) return;
  if (!Fits(text.size(), removing)) {
    QApplication::beep();
    return;
  }
  const int start = c.selectionStart();
  c.beginEditBlock();
  c.insertText(text);
  c.endEditBlock();
  SpaceCrowdedTabs(start, c.position());
  setTextCursor(c);
  ensureCursorVisible();
}

void TRichEdit::PasteFormatted(const QMimeData* source, bool rich) {
  QTextCursor c = textCursor();
  const int start = c.selectionStart();
  if (!rich && !Fits(source->text().size(), c.selectionEnd() - start)) {
    QApplication::beep();
    return;
  }
  QTextDocument* doc = document();
  // The paragraph the paste goes into: the one the selection starts in,
  // which is the one left when the selection is taken out.
  const QTextBlock into = doc->findBlock(start);
  const QTextBlockFormat format = into.blockFormat();
  const QPointer<QTextList> list = into.textList();
  const bool atParagraphStart = start == into.position();
  const bool whole = start == 0 && c.selectionEnd() >= GetTextLen();
  QTextDocumentFragment fragment;
  QTextCursor edit(doc);
  edit.beginEditBlock();
  try {
    if (rich) {
      const QByteArray rtf = source->data(QStringLiteral("text/rtf"));
      InsertBytes(c, std::string_view(rtf.constData(), static_cast<size_t>(rtf.size())), true);
    } else {
      fragment = QTextDocumentFragment::fromHtml(source->html(), doc);
      c.removeSelectedText();
      c.insertFragment(fragment);
    }
  } catch (const ERichEditError&) {
    // More than the editor holds: nothing went in.
    edit.endEditBlock();
    QApplication::beep();
    return;
  } catch (...) {
    edit.endEditBlock();
    throw;
  }
  const int end = c.position();
  auto keep = [&](const QTextBlock& b) {
    QTextList* now = b.textList();
    if (now != list.data()) {
      if (now) now->remove(b);
      if (list) list->add(b);
    }
    // (The list a block stands in is not the format's to change.)
    edit.setPosition(b.position());
    edit.setBlockFormat(format);
  };
  if (!whole) {
    const QTextBlock first = doc->findBlock(start), last = doc->findBlock(end);
    if (first != last && !atParagraphStart) {
      keep(first);
    } else if (first != last && !rich) {
      // A whole paragraph of HTML: the toolkit leaves it the format of the
      // paragraph it went into (but at the text's start); it takes its own,
      // which the fragment's first paragraph has wherever it goes first.
      QTextDocument own;
      QTextCursor(&own).insertFragment(fragment);
      edit.setPosition(first.position());
      edit.setBlockFormat(own.firstBlock().blockFormat());
    }
    keep(last);
  }
  edit.endEditBlock();
  SpaceCrowdedTabs(start, end);
  setTextCursor(c);
  ensureCursorVisible();
}

namespace {

// A tab goes at least a blank's width on, on screen and in print: where
// the word before a tab of the line has reached the stop the tab went to,
// or ends less than a blank of its font short of it (or the text after a
// right, centre or decimal stop does not fit before it), that stop and any
// other one less than a blank on are left out of the line's stops, and
// the tab goes on to the next. Stops before the tab stay, for the tabs
// before it. tabs: the stops the line is laid out with, measured from its
// start in 96 dpi pixels (scale: device pixels to those); blank(i): a
// blank's width in the font of the text's character i, in device pixels.
// False where no tab of the line is crowded (or no stop is left to drop).
bool DropCrowdedStops(const QTextLine& line, const QString& text, double scale,
                      const std::function<double(int)>& blank, QList<QTextOption::Tab>& tabs) {
  const int end = std::min(line.textStart() + line.textLength(), static_cast<int>(text.size()));
  for (int i = std::max(line.textStart(), 0); i < end; ++i) {
    // (A tab after a blank, a tab or the line's start has no word to keep
    // apart from.)
    if (text[i] != u'\t' || i == line.textStart() || text[i - 1] == u'\t' || text[i - 1].isSpace()) continue;
    const double before = line.cursorToX(i), room = blank(i);
    if (line.cursorToX(i + 1) - before >= room - 0.01) continue;
    const double x = (before - line.x()) / scale;
    double went = x + room / scale;
    for (const QTextOption::Tab& t : tabs)
      if (t.position > x) {
        went = std::max(went, t.position);
        break;
      }
    const qsizetype count = tabs.size();
    tabs.removeIf([&](const QTextOption::Tab& t) { return t.position > x - 0.01 && t.position <= went + 0.01; });
    return tabs.size() < count;
  }
  return false;
}

// A blank's width in the format given, over the base font, on the device.
double BlankWidth(const QTextCharFormat& format, const QFont& base, QPaintDevice* device) {
  return QFontMetricsF(format.font().resolve(base), device).horizontalAdvance(QLatin1Char(' '));
}

}  // namespace

// ---- Streams -----------------------------------------------------------------

void TRichEdit::StreamIn(unsigned format, const TEditStreamIn& callback) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    int32_t n = callback(buffer, static_cast<int32_t>(sizeof buffer));
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(std::min<int32_t>(n, sizeof buffer)));
  }
  bool rich = (format & SF_RTF) != 0;
  if (format & SFF_SELECTION) {
    QTextCursor c = textCursor();
    const int start = c.selectionStart();
    InsertBytes(c, bytes, rich);
    SpaceCrowdedTabs(start, c.position());
    setTextCursor(c);
    return;
  }
  // The whole text. The length is checked before anything changes, so a
  // refused load leaves the editor as it was.
  QTextCursor all(document());
  all.select(QTextCursor::Document);
  InsertBytes(all, bytes, rich, true);
  SpaceCrowdedTabs();
  setTextCursor(QTextCursor(document()));
}

namespace {

// Lays the layout's text out as one line `width` wide starting at x, in
// formats, with option's stops set to tabs; the line.
QTextLine LayOneLine(QTextLayout& layout, const QList<QTextLayout::FormatRange>& formats, QTextOption option,
                     const QList<QTextOption::Tab>& tabs, double width, double x = 0) {
  layout.setFormats(formats);
  option.setTabs(tabs);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(width);
  line.setPosition(QPointF(x, 0));
  layout.endLayout();
  return line;
}

// A paragraph's first line laid out as the editor lays it out, with the
// stops given, in a layout of its own (the editor's is laid out again only
// later) over as little of the paragraph's text as decides the line: the
// line, the word after it (which did not fit, or was not reached), and
// what a tab of the line to a right, centre or decimal stop measures
// (the text to the next tab, or to the decimal character). A layout of the
// whole text would analyse and shape all of it on every key typed in a
// long paragraph.
class TFirstLine {
 public:
  TFirstLine(const QTextBlock& block, const QString& text, const QFont& base, const QTextOption& option,
             double width)
      : block_(block), text_(text), base_(base), option_(option), width_(std::max(1.0, width)) {}

  QTextLine Lay(const QList<QTextOption::Tab>& tabs) {
    for (;;) {
      // 1,024 characters to start with; where they do not decide the
      // line, twice as many or as far as it needs.
      if (length_ == 0) length_ = std::min<qsizetype>(text_.size(), 1024);
      layout_ = std::make_unique<QTextLayout>(text_.left(length_), base_);
      formats_ = Formats(length_);
      QTextLine line = LayOneLine(*layout_, formats_, option_, tabs, width_);
      if (length_ == text_.size()) return line;
      // The line ends well before the text laid out does (the rules of
      // breaking look a few characters on), and whatever its tabs
      // measured lies inside that text too.
      const qsizetype end = line.textStart() + line.textLength();
      qsizetype needed = end + 16;
      for (const QTextOption::Tab& t : tabs) {
        if (IsLeftStop(t)) continue;
        qsizetype at = -1;
        if (t.type == QTextOption::DelimiterTab) {
          at = text_.indexOf(t.delimiter, end);
        } else {
          for (qsizetype i = end; i < text_.size() && at < 0; ++i)
            if (text_[i] == u'\t' || text_[i] == QChar::ObjectReplacementCharacter) at = i;
        }
        needed = std::max(needed, at < 0 ? text_.size() : at + 1);
      }
      if (needed < length_) return line;
      length_ = std::min(text_.size(), std::max(needed + 1, 2 * length_));
    }
  }
  // The format of the text's character i (i inside the line last laid out).
  QTextCharFormat FormatAt(qsizetype i) const {
    for (const QTextLayout::FormatRange& r : formats_)
      if (i >= r.start && i < r.start + r.length) return r.format;
    return block_.charFormat();
  }

 private:
  // The block's formats of its first `length` characters.
  QList<QTextLayout::FormatRange> Formats(qsizetype length) const {
    QList<QTextLayout::FormatRange> formats;
    for (QTextBlock::iterator it = block_.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const int start = f.position() - block_.position();
      if (start >= length) break;
      formats.append({start, static_cast<int>(std::min<qsizetype>(f.length(), length - start)), f.charFormat()});
    }
    return formats;
  }

  const QTextBlock block_;
  const QString& text_;
  const QFont base_;
  const QTextOption option_;
  const double width_;
  qsizetype length_ = 0;
  std::unique_ptr<QTextLayout> layout_;
  QList<QTextLayout::FormatRange> formats_;
};

}  // namespace

void TRichEdit::SpaceCrowdedTabs(int from, int to) {
  QTextDocument* doc = document();
  const QFont base = doc->defaultFont();
  const double defaultTab = doc->defaultTextOption().tabStopDistance();
  QTextCursor c(doc);
  bool joined = false;
  for (QTextBlock b = doc->findBlock(from); b.isValid() && (to < 0 || b.position() <= to); b = b.next()) {
    const QString text = b.text();
    if (!text.contains(u'\t')) continue;
    // The editor keeps one set of stops for all the lines of a paragraph,
    // those of its first line. Each round drops at least one stop.
    // (Stops a tab could pass by stand within the widest line: a line
    // that does not wrap, or wraps wider, is laid out that wide, its tabs
    // where the whole line has them.)
    const QTextBlockFormat format = b.blockFormat();
    const double width =
        doc->textWidth() > 0
            ? std::min(kWidestLine, doc->textWidth() - 2 * doc->documentMargin() - format.leftMargin() -
                                        format.rightMargin())
            : kWidestLine;
    TFirstLine first(b, text, base, doc->defaultTextOption(), width - format.textIndent());
    auto blank = [&](int i) { return BlankWidth(first.FormatAt(i), base, nullptr); };
    // (From all the stops the paragraph has, so that a stop left out
    // before comes back once the text before it is shorter.)
    const bool own = format.hasProperty(kRichOwnTabsProperty);
    const double origin = TabStopOrigin(format);
    QList<QTextOption::Tab> tabs = own ? LineTabStops(format, defaultTab, origin, kWidestLine) : format.tabPositions();
    while (DropCrowdedStops(first.Lay(tabs), text, 1.0, blank, tabs)) {
    }
    if (own) tabs = WithoutLayoutDefaults(tabs, defaultTab, origin, kWidestLine);
    if (tabs == format.tabPositions()) continue;
    QTextBlockFormat spaced = format;
    spaced.setTabPositions(tabs);
    c.setPosition(b.position());
    if (!joined) c.joinPreviousEditBlock();
    joined = true;
    c.setBlockFormat(spaced);
  }
  if (joined) c.endEditBlock();
}

void TRichEdit::StreamOut(unsigned format, const TEditStreamOut& callback) const {
  bool selection = (format & SFF_SELECTION) != 0;
  QTextCursor c = textCursor();
  int from = selection ? c.selectionStart() : 0;
  int to = selection ? c.selectionEnd() : -1;
  std::string bytes;
  if (format & SF_RTF) {
    if (!RichTextCodecInstalled()) throw ERichEditError("Rich text cannot be written here");
    bytes = richWriter(*document(), from, to);
  } else if (selection) {
    bytes = SelText();
  } else {
    bytes = Text();
  }
  for (size_t at = 0; at < bytes.size(); at += 4096)
    callback(bytes.data() + at, static_cast<int32_t>(std::min<size_t>(4096, bytes.size() - at)));
}

void TRichEdit::LoadFromStream(TStream& stream) {
  std::string bytes = stream.ReadAllText();
  size_t at = 0;
  StreamIn(plainText_ ? SF_TEXT : SF_RTF, [&](char* buffer, int32_t requested) {
    size_t n = std::min(static_cast<size_t>(requested), bytes.size() - at);
    std::copy_n(bytes.data() + at, n, buffer);
    at += n;
    return static_cast<int32_t>(n);
  });
  // Loading is reading what is saved, not a change. Undo starts here too.
  document()->clearUndoRedoStacks();
  SetModified(false);
}

void TRichEdit::SaveToStream(TStream& stream) const {
  StreamOut(plainText_ ? SF_TEXT : SF_RTF,
            [&](const char* buffer, int32_t count) { stream.WriteBuffer(buffer, count); });
}

// ---- Attributes ----------------------------------------------------------------

namespace {

}  // namespace

QString FaceOf(const QTextCharFormat& format, const QFont& base) {
  if (format.hasProperty(kRichFaceKeyProperty)) return format.stringProperty(kRichFaceKeyProperty);
  QStringList families = format.fontFamilies().toStringList();
  return families.isEmpty() ? base.family() : families.front();
}

std::string TTextAttributes::Name() const {
  if (!selection_) return editor_.font_.Name();
  QTextCharFormat f = FormatAtSelection(editor_.textCursor());
  return FromQString(FaceOf(f, editor_.document()->defaultFont()));
}

int TTextAttributes::Size() const {
  if (!selection_) return editor_.font_.Size();
  QTextCharFormat f = FormatAtSelection(editor_.textCursor());
  double points = f.hasProperty(QTextFormat::FontPointSize)
                      ? f.fontPointSize()
                      : editor_.document()->defaultFont().pointSizeF();
  return static_cast<int>(std::lround(points));
}

TFontStyles TTextAttributes::Style() const {
  if (!selection_) return editor_.font_.Style();
  QTextCharFormat f = FormatAtSelection(editor_.textCursor());
  QFont base = editor_.document()->defaultFont();
  TFontStyles s = 0;
  int weight = f.hasProperty(QTextFormat::FontWeight) ? f.fontWeight() : base.weight();
  if (weight >= QFont::DemiBold) s |= FontStyle(fsBold);
  if (f.hasProperty(QTextFormat::FontItalic) ? f.fontItalic() : base.italic()) s |= FontStyle(fsItalic);
  if (f.hasProperty(QTextFormat::TextUnderlineStyle) || f.hasProperty(QTextFormat::FontUnderline)
          ? f.fontUnderline()
          : base.underline())
    s |= FontStyle(fsUnderline);
  if (f.hasProperty(QTextFormat::FontStrikeOut) ? f.fontStrikeOut() : base.strikeOut())
    s |= FontStyle(fsStrikeOut);
  return s;
}

TColor TTextAttributes::Color() const {
  if (!selection_) return editor_.font_.Color();
  QTextCharFormat f = FormatAtSelection(editor_.textCursor());
  if (!f.hasProperty(QTextFormat::ForegroundBrush)) return clWindowText;
  return FromQColor(f.foreground().color());
}

int TTextAttributes::Charset() const {
  if (!selection_) return 1;
  QTextCharFormat f = FormatAtSelection(editor_.textCursor());
  return f.hasProperty(kRichCharsetProperty) ? f.intProperty(kRichCharsetProperty) : 0;
}

namespace {

void Merge(TRichEdit& editor, const QTextCharFormat& f) {
  QTextCursor c = editor.textCursor();
  if (c.hasSelection())
    c.mergeCharFormat(f);
  else
    editor.mergeCurrentCharFormat(f);
}

}  // namespace

void TTextAttributes::SetName(const std::string& name) {
  if (!selection_) return editor_.font_.SetName(name);
  QTextCharFormat f;
  SetFormatFace(f, ToQString(name));
  Merge(editor_, f);
}

void TTextAttributes::SetSize(int points) {
  points = std::clamp(points, 1, 1638);
  if (!selection_) return editor_.font_.SetSize(points);
  QTextCharFormat f;
  f.setFontPointSize(points);
  Merge(editor_, f);
}

void TTextAttributes::SetStyle(TFontStyles style) {
  if (!selection_) return editor_.font_.SetStyle(style);
  QTextCharFormat f;
  f.setFontWeight(style & FontStyle(fsBold) ? QFont::Bold : QFont::Normal);
  f.setFontItalic(style & FontStyle(fsItalic));
  f.setFontUnderline(style & FontStyle(fsUnderline));
  f.setFontStrikeOut(style & FontStyle(fsStrikeOut));
  Merge(editor_, f);
}

void TTextAttributes::SetColor(TColor color) {
  if (!selection_) return editor_.font_.SetColor(color);
  if (color != clWindowText && color != clDefault) {
    QTextCharFormat f;
    f.setForeground(ToQColor(color));
    Merge(editor_, f);
    return;
  }
  // The automatic colour: the property goes away rather than taking a value.
  QTextCursor sel = editor_.textCursor();
  if (!sel.hasSelection()) {
    QTextCharFormat g = editor_.currentCharFormat();
    g.clearForeground();
    editor_.setCurrentCharFormat(g);
    return;
  }
  QTextDocument* doc = editor_.document();
  int s = sel.selectionStart(), e = sel.selectionEnd();
  struct Piece {
    int from, to;
    QTextCharFormat format;
  };
  std::vector<Piece> pieces;
  for (QTextBlock b = doc->findBlock(s); b.isValid() && b.position() < e; b = b.next())
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
      QTextFragment fr = it.fragment();
      int from = std::max(fr.position(), s), to = std::min(fr.position() + fr.length(), e);
      if (from >= to) continue;
      QTextCharFormat g = fr.charFormat();
      g.clearForeground();
      pieces.push_back({from, to, g});
    }
  QTextCursor c(doc);
  c.beginEditBlock();
  for (const Piece& p : pieces) {
    c.setPosition(p.from);
    c.setPosition(p.to, QTextCursor::KeepAnchor);
    c.setCharFormat(p.format);
  }
  c.endEditBlock();
}

void TTextAttributes::SetCharset(int charset) {
  if (!selection_) return;
  QTextCharFormat f;
  f.setProperty(kRichCharsetProperty, charset);
  Merge(editor_, f);
}

void TTextAttributes::Assign(const TFont& font) {
  SetName(font.Name());
  SetSize(font.Size());
  SetStyle(font.Style());
  SetColor(font.Color());
}

void TTextAttributes::AssignTo(TFont& font) const {
  font.SetName(Name());
  font.SetSize(Size());
  font.SetStyle(Style());
  font.SetColor(Color());
}

namespace {

// Runs f over the block format of every paragraph the selection touches.
template <typename F>
void ForParagraphs(TRichEdit& editor, F f) {
  QTextCursor sel = editor.textCursor();
  QTextDocument* doc = editor.document();
  QTextBlock first = doc->findBlock(sel.selectionStart());
  QTextBlock last = doc->findBlock(sel.selectionEnd());
  QTextCursor c(doc);
  c.beginEditBlock();
  for (QTextBlock b = first; b.isValid(); b = b.next()) {
    c.setPosition(b.position());
    QTextBlockFormat format = b.blockFormat();
    f(format, c);
    c.setBlockFormat(format);
    if (b == last) break;
  }
  c.endEditBlock();
}

QTextBlockFormat FirstBlockFormat(const TRichEdit& editor) {
  return editor.document()->findBlock(editor.textCursor().selectionStart()).blockFormat();
}

int Points(double pixels) { return static_cast<int>(std::lround(pixels / kPointsToPixels)); }

double DefaultTab(const TRichEdit& editor) {
  return editor.document()->defaultTextOption().tabStopDistance();
}

}  // namespace

namespace {

// Faces looked up before, with the family each is shown in. Faces are few
// in most documents and one a run in some; the table is emptied before it
// grows past what any document needs.
QHash<QString, QString>& ShownFamilies() {
  static QHash<QString, QString> shown;
  return shown;
}

const QSet<QString>& InstalledFamilies() {
  static const QSet<QString> installed = [] {
    const QStringList families = QFontDatabase::families();
    return QSet<QString>(families.begin(), families.end());
  }();
  return installed;
}

}  // namespace

bool FaceFoundQuickly(const QString& face) {
  return ShownFamilies().contains(face) || InstalledFamilies().contains(face) ||
         !QFont::substitutes(face).isEmpty();
}

QString ShownFamily(const QString& face) {
  QHash<QString, QString>& shown = ShownFamilies();
  auto it = shown.constFind(face);
  if (it != shown.cend()) return *it;
  if (shown.size() >= 65536) shown.clear();
  QString family = QFontInfo(QFont(face)).family();
  if (family.isEmpty()) family = face;
  shown.insert(face, family);
  return family;
}

QString UnknownFaceFamily() {
  // A name no font configuration knows stands for every such face.
  static const QString family = QFontInfo(QFont(QStringLiteral("?"))).family();
  return family;
}

void SetFormatFace(QTextCharFormat& format, const QString& face, const QString& family) {
  format.setFontFamilies(QStringList{family});
  format.setProperty(kRichFaceKeyProperty, face);
}

void SetFormatFace(QTextCharFormat& format, const QString& face) {
  SetFormatFace(format, face, ShownFamily(face));
}

double TabStopOrigin(const QTextBlockFormat& format) {
  return format.leftMargin() + format.textIndent();
}

QList<QTextOption::Tab> OwnTabStops(const QTextBlockFormat& format) {
  if (!format.hasProperty(kRichOwnTabsProperty)) {
    QList<QTextOption::Tab> tabs = format.tabPositions();
    for (QTextOption::Tab& t : tabs)
      if (t.type == QTextOption::DelimiterTab && t.delimiter == kLayoutLeftTabDelimiter) t = QTextOption::Tab(t.position, QTextOption::LeftTab);
    return tabs;
  }
  QList<QTextOption::Tab> tabs;
  for (const QVariant& v : format.property(kRichOwnTabsProperty).toList())
    tabs.append(v.value<QTextOption::Tab>());
  return tabs;
}

void SetOwnTabStops(QTextBlockFormat& format, const QList<QTextOption::Tab>& tabs, double defaultTab) {
  QList<QVariant> own;
  for (const QTextOption::Tab& t : tabs) own.append(QVariant::fromValue(t));
  format.setProperty(kRichOwnTabsProperty, own);
  const double origin = TabStopOrigin(format);
  format.setTabPositions(
      WithoutLayoutDefaults(LineTabStops(format, defaultTab, origin, kWidestLine), defaultTab, origin, kWidestLine));
}

QList<QTextOption::Tab> LineTabStops(const QTextBlockFormat& format, double defaultTab,
                                     double lineStart, double lineEnd) {
  QList<QTextOption::Tab> tabs = OwnTabStops(format);
  for (QTextOption::Tab& t : tabs) t.position += TabStopOrigin(format);
  // A hanging first line tabs to the left indent, as every reader of rich
  // text does: hand-numbered paragraphs ("1.<tab>text") rely on it.
  if (format.textIndent() < 0 && lineStart < format.leftMargin())
    tabs.append(QTextOption::Tab(format.leftMargin(), QTextOption::LeftTab));
  std::stable_sort(tabs.begin(), tabs.end(), [](const QTextOption::Tab& x, const QTextOption::Tab& y) {
    return x.position < y.position;
  });
  if (defaultTab > 0) {
    // Default stops only follow the paragraph's own ones; each is a
    // multiple of the distance, so the count is bounded by the line.
    const double after = std::max(tabs.isEmpty() ? 0.0 : tabs.last().position, lineStart);
    for (double k = std::floor(after / defaultTab) + 1; k * defaultTab <= lineEnd; ++k)
      tabs.append(QTextOption::Tab(k * defaultTab, QTextOption::LeftTab));
  }
  for (QTextOption::Tab& t : tabs) {
    t.position -= lineStart;
    if (t.type == QTextOption::LeftTab) {
      t.type = QTextOption::DelimiterTab;
      t.delimiter = kLayoutLeftTabDelimiter;
    }
  }
  return tabs;
}

TAlignment TParaAttributes::Alignment() const {
  Qt::Alignment a = FirstBlockFormat(editor_).alignment();
  if (a & Qt::AlignHCenter) return taCenter;
  if (a & (Qt::AlignRight | Qt::AlignTrailing)) return taRightJustify;
  return taLeftJustify;
}

void TParaAttributes::SetAlignment(TAlignment alignment) {
  Qt::Alignment a = alignment == taCenter         ? Qt::AlignHCenter
                    : alignment == taRightJustify ? Qt::AlignRight | Qt::AlignAbsolute
                                                  : Qt::AlignLeft | Qt::AlignAbsolute;
  ForParagraphs(editor_, [&](QTextBlockFormat& f, QTextCursor&) { f.setAlignment(a); });
}

TNumberingStyle TParaAttributes::Numbering() const {
  return editor_.document()->findBlock(editor_.textCursor().selectionStart()).textList() ? nsBullet
                                                                                        : nsNone;
}

void TParaAttributes::SetNumbering(TNumberingStyle numbering) {
  QTextCursor sel = editor_.textCursor();
  QTextDocument* doc = editor_.document();
  QTextBlock first = doc->findBlock(sel.selectionStart());
  QTextBlock last = doc->findBlock(sel.selectionEnd());
  QTextCursor c(doc);
  c.beginEditBlock();
  QTextList* list = nullptr;
  if (numbering == nsBullet) {
    // Join the list just above, as a bullet typed below a list does.
    QTextBlock above = first.previous();
    if (above.isValid() && above.textList()) list = above.textList();
  }
  for (QTextBlock b = first; b.isValid(); b = b.next()) {
    c.setPosition(b.position());
    if (numbering == nsNone) {
      if (QTextList* l = b.textList()) l->remove(b);
      QTextBlockFormat f = b.blockFormat();
      f.setIndent(0);
      c.setBlockFormat(f);
    } else if (!b.textList()) {
      if (list) {
        list->add(b);
      } else {
        QTextListFormat lf;
        lf.setStyle(QTextListFormat::ListDisc);
        lf.setIndent(1);
        list = c.createList(lf);
      }
    }
    if (b == last) break;
  }
  c.endEditBlock();
}

int TParaAttributes::FirstIndent() const {
  QTextBlockFormat f = FirstBlockFormat(editor_);
  return Points(f.leftMargin() + f.textIndent());
}

void TParaAttributes::SetFirstIndent(int points) {
  ForParagraphs(editor_, [&](QTextBlockFormat& f, QTextCursor&) {
    // The following lines keep their place: they sit at first + offset.
    // So do the tab stops, which the block measures from the first line.
    double offset = -f.textIndent();
    double first = points * kPointsToPixels;
    QList<QTextOption::Tab> tabs = OwnTabStops(f);
    for (QTextOption::Tab& t : tabs) t.position += TabStopOrigin(f) - first;
    f.setLeftMargin(first + offset);
    f.setTextIndent(-offset);
    SetOwnTabStops(f, tabs, DefaultTab(editor_));
  });
}

int TParaAttributes::LeftIndent() const {
  QTextBlockFormat f = FirstBlockFormat(editor_);
  return Points(-f.textIndent());
}

void TParaAttributes::SetLeftIndent(int points) {
  ForParagraphs(editor_, [&](QTextBlockFormat& f, QTextCursor&) {
    double first = f.leftMargin() + f.textIndent();
    double offset = points * kPointsToPixels;
    f.setLeftMargin(first + offset);
    f.setTextIndent(-offset);
    // The first line's start is unchanged; a hanging indent's stop moves.
    SetOwnTabStops(f, OwnTabStops(f), DefaultTab(editor_));
  });
}

int TParaAttributes::RightIndent() const { return Points(FirstBlockFormat(editor_).rightMargin()); }

void TParaAttributes::SetRightIndent(int points) {
  ForParagraphs(editor_, [&](QTextBlockFormat& f, QTextCursor&) {
    f.setRightMargin(points * kPointsToPixels);
  });
}

int TParaAttributes::TabCount() const {
  return static_cast<int>(OwnTabStops(FirstBlockFormat(editor_)).size());
}

void TParaAttributes::SetTabCount(int count) {
  count = std::clamp(count, 0, 32);
  ForParagraphs(editor_, [&](QTextBlockFormat& f, QTextCursor&) {
    QList<QTextOption::Tab> tabs = OwnTabStops(f);
    while (tabs.size() > count) tabs.removeLast();
    while (tabs.size() < count)
      tabs.append(QTextOption::Tab((tabs.isEmpty() ? 0 : tabs.last().position) + 36 * kPointsToPixels,
                                   QTextOption::LeftTab));
    SetOwnTabStops(f, tabs, DefaultTab(editor_));
  });
}

int TParaAttributes::Tab(int index) const {
  const QTextBlockFormat f = FirstBlockFormat(editor_);
  QList<QTextOption::Tab> tabs = OwnTabStops(f);
  if (index < 0 || index >= tabs.size()) return 0;
  return Points(tabs[index].position + TabStopOrigin(f));
}

void TParaAttributes::SetTab(int index, int points) {
  if (index < 0 || index >= 32) return;
  ForParagraphs(editor_, [&](QTextBlockFormat& f, QTextCursor&) {
    QList<QTextOption::Tab> tabs = OwnTabStops(f);
    while (tabs.size() <= index) tabs.append(QTextOption::Tab(0, QTextOption::LeftTab));
    tabs[index].position = points * kPointsToPixels - TabStopOrigin(f);
    SetOwnTabStops(f, tabs, DefaultTab(editor_));
  });
}

// ---- Device formatting --------------------------------------------------------

namespace {

// The formats of the paragraph's characters from..to, counted from from.
// The paragraph's formats stand in the order of its text: a line finds its
// own by halving, not by a walk over the whole paragraph's.
QList<QTextLayout::FormatRange> FormatsBetween(const QList<QTextLayout::FormatRange>& formats, int from,
                                               int to) {
  QList<QTextLayout::FormatRange> out;
  auto f = std::partition_point(formats.begin(), formats.end(), [&](const QTextLayout::FormatRange& r) {
    return r.start + r.length <= from;
  });
  for (; f != formats.end() && f->start < to; ++f) {
    const int a = std::max(f->start, from), b = std::min(f->start + f->length, to);
    if (a >= b) continue;
    QTextLayout::FormatRange r = *f;
    r.start = a - from;
    r.length = b - a;
    out.append(r);
  }
  return out;
}

}  // namespace

// One paragraph laid out for a device, line by line as far as a page asks.
// Printing and the preview take a page at a time; the paragraph that runs
// over the page's end is kept for the next page's call, so a paragraph of
// many pages is laid out once and the work grows with its length, not with
// its length times its pages. A null range to FormatRange drops it, and
// it serves only the same text, device and width it was made for.
class TRichEdit::Paragraph_ {
 public:
  // A line of a paragraph with tabs is laid out in a layout of its own: the
  // layout measures tab stops from the start of its line, and a paragraph's
  // lines start at different places (the first at the first-line indent, a
  // line after a line break at the left indent), so each line gets the
  // stops of its own start. The lines of a paragraph without tabs share
  // one layout, which shapes its text once.
  struct Line {
    std::shared_ptr<QTextLayout> layout;  // null once a later page began
    int index = 0;                        // the line's number in its layout
    int start = 0;                        // the line's first character in the paragraph
    double y = 0, height = 0;             // from the paragraph's top, in device pixels
    QTextLine Get() const { return layout->lineAt(index); }
    // Where the line is drawn for the paragraph's top at top.
    QPointF Origin(double top) const { return QPointF(0, top + y - Get().y()); }
  };

  Paragraph_(const QTextBlock& block, const QFont& base, QPaintDevice* device, int dpi, double width);
  bool Serves(const QTextBlock& block, const QFont& base, int dpi, double width) const;
  // Line i, laid out now if it was not; null past the paragraph's last.
  Line* At(size_t i);
  // The line that holds the paragraph's character at (the first for a
  // character before the paragraph); the lines before it are done with and
  // give up their layouts, so a long paragraph keeps a page of them.
  size_t Holding(int at);

  bool bullet = false;  // a list paragraph: a bullet hangs in its first line's indent
  double bulletX = 0;

 private:
  // Lays out the characters from..to as one line at x, or as many of them
  // as fit; the layout holds only those characters, in their formats or,
  // where given, in formats counted from from.
  std::unique_ptr<QTextLayout> LayLine(int from, int to, double x,
                                       const QList<QTextLayout::FormatRange>* formats = nullptr) const;
  // A justified line that ends before a tab, laid out by LayLine(from, to,
  // x) as its layout's last line and so left as it is, laid out again with
  // its blanks after its last tab widened to fill the line, as the layout
  // fills every line of a justified paragraph but its last one.
  std::unique_ptr<QTextLayout> Justified(std::unique_ptr<QTextLayout> cut, int from, int to, double x) const;
  // Lays out the next line; false when the paragraph has no more.
  bool More();
  // Lays out the whole paragraph without tabs in one layout.
  void LayWhole();
  void Add(std::shared_ptr<QTextLayout> layout, int start, int index = 0);

  const QTextDocument* doc_;
  int revision_, position_, length_, dpi_;
  double width_;
  QFont base_;
  QPaintDevice* device_;
  QString text_;
  QList<QTextLayout::FormatRange> formats_;
  QTextBlockFormat format_;
  QTextOption option_;
  double scale_, left_ = 0, right_ = 0, indent_ = 0, defaultTab_ = 0;
  std::vector<Line> lines_;
  size_t dropped_ = 0;  // the lines before this one gave up their layouts
  int from_ = 0;        // the first character no line holds yet
  double y_ = 0;  // the next line's top
  bool done_ = false;
};

TRichEdit::Paragraph_::Paragraph_(const QTextBlock& block, const QFont& base, QPaintDevice* device, int dpi,
                                  double width)
    : doc_(block.document()),
      revision_(block.document()->revision()),
      position_(block.position()),
      length_(block.length()),
      dpi_(dpi),
      width_(width),
      base_(base),
      device_(device),
      text_(block.text()),
      formats_(block.textFormats()),
      format_(block.blockFormat()),
      scale_(dpi / 96.0) {
  Qt::Alignment a = format_.alignment();
  option_.setAlignment(a & Qt::AlignHCenter ? Qt::AlignHCenter
                       : a & Qt::AlignJustify ? Qt::AlignJustify
                       : a & (Qt::AlignRight | Qt::AlignTrailing) ? Qt::AlignRight
                                                                 : Qt::AlignLeft);
  option_.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  left_ = format_.leftMargin() * scale_;
  right_ = format_.rightMargin() * scale_;
  indent_ = format_.textIndent() * scale_;
  bullet = block.textList() != nullptr;
  if (bullet) {
    // The bullet hangs in the first line's indent; the text keeps the
    // paragraph's left edge.
    bulletX = std::max(0.0, left_ + indent_);
    if (indent_ >= 0) left_ += 0.25 * 96 * scale_;
    indent_ = 0;
  }
  // Tab positions stay in the document's 96 dpi pixels: the layout scales
  // them itself by its font's resolution, which is the device's here, and
  // scaling them twice pushed every tab beyond the line on a printer. Where
  // a bullet moved the first line, the stops stay at their place on the page.
  defaultTab_ = doc_->defaultTextOption().tabStopDistance();
  option_.setTabStopDistance(defaultTab_);
}

bool TRichEdit::Paragraph_::Serves(const QTextBlock& block, const QFont& base, int dpi, double width) const {
  return block.document() == doc_ && block.document()->revision() == revision_ &&
         block.position() == position_ && block.length() == length_ && dpi == dpi_ && width == width_ &&
         base == base_;
}

std::unique_ptr<QTextLayout> TRichEdit::Paragraph_::LayLine(
    int from, int to, double x, const QList<QTextLayout::FormatRange>* formats) const {
  const QString text = text_.mid(from, to - from);
  const QList<QTextLayout::FormatRange> ranges = formats ? *formats : FormatsBetween(formats_, from, to);
  auto blank = [&](int i) {
    for (const QTextLayout::FormatRange& r : ranges)
      if (i >= r.start && i < r.start + r.length) return BlankWidth(r.format, base_, device_);
    return BlankWidth(QTextCharFormat(), base_, device_);
  };
  QList<QTextOption::Tab> tabs = LineTabStops(format_, defaultTab_, x / scale_, (width_ - right_) / scale_);
  for (;;) {
    auto layout = std::make_unique<QTextLayout>(text, base_, device_);
    LayOneLine(*layout, ranges, option_, tabs, std::max(1.0, width_ - x - right_), x);
    if (!DropCrowdedStops(layout->lineAt(0), text, scale_, blank, tabs)) return layout;
  }
}

std::unique_ptr<QTextLayout> TRichEdit::Paragraph_::Justified(std::unique_ptr<QTextLayout> cut, int from,
                                                               int to, double x) const {
  // The blanks between the last tab's words and the line's last word, as
  // the layout justifies a line with tabs: the text before the last tab
  // stays at its stops.
  int last = to;
  while (last > from && text_[last - 1] == u' ') --last;
  int first = from;
  for (int i = last - 1; i >= from; --i)
    if (text_[i] == u'\t') {
      first = i + 1;
      break;
    }
  while (first < last && text_[first] == u' ') ++first;
  int blanks = 0;
  for (int i = first; i < last; ++i) blanks += text_[i] == u' ';
  // (A hair less than the room, so that the last word surely stays.)
  const double room = width_ - x - right_ - cut->lineAt(0).naturalTextWidth() - 0.01;
  if (blanks == 0 || room <= 0) return cut;
  const double widen = room / blanks;
  QList<QTextLayout::FormatRange> formats;
  for (QTextLayout::FormatRange r : FormatsBetween(formats_, from, to)) {
    const int split = first - from;
    if (r.start < split && r.start + r.length > split) {
      QTextLayout::FormatRange before = r;
      before.length = split - r.start;
      formats.append(before);
      r.length -= before.length;
      r.start = split;
    }
    if (r.start >= split) r.format.setFontWordSpacing(r.format.fontWordSpacing() + widen);
    formats.append(r);
  }
  auto justified = LayLine(from, to, x, &formats);
  return justified->lineAt(0).textLength() == to - from ? std::move(justified) : std::move(cut);
}

void TRichEdit::Paragraph_::Add(std::shared_ptr<QTextLayout> layout, int start, int index) {
  Line laid;
  laid.layout = std::move(layout);
  laid.index = index;
  laid.start = start;
  laid.y = y_;
  laid.height = laid.Get().height();
  y_ += laid.height;
  lines_.push_back(std::move(laid));
}

void TRichEdit::Paragraph_::LayWhole() {
  auto layout = std::make_shared<QTextLayout>(text_, base_, device_);
  layout->setFormats(formats_);
  layout->setTextOption(option_);
  layout->beginLayout();
  double y = 0;
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    const double x = left_ + (line.lineNumber() == 0 ? indent_ : 0);
    line.setLineWidth(std::max(1.0, width_ - x - right_));
    line.setPosition(QPointF(x, y));
    y += line.height();
  }
  layout->endLayout();
  for (int i = 0; i < layout->lineCount(); ++i) Add(layout, layout->lineAt(i).textStart(), i);
  done_ = true;
}

bool TRichEdit::Paragraph_::More() {
  if (done_) return false;
  if (!text_.contains(u'\t')) {
    LayWhole();
    return true;
  }
  const int length = static_cast<int>(text_.size());
  if (from_ >= length && !lines_.empty()) {
    done_ = true;
    // A line break at the paragraph's end starts an empty last line.
    if (length == 0 || text_[length - 1] != QChar::LineSeparator) return false;
    Add(LayLine(length, length, left_), length);
    return true;
  }
  const int from = from_;
  const double x = left_ + (lines_.empty() ? indent_ : 0);
  // A line holds a few hundred characters at most: each is laid out
  // with a window of the text after it, widened while the line fills it.
  std::unique_ptr<QTextLayout> layout;
  int taken = 0;
  for (int window = 256;; window *= 2) {
    const int to = window >= length - from ? length : from + window;
    layout = LayLine(from, to, x);
    taken = layout->lineAt(0).textLength();
    if (to == length || taken < to - from) break;
  }
  if (taken <= 0) taken = length - from;
  int next = from + taken;
  // A tab before a word that goes to the next line goes with it, as in
  // every word processor: the word stands at the stop of its new line.
  if (next < length && text_[next - 1] != QChar::LineSeparator) {
    int end = next;
    while (end > from && text_[end - 1] == u' ') --end;
    if (end - 1 > from && text_[end - 1] == u'\t') {
      // (What fit with the tab fits without it.)
      auto cut = LayLine(from, end - 1, x);
      if (cut->lineAt(0).textLength() == end - 1 - from) {
        next = end - 1;
        layout = option_.alignment() & Qt::AlignJustify ? Justified(std::move(cut), from, next, x) : std::move(cut);
      }
    }
  }
  Add(std::move(layout), from);
  from_ = next;
  return true;
}

TRichEdit::Paragraph_::Line* TRichEdit::Paragraph_::At(size_t i) {
  while (lines_.size() <= i)
    if (!More()) return nullptr;
  return &lines_[i];
}

size_t TRichEdit::Paragraph_::Holding(int at) {
  // Laid out up to the first line after the character.
  while (lines_.empty() || lines_.back().start <= at)
    if (!More()) break;
  auto after = std::upper_bound(lines_.begin(), lines_.end(), at,
                                [](int a, const Line& line) { return a < line.start; });
  const size_t i = after == lines_.begin() ? 0 : static_cast<size_t>(after - lines_.begin()) - 1;
  for (; dropped_ < i; ++dropped_) lines_[dropped_].layout.reset();
  return i;
}

int TRichEdit::FormatRange(TFormatRange* range, bool render) {
  if (!range) {
    printed_.reset();
    return 0;
  }
  QTextDocument* doc = document();
  int length = GetTextLen();
  int start = std::clamp(range->chrg.cpMin, 0, length);
  int end = range->chrg.cpMax < 0 ? length : std::clamp(range->chrg.cpMax, start, length);
  if (start >= end) return end;

  TCanvas* target = range->hdcTarget ? range->hdcTarget : range->hdc;
  int dpi = target ? target->PixelsPerInch() : 96;
  if (dpi <= 0) dpi = 96;
  QPaintDevice* device = &MeasuringDevice(dpi);
  int64_t left = TwipsToPixels(range->rc.Left, dpi), top = TwipsToPixels(range->rc.Top, dpi);
  double width = static_cast<double>(TwipsToPixels(range->rc.Right, dpi) - left);
  double height = static_cast<double>(TwipsToPixels(range->rc.Bottom, dpi) - top);
  width = std::max(width, 1.0);

  QPainter* painter = render && range->hdc ? range->hdc->Handle() : nullptr;
  if (painter) {
    painter->save();
    double drawScale = static_cast<double>(range->hdc->PixelsPerInch()) / dpi;
    painter->scale(drawScale, drawScale);
    painter->setClipRect(QRectF(static_cast<double>(left), static_cast<double>(top), width,
                                std::max(height, 0.0)));
    painter->translate(static_cast<double>(left), static_cast<double>(top));
    painter->setPen(ToQColor(font_.Color()));
  }

  QFont base = doc->defaultFont();
  double y = 0;
  bool placed = false;
  int next = end;
  for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
    if (!printed_ || !printed_->Serves(b, base, dpi, width))
      printed_ = std::make_unique<Paragraph_>(b, base, device, dpi, width);
    size_t first = printed_->Holding(start - b.position());
    if (!printed_->At(first)->layout) {
      // An earlier page than the one kept: its lines are laid out anew.
      printed_ = std::make_unique<Paragraph_>(b, base, device, dpi, width);
      first = printed_->Holding(start - b.position());
    }
    Paragraph_& lo = *printed_;
    int stop = -1;
    double top0 = -1;  // the paragraph's first drawn line, from the paragraph's top
    size_t lastLine = first;
    bool any = false;
    for (size_t i = first; const Paragraph_::Line* line = lo.At(i); ++i) {
      int lineStart = b.position() + line->start;
      if (lineStart >= end) {
        stop = end;
        break;
      }
      if (top0 < 0) top0 = line->y;
      double bottom = y + (line->y + line->height - top0);
      if (placed && bottom > height) {
        stop = lineStart;
        break;
      }
      placed = true;
      any = true;
      lastLine = i;
    }
    if (painter && any) {
      for (size_t i = first; i <= lastLine; ++i)
        lo.At(i)->Get().draw(painter, lo.At(i)->Origin(y - top0));
      if (lo.bullet && first == 0) {
        QTextCharFormat f = b.begin() != b.end() ? b.begin().fragment().charFormat() : b.charFormat();
        QFont bf(f.font().resolve(base), device);
        // The painter resolves a point size by its own device, which for a
        // recorded page is not the one measured for: the bullet is given
        // the size in the measuring device's pixels, as the text has.
        if (bf.pointSizeF() > 0)
          bf.setPixelSize(std::max(1, static_cast<int>(std::lround(bf.pointSizeF() * dpi / 72.0))));
        painter->save();
        painter->setFont(bf);
        QFontMetricsF m(bf, device);
        painter->drawText(QPointF(lo.bulletX, y - top0 + lo.At(0)->y + m.ascent()), QString(QChar(0x2022)));
        painter->restore();
      }
    }
    if (any) y += lo.At(lastLine)->y + lo.At(lastLine)->height - top0;
    if (stop >= 0) {
      next = stop;
      break;
    }
  }
  if (painter) painter->restore();
  // Paging must move on: the first line is always taken.
  if (next <= start) next = std::min(start + 1, end);
  return next;
}

intptr_t TRichEdit::Perform(unsigned message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case EM_SETRECT:
      if (lParam) SetFormattingRect(*reinterpret_cast<const TRect*>(lParam));
      return 0;
    case EM_FORMATRANGE:
      return FormatRange(reinterpret_cast<TFormatRange*>(lParam), wParam != 0);
    default:
      return 0;
  }
}

void TRichEdit::Print(const std::string& title) {
  TPrinter& printer = Printer();
  printer.SetTitle(title);
  printer.BeginDoc();
  try {
    TCanvas& canvas = printer.Canvas();
    int dpiX = printer.PixelsPerInchX() > 0 ? printer.PixelsPerInchX() : 96;
    int dpiY = printer.PixelsPerInchY() > 0 ? printer.PixelsPerInchY() : 96;
    TFormatRange range;
    range.hdc = &canvas;
    range.hdcTarget = &canvas;
    // The page is the whole sheet, so that margins count from the paper's
    // edges as in the print preview; the canvas's origin is the printable
    // area's corner, so drawing moves back by its offset on the sheet.
    TRect paper = printer.PaperRect();
    int64_t w = static_cast<int64_t>(paper.Width()) * 1440 / dpiX;
    int64_t h = static_cast<int64_t>(paper.Height()) * 1440 / dpiY;
    TRect page = Rect(0, 0, static_cast<int>(std::min<int64_t>(w, INT32_MAX)),
                      static_cast<int>(std::min<int64_t>(h, INT32_MAX)));
    canvas.Handle()->translate(paper.Left, paper.Top);
    int length = GetTextLen();
    int position = 0;
    FormatRange(nullptr, false);
    do {
      if (position > 0) printer.NewPage();
      range.rc = page;
      range.rcPage = page;
      range.chrg = {position, -1};
      position = FormatRange(&range, true);
    } while (position < length);
    FormatRange(nullptr, false);
    printer.EndDoc();
  } catch (...) {
    FormatRange(nullptr, false);
    printer.Abort();
    throw;
  }
}
