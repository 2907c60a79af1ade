// The printer: the installed printers, the chosen one's resolution, page
// and printable rectangles, and the print job (BeginDoc, NewPage, EndDoc)
// with its canvas. Coordinates on the canvas are printer pixels with the
// origin at the top-left corner of the printable area. A printer can be
// sent to a PDF file instead (print to file, and the tests).
#ifndef QN_PLATFORM_UI_PRINTER_H
#define QN_PLATFORM_UI_PRINTER_H

#include <memory>
#include <string>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/ui/canvas.h"

class QPrinter;

QN_DECLARE_EXCEPTION(EPrinter, Exception);

enum TPrinterOrientation { poPortrait, poLandscape };

class TPrinter {
 public:
  TPrinter();
  ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  // The installed printers' names; PrinterIndex -1 is the default printer.
  std::vector<std::string> Printers() const;
  int PrinterIndex() const { return printerIndex_; }
  void SetPrinterIndex(int index);
  // Prints into this PDF file instead of a printer; an empty path prints on
  // the chosen printer again.
  void SetOutputFile(const std::string& path);
  const std::string& OutputFile() const { return outputFile_; }

  // The job's name in the print queue (and the PDF's title).
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title) { title_ = title; }
  TPrinterOrientation Orientation() const;
  void SetOrientation(TPrinterOrientation orientation);
  int Copies() const;
  void SetCopies(int copies);

  int PixelsPerInchX() const;
  int PixelsPerInchY() const;
  // The printable area in printer pixels.
  int PageWidth() const;
  int PageHeight() const;
  TRect PageRect() const { return Rect(0, 0, PageWidth(), PageHeight()); }
  // The whole sheet relative to the printable area's origin (its left and
  // top are zero or negative).
  TRect PaperRect() const;

  // Starts the job on page 1. Raises EPrinter when already printing or when
  // the printer cannot be opened.
  void BeginDoc();
  // Ends the page and starts the next. REQUIRES: Printing().
  void NewPage();
  void EndDoc();
  // Ends the job, dropping what was not yet printed.
  void Abort();
  bool Printing() const { return canvas_ != nullptr; }
  bool Aborted() const { return aborted_; }
  int PageNumber() const { return pageNumber_; }
  // The canvas of the current page. Raises EPrinter when not printing.
  TCanvas& Canvas();

  QPrinter* QtPrinter() { return printer_.get(); }

 private:
  class PrinterCanvas;
  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<PrinterCanvas> canvas_;
  std::string title_;
  std::string outputFile_;
  int printerIndex_ = -1;
  int pageNumber_ = 0;
  bool aborted_ = false;
};

// Puts the printer on a paper of its own for one job (width and height in
// millimetres, portrait) and back on its own page layout when it ends, so
// that the next document printed is not on the job's paper.
class TJobPaper {
 public:
  TJobPaper(TPrinter& printer, double widthMm, double heightMm);
  ~TJobPaper();
  TJobPaper(const TJobPaper&) = delete;
  TJobPaper& operator=(const TJobPaper&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// US Letter, the paper of the program's reports.
inline constexpr double kLetterWidthMm = 215.9, kLetterHeightMm = 279.4;

// The program's printer, made on first use and freed with the application.
TPrinter& Printer();
void FreePrinter();

struct TPrintDialogRequest;

// The print dialog for the program's printer. On a confirmation the
// printer prints where the user chose: into the PDF file the dialog names
// ("print to file", request.OutputFile), else on the chosen printer (CUPS
// through Qt). Every command that prints asks through here, then prints on
// Printer() (BeginDoc ... EndDoc, or a report's Print). A PDF file that
// exists already is replaced only after the user agreed (else the dialog
// comes again). False when the user cancelled; nothing is changed then.
bool ExecutePrintDialog(TPrintDialogRequest& request);

#endif  // QN_PLATFORM_UI_PRINTER_H
