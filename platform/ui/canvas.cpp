/*
 * Draws classic canvas operations through a QPainter that is either owned or borrowed. Pen, brush
 * and font are the canvas's own objects; ApplyPen, ApplyBrush and ApplyFont turn them into painter
 * state just before drawing, so changing one takes effect at the next call. Rectangles leave out
 * their right and bottom edges, which is why sizes are adjusted on the way to Qt. A painter must
 * be attached before anything is drawn. TMetafileCanvas records the same calls into a picture,
 * hands it to its page on destruction, and StretchDraw replays that page scaled into a rectangle.
 */
#include "platform/ui/canvas.h"

#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPolygon>

#include "platform/core/paths.h"
#include "platform/ui/qt_text.h"

namespace {

QPolygon ToQPolygon(const std::vector<TPoint>& points) {
  QPolygon polygon;
  polygon.reserve(static_cast<qsizetype>(points.size()));
  for (const TPoint& p : points) polygon << QPoint(p.x, p.y);
  return polygon;
}

// Falls back to 96 when there is no device or it reports no usable resolution, so later scaling
// never works with zero.
int DeviceDpi(QPaintDevice* device) {
  int dpi = device ? device->logicalDpiY() : 96;
  return dpi > 0 ? dpi : 96;
}

}  // namespace

namespace {

// The Windows faces the program's data names, each with the installed
// faces that stand in for it.
struct TFaceSubstitute {
  const char* face;
  // Indexes the kinds array in InstallFontSubstitutes; the numbers and that array's order must
  // change together.
  int kind;  // 0 sans, 1 serif, 2 mono
};
constexpr TFaceSubstitute kSubstitutes[] = {
    {"MS Sans Serif", 0}, {"Microsoft Sans Serif", 0}, {"Arial", 0}, {"Tahoma", 0},
    {"Verdana", 0}, {"System", 0}, {"MS Shell Dlg", 0}, {"MS Shell Dlg 2", 0}, {"Helvetica", 0},
    {"Times New Roman", 1}, {"MS Serif", 1}, {"Times", 1},
    {"Courier New", 2}, {"Courier", 2}, {"Fixedsys", 2}, {"Terminal", 2}, {"Lucida Console", 2}};

}  // namespace

void InstallFontSubstitutes() {
  const QStringList kinds[] = {{"Liberation Sans", "DejaVu Sans"},
                               {"Liberation Serif", "DejaVu Serif"},
                               {"Liberation Mono", "DejaVu Sans Mono"}};
  for (const TFaceSubstitute& s : kSubstitutes)
    QFont::insertSubstitutions(QString::fromLatin1(s.face), kinds[s.kind]);
}

std::vector<std::string> SubstitutedFaceNames() {
  std::vector<std::string> names;
  for (const TFaceSubstitute& s : kSubstitutes) names.emplace_back(s.face);
  return names;
}

QFont ToQFont(const TFont& font, int devicePixelsPerInch) {
  // The static initialiser installs the substitutes once, on the first conversion, so callers need
  // no set-up step.
  static const bool installed = (InstallFontSubstitutes(), true);
  (void)installed;
  QFont q(ToQString(font.Name()));
  // A negative height is the character height, a positive one the cell
  // height; both are taken as the font's pixel size.
  int height = font.Height() < 0 ? -font.Height() : font.Height();
  // Rescales from the font's own resolution to the device's: a height of 12 at 96 per inch becomes
  // 12 * 600 / 96 = 75 pixels at 600.
  int pixels = MulDiv(height, devicePixelsPerInch, font.PixelsPerInch());
  // Qt rejects a pixel size of zero or less, so a font of height 0 is drawn at 1.
  q.setPixelSize(pixels > 0 ? pixels : 1);
  q.setBold(font.Has(fsBold));
  q.setItalic(font.Has(fsItalic));
  q.setUnderline(font.Has(fsUnderline));
  q.setStrikeOut(font.Has(fsStrikeOut));
  return q;
}

TCanvas::TCanvas() = default;

// REQUIRES: device is not null and stays alive until EndPaint or the destructor, which end and
// delete the painter made here.
TCanvas::TCanvas(QPaintDevice* device) {
  auto* painter = new QPainter(device);
  Attach(painter, true, DeviceDpi(device), Bounds(0, 0, device->width(), device->height()));
}

// Borrows the caller's painter, which EndPaint neither ends nor deletes. A painter that is not
// active has no device; the canvas then takes 96 per inch and a default rectangle.
TCanvas::TCanvas(QPainter* painter) {
  QPaintDevice* device = painter->device();
  Attach(painter, false, DeviceDpi(device),
         device ? Bounds(0, 0, device->width(), device->height()) : TRect{});
}

