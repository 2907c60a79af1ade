/*
 * Lays a report out into recorded pages and replays them on a printer. Print sets up the sheet and
 * calls Prepare, which walks the master dataset and, for each of its records, the sub-detail
 * datasets, handing one band at a time to a Layout. The Layout lives for one run: it keeps the
 * vertical cursor, opens pages and appends them to the report's pages_, where they stay until the
 * next Prepare. Band positions are millimetres and become whole pixels only during a run, so
 * recorded pages suit just the resolution they were prepared for.
 */
#include "platform/ui/reports.h"

#include <QLabel>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <algorithm>
#include <cmath>

#include "platform/core/datetime.h"

namespace {

// Rounds to the nearest pixel: 10 mm at 300 pixels per inch is 118.11, so 118.
int ToPixels(double mm, int resolution) { return static_cast<int>(std::lround(mm * resolution / 25.4)); }

// The "Printing page n" window of a layout that asks for it, shown for the
// length of the layout run. The run does not return to the event loop, so
// each new page number is painted at once.
class TReportProgress {
 public:
  TReportProgress() {
    window_.setObjectName("QRProgress");
    window_.setWindowTitle("Printing");
    window_.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint);
    label_ = new QLabel(&window_);
    label_->setObjectName("QRProgressLabel");
    label_->setAlignment(Qt::AlignCenter);
    label_->setMinimumSize(220, 60);
    window_.resize(240, 80);
    label_->setGeometry(10, 10, 220, 60);
    window_.show();
  }
  void Page(int page) {
    label_->setText(QString("Printing page %1").arg(page));
    window_.repaint();
  }

 private:
  QWidget window_;
  // Belongs to window_, its Qt parent, which deletes it.
  QLabel* label_;
};

}  // namespace

std::string TQRItem::Text(int pageNumber) const {
  switch (Kind) {
    case qikLabel: return Caption;
    case qikPageNumber: {
      std::string text = Caption;
      // "Page" on page 3 gives "Page 3", an empty caption just "3"; a caption already ending in a
      // blank gets no second one.
      if (!text.empty() && text.back() != ' ') text += ' ';
      return text + std::to_string(pageNumber);
    }
    case qikDBText:
      if (Field == nullptr || Field->DataSet() == nullptr || !Field->DataSet()->Active()) return std::string();
      // The mask serves only date and time fields that hold a value; null ones and other types
      // take the field's own display text.
      if (!Mask.empty() && !Field->IsNull() &&
          (Field->DataType() == ftDate || Field->DataType() == ftTime || Field->DataType() == ftDateTime))
        return FormatDateTime(Mask, Field->AsDateTime());
      return Field->DisplayText();
  }
  return std::string();
}

// The reference stays good while more items are added, because Items holds pointers and not the
// items themselves.
TQRItem& TQRBand::Add(TQRItemKind kind, double left, double top, double width, const std::string& caption,
                      TField* field) {
  auto item = std::make_unique<TQRItem>();
  item->Kind = kind;
  item->Left = left;
  item->Top = top;
  item->Width = width;
  item->Caption = caption;
  item->Field = field;
  item->Font.SetName("Arial");
  item->Font.SetSize(10);
  Items.push_back(std::move(item));
  return *Items.back();
}

// One layout run: a cursor down the current page, a new page when a band
// does not fit.
class TQuickRep::Layout {
 public:
  Layout(TQuickRep& report, int resolution) : r_(report), dpi_(resolution) {
    if (r_.ShowProgress) progress_ = std::make_unique<TReportProgress>();
    // paperWidth_ and paperHeight_ describe the upright sheet; landscape swaps them here, so 215.9
    // by 279.4 mm is laid out 279.4 mm wide.
    bool landscape = r_.Orientation == poLandscape;
    double w = landscape ? r_.paperHeight_ : r_.paperWidth_;
    double h = landscape ? r_.paperWidth_ : r_.paperHeight_;
    width_ = ToPixels(w, dpi_);
    height_ = ToPixels(h, dpi_);
    top_ = ToPixels(r_.TopMargin, dpi_);
    bottom_ = height_ - ToPixels(r_.BottomMargin, dpi_);
    left_ = ToPixels(r_.LeftMargin, dpi_);
  }
  ~Layout() { canvas_.reset(); }

