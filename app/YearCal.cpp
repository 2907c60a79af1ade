/*
 * Lays out and paints the twelve month blocks and turns a mouse point back into a date. The sizes
 * come from the measured "0" of the current font plus the gaps, and painting, hit testing and the
 * marker each repeat that grid arithmetic, so a change to the layout has to be made in all three.
 * The setters store a value and ask for a repaint when it differs; a new size is taken at the next
 * paint or by AdjustBounds. A press stores the selected date, which the marker and the date
 * handlers then read.
 */
#include "app/YearCal.h"

#include <QImage>
#include <algorithm>

#include "platform/core/datetime.h"
#include "platform/core/format_settings.h"
#include "platform/core/strings.h"

TQnYearCal::TQnYearCal(QWidget* parent, const std::string& name) : TGraphicControl(parent, name) {
  SetColor(clBtnFace);
  Font().SetColor(clBlack);
  // Qt then leaves the background alone, so Paint has to fill the whole rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  AdjustBounds();
}

void TQnYearCal::SetYear(int year) {
  // The range check comes before the century rule, so a negative year is never shifted into a
  // valid one. 50 becomes 2050, 51 becomes 1951, and 100 or more stays as given.
  if (year < 0 || year > 9999) return;
  // Two-digit years: 0-50 this century, 51-99 the last one.
  if (year < 100) year += year <= 50 ? 2000 : 1900;
  Store(year_, year);
}

void TQnYearCal::SetNumColumns(uint8_t n) {
  // Only divisors of 12 below 12 pass, so 12 / numColumns_ is always a whole number of rows; 5
  // would leave months without a row.
  if (n == 1 || n == 2 || n == 3 || n == 4 || n == 6) Store(numColumns_, n);
}
void TQnYearCal::SetHorzDayGap(uint8_t gap) {
  if (gap != 0) Store(horzDayGap_, gap);
}
void TQnYearCal::SetVertDayGap(uint8_t gap) {
  if (gap <= 50) Store(vertDayGap_, gap);
}
void TQnYearCal::SetHorzMonthGap(uint8_t gap) {
  if (gap >= 2) Store(horzMonthGap_, gap);
}
void TQnYearCal::SetVertMonthGap(uint8_t gap) {
  if (gap >= 2) Store(vertMonthGap_, gap);
}
void TQnYearCal::SetDisplayYear(bool on) { Store(displayYear_, on); }
void TQnYearCal::SetLines(bool on) { Store(lines_, on); }
void TQnYearCal::SetCtl3D(bool on) { Store(ctl3D_, on); }
void TQnYearCal::SetBorder(TQnBorder border) { Store(border_, border); }
void TQnYearCal::SetMonthColor(TColor c) { Store(monthColor_, c); }
void TQnYearCal::SetWeekColor(TColor c) { Store(weekColor_, c); }
void TQnYearCal::SetSundayColor(TColor c) { Store(sundayColor_, c); }
void TQnYearCal::SetSaturdayColor(TColor c) { Store(saturdayColor_, c); }
void TQnYearCal::SetCurDayColor(TColor c) { Store(curDayColor_, c); }
void TQnYearCal::SetLineColor(TColor c) { Store(lineColor_, c); }

// A block is seven two-digit columns wide and eight lines high: title, weekday initials and up to
// six weeks. With "0" 6 wide and 13 high and the default gaps, MW is 56 + 84 + 10 = 150 and MH is
// 104 + 8 = 112, and the control is 596 by 336.
TQnYearCal::TMetrics TQnYearCal::MetricsOn(TCanvas& canvas) const {
  TMetrics m;
  // At least 1, because PointToDate divides by the line height.
  m.h = std::max(1, canvas.TextHeight("0"));
  m.w = canvas.TextWidth("0");
  m.MW = 7 * horzDayGap_ + 14 * m.w + horzMonthGap_;
  m.MH = 8 * (vertDayGap_ + m.h) + vertMonthGap_;
  int rows = 12 / numColumns_, gx = horzMonthGap_ / 2, gy = vertMonthGap_ / 2;
  m.height = m.MH * rows + 2 * gy - vertMonthGap_ - vertDayGap_;
  m.width = numColumns_ * m.MW + gx - (horzMonthGap_ + horzDayGap_) / 2;
  return m;
}

TQnYearCal::TMetrics TQnYearCal::Metrics() const {
  // A one-pixel image is enough to measure text on, so the size is known outside a paint. The cast
  // only serves to reach the font from a const method.
  QImage scratch(1, 1, QImage::Format_ARGB32);
  TCanvas canvas(&scratch);
  canvas.Font().Assign(const_cast<TQnYearCal*>(this)->Font());
  return MetricsOn(canvas);
}

void TQnYearCal::AdjustBounds() {
  TMetrics m = Metrics();
  if (width() != m.width || height() != m.height) setFixedSize(m.width, m.height);
}

