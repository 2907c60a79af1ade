/*
 * Puts a Qt scroll area around engine_, which holds the page, scroll and mark state. Property
 * setters turn into messages sent through Perform, while paint, key, mouse and scroll events go to
 * the engine's own methods or read from it. The engine answers through the private TViewerHost
 * overrides, which repaint, report the client size, set the busy cursor, fill the clipboard and
 * fire the events. The scroll bars mirror the engine's offsets, and syncing_ keeps that mirroring
 * from coming back as user scrolling. Failures raise through Check in the setters that use it, but
 * a dropped file reports them through OnViewerError.
 */
#include "fax/ui/qc_fax_viewer.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>

#include "fax/qc_errors.h"
#include "fax/ui/mono_image.h"
#include "platform/ui/canvas.h"
#include "platform/ui/qt_text.h"

TQcCustomFaxViewer::TQcCustomFaxViewer(QWidget* parent, const std::string& name)
    : QAbstractScrollArea(parent), TComponent(nullptr), engine_(this) {
  if (!name.empty()) TComponent::SetName(name);
  setObjectName(ToQString(name));
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);  // at run time the viewer always takes dropped files
  viewport()->setAcceptDrops(true);
  setFrameShape(QFrame::Box);
  viewport()->setAutoFillBackground(false);
  horizontalScrollBar()->setRange(0, 0);
  verticalScrollBar()->setRange(0, 0);
  autoScroll_.setInterval(50);
  // Qt sends no move events while the pointer rests, so each tick repeats the last position kept
  // in pointer_. The timer is a member declared after engine_, so it is destroyed first and cannot
  // tick into a dead engine.
  QObject::connect(&autoScroll_, &QTimer::timeout, [this] { engine_.AutoScroll(pointer_.x(), pointer_.y()); });
}

TQcCustomFaxViewer::~TQcCustomFaxViewer() = default;

LRESULT TQcCustomFaxViewer::Perform(uint32_t message, WPARAM wParam, LPARAM lParam) {
  return engine_.Perform(message, wParam, lParam);
}

void TQcCustomFaxViewer::Check(int32_t code) { RaiseOnError(this, code); }

void TQcCustomFaxViewer::SetBorderStyle(TViewerBorderStyle value) {
  borderStyle_ = value;
  setFrameShape(value == bsSingleBorder ? QFrame::Box : QFrame::NoFrame);
}

void TQcCustomFaxViewer::SetFGColor(TColor value) {
  // An unchanged colour sends no message. The property keeps the value as given, and the engine
  // gets it resolved by ColorToRGB, since a system colour such as clHighlight is not an RGB value.
  if (value == fgColor_) return;
  fgColor_ = value;
  Perform(ViewerMsgSetFGColor, 0, static_cast<LPARAM>(ColorToRGB(value)));
}

void TQcCustomFaxViewer::SetBGColor(TColor value) {
  if (value == bgColor_) return;
  bgColor_ = value;
  Perform(ViewerMsgSetBGColor, 0, static_cast<LPARAM>(ColorToRGB(value)));
}

// With scaling off the engine gets a default TViewerScaling, while factors_ keeps what was set for
// the next time scaling is turned on. The local one lives until Perform has returned.
void TQcCustomFaxViewer::SendScaling() {
  const TViewerScaling one;
  Perform(ViewerMsgSetScaling, 0, reinterpret_cast<LPARAM>(scaling_ ? &factors_ : &one));
}

void TQcCustomFaxViewer::SetScaling(bool value) {
  if (value == scaling_) return;
  scaling_ = value;
  SendScaling();
}

