/*
 * Tests a year calendar widget and the window that hosts it, by rendering them to images and by
 * asking the widget for dates, sizes and state. The fixture gives each test a new widget with a
 * fixed clock. Its cell geometry is worked out separately from the widget's hit testing and
 * painting, so a disagreement between them shows up as a wrong date or a missing colour. That
 * geometry reads the widget's current year, gaps and columns, so cells must be computed after
 * these are set.
 */
#include "app/YearCal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <memory>

#include "app/YearCalFrm.h"
#include "platform/core/datetime.h"
#include "ui_test_support.h"

namespace {

// Pixels close to one pure colour (text is smoothed at its edges) inside
// a rectangle.
int CountColour(const QImage& image, const TRect& r, TColor colour) {
  // A pixel counts when each channel is less than 90 away: for red, (255,80,80) counts and
  // (255,100,100) does not. The right and bottom edges are excluded, and parts of the rectangle
  // outside the image are skipped.
  QColor want = ToQColor(ColorToRGB(colour));
  int n = 0;
  for (int y = std::max(0, r.Top); y < std::min(image.height(), r.Bottom); ++y)
    for (int x = std::max(0, r.Left); x < std::min(image.width(), r.Right); ++x) {
      QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - want.red()) < 90 && std::abs(c.green() - want.green()) < 90 &&
          std::abs(c.blue() - want.blue()) < 90 && c != QColor(Qt::white))
        ++n;
    }
  return n;
}

class YearCalTest : public ::testing::Test {
 protected:
  // The application object must exist before the widget, since Qt widgets cannot be built without
  // one. The fixed clock makes 15 March 2023 today whenever the tests run.
  void SetUp() override {
    TestApplication();
    cal = std::make_unique<TQnYearCal>(nullptr, "YearCal");
    cal->Clock = [] { return EncodeDate(2023, 3, 15); };
  }

  // The two-character cell of a day, as the marker frames it.
  TRect DayCell(int month, int day) {
    // Rows step by m.h alone, so the result holds only while VertDayGap is 0, the default the
    // callers keep.
    TQnYearCal::TMetrics m = cal->Metrics();
    int first = DayOfWeek(EncodeDate(cal->Year(), month, 1));
    int s = 2 * m.w + cal->HorzDayGap();
    // The index day + first - 2 counts from the Sunday column of the first week. For 17 May 2023,
    // a month starting on Monday, first is 2 and the index 17: column 3, week row 2. With four
    // columns May is in month column 0, month row 1.
    int x = cal->HorzMonthGap() / 2 + ((day + first - 2) % 7) * s +
            ((month - 1) % cal->NumColumns()) * m.MW;
    // The 2 skips the heading rows above the weeks.
    int y = cal->VertMonthGap() / 2 + ((day + first - 2) / 7 + 2) * m.h +
            ((month - 1) / cal->NumColumns()) * m.MH;
    return Rect(x - 1, y, x + 2 * m.w + 1, y + m.h);
  }

  std::unique_ptr<TQnYearCal> cal;
};

TEST_F(YearCalTest, SizeFollowsFontAndGaps) {
  struct Gaps {
    int horzDay, vertDay, horzMonth, vertMonth;
  };
  const Gaps gapSets[] = {{8, 0, 10, 8}, {4, 3, 6, 12}};
  const int heights[] = {-11, -16};
  int lastWidth = 0;
  for (int fontHeight : heights) {
    for (const Gaps& g : gapSets) {
      cal->Font().SetHeight(fontHeight);
      cal->SetHorzDayGap(static_cast<uint8_t>(g.horzDay));
      cal->SetVertDayGap(static_cast<uint8_t>(g.vertDay));
      cal->SetHorzMonthGap(static_cast<uint8_t>(g.horzMonth));
      cal->SetVertMonthGap(static_cast<uint8_t>(g.vertMonth));
      Render(cal.get(), "yearcal_size");
      TQnYearCal::TMetrics m = cal->Metrics();
      // Each month is seven two-character columns wide and eight rows high: two of headings and up
      // to six weeks. With the first gap set the total width comes to 4 * mw + 5 - 9.
      int mw = 7 * g.horzDay + 14 * m.w + g.horzMonth;
      int mh = 8 * (g.vertDay + m.h) + g.vertMonth;
      EXPECT_EQ(cal->width(), 4 * mw + g.horzMonth / 2 - (g.horzMonth + g.horzDay) / 2);
      EXPECT_EQ(cal->height(), 3 * mh + 2 * (g.vertMonth / 2) - g.vertMonth - g.vertDay);
      EXPECT_NE(cal->width(), lastWidth);
      lastWidth = cal->width();
    }
  }
  // Six columns: two rows of months.
  cal->SetNumColumns(6);
  Render(cal.get(), "yearcal_size6");
  TQnYearCal::TMetrics m = cal->Metrics();
  EXPECT_EQ(cal->height(), 2 * m.MH + 2 * (cal->VertMonthGap() / 2) - cal->VertMonthGap() -
                               cal->VertDayGap());
  // The user cannot size it.
  cal->resize(10, 10);
  // m was taken before the resize, so this shows that the old width came back.
  EXPECT_EQ(cal->width(), m.width);
}

