// The rich edit with page margins. TqnRichEdit is the platform's rich edit
// with Margins that it applies itself whenever it formats text for a
// device: every caller of FormatRange (its own Print, print preview,
// printed lists) gets the page rectangle narrowed by the margins, so
// printed text keeps at least that distance from the paper's edges.
#ifndef QN_CONTROLS_UI_QNRICH_H
#define QN_CONTROLS_UI_QNRICH_H

#include <string>

#include "platform/core/classes.h"
#include "platform/ui/richedit.h"

enum TMeasurementUnits { muInches, muMillimeters };

// Four page margins in thousandths of an inch (muInches) or hundredths of
// a millimetre (muMillimeters), and the same in twips, recomputed from the
// four after every change of a margin (not by a change of Units, which
// converts the stored values in place). Defaults: one inch on every side.
class TMargin : public TPersistent {
 public:
  std::string ClassName() const override { return "TMargin"; }

  int Left() const { return left_; }
  void SetLeft(int value);
  int Top() const { return top_; }
  void SetTop(int value);
  int Right() const { return right_; }
  void SetRight(int value);
  int Bottom() const { return bottom_; }
  void SetBottom(int value);
  TMeasurementUnits Units() const { return units_; }
  void SetUnits(TMeasurementUnits units);

  int LeftTwips() const { return leftTwips_; }
  int TopTwips() const { return topTwips_; }
  int RightTwips() const { return rightTwips_; }
  int BottomTwips() const { return bottomTwips_; }

 private:
  void Recompute();
  // Computed in 64 bits and clamped, so that no margin wraps around.
  int leftTwips_ = 1440, topTwips_ = 1440, rightTwips_ = 1440, bottomTwips_ = 1440;
  int left_ = 1000, top_ = 1000, right_ = 1000, bottom_ = 1000;
  TMeasurementUnits units_ = muInches;
};

// What FormatRange raises when the margins leave an empty rectangle: the
// text would never fit and paging would not end.
inline constexpr const char* SNoRoomForText = "The page margins leave no room for text";

class TqnRichEdit : public TRichEdit {
 public:
  TqnRichEdit(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TqnRichEdit"; }

  TMargin& Margins() { return margins_; }

  // Narrows range->rc (in place) into range->rcPage moved inwards by the
  // margins, each side only tightened, then formats. Raises ERichEditError
  // SNoRoomForText when no width or height is left. A null range passes
  // through.
  int FormatRange(TFormatRange* range, bool render) override;

 private:
  TMargin margins_;
};

#endif  // QN_CONTROLS_UI_QNRICH_H
