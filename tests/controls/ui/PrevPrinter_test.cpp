// The preview printer and its window: pagination of a rich edit into page
// pictures, header, footer and page number, printing equal to the preview
// (checked on the PDF with poppler's tools), copies as jobs, margins that
// leave no room; the preview window's navigation, zoom and go to page.
#include "controls/ui/PrevPrinter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <cstdlib>
#include <sstream>

#include "controls/ui/PageSetupDlg.h"
#include "controls/ui/PrevForm.h"
#include "controls/ui/qnRich.h"
#include "platform/ui/qt_text.h"
#include "ui_test_support.h"

namespace {

// Takes the number after pdfinfo's "Pages:" label: the label is six characters long, and atoi
// skips the blanks that follow it and stops at the end of the number. Without that line the result
// is -1, so a PDF that could not be read never passes for one with a real page count.
int PdfPages(const std::string& pdf) {
  const std::string info = RunCommand("pdfinfo '" + pdf + "'");
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// The && makes the shell look for pdftotext only after pdfinfo was found, so the one search for
// "pdftotext" in the output answers for both tools.
bool HavePoppler() {
  return RunCommand("command -v pdfinfo && command -v pdftotext").find("pdftotext") !=
         std::string::npos;
}

// Hands the string to StreamIn piece by piece. The lambda keeps its place in `at` between calls
// and returns how much it copied, which becomes 0 once the whole string has been given.
void LoadRtf(TRichEdit& edit, const std::string& rtf) {
  size_t at = 0;
  edit.StreamIn(SF_RTF, [&](char* buffer, int32_t requested) {
    // The smaller of the room offered and the text left, compared as size_t. The result never
    // exceeds `requested`, so the cast back to int32_t cannot overflow.
    int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(requested), rtf.size() - at));
    std::copy_n(rtf.data() + at, n, buffer);
    at += static_cast<size_t>(n);
    return n;
  });
}

// Six pages or so of mixed fonts, with one paragraph longer than a page.
std::string SixPageRtf() {
  std::string rtf =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Times New Roman;}{\\f1 Arial;}{\\f2 Courier New;}}";
  // Font, size and weight change at different rhythms, so neighbouring paragraphs differ in
  // height. RTF sizes are half points: 20 + 4 * (i % 4) gives 20 to 32, that is 10 to 16 points.
  // Paragraph 7, for example, is Arial, \fs32 (16 points), not bold.
  for (int i = 1; i <= 60; ++i) {
    rtf += "\\pard\\f" + std::to_string(i % 3) + "\\fs" + std::to_string(20 + 4 * (i % 4)) +
           (i % 5 == 0 ? "\\b " : "\\b0 ") + "Para" + std::to_string(i) +
           " starts here with words enough to wrap a little on the page and ends with End" +
           std::to_string(i) + "\\par ";
  }
  // One paragraph of 1500 numbered words forces a page break between two lines of the same
  // paragraph, not just between paragraphs. The numbers make each word tell where it stands.
  rtf += "\\pard\\f0\\fs24\\b0 Long";
  for (int i = 0; i < 1500; ++i) rtf += " word" + std::to_string(i);
  rtf += " LongEnd\\par }";
  return rtf;
}

// Splits at any run of white space, so the line breaks pdftotext puts in do not count as
// differences.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Each test gets a new editor and a new preview printer, but Printer() is reached by both the
// tests and the code they run, so its settings are put in order before and after. Members are
// destroyed from the last to the first: the preview goes before the editor, and the application
// reference comes first.
class PreviewPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    // A fixed paper size keeps page counts and breaks from depending on the default printer of the
    // machine.
    Printer().QtPrinter()->setPageSize(QPageSize(QPageSize::Letter));
    edit = std::make_unique<TqnRichEdit>(nullptr, "RichEdit");
  }
  // Takes back the path a test may have set, so that the next one does not start with a file in a
  // directory that is gone.
  void TearDown() override { Printer().SetOutputFile(""); }

  // The application first, so that the scripted prompts stand above its own.
  TApplication& app = TestApplication();
  TTestPrompts prompts;
  std::unique_ptr<TqnRichEdit> edit;
  TPreviewPrinter preview;
};

