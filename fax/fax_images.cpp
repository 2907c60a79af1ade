/*
 * Turns TIFF, PCX, DCX and BMP files, and a bitmap held in memory, into raster rows in which a 1
 * bit is black. An Init function builds the reader for its format and hangs it on the converter's
 * UserData, where the open, line and close procedures find it again through ReaderOf. Opening
 * checks the headers, sets BytesToRead for the progress count and runs ChooseImageLayout, whose
 * CenterOfs PlaceRow needs, so it must come before the first line. A line call then delivers one
 * row or flags the end of the page. BMP images of more than one bit pass through DitherBmpFile
 * first. Results are 0 or a negative code.
 */
#include "fax/fax_images.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/core/files.h"

namespace {

// Returned when the content itself is unusable: a wrong signature, an unsupported variant, or
// sizes and offsets that contradict each other or the file's length.
constexpr int32_t kBadImage = -8002;
// Returned when the headers were accepted but the image data stops too early.
constexpr int32_t kReadError = -161;
constexpr size_t kReadBufferSize = 8192;

// System error codes are positive, so they are negated to fit the converters' results: 5 becomes
// -5, and 0 stays success.
int32_t FileError(uint32_t error) { return error == 0 ? 0 : -static_cast<int32_t>(error); }

// A file read through an 8,192-byte buffer.
class TImageFile {
 public:
  // A reader can be opened again: the old file is closed and the buffer emptied, so bytes of the
  // earlier file can't be served. The size is taken once here, and the later bounds checks rely on
  // it.
  int32_t Open(const std::string& name) {
    file_.Close();
    if (uint32_t error = file_.Open(name, FileOpenOptions{}); error != 0) return FileError(error);
    if (uint32_t error = file_.Size(&size_); error != 0) return FileError(error);
    buffer_.assign(kReadBufferSize, 0);
    start_ = 0;
    pos_ = fill_ = 0;
    return 0;
  }
  void Close() { file_.Close(); }
  int64_t Size() const { return size_; }
  // The logical position. The system's own file pointer is already further on, at start_ + fill_,
  // because a whole buffer is read ahead.
  int64_t Tell() const { return start_ + static_cast<int64_t>(pos_); }
  // A target inside the buffered range just moves pos_: with start_ 8,192 and a full buffer,
  // position 10,000 gives pos_ 1,808. The end of the range counts as inside, since the next Fill
  // continues exactly there.
  int32_t Seek(int64_t position) {
    if (position >= start_ && position <= start_ + static_cast<int64_t>(fill_)) {
      pos_ = static_cast<size_t>(position - start_);
      return 0;
    }
    int64_t now = 0;
    // If this fails, start_, pos_ and fill_ are still untouched and go on describing the buffered
    // bytes.
    if (uint32_t error = file_.Seek(position, 0, &now); error != 0) return FileError(error);
    start_ = now;
    pos_ = fill_ = 0;
    return 0;
  }
  // Reads up to count bytes; got is what was there.
  int32_t Read(void* to, size_t count, size_t& got) {
    // A file that ends early is not an error here: the result is 0 and got is below count, so
    // callers that need the full amount must compare the two.
    got = 0;
    uint8_t* out = static_cast<uint8_t*>(to);
    while (got < count) {
      if (pos_ == fill_) {
        if (int32_t result = Fill(); result != 0) return result;
        // A refill that brings nothing means the end of the file; without this exit the loop would
        // not end.
        if (fill_ == 0) break;
      }
      const size_t take = std::min(count - got, fill_ - pos_);
      std::memcpy(out + got, buffer_.data() + pos_, take);
      pos_ += take;
      got += take;
    }
    return 0;
  }
  // False at the end of the file (or on an error, kept in error).
  bool ReadByte(uint8_t& byte, int32_t& error) {
    // error is written only when a refill is needed. A false result with error 0 is therefore the
    // plain end of the file.
    if (pos_ == fill_) {
      if ((error = Fill()) != 0 || fill_ == 0) return false;
    }
    byte = buffer_[pos_++];
    return true;
  }

 private:
  int32_t Fill() {
    // The old buffer length is added before fill_ is cleared; in the other order start_ would stay
    // behind and later seeks would land on the wrong bytes. If the read fails the buffer is left
    // empty, at the right position.
    start_ += static_cast<int64_t>(fill_);
    pos_ = fill_ = 0;
    size_t done = 0;
    if (uint32_t error = file_.Read(buffer_.data(), buffer_.size(), &done); error != 0) return FileError(error);
    fill_ = done;
    return 0;
  }

