/*
 * Draws the pie gauge into an off-screen picture and copies that picture to the screen when
 * painting. A change of value, colour or size redraws the whole picture through DrawPie, so Paint
 * does no geometry. DrawPie first draws black outlines and then floods the regions between them,
 * which makes the outlines the borders that keep the colours apart.
 */
#include "utilities/ui/Scope.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/ui/canvas.h"
#include "platform/ui/flood_fill.h"

TColor HalfBrightColor(TColor color) {
  // The mask drops the bit that each byte's shift pushes into the byte below: 0xFF00FF becomes
  // 0x7F807F, then 0x7F007F.
  return static_cast<TColor>((static_cast<uint32_t>(color) >> 1) & 0x7F7F7F7Fu);
}

TSimplePie::TSimplePie(QWidget* parent, const std::string& name)
    : TGraphicControl(parent, name), baseSide_(HalfBrightColor(base_)), usedSide_(HalfBrightColor(used_)) {
  SetBounds(0, 0, 128, 64);
}

void TSimplePie::SetPosition(int value) {
  position_ = std::clamp(value, 0, 100);
  DrawPie();
  update();
}

void TSimplePie::SetBasecolor(TColor color) {
  base_ = color;
  baseSide_ = HalfBrightColor(color);
  DrawPie();
  update();
}

void TSimplePie::SetUsedcolor(TColor color) {
  used_ = color;
  usedSide_ = HalfBrightColor(color);
  DrawPie();
  update();
}

void TSimplePie::SetBounds(int left, int top, int width, int height) {
  TGraphicControl::SetBounds(left, top, width, height);
  // At least one pixel each way, as a QPainter cannot draw on an empty image.
  bitmap_ = QImage(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
  DrawPie();
}

void TSimplePie::DrawPie() {
  const int h = bitmap_.height(), w = bitmap_.width();
  const int cx = (w - 1) / 2, cy = (h - 12) / 2;
  {
    // Aliased lines only: the fills below stop at black pixels.
    QPainter p(&bitmap_);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(0, 0, w + 1, h + 2, ToQColor(clBtnFace));
    p.setPen(QPen(Qt::black, 0));
    p.setBrush(ToQColor(base_));
    // The class library's shapes exclude their right and bottom edges.
    p.drawEllipse(QRect(1, 1, w - 1 - 1, h - 11 - 1 - 1));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRect(1, 12, w - 1 - 1, h - 12 - 1), 180 * 16, 180 * 16);
    p.drawLine(1, cy + 12, 1, cy + 1);
    p.drawLine(w - 1, cy + 12, w - 1, cy + 1);
    p.drawLine(1, cy + 1, cx + 1, cy + 1);
    const double a = position_ * 2 * M_PI / 100;
    // The angle starts at the left end and runs over the top. At 128 by 64, cx is 63 and cy 26: 25
    // percent ends at (64, 1), 50 at (127, 27) and 64 at (104, 47).
    const int ex = static_cast<int>(std::lround(cx + 1 - std::cos(a) * cx));
    const int ey = static_cast<int>(std::lround(cy + 1 - std::sin(a) * cy));
    p.drawLine(cx + 1, cy + 1, ex, ey);
    // Past the half the hand ends on the front edge, and this line splits the rim into its used
    // and base parts.
    if (position_ > 51) p.drawLine(ex, ey, ex, ey + 11);
  }
  // A start point that landed on an outline (the rim's edge is a pixel
  // wide at its ends) moves inwards to the region it borders.
  auto fill = [&](int x, int y, int step, TColor color) {
    const QRgb black = qRgb(0, 0, 0);
    for (int i = 0; i < 4 && x > 0 && x < w - 1 && (bitmap_.pixel(x, y) | 0xFF000000u) == black; ++i) x += step;
    FloodFillBorder(bitmap_, x, y, color, clBlack);
  };
  // The disc already has the base colour from the brush, so only the used slice is flooded,
  // starting just above the left radius.
  if (position_ > 0) fill(2, cy, 1, used_);
  if (position_ > 51) fill(w - 2, cy + 12, -1, usedSide_);
  if (position_ < 98) fill(2, cy + 12, 1, baseSide_);
}

void TSimplePie::Paint() {
  if (Canvas() && Canvas()->Handle()) Canvas()->Handle()->drawImage(0, 0, bitmap_);
}
