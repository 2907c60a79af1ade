// QFX fax files: the layout, the Modified Huffman line encoder, the buffered
// writer and the conversion driver that runs any input reader (text, image,
// bitmap, user) page by page and line by line into a QFX file.
//
// File layout (numbers little-endian):
//
//   offset 0   TQfxFileHeader (64 bytes)
//                0  signature "QFX10" 1Ah          6
//                6  packed date/time completed     u32  (0 outside 1980-2099)
//               10  station id length              u8   (0..20)
//               11  station id, space padded       20
//               31  reserved                       1
//               32  page count                     u16
//               34  first page offset              u32  (64)
//               38  reserved                       26
//   then per page, without gaps:
//              TQfxPageHeader (16 bytes)
//                0  image length                   u32  bytes of page data after the header
//                4  page flags                     u16  1 fine, 2 wide (2048), 4 line records
//                6  reserved                       10
//              page data: with flag 4 a series of line records, each
//                u16 n (n <= 4096) + n bytes of coded data; without it one
//                continuous coded bit stream of image-length bytes.
//
// Coded data are the one-dimensional codes of Group 3 facsimile, packed
// least significant bit first. Each line record is a 16-bit EOL (00 80),
// then runs alternating white, black, ..., adding up to the page width,
// then zero fill up to and including the byte after the one holding the
// next free bit. A page ends with the 12-byte record 00 80 00 08 80 00 08
// 80 00 08 80 00 (EOL and six EOLs: the return to control).
//
// Raster lines handed to the encoder: one bit per pixel, most significant
// bit leftmost, 1 black; the encoder adds the left margin as white.
#ifndef QN_FAX_QFX_FILE_H
#define QN_FAX_QFX_FILE_H

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/files.h"
#include "platform/core/messages.h"
#include "platform/core/types.h"

static_assert(std::endian::native == std::endian::little, "QFX headers are stored as laid out in memory");

#pragma pack(push, 1)
struct TQfxFileHeader {
  char Signature[6];
  uint32_t FDateTime;
  uint8_t SenderIdLength;
  char SenderId[20];
  uint8_t Reserved1;
  uint16_t PageCount;
  uint32_t PageOfs;
  uint8_t Reserved2[26];
};
struct TQfxPageHeader {
  uint32_t ImgLength;
  uint16_t ImgFlags;
  uint8_t Reserved[10];
};
#pragma pack(pop)
static_assert(sizeof(TQfxFileHeader) == 64);
static_assert(sizeof(TQfxPageHeader) == 16);

inline constexpr char kQfxSignature[6] = {'Q', 'F', 'X', '1', '0', 0x1A};

// Page flags.
inline constexpr uint16_t ffHighRes = 1;
inline constexpr uint16_t ffHighWidth = 2;
inline constexpr uint16_t ffLengthWords = 4;

// Option bits of the converter data.
inline constexpr uint16_t fcDoubleWidth = 1;
inline constexpr uint16_t fcHalfHeight = 2;
inline constexpr uint16_t fcCenterImage = 4;
inline constexpr uint16_t fcYield = 8;
inline constexpr uint16_t fcYieldOften = 16;
inline constexpr uint16_t kDefaultConverterOptions = fcDoubleWidth | fcCenterImage | fcYield;

inline constexpr int kStandardWidth = 1728;
inline constexpr int kWideWidth = 2048;
inline constexpr int kMaxLineBytes = 4096;   // coded line and raster line buffers
inline constexpr int kEndOfPageLength = 12;

// Status values of the report.
inline constexpr int32_t csLine = 0;
inline constexpr int32_t csStarting = 1;
inline constexpr int32_t csEnding = 2;
// The message sent to a status window: wParam status, lParam the data.
inline constexpr uint32_t apw_FaxCvtStatus = 32346;

// An output file of raw bytes behind a 4,096-byte write buffer. Any failing
// write or seek closes and deletes the file.
class TBufferedFaxFile {
 public:
  TBufferedFaxFile() = default;
  ~TBufferedFaxFile();
  TBufferedFaxFile(const TBufferedFaxFile&) = delete;
  TBufferedFaxFile& operator=(const TBufferedFaxFile&) = delete;

  // Creates (replaces) the file. 0, or the negated file error.
  int32_t Create(const std::string& name);
  int32_t Write(const void* bytes, size_t count);
  int64_t Position() const { return filePosition_ + static_cast<int64_t>(waiting_); }
  int32_t Seek(int64_t position);
  // Writes what waits and closes; a failing close deletes the file.
  int32_t Close();
  // Closes and deletes the file.
  void Abort();
  bool IsOpen() const { return file_.IsOpen(); }

 private:
  int32_t Flush();
  int32_t Fail(uint32_t error);

  OSFile file_;
  std::string name_;
  std::vector<uint8_t> buffer_;
  size_t waiting_ = 0;
  int64_t filePosition_ = 0;
};

struct TFaxConverterData;

// Reader operations. Get line fills raster (page width / 8 bytes cleared
// by the driver beforehand) and reports its byte count, end of page and
// more pages. Open and close bracket the conversion.
using TGetLineProc = std::function<int32_t(TFaxConverterData* data, uint8_t* raster, int32_t& bytes,
                                           bool& endOfPage, bool& morePages)>;
using TOpenFileProc = std::function<int32_t(TFaxConverterData* data, const std::string& fileName)>;
using TCloseFileProc = std::function<void(TFaxConverterData* data)>;
// Non-zero answers abort the conversion.
using TFaxCvtStatusProc =
    std::function<int32_t(TFaxConverterData* data, int32_t status, int32_t bytesConverted, int32_t bytesToConvert)>;

