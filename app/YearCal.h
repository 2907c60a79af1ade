// The year calendar: the twelve months of one year as small month blocks
// in a grid (NumColumns blocks a row), with month names, weekday initials
// and day numbers; Sundays, Saturdays and today in their own colours. The
// control takes the size its content needs whenever it paints; the user
// cannot size it.
//
// With a mouse handler assigned, a press turns the point into a date and
// marks that day (the marker is drawn in exclusive-or: drawn again on the
// release it is gone).
#ifndef QN_APP_YEARCAL_H
#define QN_APP_YEARCAL_H

#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/types.h"
#include "platform/ui/graphctrls.h"

enum TQnBorder { boNone, boSingle, boRaised, boLowered };

using TQnYearCalMouseEvent = std::function<void(TObject* Sender, TMouseButton Button,
                                                TShiftState Shift, int X, int Y,
                                                TDateTime SelectedDate)>;
using TQnYearCalDateEvent = std::function<void(TObject* Sender, TDateTime SelectedDate)>;

class TQnYearCal : public TGraphicControl {
 public:
  TQnYearCal(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TQnYearCal"; }

  int Year() const { return year_; }
  // 0-50 mean 2000-2050 and 51-99 mean 1951-1999; values outside 1..9999
  // are ignored.
  void SetYear(int year);
  uint8_t NumColumns() const { return numColumns_; }
  // Only 1, 2, 3, 4 or 6 are taken.
  void SetNumColumns(uint8_t n);
  uint8_t HorzDayGap() const { return horzDayGap_; }
  void SetHorzDayGap(uint8_t gap);     // 0 is ignored
  uint8_t VertDayGap() const { return vertDayGap_; }
  void SetVertDayGap(uint8_t gap);     // above 50 is ignored
  uint8_t HorzMonthGap() const { return horzMonthGap_; }
  void SetHorzMonthGap(uint8_t gap);   // below 2 is ignored
  uint8_t VertMonthGap() const { return vertMonthGap_; }
  void SetVertMonthGap(uint8_t gap);   // below 2 is ignored
  bool DisplayYear() const { return displayYear_; }
  void SetDisplayYear(bool on);
  bool Lines() const { return lines_; }
  void SetLines(bool on);
  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool on);
  TQnBorder Border() const { return border_; }
  void SetBorder(TQnBorder border);
  TColor MonthColor() const { return monthColor_; }
  void SetMonthColor(TColor c);
  TColor WeekColor() const { return weekColor_; }
  void SetWeekColor(TColor c);
  TColor SundayColor() const { return sundayColor_; }
  void SetSundayColor(TColor c);
  TColor SaturdayColor() const { return saturdayColor_; }
  void SetSaturdayColor(TColor c);
  TColor CurDayColor() const { return curDayColor_; }
  void SetCurDayColor(TColor c);
  TColor LineColor() const { return lineColor_; }
  void SetLineColor(TColor c);

  // Today's date as the control sees it (the system date unless a test
  // gives its own clock).
  std::function<TDateTime()> Clock;

  // The working values of the current font and gaps.
  struct TMetrics {
    int h = 0, w = 0;  // height and width of "0"
    int MW = 0, MH = 0;  // month block width and height
    int width = 0, height = 0;  // the control's size
  };
  TMetrics Metrics() const;
  // Takes the size the content needs now (painting does it too).
  void AdjustBounds();
  // The date under a client point (the selected-date rule).
  TDateTime PointToDate(int x, int y) const;
  bool MarkerShown() const { return markerShown_; }

  TQnYearCalMouseEvent OnMouseDown;
  TQnYearCalMouseEvent OnMouseUp;
  TQnYearCalDateEvent OnClick;
  TQnYearCalDateEvent OnDblClick;

 protected:
  void Paint() override;
  void Click() override;
  void DblClick() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

 private:
  TMetrics MetricsOn(TCanvas& canvas) const;
  void PaintMonth(TCanvas& c, const TMetrics& m, int month, int x0, int y0, int ty, int tm,
                  int td);
  // Drawn twice the marker is gone.
  void DrawMarker();
  bool Listening() const { return OnMouseDown || OnClick || OnDblClick; }
  template <typename T>
  void Store(T& field, T value) {
    if (field == value) return;
    field = value;
    update();
  }

  int year_ = 1997;
  uint8_t numColumns_ = 4;
  uint8_t horzDayGap_ = 8, vertDayGap_ = 0, horzMonthGap_ = 10, vertMonthGap_ = 8;
  bool displayYear_ = false, lines_ = true, ctl3D_ = true;
  TQnBorder border_ = boLowered;
  TColor monthColor_ = clNavy, weekColor_ = clMaroon, sundayColor_ = clRed,
         saturdayColor_ = clBlack, curDayColor_ = clBlue, lineColor_ = clBlack;
  TDateTime selected_ = 0;
  bool markerShown_ = false;
  TRect marker_;
};

#endif  // QN_APP_YEARCAL_H
