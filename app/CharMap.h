// The character map grid: 25 columns by 9 rows of the characters with
// codes 32 to 256 of a font and character set (the code taken as one byte,
// so the last cell, code 256, is byte 0 and shows nothing). A click or a
// drag with the button down selects the cell under the pointer.
#ifndef QN_APP_CHARMAP_H
#define QN_APP_CHARMAP_H

#include <string>

#include "platform/ui/geometry.h"
#include "platform/ui/graphctrls.h"

inline constexpr int kCharMapColumns = 25;
inline constexpr int kCharMapRows = 9;

// The rectangle of cell (column, row) in a control of the given size:
// cells share their border lines; leftover pixels widen the first columns
// and rows by one each, so the last column ends at the width.
TRect CharMapCellRect(int width, int height, int column, int row);

// The character a cell draws and inserts: a symbol-charset byte (U+F000 +
// byte) as the character it stands for in the Symbol font, where there is
// one, so that any font draws it; every other character as it is.
char32_t ShownCharOf(char32_t ch);

class TCharMap : public TGraphicControl {
 public:
  TCharMap(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TCharMap"; }

  // Column + 25 * row + 32.
  int SelectedChar() const { return column_ + kCharMapColumns * row_ + 32; }
  // Values below 32 or above 241 are ignored.
  void SetSelectedChar(int value);
  // The font's character set (the classic charset number).
  int Charset() const { return charset_; }
  void SetCharset(int charset);
  // The character a cell code shows (0: none).
  char32_t CharOf(int code) const;

  TNotifyEvent OnCharChange;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

 private:
  void DrawCell(TCanvas& canvas, int column, int row, bool selected);
  void SelectAt(int x, int y);

  int column_ = 0;
  int row_ = 0;
  bool tracking_ = false;
  int charset_ = 1;
};

#endif  // QN_APP_CHARMAP_H
