/*
 * Prints a range of fax pages as one printer job, with a margin line above and below each page,
 * and reports progress and log events on the way. SetFileName must come before PrintFax, since it
 * reads the page count and sets the range. For each page PrintFax unpacks a bitmap, picks its part
 * of the sheet, lets PrintMargin cut the header and footer off that rectangle and draws the bitmap
 * in the rest. Events are pumped between the steps, so the job can end in the middle of the loop.
 * The printer and its log or status display point at each other, and the setters keep both ends in
 * step.
 */
#include "fax/ui/qc_fax_printer.h"

#include <QImage>
#include <algorithm>
#include <cctype>

#include "fax/qc_errors.h"
#include "fax/ui/mono_image.h"
#include "platform/core/datetime.h"
#include "platform/core/event_pump.h"
#include "platform/core/files.h"
#include "platform/ui/canvas.h"
#include "platform/ui/printer.h"

namespace {

void ProcessMessages() { EventPump().ProcessMessages(); }

// Height of a normal page's bitmap that fills the printable height when
// fitted: the rows of an A4 page at fine resolution, squared up.
constexpr int64_t kFitRowsStandard = 2156;
constexpr int64_t kFitRowsWide = 1728;

// Rounds to the nearest whole number for values that are not negative: 7 / 2 gives (7 + 1) / 2 =
// 4. A zero divisor gives 0.
int64_t DivideRounded(int64_t a, int64_t b) { return b == 0 ? 0 : (a + b / 2) / b; }

}  // namespace

// ---- margin ----

void TQcCustomFaxPrinterMargin::Assign(TPersistent* source) {
  // The measured text height is not copied, because PrintMargin sets it anew at each use. A source
  // of another type is left to the base class.
  if (auto* other = dynamic_cast<TQcCustomFaxPrinterMargin*>(source)) {
    caption_ = other->caption_;
    enabled_ = other->enabled_;
    font_.Assign(other->font_);
    return;
  }
  TPersistent::Assign(source);
}

// ---- log ----

void TQcCustomFaxPrinterLog::UpdateLog(TFaxPLCode code) {
  if (logFileName_.empty() || FaxPrinter == nullptr) return;
  // Indexed by the log code, so the texts must stay in the order of TFaxPLCode.
  static const char* const kWhat[] = {" started at ", " finished at ", " aborted at ", " failed at "};
  std::string line = "Printing " + FaxPrinter->FileName() + kWhat[code] + DateTimeToStr(Now()) + "\r\n";
  // A blank line follows every entry but the start, which sets the runs apart.
  if (code != lcStart) line += "\r\n";
  OSFile file;
  FileOpenOptions options;
  options.access = FileAccess::ReadWrite;
  options.create = FileCreate::OpenAlways;
  uint32_t error = file.Open(logFileName_, options);
  int64_t end = 0;
  // Moves to the end of the file, so earlier entries are kept.
  if (error == 0) error = file.Seek(0, 2, &end);
  size_t done = 0;
  if (error == 0) error = file.Write(line.data(), line.size(), &done);
  // A write that reports success but stores fewer bytes is treated as a full disk.
  if (error == 0 && done != line.size()) error = ERROR_DISK_FULL;
  if (error != 0) RaiseOnError(this, -static_cast<int32_t>(error));
}

// ---- printer ----

TQcCustomFaxPrinter::TQcCustomFaxPrinter(TComponent* owner) : TComponent(owner) {
  header_.SetCaption("FILE: $F");
  header_.SetEnabled(true);
  footer_.SetCaption("PAGE: $P of $N");
  footer_.SetEnabled(true);
  // Takes the first log and the first status display already among the owner's components; ones
  // added later are picked up in Notification.
  if (owner != nullptr) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      TComponent* c = owner->Components(i);
      if (log_ == nullptr)
        if (auto* log = dynamic_cast<TQcCustomFaxPrinterLog*>(c)) SetFaxPrinterLog(log);
      if (status_ == nullptr)
        if (auto* status = dynamic_cast<TQcAbstractFaxPrinterStatus*>(c)) SetStatusDisplay(status);
    }
  }
  // At design time there is no unpacker: SetFileName then keeps just the name, and PrintFax does
  // nothing.
  if (!IsDesigning()) unpacker_ = new TQcFaxUnpacker(nullptr);
}

