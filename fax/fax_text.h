// The text input reader of the conversion driver: draws each line of a
// plain text file with the fax font, one character row per raster line,
// and decides where pages end (lines per page, form feeds, end of file).
// The fax engine uses the same font loading and row drawing for the header
// line of every page it sends.
#ifndef QN_FAX_FAX_TEXT_H
#define QN_FAX_FAX_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

#include "fax/qfx_file.h"
#include "platform/core/files.h"

// Font kinds: bytes per character in the font table.
inline constexpr uint8_t kSmallFaxFont = 16;     // 12 x 8
inline constexpr uint8_t kStandardFaxFont = 48;  // 20 x 16
// Characters taken from one text line.
inline constexpr size_t kMaxTextLine = 144;

struct TTextReaderData {
  bool FontLoaded = false;
  std::vector<uint8_t> FontPtr;    // 256 characters of up to 96 bytes
  std::vector<uint8_t> ReadBuffer;  // the text file's 8,192-byte buffer
  size_t ReadPos = 0;
  size_t ReadFill = 0;
  uint16_t TabStop = 4;
  uint16_t LinesPerPage = 0;       // 0: no limit
  OSFile InFile;
  bool AtEof = false;
  std::string CurLine;             // the line being drawn, tabs expanded and cut
  std::string FFRemainder;         // text after a form feed, drawn as the next line
  bool FFPending = false;
  uint32_t OnLine = 0;             // text lines on the current page
  uint16_t CurRow = 0;             // 0: a new text line is needed
  uint8_t FontBytes = 0;           // bytes per character
  uint8_t FontWidth = 0;           // pixels
  uint8_t FontRowBytes = 0;
  uint8_t FontRows = 0;
};

// Allocates the reader data and converter data with this reader's
// operations and the default extension "TXT". 0 or -8.
int32_t InitTextConverter(TFaxConverterData*& data);
void DoneTextConverter(TFaxConverterData*& data);
TTextReaderData* TextReaderOf(TFaxConverterData* data);

// 0 leaves the tab stop unchanged.
void SetTabStop(TFaxConverterData* data, uint16_t tabStop);
void SetLinesPerPage(TFaxConverterData* data, uint16_t lines);
// Loads the small (16) or standard (48) font, every row doubled at high
// resolution. -8052 when the font table is missing.
int32_t LoadFaxFont(TFaxConverterData* data, uint8_t fontKind, bool highRes);
// ORs row `row` (1-based) of every character of text into raster, the
// first character at bit 0. Nothing for a row beyond the font's rows.
void DrawTextRow(TFaxConverterData* data, const std::string& text, int32_t row, uint8_t* raster);

// The reader operations the driver calls.
int32_t OpenTextFile(TFaxConverterData* data, const std::string& fileName);
int32_t GetTextLine(TFaxConverterData* data, uint8_t* raster, int32_t& bytes, bool& endOfPage, bool& morePages);
void CloseTextFile(TFaxConverterData* data);

// Tab expansion: a tab becomes spaces up to the next multiple of tabStop.
std::string ExpandTabs(const std::string& text, uint16_t tabStop);

#endif  // QN_FAX_FAX_TEXT_H
