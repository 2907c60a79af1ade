/*
 * Draws the installer's pictures with QPainter instead of loading image files. A name selects a
 * drawing function, and language names are looked up in a table whose rows describe flags as
 * stripes and an optional cross. Each call paints a new pixmap and nothing is kept between calls.
 * QPixmap needs the GUI application object, so that has to exist first.
 */
#include "installer/ui/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstring>

namespace {

// A flag as stripes of equal width (horizontal or vertical), with an
// optional Nordic cross over them.
struct TFlag {
  const char* Name;
  bool Vertical;
  // Only the first Count entries are painted, so Count may not exceed 4.
  QRgb Stripes[4];
  int Count;
  // As 0 stands for no cross, a pure black one cannot be given.
  QRgb Cross = 0, CrossInner = 0;  // 0: none
};

// A colour given twice makes a wider stripe: the Spanish row's four entries come out as 1:2:1, the
// Portuguese row's three as 1:2.
const TFlag kFlags[] = {
    {"BM_LANG_SIMPCHINESE", false, {0xDE2910}, 1},
    {"BM_LANG_CHINESE_TRADITIONAL", false, {0xFE0000}, 1},
    {"BM_LANG_CZECH", false, {0xFFFFFF, 0xD7141A}, 2},
    {"BM_LANG_DANISH", false, {0xC8102E}, 1, 0xFFFFFF},
    {"BM_LANG_DUTCH", false, {0xAE1C28, 0xFFFFFF, 0x21468B}, 3},
    {"BM_LANG_ENGLISH", false, {0x012169}, 1, 0xFFFFFF, 0xC8102E},
    {"BM_LANG_FRENCH", true, {0x0055A4, 0xFFFFFF, 0xEF4135}, 3},
    {"BM_LANG_GERMAN", false, {0x000000, 0xDD0000, 0xFFCE00}, 3},
    {"BM_LANG_GREEK", false, {0x0D5EAF, 0xFFFFFF, 0x0D5EAF, 0xFFFFFF}, 4},
    {"BM_LANG_HEBREW", false, {0xFFFFFF, 0x0038B8, 0xFFFFFF}, 3},
    {"BM_LANG_ITALIAN", true, {0x009246, 0xFFFFFF, 0xCE2B37}, 3},
    {"BM_LANG_JAPANESE", false, {0xFFFFFF}, 1},
    {"BM_LANG_KOREAN", false, {0xFFFFFF}, 1},
    {"BM_LANG_NORWEGIAN_BOKMAL", false, {0xBA0C2F}, 1, 0xFFFFFF, 0x00205B},
    {"BM_LANG_NORWEGIAN_NYNORSK", false, {0xBA0C2F}, 1, 0xFFFFFF, 0x00205B},
    {"BM_LANG_POLISH", false, {0xFFFFFF, 0xDC143C}, 2},
    {"BM_LANG_PORTUGESE", true, {0x046A38, 0xDA291C, 0xDA291C}, 3},
    {"BM_LANG_RUSSIAN", false, {0xFFFFFF, 0x0039A6, 0xD52B1E}, 3},
    {"BM_LANG_SPANISH", false, {0xAA151B, 0xF1BF00, 0xF1BF00, 0xAA151B}, 4},
    {"BM_LANG_VIETNAMESE", false, {0xDA251D}, 1},
};

QPixmap Flag(const TFlag& f) {
  const int w = 32, h = 20;
  QPixmap pm(w, h);
  QPainter p(&pm);
  for (int i = 0; i < f.Count; ++i) {
    // Width is the difference of two rounded edges, so the stripes meet and fill the picture.
    // Three vertical stripes on 32 pixels have edges 0, 10, 21 and 32, hence widths 10, 11 and 11.
    QRect r = f.Vertical ? QRect(i * w / f.Count, 0, (i + 1) * w / f.Count - i * w / f.Count, h)
                         : QRect(0, i * h / f.Count, w, (i + 1) * h / f.Count - i * h / f.Count);
    p.fillRect(r, QColor(f.Stripes[i]));
  }
  if (f.Cross) {
    const bool centred = std::strcmp(f.Name, "BM_LANG_ENGLISH") == 0;
    // The bars are 6 wide, so subtracting 3 centres them. The horizontal bar starts at y 7; the
    // vertical one starts at x 13 when centred, else at 9, left of the middle.
    const int x = centred ? w / 2 - 3 : 9, y = h / 2 - 3;
    p.fillRect(QRect(x, 0, 6, h), QColor(f.Cross));
    p.fillRect(QRect(0, y, w, 6), QColor(f.Cross));
    if (f.CrossInner) {
      // The inner line takes the middle 2 of the 6 pixels, leaving 2 of the outer colour on each
      // side.
      p.fillRect(QRect(x + 2, 0, 2, h), QColor(f.CrossInner));
      p.fillRect(QRect(0, y + 2, w, 2), QColor(f.CrossInner));
    }
  }
  // The table has no field for a disc, so this flag is recognised by name.
  if (std::strcmp(f.Name, "BM_LANG_JAPANESE") == 0) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xBC002D));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(w / 2, h / 2), 6, 6);
  }
  p.setPen(QColor(0x404040));
  // The disc above leaves a solid brush set, and the border's drawRect would fill the whole flag
  // with it.
  p.setBrush(Qt::NoBrush);
  // A one-pixel pen draws one column and one row beyond the given size, hence the minus 1. The
  // border also gives white flags a visible edge.
  p.drawRect(0, 0, w - 1, h - 1);
  return pm;
}

