/*
 * Turns raster lines delivered by a reader's callbacks into a QFX fax file, and locates pages in
 * such files. ConvertToQfx creates the output with a provisional header, and ConvertPages pulls
 * lines, codes them and appends them as length-prefixed records. Page and file headers are
 * completed by seeking back once their totals are known. TFaxConverterData carries the state
 * shared by these steps, results are 0 or a negative code, and a failed conversion deletes its
 * output. Page lookup follows the lengths stored in the page headers.
 */
#include "fax/qfx_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fax/fax_codes.h"
#include "platform/core/datetime.h"
#include "platform/core/event_pump.h"
#include "platform/core/files.h"
#include "platform/core/strings.h"
#include "platform/os/file_times.h"

namespace {

// Raster and coded buffers carry 8 bytes of slack so that the run finder
// may load a whole 64-bit word at any byte of the line.
constexpr size_t kBufferSize = kMaxLineBytes + 8;

constexpr uint8_t kEndOfPage[kEndOfPageLength] = {0x00, 0x80, 0x00, 0x08, 0x80, 0x00,
                                                  0x08, 0x80, 0x00, 0x08, 0x80, 0x00};

// System errors become negative results, so error 112 is returned as -112.
int32_t FileError(uint32_t error) { return error == 0 ? 0 : -static_cast<int32_t>(error); }

// Copied with memcpy because p may be unaligned. The byte swap puts the first byte on top, so the
// leftmost pixel ends up in the highest bit.
uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Length of the run of one colour starting at pixel pos, not beyond limit.
// REQUIRES: raster readable up to (limit + 7) / 8 + 8 bytes.
int RunLength(const uint8_t* raster, int pos, int limit, bool black) {
  // White pixels are 0 bits. For a black run the word is inverted, so either colour is measured by
  // counting leading zeros. A byte 0x0F gives a white run of 4 from pixel 0, then a black run from
  // pixel 4.
  const int start = pos;
  while (pos < limit) {
    uint64_t word = LoadBigEndian64(raster + (pos >> 3));
    if (black) word = ~word;
    const int bit = pos & 7;
    word <<= bit;
    // The shift brings in zeros from below, so only this many bits are pixels. A zero count that
    // reaches it means the run goes on in the next word.
    const int valid = 64 - bit;
    // Tested separately because __builtin_clzll is undefined for 0.
    if (word == 0) {
      pos += valid;
      continue;
    }
    const int zeros = __builtin_clzll(word);
    if (zeros >= valid) {
      pos += valid;
      continue;
    }
    pos += zeros;
    break;
  }
  // A whole word can carry the run past the limit, hence the cut.
  return std::min(pos, limit) - start;
}

// Packs reversed codes least significant bit first into a byte buffer.
class TBitWriter {
 public:
  explicit TBitWriter(uint8_t* out) : out_(out) {}
  void Put(uint32_t bits, int length) {
    // Fewer than 32 bits are pending between calls, so a code of up to 32 bits fits in the
    // accumulator; one 32-bit store then restores that state.
    acc_ |= static_cast<uint64_t>(bits) << count_;
    count_ += length;
    if (count_ >= 32) {
      const uint32_t low = static_cast<uint32_t>(acc_);
      std::memcpy(out_ + bytes_, &low, 4);
      bytes_ += 4;
      acc_ >>= 32;
      count_ -= 32;
    }
  }
  void PutRun(int run, bool black) {
    const TFaxCode* makeup = black ? BlackMakeupCodes() : WhiteMakeupCodes();
    while (run > kFaxLongestMakeup) {
      Put(makeup[kFaxMakeupCount - 1].bits, makeup[kFaxMakeupCount - 1].length);
      run -= kFaxLongestMakeup;
    }
    // Makeup codes stand for multiples of 64. A run of 200 uses entry 200 / 64 - 1 = 2, worth 192,
    // and then the terminating code for 8.
    if (run >= 64) {
      const TFaxCode& code = makeup[run / 64 - 1];
      Put(code.bits, code.length);
      run %= 64;
    }
    // A terminating code is written even for 0, because it is what closes a run: 64 pixels are the
    // makeup code for 64 followed by the code for 0.
    const TFaxCode& code = (black ? BlackTerminatingCodes() : WhiteTerminatingCodes())[run];
    Put(code.bits, code.length);
  }
  // Writes the last bits and two bytes of zero fill; returns the bit count.
  int Finish() {
    const uint64_t rest = acc_;
    // Eight bytes are stored however few bits are left, so the output buffer needs that much room
    // behind the last full word.
    std::memcpy(out_ + bytes_, &rest, 8);
    return bytes_ * 8 + count_;
  }

