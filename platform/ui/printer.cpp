/*
 * Runs print jobs over one QPrinter, to a printer or into a PDF file. Printer, paper and
 * orientation are set first; BeginDoc then opens a painter and wraps it in a canvas, NewPage moves
 * on, and EndDoc or Abort ends the painter and drops the canvas. NewPage, EndDoc and Canvas throw
 * EPrinter outside a job, while Abort just returns. TJobPaper changes the paper for its own
 * lifetime, and ExecutePrintDialog works on the program-wide printer.
 */
#include "platform/ui/printer.h"

#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

class TPrinter::PrinterCanvas : public TCanvas {
 public:
  PrinterCanvas(QPrinter* printer, std::unique_ptr<QPainter> painter)
      : painter_(std::move(painter)) {
    // Uses the member, as the parameter has been moved from. Resolution and page size are taken
    // once, here, so paper and orientation have to be set before BeginDoc.
    Attach(painter_.get(), false, printer->logicalDpiY(),
           Bounds(0, 0, printer->width(), printer->height()));
  }
  // EndPaint has to run in this destructor: painter_ is gone by the time the base class is
  // destroyed.
  ~PrinterCanvas() override { EndPaint(); }
  QPainter* Painter() { return painter_.get(); }

 private:
  std::unique_ptr<QPainter> painter_;
};

TPrinter::TPrinter() : printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
  // With full page off, the origin and the size from width() and height() are those of the
  // printable area, not of the sheet.
  printer_->setFullPage(false);
}

TPrinter::~TPrinter() {
  // A job still open is dropped, not finished, and its painter ends while the QPrinter it paints
  // on still exists.
  if (Printing()) Abort();
}

std::vector<std::string> TPrinter::Printers() const {
  std::vector<std::string> names;
  for (const QString& name : QPrinterInfo::availablePrinterNames())
    names.push_back(FromQString(name));
  return names;
}

// Takes -1 for the default printer or a position in Printers(): with three printers, -1 to 2 pass
// and 3 throws. The names are queried anew on each call, so an index is only meaningful against a
// current list.
void TPrinter::SetPrinterIndex(int index) {
  if (Printing()) throw EPrinter("Cannot change printers while printing");
  std::vector<std::string> names = Printers();
  if (index < -1 || index >= static_cast<int>(names.size()))
    throw EPrinter("Printer index out of range");
  printerIndex_ = index;
  if (outputFile_.empty()) {
    printer_->setOutputFormat(QPrinter::NativeFormat);
    printer_->setPrinterName(index < 0 ? QPrinterInfo::defaultPrinterName()
                                       : ToQString(names[static_cast<size_t>(index)]));
  }
}

void TPrinter::SetOutputFile(const std::string& path) {
  if (Printing()) throw EPrinter("Cannot change printers while printing");
  outputFile_ = path;
  if (path.empty()) {
    printer_->setOutputFileName(QString());
    printer_->setOutputFormat(QPrinter::NativeFormat);
  } else {
    // The format is set outright, so the output does not depend on the suffix of the path.
    printer_->setOutputFormat(QPrinter::PdfFormat);
    printer_->setOutputFileName(ToQString(NativePath(path)));
  }
}

TPrinterOrientation TPrinter::Orientation() const {
  return printer_->pageLayout().orientation() == QPageLayout::Landscape ? poLandscape
                                                                         : poPortrait;
}

void TPrinter::SetOrientation(TPrinterOrientation orientation) {
  printer_->setPageOrientation(orientation == poLandscape ? QPageLayout::Landscape
                                                          : QPageLayout::Portrait);
}

int TPrinter::Copies() const { return printer_->copyCount(); }
void TPrinter::SetCopies(int copies) { printer_->setCopyCount(copies < 1 ? 1 : copies); }

int TPrinter::PixelsPerInchX() const { return printer_->logicalDpiX(); }
int TPrinter::PixelsPerInchY() const { return printer_->logicalDpiY(); }
int TPrinter::PageWidth() const { return printer_->width(); }
int TPrinter::PageHeight() const { return printer_->height(); }