TEST(FormatPageNumber, OnlyTheNumberAndThePercentAreReplaced) {
  // "%d%%" with 7 becomes "7%": the number goes in and the doubled percent shrinks to one. "%s"
  // and "%n" come out as they are, which a plain printf call would not allow, and a lone percent
  // or an empty text passes unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"Page %d", "Page 7"}, {"%d%%", "7%"}, {"%s and %n", "%s and %n"}, {"%", "%"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(FormatPageNumber(c.first, 7), c.second) << c.first;
}

TEST_F(PreviewPrinterTest, AnEmptyEditorGivesOnePageAndUnitsDoNotChangePagination) {
  preview.LoadRichEdit(*edit);
  EXPECT_EQ(preview.PageCount(), 1);
  EXPECT_EQ(preview.PixelsPerInchX(), Printer().PixelsPerInchX());
  EXPECT_EQ(preview.PageWidth(), Printer().PaperRect().Width()) << "a page is the whole sheet";

  LoadRtf(*edit, SixPageRtf());
  preview.LoadRichEdit(*edit);
  const std::vector<int> inches = preview.PageStarts();
  // Loading again in centimeters must find the same character positions. A rounding difference
  // between the units would show as a page starting elsewhere.
  preview.SetUnits(unCentimeters);
  preview.LoadRichEdit(*edit);
  EXPECT_EQ(preview.PageStarts(), inches);
  EXPECT_EQ(preview.Units(), unCentimeters) << "the unit comes back after paginating";
  // 2.54 centimeters are one inch, so the conversion must give exactly the pixels of one inch.
  EXPECT_EQ(preview.UnitsToPixelsX(2.54), preview.PixelsPerInchX());
}

TEST_F(PreviewPrinterTest, MarginsLeavingNoRoomFailOnceWithTheDocumentClosed) {
  edit->SetText("some text");
  // The left and right margins together take more than the width of the sheet, so no line can be
  // laid out.
  edit->Margins().SetLeft(5000);
  edit->Margins().SetRight(5000);
  int done = 0;
  // Only status type 2, the one for the end of the document, is counted. The count must be 1: 0
  // would mean the failed run left the document open, 2 that both the error path and the normal
  // one closed it.
  preview.OnStatus = [&](TObject*, const std::string& m, int, int type) {
    if (type == 2) ++done;
    (void)m;
  };
  EXPECT_THROW(preview.LoadRichEdit(*edit), ERichEditError);
  EXPECT_EQ(done, 1) << "EndDoc ran";
  EXPECT_EQ(preview.PageCount(), 1);
}

TEST_F(PreviewPrinterTest, PrintedPagesBreakWhereThePreviewDoes) {
  if (!HavePoppler()) GTEST_SKIP() << "poppler-utils (pdfinfo, pdftotext) is not installed";
  TTempDir dir;
  LoadRtf(*edit, SixPageRtf());
  preview.Title = "Six pages.qnd";
  // A printed page number would turn up in pdftotext's output as the first or last word of the
  // page and upset the comparison below.
  preview.TextOptions().PrintPageNumber = pnNone;  // as the main window has it
  preview.LoadRichEdit(*edit);
  const int pages = preview.PageCount();
  ASSERT_GE(pages, 6);
  const std::string pdf = dir.File("preview.pdf");
  Printer().SetOutputFile(pdf);
  // The answer is queued before Print, which asks for it while it runs.
  prompts.AnswerPrint(true);
  ASSERT_TRUE(preview.Print());
  const std::string info = RunCommand("pdfinfo '" + pdf + "'");
  EXPECT_EQ(PdfPages(pdf), pages) << info;
  EXPECT_NE(info.find("Six pages.qnd"), std::string::npos) << info;

  const QString all = edit->document()->toRawText();
  std::vector<int> starts = preview.PageStarts();
  // The end of the text closes the list, so that the last page also has a following start. With
  // starts 0, 900 and 1800 and a text of 2500 characters, the last page is the 700 characters from
  // 1800.
  starts.push_back(static_cast<int>(all.size()));
  for (int i = 0; i < pages; ++i) {
    // Qt's raw text parts paragraphs with U+2029, which Words would not split at. Without the
    // replacement "End1" and "Para2" would become one word.
    const std::string expected = FromQString(
        all.mid(starts[i], starts[i + 1] - starts[i]).replace(QChar::ParagraphSeparator, ' '));
    const std::string page = std::to_string(i + 1);
    // pdftotext counts pages from 1, while i counts from 0. The same number for -f and -l picks a
    // single page, and the final dash sends the text to standard output.
    const std::string printed =
        RunCommand("pdftotext -f " + page + " -l " + page + " '" + pdf + "' -");
    std::vector<std::string> want = Words(expected), got = Words(printed);
    // front() and back() of an empty vector are undefined, so the test stops here if either page
    // has no words.
    ASSERT_FALSE(want.empty() || got.empty()) << "page " << page;
    EXPECT_EQ(got.front(), want.front()) << "page " << page;
    EXPECT_EQ(got.back(), want.back()) << "page " << page;
  }

  // Preview page 1 and the printed page 1, kept to look at.
  QDir().mkpath(QN_TEST_BINARY_DIR "/png");
  QImage image(preview.PageWidth() / 8, preview.PageHeight() / 8, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The canvas lives only in this block, so painting on the image has ended before the image is
    // saved.
    TCanvas canvas(&image);
    canvas.StretchDraw(Rect(0, 0, image.width(), image.height()), preview.Pages(0));
  }
  image.save(QN_TEST_BINARY_DIR "/png/preview_page1.png");
  RunCommand("pdftoppm -png -r 60 -f 1 -l 1 '" + pdf + "' '" QN_TEST_BINARY_DIR "/png/printed_page'");
}

