// A monochrome bitmap: the stand-in of the platform's one-plane, one bit
// per pixel bitmaps. Rows are word aligned (an even number of bytes), the
// leftmost pixel in the most significant bit; what a bit means (black or
// white) is the owner's convention.
#ifndef QN_FAX_MONO_BITMAP_H
#define QN_FAX_MONO_BITMAP_H

#include <cstdint>
#include <memory>
#include <vector>

class TMonoBitmap {
 public:
  // A bitmap of width x height pixels from rows of sourceStride bytes
  // (nullptr: all bits 0). -8005 when the size is unusable or memory runs
  // out.
  static int32_t Create(int32_t width, int32_t height, const uint8_t* rows, int32_t sourceStride,
                        std::unique_ptr<TMonoBitmap>& made);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t BytesPerRow() const { return bytesPerRow_; }
  uint8_t* Row(int32_t y) { return bits_.data() + static_cast<size_t>(y) * static_cast<size_t>(bytesPerRow_); }
  const uint8_t* Row(int32_t y) const {
    return bits_.data() + static_cast<size_t>(y) * static_cast<size_t>(bytesPerRow_);
  }
  bool Pixel(int32_t x, int32_t y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
  void SetPixel(int32_t x, int32_t y, bool on);

  // A copy stretched or shrunk to width x height, each target pixel taking
  // its nearest source pixel. -8005 when it cannot be made.
  int32_t Stretch(int32_t width, int32_t height, std::unique_ptr<TMonoBitmap>& made) const;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bytesPerRow_ = 0;
  std::vector<uint8_t> bits_;
};

#endif  // QN_FAX_MONO_BITMAP_H
