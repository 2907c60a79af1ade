/*
 * Paints a colour gradient as a run of solid bands and keeps a reference to one main instance. A
 * paint asks Bands for positions and colours along the height or the width, then fills the bands
 * that are not empty. The setters store a value and schedule a repaint, so the gradient is worked
 * out afresh from the current fields on each paint. SetBackdropTag sets or clears the main
 * reference, and the destructor clears it too.
 */
#include "installer/ui/backdrop.h"

#include <QPainter>

#include "platform/ui/canvas.h"

namespace {

TBackdrop*& Main() {
  static TBackdrop* main = nullptr;
  return main;
}


}  // namespace

TBackdrop::TBackdrop(QWidget* parent) : QWidget(parent), TComponent(nullptr) {
  setObjectName("Backdrop");
  if (parent) setGeometry(parent->rect());
  // Qt does not erase the background for this widget, so the bands have to cover its whole area.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TBackdrop::~TBackdrop() {
  // Without this MainBackdrop would go on returning a destroyed object.
  if (Main() == this) Main() = nullptr;
}

TBackdrop* MainBackdrop() { return Main(); }

void TBackdrop::SetStartColor(TColor c) {
  if (c == start_) return;
  start_ = c;
  update();
}
void TBackdrop::SetEndColor(TColor c) {
  if (c == end_) return;
  end_ = c;
  update();
}
void TBackdrop::SetDirection(TDirection d) {
  if (d == direction_) return;
  direction_ = d;
  update();
}

void TBackdrop::SetBackdropTag(int tag) {
  SetTag(tag);
  if (tag == -1) {
    if (Main() && Main() != this) Main()->SetTag(0);
    Main() = this;
  } else if (Main() == this) {
    Main() = nullptr;
  }
}

void TBackdrop::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TBackdrop*>(source);
  if (!other) {
    TComponent::Assign(source);
    return;
  }
  direction_ = other->direction_;
  end_ = other->end_;
  start_ = other->start_;
  // A source that fills its parent makes this one fill its own parent; otherwise the geometry
  // stays as it is.
  if (parentWidget() && other->parentWidget() && other->geometry() == other->parentWidget()->rect())
    setGeometry(parentWidget()->rect());
  update();
}

std::vector<TBackdrop::TBand> TBackdrop::Bands(int size) const {
  bool swapColours = false, mirrored = false;
  switch (direction_) {
    case bdUp: case bdLeft: case bdHorzOut: case bdVertIn: break;
    case bdDown: case bdRight: case bdHorzIn: case bdVertOut: swapColours = true; break;
  }
  mirrored = direction_ == bdHorzIn || direction_ == bdHorzOut || direction_ == bdVertIn || direction_ == bdVertOut;
  const QColor a = ToQColor(swapColours ? end_ : start_), b = ToQColor(swapColours ? start_ : end_);
  const int dr = b.red() - a.red(), dg = b.green() - a.green(), db = b.blue() - a.blue();
  // The colour step is k of n, so the last band gets exactly the second colour, at the far edge or
  // in the middle.
  const int n = mirrored ? 127 : 255;
  std::vector<TBand> bands;
  for (int k = 0; k <= n; ++k) {
    const QColor c(a.red() + MulDiv(k, dr, n), a.green() + MulDiv(k, dg, n), a.blue() + MulDiv(k, db, n));
    // A band ends with the expression the next one starts with, so no gap can open. For size 512,
    // k = 0 covers 0 to 2 and its mirrored partner 510 to 512.
    bands.push_back({MulDiv(k, size, 256), MulDiv(k + 1, size, 256), c});
    if (mirrored) bands.push_back({MulDiv(255 - k, size, 256), MulDiv(256 - k, size, 256), c});
  }
  return bands;
}

void TBackdrop::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool horizontal = direction_ == bdUp || direction_ == bdDown || direction_ == bdHorzIn || direction_ == bdHorzOut;
  for (const TBand& band : Bands(horizontal ? height() : width())) {
    // Below 256 pixels some bands are empty: at size 100, k = 0 runs from 0 to 0.
    if (band.To <= band.From) continue;
    if (horizontal)
      p.fillRect(0, band.From, width(), band.To - band.From, band.Color);
    else
      p.fillRect(band.From, 0, band.To - band.From, height(), band.Color);
  }
}
