// The rich edit with page margins: the margins and their twips, the
// formatting hook's rectangle, paging that always ends, the editor's
// members other parts of the program use, rich text through the editor,
// and printing to PDF checked with poppler's tools.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QTextBlock>
#include <QTextDocument>
#include <QFontMetricsF>
#include <QTextLayout>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "controls/rtf_reader.h"
#include "controls/rtf_writer.h"
#include "controls/ui/qnRich.h"
#include "controls/ui/rich_text_qt.h"
#include "platform/core/files.h"
#include "platform/core/streams.h"
#include "platform/core/strings.h"
#include "platform/ui/printer.h"
#include "tests/controls/rich_fixtures.h"
#include "ui_test_support.h"

namespace {

// ---- Margins ----------------------------------------------------------------

TEST(TMargin, TwipsFollowTheMarginsAndUnitsConvertInPlace) {
  TMargin m;
  EXPECT_EQ(m.Units(), muInches);
  EXPECT_EQ((std::vector<int>{m.LeftTwips(), m.TopTwips(), m.RightTwips(), m.BottomTwips()}),
            (std::vector<int>{1440, 1440, 1440, 1440}));

  m.SetUnits(muMillimeters);
  EXPECT_EQ(m.Left(), 2540);
  EXPECT_EQ(m.LeftTwips(), 1440) << "a change of unit does not recompute the twips";
  m.SetLeft(2540);
  EXPECT_EQ(m.LeftTwips(), 1447);
  m.SetUnits(muInches);
  EXPECT_EQ(m.Left(), 1000);

  m.SetLeft(999);
  m.SetUnits(muMillimeters);
  EXPECT_EQ(m.Left(), 2537);
  m.SetUnits(muInches);
  EXPECT_EQ(m.Left(), 998);

  // Huge margins clamp instead of wrapping around to small or negative twips.
  m.SetTop(INT_MAX);
  EXPECT_EQ(m.TopTwips(), INT_MAX);
  m.SetTop(INT_MIN);
  EXPECT_EQ(m.TopTwips(), INT_MIN);
  m.SetUnits(muMillimeters);
  EXPECT_EQ(m.Top(), INT_MIN);
}

// A device to format for: a letter page at 96 dpi.
struct Page {
  QImage image{816, 1056, QImage::Format_RGB32};
  std::unique_ptr<TCanvas> canvas;
  Page() {
    image.fill(Qt::white);
    canvas = std::make_unique<TCanvas>(&image);
  }
};

constexpr TRect kLetter = {0, 0, 12240, 15840};

struct HookCase {
  const char* name;
  int margin;         // all four, thousandths of an inch
  TRect rc;           // the caller's rectangle
  TRect expected;     // after the hook
};

TEST(TqnRichEdit, FormattingHookNarrowsTheRectangleIntoTheMargins) {
  TestApplication();
  const HookCase cases[] = {
      {"default margins", 1000, kLetter, {1440, 1440, 10800, 14400}},
      {"no margins", 0, kLetter, kLetter},
      {"caller inset more", 1000, {2000, 3000, 9000, 12000}, {2000, 3000, 9000, 12000}},
      {"caller inset on one side", 1000, {0, 2000, 12240, 15840}, {1440, 2000, 10800, 14400}},
  };
  for (const HookCase& c : cases) {
    TqnRichEdit edit(nullptr, "RichEdit");
    edit.SetText("Some text");
    for (auto set : {&TMargin::SetLeft, &TMargin::SetTop, &TMargin::SetRight, &TMargin::SetBottom})
      (edit.Margins().*set)(c.margin);
    Page page;
    TFormatRange range;
    range.hdc = range.hdcTarget = page.canvas.get();
    range.rc = c.rc;
    range.rcPage = kLetter;
    EXPECT_EQ(edit.FormatRange(&range, false), edit.GetTextLen()) << c.name;
    EXPECT_EQ(range.rc, c.expected) << c.name;
  }
  TqnRichEdit edit(nullptr, "RichEdit");
  EXPECT_EQ(edit.FormatRange(nullptr, false), 0) << "a null record passes through";
  EXPECT_EQ(edit.Perform(EM_FORMATRANGE, 0, 0), 0);
}

TEST(TqnRichEdit, MarginsThatLeaveNoRoomRaiseInsteadOfPagingForever) {
  TestApplication();
  for (auto set : {&TMargin::SetLeft, &TMargin::SetTop, &TMargin::SetRight, &TMargin::SetBottom}) {
    TqnRichEdit edit(nullptr, "RichEdit");
    edit.SetText("text");
    (edit.Margins().*set)(12000);  // 12 inches
    Page page;
    TFormatRange range;
    range.hdc = page.canvas.get();
    range.rc = range.rcPage = kLetter;
    try {
      edit.FormatRange(&range, true);
      ADD_FAILURE() << "no error";
    } catch (const ERichEditError& e) {
      EXPECT_EQ(e.Message(), "The page margins leave no room for text");
    }
  }
}

TEST(TRichEdit, PagingAlwaysAdvancesAndCoversTheText) {
  TestApplication();
  TqnRichEdit edit(nullptr, "RichEdit");
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Paragraph " + std::to_string(i) + " with a few words in it\r\n";
  edit.SetText(text);
  edit.Margins().SetTop(0);
  edit.Margins().SetBottom(0);
  Page page;
  // Pages of normal height, and pages too low for even one line: paging
  // must end either way, each page starting where the last one stopped.
  for (int height : {15840, 2880, 30}) {
    TFormatRange range;
    range.hdc = range.hdcTarget = page.canvas.get();
    int position = 0, pages = 0;
    while (position < edit.GetTextLen()) {
      range.rc = range.rcPage = {0, 0, 12240, height};
      range.chrg = {position, -1};
      int next = edit.FormatRange(&range, true);
      ASSERT_GT(next, position) << "height " << height;
      position = next;
      ASSERT_LT(++pages, 1000);
    }
    EXPECT_EQ(position, edit.GetTextLen());
    if (height == 15840) {
      EXPECT_EQ(pages, 1);
    }
    if (height == 30) {
      EXPECT_EQ(pages, 40) << "one line per page";
    }
  }
}

// ---- The editor's members ---------------------------------------------------

TEST(TRichEdit, LinesAreTheWrappedLines) {
  TestApplication();
  TqnRichEdit edit(nullptr, "RichEdit");
  edit.resize(400, 300);
  EXPECT_EQ(edit.Lines().Count(), 0);
  edit.Lines().Add("first");
  edit.Lines().Add("second");
  EXPECT_EQ(edit.Lines().Count(), 2);
  EXPECT_EQ(edit.Text(), "first\r\nsecond\r\n");
  edit.Lines().Insert(0, "zero");
  edit.Lines().Delete(1);
  EXPECT_EQ(edit.Lines().Text(), "zero\r\nsecond\r\n");
  edit.Lines().Put(1, "two");
  EXPECT_EQ(edit.Lines().Get(1), "two");

  // A long paragraph wraps into several lines at the formatting width, and
  // back to one line without word wrap.
  edit.Lines().Clear();
  std::string words;
  for (int i = 0; i < 60; ++i) words += "word ";
  edit.Lines().Add(words);
  edit.SetFormattingRect(Rect(0, 0, 120, 700));
  int narrow = edit.Lines().Count();
  EXPECT_GT(narrow, 5);
  std::string joined;
  for (int i = 0; i < narrow; ++i) joined += edit.Lines()[i];
  EXPECT_EQ(joined, words) << "the wrapped lines hold the text";
  EXPECT_EQ(edit.LineFromChar(edit.LineIndex(3) + 1), 3);
  edit.SetWordWrap(false);
  EXPECT_EQ(edit.Lines().Count(), 1);
}

TEST(TRichEdit, SelectionMembersAndSearch) {
  TestApplication();
  TqnRichEdit edit(nullptr, "RichEdit");
  edit.SetText("The cat sat.\r\nA Cat, concatenated.");
  edit.SetSelStart(4);
  edit.SetSelLength(3);
  EXPECT_EQ(edit.SelText(), "cat");
  edit.SetSelText("dog");
  EXPECT_EQ(edit.Lines()[0], "The dog sat.");
  EXPECT_EQ(edit.SelStart(), 7);
  EXPECT_EQ(edit.SelLength(), 0);

  struct Find {
    const char* text;
    int start, length;
    TSearchTypes options;
    int expected;
  } finds[] = {
      {"cat", 0, -1, {}, 15},
      {"cat", 0, -1, {stMatchCase}, 23},
      {"cat", 0, -1, {stWholeWord}, 15},
      {"cat", 0, -1, {stWholeWord, stMatchCase}, -1},
      {"cat", 16, -1, {}, 23},
      {"cat", 0, 17, {}, -1},  // the match must end inside the range
      {"sat.\r\nA", 0, -1, {}, 8},  // a paragraph mark is one character
      {"", 0, -1, {}, -1},
  };
  for (const Find& f : finds)
    EXPECT_EQ(edit.FindText(f.text, f.start, f.length, f.options), f.expected) << f.text;
}

TEST(TRichEdit, AttributesParagraphsModifiedUndoAndLength) {
  TestApplication();
  TqnRichEdit edit(nullptr, "RichEdit");
  edit.Font().SetName("Times New Roman");
  edit.Font().SetSize(12);
  edit.SetText("plain bold");
  EXPECT_EQ(edit.SelAttributes().Name(), "Times New Roman");
  EXPECT_EQ(edit.SelAttributes().Size(), 12);
  edit.SetSelStart(6);
  edit.SetSelLength(4);
  edit.SelAttributes().SetStyle(FontStyle(fsBold));
  edit.SelAttributes().SetColor(clRed);
  edit.SelAttributes().SetName("Arial");
  edit.SelAttributes().SetSize(20);
  EXPECT_EQ(edit.SelAttributes().Style(), FontStyle(fsBold));
  EXPECT_EQ(edit.SelAttributes().Color(), clRed);
  edit.SetSelStart(1);
  EXPECT_EQ(edit.SelAttributes().Style(), 0);
  EXPECT_EQ(edit.SelAttributes().Color(), clWindowText);

  edit.Paragraph().SetAlignment(taCenter);
  edit.Paragraph().SetNumbering(nsBullet);
  edit.Paragraph().SetTabCount(3);
  edit.Paragraph().SetTab(0, 200);
  edit.Paragraph().SetTab(1, 100);
  edit.Paragraph().SetTab(2, 100);
  EXPECT_EQ(edit.Paragraph().Alignment(), taCenter);
  EXPECT_EQ(edit.Paragraph().Numbering(), nsBullet);
  EXPECT_EQ((std::vector<int>{edit.Paragraph().Tab(0), edit.Paragraph().Tab(1), edit.Paragraph().Tab(2)}),
            (std::vector<int>{200, 100, 100}));
  // Indents move the text, not the stops.
  edit.Paragraph().SetFirstIndent(36);
  edit.Paragraph().SetLeftIndent(18);
  EXPECT_EQ((std::vector<int>{edit.Paragraph().Tab(0), edit.Paragraph().Tab(1), edit.Paragraph().Tab(2)}),
            (std::vector<int>{200, 100, 100}));

  // What the attributes did survives rich text.
  TRichDocument doc = RichDocumentOf(*edit.document());
  ASSERT_EQ(doc.Paragraphs.size(), 1u);
  const TRichParagraph& p = doc.Paragraphs[0];
  EXPECT_EQ(p.Format.Align, TRichAlign::Center);
  EXPECT_TRUE(p.Format.Bullet);
  EXPECT_EQ(p.Format.Tabs, (std::vector<TRichTab>{{4000}, {2000}, {2000}}));
  EXPECT_EQ(p.Format.LeftIndent, 1080);
  EXPECT_EQ(p.Format.FirstIndent, -360);
  ASSERT_EQ(p.Runs.size(), 2u);
  EXPECT_EQ(doc.FontOf(p.Runs[1].Format).Name, "Arial");
  EXPECT_EQ(p.Runs[1].Format.HalfPoints, 40);
  EXPECT_TRUE(p.Runs[1].Format.Bold);
  EXPECT_EQ(p.Runs[1].Format.Color, 0xFF0000u);
  EXPECT_EQ(p.Runs[0].Format.Color, kRichAutoColor);

  edit.SetModified(false);
  edit.SetSelStart(0);
  edit.SetSelText("x");
  EXPECT_TRUE(edit.Modified());
  EXPECT_TRUE(edit.CanUndo());
  edit.Undo();
  EXPECT_EQ(edit.Text(), "plain bold");
}

TEST(TRichEdit, LoadingMoreThanMaxLengthFailsAndLeavesTheEditorAsItWas) {
  TestApplication();
  TTempDir dir;
  std::string text(120, 'x');
  TRichDocument big;
  big.AddText({}, std::u16string(120, u'y'));
  {
    TFileStream f(dir.File("long.txt"), fmCreate);
    f.WriteText(text);
    TFileStream g(dir.File("long.rtf"), fmCreate);
    g.WriteText(WriteRtf(big));
  }
  for (bool plain : {true, false}) {
    TqnRichEdit edit(nullptr, "RichEdit");
    edit.SetMaxLength(100);
    edit.SetPlainText(plain);
    edit.SetText("kept");
    edit.SetModified(true);
    EXPECT_THROW(edit.Lines().LoadFromFile(dir.File(plain ? "long.txt" : "long.rtf")), ERichEditError);
    EXPECT_EQ(edit.Text(), "kept");
    EXPECT_TRUE(edit.Modified());
    // Streaming in at the selection counts what the selection frees.
    edit.SelectAll();
    size_t at = 0;
    std::string hundred(100, 'z');
    edit.StreamIn(SF_TEXT | SFF_SELECTION, [&](char* buffer, int32_t requested) {
      size_t n = std::min<size_t>(static_cast<size_t>(requested), hundred.size() - at);
      std::copy_n(hundred.data() + at, n, buffer);
      at += n;
      return static_cast<int32_t>(n);
    });
    EXPECT_EQ(edit.GetTextLen(), 100);
  }
}

// Text in UTF-8 keeps every character (Text gives '?' for those outside
// Windows-1252), is laid out in paragraphs as the 1252 text is, and is
// refused whole past MaxLength.
TEST(TRichEdit, Utf8TextKeepsEveryCharacterAndHoldsToMaxLength) {
  TestApplication();
  const std::string greek = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1";  // Ελλάδα
  const std::string rest = "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 caf\xC3\xA9";  // 日本 😀 café
  TqnRichEdit edit(nullptr, "RichEdit");
  edit.SetTextUtf8(greek + "\r\n" + rest + "\nend");
  EXPECT_EQ(edit.TextUtf8(), greek + "\r\n" + rest + "\r\nend");
  EXPECT_EQ(edit.Text(), "??????\r\n?? ? caf\xE9\r\nend");
  EXPECT_EQ(edit.Lines().Count(), 3);

  // AddLineUtf8 builds the paragraphs Lines().Add builds.
  TqnRichEdit added(nullptr, "RichEdit");
  TqnRichEdit lines(nullptr, "RichEdit");
  for (const std::string& line : {std::string("> first"), "> " + greek, std::string(), std::string("last")}) {
    added.AddLineUtf8(line);
    lines.Lines().Add(Utf8ToAnsi(line));
  }
  EXPECT_EQ(added.Text(), lines.Text());
  EXPECT_EQ(added.TextUtf8(), "> first\r\n> " + greek + "\r\n\r\nlast\r\n");

  edit.SetMaxLength(12);
  edit.SetText("kept");
  EXPECT_THROW(edit.SetTextUtf8(greek + greek + "x"), ERichEditError);
  EXPECT_EQ(edit.Text(), "kept");
  EXPECT_THROW(edit.AddLineUtf8(greek + greek), ERichEditError);
  EXPECT_EQ(edit.Text(), "kept");
  edit.AddLineUtf8(greek);
  EXPECT_EQ(edit.TextUtf8(), "kept\r\n" + greek);
}

TEST(TRichEdit, StreamingInAtTheSelectionTakesEveryByteInChunks) {
  TestApplication();
  TqnRichEdit edit(nullptr, "RichEdit");
  edit.SetText("[]");
  edit.SetSelStart(1);
  std::string data;
  for (int i = 0; i < 10000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  size_t delivered = 0;
  int calls = 0;
  edit.StreamIn(SF_RTF | SFF_SELECTION, [&](char* buffer, int32_t requested) {
    ++calls;
    size_t n = std::min<size_t>(static_cast<size_t>(requested), data.size() - delivered);
    std::copy_n(data.data() + delivered, n, buffer);
    delivered += n;
    return static_cast<int32_t>(n);
  });
  EXPECT_EQ(delivered, 10000u);
  EXPECT_GT(calls, 2);
  EXPECT_EQ(edit.Text(), "[" + data + "]");

  // Rich text goes in at the selection with its formatting.
  TRichDocument doc;
  doc.AddText(rich_fixtures::With([](auto& c) { c.Bold = true; }), u"B");
  std::string rtf = WriteRtf(doc);
  edit.SetSelStart(1);
  size_t at = 0;
  edit.StreamIn(SF_RTF | SFF_SELECTION, [&](char* buffer, int32_t requested) {
    size_t n = std::min<size_t>(static_cast<size_t>(requested), rtf.size() - at);
    std::copy_n(rtf.data() + at, n, buffer);
    at += n;
    return static_cast<int32_t>(n);
  });
  EXPECT_EQ(edit.Text().substr(0, 3), "[Ba");
  edit.SetSelStart(1);
  edit.SetSelLength(1);
  EXPECT_EQ(edit.SelAttributes().Style(), FontStyle(fsBold));
}

TEST(TRichEdit, PlainTextModeLoadsAndSavesRawTextWithCrLf) {
  TestApplication();
  TTempDir dir;
  std::string raw = "{\\rtf1 not read as rich}\r\ncaf\xE9\tx\r\n";
  {
    TFileStream f(dir.File("a.txt"), fmCreate);
    f.WriteText(raw);
  }
  TqnRichEdit edit(nullptr, "RichEdit");
  edit.SetPlainText(true);
  edit.Lines().LoadFromFile(dir.File("a.txt"));
  EXPECT_EQ(edit.Text(), raw);
  EXPECT_FALSE(edit.Modified());
  edit.Lines().SaveToFile(dir.File("b.txt"));
  TFileStream back(dir.File("b.txt"), fmOpenRead);
  EXPECT_EQ(back.ReadAllText(), raw);
}

// ---- Tabs on screen ------------------------------------------------------------

// Every tab of a paragraph goes on screen where the stops the paragraph
// names put it: its own, the hanging indent's and the default stops, all
// given to a layout of the same text and lines, less the stop a crowded
// tab passes by. (The editor leaves to the text layout what it puts by
// itself.) Paragraphs with indents on and off the default stops, a
// hanging indent, a distance of 709 twips, a right stop, and a first word
// that crowds the paragraph's own stop or the first default stop (which
// the tab passes by, to the second); each wraps over several lines.
TEST(TRichEdit, TabsStandWhereTheParagraphsStopsPutThem) {
  TestApplication();
  std::string words;
  for (int i = 0; i < 60; ++i) words += std::string(i % 3 ? "ink " : "quill") + (i % 2 ? "\\tab " : " ");
  // The first word of the last paragraph ends 1 pixel short of its stop.
  QFont font(ShownFamily("Liberation Serif"));
  font.setPointSizeF(12);
  const double first = QFontMetricsF(font).horizontalAdvance(QStringLiteral("Parchments"));
  const int crowded = static_cast<int>(std::lround((first + 1) * 15));
  struct Case {
    const char* name;
    std::string format;
    int deftab;       // twips
    int dropped = -1;  // the stop a crowded tab passes by, twips
  };
  const Case cases[] = {
      {"a crowded default stop", "", crowded, crowded},
      {"a crowded stop of its own", "\\tx" + std::to_string(crowded), 720, crowded},
      {"no indent", "\\tx2880\\tx5760", 720},
      {"an indent on a default stop", "\\li720\\tx2880\\tx5760", 720},
      {"an indent between default stops", "\\li500\\tx2880", 720},
      {"a hanging first line", "\\fi-360\\li720\\tx2880", 720},
      {"a distance of 709 twips", "\\li709\\tx2000", 709},
      {"a right stop", "\\tqr\\tx4000\\tx5000", 720},
      {"no stops of its own", "", 720},
  };
  for (const Case& c : cases) {
    TqnRichEdit edit(nullptr, "RichEdit");
    edit.resize(700, 400);
    edit.show();
    const std::string rtf = "{\\rtf1\\ansi\\deff0\\deftab" + std::to_string(c.deftab) +
                            "{\\fonttbl{\\f0\\froman Liberation Serif;}}\\pard" + c.format +
                            "\\fs24 Parchments\\tab " + words + "\\par}";
    edit.StreamIn(SF_RTF, [&, at = size_t{0}](char* buffer, int32_t requested) mutable {
      const size_t n = std::min(rtf.size() - at, static_cast<size_t>(requested));
      std::memcpy(buffer, rtf.data() + at, n);
      at += n;
      return static_cast<int32_t>(n);
    });
    (void)edit.grab();
    const QTextDocument* doc = edit.document();
    const QTextBlock b = doc->firstBlock();
    const QTextLayout* shown = b.layout();
    ASSERT_GT(shown->lineCount(), 2) << c.name;
    // Every stop the paragraph names, measured from its first line's start.
    const QTextBlockFormat format = b.blockFormat();
    const double defaultTab = doc->defaultTextOption().tabStopDistance();
    QList<QTextOption::Tab> stops = LineTabStops(format, defaultTab, TabStopOrigin(format), 22 * 96.0);
    if (c.dropped >= 0)
      stops.removeIf([&](const QTextOption::Tab& t) { return std::abs(t.position + TabStopOrigin(format) - c.dropped / 15.0) < 0.01; });
    QTextLayout named(b.text(), doc->defaultFont());
    named.setFormats(b.textFormats());
    QTextOption option = doc->defaultTextOption();
    option.setTabs(stops);
    named.setTextOption(option);
    named.beginLayout();
    for (int i = 0; i < shown->lineCount(); ++i) named.createLine().setLineWidth(shown->lineAt(i).width());
    named.endLayout();
    const QString text = b.text();
    int tabs = 0;
    for (int i = 0; i < shown->lineCount(); ++i) {
      const QTextLine ours = shown->lineAt(i), theirs = named.lineAt(i);
      ASSERT_EQ(ours.textStart(), theirs.textStart()) << c.name << ", line " << i;
      for (int k = ours.textStart(); k < ours.textStart() + ours.textLength(); ++k) {
        if (text[k] != u'\t') continue;
        ++tabs;
        EXPECT_NEAR(ours.cursorToX(k + 1) - ours.x(), theirs.cursorToX(k + 1), 0.05)
            << c.name << ", line " << i << ", character " << k;
      }
    }
    EXPECT_GT(tabs, 20) << c.name;
    // The crowded tab went past the stop 1 pixel after the word.
    if (c.dropped >= 0) EXPECT_GT(shown->lineAt(0).cursorToX(11), c.dropped / 15.0 + 1) << c.name;
  }
}

// ---- Rich text through the editor's document ----------------------------------

class RichBridge : public ::testing::TestWithParam<rich_fixtures::RoundTrip> {};

TEST_P(RichBridge, TheEditorsDocumentKeepsEveryAttribute) {
  TestApplication();
  TRichDocument doc = GetParam().Make();
  TqnRichEdit edit(nullptr, "RichEdit");
  TTempDir dir;
  {
    TFileStream f(dir.File("doc.rtf"), fmCreate);
    f.WriteText(WriteRtf(doc));
  }
  edit.Lines().LoadFromFile(dir.File("doc.rtf"));
  TRichDocument shown = RichDocumentOf(*edit.document());
  EXPECT_TRUE(shown.SameAs(doc)) << WriteRtf(shown);
  edit.Lines().SaveToFile(dir.File("again.rtf"));
  TFileStream again(dir.File("again.rtf"), fmOpenRead);
  EXPECT_TRUE(ReadRtf(again.ReadAllText()).SameAs(doc));
}

INSTANTIATE_TEST_SUITE_P(Subset, RichBridge, ::testing::ValuesIn(rich_fixtures::kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// A document with a face of its own in every run (more of them than are
// looked up one by one): each run is shown in an installed family, a face
// the system has in that face and a substituted one in its stand-in, and
// every run is saved with the face it was read with.
TEST(TqnRichEdit, EveryFaceOfADocumentOfManyFacesIsShownInstalledAndSavedAsNamed) {
  TestApplication();
  constexpr int kFaces = 600;
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl";
  for (int i = 0; i < kFaces; ++i) rtf += "{\\f" + std::to_string(i) + " Own Face " + std::to_string(i) + ";}";
  rtf += "{\\f" + std::to_string(kFaces) + " Arial;}{\\f" + std::to_string(kFaces + 1) + " DejaVu Serif;}}";
  for (int i = 0; i <= kFaces + 1; ++i) rtf += "\\f" + std::to_string(i) + " w" + std::to_string(i) + " ";
  rtf += "}";
  TTempDir dir;
  {
    TFileStream f(dir.File("faces.rtf"), fmCreate);
    f.WriteText(rtf);
  }
  TqnRichEdit edit(nullptr, "RichEdit");
  edit.Lines().LoadFromFile(dir.File("faces.rtf"));
  const QStringList installed = QFontDatabase::families();
  std::map<QString, QString> shown;  // face -> family
  for (QTextBlock::iterator it = edit.document()->begin().begin(); !it.atEnd(); ++it) {
    const QTextCharFormat f = it.fragment().charFormat();
    const QString family = f.fontFamilies().toStringList().value(0);
    shown[f.stringProperty(kRichFaceKeyProperty)] = family;
    EXPECT_TRUE(installed.contains(QFontInfo(f.font()).family()) ||
                installed.contains(family.section(" [", 0, 0)))
        << family.toStdString();
  }
  EXPECT_EQ(shown.size(), static_cast<size_t>(kFaces + 2));
  EXPECT_EQ(shown[QStringLiteral("DejaVu Serif")], QStringLiteral("DejaVu Serif"));
  EXPECT_EQ(shown[QStringLiteral("Arial")], ShownFamily(QStringLiteral("Arial")));
  EXPECT_NE(shown[QStringLiteral("Arial")], QStringLiteral("Arial"));

  edit.Lines().SaveToFile(dir.File("again.rtf"));
  TFileStream again(dir.File("again.rtf"), fmOpenRead);
  EXPECT_TRUE(ReadRtf(again.ReadAllText()).SameAs(ReadRtf(rtf)));
}

// ---- Symbol-font text ----------------------------------------------------------

TEST(TqnRichEdit, SymbolFontTextShowsItsCharactersAndKeepsItsBytes) {
  TestApplication();
  const std::string rtf =
      R"({\rtf1\ansi{\fonttbl{\f0 Arial;}{\f1\fcharset2 Symbol;}})"
      R"(\f1\fs32 a\'b9b \'a5\'b3p \'d6\'e2\f0  plain a\'b7\par })";
  TTempDir dir;
  {
    TFileStream f(dir.File("symbol.rtf"), fmCreate);
    f.WriteText(rtf);
  }
  TqnRichEdit edit(nullptr, "RichEdit");
  edit.Lines().LoadFromFile(dir.File("symbol.rtf"));
  // Greek and mathematical signs on the screen; the sans-serif registered
  // sign has no character of its own and stays as stored.
  EXPECT_EQ(edit.document()->toPlainText(),
            QString::fromUtf16(u"\u03B1\u2260\u03B2 \u221E\u2265\u03C0 \u221A\uF0E2 plain a\u00B7\n"));
  // Stored again, the run holds its bytes.
  edit.Lines().SaveToFile(dir.File("again.rtf"));
  TFileStream again(dir.File("again.rtf"), fmOpenRead);
  const std::string saved = again.ReadAllText();
  EXPECT_TRUE(ReadRtf(saved).SameAs(ReadRtf(rtf))) << saved;
  EXPECT_NE(saved.find(R"(\'b9)"), std::string::npos) << saved;
  edit.resize(360, 60);
  QDir().mkpath(QN_TEST_BINARY_DIR "/png");
  edit.grab().toImage().save(QN_TEST_BINARY_DIR "/png/symbol_font.png");
}

// ---- Printing -----------------------------------------------------------------

TEST(TqnRichEdit, PrintsThreePagesWithEveryWordAnInchFromTheEdges) {
  TestApplication();
  if (RunCommand("command -v pdfinfo && command -v pdftotext").find("pdftotext") == std::string::npos)
    GTEST_SKIP() << "poppler-utils (pdfinfo, pdftotext) is not installed";
  TTempDir dir;
  TqnRichEdit edit(nullptr, "RichEdit");
  edit.Font().SetName("Times New Roman");
  edit.Font().SetSize(12);
  // Enough lines for a little over two pages at 12 points with 1-inch
  // margins on letter paper (9 inches of text, about 45 lines a page).
  std::string text;
  for (int i = 1; i <= 110; ++i)
    text += "Line " + std::to_string(i) + " of the printed document, long enough to show margins on both sides.\r\n";
  edit.SetText(text);
  std::string pdf = dir.File("out.pdf");
  Printer().SetOutputFile(pdf);
  Printer().QtPrinter()->setPageSize(QPageSize(QPageSize::Letter));
  edit.Print("Three pages");
  Printer().SetOutputFile("");
  if (const char* keep = getenv("QN_KEEP_PDF")) RunCommand("cp '" + pdf + "' '" + keep + "'");

  std::string info = RunCommand("pdfinfo '" + pdf + "'");
  int pages = 0;
  size_t at = info.find("Pages:");
  if (at != std::string::npos) pages = std::atoi(info.c_str() + at + 6);
  EXPECT_EQ(pages, 3) << info;
  EXPECT_NE(info.find("Three pages"), std::string::npos) << "the job title is the title";

  std::string bbox = RunCommand("pdftotext -bbox '" + pdf + "' -");
  double pageW = 0, pageH = 0;
  std::istringstream lines(bbox);
  std::string line;
  int words = 0;
  while (std::getline(lines, line)) {
    if (line.find("<page ") != std::string::npos)
      sscanf(line.c_str(), " <page width=\"%lf\" height=\"%lf\"", &pageW, &pageH);
    double x0, y0, x1, y1;
    if (sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x0, &y0, &x1, &y1) == 4) {
      ++words;
      EXPECT_GE(x0, 72 - 0.5) << line;
      EXPECT_GE(y0, 72 - 0.5) << line;
      EXPECT_LE(x1, pageW - 72 + 0.5) << line;
      EXPECT_LE(y1, pageH - 72 + 0.5) << line;
    }
  }
  EXPECT_GT(words, 110 * 10);
  EXPECT_NE(bbox.find(">110<"), std::string::npos) << "the last line is printed";
}

}  // namespace
