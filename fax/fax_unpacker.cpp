/*
 * Decodes the run-length codes of a stored fax page into pixel rows, which go to a line callback
 * or into a bitmap. UnpackPageLines resets the counters, loads the page with ReadPageData and lets
 * DecodePage feed it in blocks to TPageDecoder. Each finished row passes through EmitLine, which
 * may hold back blank rows, and Deliver, which adjusts it and calls OutputLine. UnpackPageBitmap
 * runs the same path with its own OutputLine, which collects rows in data->Rows. Counters, buffers
 * and page header are shared through TUnpackerData, so one unpacker handles one page at a time.
 */
#include "fax/fax_unpacker.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fax/fax_codes.h"

namespace {

constexpr int kLineBytes = 512;                  // at most 4,096 pixels a line
constexpr size_t kLineBufferSize = kLineBytes + 8;
constexpr int kLookupBits = 13;                  // the longest code
constexpr uint32_t kLookupMask = (1u << kLookupBits) - 1;
constexpr uint32_t kEolZerosMask = (1u << 11) - 1;  // an EOL begins with eleven zeros

// The decoding trees, flattened into lookup tables indexed by the next 13
// bits (first bit in bit 0). A code that starts with eleven zeros can only
// be an EOL (with any number of fill zeros before its one bit): the tree's
// eleven-zero node leads back to itself on a zero, and the decoder handles
// that path on its own rather than through the table.
enum : uint8_t { kInvalid = 0, kRun = 1 };
// One code fills all the entries whose low bits match it: a 4-bit code leaves 9 bits free and so
// takes 512 entries, each with consumed 4. A single lookup therefore replaces the walk bit by bit.
struct TLookup {
  uint8_t kind;
  uint8_t consumed;  // bits the walk took, up to and including the leaf or the missing child
  uint16_t run;
};

// Needed only while the tables are built. Node 0 is the root, and a child of -1 means that no code
// continues that way.
struct TTree {
  struct TNode {
    int32_t child[2] = {-1, -1};
    int32_t run = -1;  // a leaf's run length
  };
  std::vector<TNode> nodes{TNode{}};
  void Add(const TFaxCode& code, int32_t run) {
    int32_t node = 0;
    for (int i = 0; i < code.length; ++i) {
      const int bit = (code.bits >> i) & 1;
      if (nodes[static_cast<size_t>(node)].child[bit] < 0) {
        // The link is set to the index that emplace_back is about to fill. Indexes are used
        // because the vector may move its nodes as it grows, which would break pointers.
        nodes[static_cast<size_t>(node)].child[bit] = static_cast<int32_t>(nodes.size());
        nodes.emplace_back();
      }
      node = nodes[static_cast<size_t>(node)].child[bit];
    }
    nodes[static_cast<size_t>(node)].run = run;
  }
};

struct TLookupTables {
  std::vector<TLookup> colour[2];
  TLookupTables() {
    for (int black = 0; black < 2; ++black) {
      TTree tree;
      const TFaxCode* term = black ? BlackTerminatingCodes() : WhiteTerminatingCodes();
      const TFaxCode* makeup = black ? BlackMakeupCodes() : WhiteMakeupCodes();
      for (int i = 0; i < 64; ++i) tree.Add(term[i], i);
      // Make-up codes stand for multiples of 64: the first is 64, the second 128. Run relies on
      // this to tell them from the terminating codes 0 to 63.
      for (int i = 0; i < kFaxMakeupCount; ++i) tree.Add(makeup[i], 64 * (i + 1));
      std::vector<TLookup>& table = colour[black];
      table.assign(size_t{1} << kLookupBits, TLookup{kInvalid, 1, 0});
      for (uint32_t index = 0; index <= kLookupMask; ++index) {
        // Feed handles eleven zeros before it looks anything up, so these entries keep their
        // default and are not used.
        if ((index & kEolZerosMask) == 0) continue;
        int32_t node = 0;
        for (int depth = 0; depth < kLookupBits; ++depth) {
          node = tree.nodes[static_cast<size_t>(node)].child[(index >> depth) & 1];
          if (node < 0) {
            // Counting the bit that led nowhere lets the decoder move past the bad prefix, and
            // guarantees progress of at least one bit.
            table[index] = TLookup{kInvalid, static_cast<uint8_t>(depth + 1), 0};
            break;
          }
          if (tree.nodes[static_cast<size_t>(node)].run >= 0) {
            table[index] = TLookup{kRun, static_cast<uint8_t>(depth + 1),
                                   static_cast<uint16_t>(tree.nodes[static_cast<size_t>(node)].run)};
            break;
          }
        }
      }
    }
  }
};

// Built once, on the first call. InitUnpacker makes that call early so that a failed allocation is
// reported there.
const TLookupTables& Lookup() {
  static const TLookupTables tables;
  return tables;
}

// Sets count bits from bit position start (most significant bit first).
void SetBits(uint8_t* line, int start, int count) {
  while (count > 0 && (start & 7) != 0) {
    line[start >> 3] |= static_cast<uint8_t>(0x80u >> (start & 7));
    ++start;
    --count;
  }
  if (count >= 8) {
    std::memset(line + (start >> 3), 0xFF, static_cast<size_t>(count >> 3));
    start += count & ~7;
    count &= 7;
  }
  // The cast keeps the low byte: for 3 bits, 0xFF00 >> 3 is 0x1FE0, which leaves 0xE0.
  if (count > 0) line[start >> 3] |= static_cast<uint8_t>(0xFF00u >> count);
}

bool AllZero(const uint8_t* bytes, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

int32_t FileError(uint32_t error) { return error == 0 ? 0 : -static_cast<int32_t>(error); }

// Line output: squaring up and the callback. Returns the callback's code;
// sets stop when the page has reached its line limit.
int32_t Deliver(TUnpackerData* data, const uint8_t* line, int32_t length, bool& stop) {
  // Halving the width applies only to pages without ffHighRes, and double height takes precedence
  // over it. Blank rows of length 0 have nothing to halve.
  const bool halve = !(data->PageHeader.ImgFlags & ffHighRes) && !(data->Flags & ufDoubleHeight) &&
                     (data->Flags & ufHalfWidth) && length > 0;
  // The decoded line is handed on as it is unless it is to be changed.
  const uint8_t* out = line;
  if (length > 0 && (data->Invert || halve)) {
    // The change is made in a copy because line is the decoder's own buffer. EndOfLine clears only
    // the bytes it marked as dirty, so inverting in place would leave black bits for the next row.
    uint8_t* copy = data->TmpBuffer.data();
    std::memcpy(copy, line, static_cast<size_t>(length));
    if (data->Invert)
      for (int32_t i = 0; i < length; ++i) copy[i] = static_cast<uint8_t>(~copy[i]);
    out = copy;
  }
  int copies = 1;
  if (!(data->PageHeader.ImgFlags & ffHighRes)) {
    if (data->Flags & ufDoubleHeight) {
      copies = 2;
    } else if (halve) {
      uint8_t* copy = data->TmpBuffer.data();
      // Every output pixel is the OR of two neighbours (in the inverted
      // line, white is 1, so the AND keeps black).
      const int32_t half = length / 2;
      // Input and output share one buffer. Byte i is written only after bytes 2i and 2i + 1 have
      // been read, so no input is lost.
      for (int32_t i = 0; i < half; ++i) {
        uint8_t value = 0;
        for (int b = 0; b < 8; ++b) {
          const int src = 2 * (8 * i + b);
          // src is even, so a pair never straddles two bytes. For i 0 and b 5, src is 10, and the
          // shift of 4 picks bits 2 and 3 of byte 1.
          const int pair = (copy[src >> 3] >> (6 - (src & 7))) & 3;
          const bool on = data->Invert ? pair == 3 : pair != 0;
          if (on) value |= static_cast<uint8_t>(0x80u >> b);
        }
        copy[i] = value;
      }
      length = half;
    }
  }
  for (int i = 0; i < copies; ++i) {
    // Checked before each copy, so a doubled row may be cut after its first copy when the limit
    // falls between the two.
    if (data->CurrLine >= kMaxUnpackedLines) {
      stop = true;
      return 0;
    }
    // Counted before the callback, which therefore sees 1 for the first line. Lines count even
    // when no callback is set.
    ++data->CurrLine;
    if (data->OutputLine) {
      if (int32_t result = data->OutputLine(data, 0, length > 0 ? out : nullptr, data->CurrPage, length);
          result != 0)
        return result;
    }
  }
  // Reported along with the last permitted line, so the decoder stops without working on another
  // row.
  if (data->CurrLine >= kMaxUnpackedLines) stop = true;
  return 0;
}

// Ends a run of held blank rows. A run of WhiteFrom rows or more shrinks to WhiteTo, and a shorter
// one is passed on whole: with 30 and 10, 45 blank rows become 10 and 12 stay 12.
int32_t FlushBlankLines(TUnpackerData* data, bool atEnd, bool& stop) {
  const int32_t pending = data->BlankLines;
  data->BlankLines = 0;
  // At the end of the page, trailing blank rows are dropped when both limits are equal.
  if (pending == 0 || (atEnd && data->WhiteFrom == data->WhiteTo)) return 0;
  const int32_t count = pending >= data->WhiteFrom ? data->WhiteTo : pending;
  for (int32_t i = 0; i < count && !stop; ++i) {
    if (int32_t result = Deliver(data, nullptr, 0, stop); result != 0) return result;
  }
  return 0;
}

int32_t EmitLine(TUnpackerData* data, const uint8_t* line, int32_t length, bool& stop) {
  // Blank rows are held back only when both limits are set. They wait in BlankLines until a row
  // with black in it, or the end of the page, shows how long the run was.
  if (data->WhiteFrom != 0 && data->WhiteTo != 0) {
    if (AllZero(line, length)) {
      ++data->BlankLines;
      return 0;
    }
    // When the blank rows fill the page to its line limit, stop is set and the current row is
    // dropped.
    if (int32_t result = FlushBlankLines(data, false, stop); result != 0 || stop) return result;
  }
  return Deliver(data, line, length, stop);
}

// Reads a page's data: the bytes after its header, checked against the file.
// One open serves the file header, the walk to the page and its data.
int32_t ReadPageData(TUnpackerData* data, const std::string& fileName, int32_t page, std::vector<uint8_t>& bytes) {
  if (fileName.empty()) return -2;
  OSFile file;
  if (uint32_t error = file.Open(fileName, FileOpenOptions{}); error != 0) return FileError(error);
  TQfxFileHeader header{};
  size_t done = 0;
  if (uint32_t error = file.Read(&header, sizeof header, &done); error != 0) return FileError(error);
  if (done != sizeof header || std::memcmp(header.Signature, kQfxSignature, sizeof kQfxSignature) != 0)
    return -8001;
  // Pages count from 1.
  if (page < 1 || header.PageCount < page) return -8001;
  int64_t size = 0;
  if (uint32_t error = file.Size(&size); error != 0) return FileError(error);
  int64_t offset = 0;
  if (int32_t rc = data->PageIndex.Locate(file, fileName, header, size, page, offset); rc != 0) return rc;
  if (uint32_t error = file.Seek(offset, 0, nullptr); error != 0) return FileError(error);
  // The header goes straight into data->PageHeader, so it is replaced even when a later check
  // fails.
  if (uint32_t error = file.Read(&data->PageHeader, sizeof(TQfxPageHeader), &done); error != 0)
    return FileError(error);
  if (done != sizeof(TQfxPageHeader)) return -8001;
  offset += static_cast<int64_t>(sizeof(TQfxPageHeader));
  const uint32_t length = data->PageHeader.ImgLength;
  // Checked before the buffer is sized, so a damaged length cannot ask for more memory than the
  // file has bytes. The sum is 64-bit and does not wrap.
  if (length == 0 || offset + static_cast<int64_t>(length) > size) return -8001;
  try {
    bytes.resize(length);
  } catch (const std::bad_alloc&) {
    return -8;
  }
  if (uint32_t error = file.Read(bytes.data(), length, &done); error != 0) return FileError(error);
  if (done != length) return -8001;
  data->ImgBytes = length;
  return 0;
}

// The bit decoder over one page's coded data.
class TPageDecoder {
 public:
  explicit TPageDecoder(TUnpackerData* data) : data_(data), line_(data->LineBuffer.data()) {}

  // Decodes bytes [from, to) as a continuation of the page's bit stream.
  // Returns a code; done is set when the page has ended.
  int32_t Feed(const uint8_t* from, const uint8_t* to, bool& done) {
    const TLookupTables& lookup = Lookup();
    next_ = from;
    end_ = to;
    while (!done) {
      Refill();
      if (avail_ == 0) return 0;  // wait for more data
      // Polled at every step. An abort ends the page with result 0, and rows already delivered
      // stay delivered.
      if (data_->Flags & ufAbort) {
        done = true;
        return 0;
      }
      if (skipOnes_) {
        // Bits above avail_ are zero in acc_ and so one here, which stops the count at avail_ at
        // the latest. Reaching it means the ones may go on in the next block, so the mode is kept.
        const uint64_t ones = ~acc_;
        const int count = ones == 0 ? 64 : __builtin_ctzll(ones);
        if (count >= avail_) {
          Consume(avail_);
          continue;
        }
        Consume(count);
        skipOnes_ = false;
        continue;
      }
      if (inEolZeros_) {
        const int count = acc_ == 0 ? 64 : __builtin_ctzll(acc_);
        if (count >= avail_) {
          Consume(avail_);
          continue;
        }
        // Takes the remaining zeros, fill included, and the one bit that closes the EOL.
        Consume(count + 1);
        inEolZeros_ = false;
        if (int32_t result = EndOfLine(done); result != 0) return result;
        continue;
      }
      const uint32_t index = static_cast<uint32_t>(acc_) & kLookupMask;
      if ((index & kEolZerosMask) == 0) {
        // Missing bits read as zero, so eleven zeros prove nothing with fewer than 11 bits at
        // hand. The bits stay in acc_ for the next Feed.
        if (avail_ < 11) {
          if (next_ == end_) return 0;
          continue;
        }
        Consume(11);
        inEolZeros_ = true;
        continue;
      }
      const TLookup entry = lookup.colour[black_][index];
      // The match may rest on zeros that are not data yet, so the code is not taken until all its
      // bits have arrived.
      if (entry.consumed > avail_) {
        if (next_ == end_) return 0;  // the code runs past the data: wait or end
        continue;
      }
      Consume(entry.consumed);
      if (entry.kind == kInvalid) {
        ++data_->BadCodes;
        // Before the first EOL there is no row to damage, so only the code count rises.
        if (seenEol_) damaged_ = true;
        // Decoding resumes at the next zero bit. The row is not given up: later runs are still
        // added to it, and EndOfLine judges the total.
        skipOnes_ = true;
        continue;
      }
      Run(entry.run);
    }
    return 0;
  }

  // Bits left undecoded after the last Feed.
  bool Pending() const { return avail_ > 0; }
  bool SawEol() const { return seenEol_; }
  void ClearBits() {
    acc_ = 0;
    avail_ = 0;
  }

 private:
  void Refill() {
    // Up to 56 bits there is room for one more whole byte in the 64. Each byte enters with its
    // lowest bit first, as the lookup index expects, and the bits above avail_ stay zero, which
    // the counts in Feed rely on.
    while (avail_ <= 56 && next_ < end_) {
      acc_ |= static_cast<uint64_t>(*next_++) << avail_;
      avail_ += 8;
    }
  }
  void Consume(int bits) {
    // Shifting a 64-bit value by 64 is undefined, so a full accumulator is emptied by hand.
    acc_ = bits >= 64 ? 0 : acc_ >> bits;
    avail_ -= bits;
  }

  void Run(int run) {
    // Runs before the first EOL belong to no row and are dropped.
    if (!seenEol_) return;
    eolCount_ = 0;
    hasRuns_ = true;
    if (bitPos_ + run <= kLineBytes * 8) {
      if (black_ && run > 0) {
        SetBits(line_, bitPos_, run);
        // Tracks how far EndOfLine has to clear: 7 black pixels from bit 10 end in byte 2, so (10
        // + 7 + 7) >> 3 gives 3 bytes.
        dirty_ = (bitPos_ + run + 7) >> 3;
      }
      bitPos_ += run;
    } else {
      // The run is not drawn and the position stays put, which keeps writes inside the line
      // buffer. EndOfLine then rejects the row.
      overflow_ = true;
    }
    // A make-up code is continued by a code of the same colour: 70 white pixels are 64 and then 6.
    // A terminating code ends the run, and even one of 0 changes the colour.
    if (run < 64) black_ ^= 1;
  }

  int32_t EndOfLine(bool& done) {
    const int bytes = bitPos_ >> 3;
    int32_t result = 0;
    // The pixels must add up to one of the two known widths. Dividing by 8 rounds down, so a row
    // up to seven pixels too long still passes, while one pixel too few fails.
    const bool sound = hasRuns_ && !overflow_ && (bytes == kStandardWidth / 8 || bytes == kWideWidth / 8);
    if (damaged_ || hasRuns_) ++data_->CodedLines;
    // A row with a bad code counts as bad even if its runs add up, yet it is still delivered
    // below. A row of the wrong width is not delivered, so the page becomes one row shorter. An
    // EOL with neither runs nor damage changes no row counter.
    if (damaged_ || (hasRuns_ && !sound)) {
      ++data_->BadLines;
      data_->LongestBadRun = std::max(data_->LongestBadRun, ++badRun_);
    } else if (sound) {
      badRun_ = 0;
    }
    damaged_ = false;
    if (sound) {
      bool stop = false;
      result = EmitLine(data_, line_, bytes, stop);
      if (stop) done = true;
      // Yields once for every 16 delivered lines. While blank rows are held back CurrLine stands
      // still, and lastYield_ prevents a yield for each of them. A nonzero result from FaxYield
      // ends the page.
      if (result == 0 && (data_->Flags & ufYield) && data_->CurrLine % 16 == 0 && data_->CurrLine != lastYield_) {
        lastYield_ = data_->CurrLine;
        result = FaxYield();
      }
    }
    std::memset(line_, 0, static_cast<size_t>(dirty_));
    dirty_ = 0;
    bitPos_ = 0;
    // Each row starts with a white run, which may have length 0.
    black_ = 0;
    hasRuns_ = false;
    overflow_ = false;
    seenEol_ = true;
    // Three EOLs with no run between them mark the end of the page; the one that closes a row is
    // the first of them.
    if (++eolCount_ >= 3) done = true;
    if (result != 0) done = true;
    return result;
  }

  TUnpackerData* data_;
  uint8_t* line_;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t acc_ = 0;
  int avail_ = 0;
  int black_ = 0;
  int bitPos_ = 0;
  int eolCount_ = 0;
  int dirty_ = 0;  // bytes of the line buffer that may hold black bits
  int32_t lastYield_ = 0;
  int32_t badRun_ = 0;  // damaged rows since the last sound one
  bool seenEol_ = false;
  bool damaged_ = false;  // an undecodable code in the row being decoded
  bool hasRuns_ = false;
  bool overflow_ = false;
  bool inEolZeros_ = false;
  bool skipOnes_ = false;
};

void ReportUnpackStatus(TUnpackerData* data) {
  if (data->Status) {
    data->Status(data, data->FileName, data->CurrPage, static_cast<int32_t>(std::min(data->ImgRead, data->ImgBytes)),
                 static_cast<int32_t>(data->ImgBytes));
  }
}

int32_t DecodePage(TUnpackerData* data, const std::vector<uint8_t>& bytes) {
  TPageDecoder decoder(data);
  bool done = false;
  const uint8_t* at = bytes.data();
  const uint8_t* end = at + bytes.size();
  // These pages are a chain of records, each a 2-byte length and that many bytes. The bit stream
  // runs on across records, so their borders need not match row ends.
  if (data->PageHeader.ImgFlags & ffLengthWords) {
    while (!done && at < end) {
      if (end - at < 2) return -8001;
      uint16_t length;
      // Copied because the length may lie at an odd address.
      std::memcpy(&length, at, 2);
      at += 2;
      // Rows from earlier records have already reached the callback when a bad length ends the
      // page here.
      if (length > kMaxLineBytes || length > end - at) return -8001;
      if (int32_t result = decoder.Feed(at, at + length, done); result != 0) return result;
      at += length;
      data->ImgRead = static_cast<uint32_t>(at - bytes.data());
      ReportUnpackStatus(data);
    }
  } else {
    while (!done && at < end) {
      // Without length words the data is cut into blocks only so that progress can be reported
      // between them.
      const uint8_t* block = at + std::min<ptrdiff_t>(kMaxLineBytes, end - at);
      if (int32_t result = decoder.Feed(at, block, done); result != 0) return result;
      at = block;
      data->ImgRead = static_cast<uint32_t>(at - bytes.data());
      ReportUnpackStatus(data);
    }
  }
  // A page in which no EOL was found holds no line at all: not fax data.
  if (!decoder.SawEol()) return -8001;
  return 0;
}

// The bitmap assembler's line output.
int32_t AssembleLine(TUnpackerData* data, const uint8_t* line, int32_t length) {
  const size_t rowBytes = static_cast<size_t>(data->RowBytes);
  // Space grows by 1024 rows at a time. The row pointer is taken afterwards, because growing may
  // move the buffer.
  if (static_cast<size_t>(data->RowCount + 1) * rowBytes > data->Rows.size()) {
    try {
      data->Rows.resize(data->Rows.size() + 1024 * rowBytes);
    } catch (const std::bad_alloc&) {
      return -8;
    }
  }
  uint8_t* row = data->Rows.data() + static_cast<size_t>(data->RowCount) * rowBytes;
  const uint8_t white = data->Invert ? 0xFF : 0x00;
  // Lines are cut or padded to the row: a wide line on a standard page
  // must not run into the next row.
  const size_t copy = std::min(static_cast<size_t>(std::max(length, 0)), rowBytes);
  if (copy > 0) std::memcpy(row, line, copy);
  // Also turns a held blank row, which arrives as a null line of length 0, into a full row of
  // white, 0xFF when inverted.
  std::memset(row + copy, white, rowBytes - copy);
  // UsedWidth is the widest extent in bytes over all rows. The scan runs from the right and stops
  // at the present value, since only a wider row can change it: with 100 so far and black last in
  // byte 120, it becomes 121.
  for (int32_t i = static_cast<int32_t>(copy) - 1; i >= data->UsedWidth; --i) {
    if (row[i] != white) {
      data->UsedWidth = i + 1;
      break;
    }
  }
  ++data->RowCount;
  return 0;
}

}  // namespace

int32_t InitUnpacker(TUnpackerData*& data, void* owner, TUnpackLineProc outputLine) {
  data = nullptr;
  try {
    Lookup();
    auto* made = new TUnpackerData;
    made->Owner = owner;
    made->OutputLine = std::move(outputLine);
    made->LineBuffer.assign(kLineBufferSize, 0);
    made->TmpBuffer.assign(kLineBufferSize, 0);
    data = made;
  } catch (const std::bad_alloc&) {
    return -8;
  }
  return 0;
}

void DoneUnpacker(TUnpackerData*& data) {
  delete data;
  data = nullptr;
}

void SetUnpackOption(TUnpackerData* data, uint16_t flags) {
  constexpr uint16_t squaring = ufDoubleHeight | ufHalfWidth;
  // Asking for both at once is ignored and leaves the earlier choice in place. Asking for one
  // replaces the other, so the two are not set together through this function.
  if ((flags & squaring) == squaring) flags &= static_cast<uint16_t>(~squaring);
  if (flags & squaring) data->Flags &= static_cast<uint16_t>(~squaring);
  data->Flags |= flags;
}

void ClearUnpackOption(TUnpackerData* data, uint16_t flags) { data->Flags &= static_cast<uint16_t>(~flags); }

bool HasUnpackOption(const TUnpackerData* data, uint16_t flags) { return (data->Flags & flags) == flags; }

int32_t SetWhitespace(TUnpackerData* data, int32_t from, int32_t to) {
  // A run can only be shortened, so to may not exceed from. 0 and 0 switch the treatment off, and
  // so does a to of 0, because EmitLine needs both limits.
  if (from < to || (from == 0 && to != 0) || to < 0) return -1002;
  data->WhiteFrom = from;
  data->WhiteTo = to;
  return 0;
}

// Used only by UnpackPageBitmap. A multiplier equal to its divisor leaves that direction unscaled.
void SetScaling(TUnpackerData* data, int32_t hMult, int32_t hDiv, int32_t vMult, int32_t vDiv) {
  data->HMult = hMult;
  data->HDiv = hDiv;
  data->VMult = vMult;
  data->VDiv = vDiv;
}

int32_t ReadQfxHeader(const std::string& fileName, TQfxFileHeader& header) {
  if (fileName.empty()) return -2;
  OSFile file;
  if (uint32_t error = file.Open(fileName, FileOpenOptions{}); error != 0) return FileError(error);
  size_t done = 0;
  if (uint32_t error = file.Read(&header, sizeof header, &done); error != 0) return FileError(error);
  if (done != sizeof header || std::memcmp(header.Signature, kQfxSignature, sizeof kQfxSignature) != 0)
    return -8001;
  return 0;
}

// The callback first gets ulStarting, then the rows, then ulEnding. If the page cannot be loaded
// or the starting call fails, no ending call follows. After a decoding error it still does, so the
// callback can release what it set up.
int32_t UnpackPageLines(TUnpackerData* data, const std::string& fileName, int32_t page) {
  data->CurrPage = page;
  data->CurrLine = 0;
  data->ImgBytes = 0;
  data->ImgRead = 0;
  data->BlankLines = 0;
  data->BadCodes = 0;
  data->CodedLines = 0;
  data->BadLines = 0;
  data->LongestBadRun = 0;
  data->FileName = fileName;
  // A page that ended in the middle of a row leaves its black bits here, and they would show in
  // the first row of this one.
  std::fill(data->LineBuffer.begin(), data->LineBuffer.end(), 0);
  std::vector<uint8_t> bytes;
  int32_t result = ReadPageData(data, fileName, page, bytes);
  if (result != 0) return result;
  if (data->OutputLine) {
    // Made after ReadPageData, so the callback can already use PageHeader to learn the width.
    if ((result = data->OutputLine(data, ulStarting, nullptr, page, 0)) != 0) return result;
  }
  result = DecodePage(data, bytes);
  bool stop = false;
  if (result == 0) result = FlushBlankLines(data, true, stop);
  ReportUnpackStatus(data);
  if (data->OutputLine) {
    const int32_t ending = data->OutputLine(data, ulEnding, nullptr, page, 0);
    // The ending call's code counts only when nothing failed before it.
    if (result == 0) result = ending;
  }
  return result;
}

int32_t UnpackPageBitmap(TUnpackerData* data, const std::string& fileName, int32_t page, bool invert,
                         int32_t& width, int32_t& height, std::unique_ptr<TMonoBitmap>& bitmap) {
  width = 0;
  height = 0;
  bitmap.reset();
  // The caller's callback is set aside and put back right after decoding, whatever the result.
  TUnpackLineProc saved = std::move(data->OutputLine);
  data->OutputLine = [](TUnpackerData* d, uint16_t flags, const uint8_t* line, int32_t, int32_t length) -> int32_t {
    if (flags == ulStarting) {
      d->RowBytes = (d->PageHeader.ImgFlags & ffHighWidth) ? kWideWidth / 8 : kStandardWidth / 8;
      d->RowCount = 0;
      d->UsedWidth = 0;
      d->Rows.clear();
      return 0;
    }
    if (flags != 0) return 0;
    return AssembleLine(d, line, length);
  };
  data->Invert = invert;
  int32_t result = UnpackPageLines(data, fileName, page);
  data->OutputLine = std::move(saved);
  data->Invert = false;
  // A page with no black pixel gives result 0 with a null bitmap and zero width and height, so
  // callers must test the bitmap as well as the code.
  if (result == 0 && data->RowCount > 0 && data->UsedWidth > 0) {
    // Rounded up to an even number of bytes, so 215 becomes 216. Columns to the right that are
    // white in all rows are cut off.
    const int32_t packed = (data->UsedWidth + 1) & ~1;
    std::unique_ptr<TMonoBitmap> made;
    result = TMonoBitmap::Create(packed * 8, data->RowCount, data->Rows.data(), data->RowBytes, made);
    if (result == 0 && (data->HMult != data->HDiv || data->VMult != data->VDiv)) {
      // Multiplied in 64 bits before dividing, which keeps precision: 1728 pixels at 1 to 2 give
      // 864. A divisor of 0 counts as 1.
      const int64_t w = static_cast<int64_t>(data->HMult) * made->Width() / std::max(1, data->HDiv);
      const int64_t h = static_cast<int64_t>(data->RowCount) * data->VMult / std::max(1, data->VDiv);
      std::unique_ptr<TMonoBitmap> stretched;
      // A side that shrinks to nothing or reaches 1 << 20 pixels is refused with -8005 before
      // anything is stretched.
      result = (w > 0 && h > 0 && w < (1 << 20) && h < (1 << 20))
                   ? made->Stretch(static_cast<int32_t>(w), static_cast<int32_t>(h), stretched)
                   : -8005;
      made = std::move(stretched);
    }
    if (result == 0) {
      width = made->Width();
      height = made->Height();
      bitmap = std::move(made);
    }
  }
  // The rows are no longer needed once the bitmap has been created, so their memory is given back
  // on success and failure alike.
  data->Rows.clear();
  data->Rows.shrink_to_fit();
  return result;
}