// Zero is ignored, as is an unchanged value; this holds for all four factor setters. With scaling
// on, each change is sent at once, so going from 1/1 to 3/2 passes through 3/1. Setting the
// factors before SetScaling(true) sends them together.
void TQcCustomFaxViewer::SetHorizMult(uint32_t value) {
  if (value == 0 || value == static_cast<uint32_t>(factors_.HMult)) return;
  factors_.HMult = static_cast<int32_t>(value);
  if (scaling_) SendScaling();
}
void TQcCustomFaxViewer::SetHorizDiv(uint32_t value) {
  if (value == 0 || value == static_cast<uint32_t>(factors_.HDiv)) return;
  factors_.HDiv = static_cast<int32_t>(value);
  if (scaling_) SendScaling();
}
void TQcCustomFaxViewer::SetVertMult(uint32_t value) {
  if (value == 0 || value == static_cast<uint32_t>(factors_.VMult)) return;
  factors_.VMult = static_cast<int32_t>(value);
  if (scaling_) SendScaling();
}
void TQcCustomFaxViewer::SetVertDiv(uint32_t value) {
  if (value == 0 || value == static_cast<uint32_t>(factors_.VDiv)) return;
  factors_.VDiv = static_cast<int32_t>(value);
  if (scaling_) SendScaling();
}

void TQcCustomFaxViewer::SetAutoScaleMode(TAutoScaleMode value) {
  autoScaleMode_ = value;
  // Any mode other than these two is sent as 0.
  const WPARAM flag = value == asDoubleHeight ? ufDoubleHeight : value == asHalfWidth ? ufHalfWidth : 0;
  Perform(ViewerMsgSetAutoScale, flag, 0);
}

// Turning compression off sends 0 and 0 but keeps both limits, so turning it on again restores
// them. The two limit setters call this with true to resend the pair when one changes while
// compression is on.
void TQcCustomFaxViewer::SetWhitespaceCompression(bool value) {
  whitespaceCompression_ = value;
  Perform(ViewerMsgSetWhitespace, value ? whitespaceFrom_ : 0, value ? static_cast<LPARAM>(whitespaceTo_) : 0);
}
void TQcCustomFaxViewer::SetWhitespaceFrom(uint32_t value) {
  whitespaceFrom_ = value;
  if (whitespaceCompression_) SetWhitespaceCompression(true);
}
void TQcCustomFaxViewer::SetWhitespaceTo(uint32_t value) {
  whitespaceTo_ = value;
  if (whitespaceCompression_) SetWhitespaceCompression(true);
}

void TQcCustomFaxViewer::SetHorizScroll(uint32_t value) {
  Perform(ViewerMsgSetScrollSteps, value, 0);
  // The bars take their single and page steps from the engine, so they have to be refreshed after
  // a change of step.
  SyncScrollBars();
}
void TQcCustomFaxViewer::SetVertScroll(uint32_t value) {
  Perform(ViewerMsgSetScrollSteps, 0, static_cast<LPARAM>(value));
  SyncScrollBars();
}

void TQcCustomFaxViewer::SetLoadWholeFax(bool value) { Check(static_cast<int32_t>(Perform(ViewerMsgLoadWholeFax, value, 0))); }

void TQcCustomFaxViewer::SetFileName(const std::string& value) {
  // Stored before the open is tried, so FileName() names the new file even when Check raises.
  fileName_ = value;
  factors_ = TViewerScaling{};
  Check(static_cast<int32_t>(Perform(ViewerMsgOpenFile, 0, reinterpret_cast<LPARAM>(&value))));
}

void TQcCustomFaxViewer::SetRotation(int32_t value) {
  // The mask keeps the rotation within 0 to 3 by wrapping: 4 becomes 0, 5 becomes 1 and -1 becomes
  // 3.
  Check(static_cast<int32_t>(Perform(ViewerMsgRotate, static_cast<WPARAM>(value & 3), 0)));
}

void TQcCustomFaxViewer::SetCurrentPage(int32_t value) {
  // Pages count from 1. With no pages PageCount() is 0, so every value is refused here, before a
  // message is sent.
  if (value < 1 || value > PageCount()) Check(-1002);
  Check(static_cast<int32_t>(Perform(ViewerMsgGotoPage, static_cast<WPARAM>(value), 0)));
}