TEST_F(PreviewPrinterTest, CopiesAreJobsOfTheChosenPages) {
  TTempDir dir;
  LoadRtf(*edit, SixPageRtf());
  preview.LoadRichEdit(*edit);
  std::vector<std::pair<int, int>> statuses;  // page, type
  // Set after LoadRichEdit, so the list holds what printing reports and nothing from the
  // pagination before it.
  preview.OnStatus = [&](TObject*, const std::string&, int page, int type) {
    statuses.push_back({page, type});
  };
  Printer().SetOutputFile(dir.File("copies.pdf"));
  prompts.AnswerPrint(true, prPageNums, 2, 3, 2);
  ASSERT_TRUE(preview.Print());
  // Pages 2 to 3 of the dialog are reported counting from 0, as 1 and 2. The run appears twice,
  // once for each copy, and each time page -1 with type 3 closes it.
  const std::vector<std::pair<int, int>> expected{{1, 1}, {2, 1}, {-1, 3}, {1, 1}, {2, 1}, {-1, 3}};
  EXPECT_EQ(statuses, expected);
  if (HavePoppler()) {
    // Both jobs write to the same file name and the second replaces the first, so the PDF has two
    // pages and not four.
    EXPECT_EQ(PdfPages(dir.File("copies.pdf")), 2) << "the last job's two pages";
  }
}

TEST_F(PreviewPrinterTest, HeaderFooterAndPageNumberAreDrawnWhereAsked) {
  if (!HavePoppler()) GTEST_SKIP() << "poppler-utils (pdfinfo, pdftotext) is not installed";
  TTempDir dir;
  edit->SetText("Body");
  preview.TextOptions().Header = "TopText";
  preview.TextOptions().Footer = "BottomText";
  preview.TextOptions().PageNumText = "No. %d";
  // Each place for the number goes with the text expected on the same line. The null pointer
  // stands for no number at all.
  const std::pair<TPrintPageNumber, const char*> cases[] = {
      {pnTop, "TopText"}, {pnBottom, "BottomText"}, {pnNone, nullptr}};
  for (const auto& c : cases) {
    preview.TextOptions().PrintPageNumber = c.first;
    // The editor is loaded again in each round, after the setting has changed, so that the pages
    // are built with it.
    preview.LoadRichEdit(*edit);
    const std::string pdf = dir.File("hf" + std::to_string(c.first) + ".pdf");
    Printer().SetOutputFile(pdf);
    // Page positions count from 0 here, so this prints the first page alone. No answer is queued
    // because no dialog is expected.
    preview.PrintPages(0, 0);
    // With -layout, text standing side by side on the sheet stays on one output line, which the
    // search for both texts needs.
    const std::string text = RunCommand("pdftotext -layout '" + pdf + "' -");
    if (!c.second) {
      EXPECT_EQ(text.find("No. 1"), std::string::npos) << text;
      continue;
    }
    // The number shares its line with the header or the footer.
    std::istringstream lines(text);
    bool together = false;
    for (std::string line; std::getline(lines, line);)
      together |= line.find(c.second) != std::string::npos && line.find("No. 1") != std::string::npos;
    EXPECT_TRUE(together) << text;
  }
}

