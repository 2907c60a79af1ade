#include "platform/ui/flood_fill.h"

#include <utility>
#include <vector>

#include "platform/ui/canvas.h"

void FloodFillBorder(QImage& image, int x, int y, TColor fill, TColor border) {
  const int w = image.width(), h = image.height();
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  const QRgb stop = ToQColor(border).rgb() | 0xFF000000u;
  const QRgb paint = ToQColor(fill).rgb() | 0xFF000000u;
  auto at = [&](int px, int py) -> QRgb& { return reinterpret_cast<QRgb*>(image.scanLine(py))[px]; };
  auto open = [&](int px, int py) {
    QRgb c = at(px, py) | 0xFF000000u;
    return c != stop && c != paint;
  };
  if (!open(x, y)) {
    // Already the fill colour, or the border: nothing to fill.
    return;
  }
  // Scan lines: fill a run, then look for runs above and below it. An
  // explicit stack keeps large regions off the call stack.
  std::vector<std::pair<int, int>> stack{{x, y}};
  while (!stack.empty()) {
    auto [sx, sy] = stack.back();
    stack.pop_back();
    if (!open(sx, sy)) continue;
    int left = sx, right = sx;
    while (left > 0 && open(left - 1, sy)) --left;
    while (right + 1 < w && open(right + 1, sy)) ++right;
    for (int i = left; i <= right; ++i) at(i, sy) = paint;
    for (int ny : {sy - 1, sy + 1}) {
      if (ny < 0 || ny >= h) continue;
      bool inRun = false;
      for (int i = left; i <= right; ++i) {
        bool o = open(i, ny);
        if (o && !inRun) stack.push_back({i, ny});
        inRun = o;
      }
    }
  }
}
