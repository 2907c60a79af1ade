// The encodings the mail set reads and writes: base64, quoted-printable
// (bodies, attachments and encoded words), encoded words in header values
// (RFC 2047, letters B and Q), the ISO-2022-JP header form, and UU.
//
// Decoders of outside text never trust it: an invalid character raises
// EMessageParserError "Invalid Character"; short or over-long groups stay
// within their result. Long work pumps the application's events at least
// every 20 ms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/winsock.h"
#include "platform/core/classes.h"
#include "platform/core/streams.h"

// 0..63 for a base64 letter, 255 for "="; raises "Invalid Character".
uint8_t Base64Value(char c);
// Groups of four letters to bytes; "=" padding at the end drops bytes. A
// last group of two or three letters gives one or two bytes.
std::string Base64Decode(std::string_view text);
// Bytes to letters with "=" padding.
std::string Base64Encode(std::string_view bytes);

// Base64 of a stream handed over in blocks of any size, appended to a buffer
// the caller keeps and reuses, so long data costs no allocation a block and
// no copy of the whole. Lines of `lineLength` letters end in `lineEnd`
// within the same pass; with lineLength 0 the letters are one line and no
// line end is written.
class TBase64Encoder {
 public:
  // REQUIRES: lineLength is a multiple of 4.
  explicit TBase64Encoder(size_t lineLength = 0, std::string_view lineEnd = "\r\n");
  // The letters of the bytes appended to out; the last one or two bytes of
  // a block wait for the next block or Finish.
  void Add(std::string_view bytes, std::string& out);
  // The waiting bytes with "=" padding, then the last line's end. A last
  // line left empty (no data, or data filling whole lines) is written as
  // an empty line only with emptyLastLine. The encoder then starts afresh.
  void Finish(std::string& out, bool emptyLastLine = false);

 private:
  // Writes the groups' letters at o, ending each line that fills; the end
  // of what was written.
  char* PutGroups(const uint8_t* s, size_t groups, char* o);
  size_t lineLength_;
  std::string lineEnd_;
  size_t column_ = 0;  // letters on the current line
  uint8_t held_[3] = {};
  size_t heldCount_ = 0;  // bytes waiting for a whole group (0..2)
};

// Base64 text handed over in blocks of any size, to bytes appended to a
// buffer the caller keeps. Each line (ended by CR LF, CR or LF, possibly
// split between blocks) is decoded on its own: characters outside the
// alphabet (blanks, stray bytes) are skipped as RFC 2045 asks, up to two
// "=" at its end carry no data, and its short last group gives its whole
// bytes. A letter after "=", or a third "=", raises "Invalid Character";
// out may then hold the bytes before the fault.
class TBase64Decoder {
 public:
  void Add(std::string_view text, std::string& out);
  // One whole line without its end.
  void AddLine(std::string_view line, std::string& out) {
    Add(line, out);
    Finish(out);
  }
  // Ends the last line. The decoder then starts afresh.
  void Finish(std::string& out);

 private:
  enum TPlace : uint8_t { pLead, pBody, pPads };
  // Writes the short last group's bytes at o and starts a new line; the
  // end of what was written.
  char* EndLine(char* o);
  TPlace place_ = pLead;  // before, among or after the line's letters
  uint32_t group_ = 0;  // the letters of the unfinished group, 6 bits each
  size_t letters_ = 0;  // letters in group_ (0..3)
  size_t pads_ = 0;     // "=" after the letters (0..2)
};

// Decodes the encoded words of a header value into the suite's text, each
// by its charset (characters outside Windows-1252 and malformed bytes as
// "?"; an unknown charset keeps its bytes). "_" is a space only inside Q
// text; white space between two encoded words goes, any other text stays
// as it is.
std::string DecodeWords(std::string_view text);
// The same into UTF-8, keeping every character; text outside the encoded
// words is read as the suite's text.
std::string DecodeWordsUtf8(std::string_view text);
// A text starting with the JIS escape (27) as one B encoded word of
// charset ISO-2022-JP; any other text unchanged.
std::string JisHeaderText(std::string_view text);
// Header text holding bytes >= 128 or control characters as Q encoded
// words ("iso-8859-1", "windows-1252" when a byte lies in 0x80-0x9F), each
// at most 75 characters, joined by folding white space; other text as it
// is. DecodeWords gives back the same bytes.
// With a charset ("utf-8"), the text is UTF-8 of that label and each
// character's bytes stay within one word.
std::string EncodeWords(std::string_view text, std::string_view charset = {});
// True when the text holds a byte >= 128.
bool HasHighBytes(std::string_view text);
// True when a byte lies in 0x80-0x9F (Windows-1252 rather than Latin-1).
bool HasWindowsBytes(std::string_view text);

// One text decoded as a single quoted-printable line.
std::string QDecode(std::string_view text);

// Quoted-printable between a stream and lines. Lines are at most 76
// characters: longer ones end in a soft break "=", breaking before a space
// where one fits and never inside "=XX". Control characters (a tab too),
// "=" and bytes >= 128 are escaped, and so is a space or tab at a line's
// end. Carriage return with line feed, a lone carriage return and a lone
// line feed each end one line.
class TQuotedPrintable {
 public:
  // REQUIRES: stream and lines outlive the object.
  TQuotedPrintable(TStream& stream, TStrings& lines) : stream_(stream), lines_(lines) {}
  // The stream from its start to lines appended to `lines`. With
  // keepEnd, data that does not end in a line break ends with a soft break,
  // so that decoding gives back exactly the bytes.
  void Encode(bool keepEnd = false);
  // The lines to the stream: a soft break joins a line with the next, any
  // other line ends with CR LF (unless its last byte is 26).
  void Decode();

 private:
  TStream& stream_;
  TStrings& lines_;
};

// Quoted-printable of a whole text, in memory, as lines joined by CR LF.
std::string QPEncodeText(std::string_view data, bool keepEnd = false);
// The bytes of quoted-printable lines joined by CR LF.
std::string QPDecodeText(std::string_view text);

// A UU "begin" line: "begin", a space, a mode of three or four octal
// digits, a space, a name.
bool IsUUBegin(std::string_view line);
// The file name of a begin line (in double quotes or up to the first space).
std::string UUFileName(std::string_view line);
// A line that decodes as UU data: letters "`" and 32-95 only, as many as
// its length letter announces.
bool IsUULine(std::string_view line);
// 0..63; a space and "`" give 0; raises "Invalid Character".
uint8_t UUValue(char c);
std::string UUDecodeLine(std::string_view line);
// REQUIRES: at most 45 bytes.
std::string UUEncodeLine(std::string_view bytes);

// Pumps the application's events when 20 ms passed since the last pump.
void PumpNow();
void PumpSometimes();
