// The fax printer: prints the pages of a QFX file on the program's printer,
// each page decoded by its own unpacker, optionally fitted to the paper,
// between a header and a footer line whose captions may hold macros ($D
// date, $F file name, $N page count, $P page number, $T time); one page a
// sheet, or four (portrait) or two (landscape) with MultiPage. Progress
// goes to events and an optional status display; each run is written to a
// print log ("FAXPRINT.LOG").
#ifndef QN_FAX_UI_QC_FAX_PRINTER_H
#define QN_FAX_UI_QC_FAX_PRINTER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fax/qc_fax_converter.h"
#include "platform/core/classes.h"
#include "platform/ui/geometry.h"
#include "platform/ui/graphics.h"

class TCanvas;
class TQcCustomFaxPrinter;

enum TFaxPrintScale { psNone, psFitToPage };
// Log events: 0 started, 1 finished, 2 aborted, 3 failed.
enum TFaxPLCode { lcStart, lcFinish, lcAborted, lcFailed };
// Progress: 0 idle, 1 page decoded, 2 printing the page, 3 page printed, 4
// decoding the page.
enum TFaxPrintProgress { ppIdle, ppComposing, ppRendering, ppSubmitting, ppConverting };

using TFaxPrnNextPageEvent = std::function<void(TObject* Sender, uint16_t CP, uint16_t TP)>;
using TFaxPLEvent = std::function<void(TObject* Sender, TFaxPLCode FaxPLCode)>;
using TFaxPrintStatusEvent = std::function<void(TObject* Sender, TFaxPrintProgress StatusCode)>;

class TQcCustomFaxPrinterMargin : public TPersistent {
 public:
  std::string ClassName() const override { return "TQcCustomFaxPrinterMargin"; }
  void Assign(TPersistent* source) override;
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value) { caption_ = value; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value) { enabled_ = value; }
  TFont& Font() { return font_; }
  void SetFont(const TFont& value) { font_.Assign(value); }
  int TextHeight() const { return textHeight_; }
  void SetTextHeight(int value) { textHeight_ = value; }

 private:
  std::string caption_;
  bool enabled_ = false;
  TFont font_;
  int textHeight_ = 0;
};

class TQcFaxPrinterMargin : public TQcCustomFaxPrinterMargin {
 public:
  std::string ClassName() const override { return "TQcFaxPrinterMargin"; }
};

class TQcCustomFaxPrinterLog : public TComponent {
 public:
  explicit TQcCustomFaxPrinterLog(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TQcCustomFaxPrinterLog"; }
  const std::string& LogFileName() const { return logFileName_; }
  void SetLogFileName(const std::string& value) { logFileName_ = value; }
  TQcCustomFaxPrinter* FaxPrinter = nullptr;
  // Appends the line of a log event (creating the file); raises the file
  // error otherwise.
  virtual void UpdateLog(TFaxPLCode code);

 private:
  std::string logFileName_ = "FAXPRINT.LOG";
};

class TQcFaxPrinterLog : public TQcCustomFaxPrinterLog {
 public:
  using TQcCustomFaxPrinterLog::TQcCustomFaxPrinterLog;
  std::string ClassName() const override { return "TQcFaxPrinterLog"; }
};

// A progress display: a concrete display supplies the three operations.
class TQcAbstractFaxPrinterStatus : public TComponent {
 public:
  explicit TQcAbstractFaxPrinterStatus(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TQcAbstractFaxPrinterStatus"; }
  TQcCustomFaxPrinter* FaxPrinter = nullptr;
  bool Visible = false;
  bool Ctl3D = true;
  TPoint Position{0, 0};
  // first: printing starts; last: printing ends.
  virtual void UpdateDisplay(bool first, bool last) = 0;
  virtual void CreateDisplay() = 0;
  virtual void DestroyDisplay() = 0;
};

class TQcCustomFaxPrinter : public TComponent {
 public:
  explicit TQcCustomFaxPrinter(TComponent* owner);
  ~TQcCustomFaxPrinter() override;
  std::string ClassName() const override { return "TQcCustomFaxPrinter"; }
  void Notification(TComponent* component, TOperation operation) override;

  // Prints from FirstPage to LastPage; nothing for a fax without pages.
  void PrintFax();

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value) { caption_ = value; }
  TQcFaxPrinterMargin& FaxHeader() { return header_; }
  TQcFaxPrinterMargin& FaxFooter() { return footer_; }
  TQcCustomFaxPrinterLog* FaxPrinterLog() const { return log_; }
  void SetFaxPrinterLog(TQcCustomFaxPrinterLog* value);
  const std::string& FileName() const { return fileName_; }
  // Reads the page count and page 1's flags; the range becomes all pages.
  void SetFileName(const std::string& value);
  bool MultiPage() const { return multiPage_; }
  void SetMultiPage(bool value) { multiPage_ = value; }
  TFaxPrintScale PrintScale() const { return printScale_; }
  void SetPrintScale(TFaxPrintScale value) { printScale_ = value; }
  TQcAbstractFaxPrinterStatus* StatusDisplay() const { return status_; }
  void SetStatusDisplay(TQcAbstractFaxPrinterStatus* value);

  int32_t PageCount() const { return pageCount_; }
  int32_t CurrentPage() const { return currentPage_; }
  int32_t FirstPage() const { return firstPage_; }
  int32_t LastPage() const { return lastPage_; }
  TFaxPrintProgress LastProgress() const { return progress_; }
  // Page 1's flags of the fax set by FileName.
  bool IsHighResolution() const { return highRes_; }
  bool IsWide() const { return wide_; }

  // The caption with its macros replaced (page n).
  std::string ExpandMacros(const std::string& text) const;
  // The size a page bitmap is drawn at inside rect.
  TPoint PrintSize(const TRect& rect, int32_t width, int32_t height) const;

  TFaxPrnNextPageEvent OnNextPage;
  TFaxPLEvent OnFaxPrintLog;
  TFaxPrintStatusEvent OnFaxPrintStatus;

 private:
  void SetProgress(TFaxPrintProgress code);
  void LogEvent(TFaxPLCode code);
  void PrintMargin(TCanvas& canvas, TQcFaxPrinterMargin& margin, TRect& rect, bool top);

  std::string caption_ = "Quillion Fax Printer";
  TQcFaxPrinterMargin header_;
  TQcFaxPrinterMargin footer_;
  TQcCustomFaxPrinterLog* log_ = nullptr;
  TQcAbstractFaxPrinterStatus* status_ = nullptr;
  std::string fileName_;
  bool multiPage_ = false;
  TFaxPrintScale printScale_ = psFitToPage;
  int32_t pageCount_ = 0;
  int32_t currentPage_ = 0;
  int32_t firstPage_ = 0;
  int32_t lastPage_ = 0;
  bool highRes_ = false;
  bool wide_ = false;
  TFaxPrintProgress progress_ = ppIdle;
  TQcFaxUnpacker* unpacker_ = nullptr;
};

class TQcFaxPrinter : public TQcCustomFaxPrinter {
 public:
  using TQcCustomFaxPrinter::TQcCustomFaxPrinter;
  std::string ClassName() const override { return "TQcFaxPrinter"; }
};

#endif  // QN_FAX_UI_QC_FAX_PRINTER_H
