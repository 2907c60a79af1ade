/*
 * Keeps page margins in the user's units and in twips, and applies them when text is formatted.
 * Each margin setter refreshes all four twip values through Recompute. FormatRange reads only the
 * twips, never the units.
 */
#include "controls/ui/qnRich.h"

#include <algorithm>
#include <cstdint>

#include "controls/ui/rich_text_qt.h"

namespace {

int Clamp32(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

int ToTwips(int value, TMeasurementUnits units) {
  // 1 mm is taken as 57 twips (not 56.7), as stored documents expect.
  int64_t v = value;
  // Division truncates: 2540 hundredths of a millimetre give 1447 twips, while the equal 1000
  // thousandths of an inch give 1440.
  return Clamp32(units == muInches ? v * 1440 / 1000 : v * 57 / 100);
}

}  // namespace

void TMargin::SetLeft(int value) {
  left_ = value;
  Recompute();
}

void TMargin::SetTop(int value) {
  top_ = value;
  Recompute();
}

void TMargin::SetRight(int value) {
  right_ = value;
  Recompute();
}

void TMargin::SetBottom(int value) {
  bottom_ = value;
  Recompute();
}

void TMargin::SetUnits(TMeasurementUnits units) {
  if (units == units_) return;
  auto convert = [&](int& v) {
    int64_t x = v;
    // Truncation can lose a unit per round trip: 333 becomes 845, which converts back to 332.
    v = Clamp32(units == muMillimeters ? x * 254 / 100 : x * 100 / 254);
  };
  convert(left_);
  convert(top_);
  convert(right_);
  convert(bottom_);
  units_ = units;
}

void TMargin::Recompute() {
  leftTwips_ = ToTwips(left_, units_);
  topTwips_ = ToTwips(top_, units_);
  rightTwips_ = ToTwips(right_, units_);
  bottomTwips_ = ToTwips(bottom_, units_);
}

TqnRichEdit::TqnRichEdit(QWidget* parent, const std::string& name) : TRichEdit(parent, name) {
  // A codec that is already installed stays in place.
  if (!RichTextCodecInstalled()) InstallRtfCodec();
}

int TqnRichEdit::FormatRange(TFormatRange* range, bool render) {
  if (!range) return TRichEdit::FormatRange(nullptr, render);
  const TRect& page = range->rcPage;
  int64_t left = int64_t{page.Left} + margins_.LeftTwips();
  int64_t top = int64_t{page.Top} + margins_.TopTwips();
  int64_t right = int64_t{page.Right} - margins_.RightTwips();
  int64_t bottom = int64_t{page.Bottom} - margins_.BottomTwips();
  TRect& rc = range->rc;
  // The limits derive from rcPage, not rc, so passing the same range again narrows it no further.
  if (rc.Left < left) rc.Left = Clamp32(left);
  if (rc.Top < top) rc.Top = Clamp32(top);
  if (rc.Right > right) rc.Right = Clamp32(right);
  if (rc.Bottom > bottom) rc.Bottom = Clamp32(bottom);
  if (rc.Right <= rc.Left || rc.Bottom <= rc.Top) throw ERichEditError(SNoRoomForText);
  return TRichEdit::FormatRange(range, render);
}