TQcCustomFaxPrinter::~TQcCustomFaxPrinter() {
  delete unpacker_;
  // Passing null clears the log's pointer back to this printer, which would otherwise outlive it.
  // The next line does the same for the display.
  SetFaxPrinterLog(nullptr);
  SetStatusDisplay(nullptr);
}

// Unhooks the old log before hooking the new one, so that no log keeps a pointer to a printer that
// has dropped it. The free notification lets Notification clear log_ when the log is destroyed
// first.
void TQcCustomFaxPrinter::SetFaxPrinterLog(TQcCustomFaxPrinterLog* value) {
  if (log_ == value) return;
  if (log_ != nullptr) {
    log_->FaxPrinter = nullptr;
    RemoveFreeNotification(log_);
  }
  log_ = value;
  if (log_ != nullptr) {
    log_->FaxPrinter = static_cast<TQcCustomFaxPrinter*>(this);
    FreeNotification(log_);
  }
}

void TQcCustomFaxPrinter::SetStatusDisplay(TQcAbstractFaxPrinterStatus* value) {
  if (status_ == value) return;
  if (status_ != nullptr) {
    status_->FaxPrinter = nullptr;
    RemoveFreeNotification(status_);
  }
  status_ = value;
  if (status_ != nullptr) {
    status_->FaxPrinter = this;
    FreeNotification(status_);
  }
}

void TQcCustomFaxPrinter::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // A removed component may already be partly destroyed, so its pointer is compared and dropped
  // without using the object.
  if (operation == opRemove) {
    if (component == log_) log_ = nullptr;
    if (component == status_) status_ = nullptr;
  } else {
    if (log_ == nullptr)
      if (auto* log = dynamic_cast<TQcCustomFaxPrinterLog*>(component)) SetFaxPrinterLog(log);
    if (status_ == nullptr)
      if (auto* status = dynamic_cast<TQcAbstractFaxPrinterStatus*>(component)) SetStatusDisplay(status);
  }
}

void TQcCustomFaxPrinter::SetFileName(const std::string& value) {
  fileName_ = value;
  if (unpacker_ == nullptr) return;
  unpacker_->SetInFileName(value);
  pageCount_ = unpacker_->PageCount();
  // The flags are asked for only when there are pages; otherwise both are false and the range
  // becomes 0 to 0, which PrintFax refuses.
  highRes_ = pageCount_ > 0 && unpacker_->IsHighResolution();
  wide_ = pageCount_ > 0 && unpacker_->IsWide();
  firstPage_ = pageCount_ > 0 ? 1 : 0;
  lastPage_ = pageCount_;
}

// A macro runs from "$" to the next space or the end, and its first letter decides, in either
// case. On page 2 of 5, "PAGE: $P of $N" becomes "PAGE: 2 of 5". An unknown letter or a lone "$"
// is replaced by nothing.
std::string TQcCustomFaxPrinter::ExpandMacros(const std::string& text) const {
  std::string out = text;
  // The scan goes on after each inserted value, so a value holding "$"
  // (a file name) is never expanded again.
  size_t at = 0;
  while ((at = out.find('$', at)) != std::string::npos) {
    size_t end = out.find(' ', at);
    if (end == std::string::npos) end = out.size();
    std::string value;
    if (end > at + 1) {
      switch (std::toupper(static_cast<unsigned char>(out[at + 1]))) {
        case 'D': value = FormatDateTime("ddddd", Now()); break;
        case 'F': value = fileName_; break;
        case 'N': value = std::to_string(pageCount_); break;
        case 'P': value = std::to_string(currentPage_); break;
        case 'T': value = FormatDateTime("t", Now()); break;
        default: break;
      }
    }
    out.replace(at, end - at, value);
    at += value.size();
  }
  return out;
}