 private:
  uint8_t* out_;
  uint64_t acc_ = 0;
  int count_ = 0;
  int bytes_ = 0;
};

void ReportPackedDate(TQfxFileHeader& header) {
  int year, month, day, hour, minute, second, msec;
  const TDateTime now = Now();
  DecodeDate(now, year, month, day);
  DecodeTime(now, hour, minute, second, msec);
  // The year is stored as an offset from 1980, and a clock outside the range gives 0 instead of a
  // distorted date.
  if (year < 1980 || year > 2099) {
    header.FDateTime = 0;
    return;
  }
  // Seconds are halved to fit five bits: 13:45:30 becomes 15 | 45 << 5 | 13 << 11 = 28079.
  const uint32_t time = static_cast<uint32_t>((second / 2) | (minute << 5) | (hour << 11));
  const uint32_t date = static_cast<uint32_t>(day | (month << 5) | ((year - 1980) << 9));
  header.FDateTime = time | (date << 16);
}

int32_t ReportStatus(TFaxConverterData* data, int32_t status) {
  // A status window takes precedence over the function. A nonzero answer from either stops the
  // conversion with -8003, while a message that could not be delivered lets it go on.
  if (data->StatusWnd != 0) {
    LRESULT answer = 0;
    if (!SendMessageTimeout(data->StatusWnd, apw_FaxCvtStatus, static_cast<WPARAM>(status),
                            reinterpret_cast<LPARAM>(data), SMTO_BLOCK, 0xFFFFFFFFu, &answer)) {
      return 0;
    }
    return answer != 0 ? -8003 : 0;
  }
  if (data->StatusFunc && data->StatusFunc(data, status, data->BytesRead, data->BytesToRead) != 0) return -8003;
  return 0;
}

int32_t StartQfxFile(TFaxConverterData* data) {
  std::memset(&data->MainHeader, 0, sizeof data->MainHeader);
  std::memcpy(data->MainHeader.Signature, kQfxSignature, sizeof kQfxSignature);
  // The first page header follows the file header directly.
  data->MainHeader.PageOfs = sizeof(TQfxFileHeader);
  std::memset(&data->PageHeader, 0, sizeof data->PageHeader);
  int32_t result = data->OutFile.Create(data->OutFileName);
  // Reserves the space at the start of the file; FinishQfxFile writes the final contents over it.
  if (result == 0) result = data->OutFile.Write(&data->MainHeader, sizeof data->MainHeader);
  return result;
}

int32_t FinishQfxFile(TFaxConverterData* data) {
  TQfxFileHeader& header = data->MainHeader;
  const size_t idLength = std::min<size_t>(data->StationID.size(), sizeof header.SenderId);
  header.SenderIdLength = static_cast<uint8_t>(idLength);
  // The field is filled with blanks first, so an identification shorter than the field is padded
  // at the right.
  std::memset(header.SenderId, ' ', sizeof header.SenderId);
  std::memcpy(header.SenderId, data->StationID.data(), idLength);
  ReportPackedDate(header);
  const int64_t position = data->OutFile.Position();
  int32_t result = data->OutFile.Seek(0);
  // By now PageCount holds the pages finished by EndQfxPage. Each step runs only if the one before
  // succeeded.
  if (result == 0) result = data->OutFile.Write(&header, sizeof header);
  if (result == 0) result = data->OutFile.Seek(position);
  if (result == 0) result = data->OutFile.Close();
  return result;
}

// A given output name only gets an extension if it has none, while a name taken from the input has
// its extension replaced. The result is empty when both names are.
std::string OutputName(const TFaxConverterData* data) {
  if (!data->OutFileName.empty()) return FaxDefaultExtension(data->OutFileName, "QFX");
  return FaxForceExtension(data->InFileName, "QFX");
}

// The driver's page and line loop, between opening and closing the input.
int32_t ConvertPages(TFaxConverterData* data) {
  const int32_t rasterBytes = data->ResWidth / 8;
  bool morePages = true;
  while (morePages) {
    // Raising CurrPage is what makes WriteQfxLine begin a new page with the next record.
    ++data->CurrPage;
    data->CurrLine = 0;
    // Each top margin line is a record of its own: an EOL and a white run
    // of the whole width.
    if (data->TopMargin > 0) {
      std::vector<uint8_t> blank(kBufferSize, 0);
      const int32_t length = EncodeRasterLine(data, blank.data());
      std::vector<uint8_t> coded(data->DataLine.begin(), data->DataLine.begin() + length);
      for (int32_t i = 0; i < data->TopMargin; ++i) {
        if (int32_t result = WriteQfxLine(data, coded.data(), length); result != 0) return result;
      }
    }
    bool endOfPage = false;
    int32_t bytes = 0;
    auto readLine = [&]() -> int32_t {
      // Cleared before each read, so pixels the reader does not fill in are white.
      std::memset(data->TmpBuffer.data(), 0, static_cast<size_t>(rasterBytes));
      ++data->CurrLine;
      // Reset for each call: the reader must set morePages in the same call in which it sets
      // endOfPage, or the conversion ends with this page.
      morePages = false;
      endOfPage = false;
      bytes = 0;
      if (int32_t result = data->GetLine(data, data->TmpBuffer.data(), bytes, endOfPage, morePages); result != 0)
        return result;
      return ReportStatus(data, csLine);
    };
    if (int32_t result = readLine(); result != 0) return result;
    while (!endOfPage) {
      if (!data->HalfHeight || (data->CurrLine % 2) == 1) {
        const int32_t length = EncodeRasterLine(data, data->TmpBuffer.data());
        if (int32_t result = WriteQfxLine(data, data->DataLine.data(), length); result != 0) return result;
      }
      if ((data->Flags & fcYield) && (data->Flags & fcYieldOften) && data->CurrLine % 16 == 0) {
        if (int32_t result = FaxYield(); result != 0) return result;
      }
      if (int32_t result = readLine(); result != 0) return result;
    }
    // A page the reader ended before any line still gets a record, so that
    // its header exists and the page count stays true.
    if (data->LastPageOut != data->CurrPage) {
      std::vector<uint8_t> blank(kBufferSize, 0);
      const int32_t length = EncodeRasterLine(data, blank.data());
      if (int32_t result = WriteQfxLine(data, data->DataLine.data(), length); result != 0) return result;
    }
    if (int32_t result = EndQfxPage(data); result != 0) return result;
    if (data->Flags & fcYield) {
      if (int32_t result = FaxYield(); result != 0) return result;
    }
  }
  return 0;
}

}  // namespace

