/*
 * QFrame draws the bevel and the caption is painted centred over it; the setters change the frame,
 * palette or text that the next paint uses.
 */
#include "platform/ui/extctrls.h"

#include <QPainter>

#include "platform/ui/qt_text.h"

TPanel::TPanel(QWidget* parent, const std::string& name, const std::string& caption)
    : QFrame(parent), TComponent(nullptr) {
  SetName(name);
  SetCaption(caption);
  SetBevelOuter(bvRaised);
}

void TPanel::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

void TPanel::SetCaption(const std::string& caption) {
  caption_ = caption;
  update();
}

void TPanel::SetBevelOuter(TPanelBevel bevel) {
  setFrameShape(bevel == bvNone ? QFrame::NoFrame : QFrame::Panel);
  setFrameShadow(bevel == bvLowered ? QFrame::Sunken : QFrame::Raised);
}

void TPanel::SetColor(TColor color) {
  TColor rgb = ColorToRGB(color);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)));
  setPalette(p);
  // A child widget does not fill its own background by default, so without this the palette colour
  // would not show.
  setAutoFillBackground(true);
}

void TPanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (caption_.empty()) return;
  QPainter painter(this);
  painter.drawText(contentsRect(), Qt::AlignCenter, ToQString(caption_));
}
