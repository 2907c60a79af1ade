// Text in the charsets that outside text declares (mail parts, encoded
// words, parameters), converted by the C library's converter (iconv).
// Charset names are read as mail writes them: case ignored, surrounding
// quotes and blanks dropped, a "*language" suffix (RFC 2231) ignored.
//
// The suite's own text is Windows-1252. Conversions into it keep every
// character the code page holds and put "?" for every other character and
// for every malformed sequence, so a converted text is always whole and
// never longer in characters than what it came from.
#ifndef QN_PLATFORM_OS_TEXT_CHARSETS_H
#define QN_PLATFORM_OS_TEXT_CHARSETS_H

#include <string>
#include <string_view>

// The name as the converter takes it: lower-cased, unquoted, without a
// language suffix.
std::string CharsetName(std::string_view charset);
// True for the labels whose bytes are the suite's text as they stand: none,
// US-ASCII, ISO-8859-1 and Windows-1252 with their usual aliases. Text
// labelled Latin-1 is read as Windows-1252, as mail readers do, so the
// bytes 0x80-0x9F keep their Windows meaning.
bool CharsetIsAnsi(std::string_view charset);
// True when the converter knows the charset.
bool CharsetKnown(std::string_view charset);
// True when ASCII characters and line ends are single bytes of their ASCII
// value (false for UTF-16, UTF-32, UCS-2, UCS-4 and UTF-7), so the text can
// be split into lines before it is converted.
bool CharsetKeepsLines(std::string_view charset);

// True when bytes that declare no charset are to be read as UTF-8: they
// hold a byte above 127 and are well-formed UTF-8 throughout. Such text is
// almost never anything else, while text in a single-byte code page is
// almost never well-formed UTF-8; other undeclared text is Windows-1252.
bool UndeclaredTextIsUtf8(std::string_view bytes);

// Bytes of the charset as Windows-1252 text. An unknown charset gives the
// bytes unchanged.
std::string CharsetToAnsi(std::string_view charset, std::string_view bytes);
// Bytes of the charset as UTF-8; malformed sequences become U+FFFD. An
// unknown charset gives the bytes read as Windows-1252.
std::string CharsetToUtf8(std::string_view charset, std::string_view bytes);
// Windows-1252 text in the charset, "?" for each character it cannot hold;
// *whole (when given) tells whether every character found a place. An
// unknown charset gives the text unchanged and *whole false.
std::string AnsiToCharset(std::string_view charset, std::string_view text, bool* whole = nullptr);

#endif  // QN_PLATFORM_OS_TEXT_CHARSETS_H