TPoint TQcCustomFaxPrinter::PrintSize(const TRect& rect, int32_t width, int32_t height) const {
  if (printScale_ == psNone) return {width, std::min(height, rect.Height())};
  // Fitting uses 85% of the width and scales the height by the page's rows. In a rectangle of 1600
  // by 2200, a page 1728 wide with 1078 rows gets 1360 by 1100.
  int64_t w = rect.Width() * 85 / 100;
  int64_t h = DivideRounded(int64_t{rect.Height()} * height, width <= 1728 ? kFitRowsStandard : kFitRowsWide);
  // A page longer than the fitting height would run past the rectangle,
  // the footer and the sheet: both sides shrink by the same factor.
  if (h > rect.Height() && h > 0) {
    // The width must be reduced first, while h still holds the unlimited height. In the same
    // rectangle, 4312 rows give h = 4400, so 1360 becomes 680 and the height 2200.
    w = w * rect.Height() / h;
    h = rect.Height();
  }
  return {static_cast<int>(w), static_cast<int>(h)};
}

// Events and display react to a change of code alone, but messages are pumped on every call, so a
// caller must expect the job to have ended on return.
void TQcCustomFaxPrinter::SetProgress(TFaxPrintProgress code) {
  if (code != progress_) {
    progress_ = code;
    if (OnFaxPrintStatus) OnFaxPrintStatus(this, code);
    if (status_ != nullptr && status_->Visible) {
      try {
        status_->UpdateDisplay(false, false);
      } catch (const std::exception&) {
        // The display's troubles never stop the print run.
      }
    }
  }
  ProcessMessages();
}

void TQcCustomFaxPrinter::LogEvent(TFaxPLCode code) {
  if (OnFaxPrintLog) OnFaxPrintLog(this, code);
  if (log_ != nullptr && !log_->LogFileName().empty()) log_->UpdateLog(code);
}

// Draws one margin line with its rule and shrinks rect by the space used, so the caller passes on
// what is left for the page.
void TQcCustomFaxPrinter::PrintMargin(TCanvas& canvas, TQcFaxPrinterMargin& margin, TRect& rect, bool top) {
  const std::string text = ExpandMacros(margin.Caption());
  canvas.Font().Assign(margin.Font());
  // The font is assigned afresh on each call, so the halving does not add up from page to page.
  if (multiPage_) canvas.Font().SetSize(canvas.Font().Size() / 2);
  // An empty caption is measured as a space, so its strip keeps the height of a line.
  const int height = canvas.TextHeight(text.empty() ? std::string(" ") : text);
  margin.SetTextHeight(height);
  canvas.Brush().SetStyle(bsClear);
  if (top) {
    const TRect strip = Rect(rect.Left, rect.Top, rect.Right, rect.Top + height);
    canvas.TextRect(strip, strip.Left, strip.Top, text);
    const int rule = strip.Bottom + 2;
    canvas.MoveTo(rect.Left, rule);
    canvas.LineTo(rect.Right, rule);
    // With Top 2 and height 40 the strip ends at 42, the rule lies at 44 and the page starts at
    // 45.
    rect.Top = rule + 1;
  } else {
    const TRect strip = Rect(rect.Left, rect.Bottom - height, rect.Right, rect.Bottom);
    canvas.TextRect(strip, strip.Left, strip.Top, text);
    const int rule = strip.Top - 2;
    canvas.MoveTo(rect.Left, rule);
    canvas.LineTo(rect.Right, rule);
    rect.Bottom = rule - 1;
  }
}