  OSFile file_;
  std::vector<uint8_t> buffer_;
  int64_t size_ = 0;
  int64_t start_ = 0;  // file position of buffer_[0]
  // Next byte to hand out; 0 <= pos_ <= fill_, and equality means the buffer is used up.
  size_t pos_ = 0;
  // Valid bytes in buffer_, which may be fewer than its size near the end of the file.
  size_t fill_ = 0;
};

// Common base of the readers. The virtual destructor lets DoneImageConverter delete a reader
// without knowing its format.
struct TImageReader {
  virtual ~TImageReader() = default;
};

// UserData was filled from a TImageReader pointer, so the cast goes back through that type before
// going down to T. Nothing checks T at run time: a procedure must ask for the reader type its
// converter was made with.
template <typename T>
T* ReaderOf(TFaxConverterData* data) {
  return static_cast<T*>(static_cast<TImageReader*>(data->UserData));
}

// Assembled byte by byte, so neither the alignment of p nor the byte order of the machine matters.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Puts a row into the raster at the centring offset (at 0 when it would not
// fit the raster there).
void PlaceRow(TFaxConverterData* data, uint8_t* raster, const uint8_t* row, size_t count) {
  // CenterOfs counts bytes, not pixels, so a row can be copied without shifting bits. Raster bytes
  // outside the copied range keep what the caller put there.
  size_t offset = static_cast<size_t>(std::max(0, data->CenterOfs));
  if (offset + count > static_cast<size_t>(kMaxLineBytes)) offset = 0;
  // Limits the copy to the length of a raster line even when the row alone is longer.
  count = std::min(count, static_cast<size_t>(kMaxLineBytes));
  std::memcpy(raster + offset, row, count);
}

// The last-byte mask for an image width: the bits that belong to the image.
uint8_t LastByteMask(uint32_t width) {
  // Indexed by the pixels used in the last byte: width 10 leaves 2, giving 0xC0; width 16 leaves
  // 0, which means a full byte and gives 0xFF.
  static const uint8_t masks[8] = {0xFF, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  return masks[width % 8];
}

// ---- TIFF ----

struct TTiffReader : TImageReader {
  TImageFile file;
  // True for the big-endian byte order ("MM"); U16 and U32 consult it for each number read from
  // the file.
  bool motorola = false;
  uint8_t lastMask = 0xFF;
  uint32_t subfileType = 0;
  uint32_t width = 0;
  uint32_t length = 0;
  uint32_t bytesPerRow = 0;
  // 1 is unpacked, 32773 PackBits. The default stands when the file has no such tag.
  uint32_t compression = 1;
  // 0 means that 0 bits are white, as in the raster; for other values TiffGetLine inverts the row.
  uint32_t photometric = 0;
  uint32_t rowsPerStrip = 0;
  bool haveRowsPerStrip = false;
  // With a single strip this is where the image data starts; with several it is where the table of
  // strip offsets starts.
  uint32_t stripOffsets = 0;
  uint32_t stripCount = 0;
  uint16_t stripType = 4;
  uint32_t stripByteCounts = 0;
  uint16_t countsType = 4;
  // Start of each strip in the file; for a single strip TiffOpen puts stripOffsets itself in here.
  std::vector<uint32_t> strips;
  uint32_t strip = 0;
  // rowInStrip and rowsInStrip tell when to move to the next strip, while rowsDone counts over the
  // whole image.
  uint32_t rowInStrip = 0;
  uint32_t rowsInStrip = 0;
  uint32_t rowsDone = 0;
  std::vector<uint8_t> row;

  uint16_t U16(const uint8_t* p) const { return motorola ? static_cast<uint16_t>((p[0] << 8) | p[1]) : Le16(p); }
  uint32_t U32(const uint8_t* p) const {
    return motorola ? (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                          (static_cast<uint32_t>(p[2]) << 8) | p[3]
                    : Le32(p);
  }
};

// Reads count entries of a strip table (16- or 32-bit each) at offset.
int32_t ReadStripTable(TTiffReader* reader, uint32_t offset, uint32_t count, uint16_t type,
                       std::vector<uint32_t>& table) {
  const size_t entry = type == 3 ? 2 : 4;
  // Checked in 64 bits and before the allocation, so a huge count in a damaged file can neither
  // wrap the sum nor ask for more memory than the file has bytes.
  if (static_cast<int64_t>(offset) + static_cast<int64_t>(count) * static_cast<int64_t>(entry) > reader->file.Size())
    return kBadImage;
  std::vector<uint8_t> bytes(count * entry);
  if (int32_t result = reader->file.Seek(offset); result != 0) return result;
  size_t got = 0;
  if (int32_t result = reader->file.Read(bytes.data(), bytes.size(), got); result != 0) return result;
  if (got != bytes.size()) return kBadImage;
  table.resize(count);
  for (uint32_t i = 0; i < count; ++i)
    table[i] = entry == 2 ? reader->U16(&bytes[i * 2]) : reader->U32(&bytes[i * 4]);
  return 0;
}

// Reads the byte order, one directory and the strip tables, and leaves the file at the first row.
// The reader is reset as a whole first, because tags missing from this file must fall back to
// their defaults and not to values from an earlier one.
int32_t TiffOpen(TFaxConverterData* data, const std::string& name) {
  auto* reader = ReaderOf<TTiffReader>(data);
  *reader = TTiffReader{};
  if (int32_t result = reader->file.Open(name); result != 0) return result;
  uint8_t head[8];
  size_t got = 0;
  if (int32_t result = reader->file.Read(head, 8, got); result != 0) return result;
  if (got != 8) return kBadImage;
  if (head[0] == 'I' && head[1] == 'I')
    reader->motorola = false;
  else if (head[0] == 'M' && head[1] == 'M')
    reader->motorola = true;
  else
    return kBadImage;
  const uint32_t directory = reader->U32(head + 4);
  // A directory offset of 0 is not sought; reading then goes on at byte 8, right behind the
  // header.
  if (directory > 0 && (reader->file.Seek(directory) != 0)) return kBadImage;
  uint8_t countBytes[2];
  if (int32_t result = reader->file.Read(countBytes, 2, got); result != 0) return result;
  if (got != 2) return kBadImage;
  const uint16_t entries = reader->U16(countBytes);
  for (uint16_t i = 0; i < entries; ++i) {
    uint8_t e[12];
    if (int32_t result = reader->file.Read(e, 12, got); result != 0) return result;
    if (got != 12) return kBadImage;
    const uint16_t tag = reader->U16(e);
    const uint16_t type = reader->U16(e + 2);
    const uint32_t count = reader->U32(e + 4);
    // A SHORT value that fits the field lies in its first two bytes; a
    // longer array is found at the offset the field holds.
    const uint32_t value = type == 3 && count <= 2 ? reader->U16(e + 8) : reader->U32(e + 8);
    switch (tag) {
      case 255: reader->subfileType = value; break;
      case 256: reader->width = value; break;
      case 257: reader->length = value; break;
      case 258:
        // One bit per pixel is all the row code can handle. A file without this tag passes as
        // one-bit.
        if (value != 1) return kBadImage;
        break;
      case 259:
        if (value != 1 && value != 32773) return kBadImage;
        reader->compression = value;
        break;
      case 262: reader->photometric = value; break;
      case 273:
        // The count decides later how this value is read, so offset, count and entry type are kept
        // together.
        reader->stripOffsets = value;
        reader->stripCount = count;
        reader->stripType = type;
        break;
      case 278:
        reader->rowsPerStrip = value;
        reader->haveRowsPerStrip = true;
        break;
      case 279:
        reader->stripByteCounts = value;
        reader->countsType = type;
        break;
      default: break;
    }
  }
  // The image must fit the page line and have rows and data.
  if (reader->width == 0 || reader->length == 0 || reader->stripOffsets == 0 || reader->stripCount == 0)
    return kBadImage;
  // A row wider than the page is refused, not scaled down.
  if (reader->width > static_cast<uint32_t>(data->ResWidth)) return kBadImage;
  // A strip holds at least one row, so more strips than rows is a contradiction; it also bounds
  // the size of the tables read below.
  if (reader->stripCount > reader->length) return kBadImage;
  if (reader->stripCount == 1) {
    // One strip holds the whole image, whatever the rows-per-strip tag says.
    reader->rowsPerStrip = reader->length;
  } else {
    if (!reader->haveRowsPerStrip || reader->rowsPerStrip == 0) return kBadImage;
    // The strips before the last must leave it at least one row. With 100 rows and 32 to a strip,
    // 4 strips pass (96 < 100) and 5 are refused (128). TiffGetLine's subtraction for the last
    // strip relies on this to stay above 0.
    if (static_cast<uint64_t>(reader->rowsPerStrip) * (reader->stripCount - 1) >= reader->length) return kBadImage;
    std::vector<uint32_t> counts;
    if (int32_t result = ReadStripTable(reader, reader->stripByteCounts, reader->stripCount, reader->countsType, counts);
        result != 0)
      return result;
    if (int32_t result = ReadStripTable(reader, reader->stripOffsets, reader->stripCount, reader->stripType,
                                        reader->strips);
        result != 0)
      return result;
    // A strip whose bytes run past the end of the file: the image data ends
    // early (a file cut short), unless the first strip does not even start
    // within the file.
    const bool dataStarts = static_cast<int64_t>(reader->strips[0]) < reader->file.Size();
    for (uint32_t i = 0; i < reader->stripCount; ++i) {
      if (reader->strips[i] == 0) return kBadImage;
      if (static_cast<int64_t>(reader->strips[i]) + counts[i] > reader->file.Size())
        return dataStarts ? kReadError : kBadImage;
    }
  }
  // strips is still empty only in the single-strip case. That strip's byte count is not consulted,
  // so data cut short shows up while its rows are read.
  if (reader->strips.empty()) reader->strips.push_back(reader->stripOffsets);
  if (static_cast<int64_t>(reader->strips[0]) >= reader->file.Size()) return kBadImage;
  // Rounded up to whole bytes: 1,728 pixels take 216 bytes, 1,730 take 217, of which the last has
  // two image bits (mask 0xC0).
  reader->bytesPerRow = (reader->width + 7) / 8;
  reader->lastMask = LastByteMask(reader->width);
  reader->row.assign(reader->bytesPerRow, 0);
  // Counts unpacked row bytes, also for PackBits, because TiffGetLine adds one unpacked row at a
  // time. Capped to fit the 32-bit field.
  data->BytesToRead = static_cast<int32_t>(std::min<uint64_t>(uint64_t{reader->bytesPerRow} * reader->length, INT32_MAX));
  ChooseImageLayout(data, static_cast<int32_t>(reader->width));
  reader->strip = 0;
  reader->rowInStrip = 0;
  reader->rowsInStrip = reader->stripCount == 1 ? reader->length : reader->rowsPerStrip;
  return reader->file.Seek(reader->strips[0]);
}

// Fills reader->row with one unpacked row, still in the file's own polarity. Runs are not carried
// over from row to row, so each packed row must begin with a control byte.
int32_t TiffReadRow(TTiffReader* reader) {
  uint8_t* row = reader->row.data();
  const size_t need = reader->bytesPerRow;
  if (reader->compression == 1) {
    size_t got = 0;
    if (int32_t result = reader->file.Read(row, need, got); result != 0) return result;
    return got == need ? 0 : kReadError;
  }
  // PackBits: a control byte n below 128 copies n + 1 bytes, 128 does
  // nothing, above 128 repeats the next byte 257 - n times. What would pass
  // the row is dropped.
  size_t filled = 0;
  int32_t error = 0;
  // For example, control 2 copies the next 3 bytes, and control 254 writes the following byte 257
  // - 254 = 3 times.
  while (filled < need) {
    uint8_t control;
    if (!reader->file.ReadByte(control, error)) return error != 0 ? error : kReadError;
    if (control < 128) {
      // The loop runs over all the literal bytes even when the row is full: they must be consumed,
      // or the next row would begin in the middle of this run.
      for (int i = 0; i <= control; ++i) {
        uint8_t b;
        if (!reader->file.ReadByte(b, error)) return error != 0 ? error : kReadError;
        if (filled < need) row[filled++] = b;
      }
    } else if (control > 128) {
      uint8_t b;
      if (!reader->file.ReadByte(b, error)) return error != 0 ? error : kReadError;
      for (int i = 0; i < 257 - control && filled < need; ++i) row[filled++] = b;
    }
  }
  return 0;
}

// Delivers the next row, moving from strip to strip as they run out. At the end of the page it
// sets endOfPage and leaves raster and bytes alone.
int32_t TiffGetLine(TFaxConverterData* data, uint8_t* raster, int32_t& bytes, bool& endOfPage, bool& morePages) {
  auto* reader = ReaderOf<TTiffReader>(data);
  // One directory is read, so a TIFF file gives one page.
  morePages = false;
  if (reader->rowsDone >= reader->length) {
    endOfPage = true;
    return 0;
  }
  if (reader->rowInStrip >= reader->rowsInStrip) {
    if (++reader->strip >= reader->strips.size()) {
      endOfPage = true;
      return 0;
    }
    reader->rowInStrip = 0;
    const bool last = reader->strip + 1 == reader->strips.size();
    // The last strip takes the rows that are left: 100 rows in 4 strips of 32 leave 100 - 96 = 4.
    reader->rowsInStrip = last ? reader->length - reader->rowsPerStrip * (reader->stripCount - 1) : reader->rowsPerStrip;
    // Strips need not follow each other in the file, so each one is sought by its own offset.
    if (int32_t result = reader->file.Seek(reader->strips[reader->strip]); result != 0) return result;
  }
  if (int32_t result = TiffReadRow(reader); result != 0) return result;
  uint8_t* row = reader->row.data();
  if (reader->photometric != 0)
    for (uint32_t i = 0; i < reader->bytesPerRow; ++i) row[i] = static_cast<uint8_t>(~row[i]);
  // Must come after the inversion, which would otherwise turn zero padding bits into black dots at
  // the right edge.
  row[reader->bytesPerRow - 1] &= reader->lastMask;
  PlaceRow(data, raster, row, reader->bytesPerRow);
  ++reader->rowInStrip;
  ++reader->rowsDone;
  // The cap keeps the progress from passing its total.
  data->BytesRead = std::min(data->BytesToRead, data->BytesRead + static_cast<int32_t>(reader->bytesPerRow));
  bytes = static_cast<int32_t>(reader->bytesPerRow);
  return 0;
}

void TiffClose(TFaxConverterData* data) { ReaderOf<TTiffReader>(data)->file.Close(); }

// ---- PCX and DCX ----

struct TPcxReader : TImageReader {
  TImageFile file;
  // Kept after opening because PcxReadLine looks at the version byte for each line.
  uint8_t header[128]{};
  uint32_t width = 0;
  uint32_t imageBytes = 0;   // bytes of a row that belong to the image
  uint32_t bytesPerLine = 0;
  // Packed bytes this page may still use. In a DCX file it keeps a page from reading on into the
  // next one.
  int64_t bytesLeft = 0;
  uint32_t rows = 0;
  uint32_t rowsDone = 0;
  bool open = false;
  std::vector<uint8_t> row;
  // DCX
  std::vector<uint32_t> pages;
  // Bytes of each page, header included, parallel to pages.
  std::vector<int64_t> sizes;
  size_t page = 0;
};

// Reads the PCX header at offset; size is the bytes the image may use.
int32_t PcxStart(TFaxConverterData* data, TPcxReader* reader, int64_t offset, int64_t size) {
  // Used for a PCX file and for each page of a DCX file, so it sets up again whatever depends on
  // the page: sizes, counters, row buffer and layout.
  if (int32_t result = reader->file.Seek(offset); result != 0) return result;
  size_t got = 0;
  if (int32_t result = reader->file.Read(reader->header, 128, got); result != 0) return result;
  const uint8_t* h = reader->header;
  // Accepts run-length coded images with one bit per pixel and at most one colour plane.
  if (got != 128 || size < 128 || h[0] != 10 || h[2] != 1 || h[3] != 1 || h[65] > 1) return kBadImage;
  const uint16_t xMin = Le16(h + 4), yMin = Le16(h + 6), xMax = Le16(h + 8), yMax = Le16(h + 10);
  const uint16_t bytesPerLine = Le16(h + 66);
  if (xMax < xMin || yMax < yMin) return kBadImage;
  // The corner coordinates are inclusive: 0 to 1,727 is a width of 1,728. The check above keeps
  // the difference from going negative.
  reader->width = static_cast<uint32_t>(xMax - xMin) + 1;
  reader->imageBytes = (reader->width + 7) / 8;
  // A stored line may be longer than the image needs, because of padding, but not shorter, and it
  // must fit a raster line.
  if (reader->width > static_cast<uint32_t>(data->ResWidth) || bytesPerLine < reader->imageBytes ||
      bytesPerLine > kMaxLineBytes)
    return kBadImage;
  reader->bytesPerLine = bytesPerLine;
  reader->rows = static_cast<uint32_t>(yMax - yMin) + 1;
  reader->rowsDone = 0;
  reader->bytesLeft = size - 128;
  reader->row.assign(bytesPerLine, 0);
  reader->open = true;
  ChooseImageLayout(data, static_cast<int32_t>(reader->width));
  return 0;
}

int32_t PcxOpen(TFaxConverterData* data, const std::string& name) {
  auto* reader = ReaderOf<TPcxReader>(data);
  reader->open = false;
  if (int32_t result = reader->file.Open(name); result != 0) return result;
  if (int32_t result = PcxStart(data, reader, 0, reader->file.Size()); result != 0) return result;
  // Progress is counted here in packed bytes behind the header, unlike TIFF and BMP, which count
  // unpacked rows. PcxStart must have run, since it sets bytesLeft.
  data->BytesToRead = static_cast<int32_t>(std::min<int64_t>(reader->bytesLeft, INT32_MAX));
  return 0;
}

// Decodes one line of BytesPerLine bytes, stored inverted (PCX keeps 1 for
// white); bits past the image are white. False when the page has ended.
int32_t PcxReadLine(TPcxReader* reader, bool& ended) {
  ended = false;
  // The page ends with its rows or its bytes, whichever run out first.
  if (reader->bytesLeft <= 0 || reader->rowsDone >= reader->rows) {
    ended = true;
    return 0;
  }
  uint8_t* row = reader->row.data();
  const size_t need = reader->bytesPerLine;
  size_t filled = 0;
  // Must start at 0: when bytesLeft runs out, ReadByte is not called, and the 0 marks an early end
  // instead of a failed read.
  int32_t error = 0;
  const bool oldVersion = reader->header[1] <= 3;
  while (filled < need) {
    uint8_t b;
    if (reader->bytesLeft <= 0 || !reader->file.ReadByte(b, error)) {
      if (error != 0) return error;
      // Running out exactly between two lines is the end of the page, not an empty line.
      if (filled == 0) {
        ended = true;
        return 0;
      }
      break;  // a last line cut short keeps what it has
    }
    --reader->bytesLeft;
    // The two top bits mark a run, the lower six its length: 0xC5 repeats the next byte 5 times.
    // Other bytes stand for themselves.
    if (b >= 0xC0) {
      const size_t count = b & 0x3F;
      uint8_t value;
      if (reader->bytesLeft <= 0 || !reader->file.ReadByte(value, error)) {
        if (error != 0) return error;
        break;
      }
      --reader->bytesLeft;
      if (oldVersion && filled + count > reader->imageBytes) continue;
      // A run is cut at the end of the line; what is left of it does not spill into the next line.
      for (size_t i = 0; i < count && filled < need; ++i) row[filled++] = static_cast<uint8_t>(~value);
    } else {
      row[filled++] = static_cast<uint8_t>(~b);
    }
  }
  // 0 is white after the inversion, so the part of a short line that was not decoded comes out
  // white.
  std::fill(row + filled, row + need, 0);
  // Padding bytes, and padding bits in the last image byte, can hold anything in the file;
  // inverted zeros would show as black at the right edge.
  std::fill(row + reader->imageBytes, row + need, 0);
  row[reader->imageBytes - 1] &= LastByteMask(reader->width);
  ++reader->rowsDone;
  return 0;
}

int32_t PcxGetLine(TFaxConverterData* data, uint8_t* raster, int32_t& bytes, bool& endOfPage, bool& morePages) {
  auto* reader = ReaderOf<TPcxReader>(data);
  morePages = false;
  bool ended = false;
  // Remembered so that the difference after decoding gives the packed bytes this line used up.
  const int64_t before = reader->bytesLeft;
  if (int32_t result = PcxReadLine(reader, ended); result != 0) return result;
  if (ended) {
    endOfPage = true;
    return 0;
  }
  PlaceRow(data, raster, reader->row.data(), reader->imageBytes);
  // In a DCX file the count runs on over the pages. Bytes left over behind a page's last row are
  // not added, so the end value can stay below BytesToRead.
  data->BytesRead = static_cast<int32_t>(std::min<int64_t>(data->BytesToRead, data->BytesRead + (before - reader->bytesLeft)));
  bytes = static_cast<int32_t>(reader->bytesPerLine);
  return 0;
}

void PcxClose(TFaxConverterData* data) {
  auto* reader = ReaderOf<TPcxReader>(data);
  reader->file.Close();
  reader->open = false;
}

int32_t DcxOpen(TFaxConverterData* data, const std::string& name) {
  auto* reader = ReaderOf<TPcxReader>(data);
  reader->open = false;
  if (int32_t result = reader->file.Open(name); result != 0) return result;
  // 4 bytes of signature and up to 1,024 page offsets of 4 bytes each. A shorter file is fine; the
  // loop below stops at the bytes really read.
  std::vector<uint8_t> table(4100, 0);
  size_t got = 0;
  if (int32_t result = reader->file.Read(table.data(), table.size(), got); result != 0) return result;
  if (got < 8 || Le32(table.data()) != 987654321u) return kBadImage;
  reader->pages.clear();
  for (size_t i = 0; i < 1024 && 4 + 4 * i + 4 <= got; ++i) {
    const uint32_t offset = Le32(table.data() + 4 + 4 * i);
    // A zero offset ends the list before its full length.
    if (offset == 0) break;
    reader->pages.push_back(offset);
  }
  if (reader->pages.empty()) return kBadImage;
  // The table gives no page lengths, so a page is taken to reach up to the next offset in the
  // file. This needs sorted offsets, and pages therefore come out in file order, not table order.
  std::sort(reader->pages.begin(), reader->pages.end());
  reader->sizes.clear();
  int64_t total = 0;
  for (size_t i = 0; i < reader->pages.size(); ++i) {
    // Offsets 4,100 and 9,100 in a file of 12,000 bytes give sizes of 5,000 and 2,900, and a total
    // of 4,872 + 2,772 = 7,644 without headers. A repeated offset gives size 0 and is refused
    // below, as is one beyond the end of the file.
    const int64_t end = i + 1 < reader->pages.size() ? reader->pages[i + 1] : reader->file.Size();
    const int64_t size = end - reader->pages[i];
    // Every page holds at least its PCX header, inside the file.
    if (size < 128 || end > reader->file.Size()) return kBadImage;
    reader->sizes.push_back(size);
    total += size - 128;
  }
  data->BytesToRead = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  reader->page = 0;
  return PcxStart(data, reader, reader->pages[0], reader->sizes[0]);
}

int32_t DcxGetLine(TFaxConverterData* data, uint8_t* raster, int32_t& bytes, bool& endOfPage, bool& morePages) {
  auto* reader = ReaderOf<TPcxReader>(data);
  if (int32_t result = PcxGetLine(data, raster, bytes, endOfPage, morePages); result != 0) return result;
  // The next page's header is read in the same call that reports the end of this page, so the next
  // call returns that page's first line; a bad header is reported here too. endOfPage is set but
  // not cleared by these procedures, so the caller must pass it in as false.
  if (endOfPage && reader->page + 1 < reader->pages.size()) {
    morePages = true;
    ++reader->page;
    return PcxStart(data, reader, reader->pages[reader->page], reader->sizes[reader->page]);
  }
  return 0;
}

// ---- BMP ----

struct TBmpReader : TImageReader {
  TImageFile file;
  uint8_t fileHeader[14]{};
  uint8_t infoHeader[40]{};
  int32_t width = 0;
  int32_t height = 0;
  uint32_t bytesPerRow = 0;
  // Distance between two rows in the file, which pads them to multiples of 4 bytes.
  uint32_t paddedBytesPerRow = 0;
  // File offset of the row to deliver next; it moves towards the start of the file.
  int64_t nextRow = 0;
  int32_t rowsDone = 0;
  std::vector<uint8_t> row;
};

// The header values in decoded form, shared by BmpOpen and DitherBmpFile.
struct TBmpHeaders {
  uint32_t bitsOffset = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  uint32_t infoSize = 0;
};

// Reads from the current position, so the file must have just been opened. Limits on width and bit
// depth are left to the callers, as they differ.
int32_t ReadBmpHeaders(TImageFile& file, uint8_t* fileHeader, uint8_t* infoHeader, TBmpHeaders& h) {
  size_t got = 0;
  if (int32_t result = file.Read(fileHeader, 14, got); result != 0) return result;
  if (got != 14 || fileHeader[0] != 'B' || fileHeader[1] != 'M') return kBadImage;
  if (int32_t result = file.Read(infoHeader, 40, got); result != 0) return result;
  if (got != 40) return kBadImage;
  h.bitsOffset = Le32(fileHeader + 10);
  h.infoSize = Le32(infoHeader);
  // Read as signed numbers, so a negative height, which marks rows stored top-down, is refused
  // below along with absurdly large values.
  h.width = static_cast<int32_t>(Le32(infoHeader + 4));
  h.height = static_cast<int32_t>(Le32(infoHeader + 8));
  h.bitCount = Le16(infoHeader + 14);
  h.compression = Le32(infoHeader + 16);
  h.colorsUsed = Le32(infoHeader + 32);
  // Compressed images and info headers shorter than 40 bytes are refused as well.
  if (h.infoSize < 40 || h.width <= 0 || h.height <= 0 || h.compression != 0) return kBadImage;
  return 0;
}

int32_t BmpOpen(TFaxConverterData* data, const std::string& name) {
  auto* reader = ReaderOf<TBmpReader>(data);
  if (int32_t result = reader->file.Open(name); result != 0) return result;
  TBmpHeaders h;
  if (int32_t result = ReadBmpHeaders(reader->file, reader->fileHeader, reader->infoHeader, h); result != 0)
    return result;
  // Comes before the dithering, so no temporary file is made for an image that is too wide anyway.
  if (h.width > data->ResWidth) return kBadImage;
  if (h.bitCount != 1) {
    // Colour and grey images are dithered into a one-bit file first, made
    // in a folder of this user's own.
    reader->file.Close();
    const std::string folder = CreatePrivateTempDirectory("qnfaxdit");
    if (folder.empty()) return -static_cast<int32_t>(ERROR_ACCESS_DENIED);
    // Both paths are recorded before the dithering starts, so a failure from here on still leaves
    // in data what was created.
    data->TempFolder = folder;
    data->TempFile = folder + "/~DIT.BMP";
    if (int32_t result = DitherBmpFile(name, data->TempFile); result != 0) return result;
    if (int32_t result = reader->file.Open(data->TempFile); result != 0) return result;
    // Overwrites h with the headers of the dithered file; the offsets and sizes used below must
    // belong to the file that is now open.
    if (int32_t result = ReadBmpHeaders(reader->file, reader->fileHeader, reader->infoHeader, h); result != 0)
      return result;
    if (h.bitCount != 1) return kBadImage;
  }
  reader->width = h.width;
  reader->height = h.height;
  reader->bytesPerRow = (static_cast<uint32_t>(h.width) + 7) / 8;
  // Rounded up to a multiple of 4: 217 bytes become 220.
  reader->paddedBytesPerRow = (reader->bytesPerRow + 3) & ~3u;
  const int64_t bitsEnd = static_cast<int64_t>(h.bitsOffset) + static_cast<int64_t>(reader->paddedBytesPerRow) * h.height;
  // 54 is the 14-byte file header plus the 40-byte info header; the pixels can't start earlier.
  // Checking the end here means that rows are read only from within the file.
  if (h.bitsOffset < 54 || bitsEnd > reader->file.Size()) return kBadImage;
  // Rows are stored bottom-up: the first to read is the last in the file.
  reader->nextRow = bitsEnd - reader->paddedBytesPerRow;
  reader->rowsDone = 0;
  reader->row.assign(reader->bytesPerRow, 0);
  data->BytesToRead = static_cast<int32_t>(std::min<int64_t>(int64_t{reader->bytesPerRow} * h.height, INT32_MAX));
  ChooseImageLayout(data, h.width);
  return 0;
}

int32_t BmpGetLine(TFaxConverterData* data, uint8_t* raster, int32_t& bytes, bool& endOfPage, bool& morePages) {
  auto* reader = ReaderOf<TBmpReader>(data);
  morePages = false;
  // Tested before the seek, because after the last row nextRow points before the pixel data.
  if (reader->rowsDone >= reader->height) {
    endOfPage = true;
    return 0;
  }
  // Rows are fetched from the end of the file backwards, so each one needs its own seek.
  if (int32_t result = reader->file.Seek(reader->nextRow); result != 0) return result;
  size_t got = 0;
  if (int32_t result = reader->file.Read(reader->row.data(), reader->bytesPerRow, got); result != 0) return result;
  if (got != reader->bytesPerRow) return kReadError;
  uint8_t* row = reader->row.data();
  // Bits past the width become white once the row is inverted.
  row[reader->bytesPerRow - 1] |= static_cast<uint8_t>(~LastByteMask(static_cast<uint32_t>(reader->width)));
  for (uint32_t i = 0; i < reader->bytesPerRow; ++i) row[i] = static_cast<uint8_t>(~row[i]);
  PlaceRow(data, raster, row, reader->bytesPerRow);
  reader->nextRow -= reader->paddedBytesPerRow;
  ++reader->rowsDone;
  data->BytesRead = std::min(data->BytesToRead, data->BytesRead + static_cast<int32_t>(reader->bytesPerRow));
  bytes = static_cast<int32_t>(reader->bytesPerRow);
  return 0;
}

void BmpClose(TFaxConverterData* data) { ReaderOf<TBmpReader>(data)->file.Close(); }

// ---- in-memory bitmap ----

struct TBitmapReader : TImageReader {
  // Not owned. Although the bits are copied at opening, BitmapGetLine still asks it for the width,
  // so it must outlive the reading of the lines.
  const TMonoBitmap* bitmap = nullptr;
  int32_t bytesPerRow = 0;
  int32_t rows = 0;
  int32_t rowsDone = 0;
  std::vector<uint8_t> bits;
};

int32_t BitmapOpen(TFaxConverterData* data, const std::string&) {
  auto* reader = ReaderOf<TBitmapReader>(data);
  // SetConverterBitmap has to be called before opening; there is no file name to fall back on.
  if (reader->bitmap == nullptr) return -1002;
  const TMonoBitmap& bitmap = *reader->bitmap;
  if (bitmap.Width() > data->ResWidth) return kBadImage;
  reader->bytesPerRow = (bitmap.Width() + 7) / 8;
  reader->rows = bitmap.Height();
  reader->rowsDone = 0;
  try {
    reader->bits.resize(static_cast<size_t>(reader->bytesPerRow) * static_cast<size_t>(reader->rows));
  } catch (const std::bad_alloc&) {
    return -8;
  }
  // Rows are packed without padding, so row y starts at y * bytesPerRow, which is how
  // BitmapGetLine finds it.
  for (int32_t y = 0; y < reader->rows; ++y)
    std::memcpy(reader->bits.data() + static_cast<size_t>(y) * static_cast<size_t>(reader->bytesPerRow), bitmap.Row(y),
                static_cast<size_t>(reader->bytesPerRow));
  data->BytesToRead = reader->bytesPerRow * reader->rows;
  ChooseImageLayout(data, bitmap.Width());
  return 0;
}

int32_t BitmapGetLine(TFaxConverterData* data, uint8_t* raster, int32_t& bytes, bool& endOfPage, bool& morePages) {
  auto* reader = ReaderOf<TBitmapReader>(data);
  morePages = false;
  if (reader->rowsDone >= reader->rows) {
    endOfPage = true;
    return 0;
  }
  // Works on a copy, so bits keeps the bitmap's own polarity.
  std::vector<uint8_t> row(reader->bits.begin() + static_cast<ptrdiff_t>(reader->rowsDone) * reader->bytesPerRow,
                           reader->bits.begin() + static_cast<ptrdiff_t>(reader->rowsDone + 1) * reader->bytesPerRow);
  for (auto& b : row) b = static_cast<uint8_t>(~b);
  // Inverting first would be undone in neither order, but masking last is what leaves the padding
  // white.
  row.back() &= LastByteMask(static_cast<uint32_t>(reader->bitmap->Width()));
  PlaceRow(data, raster, row.data(), row.size());
  ++reader->rowsDone;
  data->BytesRead = std::min(data->BytesToRead, data->BytesRead + reader->bytesPerRow);
  // Reports the full page line in bytes, where the TIFF and BMP readers report the length of the
  // row itself.
  bytes = data->ResWidth / 8;
  return 0;
}

void BitmapClose(TFaxConverterData* data) {
  auto* reader = ReaderOf<TBitmapReader>(data);
  // clear alone would keep the memory. The bitmap pointer stays, so the converter can be opened
  // again.
  reader->bits.clear();
  reader->bits.shrink_to_fit();
}

// Creates the reader and hands it to a new converter. On success data owns it until
// DoneImageConverter; on failure it is deleted here. -8 reports a lack of memory.
template <typename Reader>
int32_t MakeImageConverter(TFaxConverterData*& data, TGetLineProc getLine, TOpenFileProc open, TCloseFileProc close,
                           const std::string& ext) {
  data = nullptr;
  Reader* reader = nullptr;
  try {
    reader = new Reader;
  } catch (const std::bad_alloc&) {
    return -8;
  }
  const int32_t result =
      InitConverterData(data, static_cast<TImageReader*>(reader), std::move(getLine), std::move(open), std::move(close), ext);
  if (result != 0) delete reader;
  return result;
}

}  // namespace

int32_t InitTiffConverter(TFaxConverterData*& data) {
  return MakeImageConverter<TTiffReader>(data, TiffGetLine, TiffOpen, TiffClose, "TIF");
}
int32_t InitPcxConverter(TFaxConverterData*& data) {
  return MakeImageConverter<TPcxReader>(data, PcxGetLine, PcxOpen, PcxClose, "PCX");
}
// Shares the reader type and the close procedure with PCX; only opening and the change of pages
// differ.
int32_t InitDcxConverter(TFaxConverterData*& data) {
  return MakeImageConverter<TPcxReader>(data, DcxGetLine, DcxOpen, PcxClose, "DCX");
}
int32_t InitBmpConverter(TFaxConverterData*& data) {
  return MakeImageConverter<TBmpReader>(data, BmpGetLine, BmpOpen, BmpClose, "BMP");
}
int32_t InitBitmapConverter(TFaxConverterData*& data) {
  return MakeImageConverter<TBitmapReader>(data, BitmapGetLine, BitmapOpen, BitmapClose, "");
}

// For converters made by InitBitmapConverter only, since the cast is not checked. The pointer is
// stored and the bits are read when the converter is opened.
void SetConverterBitmap(TFaxConverterData* data, const TMonoBitmap* bitmap) {
  ReaderOf<TBitmapReader>(data)->bitmap = bitmap;
}

// Counterpart of the Init functions; null is accepted. The reader goes first, and UserData is
// cleared so that DoneConverterData does not see a dangling pointer.
void DoneImageConverter(TFaxConverterData*& data) {
  if (data == nullptr) return;
  delete static_cast<TImageReader*>(data->UserData);
  data->UserData = nullptr;
  DoneConverterData(data);
}

void ChooseImageLayout(TFaxConverterData* data, int32_t imageWidth) {
  const int32_t w = imageWidth;
  const int32_t page = data->ResWidth;
  const int32_t margin = data->LeftMargin;
  // Doubling needs its flag, normal resolution and room for twice the width beside the margin: on
  // a 1,728-pixel page without margin, 864 pixels are doubled and 865 are not.
  data->DoubleWidth = (data->Flags & fcDoubleWidth) && !data->UseHighRes && page - margin >= 2 * w;
  // Excludes doubling: an image already widened keeps its height.
  data->HalfHeight = (data->Flags & fcHalfHeight) && !data->UseHighRes && !data->DoubleWidth;
  data->CenterOfs = 0;
  // Half the spare pixels, in bytes: 1,200 on a 1,728-pixel page gives 528 / 16 = 33. For a
  // doubled image the offset is in bytes before doubling, so 600 pixels give 528 / 32 = 16. Less
  // than 16 spare pixels would not make one whole byte.
  if ((data->Flags & fcCenterImage) && page - w > 15)
    data->CenterOfs = data->DoubleWidth ? (page - 2 * w) / 32 : (page - w) / 16;
}

// Builds an ordered-dither table with the values 0 to 255 once each. The lowest bits of x and y
// decide the highest digits of the value, so neighbouring pixels get thresholds far apart and grey
// areas become fine, even patterns.
TDitherMatrix::TDitherMatrix() {
  for (int x = 0; x < 16; ++x) {
    for (int y = 0; y < 16; ++y) {
      int i = x, j = y, v = 0;
      for (int step = 0; step < 4; ++step) {
        // Appends one base-4 digit per bit pair. The first digit ends up multiplied by 64, so the
        // top left 2 x 2 cells hold 0 and 128, and below them 192 and 64.
        v = 4 * v + 2 * ((i % 2) ^ (j % 2)) + (j % 2);
        i /= 2;
        j /= 2;
      }
      table_[static_cast<size_t>(y)][static_cast<size_t>(x)] = static_cast<uint8_t>(v);
    }
  }
}

// Writes a one-bit copy of a BMP file. The result is built in memory and written in one go, so a
// bad input is found before the output file is created.
int32_t DitherBmpFile(const std::string& inFile, const std::string& outFile) {
  TImageFile file;
  if (int32_t result = file.Open(inFile); result != 0) return result;
  uint8_t fileHeader[14], infoHeader[40];
  TBmpHeaders h;
  if (int32_t result = ReadBmpHeaders(file, fileHeader, infoHeader, h); result != 0) return result;
  const uint16_t bits = h.bitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return kBadImage;
  if (h.width > kMaxLineBytes * 8) return kBadImage;
  // Rows are padded to 32 bits: 10 pixels of 24 bits are 240 bits, which take 8 units of 4 bytes,
  // or 32 bytes.
  const int64_t stride = ((static_cast<int64_t>(h.width) * bits + 31) / 32) * 4;
  // An output row is no longer than an input row, so this check against the file's real size also
  // bounds the memory taken for out.
  if (static_cast<int64_t>(h.bitsOffset) + stride * h.height > file.Size() || h.bitsOffset < 54) return kBadImage;
  // The palette of an indexed image: blue, green, red, reserved.
  std::vector<uint8_t> grey(256, 0);
  if (bits <= 8) {
    // 0 colours used means a full palette, for example 16 entries for 4 bits. Larger numbers are
    // cut to the 256 that grey can hold.
    const uint32_t entries = h.colorsUsed != 0 ? std::min<uint32_t>(h.colorsUsed, 256) : (1u << bits);
    // The palette follows the info header, whose length varies, so its stated size is used and not
    // the 40 bytes that were read.
    const int64_t paletteAt = 14 + static_cast<int64_t>(h.infoSize);
    if (paletteAt + entries * 4 > h.bitsOffset) return kBadImage;
    std::vector<uint8_t> palette(entries * 4);
    size_t got = 0;
    if (int32_t result = file.Seek(paletteAt); result != 0) return result;
    if (int32_t result = file.Read(palette.data(), palette.size(), got); result != 0) return result;
    if (got != palette.size()) return kBadImage;
    // Reduces each colour to the plain mean of its three parts: 10, 20 and 60 give 30. A pixel
    // whose index has no palette entry finds the initial 0 and counts as black.
    for (uint32_t i = 0; i < entries; ++i)
      grey[i] = static_cast<uint8_t>((palette[i * 4] + palette[i * 4 + 1] + palette[i * 4 + 2]) / 3);
  }
  const TDitherMatrix matrix;
  const int32_t outStride = ((h.width + 31) / 32) * 4;
  // 62 bytes of headers: 14 + 40 + two palette entries of 4. The zeros stand for the header fields
  // not set below, such as no compression, and for black pixels.
  std::string out(62 + static_cast<size_t>(outStride) * static_cast<size_t>(h.height), '\0');
  auto put16 = [&](size_t at, uint32_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<uint32_t>(out.size()));
  // Offset of the pixels, directly behind the palette; BmpOpen finds the rows through it.
  put32(10, 62);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(h.width));
  put32(22, static_cast<uint32_t>(h.height));
  put16(26, 1);
  put16(28, 1);
  put32(34, static_cast<uint32_t>(outStride) * static_cast<uint32_t>(h.height));
  put32(46, 2);
  // Palette: entry 0 black, entry 1 white.
  put32(54, 0x000000);
  put32(58, 0xFFFFFF);
  std::vector<uint8_t> row(static_cast<size_t>(stride));
  for (int32_t y = 0; y < h.height; ++y) {
    // Rows stay in the file's bottom-up order; the matrix is laid over
    // them from the bottom, which only shifts the pattern.
    if (int32_t result = file.Seek(h.bitsOffset + stride * y); result != 0) return result;
    size_t got = 0;
    if (int32_t result = file.Read(row.data(), row.size(), got); result != 0) return result;
    if (got != row.size()) return kReadError;
    char* target = out.data() + 62 + static_cast<size_t>(outStride) * static_cast<size_t>(y);
    for (int32_t x = 0; x < h.width; ++x) {
      int value = 0;
      switch (bits) {
        // The leftmost pixel is in the highest bit: x = 10 is byte 1, shifted right by 5.
        case 1: value = grey[(row[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1]; break;
        // Two pixels share a byte, the even x in the upper half.
        case 4: value = grey[(row[static_cast<size_t>(x / 2)] >> (x % 2 ? 0 : 4)) & 15]; break;
        case 8: value = grey[row[static_cast<size_t>(x)]]; break;
        case 16: {
          const uint16_t p = Le16(&row[static_cast<size_t>(x) * 2]);
          // Spreads 5 bits over 0 to 255: 31 gives 255, 16 gives 131.
          const int r = ((p >> 10) & 31) * 255 / 31, g = ((p >> 5) & 31) * 255 / 31, b = (p & 31) * 255 / 31;
          value = (r + g + b) / 3;
          break;
        }
        // 24 and 32 bits: 3 or 4 bytes a pixel, of which the fourth does not count.
        default: {
          const uint8_t* p = &row[static_cast<size_t>(x) * (bits / 8)];
          value = (p[0] + p[1] + p[2]) / 3;
          break;
        }
      }
      // A set bit selects palette entry 1, white, so the brighter a pixel is, the more thresholds
      // lie below it and the more white its area gets. Other pixels stay black from the initial
      // zeros.
      if (matrix.Threshold(x, y) < value) target[x / 8] = static_cast<char>(target[x / 8] | (0x80 >> (x % 8)));
    }
  }
  OSFile output;
  FileOpenOptions options;
  options.access = FileAccess::ReadWrite;
  // Creation fails if the name already exists, so no existing file is overwritten.
  options.create = FileCreate::CreateNew;
  if (uint32_t error = output.Open(outFile, options); error != 0) return FileError(error);
  size_t done = 0;
  // A short write without an error code is reported as a full disk. The file is closed and then
  // deleted, so no half-written image is left behind.
  if (uint32_t error = output.Write(out.data(), out.size(), &done); error != 0 || done != out.size()) {
    output.Close();
    DeleteFileAt(outFile);
    return FileError(error == 0 ? ERROR_DISK_FULL : error);
  }
  return 0;
}