// ---- TBufferedFaxFile ----

TBufferedFaxFile::~TBufferedFaxFile() {
  // A file still open at this point was never finished, so it is deleted instead of being left
  // incomplete.
  if (file_.IsOpen()) Abort();
}

int32_t TBufferedFaxFile::Create(const std::string& name) {
  if (file_.IsOpen()) Abort();
  try {
    buffer_.assign(kMaxLineBytes, 0);
  } catch (const std::bad_alloc&) {
    return -8;
  }
  FileOpenOptions options;
  options.access = FileAccess::ReadWrite;
  options.create = FileCreate::CreateAlways;
  if (uint32_t error = file_.Open(name, options); error != 0) return FileError(error);
  name_ = name;
  waiting_ = 0;
  filePosition_ = 0;
  return 0;
}

int32_t TBufferedFaxFile::Fail(uint32_t error) {
  Abort();
  // Error 0 arrives here when fewer bytes were written than asked for, which is reported as a full
  // disk. The file is already closed and deleted, so later writes return an invalid handle error.
  return FileError(error == 0 ? ERROR_DISK_FULL : error);
}

int32_t TBufferedFaxFile::Flush() {
  if (waiting_ == 0) return 0;
  size_t done = 0;
  const uint32_t error = file_.Write(buffer_.data(), waiting_, &done);
  if (error != 0 || done != waiting_) return Fail(error);
  filePosition_ += static_cast<int64_t>(waiting_);
  waiting_ = 0;
  return 0;
}