// Runs the whole job in one call and returns when it is over. A display that throws does not stop
// the printing.
void TQcCustomFaxPrinter::PrintFax() {
  if (pageCount_ <= 0 || firstPage_ <= 0 || unpacker_ == nullptr) return;
  TPrinter& printer = Printer();
  progress_ = ppIdle;
  if (status_ != nullptr) {
    try {
      status_->UpdateDisplay(true, false);
    } catch (const std::exception&) {
    }
  }
  if (OnFaxPrintStatus) OnFaxPrintStatus(this, ppIdle);
  LogEvent(lcStart);
  printer.SetTitle(caption_);
  printer.BeginDoc();
  const bool landscape = printer.Orientation() == poLandscape;
  const int perSheet = multiPage_ ? (landscape ? 2 : 4) : 1;
  for (int32_t page = firstPage_; page <= lastPage_; ++page) {
    currentPage_ = page;
    ProcessMessages();
    // A new sheet starts after each full group, but not before the first page. With four to a
    // sheet from page 1, pages 5 and 9 start one.
    if (page != firstPage_ && (page - firstPage_) % perSheet == 0) printer.NewPage();
    ProcessMessages();
    // The events just pumped may have ended the job, so this is tested before more work is done,
    // and again after the slow unpacking.
    if (!printer.Printing()) return;
    if (OnNextPage) OnNextPage(this, static_cast<uint16_t>(page), static_cast<uint16_t>(pageCount_));
    SetProgress(ppConverting);
    std::unique_ptr<TMonoBitmap> bitmap = unpacker_->UnpackPageToBitmap(page);
    ProcessMessages();
    if (!printer.Printing()) return;
    SetProgress(ppComposing);

    TRect rect = printer.PageRect();
    if (multiPage_) {
      // The place counts from the first page printed. In portrait the order is top left, top
      // right, bottom left, bottom right: page 6 of a run from page 1 has place 1, top right.
      // Landscape uses just its parity, for the left or right half.
      const int place = (page - firstPage_) % 4;
      const int halfWidth = rect.Width() / 2;
      if (landscape) {
        if (place % 2 == 1) rect.Left += halfWidth;
        rect.Right = rect.Left + halfWidth;
      } else {
        const int halfHeight = rect.Height() / 2;
        if (place == 1 || place == 3) rect.Left += halfWidth;
        if (place >= 2) rect.Top += halfHeight;
        rect.Right = rect.Left + halfWidth;
        rect.Bottom = rect.Top + halfHeight;
      }
    }
    rect = Rect(rect.Left + 2, rect.Top + 2, rect.Right - 2, rect.Bottom - 2);
    TCanvas& canvas = printer.Canvas();
    // The margins come before PrintSize, because each one narrows rect and the bitmap must fit
    // between them.
    if (header_.Enabled()) PrintMargin(canvas, header_, rect, true);
    if (footer_.Enabled()) PrintMargin(canvas, footer_, rect, false);
    SetProgress(ppRendering);
    if (bitmap) {
      const TPoint size = PrintSize(rect, bitmap->Width(), bitmap->Height());
      // Zero bits are painted black and one bits white.
      const QImage image = MonoBitmapToImage(*bitmap, qRgb(0, 0, 0), qRgb(255, 255, 255));
      if (size.x > 0 && size.y > 0) canvas.StretchDraw(Bounds(rect.Left, rect.Top, size.x, size.y), image);
    }
    SetProgress(ppSubmitting);
    // A page that yields no bitmap is logged as failed; its margins are printed and the run goes
    // on with the next page.
    if (!bitmap) LogEvent(lcFailed);
  }
  ProcessMessages();
  if (printer.Printing()) printer.EndDoc();
  LogEvent(lcFinish);
  SetProgress(ppIdle);
  if (status_ != nullptr) {
    try {
      status_->UpdateDisplay(false, true);
    } catch (const std::exception&) {
    }
  }
  // Back to 0, the value CurrentPage() gives outside a run.
  currentPage_ = 0;
}
