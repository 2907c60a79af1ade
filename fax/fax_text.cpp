/*
 * Turns a text file into raster rows, one font row per call. OpenTextFile must run first: it loads
 * a font if none is there and resets the read and page state. GetTextLine then fetches a text line
 * whenever CurRow is 0, expands and cuts it, and on each call has DrawTextRow paint the next font
 * row until CurRow wraps back to 0. Page ends are reported in calls that draw nothing, while the
 * line already taken waits in CurLine. All of this state lives in the TTextReaderData behind
 * UserData, so one converter reads one file at a time.
 */
#include "fax/fax_text.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "fax/fax_font_data.h"
#include "fax/qc_errors.h"

namespace {

constexpr char kFontResource[] = "FAXFONT";
// A standard character takes 48 bytes and doubles to 96 at high resolution, so LoadFaxFont can
// widen the font in place without growing the buffer.
constexpr size_t kFontBufferSize = 256 * 96;
constexpr size_t kTextBufferSize = 8192;

// The font table is a resource compiled into the program; it is added to
// the resource tables the first time a font is loaded.
const std::string* FaxFontResource() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A resource already present under this name is kept; LoadFaxFont checks its size before
    // copying from it.
    if (FindRcDataResource(kFontResource) == nullptr)
      RegisterRcDataResource(kFontResource,
                             std::string(reinterpret_cast<const char*>(kFaxFontTable), kFaxFontTableSize));
  });
  return FindRcDataResource(kFontResource);
}

// System errors are returned negated, so error 2 becomes -2 and shares the int32_t result with the
// negative codes used elsewhere.
int32_t FileError(uint32_t error) { return error == 0 ? 0 : -static_cast<int32_t>(error); }

// Reads one line of at most kMaxTextLine characters, skipping the rest of
// it. Line ends are LF, CR LF or CR. False at the end of the file.
int32_t ReadTextLine(TTextReaderData* reader, std::string& line, size_t& consumed, bool& got) {
  line.clear();
  consumed = 0;
  got = false;
  for (;;) {
    if (reader->ReadPos == reader->ReadFill) {
      size_t done = 0;
      if (uint32_t error = reader->InFile.Read(reader->ReadBuffer.data(), reader->ReadBuffer.size(), &done);
          error != 0)
        return FileError(error);
      reader->ReadPos = 0;
      reader->ReadFill = done;
      // A last line without a line end also leaves here, with its text in line and got set; got
      // stays false only when nothing was left to read.
      if (done == 0) {
        reader->AtEof = true;
        return 0;
      }
    }
    const char c = static_cast<char>(reader->ReadBuffer[reader->ReadPos++]);
    got = true;
    if (c == '\n') return 0;
    if (c == '\r') {
      // CR LF is one line end.
      if (reader->ReadPos == reader->ReadFill) {
        // The CR was the last byte of the buffer, so the next block is needed to see whether an LF
        // follows. Without this the LF would be read later as an extra empty line.
        size_t done = 0;
        if (uint32_t error = reader->InFile.Read(reader->ReadBuffer.data(), reader->ReadBuffer.size(), &done);
            error != 0)
          return FileError(error);
        reader->ReadPos = 0;
        reader->ReadFill = done;
      }
      if (reader->ReadPos < reader->ReadFill && reader->ReadBuffer[reader->ReadPos] == '\n') ++reader->ReadPos;
      return 0;
    }
    // Characters beyond kMaxTextLine are dropped from the line but still counted, so progress
    // keeps up with the file.
    ++consumed;
    if (line.size() < kMaxTextLine) line.push_back(c);
  }
}

// True when nothing more can be read from the file.
bool AtEndOfText(TTextReaderData* reader) {
  // Looking ahead refills the buffer only once its bytes are used up, so nothing unread is lost. A
  // read error counts as the end of the text here.
  if (reader->ReadPos < reader->ReadFill) return false;
  if (reader->AtEof) return true;
  size_t done = 0;
  if (reader->InFile.Read(reader->ReadBuffer.data(), reader->ReadBuffer.size(), &done) != 0 || done == 0) {
    reader->AtEof = true;
    return true;
  }
  reader->ReadPos = 0;
  reader->ReadFill = done;
  return false;
}

}  // namespace

TTextReaderData* TextReaderOf(TFaxConverterData* data) { return static_cast<TTextReaderData*>(data->UserData); }

int32_t InitTextConverter(TFaxConverterData*& data) {
  data = nullptr;
  TTextReaderData* reader = nullptr;
  try {
    reader = new TTextReaderData;
    reader->FontPtr.assign(kFontBufferSize, 0);
    reader->ReadBuffer.assign(kTextBufferSize, 0);
  } catch (const std::bad_alloc&) {
    // Either allocation step may have failed: reader is null when new itself threw, and deleting
    // null does nothing.
    delete reader;
    return -8;
  }
  const int32_t result = InitConverterData(data, reader, GetTextLine, OpenTextFile, CloseTextFile, "TXT");
  // On success the converter data holds the reader in UserData, and DoneTextConverter frees it.
  if (result != 0) delete reader;
  return result;
}