// Reverses the layout of Paint. The clamps give every point a date: a point on the title counts as
// the first week, and an empty cell before the 1st or after the last day gives the first or last
// day of that month.
TDateTime TQnYearCal::PointToDate(int x, int y) const {
  TMetrics m = Metrics();
  int s = std::max(1, 2 * m.w + horzDayGap_);
  // Half a gap is added so that the space between two numbers is split between them. With 20-pixel
  // columns and a gap of 8, a point 15 into the block falls in column 0 (19 / 20) and one at 17 in
  // column 1 (21 / 20).
  int xx = x + horzDayGap_ / 2;
  int monthCol = xx / m.MW;
  int dayCol = std::clamp(((xx % m.MW) - horzMonthGap_ / 2) / s, 0, 6);
  int yy = y + vertDayGap_ / 2;
  int monthRow = yy / m.MH;
  int week = std::clamp(((yy % m.MH) - vertMonthGap_ / 2) / (vertDayGap_ + m.h) - 2, 0, 5);
  int month = std::clamp(monthRow * numColumns_ + monthCol + 1, 1, 12);
  int first = DayOfWeek(EncodeDate(year_, month, 1));
  // Sunday is 1 in first, while dayCol counts from 0. January 1998 starts on a Thursday (5), so
  // column 4 of week 0 gives 4 + 0 + 2 - 5 = 1.
  int day = std::clamp(dayCol + 7 * week + 2 - first, 1, DaysInMonth(year_, month));
  return EncodeDate(year_, month, day);
}

void TQnYearCal::Paint() {
  TCanvas& c = *Canvas();
  c.Font().Assign(Font());
  TMetrics m = MetricsOn(c);
  int ty = 0, tm = 0, td = 0;
  // The clock is read once per paint, so all twelve months agree on today.
  DecodeDate(Clock ? Clock() : Date(), ty, tm, td);
  const int rows = 12 / numColumns_, gx = horzMonthGap_ / 2, gy = vertMonthGap_ / 2;
  if (width() != m.width || height() != m.height) setFixedSize(m.width, m.height);
  const int W = m.width, H = m.height;

  c.Brush().SetStyle(bsSolid);
  c.Brush().SetColor(Color());
  c.FillRect(Bounds(0, 0, W, H));
  switch (border_) {
    case boSingle:
      c.Brush().SetColor(clWindowFrame);
      c.FrameRect(Bounds(0, 0, W, H));
      break;
    case boRaised: c.Frame3D(Bounds(0, 0, W, H), clBtnHighlight, clBtnShadow, 1); break;
    case boLowered: c.Frame3D(Bounds(0, 0, W, H), clBtnShadow, clBtnHighlight, 1); break;
    case boNone: break;
  }
  if (lines_) {
    // Half of both gaps together puts a dividing line midway between the contents of neighbouring
    // blocks.
    const int ox = (horzMonthGap_ + horzDayGap_) / 2, oy = (vertMonthGap_ + vertDayGap_) / 2;
    // A single border takes the flat lines even when ctl3D_ is on.
    if (ctl3D_ && border_ != boSingle) {
      bool raised = border_ == boRaised;
      for (int r = 1; r <= rows; ++r)
        for (int col = 1; col <= numColumns_; ++col)
          c.Frame3D(Rect((col - 1) * m.MW + gx - ox, (r - 1) * m.MH + gy - oy,
                         col * m.MW + gx - ox, r * m.MH + gy - oy),
                    raised ? clBtnHighlight : clBtnShadow, raised ? clBtnShadow : clBtnHighlight,
                    1);
      // The frames of the last column end exactly at the control's right edge (4 * 150 + 5 - 9 =
      // 596). Without a border that outer edge must not show, so it is painted over in the
      // background colour.
      if (border_ == boNone) {
        c.Brush().SetColor(Color());
        c.FrameRect(Bounds(0, 0, W, H));
      }
    } else {
      c.Pen().SetMode(pmCopy);
      c.Pen().SetColor(lineColor_);
      for (int k = 1; k < numColumns_; ++k) {
        c.MoveTo(k * m.MW + gx - ox, 1);
        c.LineTo(k * m.MW + gx - ox, H - 1);
      }
      for (int k = 1; k < rows; ++k) {
        c.MoveTo(1, k * m.MH + gy - oy - 1);
        c.LineTo(W - 1, k * m.MH + gy - oy - 1);
      }
    }
  }
  int x = gx, y = gy;
  for (int month = 1; month <= 12; ++month) {
    PaintMonth(c, m, month, x, y, ty, tm, td);
    // With four columns, months 4, 8 and 12 end a row and the next block starts at the left again.
    if (month % numColumns_ != 0) {
      x += m.MW;
    } else {
      y += m.MH;
      x = gx;
    }
  }
  if (markerShown_) {
    // The exclusive-or marker; drawing it twice gives the day back.
    c.Pen().SetMode(pmXor);
    c.Pen().SetColor(clWhite);
    c.Brush().SetStyle(bsSolid);
    c.Brush().SetColor(clWhite);
    c.Polygon({Point(marker_.Left, marker_.Top), Point(marker_.Right, marker_.Top),
               Point(marker_.Right, marker_.Bottom), Point(marker_.Left, marker_.Bottom)});
    c.Pen().SetMode(pmCopy);
  }
}

