/*
 * Draws through the canvas, font, metafile and printer types and checks what came out: pixels of a
 * QImage, sizes returned by text measuring, or the text that command-line tools extract from a
 * PDF. RecordPage supplies one recorded page, which is replayed both at two screen scales and into
 * the print job. Image tests keep each canvas in an inner scope or lambda where pixels are read
 * afterwards, so it is destroyed before the reading.
 */
#include "platform/ui/canvas.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "platform/ui/printer.h"
#include "ui_test_support.h"

namespace {

QImage WhiteImage(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

TColor PixelAt(const QImage& image, int x, int y) { return FromQColor(image.pixelColor(x, y)); }

// The columns that hold dark (text) pixels in rows [top, bottom).
std::pair<int, int> InkColumns(const QImage& image, int top, int bottom) {
  // Without ink the result stays {width, -1}, so last < first tells the caller that nothing was
  // drawn.
  int first = image.width(), last = -1;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 128) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
  return {first, last};
}

// A 200 x 100 page: a black-framed red box and a line of text below it.
TMetafile RecordPage() {
  TMetafile page;
  TMetafileCanvas canvas(page, 200, 100, 96);
  canvas.Brush().SetColor(clWhite);
  canvas.FillRect(Rect(0, 0, 200, 100));
  canvas.Pen().SetColor(clBlack);
  canvas.Brush().SetColor(clRed);
  canvas.Rectangle(10, 10, 110, 60);
  // Stops the red brush from painting behind the text. Red has a qGray of 87, below the limit of
  // 128, so InkColumns would count such a background as ink.
  canvas.Brush().SetStyle(bsClear);
  canvas.Font().SetName("Arial");
  canvas.Font().SetHeight(-16);
  canvas.Font().SetColor(clBlack);
  canvas.TextOut(20, 70, "Quillion");
  return page;
}

}  // namespace

class CanvasTest : public ::testing::Test {
 protected:
  // Qt needs its application object before text can be measured or painted.
  void SetUp() override { TestApplication(); }
};

TEST_F(CanvasTest, ARecordedPageReplaysAtTwoScales) {
  TMetafile page = RecordPage();
  ASSERT_FALSE(page.Empty());
  EXPECT_EQ(page.Width(), 200);

  int textWidth[2] = {};
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    QImage image = WhiteImage(200 * scale, 100 * scale);
    {
      TCanvas canvas(&image);
      canvas.StretchDraw(Rect(0, 0, 200 * scale, 100 * scale), page);
    }
    // The frame's corners, the red inside, and white just outside.
    EXPECT_EQ(PixelAt(image, 10 * scale, 10 * scale), clBlack);
    // Right and bottom are exclusive: the last frame pixel is (109, 59) at scale 1. At scale 2 the
    // frame line is two pixels thick and (218, 118) is its first.
    EXPECT_EQ(PixelAt(image, 110 * scale - scale, 60 * scale - scale), clBlack);
    EXPECT_EQ(PixelAt(image, 60 * scale, 35 * scale), clRed);
    EXPECT_EQ(PixelAt(image, 110 * scale + 1, 60 * scale + 1), clWhite);
    // Row 65 lies below the box, which ends at 60, so its frame and red are not taken for text.
    auto [first, last] = InkColumns(image, 65 * scale, 100 * scale);
    ASSERT_GE(last, first) << "no text drawn";
    EXPECT_NEAR(first, 20 * scale, 3 * scale);
    // Kept per scale for the comparison after the loop, which allows for glyph rounding: a width
    // of 64 must become 128, give or take 10.
    textWidth[scale - 1] = last - first;
  }
  // The text grows with the page, as everything else does.
  EXPECT_NEAR(textWidth[1], 2 * textWidth[0], textWidth[0] / 8 + 2);
}

