/*
 * Resolves classic colour values to RGB and keeps the font and brush state. System colours go
 * through the application palette, while plain colours keep their own RGB bytes. A font stores its
 * height in pixels and derives the point size from it and pixelsPerInch_. The font setters and the
 * brush colour setter end in Changed(), after the new state is in place.
 */
#include "platform/ui/graphics.h"

#include <QApplication>
#include <QPalette>

#include "platform/ui/canvas.h"
#include "platform/ui/geometry.h"

namespace {

// The palette is read afresh on every call, so a later conversion follows a changed palette.
// Indexes without a case, such as 25, get the window colour.
QColor SystemQColor(int index) {
  QPalette p = QApplication::palette();
  switch (index) {
    case 0: return p.color(QPalette::Button);                      // scroll bar
    case 1: return p.color(QPalette::Window);                      // desktop
    case 2: return p.color(QPalette::Highlight);                   // active caption
    case 3: return p.color(QPalette::Mid);                         // inactive caption
    case 4: return p.color(QPalette::Window);                      // menu
    case 5: return p.color(QPalette::Base);                        // window
    case 6: return p.color(QPalette::Shadow);                      // window frame
    case 7: return p.color(QPalette::WindowText);                  // menu text
    case 8: return p.color(QPalette::Text);                        // window text
    case 9: return p.color(QPalette::HighlightedText);             // caption text
    case 10: case 11: return p.color(QPalette::Window);            // borders
    case 12: return p.color(QPalette::Dark);                       // application workspace
    case 13: return p.color(QPalette::Highlight);
    case 14: return p.color(QPalette::HighlightedText);
    case 15: return p.color(QPalette::Button);                     // button face
    case 16: return p.color(QPalette::Dark);                       // button shadow
    case 17: return p.color(QPalette::Disabled, QPalette::Text);   // grey text
    case 18: return p.color(QPalette::ButtonText);
    case 19: return p.color(QPalette::Disabled, QPalette::WindowText);
    case 20: return p.color(QPalette::Light);                      // button highlight
    case 21: return p.color(QPalette::Shadow);                     // 3-D dark shadow
    case 22: return p.color(QPalette::Midlight);                   // 3-D light
    case 23: return p.color(QPalette::ToolTipText);                // info text
    case 24: return p.color(QPalette::ToolTipBase);                // info background
    case 26: return p.color(QPalette::Link);                       // hot light
    case 27: return p.color(QPalette::Highlight).lighter(150);     // gradient, active
    case 28: return p.color(QPalette::Midlight);                   // gradient, inactive
    default: return p.color(QPalette::Window);
  }
}

}  // namespace

// The two special values are tested before the system colour branch, so both give black instead of
// a palette lookup.
TColor ColorToRGB(TColor color) {
  if (color == clNone || color == clDefault) return clBlack;
  if (IsSystemColor(color)) {
    QColor q = SystemQColor(color & 0xFF);
    return RGB(q.red(), q.green(), q.blue());
  }
  // Drops the high byte, leaving the three colour bytes.
  return color & 0xFFFFFF;
}

QColor ToQColor(TColor color) {
  TColor rgb = ColorToRGB(color);
  return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

TColor FromQColor(const QColor& color) { return RGB(color.red(), color.green(), color.blue()); }

void TFont::SetName(const std::string& name) {
  name_ = name;
  Changed();
}

// The sign is flipped because a point size is stored as a negative height: at 96 pixels per inch,
// -13 gives 9.75, rounded to 10 points. A positive height answers a negative size.
int TFont::Size() const { return -MulDiv(height_, 72, pixelsPerInch_); }

void TFont::SetSize(int points) {
  height_ = -MulDiv(points, pixelsPerInch_, 72);
  Changed();
}

void TFont::SetHeight(int pixels) {
  height_ = pixels;
  Changed();
}

// The point size must be read before pixelsPerInch_ changes, since Size() divides by it. Height
// -13 at 96 is 10 points, which becomes -17 at 120. A resolution of zero or less is ignored,
// keeping that divisor positive.
void TFont::SetPixelsPerInch(int ppi) {
  if (ppi <= 0 || ppi == pixelsPerInch_) return;
  int points = Size();
  pixelsPerInch_ = ppi;
  height_ = -MulDiv(points, ppi, 72);
  Changed();
}

void TFont::SetColor(TColor color) {
  color_ = color;
  Changed();
}

void TFont::SetStyle(TFontStyles style) {
  style_ = style;
  Changed();
}

// This font keeps its own pixelsPerInch_ and scales the other's height directly, without rounding
// to whole points: -13 at 96 becomes -16 at 120, where SetPixelsPerInch gives -17. After such a
// scaling SameAs answers false, because it compares the resolutions too.
void TFont::Assign(const TFont& other) {
  name_ = other.name_;
  height_ = other.pixelsPerInch_ == pixelsPerInch_
                ? other.height_
                : MulDiv(other.height_, pixelsPerInch_, other.pixelsPerInch_);
  color_ = other.color_;
  style_ = other.style_;
  Changed();
}

bool TFont::SameAs(const TFont& other) const {
  return name_ == other.name_ && height_ == other.height_ &&
         pixelsPerInch_ == other.pixelsPerInch_ && color_ == other.color_ &&
         style_ == other.style_;
}

// Colour and style move together: clNone clears the brush, and a real colour makes a clear brush
// solid again. Other styles survive a colour change, but not a pass through clNone, after which
// the next colour gives bsSolid.
void TBrush::SetColor(TColor c) {
  color_ = c;
  if (c == clNone)
    style_ = bsClear;
  else if (style_ == bsClear)
    style_ = bsSolid;
  Changed();
}
