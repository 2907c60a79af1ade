// The monochrome bitmaps of the fax layer at the Qt edge: a one-bit QImage
// with the same bits, 0 and 1 painted in the colours given.
#ifndef QN_FAX_UI_MONO_IMAGE_H
#define QN_FAX_UI_MONO_IMAGE_H

#include <QImage>

#include "fax/mono_bitmap.h"

QImage MonoBitmapToImage(const TMonoBitmap& bitmap, QRgb zeroColor, QRgb oneColor);

#endif  // QN_FAX_UI_MONO_IMAGE_H