int32_t TBufferedFaxFile::Write(const void* bytes, size_t count) {
  if (!file_.IsOpen()) return -static_cast<int32_t>(ERROR_INVALID_HANDLE);
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  // Strictly less, so the buffer is never left full: a write that fills it exactly is flushed at
  // once.
  if (waiting_ + count < buffer_.size()) {
    std::memcpy(buffer_.data() + waiting_, from, count);
    waiting_ += count;
    return 0;
  }
  // Large writes bypass the buffer. With a 100-byte buffer holding 30 bytes, 250 new ones are
  // split into 70 that fill it, 100 written directly and 80 kept for later. Flushing before the
  // direct write keeps the bytes in order.
  const size_t fill = buffer_.size() - waiting_;
  std::memcpy(buffer_.data() + waiting_, from, fill);
  waiting_ = buffer_.size();
  if (int32_t result = Flush(); result != 0) return result;
  from += fill;
  count -= fill;
  const size_t direct = count - count % buffer_.size();
  if (direct > 0) {
    size_t done = 0;
    const uint32_t error = file_.Write(from, direct, &done);
    if (error != 0 || done != direct) return Fail(error);
    filePosition_ += static_cast<int64_t>(direct);
  }
  std::memcpy(buffer_.data(), from + direct, count - direct);
  waiting_ = count - direct;
  return 0;
}

int32_t TBufferedFaxFile::Seek(int64_t position) {
  if (!file_.IsOpen()) return -static_cast<int32_t>(ERROR_INVALID_HANDLE);
  // Waiting bytes belong to the old position and must reach the file before it moves.
  if (int32_t result = Flush(); result != 0) return result;
  int64_t now = 0;
  if (uint32_t error = file_.Seek(position, 0, &now); error != 0) return Fail(error);
  filePosition_ = now;
  return 0;
}

int32_t TBufferedFaxFile::Close() {
  if (!file_.IsOpen()) return 0;
  if (int32_t result = Flush(); result != 0) return result;
  // Asks the system to write its own buffers too, so that a late error still counts as a failure
  // and removes the file.
  if (uint32_t error = file_.Flush(); error != 0) return Fail(error);
  file_.Close();
  return 0;
}

void TBufferedFaxFile::Abort() {
  if (!file_.IsOpen()) return;
  // Closed before it is deleted. Since a closed file returns above, repeated calls do no harm, and
  // a file finished by Close is kept.
  file_.Close();
  DeleteFileAt(name_);
  waiting_ = 0;
}

// ---- converter data ----

int32_t InitConverterData(TFaxConverterData*& data, void* readerData, TGetLineProc getLine,
                          TOpenFileProc openFile, TCloseFileProc closeFile, const std::string& defaultExt) {
  // Stays null until the converter is complete, so a caller gets either a usable object or null
  // with -8.
  data = nullptr;
  try {
    auto* made = new TFaxConverterData;
    made->DataLine.assign(kBufferSize, 0);
    made->TmpBuffer.assign(kBufferSize, 0);
    made->UserData = readerData;
    made->GetLine = std::move(getLine);
    made->OpenCall = std::move(openFile);
    made->CloseCall = std::move(closeFile);
    made->DefaultExt = defaultExt.substr(0, 3);
    data = made;
  } catch (const std::bad_alloc&) {
    return -8;
  }
  return 0;
}

void DoneConverterData(TFaxConverterData*& data) {
  delete data;
  data = nullptr;
}

void SetFaxConverterOptions(TFaxConverterData* data, uint16_t flags, bool on) {
  if (on)
    data->Flags |= flags;
  else
    data->Flags &= static_cast<uint16_t>(~flags);
}

void SetFaxConverterMargins(TFaxConverterData* data, int32_t left, int32_t top) {
  data->LeftMargin = std::max(0, left);
  data->TopMargin = std::max(0, top);
}

void SetFaxConverterResolution(TFaxConverterData* data, bool high) { data->UseHighRes = high; }

