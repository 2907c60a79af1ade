#include "controls/ui/rich_text_qt.h"

#include <QFontMetricsF>
#include <QSize>
#include <QTextBlock>
#include <QTextList>
#include <QVariant>
#include <algorithm>
#include <cmath>

#include "controls/rtf_reader.h"
#include "controls/rtf_writer.h"
#include "controls/symbol_font.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/richedit.h"

namespace {

constexpr double kTwipsPerPixel = 15.0;

QString ToQ(std::u16string_view text, bool symbol) {
  QString q(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
  for (QChar& ch : q) {
    // Paragraph marks live between blocks, never inside a run's text.
    if (ch == QChar('\r') || ch == QChar('\n') || ch == QChar::ParagraphSeparator) {
      ch = QChar::LineSeparator;
    } else if (symbol && ch.unicode() >= kRichSymbolBase && ch.unicode() <= kRichSymbolBase + 0xFF) {
      // A symbol font's byte shows as the character it draws there.
      char16_t shown = SymbolToUnicode(static_cast<uint8_t>(ch.unicode() - kRichSymbolBase));
      if (shown != 0) ch = QChar(shown);
    }
  }
  return q;
}

// A symbol-font run's characters back to the bytes they were shown for.
void ToSymbolBytes(QString& text) {
  for (QChar& ch : text) {
    int byte = UnicodeToSymbol(ch.unicode());
    if (byte >= 0) ch = QChar(static_cast<char16_t>(kRichSymbolBase + byte));
  }
}

// A symbol-charset run's face name. Its characters are shown in the
// editor's own font (and Qt's fallbacks): a face found for "Symbol" here is
// either missing or one that holds the glyphs under the font's bytes, not
// under the characters they stand for.
constexpr int kRichSymbolFaceProperty = kRichCharsetProperty + 1;
// The leader of each tab stop of a block, in the stops' order.
constexpr int kRichTabLeadersProperty = kRichCharsetProperty + 2;
// A run's raise in half points ("\up", "\dn"): the text document keeps a
// raise as a share of the font's height, which gives back no exact half
// points.
constexpr int kRichRaiseProperty = kRichCharsetProperty + 5;

// The face of each font of a document and the family it is shown in,
// found once per font rather than once per run. A document may name a face
// of its own in every run: of the faces the system lacks, the first
// kMaxFaceLookups are looked up one by one (each costs the font
// configuration about half a millisecond), the rest show in the family of
// unknown faces, so that such a document opens in seconds.
class DocumentFaces {
 public:
  static constexpr int kMaxFaceLookups = 256;
  struct Face {
    QString name, family;
    bool found = false;
  };

  explicit DocumentFaces(const TRichDocument& doc) : doc_(doc), faces_(doc.Fonts.size() + 1) {}

  const Face& Of(const TRichCharFormat& f) {
    // FontOf answers the first font for a number outside the table.
    const size_t at = f.Font >= 0 && static_cast<size_t>(f.Font) < doc_.Fonts.size()
                          ? static_cast<size_t>(f.Font)
                          : 0;
    Face& face = faces_[at];
    if (face.found) return face;
    const TRichFont& font = doc_.FontOf(f);
    face.name = ToQString(font.Name);
    face.found = true;
    if (font.Charset == kSymbolCharset) return face;  // shown in the editor's font
    if (FaceFoundQuickly(face.name)) {
      face.family = ShownFamily(face.name);
    } else if (lookups_ < kMaxFaceLookups) {
      ++lookups_;
      face.family = ShownFamily(face.name);
    } else {
      face.family = UnknownFaceFamily();
    }
    return face;
  }

 private:
  const TRichDocument& doc_;
  std::vector<Face> faces_;
  int lookups_ = 0;
};

QTextCharFormat CharFormat(const TRichDocument& doc, const TRichCharFormat& f, DocumentFaces& faces) {
  QTextCharFormat q;
  const TRichFont& font = doc.FontOf(f);
  const DocumentFaces::Face& face = faces.Of(f);
  if (font.Charset == kSymbolCharset)
    q.setProperty(kRichSymbolFaceProperty, face.name);
  else
    SetFormatFace(q, face.name, face.family);
  q.setProperty(kRichCharsetProperty, font.Charset);
  q.setFontPointSize(f.HalfPoints / 2.0);
  q.setFontWeight(f.Bold ? QFont::Bold : QFont::Normal);
  q.setFontItalic(f.Italic);
  q.setFontUnderline(f.Underline);
  q.setFontStrikeOut(f.StrikeOut);
  if (f.Color != kRichAutoColor)
    q.setForeground(QColor((f.Color >> 16) & 0xFF, (f.Color >> 8) & 0xFF, f.Color & 0xFF));
  if (f.Script == TRichScript::Super) q.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
  if (f.Script == TRichScript::Sub) q.setVerticalAlignment(QTextCharFormat::AlignSubScript);
  if (f.Raise != 0) {
    q.setProperty(kRichRaiseProperty, f.Raise);
    // The share of the font's size the text moves up (down when negative).
    q.setBaselineOffset(f.Raise * 100.0 / std::max(f.HalfPoints, 2));
  }
  return q;
}

// defaultTab: the distance of the default stops in the document the block
// goes to, in pixels.
QTextBlockFormat BlockFormat(const TRichParaFormat& p, double defaultTab) {
  QTextBlockFormat b;
  switch (p.Align) {
    case TRichAlign::Left: b.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute); break;
    case TRichAlign::Center: b.setAlignment(Qt::AlignHCenter); break;
    case TRichAlign::Right: b.setAlignment(Qt::AlignRight | Qt::AlignAbsolute); break;
    case TRichAlign::Justify: b.setAlignment(Qt::AlignJustify); break;
  }
  b.setLeftMargin(p.LeftIndent / kTwipsPerPixel);
  b.setRightMargin(p.RightIndent / kTwipsPerPixel);
  b.setTextIndent(p.FirstIndent / kTwipsPerPixel);
  // A stop is measured from the left edge of the text; the block measures
  // it from the first line's start.
  const double origin = TabStopOrigin(b);
  QList<QTextOption::Tab> tabs;
  QList<QVariant> leaders;
  bool anyLeader = false;
  for (const TRichTab& t : p.Tabs) {
    QTextOption::Tab tab(t.Position / kTwipsPerPixel - origin, QTextOption::LeftTab);
    switch (t.Kind) {
      case TRichTabKind::Left: break;
      case TRichTabKind::Center: tab.type = QTextOption::CenterTab; break;
      case TRichTabKind::Right: tab.type = QTextOption::RightTab; break;
      case TRichTabKind::Decimal:
        tab.type = QTextOption::DelimiterTab;
        tab.delimiter = QChar('.');
        break;
    }
    tabs.append(tab);
    leaders.append(static_cast<int>(t.Leader));
    anyLeader = anyLeader || t.Leader != TRichTabLeader::None;
  }
  SetOwnTabStops(b, tabs, defaultTab);
  // The text document has no leaders: they ride along, stop by stop.
  if (anyLeader) b.setProperty(kRichTabLeadersProperty, leaders);
  return b;
}

int Twips(double pixels) { return static_cast<int>(std::lround(pixels * kTwipsPerPixel)); }

TRichParaFormat ParaFormat(const QTextBlock& block) {
  QTextBlockFormat b = block.blockFormat();
  TRichParaFormat p;
  Qt::Alignment a = b.alignment();
  p.Align = a & Qt::AlignJustify                     ? TRichAlign::Justify
            : a & Qt::AlignHCenter                   ? TRichAlign::Center
            : a & (Qt::AlignRight | Qt::AlignTrailing) ? TRichAlign::Right
                                                     : TRichAlign::Left;
  p.LeftIndent = std::clamp(Twips(b.leftMargin()), -kRichMaxTwips, kRichMaxTwips);
  p.RightIndent = std::clamp(Twips(b.rightMargin()), -kRichMaxTwips, kRichMaxTwips);
  p.FirstIndent = std::clamp(Twips(b.textIndent()), -kRichMaxTwips, kRichMaxTwips);
  const QList<QVariant> leaders = b.property(kRichTabLeadersProperty).toList();
  for (const QTextOption::Tab& t : OwnTabStops(b)) {
    if (p.Tabs.size() >= static_cast<size_t>(kRichMaxTabs)) break;
    TRichTab tab;
    tab.Position = std::clamp(Twips(t.position + TabStopOrigin(b)), 0, kRichMaxTwips);
    switch (t.type) {
      case QTextOption::LeftTab: break;
      case QTextOption::CenterTab: tab.Kind = TRichTabKind::Center; break;
      case QTextOption::RightTab: tab.Kind = TRichTabKind::Right; break;
      case QTextOption::DelimiterTab: tab.Kind = TRichTabKind::Decimal; break;
    }
    const qsizetype at = static_cast<qsizetype>(p.Tabs.size());
    if (at < leaders.size()) {
      int leader = leaders[at].toInt();
      if (leader > 0 && leader <= static_cast<int>(TRichTabLeader::Equal))
        tab.Leader = static_cast<TRichTabLeader>(leader);
    }
    p.Tabs.push_back(tab);
  }
  p.Bullet = block.textList() != nullptr;
  return p;
}

TRichCharFormat RunFormat(const QTextCharFormat& f, const QFont& base, TRichDocument& out) {
  TRichCharFormat r;
  QString name = f.hasProperty(kRichSymbolFaceProperty) ? f.stringProperty(kRichSymbolFaceProperty)
                                                         : FaceOf(f, base);
  int charset = f.hasProperty(kRichCharsetProperty) ? f.intProperty(kRichCharsetProperty) : 0;
  r.Font = out.FontIndex({FromQString(name), charset});
  double points = f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : base.pointSizeF();
  if (points <= 0) points = 12;
  r.HalfPoints = std::clamp(static_cast<int>(std::lround(points * 2)), 2, kRichMaxHalfPoints);
  int weight = f.hasProperty(QTextFormat::FontWeight) ? f.fontWeight() : base.weight();
  r.Bold = weight >= QFont::DemiBold;
  r.Italic = f.hasProperty(QTextFormat::FontItalic) ? f.fontItalic() : base.italic();
  r.Underline = f.hasProperty(QTextFormat::TextUnderlineStyle) ||
                        f.hasProperty(QTextFormat::FontUnderline)
                    ? f.fontUnderline()
                    : base.underline();
  r.StrikeOut = f.hasProperty(QTextFormat::FontStrikeOut) ? f.fontStrikeOut() : base.strikeOut();
  if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush) {
    QColor c = f.foreground().color();
    r.Color = static_cast<uint32_t>(c.red()) << 16 | static_cast<uint32_t>(c.green()) << 8 |
              static_cast<uint32_t>(c.blue());
  }
  switch (f.verticalAlignment()) {
    case QTextCharFormat::AlignSuperScript: r.Script = TRichScript::Super; break;
    case QTextCharFormat::AlignSubScript: r.Script = TRichScript::Sub; break;
    default: break;
  }
  if (f.hasProperty(kRichRaiseProperty))
    r.Raise = std::clamp(f.intProperty(kRichRaiseProperty), -kRichMaxRaise, kRichMaxRaise);
  return r;
}