// ---- host ----

void TQcCustomFaxViewer::Repaint() {
  // The bars are brought in line first; update() only schedules the paint, which reads the
  // engine's offsets when it runs.
  SyncScrollBars();
  viewport()->update();
}

void TQcCustomFaxViewer::PageChanged(int32_t) {
  if (OnPageChange) OnPageChange(this);
}

void TQcCustomFaxViewer::ViewerError(int32_t code) {
  if (OnViewerError) OnViewerError(this, code);
}

// The viewport is measured and not the widget, which leaves out the frame and the scroll bars.
int32_t TQcCustomFaxViewer::ClientWidth() const { return viewport()->width(); }
int32_t TQcCustomFaxViewer::ClientHeight() const { return viewport()->height(); }

// Qt keeps override cursors on a stack, so each call with true needs its own call with false, or
// the wait cursor stays for the whole application.
void TQcCustomFaxViewer::SetBusy(bool busy) {
  if (busy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

bool TQcCustomFaxViewer::PutOnClipboard(const TMonoBitmap& bitmap) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  // Copied as black on white, whatever colours the viewer shows.
  clipboard->setImage(MonoBitmapToImage(bitmap, qRgb(0, 0, 0), qRgb(255, 255, 255)));
  return true;
}

void TQcCustomFaxViewer::SyncScrollBars() {
  // setRange and setValue can both call scrollContentsBy. If a range shrinks from 500 to 300 with
  // the bar at 400, Qt moves the bar to 300, and without the flag that would reach the engine as a
  // scroll by the user.
  syncing_ = true;
  horizontalScrollBar()->setRange(0, engine_.RangeX());
  verticalScrollBar()->setRange(0, engine_.RangeY());
  horizontalScrollBar()->setSingleStep(engine_.HorizStep());
  verticalScrollBar()->setSingleStep(engine_.VertStep());
  horizontalScrollBar()->setPageStep(10 * engine_.HorizStep());
  verticalScrollBar()->setPageStep(10 * engine_.VertStep());
  // The values come after the ranges because Qt clamps a value to the range in force.
  horizontalScrollBar()->setValue(engine_.ScrollX());
  verticalScrollBar()->setValue(engine_.ScrollY());
  syncing_ = false;
}

// ---- events ----

void TQcCustomFaxViewer::FireDropFile(const std::string& fileName) {
  if (OnDropFile) OnDropFile(this, fileName);
}

void TQcCustomFaxViewer::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QColor background = ToQColor(engine_.BGColor());
  painter.fillRect(viewport()->rect(), background);
  // A text from the engine takes the place of the page. drawText places the baseline, so the
  // ascent is added to put the top of the letters 3 pixels down.
  if (!engine_.Text().empty()) {
    painter.setPen(ToQColor(engine_.FGColor()));
    painter.drawText(QPoint(3, 3 + painter.fontMetrics().ascent()), ToQString(engine_.Text()));
    return;
  }
  const TMonoBitmap* bitmap = engine_.PageBitmap();
  if (bitmap == nullptr) return;
  // Converting the bitmap is kept to when it is needed: image_ is reused while the bitmap's
  // address and both colours match those it was made from.
  if (imageOf_ != bitmap || image_.isNull() || imageColors_[0] != static_cast<TColor>(engine_.FGColor()) ||
      imageColors_[1] != static_cast<TColor>(engine_.BGColor())) {
    image_ = MonoBitmapToImage(*bitmap, ToQColor(engine_.FGColor()).rgb(), background.rgb());
    imageOf_ = bitmap;
    imageColors_[0] = static_cast<TColor>(engine_.FGColor());
    imageColors_[1] = static_cast<TColor>(engine_.BGColor());
  }
  // The page is placed at the negative scroll offset, so a ScrollX of 30 puts its left edge at
  // -30, and is stretched to the engine's display size.
  const QRect target(-engine_.ScrollX(), -engine_.ScrollY(), engine_.DisplayWidth(), engine_.DisplayHeight());
  painter.drawImage(target, image_);  // nearest pixels: no smoothing is asked for
  if (engine_.Marked()) {
    const TViewerRect& m = engine_.Mark();
    // XOR with white inverts what is already drawn, so the mark has to come after the page. Right
    // and Bottom belong to the mark, hence the + 1: Left 10 and Right 19 make 10 pixels.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.fillRect(QRect(m.Left - engine_.ScrollX(), m.Top - engine_.ScrollY(), m.Right - m.Left + 1,
                           m.Bottom - m.Top + 1),
                     Qt::white);
  }
}