class PreviewFormTest : public PreviewPrinterTest {
 protected:
  // Fills the editor, paginates it and shows the window at a known size, since the zoom tests
  // depend on the room in it. The caller owns the window, and it shows the pages of the fixture's
  // `preview`, so an earlier window should be gone before Open is called again.
  std::unique_ptr<TPreviewForm> Open(int paragraphs) {
    std::string text;
    for (int i = 0; i < paragraphs; ++i) text += "Line " + std::to_string(i) + "\r\n";
    edit->SetText(text);
    preview.LoadRichEdit(*edit);
    auto form = preview.CreatePreviewForm();
    form->SetWindowState(wsNormal);
    form->resize(800, 600);
    form->show();
    PumpUntil([&] { return form->isVisible(); });
    // The condition is never true, so the pump handles events until its time is up.
    PumpUntil([] { return false; }, 5);  // the layouts settle
    return form;
  }
};

TEST_F(PreviewFormTest, NavigationFollowsThePage) {
  auto one = Open(3);
  ASSERT_EQ(preview.PageCount(), 1);
  // The buttons are not all of one class, and a braced list in a loop needs a single element type,
  // hence the casts.
  for (QWidget* b : {static_cast<QWidget*>(one->BtnLastPage), static_cast<QWidget*>(one->BtnPriorPage),
                     static_cast<QWidget*>(one->NextPageSpeed), static_cast<QWidget*>(one->LastPageSpeed),
                     static_cast<QWidget*>(one->PageNumSpeed)})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  one.reset();

  auto form = Open(200);
  const int pages = preview.PageCount();
  ASSERT_GE(pages, 3);
  EXPECT_EQ(form->CurPageLabel->text().toStdString(), "Page 1 of " + std::to_string(pages));
  EXPECT_TRUE(form->NextPageSpeed->isEnabled());
  EXPECT_FALSE(form->BtnPriorPage->isEnabled());
  form->NextPageSpeed->Click();
  EXPECT_EQ(form->CurrentPage(), 1);
  EXPECT_TRUE(form->BtnPriorPage->isEnabled() && form->BtnLastPage->isEnabled());
  form->LastPageSpeed->Click();
  EXPECT_EQ(form->CurrentPage(), pages - 1);
  EXPECT_FALSE(form->NextPageSpeed->isEnabled());
  // In spite of its name, BtnLastPage leads to the first page: the current page goes from the last
  // one to 0. LastPageSpeed is the button for the end.
  form->BtnLastPage->Click();
  EXPECT_EQ(form->CurrentPage(), 0);

  const std::pair<const char*, const char*> asks[] = {
      {"x", "Must enter a valid number"},
      {"999", "This document only has "},
      {"0", "Cannot be less than page 1!"}};
  for (const auto& a : asks) {
    // One click brings up two prompts, the input box and then the message refusing the entry, so
    // the answers are queued in that order. The page must stay at 0 after each refusal.
    prompts.AnswerInput(a.first, "Enter page number from 1 to " + std::to_string(pages));
    prompts.Answer(mrOk, a.second);
    form->PageNumSpeed->Click();
    EXPECT_EQ(form->CurrentPage(), 0) << a.first;
  }
  // The user counts from 1, CurrentPage from 0: entering 2 gives 1.
  prompts.AnswerInput("2");
  form->PageNumSpeed->Click();
  EXPECT_EQ(form->CurrentPage(), 1);
  EXPECT_EQ(form->CurPageLabel->text().toStdString(), "Page 2 of " + std::to_string(pages));

  form->GridBut->setChecked(true);
  QImage shot = form->grab().toImage();
  QDir().mkpath(QN_TEST_BINARY_DIR "/png");
  shot.save(QN_TEST_BINARY_DIR "/png/preview_form.png");
}