TCanvas::~TCanvas() { EndPaint(); }

void TCanvas::Attach(QPainter* painter, bool owned, int pixelsPerInch, TRect deviceRect) {
  painter_ = painter;
  ownsPainter_ = owned;
  pixelsPerInch_ = pixelsPerInch;
  deviceRect_ = deviceRect;
  // Sizes in points mean points on this device.
  font_.SetPixelsPerInch(pixelsPerInch);
  font_.SetSize(8);
}

// May be called repeatedly, as the destructor calls it again. Afterwards painter_ is null:
// ClipRect still answers, but the drawing methods must not be used.
void TCanvas::EndPaint() {
  if (ownsPainter_ && painter_) {
    painter_->end();
    delete painter_;
  }
  painter_ = nullptr;
  ownsPainter_ = false;
}

void TCanvas::ApplyPen() {
  QPen pen(ToQColor(pen_.Color()));
  // A geometric pen: a recorded page replayed larger draws thicker lines.
  pen.setWidth(pen_.Width());
  switch (pen_.Style()) {
    case psSolid: case psInsideFrame: pen.setStyle(Qt::SolidLine); break;
    case psDash: pen.setStyle(Qt::DashLine); break;
    case psDot: pen.setStyle(Qt::DotLine); break;
    case psDashDot: pen.setStyle(Qt::DashDotLine); break;
    case psDashDotDot: pen.setStyle(Qt::DashDotDotLine); break;
    case psClear: pen.setStyle(Qt::NoPen); break;
  }
  painter_->setPen(pen);
  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
  // Modes that combine with the destination exist only on some paint engines; on the others every
  // pen mode draws as pmCopy.
  bool rasterOps = painter_->paintEngine() &&
                   painter_->paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
  if (rasterOps) {
    switch (pen_.Mode()) {
      case pmCopy: break;
      case pmXor: mode = QPainter::RasterOp_SourceXorDestination; break;
      case pmNot: mode = QPainter::RasterOp_NotDestination; break;
      case pmNotXor: mode = QPainter::RasterOp_NotSourceXorDestination; break;
    }
  }
  // Set on every call, so an XOR pen used for one shape does not carry over to the next.
  painter_->setCompositionMode(mode);
}

// Leaves the composition mode alone: a shape calls ApplyPen first, so its fill is combined in the
// pen's mode too. FillRect has no pen step and sets the mode itself.
void TCanvas::ApplyBrush() {
  if (brush_.Style() == bsClear || brush_.Color() == clNone) {
    painter_->setBrush(Qt::NoBrush);
    return;
  }
  Qt::BrushStyle style = Qt::SolidPattern;
  switch (brush_.Style()) {
    case bsSolid: case bsClear: break;
    case bsHorizontal: style = Qt::HorPattern; break;
    case bsVertical: style = Qt::VerPattern; break;
    case bsFDiagonal: style = Qt::FDiagPattern; break;
    case bsBDiagonal: style = Qt::BDiagPattern; break;
    case bsCross: style = Qt::CrossPattern; break;
    case bsDiagCross: style = Qt::DiagCrossPattern; break;
  }
  painter_->setBrush(QBrush(ToQColor(brush_.Color()), style));
}

// Qt draws text in the painter's pen, so this overwrites what ApplyPen set; shapes therefore apply
// their pen again each time.
void TCanvas::ApplyFont() {
  painter_->setFont(ToQFont(font_, pixelsPerInch_));
  painter_->setPen(ToQColor(font_.Color()));
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TCanvas::LineTo(int x, int y) {
  ApplyPen();
  TPoint from = penPos_;
  // The end point belongs to the next line; along an axis it is left out
  // exactly, so that a frame drawn line by line sets each pixel once.
  int ex = x, ey = y;
  // From (10,5) to (20,5) ex becomes 19, so pixels 10 to 19 are set and the next line starts at
  // 20. A one-pixel step still draws its starting pixel; a diagonal keeps its end point.
  if (from.y == y && from.x != x) ex += x > from.x ? -1 : 1;
  else if (from.x == x && from.y != y) ey += y > from.y ? -1 : 1;
  // A line to the current position draws nothing.
  if (from.x != x || from.y != y) painter_->drawLine(from.x, from.y, ex, ey);
  penPos_ = {x, y};
}

// Draws through the last point and, unlike LineTo, does not move penPos_.
void TCanvas::Polyline(const std::vector<TPoint>& points) {
  ApplyPen();
  painter_->drawPolyline(ToQPolygon(points));
}

void TCanvas::Polygon(const std::vector<TPoint>& points) {
  ApplyPen();
  ApplyBrush();
  painter_->drawPolygon(ToQPolygon(points));
}

void TCanvas::Rectangle(const TRect& r) {
  if (r.IsEmpty()) return;
  ApplyPen();
  ApplyBrush();
  // Qt's outline reaches one pixel beyond the given width and height. For (0,0,10,10) a size of 9
  // by 9 sets pixels 0 to 9, which stays inside r.
  painter_->drawRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
}

void TCanvas::RoundRect(const TRect& r, int cornerWidth, int cornerHeight) {
  if (r.IsEmpty()) return;
  ApplyPen();
  ApplyBrush();
  // The corner arguments are whole ellipse diameters while Qt takes radii, so 16 becomes 8.
  painter_->drawRoundedRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1),
                            cornerWidth / 2.0, cornerHeight / 2.0);
}