  void Band(TQRBand& band) {
    if (canvas_ == nullptr) NewPage();
    int h = Measure(band);
    // The second test keeps a band taller than the page from asking for a new page in vain:
    // directly below the header it is drawn anyway, past the bottom margin.
    if (y_ + h > bottom_ && y_ > pageStart_) {
      NewPage();
      // The new page number, or a text OnPrint changes, can alter the height, so the earlier
      // measure no longer counts.
      h = Measure(band);
    }
    Draw(band, y_);
    y_ += h;
  }
  void NewPage() {
    // The canvas draws into the last metafile of pages_, so the old one is closed before the next
    // page's canvas opens.
    canvas_.reset();
    r_.pages_.push_back(std::make_unique<TMetafile>());
    canvas_ = std::make_unique<TMetafileCanvas>(*r_.pages_.back(), width_, height_, dpi_);
    canvas_->Brush().SetColor(clWhite);
    canvas_->FillRect(Rect(0, 0, width_, height_));
    canvas_->Brush().SetStyle(bsClear);
    // Counted before the header is measured, so that a page number in the header is the new
    // page's.
    ++page_;
    if (progress_) progress_->Page(page_);
    if (r_.ShowProgress && r_.OnProgress) r_.OnProgress(page_);
    y_ = top_;
    TQRBand* header = r_.pageHeader_.get();
    if (header != nullptr && (page_ > 1 || r_.PageHeaderOnFirstPage)) {
      int h = Measure(*header);
      Draw(*header, y_);
      y_ += h;
    }
    pageStart_ = y_;
  }
  void Finish() { canvas_.reset(); }

 private:
  // Runs for measuring and again for drawing, so OnPrint is called at least twice for each printed
  // item; a handler that counts its calls would count too many.
  std::string TextOf(TQRItem& item) {
    std::string text = item.Text(page_);
    if (item.OnPrint) item.OnPrint(&item, text);
    return text;
  }
  TRect ItemRect(const TQRItem& item, int top) const {
    int x = left_ + ToPixels(item.Left, dpi_);
    int y = top + ToPixels(item.Top, dpi_);
    return Rect(x, y, x + ToPixels(item.Width, dpi_), y + 1);
  }
  unsigned Flags(const TQRItem& item) const {
    unsigned flags = DT_NOPREFIX;
    flags |= item.Alignment == taRightJustify ? DT_RIGHT : item.Alignment == taCenter ? DT_CENTER : DT_LEFT;
    flags |= item.WordWrap ? DT_WORDBREAK : DT_SINGLELINE;
    return flags;
  }
  // The band's height is its own or the lowest item's bottom, whichever is greater. At 300 pixels
  // per inch a 5 mm band is 59 pixels; an item 1 mm down (12) with 100 pixels of wrapped text
  // makes it 112.
  int Measure(TQRBand& band) {
    int height = ToPixels(band.Height, dpi_);
    for (auto& item : band.Items) {
      canvas_->Font().Assign(item->Font);
      TRect r = ItemRect(*item, 0);
      std::string text = TextOf(*item);
      // An empty text is measured as a blank, so its line still takes up height.
      canvas_->DrawText(text.empty() ? std::string(" ") : text, r, Flags(*item) | DT_CALCRECT);
      height = std::max(height, r.Bottom);
    }
    return height;
  }
  void Draw(TQRBand& band, int top) {
    for (auto& item : band.Items) {
      canvas_->Font().Assign(item->Font);
      std::string text = TextOf(*item);
      TRect r = ItemRect(*item, top);
      // The calculation works on a copy, as it may change the width too; r keeps the item's full
      // width, which right and centred texts align to.
      TRect need = r;
      canvas_->DrawText(text.empty() ? std::string(" ") : text, need, Flags(*item) | DT_CALCRECT);
      r.Bottom = r.Top + (need.Bottom - need.Top);
      canvas_->DrawText(text, r, Flags(*item) | DT_NOCLIP);
    }
  }

  TQuickRep& r_;
  int dpi_;
  int width_, height_, top_, bottom_, left_;
  int y_ = 0, pageStart_ = 0, page_ = 0;
  std::unique_ptr<TMetafileCanvas> canvas_;
  std::unique_ptr<TReportProgress> progress_;
};