TEST_F(YearCalTest, PropertiesRefuseWhatTheyCannotShow) {
  const struct {
    // Two-digit years split at 50: 50 becomes 2050 and 51 becomes 1951. The order matters, because
    // 10000 and -3 are refused and must leave the 2010 set just before them.
    int set, want;
  } years[] = {{98, 1998}, {5, 2005}, {50, 2050}, {51, 1951}, {0, 2000},
               {2010, 2010}, {10000, 2010}, {-3, 2010}, {9999, 9999}, {1, 2001}};
  for (const auto& y : years) {
    cal->SetYear(y.set);
    EXPECT_EQ(cal->Year(), y.want) << y.set;
  }
  // Both 5 and 0 are refused, so the initial 4 survives.
  cal->SetNumColumns(5);
  cal->SetNumColumns(0);
  EXPECT_EQ(cal->NumColumns(), 4);
  cal->SetNumColumns(6);
  EXPECT_EQ(cal->NumColumns(), 6);
  // Each of these four values is refused, which leaves the initial gaps that DayCell relies on.
  cal->SetHorzDayGap(0);
  cal->SetVertDayGap(51);
  cal->SetHorzMonthGap(1);
  cal->SetVertMonthGap(1);
  EXPECT_EQ(cal->HorzDayGap(), 8);
  EXPECT_EQ(cal->VertDayGap(), 0);
  EXPECT_EQ(cal->HorzMonthGap(), 10);
  EXPECT_EQ(cal->VertMonthGap(), 8);
}

TEST_F(YearCalTest, PointsTurnIntoDates) {
  cal->SetYear(2000);
  TRect jan1 = DayCell(1, 1);
  EXPECT_EQ(cal->PointToDate(jan1.Left + 3, jan1.Top + 2), EncodeDate(2000, 1, 1));
  TRect feb29 = DayCell(2, 29);
  EXPECT_EQ(cal->PointToDate(feb29.Left + 3, feb29.Top + 2), EncodeDate(2000, 2, 29));
  // The same place in 1900 (no 29 February) comes to the last day.
  cal->SetYear(1900);
  TRect feb28 = DayCell(2, 28);
  // One row below and to the right of the 28th lies past the month's end, so the date is clamped
  // to the last day.
  EXPECT_EQ(cal->PointToDate(feb28.Right + 40, feb28.Top + cal->Metrics().h + 2),
            EncodeDate(1900, 2, 28));
  TRect dec31 = DayCell(12, 31);
  EXPECT_EQ(cal->PointToDate(dec31.Left + 3, dec31.Top + 2), EncodeDate(1900, 12, 31));
  // Points on headings fall to the first week row.
  EXPECT_EQ(cal->PointToDate(2, 2), EncodeDate(1900, 1, 1));
}