TEST_F(CanvasTest, DrawTextFollowsTheClassicFlags) {
  QImage image = WhiteImage(300, 200);
  TCanvas canvas(&image);
  canvas.Font().SetName("Arial");
  canvas.Font().SetHeight(-13);
  int line = canvas.TextHeight("Wg");
  // A width of -1 is not checked, and a line count above 1 is a minimum, since where words wrap
  // depends on the installed font.
  struct Case { const char* text; unsigned flags; int width; int lines; };
  const Case cases[] = {
      // '&' underlines the next letter and takes no room; "&&" shows one.
      {"&File", DT_SINGLELINE, canvas.TextWidth("File"), 1},
      {"&File", DT_SINGLELINE | DT_NOPREFIX, canvas.TextWidth("&File"), 1},
      {"A&&B", DT_SINGLELINE, canvas.TextWidth("A&B"), 1},
      // Words break at the rectangle's edge; without DT_WORDBREAK they don't.
      {"one two three four five six", DT_WORDBREAK, -1, 3},
      {"one two three four five six", DT_SINGLELINE, canvas.TextWidth("one two three four five six"), 1},
      {"one\ntwo", 0, canvas.TextWidth("one"), 2},
  };
  for (const Case& c : cases) {
    // Made afresh for each case because DT_CALCRECT writes the measured size into it. The 70
    // pixels are what forces the long text to wrap under DT_WORDBREAK.
    TRect r = Rect(0, 0, 70, 10);
    int height = canvas.DrawText(c.text, r, c.flags | DT_CALCRECT);
    EXPECT_EQ(r.Left, 0);
    if (c.width >= 0) {
      EXPECT_NEAR(r.Width(), c.width, 1) << c.text;
    }
    if (c.lines == 1) {
      EXPECT_NEAR(height, line, 1) << c.text;
    } else {
      EXPECT_GE(height, c.lines * line) << c.text;
    }
    EXPECT_EQ(r.Height(), height) << c.text;
  }
  // A tab expands to a wide gap only when asked to.
  TRect plain = Rect(0, 0, 300, 20), expanded = plain;
  canvas.DrawText("a\tb", plain, DT_SINGLELINE | DT_CALCRECT);
  canvas.DrawText("a\tb", expanded, DT_SINGLELINE | DT_EXPANDTABS | DT_CALCRECT);
  // The tab has to be wider than five blanks: the one in "a b" plus four more.
  EXPECT_GT(expanded.Width(), canvas.TextWidth("a b") + canvas.TextWidth("    "));
}

TEST_F(CanvasTest, XorDrawingTwiceRestoresThePicture) {
  QImage image = WhiteImage(60, 40);
  {
    TCanvas canvas(&image);
    canvas.Brush().SetColor(clTeal);
    // Half teal, half white, so the XOR lines cross two backgrounds.
    canvas.FillRect(Rect(0, 0, 30, 40));
  }
  const QImage before = image.copy();
  auto drawXor = [&image] {
    TCanvas canvas(&image);
    canvas.DrawFocusRect(Rect(5, 5, 50, 30));
    canvas.Pen().SetMode(pmXor);
    canvas.Pen().SetColor(clWhite);
    canvas.MoveTo(0, 20);
    canvas.LineTo(60, 20);
  };
  drawXor();
  // Guards the last check, which would also pass if nothing were drawn.
  EXPECT_NE(image, before);
  // With a white pen, teal 008080 turns into FF7F7F and back into 008080.
  drawXor();
  EXPECT_EQ(image, before);
}

TEST_F(CanvasTest, FramesAndRectanglesKeepTheirEdges) {
  QImage image = WhiteImage(40, 40);
  {
    TCanvas canvas(&image);
    // A width of 2 takes two pixels off each side, so 0..20 becomes 2..18.
    TRect inside = canvas.Frame3D(Rect(0, 0, 20, 20), clWhite, clBlack, 2);
    EXPECT_EQ(inside, Rect(2, 2, 18, 18));
    canvas.Brush().SetColor(clBlue);
    canvas.FrameRect(Rect(20, 20, 30, 30));
  }
  EXPECT_EQ(PixelAt(image, 19, 19), clBlack);  // bottom-right of the raised frame
  EXPECT_EQ(PixelAt(image, 20, 20), clBlue);
  EXPECT_EQ(PixelAt(image, 29, 29), clBlue);
  EXPECT_EQ(PixelAt(image, 30, 30), clWhite);  // right and bottom lie outside
  EXPECT_EQ(PixelAt(image, 25, 25), clWhite);  // a frame does not fill
}