void DoneTextConverter(TFaxConverterData*& data) {
  if (data == nullptr) return;
  delete TextReaderOf(data);
  // Cleared so that DoneConverterData is not handed a pointer to the freed reader.
  data->UserData = nullptr;
  DoneConverterData(data);
}

void SetTabStop(TFaxConverterData* data, uint16_t tabStop) {
  if (tabStop != 0) TextReaderOf(data)->TabStop = tabStop;
}

void SetLinesPerPage(TFaxConverterData* data, uint16_t lines) { TextReaderOf(data)->LinesPerPage = lines; }

int32_t LoadFaxFont(TFaxConverterData* data, uint8_t fontKind, bool highRes) {
  TTextReaderData* reader = TextReaderOf(data);
  const std::string* table = FaxFontResource();
  if (table == nullptr || table->size() != kFaxFontTableSize) return -8052;
  // Any kind other than kSmallFaxFont loads the standard font.
  const bool small = fontKind == kSmallFaxFont;
  reader->FontBytes = small ? 16 : 48;
  reader->FontWidth = small ? 12 : 20;
  reader->FontRowBytes = small ? 2 : 3;
  reader->FontRows = small ? 8 : 16;
  // The small font fills the first 256 * 16 = 4096 bytes of the table, and the standard font
  // starts right after it.
  const size_t offset = small ? 0 : 4096;
  std::memcpy(reader->FontPtr.data(), table->data() + offset, size_t{256} * reader->FontBytes);
  if (highRes) {
    // Every row twice; the buffer is widened in place from the last
    // character down so that no source is overwritten before it is read.
    const size_t from = reader->FontBytes;
    const size_t rowBytes = reader->FontRowBytes;
    for (int c = 255; c >= 0; --c) {
      for (int row = reader->FontRows - 1; row >= 0; --row) {
        const uint8_t* source = reader->FontPtr.data() + static_cast<size_t>(c) * from + static_cast<size_t>(row) * rowBytes;
        uint8_t* target =
            reader->FontPtr.data() + static_cast<size_t>(c) * from * 2 + static_cast<size_t>(row) * 2 * rowBytes;
        // For row 0 of character 0 source and target are the same bytes, which memmove permits and
        // memcpy does not.
        std::memmove(target + rowBytes, source, rowBytes);
        std::memmove(target, source, rowBytes);
      }
    }
    reader->FontBytes = static_cast<uint8_t>(reader->FontBytes * 2);
    reader->FontRows = static_cast<uint8_t>(reader->FontRows * 2);
  }
  // OpenTextFile leaves a loaded font alone, so a caller can pick the small font by loading it
  // before the file is opened.
  reader->FontLoaded = true;
  return 0;
}

void DrawTextRow(TFaxConverterData* data, const std::string& text, int32_t row, uint8_t* raster) {
  TTextReaderData* reader = TextReaderOf(data);
  if (!reader->FontLoaded || row < 1 || row > reader->FontRows) return;
  const int width = reader->FontWidth;
  int bit = 0;
  for (unsigned char c : text) {
    // A character that would pass kMaxLineBytes is left out whole, together with the rest of the
    // text.
    if (bit + width > kMaxLineBytes * 8) break;
    const uint8_t* glyph = reader->FontPtr.data() + static_cast<size_t>(c) * reader->FontBytes +
                           static_cast<size_t>(row - 1) * reader->FontRowBytes;
    uint32_t bits = 0;
    for (int i = 0; i < reader->FontRowBytes; ++i) bits = (bits << 8) | glyph[i];
    // Both fonts pad a row with 4 low bits: 24 - 20 for the standard font and 16 - 12 for the
    // small one.
    bits >>= reader->FontRowBytes * 8 - width;  // the row's first width pixels
    for (int x = 0; x < width; ++x) {
      // Only black pixels are written, so the caller must supply a cleared raster unless the text
      // is to lie over what is there.
      if ((bits >> (width - 1 - x)) & 1) raster[(bit + x) >> 3] |= static_cast<uint8_t>(0x80u >> ((bit + x) & 7));
    }
    bit += width;
  }
}