// The width of a run's text as the editor lays it out, twips: in the
// family its face is shown in (a symbol font's in the editor's own font,
// base), at its size and weight, on the 96 dpi screen the document is
// measured in.
double TextTwips(const QFont& base, const TRichFont& font, const TRichCharFormat& f, std::u16string_view text) {
  const bool symbol = font.Charset == kSymbolCharset;
  QFont q = base;
  if (!symbol) q.setFamily(ShownFamily(ToQString(font.Name)));
  q.setPointSizeF(f.HalfPoints / 2.0);
  q.setBold(f.Bold);
  q.setItalic(f.Italic);
  return QFontMetricsF(q).horizontalAdvance(ToQ(text, symbol)) * kTwipsPerPixel;
}

}  // namespace

void InsertRichDocument(QTextCursor& cursor, const TRichDocument& document) {
  cursor.beginEditBlock();
  if (QTextDocument* target = cursor.document();
      cursor.selectionStart() == 0 && cursor.selectionEnd() >= target->characterCount() - 1) {
    // The whole text is replaced: the document's default stops are its own.
    QTextOption option = target->defaultTextOption();
    option.setTabStopDistance(document.DefaultTab / kTwipsPerPixel);
    target->setDefaultTextOption(option);
    // And so is its paper, kept for printing and the next save.
    target->setProperty(kRichPaperProperty, document.PaperWidth > 0 && document.PaperHeight > 0
                                                ? QVariant(QSize(document.PaperWidth, document.PaperHeight))
                                                : QVariant());
  }
  if (cursor.hasSelection()) cursor.removeSelectedText();
  DocumentFaces faces(document);
  const double defaultTab = cursor.document()->defaultTextOption().tabStopDistance();
  for (size_t i = 0; i < document.Paragraphs.size(); ++i) {
    const TRichParagraph& p = document.Paragraphs[i];
    QTextBlockFormat bf = BlockFormat(p.Format, defaultTab);
    bool own = i > 0 || cursor.atBlockStart();
    if (i > 0) {
      QTextCharFormat first =
          CharFormat(document, p.Runs.empty() ? TRichCharFormat{} : p.Runs.front().Format, faces);
      cursor.insertBlock(bf, first);
    } else if (own) {
      cursor.setBlockFormat(bf);
    }
    if (own) {
      QTextBlock block = cursor.block();
      QTextList* list = block.textList();
      if (p.Format.Bullet && !list) {
        QTextBlock above = block.previous();
        if (above.isValid() && above.textList()) {
          above.textList()->add(block);
        } else {
          QTextListFormat lf;
          lf.setStyle(QTextListFormat::ListDisc);
          lf.setIndent(1);
          cursor.createList(lf);
        }
      } else if (!p.Format.Bullet && list) {
        list->remove(block);
        QTextBlockFormat plain = BlockFormat(p.Format, defaultTab);
        cursor.setBlockFormat(plain);
      }
    }
    for (const TRichRun& r : p.Runs)
      if (!r.Text.empty())
        cursor.insertText(ToQ(r.Text, document.FontOf(r.Format).Charset == kSymbolCharset),
                          CharFormat(document, r.Format, faces));
  }
  cursor.endEditBlock();
}