TQuickRep::TQuickRep() = default;
TQuickRep::~TQuickRep() = default;

void TQuickRep::SetPaperName(const std::string& name) {
  // Names match exactly; any other name, "a4" included, gives Letter.
  QPageSize size = name == "A4" ? QPageSize(QPageSize::A4) : name == "Legal" ? QPageSize(QPageSize::Legal)
                                                                             : QPageSize(QPageSize::Letter);
  QSizeF mm = size.size(QPageSize::Millimeter);
  paperWidth_ = mm.width();
  paperHeight_ = mm.height();
}

void TQuickRep::SetCustomPaper(double widthMm, double heightMm) {
  paperWidth_ = widthMm;
  paperHeight_ = heightMm;
}

TQRBand& TQuickRep::PageHeader(double height) {
  // A second call replaces the band, and references to the former one dangle; Detail does the
  // same.
  pageHeader_ = std::make_unique<TQRBand>(rbPageHeader, height);
  return *pageHeader_;
}

TQRBand& TQuickRep::Detail(double height, TDataSet* dataSet) {
  detail_ = std::make_unique<TQRBand>(rbDetail, height);
  detail_->DataSet = dataSet;
  return *detail_;
}

TQRBand& TQuickRep::GroupHeader(double height) {
  // Prints only through a sub-detail that names it as its header.
  groupHeaders_.push_back(std::make_unique<TQRBand>(rbGroupHeader, height));
  return *groupHeaders_.back();
}

TQRBand& TQuickRep::SubDetail(double height, TDataSet* dataSet, TQRBand* header) {
  subDetails_.push_back(std::make_unique<TQRBand>(rbSubDetail, height));
  subDetails_.back()->DataSet = dataSet;
  subDetails_.back()->Header = header;
  return *subDetails_.back();
}

void TQuickRep::Prepare(int resolution) {
  pages_.clear();
  TDataSet* master = detail_ != nullptr ? detail_->DataSet : nullptr;
  bool empty = master != nullptr && (!master->Active() || master->IsEmpty());
  // Leaves no pages at all, so PageCount is 0; with PrintIfEmpty the run goes on and yields one
  // page, holding at most the page header.
  if (empty && !PrintIfEmpty) return;
  Layout layout(*this, resolution);
  layout.NewPage();
  auto subDetails = [&] {
    for (auto& sub : subDetails_) {
      TDataSet* ds = sub->DataSet;
      // Skipped before the header is printed, so no group header stands without records.
      if (ds == nullptr || !ds->Active() || ds->IsEmpty()) continue;
      if (sub->Header != nullptr) layout.Band(*sub->Header);
      for (ds->First(); !ds->Eof(); ds->Next()) layout.Band(*sub);
    }
  };
  if (master == nullptr) {
    if (detail_ != nullptr) layout.Band(*detail_);
    subDetails();
  } else if (!empty) {
    for (master->First(); !master->Eof(); master->Next()) {
      layout.Band(*detail_);
      subDetails();
    }
  }
  layout.Finish();
}

void TQuickRep::Print(TPrinter& printer, const std::string& title) {
  // The report's paper is this job's only: the printer goes back to its
  // own page layout afterwards, so that the next document printed (a
  // letter from the word processor) is not on the report's paper.
  QPrinter* q = printer.QtPrinter();
  const TJobPaper paper(printer, paperWidth_, paperHeight_);
  q->setPageOrientation(Orientation == poLandscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  q->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
  // With full page and no printer margins, the report's own margins count from the sheet's edge.
  q->setFullPage(true);
  Prepare(printer.PixelsPerInchX());
  // Returns before BeginDoc, so an empty report starts no print job.
  if (pages_.empty()) return;
  printer.SetTitle(title);
  printer.BeginDoc();
  try {
    for (size_t n = 0; n < pages_.size(); ++n) {
      if (n > 0) printer.NewPage();
      const TMetafile& page = *pages_[n];
      TRect paper = printer.PaperRect();
      // Drawn at the recorded size, not fitted to the sheet: the pages were prepared at this
      // printer's resolution.
      printer.Canvas().StretchDraw(Bounds(paper.Left, paper.Top, page.Width(), page.Height()), page);
    }
  } catch (...) {
    printer.Abort();
    throw;
  }
  printer.EndDoc();
}
