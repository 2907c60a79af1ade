/*
 * Wires Qt widgets to the program's notify events: a Qt signal reaches OnClick through
 * GuardedCall, so an exception from a handler does not unwind into Qt. Captions and hints are
 * stored only in the Qt widget and converted at each read or write, while the glyph and font
 * colour are also kept as members.
 */
#include "platform/ui/buttons.h"

#include <QPainter>
#include <QPixmap>

#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"

namespace {

QColor ToQColor(TColor color) {
  TColor rgb = ColorToRGB(color);
  return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

}  // namespace

TSpeedButton::TSpeedButton(QWidget* parent, const std::string& name, const std::string& hint,
                           const std::string& caption)
    : QToolButton(parent), TComponent(nullptr) {
  SetName(name);
  SetHint(hint);
  SetCaption(caption);
  setAutoRaise(true);
  // Without focus, a click leaves the keyboard in the control that had it.
  setFocusPolicy(Qt::NoFocus);
  QObject::connect(this, &QToolButton::clicked, this, [this] { Click(); });
}

void TSpeedButton::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

std::string TSpeedButton::Caption() const { return FromQString(text()); }

void TSpeedButton::SetCaption(const std::string& caption) {
  setText(ToQString(caption));
  setToolButtonStyle(caption.empty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}

std::string TSpeedButton::Hint() const { return FromQString(toolTip()); }

void TSpeedButton::SetHint(const std::string& hint) { setToolTip(ToQString(hint)); }

void TSpeedButton::SetGlyph(const QIcon& glyph) {
  glyph_ = glyph;
  setIcon(glyph);
}

void TSpeedButton::SetFontColor(TColor color) {
  fontColor_ = color;
  QPalette p = palette();
  p.setColor(QPalette::ButtonText, ToQColor(color));
  setPalette(p);
}

// OnClick is looked up at each click, so it may be set or replaced after construction.
void TSpeedButton::Click() {
  if (OnClick) GuardedCall([this] { OnClick(this); });
}

TCheckBox::TCheckBox(QWidget* parent, const std::string& name, const std::string& caption)
    : QCheckBox(parent), TComponent(nullptr) {
  SetName(name);
  SetCaption(caption);
  // toggled, unlike clicked, is also emitted by setChecked, which is how SetChecked reaches
  // OnClick.
  QObject::connect(this, &QCheckBox::toggled, this, [this] {
    if (OnClick) GuardedCall([this] { OnClick(this); });
  });
}

void TCheckBox::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

std::string TCheckBox::Caption() const { return FromQString(text()); }

void TCheckBox::SetCaption(const std::string& caption) { setText(ToQString(caption)); }

QIcon LetterGlyph(const std::string& text, TColor background, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(ToQColor(background));
  painter.setPen(ToQColor(background).darker(140));
  // The one-pixel inset keeps the antialiased outline inside the pixmap.
  painter.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), 4, 4);
  QFont font("DejaVu Sans");
  // Size 24 gives 24 * 13 / 20 = 15 pixels for a one-byte text and 24 * 9 / 20 = 10 for a longer
  // one; the length is in bytes.
  font.setPixelSize(size * (text.size() > 1 ? 9 : 13) / 20);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, ToQString(text));
  return QIcon(pixmap);
}