void SetFaxConverterWidth(TFaxConverterData* data, bool wide) {
  data->ResWidth = wide ? kWideWidth : kStandardWidth;
}

void SetFaxConverterStationID(TFaxConverterData* data, const std::string& id) {
  data->StationID = id.substr(0, 20);
}

void SetFaxConverterStatusFunc(TFaxConverterData* data, TFaxCvtStatusProc func) {
  data->StatusFunc = std::move(func);
  // ReportStatus would prefer a window set earlier, so it is cleared for the function to be
  // called.
  data->StatusWnd = 0;
}

void SetFaxConverterStatusWnd(TFaxConverterData* data, HWND window) { data->StatusWnd = window; }

// ---- encoder ----

int32_t EncodeRasterLine(TFaxConverterData* data, const uint8_t* raster) {
  // A width other than the wide one is treated as standard.
  const int width = data->ResWidth == kWideWidth ? kWideWidth : kStandardWidth;
  const int margin = std::clamp(data->LeftMargin, 0, width);
  const int scale = data->DoubleWidth ? 2 : 1;
  // Raster pixels that fit the page behind the margin; every run is scaled,
  // and what the scaled pixels leave of the width is white at the right.
  const int limit = (width - margin) / scale;
  // The writer stores whole words and its last word with zeros above the
  // last code, so the fill bytes of the record are zero without clearing
  // the buffer.
  TBitWriter writer(data->DataLine.data());
  writer.Put(0x8000, 16);  // EOL behind four fill bits: bytes 00 80

  static const uint8_t kZeros[kWideWidth / 8] = {};
  // A blank line needs no run search: it is one white run over the whole width, margin included.
  if (std::memcmp(raster, kZeros, static_cast<size_t>(width / 8)) == 0) {
    writer.PutRun(width, false);
  } else {
    // pos counts raster pixels, total counts pixels written. Take a width of 100, margin 11 and
    // double width: limit is 44. With 5 white, 3 black and 36 white raster pixels the runs are 11
    // + 10 = 21, 6 and, instead of 72, the remaining 73.
    int pos = 0;
    int run = RunLength(raster, 0, limit, false);
    pos += run;
    // A line begins with a white run, even one of length 0. The margin is added to it because two
    // white runs in a row would break the alternation of colours.
    writer.PutRun(margin + run * scale, false);
    int total = margin + run * scale;
    bool black = true;
    while (pos < limit) {
      run = RunLength(raster, pos, limit, black);
      pos += run;
      int pixels = run * scale;
      if (!black && pos >= limit) pixels = width - total;  // the last white run takes the rest
      writer.PutRun(pixels, black);
      total += pixels;
      black = !black;
    }
    // Reached with pixels missing when the raster ends in black short of the full width.
    if (total < width) writer.PutRun(width - total, false);
  }
  const int bits = writer.Finish();
  data->ByteOfs = bits / 8;
  data->BitOfs = bits % 8;
  // The two extra bytes hold the unfinished byte, if there is one, and zero fill: 45 bits give
  // ByteOfs 5, BitOfs 5 and a length of 7.
  return data->ByteOfs + 2;
}

int32_t EncodeEndOfPage(TFaxConverterData*, uint8_t* dest) {
  std::memcpy(dest, kEndOfPage, kEndOfPageLength);
  return kEndOfPageLength;
}

// ---- writer ----

int32_t WriteQfxLine(TFaxConverterData* data, const uint8_t* coded, int32_t length) {
  if (length < 0 || length > kMaxLineBytes) return -1002;
  // The first record of a page writes a provisional page header. Its place is noted in CurPagePos
  // so that EndQfxPage can replace it once the length is known.
  if (data->CurrPage != data->LastPageOut) {
    std::memset(&data->PageHeader, 0, sizeof data->PageHeader);
    data->PageHeader.ImgFlags = ffLengthWords;
    if (data->UseHighRes) data->PageHeader.ImgFlags |= ffHighRes;
    if (data->ResWidth == kWideWidth) data->PageHeader.ImgFlags |= ffHighWidth;
    data->CurPagePos = data->OutFile.Position();
    if (int32_t result = data->OutFile.Write(&data->PageHeader, sizeof data->PageHeader); result != 0)
      return result;
    data->LastPageOut = data->CurrPage;
  }
  const uint16_t word = static_cast<uint16_t>(length);
  if (int32_t result = data->OutFile.Write(&word, 2); result != 0) return result;
  if (int32_t result = data->OutFile.Write(coded, static_cast<size_t>(length)); result != 0) return result;
  // The length word is counted as well, because page lookup adds ImgLength to reach the next page
  // header.
  data->PageHeader.ImgLength += 2u + static_cast<uint32_t>(length);
  return 0;
}