// "Fit Page" with two pages shows both whole, without a scroll bar, in
// windows wide and narrow, and the label names both pages.
void TwoPagesFitAndAreNamed(TPreviewForm& form, int pages) {
  const std::string count = " of " + std::to_string(pages);
  for (const QSize size : {QSize(800, 600), QSize(1200, 500), QSize(640, 900)}) {
    form.resize(size);
    PumpUntil([] { return false; }, 5);  // the layouts settle
    const QSize view = form.ScrollBox1->viewport()->size();
    // The second panel stands to the right of the first, so its right edge bounds the width of the
    // pair. The bottom of one panel is enough for the height.
    EXPECT_LE(form.PagePanel2->geometry().right(), view.width()) << size.width() << "x" << size.height();
    EXPECT_LE(form.PagePanel->geometry().bottom(), view.height()) << size.width() << "x" << size.height();
    EXPECT_FALSE(form.ScrollBox1->horizontalScrollBar()->isVisible()) << size.width();
    EXPECT_FALSE(form.ScrollBox1->verticalScrollBar()->isVisible()) << size.height();
  }
  form.resize(800, 600);
  PumpUntil([] { return false; }, 5);
  QDir().mkpath(QN_TEST_BINARY_DIR "/png");
  form.grab().toImage().save(QN_TEST_BINARY_DIR "/png/preview_two_pages.png");
  form.BtnLastPage->Click();
  EXPECT_EQ(form.CurPageLabel->text().toStdString(), "Pages 1-2" + count);
  // The step is one page and not a pair, so 1-2 is followed by 2-3 and page 2 is seen twice.
  form.NextPageSpeed->Click();
  EXPECT_EQ(form.CurPageLabel->text().toStdString(), "Pages 2-3" + count);
  form.LastPageSpeed->Click();
  EXPECT_EQ(form.CurPageLabel->text().toStdString(), "Page " + std::to_string(pages) + count)
      << "the last page stands alone";
  form.BtnLastPage->Click();
  form.OnePageBut->click();
  EXPECT_EQ(form.CurPageLabel->text().toStdString(), "Page 1" + count);
  form.TwoPageBut->click();
  EXPECT_EQ(form.CurPageLabel->text().toStdString(), "Pages 1-2" + count);
}

TEST_F(PreviewFormTest, ZoomEntriesButtonsAndToolsKeepTheZoomInBounds) {
  auto form = Open(200);
  EXPECT_TRUE(form->FitPageBut->isChecked());
  EXPECT_GT(form->Zoom(), 0.4) << "the whole page fits a 600 pixel high window";
  EXPECT_LT(form->PB1->height(), form->ScrollBox1->viewport()->height());
  // The entry is selected first, then the box's change handler is called directly to apply it.
  form->SelectZoom("200%");
  form->ZoomBoxChange(form->ZoomBox);
  EXPECT_FALSE(form->FitPageBut->isChecked() || form->FitWidthBut->isChecked());
  EXPECT_TRUE(form->OnePageBut->isChecked());
  EXPECT_EQ(form->ZoomLabel->text().toStdString(), "200%");

  form->TwoPageBut->click();
  // Switching to two pages gives up the 200% chosen before and returns to fitting the page.
  EXPECT_EQ(form->ZoomBox->Text(), "Fit Page");
  EXPECT_TRUE(form->TwoPageBut->isChecked());
  // isVisibleTo asks whether the panel would show if the form did, so the answer does not depend
  // on the state of the window on the screen.
  EXPECT_TRUE(form->PagePanel2->isVisibleTo(form.get()));
  EXPECT_EQ(form->PagePanel2->x(), form->PagePanel->x() + form->PagePanel->width() + 20);
  TwoPagesFitAndAreNamed(*form, preview.PageCount());

  form->SelectZoom("100%");
  form->ZoomBoxChange(form->ZoomBox);
  EXPECT_FALSE(form->PagePanel2->isVisibleTo(form.get()));
  const int width100 = form->PB1->width();
  form->PB1MouseDown(form->PB1, mbLeft, 0, 10, 10);
  EXPECT_EQ(form->ZoomLabel->text().toStdString(), "150%");
  // 150% was reached by clicking the page and not by picking an entry, so the box no longer names
  // a zoom.
  EXPECT_EQ(form->ZoomBox->Text(), "No Change");
  form->PB1MouseDown(form->PB1, mbRight, 0, 10, 10);
  EXPECT_EQ(form->ZoomLabel->text().toStdString(), "100%");
  EXPECT_EQ(form->PB1->width(), width100);

  // The clicks go on well after the limit is reached, so the zoom has to stay at it: 1,000% at the
  // top, then 10% at the bottom.
  for (int i = 0; i < 40; ++i) form->PB1MouseDown(form->PB1, mbLeft, 0, 1, 1);
  EXPECT_EQ(form->ZoomLabel->text().toStdString(), "1,000%");
  for (int i = 0; i < 80; ++i) form->PB1MouseDown(form->PB1, mbRight, 0, 1, 1);
  EXPECT_EQ(form->ZoomLabel->text().toStdString(), "10%");

  form->resize(100, 60);  // a window too small for any page still has a zoom
  form->FitPageButClick(form->FitPageBut);
  // After borders and gaps such a window may have no room left for a page, and a zoom worked out
  // from that could be zero or negative. The lower limit must hold here too.
  EXPECT_GE(form->Zoom(), kMinZoom);
}

