/*
 * Turns clicks, zoom choices and drags into a page index, a zoom factor and a scroll position.
 * Navigation goes through ShowPage and then UpdateButtons. Zoom and page-mode handlers select a
 * ZoomBox entry and then call FormatPages, which reads that entry, sizes the panels and stores the
 * resulting zoom. Painting stretches the printer's recorded pages to whatever size the panels were
 * given. An entry must therefore be selected before FormatPages runs, or the layout follows the
 * previous one.
 */
#include "controls/ui/PrevForm.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCursor>
#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "controls/ui/PrevPrinter.h"
#include "platform/core/strings.h"
#include "platform/ui/prompts.h"

namespace {

// The first three entries are modes that FormatPages works out, the rest fixed percentages. The
// class also looks entries up by these texts, so a changed text must change there too.
const char* const kZoomEntries[] = {"Fit Page", "Fit Width", "No Change", "25%",  "50%",  "75%",
                                    "100%",     "125%",      "150%",      "200%", "300%", "400%"};
// Runs parallel to the entries from index 3 on: "100%" is entry 6, and 6 - 3 = 3 picks 1.0. Both
// tables must keep the same order.
const double kZoomValues[] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};

double ClampZoom(double z) {
  // clamp would let NaN through, so a zoom that is not finite becomes 100 % first.
  if (!std::isfinite(z)) return 1.0;
  return std::clamp(z, kMinZoom, kMaxZoom);
}

// A magnifying glass: the zoom tool's cursor.
QCursor ZoomCursor() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 2));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(2, 2, 18, 18));
  p.setPen(QPen(Qt::black, 4));
  p.drawLine(QPointF(18, 18), QPointF(29, 29));
  // The painter must finish before the cursor takes the pixmap. The hot spot 11, 11 is the middle
  // of the lens, which spans 2 to 20.
  p.end();
  return QCursor(pixmap, 11, 11);
}

// The current zoom as the label shows it: a whole percentage with
// thousands separators.
std::string ZoomText(double z) {
  long long v = std::llround(z * 100);
  std::string digits = std::to_string(v);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 1000 gets one before
    // its second digit, giving 1,000%.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out + "%";
}

TSpeedButton* Tool(QWidget* parent, QLayout* layout, const char* name, const char* hint,
                   const char* caption, bool checkable = false) {
  auto* b = new TSpeedButton(parent, name, hint, caption);
  b->setCheckable(checkable);
  layout->addWidget(b);
  return b;
}

}  // namespace

