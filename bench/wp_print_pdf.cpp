// A 200-page document opened, paginated and printed to PDF the way the word
// processor does it (the document file read into a rich edit, the preview
// printer's pagination into page pictures at the printer's resolution, the
// pages printed to a PDF file), against LibreOffice converting the same RTF
// file to PDF (`soffice --headless --convert-to pdf`, a private profile
// made before the timed runs). Wall time: LibreOffice works in a child
// process, whose start is part of its figure; ours runs inside the already
// started benchmark program. Both PDFs' page counts are reported.
//
// One paragraph of 6,250 to 50,000 words paginated and printed to PDF the
// same way, without tabs or with a tab after every 40th word (its lines are
// laid out one by one, each with the stops of its start): the time per word
// stays the same as the paragraph grows (it grew with the paragraph's
// length while every page laid the paragraph out from its start).
#include <benchmark/benchmark.h>

#if QN_BENCH_WITH_QT

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QPageSize>
#include <QPrinter>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/WpDocuments.h"
#include "controls/rich_document.h"
#include "controls/rtf_writer.h"
#include "controls/ui/PrevPrinter.h"
#include "controls/ui/qnRich.h"
#include "platform/ui/application.h"
#include "platform/ui/printer.h"

namespace fs = std::filesystem;

namespace {

// Characters that give about 200 letter pages in 12-point type with the
// editor's one-inch margins.
constexpr size_t kCharacters = 750000;

// Paragraphs of about 600 characters with a format change every few words
// (face, size, bold, italic, colour) and a heading every tenth paragraph.
std::string DocumentRtf() {
  TRichDocument doc;
  doc.Fonts = {{"Times New Roman", 0}, {"Arial", 0}, {"Courier New", 0}};
  static const char* kWords[] = {"quill", "ink", "letter", "caf\xE9", "paper", "margin", "tab", "envelope"};
  size_t n = 0, word = 0, paragraph = 0;
  while (n < kCharacters) {
    TRichParaFormat p;
    p.Align = paragraph % 10 == 0 ? TRichAlign::Center : paragraph % 2 ? TRichAlign::Left : TRichAlign::Justify;
    if (n) doc.AddParagraph(p);
    ++paragraph;
    for (size_t inPara = 0; inPara < 600 && n < kCharacters; ++word) {
      TRichCharFormat f;
      f.Font = static_cast<int>(word / 9 % 3 == 2 ? 0 : word / 9 % 2);
      f.Bold = paragraph % 10 == 1 || word / 5 % 4 == 0;
      f.Italic = word / 7 % 3 == 0;
      f.Color = word / 11 % 4 == 0 ? 0x0000C0u : kRichAutoColor;
      f.HalfPoints = paragraph % 10 == 1 ? 32 : 24;
      std::u16string text = Decode1252(kWords[word % 8]) + u" ";
      doc.AddText(f, text);
      n += text.size();
      inPara += text.size();
    }
  }
  return WriteRtf(doc);
}

// One paragraph of the given number of words, formats changing as above,
// with a tab after every 40th word where tabs is true.
std::string ParagraphRtf(int words, bool tabs) {
  TRichDocument doc;
  doc.Fonts = {{"Times New Roman", 0}, {"Arial", 0}, {"Courier New", 0}};
  static const char* kWords[] = {"quill", "ink", "letter", "caf\xE9", "paper", "margin", "tab", "envelope"};
  doc.Paragraphs.front().Format.Align = TRichAlign::Justify;
  for (int word = 0; word < words; ++word) {
    TRichCharFormat f;
    f.Font = word / 9 % 3 == 2 ? 0 : word / 9 % 2;
    f.Bold = word / 5 % 4 == 0;
    f.Italic = word / 7 % 3 == 0;
    f.Color = word / 11 % 4 == 0 ? 0x0000C0u : kRichAutoColor;
    f.HalfPoints = 24;
    doc.AddText(f, Decode1252(kWords[word % 8]) + (tabs && word % 40 == 39 ? u"\t" : u" "));
  }
  return WriteRtf(doc);
}

TApplication& App() {
  static int argc = 1;
  static char name[] = "bench_wp_print_pdf";
  static char* argv[] = {name, nullptr};
  static TApplication app(argc, argv);
  return app;
}

const std::string& Folder() {
  static const std::string folder = [] {
    std::string pattern = (fs::temp_directory_path() / "qnbench_pdf_XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return folder;
}

const std::string& RtfFile() {
  static const std::string path = [] {
    std::string p = Folder() + "/document.rtf";
    std::ofstream(p, std::ios::binary) << DocumentRtf();
    return p;
  }();
  return path;
}

std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

int PdfPages(const std::string& pdf) {
  const std::string info = Run("pdfinfo '" + pdf + "' 2>/dev/null");
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// Paginates the editor's document in the print preview and prints every
// page to the PDF file; the number of pages.
int PreviewAndPrint(TqnRichEdit& edit, const std::string& pdf) {
  TPreviewPrinter preview;
  preview.LoadRichEdit(edit);
  const int pages = preview.PageCount();
  Printer().SetOutputFile(pdf);
  preview.PrintPages(0, pages - 1);
  Printer().SetOutputFile("");
  return pages;
}

void BM_OpenPaginatePrintToPdf(benchmark::State& state) {
  App();
  Printer().QtPrinter()->setPageSize(QPageSize(QPageSize::Letter));
  const std::string pdf = Folder() + "/ours.pdf";
  const std::string& rtf = RtfFile();
  int pages = 0;
  for (auto _ : state) {
    TqnRichEdit edit(nullptr, "RichEdit");
    edit.SetMaxLength(5000000);
    LoadDocumentFile(edit, rtf);
    pages = PreviewAndPrint(edit, pdf);
  }
  state.counters["pages"] = pages;
  state.counters["pdf_pages"] = PdfPages(pdf);
}
BENCHMARK(BM_OpenPaginatePrintToPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LongParagraphPaginatePrintToPdf(benchmark::State& state) {
  App();
  Printer().QtPrinter()->setPageSize(QPageSize(QPageSize::Letter));
  const int words = static_cast<int>(state.range(0));
  const bool tabs = state.range(1) != 0;
  const std::string rtf = Folder() + "/paragraph" + std::to_string(words) + (tabs ? "tabs" : "") + ".rtf";
  const std::string pdf = Folder() + "/paragraph.pdf";
  std::ofstream(rtf, std::ios::binary) << ParagraphRtf(words, tabs);
  TqnRichEdit edit(nullptr, "RichEdit");
  edit.SetMaxLength(5000000);
  LoadDocumentFile(edit, rtf);
  int pages = 0;
  for (auto _ : state) {
    pages = PreviewAndPrint(edit, pdf);
  }
  state.counters["pages"] = pages;
  state.counters["pdf_pages"] = PdfPages(pdf);
  state.counters["per_word"] = benchmark::Counter(static_cast<double>(words),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_LongParagraphPaginatePrintToPdf)
    ->ArgNames({"words", "tabs"})
    ->ArgsProduct({{6250, 12500, 25000, 50000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_SofficeConvertToPdf(benchmark::State& state) {
  if (access("/usr/bin/soffice", X_OK) != 0) {
    state.SkipWithError("LibreOffice (soffice) is not installed");
    return;
  }
  const std::string& rtf = RtfFile();
  const std::string out = Folder() + "/soffice";
  const std::string command = "/usr/bin/soffice -env:UserInstallation=file://" + Folder() +
                              "/profile --headless --convert-to pdf --outdir '" + out + "' '" + rtf +
                              "' >/dev/null 2>&1";
  // The first start makes the profile; that is not the conversion's work.
  if (std::system(command.c_str()) != 0) {
    state.SkipWithError("soffice failed");
    return;
  }
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("soffice failed");
  }
  state.counters["pdf_pages"] = PdfPages(out + "/document.pdf");
}
BENCHMARK(BM_SofficeConvertToPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

#else

namespace {
void BM_OpenPaginatePrintToPdf(benchmark::State& state) { state.SkipWithError("built without the windows"); }
BENCHMARK(BM_OpenPaginatePrintToPdf);
}  // namespace

#endif

BENCHMARK_MAIN();
