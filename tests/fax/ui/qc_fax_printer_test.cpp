// The fax printer into PDF files: pages and sheets counted by pdfinfo,
// header and footer read back by pdftotext, the print log.
#include "fax/ui/qc_fax_printer.h"

#include <gtest/gtest.h>

#include "fax_image_support.h"
#include "platform/ui/printer.h"
#include "ui_test_support.h"

namespace {

// Reads one field of pdfinfo's report, kept in a file beside the PDF. What follows the first
// "field:" is taken with its leading blanks skipped, up to the end of the line: "Pages:    3"
// gives "3". The result is empty when the field is missing, as when pdfinfo could not read the
// PDF, since its error output is dropped.
std::string PdfInfo(const std::string& pdf, const std::string& field) {
  const std::string out = pdf + ".info";
  RunShell("pdfinfo '" + pdf + "' > '" + out + "' 2>/dev/null");
  const std::string text = ReadFileBytes(out);
  const size_t at = text.find(field + ":");
  if (at == std::string::npos) return {};
  size_t start = text.find_first_not_of(' ', at + field.size() + 1);
  return text.substr(start, text.find('\n', start) - start);
}

class QcFaxPrinter : public testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    // A skip here leaves the test body out, but TearDown still runs.
    if (!HaveTool("pdfinfo") || !HaveTool("pdftotext")) GTEST_SKIP() << "poppler-utils is not installed";
    Printer().SetOrientation(poPortrait);
  }
  // Output file and orientation belong to the shared Printer(), not to the fax printer under test,
  // so they would carry over into the next test.
  void TearDown() override {
    Printer().SetOutputFile("");
    Printer().SetOrientation(poPortrait);
  }
  // The output file has to be set before PrintFax starts the job. The path comes back whether or
  // not a file was written, which the fax without pages relies on.
  std::string PrintTo(TQcFaxPrinter& printer, const std::string& name) {
    const std::string pdf = folder.Path(name);
    Printer().SetOutputFile(pdf);
    printer.PrintFax();
    return pdf;
  }
  TTempFolder folder;
};

TEST_F(QcFaxPrinter, PagesHeaderFooterAndLog) {
  TComponent owner(nullptr);
  auto* log = new TQcFaxPrinterLog(&owner);
  log->SetLogFileName(folder.Path("FAXPRINT.LOG"));
  // Nothing assigns the log: the printer finds it through the owner they share, so the log is made
  // first.
  TQcFaxPrinter printer(&owner);
  EXPECT_EQ(printer.FaxPrinterLog(), log);
  const std::string fax = MakeQfxPages(folder.Path("three.qfx"), 3, 300);
  ASSERT_FALSE(fax.empty());
  printer.SetFileName(fax);
  EXPECT_EQ(printer.PageCount(), 3);
  EXPECT_EQ(printer.FirstPage(), 1);
  EXPECT_EQ(printer.LastPage(), 3);
  std::vector<int> nextPages;
  std::vector<TFaxPLCode> logCodes;
  printer.OnNextPage = [&](TObject*, uint16_t cp, uint16_t tp) {
    nextPages.push_back(cp);
    EXPECT_EQ(tp, 3);
  };
  printer.OnFaxPrintLog = [&](TObject*, TFaxPLCode code) { logCodes.push_back(code); };
  const std::string pdf = PrintTo(printer, "three.pdf");
  EXPECT_EQ(PdfInfo(pdf, "Pages"), "3");
  EXPECT_EQ(PdfInfo(pdf, "Title"), "Quillion Fax Printer");
  RunShell("pdftotext '" + pdf + "' '" + folder.Path("three.txt") + "'");
  const std::string text = ReadFileBytes(folder.Path("three.txt"));
  EXPECT_NE(text.find("FILE: " + fax), std::string::npos) << text;
  EXPECT_NE(text.find("PAGE: 2 of 3"), std::string::npos) << text;
  EXPECT_EQ(nextPages, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(logCodes, (std::vector<TFaxPLCode>{lcStart, lcFinish}));
  EXPECT_EQ(printer.CurrentPage(), 0);
  const std::string lines = ReadFileBytes(folder.Path("FAXPRINT.LOG"));
  // Found at 0 means the log starts with this line, with nothing before it.
  EXPECT_EQ(lines.find("Printing " + fax + " started at "), 0u) << lines;
  EXPECT_NE(lines.find("\r\nPrinting " + fax + " finished at "), std::string::npos) << lines;
  EXPECT_EQ(lines.substr(lines.size() - 4), "\r\n\r\n");

  // A fax without pages prints and logs nothing.
  std::string empty = ReadFileBytes(fax).substr(0, 64);
  // Only the first 64 bytes are kept, so no page data follows them.
  empty[32] = 0;
  WriteFileBytes(folder.Path("none.qfx"), empty);
  printer.SetFileName(folder.Path("none.qfx"));
  // The handler is still attached, and the codes of the first job would hide that this one adds
  // none.
  logCodes.clear();
  const std::string none = PrintTo(printer, "none.pdf");
  EXPECT_FALSE(FileExists(none));
  EXPECT_TRUE(logCodes.empty());
}

// Five pages tell the layouts apart: 3 sheets in landscape mean two pages a sheet (2 + 2 + 1), 2
// sheets in portrait mean three or four.
TEST_F(QcFaxPrinter, MultiPageSheets) {
  TQcFaxPrinter printer(nullptr);
  printer.SetFileName(MakeQfxPages(folder.Path("five.qfx"), 5, 100));
  printer.SetMultiPage(true);
  EXPECT_EQ(PdfInfo(PrintTo(printer, "portrait.pdf"), "Pages"), "2");
  Printer().SetOrientation(poLandscape);
  EXPECT_EQ(PdfInfo(PrintTo(printer, "landscape.pdf"), "Pages"), "3");
}

TEST_F(QcFaxPrinter, MacrosAndFitting) {
  TQcFaxPrinter printer(nullptr);
  printer.SetFileName(MakeQfxPages(folder.Path("a$F.qfx"), 2, 10));
  // An unknown macro vanishes and the blanks around it stay, hence the two spaces; $N gives the
  // page count.
  EXPECT_EQ(printer.ExpandMacros("X $x Y $N"), "X  Y 2");
  // A file name holding a macro is inserted once, not expanded again.
  EXPECT_EQ(printer.ExpandMacros("$F"), folder.Path("a$F.qfx"));
  const TRect rect = Rect(0, 0, 1000, 2000);
  // 2156 rows fill the height of 2000; half as many, 1078, take 1000 at the same width.
  EXPECT_EQ(printer.PrintSize(rect, 1728, 2156), (TPoint{850, 2000}));
  EXPECT_EQ(printer.PrintSize(rect, 1728, 1078), (TPoint{850, 1000}));
  // Longer pages shrink both ways instead of running off the rectangle.
  EXPECT_EQ(printer.PrintSize(rect, 1728, 4312), (TPoint{425, 2000}));
  printer.SetPrintScale(psNone);
  // Without scaling the size stays in dots: the width may pass the rectangle's 1000, but the
  // height stops at its 2000.
  EXPECT_EQ(printer.PrintSize(rect, 1728, 3000), (TPoint{1728, 2000}));
}

}  // namespace