TPreviewForm::TPreviewForm(TPreviewPrinter& printer) : TGradientForm(nullptr), printer_(printer) {
  SetName("PreviewForm");
  SetCaption("  Quillion Print Preview");
  SetBorderStyle(bsSizeable);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, CaptionHeight(), 0, 0);
  outer->setSpacing(0);
  ToolPanel = new TPanel(this, "ToolPanel");
  auto* row = new QHBoxLayout(ToolPanel);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(2);
  GridBut = Tool(ToolPanel, row, "GridBut", "Turns Grid On/Off", "#", true);
  ZoomCursorBut = Tool(ToolPanel, row, "ZoomCursorBut", "Selects the Zoom Tool to zoom in or out", "Z", true);
  HandCursorBut = Tool(ToolPanel, row, "HandCursorBut", "Selects the Hand Tool to pan across the Page", "H", true);
  // Button groups are exclusive by default, so the mouse handlers need to test HandCursorBut alone
  // to know the active tool.
  auto* tools = new QButtonGroup(this);
  tools->addButton(ZoomCursorBut);
  tools->addButton(HandCursorBut);
  ZoomCursorBut->setChecked(true);
  OnePageBut = Tool(ToolPanel, row, "OnePageBut", "Display One page at a time", "&1", true);
  TwoPageBut = Tool(ToolPanel, row, "TwoPageBut", "Display Two pages side by side", "&2", true);
  auto* pages = new QButtonGroup(this);
  pages->addButton(OnePageBut);
  pages->addButton(TwoPageBut);
  OnePageBut->setChecked(true);
  FitPageBut = Tool(ToolPanel, row, "FitPageBut", "Fit to Page", "[ ]", true);
  FitWidthBut = Tool(ToolPanel, row, "FitWidthBut", "Fit to Width", "<->", true);
  BtnLastPage = Tool(ToolPanel, row, "BtnLastPage", "Go to First Page in Document", "|<");
  BtnPriorPage = Tool(ToolPanel, row, "BtnPriorPage", "Move to Previous Page in Document", "<");
  NextPageSpeed = Tool(ToolPanel, row, "NextPageSpeed", "Advance to Next Page in Document", ">");
  LastPageSpeed = Tool(ToolPanel, row, "LastPageSpeed", "Go to Last Page in Document", ">|");
  CurPageLabel = new TLabel(ToolPanel, "CurPageLabel", "");
  CurPageLabel->setToolTip("Displays the Current Page of the Document");
  CurPageLabel->setMinimumWidth(90);
  row->addWidget(CurPageLabel);
  PageNumSpeed = Tool(ToolPanel, row, "PageNumSpeed", "Go to Page by Page Number", "#?");
  ZoomLabel = new TLabel(ToolPanel, "ZoomLabel", "100%");
  ZoomLabel->setToolTip("Displays the Current Zoom Level (100% = normal)");
  ZoomLabel->setMinimumWidth(50);
  row->addWidget(ZoomLabel);
  ZoomBox = new TComboBox(ToolPanel, "ZoomBox", csDropDownList);
  for (const char* e : kZoomEntries) ZoomBox->Items().Add(e);
  row->addWidget(ZoomBox);
  BtnPrint = Tool(ToolPanel, row, "BtnPrint", "Print the Current Document", "P");
  BtnExit = Tool(ToolPanel, row, "BtnExit", "Close the Print Preview window", "X");
  row->addStretch(1);
  outer->addWidget(ToolPanel);

  ScrollBox1 = new QScrollArea(this);
  ScrollBox1->setObjectName("ScrollBox1");
  // FormatPages sizes ContainPanel itself; a resizable widget would be stretched by the scroll
  // area instead.
  ScrollBox1->setWidgetResizable(false);
  ScrollBox1->setBackgroundRole(QPalette::Button);
  outer->addWidget(ScrollBox1, 1);
  ScrollBox1->viewport()->installEventFilter(this);
  // Has no parent here because setWidget takes ownership of it.
  ContainPanel = new TPanel(nullptr, "ContainPanel");
  ContainPanel->SetColor(clBtnShadow);
  ContainPanel->SetBevelOuter(bvNone);
  ScrollBox1->setWidget(ContainPanel);
  PagePanel = new TPanel(ContainPanel, "PagePanel");
  PagePanel->SetColor(clWindow);
  PagePanel2 = new TPanel(ContainPanel, "PagePanel2");
  PagePanel2->SetColor(clWindow);
  PagePanel2->hide();
  const char* hint =
      "Page View.  With Zoom Tool, left or right click to zoom in/out.  Click && drag with Hand "
      "Tool to pan.";
  PB1 = new TPaintBox(PagePanel, "PB1");
  PB2 = new TPaintBox(PagePanel2, "PB2");
  for (TPaintBox* pb : {PB1, PB2}) {
    pb->setToolTip(QString::fromLatin1(hint));
    pb->SetColor(clWindow);
    pb->OnPaint = [this](TObject* s) { PBPaint(s); };
  }
  PB1->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    PB1MouseDown(s, b, sh, x, y);
  };
  PB1->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) { PB1MouseMove(s, sh, x, y); };
  PB1->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    PB1MouseUp(s, b, sh, x, y);
  };

  BtnLastPage->OnClick = [this](TObject* s) { BtnLastPageClick(s); };
  BtnPriorPage->OnClick = [this](TObject* s) { PrevPageButClick(s); };
  NextPageSpeed->OnClick = [this](TObject* s) { NextPageButClick(s); };
  LastPageSpeed->OnClick = [this](TObject* s) { LastPageSpeedClick(s); };
  ZoomBox->OnChange = [this](TObject* s) { ZoomBoxChange(s); };
  FitPageBut->OnClick = [this](TObject* s) { FitPageButClick(s); };
  FitWidthBut->OnClick = [this](TObject* s) { FitWidthButClick(s); };
  TwoPageBut->OnClick = [this](TObject* s) { TwoPageButClick(s); };
  OnePageBut->OnClick = [this](TObject* s) { OnePageButClick(s); };
  GridBut->OnClick = [this](TObject* s) { GridButClick(s); };
  ZoomCursorBut->OnClick = [this](TObject* s) { ZoomCursorButClick(s); };
  HandCursorBut->OnClick = [this](TObject* s) { HandCursorButClick(s); };
  BtnPrint->OnClick = [this](TObject* s) { BtnPrintClick(s); };
  BtnExit->OnClick = [this](TObject* s) { BtnExitClick(s); };
  PageNumSpeed->OnClick = [this](TObject* s) { PageNumSpeedClick(s); };
  OnShow = [this](TObject* s) { FormShow(s); };

  SelectZoom("Fit Page");
  resize(900, 700);
  SetWindowState(wsMaximized);
  // The zoom tool was checked before its click handler was assigned, so its cursor has to be set
  // by this call.
  ZoomCursorButClick(this);
  Created();
}