void TQnYearCal::PaintMonth(TCanvas& c, const TMetrics& m, int month, int x0, int y0, int ty,
                            int tm, int td) {
  const int D = 14 * m.w + 6 * horzDayGap_;
  const int s = 2 * m.w + horzDayGap_;
  // Taken from the control's font, since the canvas font changes colour with each part of the
  // month.
  const TColor fontColor = Font().Color();
  // Text is drawn without a background box; the solid brush is put back at the end.
  c.Brush().SetStyle(bsClear);
  const std::string& name = FormatSettings.LongMonthNames[static_cast<size_t>(month - 1)];
  c.Font().SetColor(monthColor_);
  if (displayYear_) {
    c.TextOut(x0, y0, name);
    std::string yearText = IntToStr(year_);
    c.TextOut(x0 + D - c.TextWidth(yearText), y0, yearText);
  } else {
    c.TextOut(x0 + (D - c.TextWidth(name)) / 2, y0, name);
  }
  int y = y0 + m.h + vertDayGap_;
  c.Font().SetColor(weekColor_);
  for (int k = 0; k < 7; ++k) {
    const std::string& day = FormatSettings.ShortDayNames[static_cast<size_t>(k)];
    c.TextOut(x0 + m.w + k * s, y, day.substr(0, 1));
  }
  y += m.h + vertDayGap_;
  int weekday = DayOfWeek(EncodeDate(year_, month, 1));
  int x = x0 + m.w + (weekday - 1) * s;
  int days = DaysInMonth(year_, month);
  for (int d = 1; d <= days; ++d) {
    TColor color = weekday == 1 ? sundayColor_ : weekday == 7 ? saturdayColor_ : fontColor;
    // Today's colour wins over the Sunday and Saturday colours.
    if (year_ == ty && month == tm && d == td) color = curDayColor_;
    c.Font().SetColor(color);
    c.TextOut(x, y, IntToStr(d));
    if (weekday == 7) {
      y += m.h + vertDayGap_;
      // One-digit days are indented by one digit so that the units line up. After a Saturday the
      // 8th the next day is the 9th, still indented; after a Saturday the 9th comes the 10th,
      // which starts at x0.
      x = d <= 8 ? x0 + m.w : x0;
      weekday = 1;
    } else {
      // From the 9th to the 10th the step is one digit shorter, which takes the indent back.
      x += d == 9 ? s - m.w : s;
      ++weekday;
    }
  }
  c.Brush().SetStyle(bsSolid);
}

// Draws nothing itself: it works out the rectangle from selected_, flips markerShown_ and asks for
// a repaint, in which Paint draws the marker or leaves it out. selected_ must therefore be set
// before the call.
void TQnYearCal::DrawMarker() {
  TMetrics m = Metrics();
  int year = 0, month = 0, day = 0;
  DecodeDate(selected_, year, month, day);
  int first = DayOfWeek(EncodeDate(year_, month, 1));
  int s = 2 * m.w + horzDayGap_;
  int gx = horzMonthGap_ / 2, gy = vertMonthGap_ / 2;
  // The remainder by 7 is the weekday column: for 15 January 1998, 15 + 5 - 2 = 18 and 18 % 7 = 4,
  // Thursday.
  int x = gx + ((day + first - 2) % 7) * s + ((month - 1) % numColumns_) * m.MW;
  int y = gy + ((day + first - 2) / 7 + 2) * m.h + ((month - 1) / numColumns_) * m.MH;
  marker_ = Rect(x - 1, y, x + 2 * m.w + 1, y + m.h);
  markerShown_ = !markerShown_;
  update();
}

void TQnYearCal::Click() {
  if (OnClick) OnClick(this, selected_);
}

void TQnYearCal::DblClick() {
  if (OnDblClick) OnDblClick(this, selected_);
}

void TQnYearCal::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (Listening()) {
    // Any button selects the day, but only the left one shows the marker. The date is stored first
    // because DrawMarker and the handler below use it.
    selected_ = PointToDate(x, y);
    if (button == mbLeft) DrawMarker();
  }
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y, selected_);
}

void TQnYearCal::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // DrawMarker toggles, so without the markerShown_ test a release with no marker up would switch
  // one on.
  if (Listening() && button == mbLeft && markerShown_) DrawMarker();
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y, selected_);
}
