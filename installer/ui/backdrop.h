// The panel that fills the installer's main window with a colour gradient
// behind the wizard windows: 256 bands from one edge (or 128 band pairs
// meeting in the middle when mirrored), across the height or the width.
#pragma once

#include <QWidget>

#include "platform/core/classes.h"
#include "platform/ui/graphics.h"

enum TDirection { bdUp, bdDown, bdLeft, bdRight, bdHorzIn, bdHorzOut, bdVertIn, bdVertOut };

class TBackdrop : public QWidget, public TComponent {
 public:
  explicit TBackdrop(QWidget* parent);
  ~TBackdrop() override;
  std::string ClassName() const override { return "TBackdrop"; }

  TColor StartColor() const { return start_; }
  TColor EndColor() const { return end_; }
  TDirection Direction() const { return direction_; }
  void SetStartColor(TColor c);
  void SetEndColor(TColor c);
  void SetDirection(TDirection d);
  // -1 makes this the main backdrop (the previous main one gets 0); another
  // value on the main one clears the main reference.
  void SetBackdropTag(int tag);
  void Assign(TPersistent* source) override;

  // The band rows (or columns) and colours a paint fills, for a size.
  struct TBand {
    int From, To;
    QColor Color;
  };
  std::vector<TBand> Bands(int size) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TColor start_ = clBlue, end_ = clBlack;
  TDirection direction_ = bdUp;
};

// The main backdrop of the program, or nullptr.
TBackdrop* MainBackdrop();