TRichDocument RichDocumentOf(const QTextDocument& document, int from, int to) {
  TRichDocument out;
  out.Fonts.clear();
  out.Paragraphs.clear();
  QFont base = document.defaultFont();
  int length = document.characterCount() - 1;
  from = std::clamp(from, 0, length);
  int end = to < 0 ? length : std::clamp(to, from, length);
  for (QTextBlock b = document.findBlock(from); b.isValid() && b.position() <= end; b = b.next()) {
    out.Paragraphs.emplace_back();
    out.Paragraphs.back().Format = ParaFormat(b);
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
      QTextFragment fr = it.fragment();
      int s = std::max(fr.position(), from), e = std::min(fr.position() + fr.length(), end);
      if (s >= e) continue;
      QString text = fr.text().mid(s - fr.position(), e - s);
      text.remove(QChar::ObjectReplacementCharacter);
      if (text.isEmpty()) continue;
      TRichCharFormat format = RunFormat(fr.charFormat(), base, out);
      if (out.FontOf(format).Charset == kSymbolCharset) ToSymbolBytes(text);
      out.AddText(format, std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                              static_cast<size_t>(text.size())));
    }
  }
  out.DefaultTab = std::clamp(Twips(document.defaultTextOption().tabStopDistance()),
                             kRichMinDefaultTab, kRichMaxTwips);
  if (const QSize paper = document.property(kRichPaperProperty).toSize();
      paper.width() > 0 && paper.height() > 0) {
    out.PaperWidth = std::clamp(paper.width(), 1440, kRichMaxTwips);
    out.PaperHeight = std::clamp(paper.height(), 1440, kRichMaxTwips);
  }
  if (out.Paragraphs.empty()) out.Paragraphs.emplace_back();
  if (out.Fonts.empty()) out.Fonts.push_back({FromQString(base.family()), 0});
  return out;
}

void InstallRtfCodec() {
  SetRichTextCodec(
      [](std::string_view rtf, QTextCursor& cursor, int64_t room,
         std::vector<std::string>& lost) -> int64_t {
        const QFont base = cursor.document()->defaultFont();
        TRichDocument doc = ReadRtf(rtf, {"Times New Roman", 0}, 24,
                                    [&base](const TRichFont& font, const TRichCharFormat& f, std::u16string_view text) {
                                      return TextTwips(base, font, f, text);
                                    });
        int64_t length = doc.Length();
        if (length <= room) InsertRichDocument(cursor, doc);
        lost = std::move(doc.Lost);
        return length;
      },
      [](const QTextDocument& doc, int from, int to) {
        return WriteRtf(RichDocumentOf(doc, from, to));
      });
}