void TCanvas::Ellipse(const TRect& r) {
  if (r.IsEmpty()) return;
  ApplyPen();
  ApplyBrush();
  painter_->drawEllipse(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
}

void TCanvas::FillRect(const TRect& r) {
  if (r.IsEmpty() || brush_.Style() == bsClear) return;
  ApplyBrush();
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  // No outline is drawn here, so the full width and height are passed. A brush of colour clNone
  // has become NoBrush and paints nothing.
  painter_->fillRect(ToQRect(r), painter_->brush());
}

// Draws a one-pixel frame just inside r in the brush's colour; neither the pen nor the brush style
// has a part in it.
void TCanvas::FrameRect(const TRect& r) {
  if (r.IsEmpty()) return;
  QColor c = ToQColor(brush_.Color());
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->fillRect(QRect(r.Left, r.Top, r.Width(), 1), c);
  painter_->fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), c);
  painter_->fillRect(QRect(r.Left, r.Top, 1, r.Height()), c);
  painter_->fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), c);
}

void TCanvas::DrawFocusRect(const TRect& r) {
  if (r.IsEmpty()) return;
  // Width 0 is a cosmetic pen, one pixel wide at any scale. White under XOR inverts what lies
  // below, so drawing the same rectangle again removes it.
  QPen pen(Qt::white, 0, Qt::DotLine);
  painter_->setPen(pen);
  painter_->setBrush(Qt::NoBrush);
  bool rasterOps = painter_->paintEngine() &&
                   painter_->paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
  painter_->setCompositionMode(rasterOps ? QPainter::RasterOp_SourceXorDestination
                                         : QPainter::CompositionMode_SourceOver);
  // Without XOR, white dots could vanish on a light background, so black ones are painted; a
  // second call does not remove these.
  if (!rasterOps) painter_->setPen(QPen(Qt::black, 0, Qt::DotLine));
  painter_->drawRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
  // The background fills in TextOut and DrawText use whatever mode is current, so XOR must not be
  // left behind.
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Draws up to width nested one-pixel frames and answers the rectangle left inside: (0,0,100,50)
// with width 2 gives (2,2,98,48). It stops early once nothing is left.
TRect TCanvas::Frame3D(TRect r, TColor topColor, TColor bottomColor, int width) {
  QColor top = ToQColor(topColor), bottom = ToQColor(bottomColor);
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  for (int i = 0; i < width && !r.IsEmpty(); ++i) {
    painter_->fillRect(QRect(r.Left, r.Top, r.Width() - 1, 1), top);
    painter_->fillRect(QRect(r.Left, r.Top, 1, r.Height() - 1), top);
    // Painted after the top and left edges and at full length, so the two shared corners take the
    // bottom colour.
    painter_->fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), bottom);
    painter_->fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), bottom);
    r = InflateRect(r, -1, -1);
  }
  return r;
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
  QFont f = ToQFont(font_, pixelsPerInch_);
  QFontMetrics m(f, painter_->device());
  QString q = ToQString(text);
  QRect box(x, y, m.horizontalAdvance(q), m.height());
  if (brush_.Style() != bsClear && brush_.Color() != clNone)
    painter_->fillRect(box, ToQColor(brush_.Color()));
  ApplyFont();
  // y is the top of the text, but Qt places text by its baseline, hence the ascent.
  painter_->drawText(QPoint(x, y + m.ascent()), q);
}

void TCanvas::TextRect(const TRect& r, int x, int y, const std::string& text) {
  TextRectShown(r, x, y, ToQString(text));
}