int32_t EndQfxPage(TFaxConverterData* data) {
  uint8_t record[kEndOfPageLength];
  EncodeEndOfPage(data, record);
  // Written as an ordinary record, so it is part of ImgLength; this must happen before the page
  // header is rewritten below.
  if (int32_t result = WriteQfxLine(data, record, kEndOfPageLength); result != 0) return result;
  ++data->MainHeader.PageCount;
  const int64_t position = data->OutFile.Position();
  int32_t result = data->OutFile.Seek(data->CurPagePos);
  if (result == 0) result = data->OutFile.Write(&data->PageHeader, sizeof data->PageHeader);
  // Back to the end of the data, where the next page is appended.
  if (result == 0) result = data->OutFile.Seek(position);
  return result;
}

// ---- driver ----

int32_t FaxYield() {
  TEventPump& pump = EventPump();
  // Checked before and after, since handling the messages can itself end the program.
  if (pump.Terminated()) return -1003;
  pump.ProcessMessages();
  return pump.Terminated() ? -1003 : 0;
}

std::string FaxDefaultExtension(const std::string& name, const std::string& ext) {
  if (name.empty() || ext.empty()) return name;
  const size_t slash = name.find_last_of("\\/:");
  const size_t dot = name.rfind('.');
  // A dot counts only behind the last delimiter: a.b\c becomes a.b\c.QFX, while c.pcx is left as
  // it is.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name;
  return name + "." + ext;
}

std::string FaxForceExtension(const std::string& name, const std::string& ext) {
  if (name.empty()) return name;
  const size_t slash = name.find_last_of("\\/:");
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name.substr(0, dot + 1) + ext;
  return name + "." + ext;
}

int32_t ConvertToQfx(TFaxConverterData* data, const std::string& inFile, const std::string& outFile) {
  // An empty input name is accepted only for a reader without a default extension; the output must
  // then be named, or the later check returns -2.
  if (inFile.empty() && !data->DefaultExt.empty()) return -2;
  data->CurrPage = 0;
  data->CurrLine = 0;
  // Must differ from the first page number, 1, or that page would get no header.
  data->LastPageOut = 0;
  data->BytesRead = 0;
  data->BytesToRead = 0;
  data->InFileName = FaxDefaultExtension(inFile, data->DefaultExt);
  // The default extension is written in capitals; where names keep their
  // case, the document may carry it in small letters instead.
  if (data->InFileName != inFile && !FileExists(data->InFileName)) {
    const std::string lower = FaxDefaultExtension(inFile, LowerCase(data->DefaultExt));
    if (FileExists(lower)) data->InFileName = lower;
  }
  data->OutFileName = outFile;
  data->OutFileName = OutputName(data);
  if (data->OutFileName.empty()) return -2;
  int32_t result = StartQfxFile(data);
  if (result != 0) {
    data->OutFile.Abort();
    return result;
  }
  result = ReportStatus(data, csStarting);
  bool opened = false;
  if (result == 0) {
    result = data->OpenCall ? data->OpenCall(data, data->InFileName) : 0;
    // Set even when OpenCall failed, so CloseCall must cope with an input that was not opened.
    opened = true;
  }
  if (result == 0) result = ConvertPages(data);
  // Sent after a failure too. Its own result counts only if nothing went wrong earlier.
  const int32_t ending = ReportStatus(data, csEnding);
  if (result == 0) result = ending;
  if (opened && data->CloseCall) data->CloseCall(data);
  // Removed only after CloseCall, when the reader has had the chance to release the file.
  if (!data->TempFile.empty()) {
    DeleteFileAt(data->TempFile);
    data->TempFile.clear();
  }
  if (!data->TempFolder.empty()) {
    RemoveDirectoryAt(data->TempFolder);
    data->TempFolder.clear();
  }
  if (result == 0) result = FinishQfxFile(data);
  // Covers errors from finishing as well; if the file was already aborted this does nothing.
  if (result != 0) data->OutFile.Abort();
  return result;
}