// The state of one conversion. Created by InitConverterData, freed by
// DoneConverterData.
struct TFaxConverterData {
  bool UseHighRes = false;
  bool DoubleWidth = false;   // decided per image by the reader
  bool HalfHeight = false;    // decided per image by the reader
  uint16_t Flags = kDefaultConverterOptions;
  int32_t ByteOfs = 0;        // encoder position
  int32_t BitOfs = 0;
  int32_t ResWidth = kStandardWidth;
  int32_t LeftMargin = 50;
  int32_t TopMargin = 0;
  int32_t CurrPage = 0;
  int32_t CurrLine = 0;
  int32_t LastPageOut = 0;
  int64_t CurPagePos = 0;
  int32_t CenterOfs = 0;      // bytes, set by image readers
  void* UserData = nullptr;   // the input reader's own data
  void* OtherObj = nullptr;   // the owning component
  int32_t BytesRead = 0;
  int32_t BytesToRead = 0;
  std::vector<uint8_t> DataLine;  // coded line (kMaxLineBytes + padding)
  std::vector<uint8_t> TmpBuffer;  // raster line (kMaxLineBytes + padding)
  TGetLineProc GetLine;
  TOpenFileProc OpenCall;
  TCloseFileProc CloseCall;
  TFaxCvtStatusProc StatusFunc;
  HWND StatusWnd = 0;
  std::string DefaultExt;
  std::string InFileName;
  std::string OutFileName;
  std::string StationID;
  TQfxFileHeader MainHeader{};
  TQfxPageHeader PageHeader{};
  TBufferedFaxFile OutFile;
  // A temporary file an image reader made (the dithered image); deleted by
  // the driver when the conversion ends.
  std::string TempFile;
  std::string TempFolder;  // the private folder holding TempFile
};

// Allocates the data (options 13, width 1728, left margin 50, top 0).
// 0 or -8.
int32_t InitConverterData(TFaxConverterData*& data, void* readerData, TGetLineProc getLine,
                          TOpenFileProc openFile, TCloseFileProc closeFile, const std::string& defaultExt);
void DoneConverterData(TFaxConverterData*& data);

void SetFaxConverterOptions(TFaxConverterData* data, uint16_t flags, bool on);
void SetFaxConverterMargins(TFaxConverterData* data, int32_t left, int32_t top);
void SetFaxConverterResolution(TFaxConverterData* data, bool high);
void SetFaxConverterWidth(TFaxConverterData* data, bool wide);
void SetFaxConverterStationID(TFaxConverterData* data, const std::string& id);
// Setting a callback clears the status window.
void SetFaxConverterStatusFunc(TFaxConverterData* data, TFaxCvtStatusProc func);
void SetFaxConverterStatusWnd(TFaxConverterData* data, HWND window);

// Codes one raster line into data->DataLine; returns the record length
// (the coded bytes plus the zero fill).
int32_t EncodeRasterLine(TFaxConverterData* data, const uint8_t* raster);
// Puts the 12-byte end-of-page record into dest; returns 12.
int32_t EncodeEndOfPage(TFaxConverterData* data, uint8_t* dest);

// Writes one line record (beginning the page header first when the page is
// new). 0 or an error.
int32_t WriteQfxLine(TFaxConverterData* data, const uint8_t* coded, int32_t length);
int32_t EndQfxPage(TFaxConverterData* data);

// Converts inFile through the reader into outFile (empty: the input's name
// with the extension "QFX"). On any error no output file is left.
int32_t ConvertToQfx(TFaxConverterData* data, const std::string& inFile, const std::string& outFile);

bool IsQfxFile(const std::string& fileName);
// Where each page of a QFX file starts, found once: the page headers are
// walked only as far as the page asked for, and what was found serves the
// next page asked for while the file stays as it was (name, size, date,
// page count and first page offset). Reading every page of a file this way
// walks its headers once instead of once per page.
class TQfxPageIndex {
 public:
  // The offset of page n's header (1-based) in the open file, whose main
  // header and size are given: 0, -8001 for a page whose header lies beyond
  // the end of the file, or a file error (negated).
  // REQUIRES: 1 <= n <= main.PageCount.
  int32_t Locate(OSFile& file, const std::string& fileName, const TQfxFileHeader& main, int64_t size, int32_t n,
                 int64_t& offset);

 private:
  std::string name_;
  int64_t size_ = -1;
  TDateTime date_ = 0;
  uint16_t count_ = 0;
  uint32_t first_ = 0;
  std::vector<int64_t> starts_;  // page headers found so far; [0] is page 1's
  int64_t next_ = 0;             // where the header after the last one found lies
};

// The header of page n (n = 0: none read). -2 empty name, -8001 not a QFX
// file or n beyond the page count, file errors negated.
int32_t FindQfxPage(const std::string& fileName, int32_t n, TQfxPageHeader& header);
// The same walk, also giving the file offset of page n's data.
int32_t FindQfxPageAt(const std::string& fileName, int32_t n, TQfxPageHeader& header, int64_t& dataOffset);

// Processes waiting window messages once: 0, or -1003 when the program is
// quitting.
int32_t FaxYield();

// The file name with the extension ext when it has none.
std::string FaxDefaultExtension(const std::string& name, const std::string& ext);
// The file name with its extension replaced by ext.
std::string FaxForceExtension(const std::string& name, const std::string& ext);

#endif  // QN_FAX_QFX_FILE_H
