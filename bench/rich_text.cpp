// Rich text: the waits of opening a document, of its backup and of print
// preview, of a document with a very large font table and of one that uses
// very many fonts (opened into the editor's window and drawn, too). Our RTF reader and writer on a 5,000,000-character document with
// mixed attributes (and on 1 MB, which should open and save well under a
// second), the same document opened into and saved from the editor, and
// 300 pages formatted the way preview does, and every wrapped line of a
// long document read through Lines. Qt's own HTML reader and
// writer of the same text document are the yardstick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "controls/rich_document.h"
#include "controls/rtf_reader.h"
#include "controls/rtf_writer.h"

#ifdef QN_BENCH_WITH_QT
#include <QApplication>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextDocument>
#include <QTextLayout>

#include "controls/ui/qnRich.h"
#include "controls/ui/rich_text_qt.h"
#include "platform/ui/canvas.h"
#endif

namespace {

// Paragraphs of about 400 characters; every few words the format changes
// (bold, italic, colour, face, size).
TRichDocument MixedDocument(size_t characters) {
  TRichDocument doc;
  doc.Fonts = {{"Times New Roman", 0}, {"Arial", 0}, {"Courier New", 0}};
  static const char* kWords[] = {"quill", "ink", "letter", "caf\xE9", "paper", "margin", "tab"};
  size_t n = 0, word = 0;
  while (n < characters) {
    TRichParaFormat p;
    p.Align = static_cast<TRichAlign>(word % 4);
    p.LeftIndent = static_cast<int>(word % 3) * 360;
    p.Tabs = {{720}, {1440, TRichTabKind::Right, TRichTabLeader::Dot}};
    if (n) doc.AddParagraph(p);
    for (size_t inPara = 0; inPara < 400 && n < characters; ++word) {
      TRichCharFormat f;
      f.Font = static_cast<int>(word / 5 % 3);
      f.Bold = word / 3 % 2;
      f.Italic = word / 7 % 2;
      f.Color = word / 11 % 2 ? 0x0000C0u : kRichAutoColor;
      f.HalfPoints = word / 13 % 2 ? 28 : 24;
      std::u16string text = Decode1252(kWords[word % 7]) + u" ";
      if (n + text.size() > characters) text.resize(characters - n);
      doc.AddText(f, text);
      n += text.size();
      inPara += text.size();
    }
  }
  return doc;
}

const TRichDocument& Document(size_t characters) {
  static TRichDocument big = MixedDocument(5000000);
  static TRichDocument megabyte = MixedDocument(1000000);
  return characters == 5000000 ? big : megabyte;
}

void BM_ReadRtf(benchmark::State& state) {
  std::string rtf = WriteRtf(Document(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(ReadRtf(rtf));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rtf.size()));
}
BENCHMARK(BM_ReadRtf)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond);

void BM_WriteRtf(benchmark::State& state) {
  const TRichDocument& doc = Document(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(WriteRtf(doc));
}
BENCHMARK(BM_WriteRtf)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond);

// A font table of n fonts: the time per font stays flat as n grows
// (25k, 50k, 100k); unrtf reads the same files for comparison by hand.
void BM_ReadFontTable(benchmark::State& state) {
  std::string rtf = "{\\rtf1{\\fonttbl";
  for (int64_t i = 0; i < state.range(0); ++i)
    rtf += "{\\f" + std::to_string(i) + "\\fnil\\fcharset0 Face " + std::to_string(i) + ";}";
  rtf += "}\\f1 text}";
  for (auto _ : state) benchmark::DoNotOptimize(ReadRtf(rtf));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadFontTable)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A document that uses n fonts: paragraphs of ten short runs, each run in
// a face of its own, as RTF. Opening and saving it should grow with n, not
// with its square (25k, 50k, 100k); LibreOffice converting the same file
// is the yardstick, timed by hand.
std::string ManyFontsRtf(int64_t fonts, const std::string& face = "Face ") {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl";
  for (int64_t i = 0; i < fonts; ++i)
    rtf += "{\\f" + std::to_string(i) + "\\fnil\\fcharset0 " + face + std::to_string(i) + ";}";
  rtf += "}\n";
  for (int64_t i = 0; i < fonts; ++i) {
    rtf += "\\f" + std::to_string(i) + " word" + std::to_string(i) + " ";
    if (i % 10 == 9) rtf += "\\par\n";
  }
  return rtf + "}";
}

