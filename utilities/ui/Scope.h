// The small pie gauge of the memory and drive windows: a disc seen at an
// angle whose used share (Position percent) is drawn in Usedcolor from the
// left edge over the top, with a rim 11 pixels deep in half-bright colours.
#ifndef QN_UTILITIES_UI_SCOPE_H
#define QN_UTILITIES_UI_SCOPE_H

#include <QImage>

#include "platform/ui/graphctrls.h"

// Each of the colour value's four bytes halved.
TColor HalfBrightColor(TColor color);

class TSimplePie : public TGraphicControl {
 public:
  TSimplePie(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TSimplePie"; }

  int Position() const { return position_; }
  // Clamped to 0..100.
  void SetPosition(int value);
  TColor Basecolor() const { return base_; }
  void SetBasecolor(TColor color);
  TColor Usedcolor() const { return used_; }
  void SetUsedcolor(TColor color);
  void SetBounds(int left, int top, int width, int height) override;
  // The off-screen picture as last drawn.
  const QImage& Bitmap() const { return bitmap_; }

 protected:
  void Paint() override;

 private:
  void DrawPie();
  int position_ = 64;
  TColor base_ = static_cast<TColor>(0xFF00FF), used_ = static_cast<TColor>(0xFF0000);
  TColor baseSide_, usedSide_;
  QImage bitmap_;
};

#endif  // QN_UTILITIES_UI_SCOPE_H
