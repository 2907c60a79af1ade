// The image input readers of the conversion driver: one-bit TIFF (none or
// PackBits), PCX, DCX (several PCX pages), BMP (colour and grey BMPs are
// dithered first) and in-memory monochrome bitmaps, each handing over the
// image line by line as raster lines (1 black, most significant bit
// leftmost), and deciding per image the width doubling, height halving and
// centring of the driver and encoder.
//
// File layouts read here (numbers in the file's byte order; PCX, DCX and
// BMP are little-endian):
//   TIFF  "II" or "MM", u16 42, u32 first directory offset; the directory:
//         u16 entry count, entries of u16 tag, u16 type, u32 count, u32
//         value (SHORT values in the field's first two bytes).
//   PCX   128-byte header: u8 manufacturer 10, u8 version, u8 encoding 1,
//         u8 bits per pixel, u16 Xmin Ymin Xmax Ymax, ..., u8 planes at 65,
//         u16 BytesPerLine at 66; then run-length coded lines (a byte C0h
//         or above: its low six bits count the next byte).
//   DCX   u32 987654321, up to 1,024 u32 page offsets ending with 0; each
//         page a PCX image.
//   BMP   14-byte file header ("BM", u32 size, u32 reserved, u32 offset of
//         the bits), 40-byte information header (u32 size, i32 width,
//         i32 height, u16 planes, u16 bit count, u32 compression, ...),
//         the palette, rows bottom-up padded to four bytes.
#ifndef QN_FAX_FAX_IMAGES_H
#define QN_FAX_FAX_IMAGES_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fax/mono_bitmap.h"
#include "fax/qfx_file.h"

// Creates the converter data with the reader of each kind (default
// extensions "TIF", "PCX", "DCX", "BMP", none for bitmaps); 0 or -8.
int32_t InitTiffConverter(TFaxConverterData*& data);
int32_t InitPcxConverter(TFaxConverterData*& data);
int32_t InitDcxConverter(TFaxConverterData*& data);
int32_t InitBmpConverter(TFaxConverterData*& data);
// The bitmap reader reads the bitmap given (white is 1, as the platform's
// monochrome bitmaps hold it); the caller keeps it alive until the
// conversion has ended.
int32_t InitBitmapConverter(TFaxConverterData*& data);
void SetConverterBitmap(TFaxConverterData* data, const TMonoBitmap* bitmap);
// Frees any image converter data made above.
void DoneImageConverter(TFaxConverterData*& data);

// The 16 x 16 ordered-dither thresholds: each of 0..255 once, so that a
// flat grey g turns exactly g of every 256 pixels white.
class TDitherMatrix {
 public:
  TDitherMatrix();
  uint8_t Threshold(int x, int y) const { return table_[static_cast<size_t>(y & 15)][static_cast<size_t>(x & 15)]; }

 private:
  std::array<std::array<uint8_t, 16>, 16> table_{};
};

// Reduces a BMP of 1, 4, 8, 16, 24 or 32 bits (uncompressed) to a one-bit
// BMP (palette black first) at outFile. -8002 for anything else.
int32_t DitherBmpFile(const std::string& inFile, const std::string& outFile);

// Width doubling, height halving and centring for an image w pixels wide.
void ChooseImageLayout(TFaxConverterData* data, int32_t imageWidth);

#endif  // QN_FAX_FAX_IMAGES_H