TEST(Font, SizeAndHeightFollowTheResolution) {
  struct Case { int ppi; int points; int height; };
  // Height is minus points * ppi / 72, rounded to nearest: 8 * 96 / 72 = 10.67 gives -11. Reading
  // the size back rounds too: 11 * 72 / 96 = 8.25 gives 8.
  const Case cases[] = {{96, 8, -11}, {96, 10, -13}, {120, 8, -13}, {600, 10, -83}};
  for (const Case& c : cases) {
    TFont font;
    font.SetPixelsPerInch(c.ppi);
    font.SetSize(c.points);
    EXPECT_EQ(font.Height(), c.height) << c.ppi << " " << c.points;
    EXPECT_EQ(font.Size(), c.points);
  }
  TFont screen, printer;
  screen.SetSize(12);
  printer.SetPixelsPerInch(600);
  // Assign must carry the point size and keep the target's resolution: 12 * 600 / 72 = 100 pixels.
  printer.Assign(screen);
  EXPECT_EQ(printer.Size(), 12);
  EXPECT_EQ(printer.Height(), -100);
}

TEST_F(CanvasTest, ATwoPagePrintToPdfHasBothPagesAndTheirText) {
  TTempDir dir;
  std::string pdf = dir.File("out.pdf");
  TMetafile page = RecordPage();
  TPrinter printer;
  printer.SetOutputFile(pdf);
  printer.SetTitle("Calendar \x96 March");
  printer.BeginDoc();
  EXPECT_GT(printer.PixelsPerInchY(), 96);
  // This reference is used again after NewPage, so the canvas must stay the same object for the
  // whole job.
  TCanvas& canvas = printer.Canvas();
  canvas.Font().SetName("Times New Roman");
  canvas.Font().SetSize(14);
  canvas.Brush().SetStyle(bsClear);
  // The literal is split because "\x805" would be read as a single hex escape. In Windows-1252,
  // 0x80 is the euro sign.
  canvas.TextOut(0, 0, "First page, caf\xE9 \x80" "5");
  printer.NewPage();
  canvas.TextOut(0, 0, "Second page");
  int inch = printer.PixelsPerInchX();
  // Four inches by two keeps the 2:1 shape of the 200 x 100 page.
  canvas.StretchDraw(Bounds(0, inch, 4 * inch, 2 * inch), page);
  EXPECT_EQ(printer.PageNumber(), 2);
  printer.EndDoc();
  EXPECT_FALSE(printer.Printing());

  std::string info = RunCommand("pdfinfo '" + pdf + "'");
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Calendar \xE2\x80\x93 March"), std::string::npos) << info;
  std::string text = RunCommand("pdftotext -enc UTF-8 '" + pdf + "' -");
  size_t first = text.find("First page, caf\xC3\xA9 \xE2\x82\xAC" "5");
  // pdftotext ends each page with a form feed, so the first one separates the two texts.
  size_t feed = text.find('\f');
  size_t second = text.find("Second page");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_LT(first, feed);
  EXPECT_NE(second, std::string::npos);
  EXPECT_GT(second, feed);
  EXPECT_NE(text.find("Quillion"), std::string::npos) << "the recorded page's text";
}

TEST_F(CanvasTest, PrintingOutOfOrderIsAPrinterError) {
  TPrinter printer;
  // Each of these calls needs a BeginDoc first.
  EXPECT_THROW(printer.Canvas(), EPrinter);
  EXPECT_THROW(printer.NewPage(), EPrinter);
  EXPECT_THROW(printer.EndDoc(), EPrinter);
}