void TQcCustomFaxViewer::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  engine_.Resized();
}

void TQcCustomFaxViewer::keyPressEvent(QKeyEvent* event) {
  int key = 0;
  switch (event->key()) {
    case Qt::Key_PageUp: key = kViewerKeyPrior; break;
    case Qt::Key_PageDown: key = kViewerKeyNext; break;
    case Qt::Key_End: key = kViewerKeyEnd; break;
    case Qt::Key_Home: key = kViewerKeyHome; break;
    case Qt::Key_Left: key = kViewerKeyLeft; break;
    case Qt::Key_Up: key = kViewerKeyUp; break;
    case Qt::Key_Right: key = kViewerKeyRight; break;
    case Qt::Key_Down: key = kViewerKeyDown; break;
    default: break;
  }
  // Key 0 stands for a key the viewer does not use. Such keys, and those the engine declines, go
  // to the base class.
  if (key == 0 || !engine_.KeyDown(key, (event->modifiers() & Qt::ControlModifier) != 0))
    QAbstractScrollArea::keyPressEvent(event);
}

void TQcCustomFaxViewer::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  engine_.MouseDown(event->position().toPoint().x(), event->position().toPoint().y());
}

void TQcCustomFaxViewer::mouseMoveEvent(QMouseEvent* event) {
  pointer_ = event->position().toPoint();
  const bool outside = engine_.MouseMove(pointer_.x(), pointer_.y());
  // Started only when idle: start() on a running QTimer begins its interval anew, so a steadily
  // moving pointer would keep putting off the tick.
  if (outside && !autoScroll_.isActive()) autoScroll_.start();
  if (!outside) autoScroll_.stop();
}

void TQcCustomFaxViewer::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // A release outside the viewport may be followed by no further move event, so the timer has to
  // be stopped here or it would go on scrolling.
  autoScroll_.stop();
  engine_.MouseUp();
}

void TQcCustomFaxViewer::scrollContentsBy(int, int) {
  // The deltas are not used: the engine takes absolute positions from the bars. Changes made by
  // SyncScrollBars are dropped, as they came from the engine.
  if (syncing_) return;
  engine_.ScrollTo(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void TQcCustomFaxViewer::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TQcCustomFaxViewer::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // Only the first URL of a drop counts, and it must be a local file; otherwise the drop is left
  // unaccepted.
  if (urls.isEmpty() || !urls.first().isLocalFile()) return;
  event->acceptProposedAction();
  OpenDroppedFile(FileNameFromQString(urls.first().toLocalFile()));
}

void TQcCustomFaxViewer::OpenDroppedFile(const std::string& name) {
  // The dropped file is opened and its name handed to the handler.
  fileName_ = name;
  const int32_t result = static_cast<int32_t>(Perform(ViewerMsgOpenFile, 0, reinterpret_cast<LPARAM>(&name)));
  // Reported through the event and not by Check, because this runs inside a Qt event handler, and
  // Qt does not support exceptions passing through its event loop. OnDropFile fires afterwards
  // even when the open failed.
  if (result != 0) ViewerError(result);
  FireDropFile(name);
}
