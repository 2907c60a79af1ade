// The preview printer: paginates a rich edit into page pictures recorded
// against the printer's resolution (so the preview breaks lines exactly
// where printing will), adds header, footer and page number to each page,
// shows the pages in the preview window and prints any range of them.
//
// Page geometry: every page picture is the physical sheet in printer
// pixels, origin at the sheet's top-left corner. The editor gets the whole
// sheet as its page rectangle and keeps its own margins inside it; printing
// draws each picture shifted by the printable area's offset, so printed and
// previewed text land on the same spot of the paper.
#ifndef QN_CONTROLS_UI_PREVPRINTER_H
#define QN_CONTROLS_UI_PREVPRINTER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/data/db.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphics.h"
#include "platform/ui/printer.h"

class TqnRichEdit;
class TPreviewForm;

enum TDrawStyle { dsStandard, dsOwnerDrawFixed, dsOwnerDrawVariable };
enum TPrintPageNumber { pnBottom, pnTop, pnNone };
enum TUnits { unInches, unCentimeters };
enum TZoomOption { zoFitToPage, zoFitToWidth, zoTwoPages, zoCustom };

// Replaces "%d" by the number and "%%" by "%"; anything else stays as
// typed, so a page number text from the user can never misread its
// arguments.
std::string FormatPageNumber(const std::string& text, int number);

class TTextOptions : public TPersistent {
 public:
  TTextOptions();
  std::string ClassName() const override { return "TTextOptions"; }
  // Assigning whole options is not supported: it only beeps.
  void Assign(TPersistent* source) override;

  TDrawStyle DrawStyle = dsStandard;
  double MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
  TFont BodyFont, HeaderFont, FooterFont, PageNumFont;
  std::string Header, Footer;
  double HeaderMargin = 0.5;   // header top from the page's top edge
  double FooterMargin = 0.75;  // footer top from the page's bottom edge
  TAlignment HeaderAlign = taCenter, FooterAlign = taCenter;
  TPrintPageNumber PrintPageNumber = pnBottom;
  TAlignment PageNumAlign = taRightJustify;
  std::string PageNumText = "Page %d";

  void SetBodyFont(const TFont& f) { BodyFont.Assign(f); }
  void SetHeaderFont(const TFont& f) { HeaderFont.Assign(f); }
  void SetFooterFont(const TFont& f) { FooterFont.Assign(f); }
  void SetPageNumFont(const TFont& f) { PageNumFont.Assign(f); }
};

// Status types: 0 paginating, 1 printing, 2 pagination done, 3 job done.
using TStatusEvent =
    std::function<void(TObject* Sender, const std::string& StatMsg, int PageNum, int StatusType)>;

class TPreviewPrinter : public TComponent {
 public:
  explicit TPreviewPrinter(TComponent* owner = nullptr);
  ~TPreviewPrinter() override;
  std::string ClassName() const override { return "TPreviewPrinter"; }

  TPrinterOrientation Orientation = poPortrait;
  std::string Title;
  TTextOptions& TextOptions() { return textOptions_; }
  TUnits Units() const { return units_; }
  void SetUnits(TUnits units);
  double UnitFactor() const { return factor_; }
  bool ShowGrid = false;
  TZoomOption ZoomOption = zoFitToPage;
  int ZoomVal = 100;
  TStatusEvent OnStatus;

  int UnitsToPixelsX(double v) const;
  int UnitsToPixelsY(double v) const;
  double PixelsToUnits(int p) const;

  void ClearPages();
  void BeginDoc();
  void NewPage();
  void EndDoc();
  // The current page's canvas. REQUIRES: a document is open.
  TCanvas& Canvas();
  int PageCount() const { return static_cast<int>(pages_.size()); }
  const TMetafile& Pages(int index) const { return *pages_.at(static_cast<size_t>(index)); }
  // The editor position each page of the last LoadRichEdit begins with.
  const std::vector<int>& PageStarts() const { return pageStarts_; }

  void TextOutAligned(int y, TAlignment alignment, const TFont* font, const std::string& text);
  void PrintHeaderFooter(int page);
  // Paginates the editor's whole text. The editor's margins apply inside
  // the sheet; an error (margins leaving no room) is passed on once the
  // document is closed and the cursor restored.
  void LoadRichEdit(TqnRichEdit& editor);

  // The preview window (not shown); the caller owns it.
  std::unique_ptr<TPreviewForm> CreatePreviewForm();
  void Preview();
  // The print dialog, then the chosen pages once per copy, each copy its
  // own job. True when the dialog was confirmed.
  bool Print();
  void PrintPages(int first, int last);

  // Device metrics of the pages: resolution, sheet size in device pixels
  // and the printable area's offset on the sheet.
  int PixelsPerInchX() const { return ppiX_; }
  int PixelsPerInchY() const { return ppiY_; }
  int PageWidth() const { return pageWidth_; }
  int PageHeight() const { return pageHeight_; }
  int OffsetX() const { return offsetX_; }
  int OffsetY() const { return offsetY_; }

 private:
  void ReadPrinterMetrics(TPrinter& printer);
  void ReadScreenMetrics();
  void Status(const std::string& message, int page, int type);

  TTextOptions textOptions_;
  TUnits units_ = unInches;
  double factor_ = 1.0;
  std::vector<std::unique_ptr<TMetafile>> pages_;
  std::unique_ptr<TMetafileCanvas> canvas_;
  std::vector<int> pageStarts_;
  bool pageUsed_ = false;
  bool docOpen_ = false;
  int ppiX_ = 96, ppiY_ = 96;
  int pageWidth_ = 816, pageHeight_ = 1056;
  int offsetX_ = 0, offsetY_ = 0;
};

#endif  // QN_CONTROLS_UI_PREVPRINTER_H