std::string ExpandTabs(const std::string& text, uint16_t tabStop) {
  std::string out;
  const size_t stop = tabStop == 0 ? 1 : tabStop;
  for (char c : text) {
    if (c == '\t') {
      // With a tab stop of 4 and 5 characters so far, 4 * (5 / 4 + 1) - 5 gives 3 spaces. At 4
      // characters it gives a full 4, so a tab adds at least one space. A tab stop of 0 acts as 1.
      out.append(stop * (out.size() / stop + 1) - out.size(), ' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

int32_t OpenTextFile(TFaxConverterData* data, const std::string& fileName) {
  TTextReaderData* reader = TextReaderOf(data);
  if (!reader->FontLoaded) {
    if (int32_t result = LoadFaxFont(data, kStandardFaxFont, data->UseHighRes); result != 0) return result;
  }
  reader->InFile.Close();
  if (uint32_t error = reader->InFile.Open(fileName, FileOpenOptions{}); error != 0) return FileError(error);
  int64_t size = 0;
  if (uint32_t error = reader->InFile.Size(&size); error != 0) return FileError(error);
  // Equal positions mark the buffer as empty, so bytes left from an earlier file are not read.
  reader->ReadPos = reader->ReadFill = 0;
  reader->AtEof = false;
  reader->OnLine = 0;
  reader->CurRow = 0;
  reader->CurLine.clear();
  reader->FFRemainder.clear();
  reader->FFPending = false;
  data->BytesToRead = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
  return 0;
}

int32_t GetTextLine(TFaxConverterData* data, uint8_t* raster, int32_t& bytes, bool& endOfPage, bool& morePages) {
  TTextReaderData* reader = TextReaderOf(data);
  endOfPage = false;
  morePages = false;
  bytes = 0;
  if (reader->CurRow == 0) {
    const bool remainderWaits = reader->FFPending && !reader->FFRemainder.empty();
    if (!remainderWaits && !reader->FFPending && AtEndOfText(reader)) {
      if (data->CurrLine == 1) {
        // Every page holds at least one line.
        std::memset(raster, 0, static_cast<size_t>(data->ResWidth / 8));
        bytes = data->ResWidth / 8;
        return 0;
      }
      endOfPage = true;
      return 0;
    }
    std::string text;
    bool afterFormFeed = false;
    // The text before the form feed has been drawn in full by now. For "ab\fcd", this call ends
    // the page and draws nothing, and the next one draws the first row of "cd".
    if (reader->FFPending) {
      text = reader->FFRemainder;
      reader->FFRemainder.clear();
      reader->FFPending = false;
      afterFormFeed = true;
    } else {
      size_t consumed = 0;
      bool got = false;
      if (int32_t result = ReadTextLine(reader, text, consumed, got); result != 0) return result;
      // The 2 stands for a CR LF line end; where line ends are shorter the sum runs ahead, so it
      // is capped at the file size.
      data->BytesRead = std::min(data->BytesToRead, data->BytesRead + static_cast<int32_t>(consumed) + 2);
    }
    // Only the first form feed is split off here. Later ones stay in FFRemainder and are found
    // when it is taken as a line, so "a\fb\fc" gives three pages.
    if (const size_t ff = text.find('\f'); ff != std::string::npos) {
      reader->FFRemainder = text.substr(ff + 1);
      reader->FFPending = true;
      text.resize(ff);
    }
    const int cw = reader->FontWidth;
    // Width and margin are turned into whole characters separately: 1728 pixels with a margin of
    // 50 and 20-pixel characters leave 86 - 2 = 84. A margin wider than the page leaves none.
    const size_t fits = static_cast<size_t>(std::max(0, data->ResWidth / cw - data->LeftMargin / cw));
    reader->CurLine = ExpandTabs(text, reader->TabStop);
    if (reader->CurLine.size() > fits) reader->CurLine.resize(fits);
    reader->CurRow = 1;
    ++reader->OnLine;
    if (afterFormFeed) {
      // The text after a form feed begins the next page; an empty rest of
      // the line adds no line there.
      endOfPage = true;
      // A form feed at the very end of the file thus adds no further page. With another form feed
      // pending, the empty line is kept and drawn, so two in a row produce a blank page.
      if (text.empty() && !reader->FFPending) {
        reader->CurRow = 0;
        reader->OnLine = 0;
        morePages = !AtEndOfText(reader);
      } else {
        reader->OnLine = 1;
        morePages = true;
      }
      return 0;
    }
    if (reader->LinesPerPage != 0 && reader->OnLine > reader->LinesPerPage) {
      // CurRow is already 1, so the next call draws the held line without reading, and it counts
      // as the first of the new page.
      reader->OnLine = 1;
      endOfPage = true;
      morePages = true;  // the line just read is drawn on the next page
      return 0;
    }
  }
  // Rounded up to whole bytes: 3 characters of 20 pixels are 60 bits, hence 8 bytes. An empty line
  // gives 0.
  bytes = static_cast<int32_t>((reader->CurLine.size() * reader->FontWidth + 7) / 8);
  DrawTextRow(data, reader->CurLine, reader->CurRow, raster);
  if (++reader->CurRow > reader->FontRows) reader->CurRow = 0;
  // Set even after the last row of the file; the end is noticed by the next call that needs a text
  // line.
  morePages = true;
  return 0;
}

void CloseTextFile(TFaxConverterData* data) { TextReaderOf(data)->InFile.Close(); }