QPixmap NoLanguage() {
  // The same size as the flags, so it can take the place of one.
  QPixmap pm(32, 20);
  pm.fill(QColor(0xC0C0C0));
  QPainter p(&pm);
  p.setPen(QColor(0x808080));
  p.drawRect(0, 0, 31, 19);
  p.drawText(QRect(0, 0, 32, 20), Qt::AlignCenter, "?");
  return pm;
}

// The wizard's side picture: a box with a disc being put into it, on a
// blue-to-teal ground.
QPixmap Theme() {
  const int w = 150, h = 300;
  QPixmap pm(w, h);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, QColor(0x10, 0x30, 0x80));
  g.setColorAt(1, QColor(0x20, 0xA0, 0xA0));
  // Painted from back to front: ground, box, lid, disc, then the text below the box, which ends at
  // y 240.
  p.fillRect(0, 0, w, h, g);
  // The box.
  p.setPen(QPen(QColor(0x30, 0x20, 0x10), 2));
  p.setBrush(QColor(0xC8, 0x96, 0x50));
  p.drawRect(30, 170, 90, 70);
  QPainterPath lid;
  // The lid's lower edge, from (30, 170) to (120, 170), is the top edge of the box.
  lid.moveTo(30, 170);
  lid.lineTo(15, 145);
  lid.lineTo(105, 145);
  lid.lineTo(120, 170);
  lid.closeSubpath();
  p.setBrush(QColor(0xE0, 0xB0, 0x70));
  p.drawPath(lid);
  // The disc.
  p.setBrush(QColor(0xE8, 0xE8, 0xF0));
  p.setPen(QPen(QColor(0x60, 0x60, 0x70), 2));
  p.drawEllipse(QPoint(75, 95), 38, 38);
  // The disc's hole is not cut out; it is painted in the gradient's top colour.
  p.setBrush(QColor(0x10, 0x30, 0x80));
  p.drawEllipse(QPoint(75, 95), 8, 8);
  p.setPen(QColor(0xFF, 0xFF, 0xFF));
  QFont f = p.font();
  f.setPointSize(14);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 250, w, 40), Qt::AlignCenter, "Quillion");
  return pm;
}

QPixmap Unzip() {
  QPixmap pm(48, 48);
  // A new pixmap has undefined contents, so it is cleared to transparent before drawing.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
  p.setBrush(QColor(0xF0, 0xD0, 0x60));
  p.drawRect(6, 10, 28, 34);
  p.setBrush(QColor(0x70, 0x70, 0x70));
  // Seven small bars, at y 12 to 36 in steps of 4, run down the middle of the box.
  for (int y = 12; y < 40; y += 4) p.drawRect(18, y, 4, 2);
  p.setBrush(QColor(0x30, 0x80, 0x30));
  QPolygon arrow;
  // The arrow starts at x 34, the right edge of the box, and points away from it.
  arrow << QPoint(34, 20) << QPoint(46, 28) << QPoint(34, 36);
  p.drawPolygon(arrow);
  return pm;
}

QPixmap Transfer() {
  QPixmap pm(48, 48);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x20, 0x40, 0x90), 2));
  p.setBrush(QColor(0xB0, 0xC8, 0xF0));
  p.drawEllipse(QPoint(24, 14), 18, 10);
  p.setBrush(QColor(0x30, 0x80, 0x30));
  QPolygon arrow;
  // A downward arrow: a shaft 12 wide, then a head 24 wide with its tip at (24, 46).
  arrow << QPoint(18, 26) << QPoint(30, 26) << QPoint(30, 36) << QPoint(36, 36) << QPoint(24, 46) << QPoint(12, 36)
        << QPoint(18, 36);
  p.drawPolygon(arrow);
  return pm;
}

}  // namespace

QPixmap InstallerPicture(const std::string& name) {
  // Names are compared exactly, including case.
  if (name == "INSTALLTHEME1" || name.empty()) return Theme();
  if (name == "BM_LANG_NONE") return NoLanguage();
  if (name == "UNZIPIMAGE") return Unzip();
  if (name == "TRANSFERBITMAP") return Transfer();
  for (const TFlag& f : kFlags)
    if (name == f.Name) return Flag(f);
  return NoLanguage();
}
