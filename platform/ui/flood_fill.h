// Filling a picture's region bounded by a colour, as the class library's
// border flood fill does: every pixel 4-connected to the start that is not
// the border colour takes the fill colour.
#ifndef QN_PLATFORM_UI_FLOOD_FILL_H
#define QN_PLATFORM_UI_FLOOD_FILL_H

#include <QImage>

#include "platform/ui/graphics.h"

// Nothing happens when (x, y) is outside the picture or is the border
// colour. REQUIRES: image is 32 bits per pixel (RGB32 or ARGB32).
void FloodFillBorder(QImage& image, int x, int y, TColor fill, TColor border);

#endif  // QN_PLATFORM_UI_FLOOD_FILL_H