int TPreviewForm::ScreenPixelsPerInch() const {
  int ppi = logicalDpiY();
  return ppi > 0 ? ppi : 96;
}

void TPreviewForm::SelectZoom(const std::string& entry) {
  ZoomBox->SetItemIndex(ZoomBox->Items().IndexOf(entry));
}

// Stores the factor without a layout. The next FormatPages keeps it if ZoomBox stands at "No
// Change" and otherwise overwrites it.
void TPreviewForm::SetZoom(double zoom) { zoom_ = ClampZoom(zoom); }

void TPreviewForm::FormShow(TObject*) {
  ShowPage(0);
  UpdateButtons();
}

// Takes an index from 0 and does not check its range. Callers do that, and call UpdateButtons
// afterwards.
void TPreviewForm::ShowPage(int index) {
  page_ = index;
  UpdatePageLabel();
  PB1->update();
  PB2->update();
}

bool TPreviewForm::TwoPagesShown() const {
  // The last page has no neighbour: of 4 pages, index 2 shows pages 3-4, but index 3 shows page 4
  // alone, even with TwoPageBut checked.
  return TwoPageBut->isChecked() && page_ + 1 < printer_.PageCount();
}

void TPreviewForm::UpdatePageLabel() {
  // Side by side, the label names both pages on the screen.
  const std::string count = std::to_string(printer_.PageCount());
  CurPageLabel->SetCaption(TwoPagesShown() ? "Pages " + std::to_string(page_ + 1) + "-" +
                                                 std::to_string(page_ + 2) + " of " + count
                                           : "Page " + std::to_string(page_ + 1) + " of " + count);
}

void TPreviewForm::UpdateButtons() {
  const int count = printer_.PageCount();
  NextPageSpeed->setEnabled(page_ + 1 < count);
  LastPageSpeed->setEnabled(page_ + 1 < count);
  BtnPriorPage->setEnabled(page_ > 0);
  BtnLastPage->setEnabled(page_ > 0);
  PageNumSpeed->setEnabled(count > 1);
}

void TPreviewForm::BtnLastPageClick(TObject*) {
  ShowPage(0);
  UpdateButtons();
}

void TPreviewForm::PrevPageButClick(TObject*) {
  if (page_ > 0) ShowPage(page_ - 1);
  UpdateButtons();
}

void TPreviewForm::NextPageButClick(TObject*) {
  if (page_ + 1 < printer_.PageCount()) ShowPage(page_ + 1);
  UpdateButtons();
}

void TPreviewForm::LastPageSpeedClick(TObject*) {
  // An empty document would give -1, so index 0 is the lowest.
  ShowPage(std::max(printer_.PageCount() - 1, 0));
  UpdateButtons();
}

void TPreviewForm::ZoomBoxChange(TObject*) {
  // The first pass can make scroll bars come or go and so change the viewport it measured; the
  // second measures again.
  FormatPages();
  FormatPages();
}

void TPreviewForm::FitPageButClick(TObject* s) {
  SelectZoom("Fit Page");
  ZoomBoxChange(s);
}

void TPreviewForm::FitWidthButClick(TObject* s) {
  SelectZoom("Fit Width");
  ZoomBoxChange(s);
}

void TPreviewForm::TwoPageButClick(TObject*) {
  // FormatPages shows two pages under Fit Page alone and switches back to one for other entries.
  SelectZoom("Fit Page");
  FormatPages();
}

void TPreviewForm::OnePageButClick(TObject*) {
  SelectZoom("Fit Page");
  FormatPages();
}

void TPreviewForm::GridButClick(TObject*) {
  PB1->update();
  PB2->update();
}

