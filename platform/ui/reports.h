// Banded reports: a page layout (paper by name or custom millimetres, four
// margins, orientation) and bands printed down the page. A page header
// opens every page (the first one too when asked); a detail band prints
// once per record of its dataset; a sub-detail prints once per record of
// its own dataset (a detail table following its master), after its group
// header, and prints nothing at all when its dataset is empty or closed.
// A band never splits: one that does not fit on the rest of the page
// starts a new page. Items sit in their bands at millimetre positions:
// labels, field texts (with a display mask, an alignment and word wrap, a
// wrapped text growing its band) and the page number after a text. An
// item's OnPrint may change the text it is about to print.
//
// Prepare lays the pages out into recorded pages at the printer's
// resolution; Print replays them on the printer (a PDF file in tests).
#ifndef QN_PLATFORM_UI_REPORTS_H
#define QN_PLATFORM_UI_REPORTS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/db.h"
#include "platform/ui/canvas.h"
#include "platform/ui/printer.h"

enum TQRItemKind { qikLabel, qikDBText, qikPageNumber };

class TQRItem {
 public:
  TQRItemKind Kind = qikLabel;
  std::string Caption;      // label text, or the page number's text
  TField* Field = nullptr;  // field texts
  std::string Mask;         // display mask of a date or time ("hh:mm AM/PM")
  TAlignment Alignment = taLeftJustify;
  bool WordWrap = false;
  double Left = 0, Top = 0, Width = 40;  // millimetres within the band
  TFont Font;
  // Called with the text about to print; may change it.
  std::function<void(TQRItem* Sender, std::string& Value)> OnPrint;

  // The text the item prints now (before OnPrint).
  std::string Text(int pageNumber) const;
};

enum TQRBandKind { rbPageHeader, rbGroupHeader, rbDetail, rbSubDetail };

class TQRBand {
 public:
  TQRBand(TQRBandKind kind, double height) : Kind(kind), Height(height) {}
  TQRItem& Add(TQRItemKind kind, double left, double top, double width, const std::string& caption = {},
               TField* field = nullptr);
  TQRBandKind Kind;
  double Height;  // millimetres; wrapped texts may make it taller
  std::vector<std::unique_ptr<TQRItem>> Items;
  // Sub-details: the records printed; a group header printed before them.
  TDataSet* DataSet = nullptr;
  TQRBand* Header = nullptr;
};

class TQuickRep {
 public:
  TQuickRep();
  ~TQuickRep();
  TQuickRep(const TQuickRep&) = delete;
  TQuickRep& operator=(const TQuickRep&) = delete;

  // Page layout. A paper name ("Letter", "A4") or a custom size.
  void SetPaperName(const std::string& name);
  void SetCustomPaper(double widthMm, double heightMm);
  double PaperWidth() const { return paperWidth_; }
  double PaperHeight() const { return paperHeight_; }
  double LeftMargin = 10, TopMargin = 10, RightMargin = 10, BottomMargin = 10;
  TPrinterOrientation Orientation = poPortrait;
  bool PageHeaderOnFirstPage = true;
  // Nothing at all is printed when the detail dataset is empty.
  bool PrintIfEmpty = true;
  // Shows a small "Printing page n" window while the pages are laid out;
  // OnProgress hears of each page as well.
  bool ShowProgress = false;
  std::function<void(int page)> OnProgress;

  // Bands: one page header, one detail (on DataSet, or printed once
  // without one) and its sub-details in order.
  TQRBand& PageHeader(double height);
  TQRBand& Detail(double height, TDataSet* dataSet);
  TQRBand& GroupHeader(double height);
  TQRBand& SubDetail(double height, TDataSet* dataSet, TQRBand* header = nullptr);

  // Lays the pages out at resolution pixels per inch.
  void Prepare(int resolution);
  int PageCount() const { return static_cast<int>(pages_.size()); }
  const TMetafile& Page(int index) const { return *pages_.at(static_cast<size_t>(index)); }
  // Prepares at the printer's resolution and prints on printer, titled.
  void Print(TPrinter& printer, const std::string& title);

 private:
  class Layout;
  double paperWidth_ = 215.9, paperHeight_ = 279.4;
  std::unique_ptr<TQRBand> pageHeader_;
  std::unique_ptr<TQRBand> detail_;
  std::vector<std::unique_ptr<TQRBand>> groupHeaders_;
  std::vector<std::unique_ptr<TQRBand>> subDetails_;
  std::vector<std::unique_ptr<TMetafile>> pages_;
};

#endif  // QN_PLATFORM_UI_REPORTS_H