// Escape closes the preview, as its close button does.
TEST_F(PreviewPrinterTest, EscapeClosesThePreview) {
  edit->SetText("Line\r\n");
  preview.LoadRichEdit(*edit);
  bool closed = false;
  // Must be arranged before Preview(), which does not return until the window closes. The work
  // therefore runs inside the modal loop.
  WhenModalOpens([&closed](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    auto* form = static_cast<TPreviewForm*>(modal);
    form->activateWindow();
    // Qt reports no focus widget while none of the program's windows is active, so the window has
    // to become active first.
    PumpUntil([form] { return form->isActiveWindow(); });
    // The key goes where the user's would: to the control with the focus.
    QWidget* focus = QApplication::focusWidget();
    TypeKey(focus != nullptr ? focus : form, Qt::Key_Escape);
    closed = PumpUntil([form] { return !form->isVisible(); });
    // If Escape did not work the window is closed by hand. Otherwise Preview() would never return
    // and the test would hang instead of failing.
    if (!closed) form->Close();
  });
  preview.Preview();
  EXPECT_TRUE(closed);
}

TEST_F(PreviewPrinterTest, PageSetupShowsAndWritesBackTheOptions) {
  preview.TextOptions().MarginLeft = 1;
  preview.TextOptions().PrintPageNumber = pnTop;
  TPageSetupForm form(preview);
  form.show();
  PumpUntil([&] { return form.isVisible(); });
  EXPECT_EQ(form.LeftEdit->Text(), "1.000");
  EXPECT_EQ(form.HdrMarginEdit->Text(), "0.500");
  EXPECT_EQ(form.FtrMarginEdit->Text(), "0.750");
  EXPECT_EQ(form.PageNumEdit->Text(), "Page %d");
  EXPECT_TRUE(form.InchBut->isChecked() && form.PortBut->isChecked());
  EXPECT_EQ(form.HeaderFontBut->CaptionText(), "Times New Roman 18 pt");

  prompts.AnswerFont(true, "Arial", 12);
  form.HeaderFontBut->click();
  EXPECT_EQ(form.HeaderFontBut->CaptionText(), "Arial 12 pt");

  form.TopEdit->SetText("one");
  form.CmBut->setChecked(true);
  // "one" is no number, so OK must fail before anything is stored. The centimeter button is
  // already checked, so inches still in force afterwards show that all the numbers are converted
  // before the first option is written. The modal result stays mrNone, which keeps the dialog
  // open.
  EXPECT_THROW(form.OKButClick(form.OKBut), EConvertError);
  EXPECT_EQ(preview.Units(), unInches) << "nothing was written";
  EXPECT_EQ(form.ModalResult(), mrNone);

  form.TopEdit->SetText("2.5");
  form.OKButClick(form.OKBut);
  EXPECT_EQ(preview.Units(), unCentimeters);
  // The margin read 1.000 under inches and is now 1 centimeter: changing the unit gives the number
  // a new meaning.
  EXPECT_EQ(preview.TextOptions().MarginLeft, 1.0) << "numbers are kept, not converted";
  EXPECT_EQ(preview.TextOptions().MarginTop, 2.5);
  EXPECT_EQ(preview.TextOptions().PrintPageNumber, pnTop);
  EXPECT_EQ(preview.TextOptions().HeaderFont.Name(), "Arial");
}

}  // namespace