void TPreviewForm::ZoomCursorButClick(TObject*) {
  // Drawn on the first call and then shared. A QPixmap needs a running QGuiApplication, so this
  // cannot become a namespace-level static.
  static const QCursor cursor = ZoomCursor();
  PB1->setCursor(cursor);
  PB2->setCursor(cursor);
}

void TPreviewForm::HandCursorButClick(TObject*) {
  PB1->setCursor(Qt::OpenHandCursor);
  PB2->setCursor(Qt::OpenHandCursor);
}

void TPreviewForm::BtnPrintClick(TObject*) { printer_.Print(); }

void TPreviewForm::BtnExitClick(TObject*) { Close(); }

void TPreviewForm::reject() { BtnExitClick(this); }

void TPreviewForm::PageNumSpeedClick(TObject*) {
  const int count = printer_.PageCount();
  std::string value;
  if (!InputQuery("Go to page", "Enter page number from 1 to " + std::to_string(count), value))
    return;
  int n = 0;
  if (!TryStrToInt(Trim(value), n)) {
    ShowMessage("Must enter a valid number");
  } else if (n > count) {
    ShowMessage("This document only has " + std::to_string(count) + " pages!");
  } else if (n < 1) {
    ShowMessage("Cannot be less than page 1!");
  } else {
    ShowPage(n - 1);
    UpdateButtons();
  }
}

bool TPreviewForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ScrollBox1->viewport() && event->type() == QEvent::Resize) FormatPages();
  return TGradientForm::eventFilter(watched, event);
}

void TPreviewForm::FormatPages() {
  if (ZoomBox->ItemIndex() < 0) SelectZoom("Fit Page");
  const std::string entry = ZoomBox->Text();
  FitPageBut->setChecked(entry == "Fit Page");
  FitWidthBut->setChecked(entry == "Fit Width");
  const double screen = ScreenPixelsPerInch();
  // Sizes and resolutions are raised to at least 1 because the fits below divide by them.
  const double pageW = std::max(printer_.PageWidth(), 1);
  const double pageH = std::max(printer_.PageHeight(), 1);
  const double ppiX = std::max(printer_.PixelsPerInchX(), 1);
  const double ppiY = std::max(printer_.PixelsPerInchY(), 1);
  const QSize client = ScrollBox1->viewport()->size();
  double z = zoom_;
  const int index = ZoomBox->ItemIndex();
  const bool two = entry == "Fit Page" && TwoPageBut->isChecked();
  if (entry == "Fit Page") {
    // pageH / ppiY is the height in inches, and 20 pixels stay free for the edges. A viewport 1076
    // high, a 96 ppi screen and an 11-inch page give 1056 / 96 / 11 = 1.0.
    z = (client.height() - 20) / screen / (pageH / ppiY);
    // Two pages fit side by side, each with its 20-pixel gap.
    if (two) z = std::min(z, (client.width() - 40) / 2.0 / screen / (pageW / ppiX));
  } else if (entry == "Fit Width") {
    z = (client.width() - 20) / screen / (pageW / ppiX);
  } else if (index >= 3) {
    // "No Change" has index 2 and takes none of these branches, so z stays at the current zoom.
    z = kZoomValues[index - 3];
  }
  z = ClampZoom(z);
  // Checking this button unchecks TwoPageBut, so TwoPagesShown agrees with the single panel on
  // screen.
  if (entry != "Fit Page") OnePageBut->setChecked(true);
  const int panelH = static_cast<int>(screen * z * pageH / ppiY);
  const int panelW = static_cast<int>(screen * z * pageW / ppiX);
  const int needed = panelW + 20 + (two ? panelW + 20 : 0);
  // One pixel short of the viewport, the container fills the view without needing scroll bars; a
  // larger page makes it outgrow the view and brings them up.
  const int containH = std::max(panelH + 20, client.height() - 1);
  const int containW = std::max(needed, client.width() - 1);
  ContainPanel->resize(containW, containH);
  const int top = panelH + 20 < containH ? containH / 2 - panelH / 2 : 10;
  // Centres the page or pair if there is room. Two pages 816 wide need 1672; a container 1999 wide
  // gives 999 - 826 = 173.
  const int left = needed < containW ? containW / 2 - (needed - 20) / 2 : 10;
  PagePanel->setGeometry(left, top, panelW, panelH);
  PB1->setGeometry(0, 0, panelW, panelH);
  PagePanel2->setVisible(two);
  PagePanel2->setGeometry(left + panelW + 20, top, panelW, panelH);
  PB2->setGeometry(0, 0, panelW, panelH);
  // Stored after clamping, so the next zoom click starts from what is on screen.
  zoom_ = z;
  ZoomLabel->SetCaption(ZoomText(z));
  UpdatePageLabel();
}

