// A drawing surface in the classic model over QPainter: a pen, a brush and
// a font that the drawing calls use, a current position for MoveTo/LineTo,
// text out and text in a rectangle with the classic format flags, shapes,
// 3-D frames, focus rectangles, images and recorded pages, and a clip
// rectangle. Coordinates are device pixels; rectangles exclude their right
// and bottom edges.
//
// TMetafile is a recorded page (a display list): drawn once through a
// TMetafileCanvas against a page size and resolution, then replayed at any
// size through StretchDraw. Fonts are recorded in pixels of the page, so
// that text scales with the page and nothing else.
#ifndef QN_PLATFORM_UI_CANVAS_H
#define QN_PLATFORM_UI_CANVAS_H

#include <QColor>
#include <QFont>
#include <QPicture>
#include <QRect>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/graphics.h"

class QImage;
class QPaintDevice;
class QPainter;

QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);
inline QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }
inline TRect FromQRect(const QRect& r) { return Bounds(r.x(), r.y(), r.width(), r.height()); }
// The Qt font of a TFont drawn on a device of the given resolution: the
// Windows face name mapped to an installed face, the size in pixels.
QFont ToQFont(const TFont& font, int devicePixelsPerInch);
// Teaches Qt the installed faces that stand in for the Windows ones
// ("MS Sans Serif", "Arial", "Times New Roman", "Courier New", ...).
void InstallFontSubstitutes();
// The Windows face names that InstallFontSubstitutes maps.
std::vector<std::string> SubstitutedFaceNames();

// Format flags of DrawText.
enum : unsigned {
  DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_BOTTOM = 0x8,
  DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_EXPANDTABS = 0x40, DT_NOCLIP = 0x100,
  DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800, DT_END_ELLIPSIS = 0x8000
};

class TMetafile;

class TCanvas {
 public:
  // Paints on the device for the lifetime of the canvas (or until
  // EndPaint). REQUIRES: the device can be painted on now.
  explicit TCanvas(QPaintDevice* device);
  // Paints with a painter someone else owns (a widget's paint event).
  explicit TCanvas(QPainter* painter);
  virtual ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TPen& Pen() { return pen_; }
  TBrush& Brush() { return brush_; }
  TFont& Font() { return font_; }
  QPainter* Handle() { return painter_; }
  // The resolution fonts in points are measured against.
  int PixelsPerInch() const { return pixelsPerInch_; }

  TPoint PenPos() const { return penPos_; }
  void MoveTo(int x, int y) { penPos_ = {x, y}; }
  // A line from the pen position to (x, y), the end point not drawn.
  void LineTo(int x, int y);
  void Polyline(const std::vector<TPoint>& points);
  void Polygon(const std::vector<TPoint>& points);
  void Rectangle(const TRect& r);
  void Rectangle(int x1, int y1, int x2, int y2) { Rectangle(Rect(x1, y1, x2, y2)); }
  void RoundRect(const TRect& r, int cornerWidth, int cornerHeight);
  void Ellipse(const TRect& r);
  void Ellipse(int x1, int y1, int x2, int y2) { Ellipse(Rect(x1, y1, x2, y2)); }
  // The brush only.
  void FillRect(const TRect& r);
  // A one-pixel frame in the brush colour.
  void FrameRect(const TRect& r);
  // The dotted focus frame (drawn twice it disappears on screen canvases).
  void DrawFocusRect(const TRect& r);
  // A raised or sunken frame: top and left lines in topColor, bottom and
  // right in bottomColor, width lines deep; answers the rectangle inside it.
  TRect Frame3D(TRect r, TColor topColor, TColor bottomColor, int width);

  // Text with its top-left corner at (x, y); a solid brush fills behind it.
  void TextOut(int x, int y, const std::string& text);
  // Text at (x, y) clipped to r; a solid brush fills r first.
  void TextRect(const TRect& r, int x, int y, const std::string& text);
  int TextWidth(const std::string& text);
  // TextRect and TextWidth of a text as shown: every character it holds,
  // not only those of Windows-1252.
  void TextRectShown(const TRect& r, int x, int y, const QString& text);
  int TextWidthShown(const QString& text);
  int TextHeight(const std::string& text);
  TPoint TextExtent(const std::string& text);
  // Text in r with DT_ flags: alignment, word break, tab expansion, '&'
  // underlining the next character unless DT_NOPREFIX ("&&" shows one '&').
  // Answers the height of the text; with DT_CALCRECT nothing is drawn and r
  // becomes the rectangle the text needs.
  int DrawText(const std::string& text, TRect& r, unsigned flags);

  void Draw(int x, int y, const QImage& image);
  void StretchDraw(const TRect& r, const QImage& image);
  void Draw(int x, int y, const TMetafile& page);
  void StretchDraw(const TRect& r, const TMetafile& page);

  // The clip rectangle (the whole device when nothing clips).
  TRect ClipRect() const;
  void SetClipRect(const TRect& r);
  void ResetClip();

 protected:
  // For canvases that open their painter themselves.
  TCanvas();
  void Attach(QPainter* painter, bool owned, int pixelsPerInch, TRect deviceRect);
  void EndPaint();

 private:
  void ApplyPen();
  void ApplyBrush();
  void ApplyFont();
  QPainter* painter_ = nullptr;
  bool ownsPainter_ = false;
  int pixelsPerInch_ = 96;
  TRect deviceRect_;
  TPen pen_;
  TBrush brush_;
  TFont font_;
  TPoint penPos_;
};

// A recorded page: its size in pixels of the resolution it was drawn for.
class TMetafile {
 public:
  TMetafile() = default;
  int Width() const { return width_; }
  int Height() const { return height_; }
  int PixelsPerInch() const { return pixelsPerInch_; }
  bool Empty() const { return picture_.isNull(); }
  void Clear();
  const QPicture& Picture() const { return picture_; }
  // Saves and loads the page in Qt's picture format.
  bool SaveToFile(const std::string& path) const;
  bool LoadFromFile(const std::string& path, int width, int height, int pixelsPerInch);

 private:
  friend class TMetafileCanvas;
  QPicture picture_;
  int width_ = 0, height_ = 0, pixelsPerInch_ = 96;
};

// Records into a metafile: the page is width x height pixels of a device
// with the given resolution (a printer's, when the page is to be printed).
// The recording is complete when the canvas ends.
class TMetafileCanvas : public TCanvas {
 public:
  TMetafileCanvas(TMetafile& page, int width, int height, int pixelsPerInch);
  ~TMetafileCanvas() override;

 private:
  TMetafile& page_;
  QPicture picture_;
  std::unique_ptr<QPainter> ownPainter_;
};

#endif  // QN_PLATFORM_UI_CANVAS_H
