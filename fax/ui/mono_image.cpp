/*
 * Copies a one-bit bitmap into a QImage row by row, since QImage pads its rows to 32 bits.
 */
#include "fax/ui/mono_image.h"

#include <cstring>

QImage MonoBitmapToImage(const TMonoBitmap& bitmap, QRgb zeroColor, QRgb oneColor) {
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_Mono);
  if (image.isNull()) return image;
  image.setColorTable({zeroColor, oneColor});
  // Rounds up to whole bytes: width 1729 needs 217.
  const size_t bytes = static_cast<size_t>((bitmap.Width() + 7) / 8);
  for (int32_t y = 0; y < bitmap.Height(); ++y) std::memcpy(image.scanLine(y), bitmap.Row(y), bytes);
  return image;
}