bool IsQfxFile(const std::string& fileName) {
  OSFile file;
  if (fileName.empty() || file.Open(fileName, FileOpenOptions{}) != 0) return false;
  char signature[6];
  size_t done = 0;
  // A file shorter than the signature is simply not a QFX file; read errors also give false.
  if (file.Read(signature, sizeof signature, &done) != 0 || done != sizeof signature) return false;
  return std::memcmp(signature, kQfxSignature, sizeof signature) == 0;
}

int32_t FindQfxPage(const std::string& fileName, int32_t n, TQfxPageHeader& header) {
  int64_t dataOffset = 0;
  return FindQfxPageAt(fileName, n, header, dataOffset);
}

int32_t FindQfxPageAt(const std::string& fileName, int32_t n, TQfxPageHeader& header, int64_t& dataOffset) {
  dataOffset = 0;
  if (fileName.empty()) return -2;
  OSFile file;
  if (uint32_t error = file.Open(fileName, FileOpenOptions{}); error != 0) return FileError(error);
  TQfxFileHeader main{};
  size_t done = 0;
  if (uint32_t error = file.Read(&main, sizeof main, &done); error != 0) return FileError(error);
  if (done != sizeof main || std::memcmp(main.Signature, kQfxSignature, sizeof kQfxSignature) != 0 ||
      n < 0 || main.PageCount < n) {
    return -8001;
  }
  // Page 0 only checks the file: header is left untouched and dataOffset stays 0.
  if (n == 0) return 0;
  int64_t size = 0;
  if (uint32_t error = file.Size(&size); error != 0) return FileError(error);
  // Starts empty, so each lookup walks the page headers from the first page up to page n.
  TQfxPageIndex index;
  int64_t offset = 0;
  if (int32_t rc = index.Locate(file, fileName, main, size, n, offset); rc != 0) return rc;
  if (uint32_t error = file.Seek(offset, 0, nullptr); error != 0) return FileError(error);
  if (uint32_t error = file.Read(&header, sizeof header, &done); error != 0) return FileError(error);
  if (done != sizeof header) return -8001;
  // Points behind the page header, at the length word of the page's first record.
  dataOffset = offset + static_cast<int64_t>(sizeof header);
  return 0;
}

int32_t TQfxPageIndex::Locate(OSFile& file, const std::string& fileName, const TQfxFileHeader& main, int64_t size,
                              int32_t n, int64_t& offset) {
  TDateTime date = 0;
  // An unreadable date counts as 0, which leaves the other values to tell whether the file is the
  // same.
  if (GetFileDate(fileName, &date) != 0) date = 0;
  // The remembered starts hold for one state of one file; a change in any of these values discards
  // them.
  if (fileName != name_ || size != size_ || date != date_ || main.PageCount != count_ || main.PageOfs != first_) {
    name_ = fileName;
    size_ = size;
    date_ = date;
    count_ = main.PageCount;
    first_ = main.PageOfs;
    starts_.clear();
    next_ = main.PageOfs;
  }
  // Only missing pages are read: with one start known, a request for page 3 reads the headers of
  // pages 2 and 3.
  while (static_cast<int32_t>(starts_.size()) < n) {
    // A header beyond the end of the file means the count claims pages
    // that are not there.
    TQfxPageHeader header{};
    if (next_ + static_cast<int64_t>(sizeof header) > size) return -8001;
    if (uint32_t error = file.Seek(next_, 0, nullptr); error != 0) return FileError(error);
    size_t done = 0;
    if (uint32_t error = file.Read(&header, sizeof header, &done); error != 0) return FileError(error);
    if (done != sizeof header) return -8001;
    starts_.push_back(next_);
    next_ += static_cast<int64_t>(sizeof header) + header.ImgLength;
  }
  // Pages count from 1, so n must be at least 1 here; FindQfxPageAt returns earlier for 0.
  offset = starts_[static_cast<size_t>(n - 1)];
  return 0;
}
