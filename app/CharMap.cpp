/*
 * Draws a grid of characters for one character set and lets the mouse pick a cell. Painting and
 * hit testing both take their rectangles from CharMapCellRect, so what is clicked is what was
 * drawn. The selection is held as a column and a row; the cell code is worked out from them,
 * decoded through the character set and then mapped by ShownCharOf. The mouse handlers go through
 * SelectAt, which repaints and reports a changed cell.
 */
#include "app/CharMap.h"

#include <QPainter>

#include "controls/rich_document.h"
#include "controls/symbol_font.h"
#include "platform/os/charsets.h"

namespace {

// Start and extent of cell i of n along a side of the given length.
void Span(int length, int n, int i, int& start, int& extent) {
  // One pixel is set aside for the closing border. For a length of 350 and 25 cells, cell is 13
  // and extra is 24: cells 0 to 23 start at i * 14 with extent 15, and cell 24 starts at 336 with
  // extent 14, ending at 350.
  const int cell = (length - 1) / n;
  const int extra = length - n * cell - 1;
  start = i < extra ? i * (cell + 1) : i * cell + extra;
  extent = i < extra ? cell + 2 : cell + 1;
}

}  // namespace

TRect CharMapCellRect(int width, int height, int column, int row) {
  int left, w, top, h;
  Span(width, kCharMapColumns, column, left, w);
  Span(height, kCharMapRows, row, top, h);
  return Bounds(left, top, w, h);
}

TCharMap::TCharMap(QWidget* parent, const std::string& name) : TGraphicControl(parent, name) {
  resize(350, 200);
  SetColor(clWindow);
}

void TCharMap::SetSelectedChar(int value) {
  if (value < 32 || value > 241) return;
  // For value 65 the offset is 33, which gives row 1, column 8. OnCharChange is not raised here,
  // unlike for a selection by mouse.
  row_ = (value - 32) / kCharMapColumns;
  column_ = (value - 32) % kCharMapColumns;
  update();
}

char32_t ShownCharOf(char32_t ch) {
  if (ch < kRichSymbolBase || ch > kRichSymbolBase + 0xFF) return ch;
  // Zero means the Symbol font table has no counterpart, so the private-use character is kept.
  char16_t shown = SymbolToUnicode(static_cast<uint8_t>(ch - kRichSymbolBase));
  return shown != 0 ? shown : ch;
}

void TCharMap::SetCharset(int charset) {
  charset_ = charset;
  update();
}

char32_t TCharMap::CharOf(int code) const {
  return DecodeCharsetByte(charset_, static_cast<uint8_t>(code & 0xFF));
}

void TCharMap::DrawCell(TCanvas& canvas, int column, int row, bool selected) {
  const TRect r = CharMapCellRect(Width(), Height(), column, row);
  canvas.Pen().SetColor(clWindowText);
  canvas.Brush().SetColor(selected ? clActiveCaption : Color());
  canvas.Rectangle(r);
  const char32_t ch = ShownCharOf(CharOf(column + kCharMapColumns * row + 32));
  // The frame and background are already drawn, so a cell without a character still shows as an
  // empty box.
  if (ch == 0) return;
  QPainter* p = canvas.Handle();
  p->save();
  p->setFont(ToQFont(Font(), logicalDpiY()));
  p->setPen(ToQColor(selected ? clCaptionText : Font().Color()));
  const QString text = QString::fromUcs4(&ch, 1);
  const QFontMetrics m(p->font());
  const int w = m.horizontalAdvance(text), h = m.height();
  p->drawText(r.Left + (r.Width() - w) / 2, r.Top + (r.Height() - h) / 2 + m.ascent(), text);
  p->restore();
}

void TCharMap::Paint() {
  TCanvas* canvas = Canvas();
  if (!canvas) return;
  for (int r = 0; r < kCharMapRows; ++r)
    for (int c = 0; c < kCharMapColumns; ++c) DrawCell(*canvas, c, r, false);
  // Drawn again after the whole grid: neighbours share border lines, so the highlighted cell has
  // to come last.
  DrawCell(*canvas, column_, row_, true);
}

void TCharMap::SelectAt(int x, int y) {
  int column = -1, row = -1;
  // On a shared border the left column and the lower row win.
  for (int c = 0; c < kCharMapColumns && column < 0; ++c) {
    TRect r = CharMapCellRect(Width(), Height(), c, 0);
    if (x >= r.Left && x < r.Right) column = c;
  }
  // Unlike the column loop, this one runs to the end, so on a shared line the later row replaces
  // the earlier.
  for (int rw = 0; rw < kCharMapRows; ++rw) {
    TRect r = CharMapCellRect(Width(), Height(), 0, rw);
    if (y >= r.Top && y < r.Bottom) row = rw;
  }
  // A drag that leaves the grid keeps the last selected cell.
  if (column < 0 || row < 0) return;
  // Compared before the new cell is stored; a drag within one cell therefore raises no event.
  const bool changed = column != column_ || row != row_;
  column_ = column;
  row_ = row;
  update();
  if (changed && OnCharChange) OnCharChange(this);
}

void TCharMap::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  SelectAt(x, y);
  tracking_ = true;
  TGraphicControl::MouseDown(button, shift, x, y);
}

void TCharMap::MouseMove(TShiftState shift, int x, int y) {
  if (tracking_) SelectAt(x, y);
  TGraphicControl::MouseMove(shift, x, y);
}

void TCharMap::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  tracking_ = false;
  TGraphicControl::MouseUp(button, shift, x, y);
}
