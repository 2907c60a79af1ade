// Windowless controls of the classic model: TGraphicControl paints itself
// through a canvas that exists only while it paints, and reports the mouse
// as the classic events (press, release, click, double click) in client
// coordinates. TPaintBox leaves the painting to its OnPaint handler.
#ifndef QN_PLATFORM_UI_GRAPHCTRLS_H
#define QN_PLATFORM_UI_GRAPHCTRLS_H

#include <QWidget>
#include <functional>
#include <string>

#include "platform/core/classes.h"
#include "platform/ui/canvas.h"
#include "platform/ui/forms.h"

enum TMouseButton { mbLeft, mbRight, mbMiddle };
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;

// The classic button of a Qt mouse button (mbLeft for anything unknown).
TMouseButton MouseButtonOf(Qt::MouseButton button);

class TGraphicControl : public QWidget, public TComponent {
 public:
  TGraphicControl(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TGraphicControl"; }
  void SetName(const std::string& name) override;

  // The drawing surface while Paint runs; nullptr at any other time.
  TCanvas* Canvas() const { return canvas_; }
  TFont& Font() { return font_; }
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  int Left() const { return x(); }
  int Top() const { return y(); }
  int Width() const { return width(); }
  int Height() const { return height(); }
  virtual void SetBounds(int left, int top, int width, int height);
  void Invalidate() { update(); }

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;

 protected:
  // Draws the control on Canvas(); the base draws nothing.
  virtual void Paint();
  virtual void Click();
  virtual void DblClick();
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  TCanvas* canvas_ = nullptr;
  TFont font_;
  TColor color_ = clBtnFace;
  bool pressed_ = false;
};

class TPaintBox : public TGraphicControl {
 public:
  TPaintBox(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TPaintBox"; }
  TNotifyEvent OnPaint;

 protected:
  void Paint() override;
};

#endif  // QN_PLATFORM_UI_GRAPHCTRLS_H
