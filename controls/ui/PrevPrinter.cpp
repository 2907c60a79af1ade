/*
 * Records pages as metafiles, from drawing on Canvas or from a rich edit's text, and replays them
 * in the preview or on the printer. BeginDoc opens the first page, NewPage completes one and opens
 * the next, and EndDoc closes the last; Canvas works only in between. Page size and resolution are
 * read again for each page and drive the unit conversions and the text placement.
 */
#include "controls/ui/PrevPrinter.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "controls/ui/PrevForm.h"
#include "controls/ui/qnRich.h"
#include "platform/core/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/prompts.h"

namespace {

TFont MakeFont(const char* name, int size, TFontStyles style) {
  TFont f;
  f.SetName(name);
  f.SetSize(size);
  f.SetStyle(style);
  return f;
}

// Rounds to the nearest integer, halves to the even one, clamped to int.
int RoundEven(double v) {
  // NaN and infinities become 0, since converting them to int is undefined.
  if (!std::isfinite(v)) return 0;
  double r = std::nearbyint(v);
  return static_cast<int>(std::clamp(r, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

}  // namespace

// Replaces %d by the number and %% by a single percent sign: "%d of 100%%" with 7 gives "7 of
// 100%". Other percent signs are copied as they stand, so the text is never used as a printf
// format.
std::string FormatPageNumber(const std::string& text, int number) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 'd') {
      out += std::to_string(number);
      ++i;
    } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

TTextOptions::TTextOptions()
    : BodyFont(MakeFont("Arial", 10, 0)),
      HeaderFont(MakeFont("Times New Roman", 18, 1u << fsBold)),
      FooterFont(MakeFont("Times New Roman", 10, 1u << fsItalic)),
      PageNumFont(MakeFont("Times New Roman", 10, 1u << fsItalic)) {}

void TTextOptions::Assign(TPersistent*) { MessageBeep(); }

TPreviewPrinter::TPreviewPrinter(TComponent* owner) : TComponent(owner) {}

TPreviewPrinter::~TPreviewPrinter() { ClearPages(); }

void TPreviewPrinter::SetUnits(TUnits units) {
  units_ = units;
  // Units per inch, which the conversions divide by: 2.54 cm at 600 ppi is 600 * 2.54 / 2.54 = 600
  // pixels.
  factor_ = units == unCentimeters ? 2.54 : 1.0;
}

int TPreviewPrinter::UnitsToPixelsX(double v) const { return RoundEven(ppiX_ * v / factor_); }
int TPreviewPrinter::UnitsToPixelsY(double v) const { return RoundEven(ppiY_ * v / factor_); }
double TPreviewPrinter::PixelsToUnits(int p) const {
  return static_cast<double>(p) / ppiX_ * factor_;
}

void TPreviewPrinter::ReadPrinterMetrics(TPrinter& printer) {
  TRect paper = printer.PaperRect();
  ppiX_ = printer.PixelsPerInchX();
  ppiY_ = printer.PixelsPerInchY();
  // Without a usable paper width or resolution, all metrics come from the screen defaults,
  // including the resolutions just read.
  if (paper.Width() <= 0 || ppiX_ <= 0 || ppiY_ <= 0) {
    ReadScreenMetrics();
    return;
  }
  pageWidth_ = paper.Width();
  pageHeight_ = paper.Height();
  offsetX_ = -paper.Left;
  offsetY_ = -paper.Top;
}

void TPreviewPrinter::ReadScreenMetrics() {
  ppiX_ = ppiY_ = 96;
  // Letter paper at 96 ppi, 816 by 1056 pixels.
  pageWidth_ = RoundEven(8.5 * ppiX_);
  pageHeight_ = RoundEven(11.0 * ppiY_);
  offsetX_ = offsetY_ = 0;
}

// Types sent here are 0 for paginating, 1 for printing a page, 2 for pagination done and 3 for the
// job done; the last two carry page -1.
void TPreviewPrinter::Status(const std::string& message, int page, int type) {
  if (OnStatus) OnStatus(this, message, page, type);
}

void TPreviewPrinter::ClearPages() {
  // The canvas records into the last page, so it must go before the pages do.
  canvas_.reset();
  pages_.clear();
}

void TPreviewPrinter::BeginDoc() {
  docOpen_ = true;
  // Also drops the old canvas, so the first page starts from the default font and brush.
  ClearPages();
  NewPage();
}

void TPreviewPrinter::NewPage() {
  pages_.push_back(std::make_unique<TMetafile>());
  // The metafile is held by pointer, so this reference and the canvas stay valid when the vector
  // grows.
  TMetafile& page = *pages_.back();
  std::unique_ptr<TMetafileCanvas> canvas;
  try {
    TPrinter& printer = Printer();
    printer.SetOrientation(Orientation);
    ReadPrinterMetrics(printer);
  } catch (const std::exception&) {
    ReadScreenMetrics();
  }
  canvas = std::make_unique<TMetafileCanvas>(page, pageWidth_, pageHeight_, ppiY_);
  // The drawing state carries over from the page before, whose canvas must therefore live until
  // the copy is done.
  if (canvas_) {
    canvas->Font().Assign(canvas_->Font());
    canvas->Brush().Assign(canvas_->Brush());
    canvas->Pen().SetColor(canvas_->Pen().Color());
    canvas->Pen().SetWidth(canvas_->Pen().Width());
    canvas->Pen().SetStyle(canvas_->Pen().Style());
  } else {
    canvas->Font().SetName("Arial");
    canvas->Font().SetSize(10);
    canvas->Brush().SetStyle(bsClear);
  }
  canvas_ = std::move(canvas);  // completes the previous page
  pageUsed_ = false;
  Status("Paginating page " + std::to_string(PageCount()), PageCount(), 0);
}

TCanvas& TPreviewPrinter::Canvas() {
  if (!canvas_) throw Exception("The preview printer has no page open");
  // Asking for the canvas counts as using the page, whether or not anything is drawn.
  pageUsed_ = true;
  return *canvas_;
}

void TPreviewPrinter::EndDoc() {
  docOpen_ = false;
  // The canvas is closed before its page may be removed. A last page that nobody asked to draw on
  // is dropped, so a trailing NewPage leaves no blank sheet.
  canvas_.reset();
  if (!pageUsed_ && !pages_.empty()) pages_.pop_back();
  Status("Pagination Complete", -1, 2);
}

void TPreviewPrinter::TextOutAligned(int y, TAlignment alignment, const TFont* font,
                                     const std::string& text) {
  TCanvas& canvas = Canvas();
  TFont saved;
  saved.Assign(canvas.Font());
  if (font) canvas.Font().Assign(*font);
  // Measured after the font is set, as right and centred text depend on it. With a page 816 wide,
  // a 96-pixel margin and text 120 wide, right alignment starts at 600.
  const int w = canvas.TextWidth(text);
  int x;
  switch (alignment) {
    case taLeftJustify: x = UnitsToPixelsX(textOptions_.MarginLeft); break;
    case taRightJustify: x = pageWidth_ - UnitsToPixelsX(textOptions_.MarginRight) - w; break;
    default: x = pageWidth_ / 2 - w / 2; break;
  }
  canvas.TextOut(x, y, text);
  canvas.Font().Assign(saved);
}

void TPreviewPrinter::PrintHeaderFooter(int page) {
  const TTextOptions& o = textOptions_;
  const int y1 = UnitsToPixelsY(o.HeaderMargin);
  const int y2 = pageHeight_ - UnitsToPixelsY(o.FooterMargin);
  TextOutAligned(y1, o.HeaderAlign, &o.HeaderFont, o.Header);
  TextOutAligned(y2, o.FooterAlign, &o.FooterFont, o.Footer);
  const std::string number = FormatPageNumber(o.PageNumText, page);
  if (o.PrintPageNumber == pnBottom) TextOutAligned(y2, o.PageNumAlign, &o.PageNumFont, number);
  if (o.PrintPageNumber == pnTop) TextOutAligned(y1, o.PageNumAlign, &o.PageNumFont, number);
}

void TPreviewPrinter::LoadRichEdit(TqnRichEdit& editor) {
  THourglass hourglass;
  const TUnits savedUnits = units_;
  // The margins are used as inches below, also by PrintHeaderFooter through the unit conversions.
  // The caller's units return at the end.
  SetUnits(unInches);
  std::exception_ptr failure;
  try {
    const int length = editor.GetTextLen();
    int position = 0;
    int page = 0;
    pageStarts_.clear();
    editor.FormatRange(nullptr, false);
    for (bool more = true; more;) {
      // Comes before the measurements below, because opening a page refreshes its size and
      // resolution. The loop runs at least once, so empty text still gives a page.
      if (page == 0) BeginDoc(); else NewPage();
      ++page;
      pageStarts_.push_back(position);
      PrintHeaderFooter(page);
      const TTextOptions& o = textOptions_;
      const double widthInches = static_cast<double>(pageWidth_) / ppiX_;
      const double heightInches = static_cast<double>(pageHeight_) / ppiY_;
      TFormatRange range;
      range.hdc = &Canvas();
      range.hdcTarget = range.hdc;
      range.rc = Rect(RoundEven(o.MarginLeft * 1440), RoundEven(o.MarginTop * 1440),
                      RoundEven((widthInches - o.MarginRight) * 1440),
                      RoundEven((heightInches - o.MarginBottom) * 1440));
      // A page rectangle set on the editor replaces the margins; it is in pixels and is converted
      // to 1440 units per inch.
      if (!editor.PageRect.IsEmpty()) {
        const TRect& p = editor.PageRect;
        range.rc = Rect(RoundEven(p.Left * 1440.0 / ppiX_), RoundEven(p.Top * 1440.0 / ppiY_),
                        RoundEven(p.Right * 1440.0 / ppiX_), RoundEven(p.Bottom * 1440.0 / ppiY_));
      }
      // The whole sheet is the page: the editor's margins are measured from
      // the paper's edges, as printing measures them.
      range.rcPage = Rect(0, 0, RoundEven(widthInches * 1440), RoundEven(heightInches * 1440));
      range.chrg = {position, -1};
      const int next = editor.FormatRange(&range, true);
      // Stops at the end of the text, and also when a page took no text, which would otherwise add
      // pages forever. A length of 5000 with returns of 3000 and 5000 gives starts 0 and 3000.
      more = next != -1 && next < length && next > position;
      position = next;
    }
  } catch (...) {
    // Held back so that the cleanup below runs on failure too, then rethrown.
    failure = std::current_exception();
  }
  editor.FormatRange(nullptr, false);
  if (docOpen_) EndDoc();
  SetUnits(savedUnits);
  if (failure) std::rethrow_exception(failure);
}

std::unique_ptr<TPreviewForm> TPreviewPrinter::CreatePreviewForm() {
  auto form = std::make_unique<TPreviewForm>(*this);
  form->GridBut->setChecked(ShowGrid);
  switch (ZoomOption) {
    case zoFitToPage: form->SelectZoom("Fit Page"); break;
    case zoFitToWidth: form->SelectZoom("Fit Width"); break;
    case zoTwoPages: form->TwoPageBut->setChecked(true); break;
    case zoCustom:
      form->SelectZoom("400%");
      form->SetZoom(ZoomVal / 100.0);
      break;
  }
  // Selecting an entry or checking a button here lays nothing out by itself.
  form->FormatPages();
  return form;
}

void TPreviewPrinter::Preview() {
  std::unique_ptr<TPreviewForm> form = CreatePreviewForm();
  form->ShowModal();
}

bool TPreviewPrinter::Print() {
  TPrintDialog dialog;
  dialog.AllowPageNums = true;
  dialog.MinPage = 1;
  dialog.MaxPage = PageCount();
  dialog.FromPage = 1;
  dialog.ToPage = PageCount();
  if (!ExecutePrintDialog(dialog)) return false;
  int first = 0, last = PageCount() - 1;
  if (dialog.PrintRange == prPageNums) {
    first = std::clamp(dialog.FromPage, 1, std::max(PageCount(), 1)) - 1;
    // The end is never before the start: of 5 pages, from 4 to 2 prints page 4 alone.
    last = std::clamp(dialog.ToPage, first + 1, std::max(PageCount(), 1)) - 1;
  }
  // Each copy is a job of its own, giving complete sets; PrintPages sets the printer's copy count
  // to 1 so they do not multiply.
  for (int copy = 0; copy < std::max(dialog.Copies, 1); ++copy) PrintPages(first, last);
  return true;
}

void TPreviewPrinter::PrintPages(int first, int last) {
  THourglass hourglass;
  TPrinter& printer = Printer();
  printer.SetOrientation(Orientation);
  printer.SetTitle(Title);
  printer.SetCopies(1);
  printer.BeginDoc();
  try {
    int ox = -printer.PaperRect().Left, oy = -printer.PaperRect().Top;
    for (int i = std::max(first, 0); i <= last && i < PageCount(); ++i) {
      Status("Printing page " + std::to_string(i + 1), i, 1);
      // BeginDoc has already opened the first sheet.
      if (i > std::max(first, 0)) printer.NewPage();
      const TMetafile& page = Pages(i);
      // The recording covers the whole sheet, so it is placed at the paper's corner: a paper Left
      // of -100 makes ox 100 and the target start at -100.
      printer.Canvas().StretchDraw(
          Bounds(-ox, -oy, printer.PaperRect().Width(), printer.PaperRect().Height()), page);
    }
    printer.EndDoc();
  } catch (...) {
    printer.Abort();
    throw;
  }
  Status("Print Job Complete", -1, 3);
}
