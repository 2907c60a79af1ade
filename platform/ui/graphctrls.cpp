/*
 * Translates Qt paint and mouse events into the classic virtual methods, whose base versions pass
 * them on to the matching handler if one is set. The Qt overrides take the position in client
 * coordinates, convert button and modifiers, and make the virtual call inside GuardedCall. The
 * pressed_ flag carries state from a left press to its release, which decides whether a click took
 * place.
 */
#include "platform/ui/graphctrls.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/ui/application.h"

TMouseButton MouseButtonOf(Qt::MouseButton button) {
  switch (button) {
    case Qt::RightButton: return mbRight;
    case Qt::MiddleButton: return mbMiddle;
    default: return mbLeft;
  }
}

TGraphicControl::TGraphicControl(QWidget* parent, const std::string& name)
    : QWidget(parent), TComponent(nullptr) {
  if (!name.empty()) SetName(name);
}

void TGraphicControl::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

void TGraphicControl::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void TGraphicControl::SetBounds(int left, int top, int width, int height) {
  setGeometry(left, top, width < 0 ? 0 : width, height < 0 ? 0 : height);
}

void TGraphicControl::Paint() {}

void TGraphicControl::Click() {
  if (OnClick) OnClick(this);
}

void TGraphicControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TGraphicControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TGraphicControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TGraphicControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

// The canvas lives on the stack and wraps this event's painter, so canvas_ must be cleared before
// both go away. The control's font is assigned to the canvas first; font changes made while
// painting therefore leave font_ as it was.
void TGraphicControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  TCanvas canvas(&painter);
  canvas.Font().Assign(font_);
  canvas_ = &canvas;
  GuardedCall([this] { Paint(); });
  canvas_ = nullptr;
}

void TGraphicControl::mousePressEvent(QMouseEvent* event) {
  QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton) pressed_ = true;
  GuardedCall([&] {
    MouseDown(MouseButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()),
              p.x(), p.y());
  });
}

// Click needs the left button pressed and released inside the control, and runs before MouseUp. On
// a control 100 wide, a press at x = 5 released at x = 200 gives MouseUp but no Click.
void TGraphicControl::mouseReleaseEvent(QMouseEvent* event) {
  QPoint p = event->position().toPoint();
  bool click = event->button() == Qt::LeftButton && pressed_ && rect().contains(p);
  if (event->button() == Qt::LeftButton) pressed_ = false;
  GuardedCall([&] {
    if (click) Click();
    MouseUp(MouseButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()),
            p.x(), p.y());
  });
}

// Qt delivers this event in place of the second press. Since pressed_ stays false here, the
// release that follows gives MouseUp without another Click.
void TGraphicControl::mouseDoubleClickEvent(QMouseEvent* event) {
  QPoint p = event->position().toPoint();
  GuardedCall([&] {
    if (event->button() == Qt::LeftButton) DblClick();
    MouseDown(MouseButtonOf(event->button()),
              ShiftStateOf(event->modifiers(), event->buttons()) | (1u << ssDouble), p.x(), p.y());
  });
}

void TGraphicControl::mouseMoveEvent(QMouseEvent* event) {
  QPoint p = event->position().toPoint();
  GuardedCall([&] { MouseMove(ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y()); });
}

TPaintBox::TPaintBox(QWidget* parent, const std::string& name) : TGraphicControl(parent, name) {}

void TPaintBox::Paint() {
  if (OnPaint) OnPaint(this);
}