void TPreviewForm::PBPaint(TObject* Sender) {
  TPaintBox* box = Sender == PB2 ? PB2 : PB1;
  TCanvas* canvas = box->Canvas();
  if (!canvas) return;
  const int index = box == PB1 ? page_ : page_ + 1;
  canvas->Brush().SetColor(clWhite);
  // White goes down before the range check, so a panel without a page, as beside the last one,
  // shows blank paper.
  canvas->FillRect(Rect(0, 0, box->Width(), box->Height()));
  if (index < 0 || index >= printer_.PageCount()) return;
  canvas->StretchDraw(Rect(0, 0, box->Width(), box->Height()), printer_.Pages(index));
  if (!GridBut->isChecked()) return;
  const int pageW = std::max(printer_.PageWidth(), 1), pageH = std::max(printer_.PageHeight(), 1);
  const int ppiX = std::max(printer_.PixelsPerInchX(), 1), ppiY = std::max(printer_.PixelsPerInchY(), 1);
  canvas->Pen().SetColor(static_cast<TColor>(0xC0C0C0));
  // Lines fall on whole inches. A page 816 pixels wide at 96 ppi gets 816 / 96 = 8; in a box 408
  // wide the first is at 96 * 408 / 816 = 48. The 64-bit product avoids int overflow at high
  // resolutions.
  for (int k = 1; k <= pageW / ppiX; ++k) {
    int x = static_cast<int>(static_cast<int64_t>(k) * ppiX * box->Width() / pageW);
    canvas->MoveTo(x, 0);
    canvas->LineTo(x, box->Height());
  }
  for (int k = 1; k <= pageH / ppiY; ++k) {
    int y = static_cast<int>(static_cast<int64_t>(k) * ppiY * box->Height() / pageH);
    canvas->MoveTo(0, y);
    canvas->LineTo(box->Width(), y);
  }
}

void TPreviewForm::PB1MouseDown(TObject*, TMouseButton Button, TShiftState, int X, int Y) {
  if (HandCursorBut->isChecked()) {
    // The point the drag took hold of, which PB1MouseMove tries to keep under the pointer.
    panX_ = X;
    panY_ = Y;
    panning_ = true;
    return;
  }
  if (Button != mbLeft && Button != mbRight) return;
  // The size before zooming is needed to turn the click into a fraction of the page after
  // FormatPages has resized PB1.
  const int oldW = std::max(PB1->Width(), 1), oldH = std::max(PB1->Height(), 1);
  SetZoom(zoom_ * (Button == mbLeft ? 1.5 : 2.0 / 3.0));
  // Must precede FormatPages, which would otherwise compute the zoom from the old entry and lose
  // the new one.
  SelectZoom("No Change");
  FormatPages();
  // The point keeps its share of the page: X 200 of 800 becomes 300 of 1200. Half the box is then
  // subtracted to bring it towards the middle, and the scroll bars limit the result to their
  // range.
  const int newX = static_cast<int>(PB1->Width() * (static_cast<double>(X) / oldW));
  const int newY = static_cast<int>(PB1->Height() * (static_cast<double>(Y) / oldH));
  ScrollBox1->horizontalScrollBar()->setValue(newX - ScrollBox1->width() / 2);
  ScrollBox1->verticalScrollBar()->setValue(newY - ScrollBox1->height() / 2);
}

void TPreviewForm::PB1MouseMove(TObject*, TShiftState, int X, int Y) {
  if (!panning_) return;
  QScrollBar* h = ScrollBox1->horizontalScrollBar();
  QScrollBar* v = ScrollBox1->verticalScrollBar();
  // PB1 moves with the scrolling, so the anchor stays as it is: a pointer 30 pixels left of it
  // scrolls by 30 and is then over it again.
  h->setValue(h->value() + panX_ - X);
  v->setValue(v->value() + panY_ - Y);
}

void TPreviewForm::PB1MouseUp(TObject*, TMouseButton, TShiftState, int, int) { panning_ = false; }