int TCanvas::TextWidthShown(const QString& text) {
  QFontMetrics m(ToQFont(font_, pixelsPerInch_), painter_->device());
  return m.horizontalAdvance(text);
}

// Fills all of r, not just the text's box, then draws the text clipped to it. Intersecting keeps a
// clip that is already set, and save and restore bring back that clip with the painter's pen and
// font.
void TCanvas::TextRectShown(const TRect& r, int x, int y, const QString& text) {
  painter_->save();
  painter_->setClipRect(ToQRect(r), Qt::IntersectClip);
  if (brush_.Style() != bsClear && brush_.Color() != clNone)
    painter_->fillRect(ToQRect(r), ToQColor(brush_.Color()));
  QFontMetrics m(ToQFont(font_, pixelsPerInch_), painter_->device());
  ApplyFont();
  painter_->drawText(QPoint(x, y + m.ascent()), text);
  painter_->restore();
}

// The height is one line of the font whatever the text holds, so an empty text measures 0 wide but
// a full line high.
TPoint TCanvas::TextExtent(const std::string& text) {
  QFontMetrics m(ToQFont(font_, pixelsPerInch_), painter_->device());
  return {m.horizontalAdvance(ToQString(text)), m.height()};
}

int TCanvas::TextWidth(const std::string& text) { return TextExtent(text).x; }
int TCanvas::TextHeight(const std::string& text) { return TextExtent(text).y; }

// Answers the height of the text. With DT_CALCRECT it only resizes r and paints nothing; otherwise
// r stays as it was. Vertical centring and bottom alignment count only together with
// DT_SINGLELINE.
int TCanvas::DrawText(const std::string& text, TRect& r, unsigned flags) {
  int qtFlags = 0;
  if (flags & DT_CENTER) qtFlags |= Qt::AlignHCenter;
  else if (flags & DT_RIGHT) qtFlags |= Qt::AlignRight;
  else qtFlags |= Qt::AlignLeft;
  if (flags & DT_SINGLELINE) {
    qtFlags |= Qt::TextSingleLine;
    if (flags & DT_VCENTER) qtFlags |= Qt::AlignVCenter;
    else if (flags & DT_BOTTOM) qtFlags |= Qt::AlignBottom;
    else qtFlags |= Qt::AlignTop;
  } else {
    qtFlags |= Qt::AlignTop;
  }
  if (flags & DT_WORDBREAK) qtFlags |= Qt::TextWordWrap;
  if (flags & DT_EXPANDTABS) qtFlags |= Qt::TextExpandTabs;
  // Unless DT_NOPREFIX is given, an ampersand is not shown but underlines the character after it.
  if (!(flags & DT_NOPREFIX)) qtFlags |= Qt::TextShowMnemonic;
  if (flags & DT_NOCLIP) qtFlags |= Qt::TextDontClip;

  QFont f = ToQFont(font_, pixelsPerInch_);
  QFontMetrics m(f, painter_->device());
  QString q = ToQString(text);
  // Shortening comes before measuring, so DT_CALCRECT reports the width of the shortened text.
  if ((flags & DT_END_ELLIPSIS) && (flags & DT_SINGLELINE))
    q = m.elidedText(q, Qt::ElideRight, r.Width(), qtFlags & Qt::TextShowMnemonic);
  // Measuring without a width limit unless words break at the edge.
  QRect area = ToQRect(r);
  // 1 << 20 pixels serves as no limit: with word breaking only the height is open, otherwise both
  // directions.
  QRect measureArea = (flags & DT_WORDBREAK) ? QRect(r.Left, r.Top, r.Width(), 1 << 20)
                                             : QRect(r.Left, r.Top, 1 << 20, 1 << 20);
  // Only the size of the result is used, so alignment, which would merely shift the box within the
  // huge area, is dropped.
  int measureFlags = (qtFlags & ~(Qt::AlignHCenter | Qt::AlignRight | Qt::AlignVCenter |
                                  Qt::AlignBottom)) | Qt::AlignLeft | Qt::AlignTop;
  QRect needed = m.boundingRect(measureArea, measureFlags, q);
  if (flags & DT_CALCRECT) {
    // The top left corner stays: a text of 45 by 13 at (10,20) makes r (10,20,55,33).
    r.Right = r.Left + needed.width();
    r.Bottom = r.Top + needed.height();
    return needed.height();
  }
  if (brush_.Style() != bsClear && brush_.Color() != clNone) {
    // Measured again with the real alignment, so the background lies behind the text and does not
    // fill the whole of r.
    QRect bg = m.boundingRect(area, qtFlags, q);
    painter_->fillRect((flags & DT_NOCLIP) ? bg : bg.intersected(area), ToQColor(brush_.Color()));
  }
  ApplyFont();
  painter_->drawText(area, qtFlags, q);
  return needed.height();
}