void BM_ReadWriteManyFonts(benchmark::State& state) {
  const std::string rtf = ManyFontsRtf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(WriteRtf(ReadRtf(rtf)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadWriteManyFonts)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

#ifdef QN_BENCH_WITH_QT

// Opening: RTF bytes into the editor's document.
void OpenIntoEditor(benchmark::State& state, const std::string& rtf) {
  for (auto _ : state) {
    QTextDocument doc;
    doc.setUndoRedoEnabled(false);
    QTextCursor cursor(&doc);
    InsertRichDocument(cursor, ReadRtf(rtf));
    benchmark::DoNotOptimize(doc.characterCount());
  }
}

// Saving and backup: the editor's document as RTF bytes.
void SaveFromEditor(benchmark::State& state, const TRichDocument& document) {
  QTextDocument doc;
  doc.setUndoRedoEnabled(false);
  QTextCursor cursor(&doc);
  InsertRichDocument(cursor, document);
  for (auto _ : state) benchmark::DoNotOptimize(WriteRtf(RichDocumentOf(doc)));
}

void BM_OpenRtfIntoEditor(benchmark::State& state) {
  OpenIntoEditor(state, WriteRtf(Document(static_cast<size_t>(state.range(0)))));
}
BENCHMARK(BM_OpenRtfIntoEditor)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond);

void BM_SaveEditorAsRtf(benchmark::State& state) {
  SaveFromEditor(state, Document(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_SaveEditorAsRtf)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond);

// Opening a document of many fonts into the editor, and saving it from
// there: the time per font stays flat as their number grows.
void BM_OpenManyFontsIntoEditor(benchmark::State& state) {
  OpenIntoEditor(state, ManyFontsRtf(state.range(0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenManyFontsIntoEditor)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SaveManyFontsFromEditor(benchmark::State& state) {
  SaveFromEditor(state, ReadRtf(ManyFontsRtf(state.range(0))));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveManyFontsFromEditor)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Opening a document of many fonts as the user does: into the editor's
// window, laid out and drawn once. (Without the layout the faces are never
// looked up.) The time per run stays flat as their number grows (6,250 to
// 50,000); LibreOffice converting the same file to PDF is the yardstick,
// timed by hand.
void BM_OpenManyFontsAndDraw(benchmark::State& state) {
  // Faces of names no earlier run has looked up: the toolkit keeps what it
  // found for a face as long as the program runs.
  const std::string rtf =
      ManyFontsRtf(state.range(0), "Face " + std::to_string(state.range(0)) + "-");
  for (auto _ : state) {
    TqnRichEdit edit(nullptr, "RichEdit");
    edit.resize(800, 600);
    QTextCursor cursor(edit.document());
    InsertRichDocument(cursor, ReadRtf(rtf));
    // Drawn once, then laid out to its end, as the scroll bar needs.
    benchmark::DoNotOptimize(edit.grab());
    benchmark::DoNotOptimize(edit.document()->size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenManyFontsAndDraw)->Arg(6250)->Arg(12500)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The yardstick: Qt's HTML reader and writer on the same document.
void BM_QtHtmlOpen(benchmark::State& state) {
  QTextDocument source;
  source.setUndoRedoEnabled(false);
  QTextCursor cursor(&source);
  InsertRichDocument(cursor, Document(static_cast<size_t>(state.range(0))));
  QString html = source.toHtml();
  for (auto _ : state) {
    QTextDocument doc;
    doc.setUndoRedoEnabled(false);
    doc.setHtml(html);
    benchmark::DoNotOptimize(doc.characterCount());
  }
}
BENCHMARK(BM_QtHtmlOpen)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_QtHtmlSave(benchmark::State& state) {
  QTextDocument doc;
  doc.setUndoRedoEnabled(false);
  QTextCursor cursor(&doc);
  InsertRichDocument(cursor, Document(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(doc.toHtml());
}
BENCHMARK(BM_QtHtmlSave)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Preview: 300 letter pages formatted and recorded at printer resolution,
// one FormatRange per page with the editor's one-inch margins.
void BM_Paginate300Pages(benchmark::State& state) {
  TqnRichEdit edit(nullptr, "RichEdit");
  std::string rtf = WriteRtf(Document(1000000));
  edit.SetText("");
  QTextCursor cursor(edit.document());
  InsertRichDocument(cursor, ReadRtf(rtf));
  int pages = 0;
  for (auto _ : state) {
    int position = 0;
    pages = 0;
    edit.FormatRange(nullptr, false);
    while (position < edit.GetTextLen() && pages < 300) {
      TMetafile page;
      TMetafileCanvas canvas(page, 10200, 13200, 1200);
      TFormatRange range;
      range.hdc = range.hdcTarget = &canvas;
      range.rc = range.rcPage = {0, 0, 12240, 15840};
      range.chrg = {position, -1};
      position = edit.FormatRange(&range, true);
      ++pages;
    }
    edit.FormatRange(nullptr, false);
  }
  state.counters["pages"] = pages;
}
BENCHMARK(BM_Paginate300Pages)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reading every wrapped line of a long document, as the mail and fax code
// and the web-mark list do through Lines: many short paragraphs, and one
// paragraph that wraps into thousands of lines, of 300,000 and 600,000
// characters: twice the text should take about twice the time. The
// yardstick is Qt walking the same laid-out lines itself.
std::string LongText(bool oneParagraph, size_t characters) {
  static const char* kWords[] = {"quill ", "ink ", "letter ", "paper ", "margin ", "tab "};
  std::string text;
  size_t word = 0, inParagraph = 0;
  while (text.size() < characters) {
    text += kWords[word++ % 6];
    if (!oneParagraph && ++inParagraph == 12) {
      text += "\r\n";
      inParagraph = 0;
    }
  }
  return text;
}

void BM_ReadAllLines(benchmark::State& state) {
  TqnRichEdit edit(nullptr, "RichEdit");
  // Lines wrap at a fixed width, as on a page.
  edit.setLineWrapMode(QTextEdit::FixedPixelWidth);
  edit.setLineWrapColumnOrWidth(600);
  edit.SetMaxLength(0);
  edit.SetText(LongText(state.range(0) == 1, static_cast<size_t>(state.range(1))));
  int lines = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    TStrings& all = edit.Lines();
    lines = all.Count();
    for (int i = 0; i < lines; ++i) bytes += all[i].size();
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["lines"] = lines;
}
BENCHMARK(BM_ReadAllLines)
    ->ArgNames({"oneParagraph", "characters"})
    ->ArgsProduct({{0, 1}, {300000, 600000}})
    ->Unit(benchmark::kMillisecond);

void BM_QtWalksTheSameLines(benchmark::State& state) {
  TqnRichEdit edit(nullptr, "RichEdit");
  // Lines wrap at a fixed width, as on a page.
  edit.setLineWrapMode(QTextEdit::FixedPixelWidth);
  edit.setLineWrapColumnOrWidth(600);
  edit.SetMaxLength(0);
  edit.SetText(LongText(state.range(0) == 1, static_cast<size_t>(state.range(1))));
  edit.Lines().Count();  // laid out
  int lines = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    lines = 0;
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) {
      const QString text = b.text();
      QTextLayout* layout = b.layout();
      for (int i = 0; i < layout->lineCount(); ++i, ++lines) {
        QTextLine line = layout->lineAt(i);
        bytes += text.mid(line.textStart(), line.textLength()).toLatin1().size();
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["lines"] = lines;
}
BENCHMARK(BM_QtWalksTheSameLines)
    ->ArgNames({"oneParagraph", "characters"})
    ->ArgsProduct({{0, 1}, {300000, 600000}})
    ->Unit(benchmark::kMillisecond);

// Long paragraphs with tabs. The RTF of one paragraph of the given number
// of words with a tab after every perTab-th (0: none), stops at two and
// four inches.
std::string TabbedParagraphRtf(int words, int perTab) {
  static const char* kWords[] = {"quill", "ink", "letter", "paper", "margin", "tab", "stop"};
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Liberation Serif;}}\\pard\\tx2880\\tx5760 ";
  for (int i = 0; i < words; ++i) {
    rtf += kWords[i % 7];
    rtf += perTab > 0 && i % perTab == perTab - 1 ? "\\tab " : " ";
  }
  return rtf + "\\par}";
}

// Typing in the word processor's window: one key at the middle of a
// paragraph of 50,000 words, through the window's key handling, then the
// window drawn and the paragraph laid out to its end. With a tab every 40
// words (the case that took 715 ms a key, then 278 ms) beside the same
// paragraph without tabs: a key in the tabbed one should cost at most
// twice one in the other, and under 100 ms. And a paragraph of 25,000
// words with a tab after each (1.7 s a key) beside it without: there a
// tab to one of the paragraph's own stops, two a line, still has the text
// layout look through the rest of the paragraph. The yardstick: Qt's own
// text edit taking the same key in the same paragraph with the same stops
// as Qt's left stops (each tab to one measures the rest of the paragraph).
void TypeKeys(benchmark::State& state, QTextEdit& edit) {
  edit.resize(800, 600);
  QTextCursor middle(edit.document());
  middle.setPosition(edit.document()->characterCount() / 2);
  edit.setTextCursor(middle);
  benchmark::DoNotOptimize(edit.grab());
  for (auto _ : state) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(&edit, &press);
    benchmark::DoNotOptimize(edit.grab());
    benchmark::DoNotOptimize(edit.document()->size());
  }
}

void BM_TypeInLongParagraph(benchmark::State& state) {
  TqnRichEdit edit(nullptr, "RichEdit");
  edit.SetWantTabs(true);
  const std::string rtf = TabbedParagraphRtf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  edit.StreamIn(SF_RTF, [&, at = size_t{0}](char* buffer, int32_t requested) mutable {
    const size_t n = std::min(rtf.size() - at, static_cast<size_t>(requested));
    std::memcpy(buffer, rtf.data() + at, n);
    at += n;
    return static_cast<int32_t>(n);
  });
  TypeKeys(state, edit);
}
BENCHMARK(BM_TypeInLongParagraph)
    ->ArgNames({"words", "wordsPerTab"})
    ->Args({50000, 40})
    ->Args({50000, 0})
    ->Args({25000, 1})
    ->Args({25000, 0})
    ->Unit(benchmark::kMillisecond);

// The same text in a Qt text edit whose paragraph has Qt's own left stops.
void QtTabbedParagraph(QTextEdit& edit, int words, int perTab) {
  QTextCursor cursor(edit.document());
  InsertRichDocument(cursor, ReadRtf(TabbedParagraphRtf(words, perTab)));
  QTextBlockFormat format;
  format.setTabPositions({QTextOption::Tab(192, QTextOption::LeftTab), QTextOption::Tab(384, QTextOption::LeftTab)});
  cursor.select(QTextCursor::Document);
  cursor.setBlockFormat(format);
}

void BM_QtTypesInLongParagraph(benchmark::State& state) {
  QTextEdit edit;
  QtTabbedParagraph(edit, 50000, static_cast<int>(state.range(0)));
  TypeKeys(state, edit);
}
BENCHMARK(BM_QtTypesInLongParagraph)->ArgName("wordsPerTab")->Arg(40)->Arg(0)->Unit(benchmark::kMillisecond);

// Opening a document of one paragraph with 25,000 tabs (a tab after every
// word) into the word processor's editor, drawn and laid out to its end:
// within a few seconds. The yardstick: Qt's text edit given the same
// document with Qt's left stops.
void BM_OpenManyTabs(benchmark::State& state) {
  const std::string rtf = TabbedParagraphRtf(static_cast<int>(state.range(0)), 1);
  for (auto _ : state) {
    TqnRichEdit edit(nullptr, "RichEdit");
    edit.resize(800, 600);
    edit.StreamIn(SF_RTF, [&, at = size_t{0}](char* buffer, int32_t requested) mutable {
      const size_t n = std::min(rtf.size() - at, static_cast<size_t>(requested));
      std::memcpy(buffer, rtf.data() + at, n);
      at += n;
      return static_cast<int32_t>(n);
    });
    benchmark::DoNotOptimize(edit.grab());
    benchmark::DoNotOptimize(edit.document()->size());
  }
}
BENCHMARK(BM_OpenManyTabs)->ArgName("tabs")->Arg(25000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_QtOpensManyTabs(benchmark::State& state) {
  for (auto _ : state) {
    QTextEdit edit;
    edit.resize(800, 600);
    QtTabbedParagraph(edit, static_cast<int>(state.range(0)), 1);
    benchmark::DoNotOptimize(edit.grab());
    benchmark::DoNotOptimize(edit.document()->size());
  }
}
BENCHMARK(BM_QtOpensManyTabs)->ArgName("tabs")->Arg(25000)->Unit(benchmark::kMillisecond)->Iterations(1);

#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef QN_BENCH_WITH_QT
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