// The sheet in the canvas's coordinates, whose origin is the corner of the printable area. With
// the page starting 100 pixels right of the sheet's edge, left is 0 - 100 = -100.
TRect TPrinter::PaperRect() const {
  QRectF paper = printer_->paperRect(QPrinter::DevicePixel);
  QRectF page = printer_->pageRect(QPrinter::DevicePixel);
  int left = static_cast<int>(paper.left() - page.left());
  int top = static_cast<int>(paper.top() - page.top());
  return Bounds(left, top, static_cast<int>(paper.width()), static_cast<int>(paper.height()));
}

void TPrinter::BeginDoc() {
  if (Printing()) throw EPrinter("Printing in progress");
  // A job into a file needs no printer, so the list is only checked when no file is set.
  if (outputFile_.empty() && Printers().empty())
    throw EPrinter("There is no default printer currently selected");
  printer_->setDocName(ToQString(title_));
  printer_->setCreator(QStringLiteral("Quillion"));
  auto painter = std::make_unique<QPainter>();
  if (!painter->begin(printer_.get())) throw EPrinter("Printer selected is not valid");
  // Set only after the painter has begun; a failed begin throws above and leaves no canvas behind.
  canvas_ = std::make_unique<PrinterCanvas>(printer_.get(), std::move(painter));
  aborted_ = false;
  pageNumber_ = 1;
}

void TPrinter::NewPage() {
  if (!Printing()) throw EPrinter("Printer is not currently printing");
  printer_->newPage();
  ++pageNumber_;
}

void TPrinter::EndDoc() {
  if (!Printing()) throw EPrinter("Printer is not currently printing");
  canvas_->Painter()->end();
  canvas_.reset();
}

void TPrinter::Abort() {
  if (!Printing()) return;
  // The abort comes before the painter ends, because ending it would complete the job normally.
  printer_->abort();
  canvas_->Painter()->end();
  canvas_.reset();
  // Stays true until the next BeginDoc clears it.
  aborted_ = true;
}

TCanvas& TPrinter::Canvas() {
  if (!Printing()) throw EPrinter("Printer is not currently printing");
  return *canvas_;
}

namespace {
TPrinter* programPrinter = nullptr;
}  // namespace

// Created on first use and kept until FreePrinter, which leaves earlier references dangling; a
// later call creates a new printer with default settings.
TPrinter& Printer() {
  if (!programPrinter) programPrinter = new TPrinter;
  return *programPrinter;
}

void FreePrinter() {
  delete programPrinter;
  programPrinter = nullptr;
}

struct TJobPaper::Saved {
  QPrinter* Printer;
  QPageLayout Layout;
  bool FullPage;
};

// Notes the layout and full-page mode before changing the size. ExactMatch keeps the given
// millimetres from being snapped to a nearby standard size.
TJobPaper::TJobPaper(TPrinter& printer, double widthMm, double heightMm)
    : saved_(new Saved{printer.QtPrinter(), printer.QtPrinter()->pageLayout(), printer.QtPrinter()->fullPage()}) {
  saved_->Printer->setPageSize(
      QPageSize(QSizeF(widthMm, heightMm), QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
}

TJobPaper::~TJobPaper() {
  saved_->Printer->setFullPage(saved_->FullPage);
  // The layout goes back last and whole, so orientation and margins changed during the job are
  // undone along with the paper size.
  saved_->Printer->setPageLayout(saved_->Layout);
}

// Cancelling answers false and leaves the printer's output file as it was. Answering No to the
// replace question shows the dialog again with the same request, so the user's entries are kept.
bool ExecutePrintDialog(TPrintDialogRequest& request) {
  TPrinter& printer = Printer();
  request.OutputFile = printer.OutputFile();
  for (;;) {
    // Cleared each round, so that an answer from an earlier round cannot skip the question for a
    // newly chosen file.
    request.ReplaceAsked = false;
    if (!Prompts().PrintDialog(request)) return false;
    // The dialog offers the file printed to last: an existing file is
    // replaced only when the user says so, else the dialog comes again.
    // Asked once: a dialog that asked itself is not followed by this.
    if (request.OutputFile.empty() || request.ReplaceAsked || !FileExists(request.OutputFile)) break;
    if (MessageDlg("The file " + request.OutputFile + " already exists.\r\nDo you want to replace it?",
                   mtConfirmation, mbYesNo) == mrYes)
      break;
  }
  // Without this the file chosen in the dialog never reached the job, and
  // a machine without printers printed nothing at all.
  if (request.OutputFile != printer.OutputFile()) printer.SetOutputFile(request.OutputFile);
  return true;
}
