// The unpacker: decodes one page of a QFX file back into raster lines and,
// for display and printing, into a monochrome bitmap, optionally squared up
// (normal-resolution pixels are twice as tall as wide), with runs of blank
// lines compressed and the result scaled.
#ifndef QN_FAX_FAX_UNPACKER_H
#define QN_FAX_FAX_UNPACKER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fax/mono_bitmap.h"
#include "fax/qfx_file.h"

// Option flags.
inline constexpr uint16_t ufYield = 1;
inline constexpr uint16_t ufDoubleHeight = 2;
inline constexpr uint16_t ufHalfWidth = 4;
inline constexpr uint16_t ufAbort = 8;
inline constexpr uint16_t kDefaultUnpackOptions = ufYield | ufDoubleHeight;

// Line output flags.
inline constexpr uint16_t ulStarting = 1;
inline constexpr uint16_t ulEnding = 2;

// Decoded pages stop at this many lines.
inline constexpr int32_t kMaxUnpackedLines = 65535;

struct TUnpackerData;

// Receives each line (flags 0), and the start and end of the page; a
// non-zero answer stops the page with that code.
using TUnpackLineProc =
    std::function<int32_t(TUnpackerData* data, uint16_t flags, const uint8_t* line, int32_t page, int32_t length)>;
using TUnpackStatusProc = std::function<void(TUnpackerData* data, const std::string& fileName, int32_t page,
                                             int32_t bytesUnpacked, int32_t bytesToUnpack)>;

struct TUnpackerData {
  void* Owner = nullptr;
  int32_t CurrPage = 0;
  int32_t CurrLine = 0;  // lines handed to the line output on this page
  uint16_t Flags = kDefaultUnpackOptions;
  int32_t WhiteFrom = 0;
  int32_t WhiteTo = 0;
  int32_t HMult = 1, HDiv = 1, VMult = 1, VDiv = 1;
  bool Invert = false;
  TQfxPageHeader PageHeader{};
  TQfxPageIndex PageIndex;  // the pages' starts in the file read last
  uint32_t ImgBytes = 0;     // bytes to unpack
  uint32_t ImgRead = 0;      // bytes unpacked so far
  int32_t BlankLines = 0;    // pending blank lines of the whitespace compression
  int32_t BadCodes = 0;      // undecodable codes met on the page
  // Rows with any code in them; those of them that were damaged (an
  // undecodable code, or runs that do not add up to a page width: such rows
  // are not handed on); and the longest series of damaged rows with no
  // sound row between them.
  int32_t CodedLines = 0;
  int32_t BadLines = 0;
  int32_t LongestBadRun = 0;
  TUnpackLineProc OutputLine;
  TUnpackStatusProc Status;
  std::string FileName;
  std::vector<uint8_t> LineBuffer;  // the line being decoded (512 bytes + slack)
  std::vector<uint8_t> TmpBuffer;   // the line as it is output
  // Bitmap assembly.
  std::vector<uint8_t> Rows;
  int32_t RowBytes = 0;
  int32_t RowCount = 0;
  int32_t UsedWidth = 0;
};

// 0 or -8.
int32_t InitUnpacker(TUnpackerData*& data, void* owner, TUnpackLineProc outputLine);
void DoneUnpacker(TUnpackerData*& data);

void SetUnpackOption(TUnpackerData* data, uint16_t flags);
void ClearUnpackOption(TUnpackerData* data, uint16_t flags);
bool HasUnpackOption(const TUnpackerData* data, uint16_t flags);
// -1002 when from < to, or from is 0 and to is not.
int32_t SetWhitespace(TUnpackerData* data, int32_t from, int32_t to);
void SetScaling(TUnpackerData* data, int32_t hMult, int32_t hDiv, int32_t vMult, int32_t vDiv);

// -2 empty name, -8001 not a QFX file, file errors negated.
int32_t ReadQfxHeader(const std::string& fileName, TQfxFileHeader& header);
// Decodes page n, handing every line to the line output.
int32_t UnpackPageLines(TUnpackerData* data, const std::string& fileName, int32_t page);
// Decodes page n into a bitmap (lines inverted when invert is set); a blank
// page gives no bitmap and width and height 0.
int32_t UnpackPageBitmap(TUnpackerData* data, const std::string& fileName, int32_t page, bool invert,
                         int32_t& width, int32_t& height, std::unique_ptr<TMonoBitmap>& bitmap);

#endif  // QN_FAX_FAX_UNPACKER_H