TEST_F(YearCalTest, SundaysAndTodayHaveTheirColours) {
  cal->SetYear(2023);  // 1 January 2023 is a Sunday
  // A white background keeps the counts to the text, as CountColour ignores pure white.
  cal->SetColor(clWhite);
  QImage image = Render(cal.get(), "yearcal_colours");
  EXPECT_GT(CountColour(image, DayCell(1, 1), clRed), 3);
  EXPECT_EQ(CountColour(image, DayCell(1, 2), clRed), 0);
  EXPECT_GT(CountColour(image, DayCell(3, 15), clBlue), 3);
  EXPECT_EQ(CountColour(image, DayCell(3, 16), clBlue), 0);
  // Another year has no today.
  cal->SetYear(2024);
  image = Render(cal.get(), "yearcal_colours_2024");
  // DayCell is computed again here, since 15 March sits in another column in 2024.
  EXPECT_EQ(CountColour(image, DayCell(3, 15), clBlue), 0);
}

TEST_F(YearCalTest, TheMarkerDrawnTwiceIsGone) {
  cal->SetYear(2023);
  cal->SetColor(clWhite);
  TDateTime clicked = 0;
  cal->OnClick = [&](TObject*, TDateTime date) { clicked = date; };
  QImage before = Render(cal.get(), "yearcal_unmarked");
  TRect cell = DayCell(5, 17);
  QPointF at(cell.Left + 4, cell.Top + 3);
  QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(cal.get(), &press);
  EXPECT_TRUE(cal->MarkerShown());
  QImage marked = Render(cal.get(), "yearcal_marked");
  // One pixel inside the corner is enough to see the marker, as the cell rectangle includes its
  // frame.
  EXPECT_NE(marked.pixelColor(cell.Left + 1, cell.Top + 1), before.pixelColor(cell.Left + 1, cell.Top + 1));
  QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(cal.get(), &release);
  EXPECT_FALSE(cal->MarkerShown());
  EXPECT_EQ(clicked, EncodeDate(2023, 5, 17));
  // The whole image is compared, so any trace left by the marker would fail.
  EXPECT_EQ(Render(cal.get(), "yearcal_unmarked_again"), before);
  // Without a handler a press marks nothing.
  cal->OnClick = nullptr;
  QApplication::sendEvent(cal.get(), &press);
  EXPECT_FALSE(cal->MarkerShown());
}

TEST_F(YearCalTest, TheFirstAndLastYearsPaint) {
  cal->OnClick = [](TObject*, TDateTime) {};
  for (int year : {1, 9999}) {
    cal->SetYear(year);  // 1 stands for 2001; 9999 as it is
    QImage image = Render(cal.get(), "yearcal_extreme");
    EXPECT_FALSE(image.isNull());
    EXPECT_NO_THROW(cal->PointToDate(-50, -50));
    EXPECT_NO_THROW(cal->PointToDate(5000, 5000));
  }
  // Far outside the months a point still gives a day of December.
  int y = 0, m = 0, d = 0;
  // The loop leaves the year at 9999, where stepping past December would leave the range of valid
  // dates.
  DecodeDate(cal->PointToDate(5000, 5000), y, m, d);
  EXPECT_EQ(y, 9999);
  EXPECT_EQ(m, 12);
}

TEST_F(YearCalTest, TheYearWindowShowsTheChosenYear) {
  TYearCalForm form;
  form.YearCal->Clock = [] { return EncodeDate(2026, 12, 14); };
  for (int y = 1998; y <= 2030; ++y) form.CmBxYears->Items().Add(std::to_string(y));
  form.CmBxYears->SetItemIndex(-1);
  form.CmBxYearsChange(&form);  // nothing selected: the year stays
  EXPECT_EQ(form.YearCal->Year(), 1998);
  EXPECT_EQ(form.Caption(), "Yearly Calendar for 1998");
  // The list starts at 1998, so index 28 is 2026.
  form.CmBxYears->SetItemIndex(28);
  form.CmBxYearsChange(&form);
  EXPECT_EQ(form.YearCal->Year(), 2026);
  EXPECT_EQ(form.Caption(), "Yearly Calendar for 2026");
  form.show();
  Render(&form, "yearcal_form_4x3");
  EXPECT_EQ(form.YearCal->Border(), boSingle);
  EXPECT_GE(form.width(), form.YearCal->width());
  form.YearCal->SetNumColumns(6);
  Render(form.YearCal, "yearcal_6x2");
}

}  // namespace
