/*
 * Builds one-bit-per-pixel bitmaps and scales them. Creation checks the size, allocates zeroed
 * rows and copies any source rows in; stretching creates an empty target the same way and then
 * sets only its 1 bits. Errors come back as codes, with the result pointer left empty.
 */
#include "fax/mono_bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// Larger bitmaps are refused rather than allocated: no fax page comes near.
constexpr int64_t kMaxBitmapBytes = int64_t{256} << 20;
}  // namespace

int32_t TMonoBitmap::Create(int32_t width, int32_t height, const uint8_t* rows, int32_t sourceStride,
                            std::unique_ptr<TMonoBitmap>& made) {
  made.reset();
  if (width <= 0 || height <= 0) return -8005;
  // Rounds up to whole 16-bit words: 1728 pixels take 216 bytes, 1729 take 218.
  const int32_t bytesPerRow = ((width + 15) / 16) * 2;
  if (static_cast<int64_t>(bytesPerRow) * height > kMaxBitmapBytes) return -8005;
  try {
    auto bitmap = std::make_unique<TMonoBitmap>();
    bitmap->width_ = width;
    bitmap->height_ = height;
    bitmap->bytesPerRow_ = bytesPerRow;
    bitmap->bits_.assign(static_cast<size_t>(bytesPerRow) * static_cast<size_t>(height), 0);
    if (rows != nullptr) {
      // The smaller stride limits the copy, so shorter source rows keep zero padding and longer
      // ones are cut.
      const size_t copy = static_cast<size_t>(std::min(bytesPerRow, sourceStride));
      for (int32_t y = 0; y < height; ++y) {
        std::memcpy(bitmap->Row(y), rows + static_cast<size_t>(y) * static_cast<size_t>(sourceStride), copy);
      }
    }
    made = std::move(bitmap);
  } catch (const std::bad_alloc&) {
    return -8005;
  }
  return 0;
}

void TMonoBitmap::SetPixel(int32_t x, int32_t y, bool on) {
  uint8_t& byte = Row(y)[x >> 3];
  const uint8_t mask = static_cast<uint8_t>(0x80u >> (x & 7));
  byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

int32_t TMonoBitmap::Stretch(int32_t width, int32_t height, std::unique_ptr<TMonoBitmap>& made) const {
  if (int32_t result = Create(width, height, nullptr, 0, made); result != 0) return result;
  std::vector<int32_t> columns(static_cast<size_t>(width));
  // Source columns are the same for each row, so they are computed once: 4 pixels shrunk to 2 use
  // columns 0 and 2.
  for (int32_t x = 0; x < width; ++x)
    columns[static_cast<size_t>(x)] = static_cast<int32_t>(static_cast<int64_t>(x) * width_ / width);
  for (int32_t y = 0; y < height; ++y) {
    const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * height_ / height);
    const uint8_t* from = Row(sy);
    uint8_t* to = made->Row(y);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t sx = columns[static_cast<size_t>(x)];
      // Zero bits need no write, since the target starts all zero.
      if ((from[sx >> 3] >> (7 - (sx & 7))) & 1) to[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
    }
  }
  return 0;
}