void TCanvas::Draw(int x, int y, const QImage& image) {
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->drawImage(QPoint(x, y), image);
}

void TCanvas::StretchDraw(const TRect& r, const QImage& image) {
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->drawImage(ToQRect(r), image);
}

void TCanvas::Draw(int x, int y, const TMetafile& page) {
  StretchDraw(Bounds(x, y, page.Width(), page.Height()), page);
}

void TCanvas::StretchDraw(const TRect& r, const TMetafile& page) {
  // A page without size would divide by zero in the scale below.
  if (page.Empty() || page.Width() <= 0 || page.Height() <= 0) return;
  painter_->save();
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->translate(r.Left, r.Top);
  // Playing a picture scales it by the device's resolution over the one it
  // was recorded at; the page is sized by r alone, so that is taken out.
  const QPicture& picture = page.Picture();
  QPaintDevice* device = painter_->device();
  double dpiX = device && device->logicalDpiX() > 0 ? device->logicalDpiX() : 96;
  double dpiY = device && device->logicalDpiY() > 0 ? device->logicalDpiY() : 96;
  // A page 600 wide shown 300 wide, recorded at 96 and played at 192, gets 300 / 600 * 96 / 192 =
  // 0.25; playing doubles that to the wanted 0.5.
  painter_->scale(static_cast<double>(r.Width()) / page.Width() * picture.logicalDpiX() / dpiX,
                  static_cast<double>(r.Height()) / page.Height() * picture.logicalDpiY() / dpiY);
  painter_->drawPicture(0, 0, picture);
  painter_->restore();
}

// Without a painter or an active clip the answer is the whole device. A fractional clip is rounded
// outwards.
TRect TCanvas::ClipRect() const {
  if (!painter_ || !painter_->hasClipping()) return deviceRect_;
  return FromQRect(painter_->clipBoundingRect().toAlignedRect());
}

// Replaces the current clip instead of narrowing it.
void TCanvas::SetClipRect(const TRect& r) { painter_->setClipRect(ToQRect(r)); }

void TCanvas::ResetClip() { painter_->setClipping(false); }

// ---------------------------------------------------------------------------

void TMetafile::Clear() {
  picture_ = QPicture();
  // pixelsPerInch_ keeps its value.
  width_ = height_ = 0;
}

bool TMetafile::SaveToFile(const std::string& path) const {
  // QPicture::save is not const, hence the copy, which shares its data. Size and resolution are
  // not written separately, so LoadFromFile takes them from its caller.
  QPicture copy = picture_;
  return copy.save(ToQString(NativePath(path)));
}

bool TMetafile::LoadFromFile(const std::string& path, int width, int height, int pixelsPerInch) {
  // Loading into a local picture leaves the page untouched when the file cannot be read.
  QPicture loaded;
  if (!loaded.load(ToQString(NativePath(path)))) return false;
  picture_ = loaded;
  width_ = width;
  height_ = height;
  pixelsPerInch_ = pixelsPerInch;
  return true;
}

// The page takes its size and resolution at once but its picture only in the destructor, so it
// must outlive this canvas and is ready to replay only after that.
TMetafileCanvas::TMetafileCanvas(TMetafile& page, int width, int height, int pixelsPerInch)
    : page_(page) {
  ownPainter_ = std::make_unique<QPainter>(&picture_);
  // Attached as not owned, because ownPainter_ deletes the painter and EndPaint must not do so as
  // well.
  Attach(ownPainter_.get(), false, pixelsPerInch > 0 ? pixelsPerInch : 96,
         Bounds(0, 0, width, height));
  page_.width_ = width;
  page_.height_ = height;
  page_.pixelsPerInch_ = pixelsPerInch > 0 ? pixelsPerInch : 96;
}

TMetafileCanvas::~TMetafileCanvas() {
  // Ending the painter completes the recording, so it comes before the picture is copied. EndPaint
  // then only drops the pointer to the deleted painter, which leaves the base destructor nothing
  // to do.
  ownPainter_->end();
  ownPainter_.reset();
  EndPaint();
  // The bounds are set to the whole page, not just the area that was drawn on.
  picture_.setBoundingRect(QRect(0, 0, page_.width_, page_.height_));
  page_.picture_ = picture_;
}
