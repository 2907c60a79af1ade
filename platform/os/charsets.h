// The character sets a font can be asked for (the classic charset numbers
// of ANSI_CHARSET 0 ... OEM_CHARSET 255) and what one byte means in each:
// the set's code page decoded by the C library's converter, the symbol set
// as the font's private-use glyphs U+F020 to U+F0FF.
#ifndef QN_PLATFORM_OS_CHARSETS_H
#define QN_PLATFORM_OS_CHARSETS_H

#include <cstdint>
#include <string>
#include <string_view>

// The code page of a charset number (1252 for ANSI, DEFAULT and any number
// not known; 10000 for Mac; 0 for the symbol set).
int CodePageOfCharset(int charset);
// The character a byte stands for in the charset, or 0 when it stands for
// none alone (a control byte, a lead byte of a double-byte code page, a
// byte the code page leaves undefined).
char32_t DecodeCharsetByte(int charset, uint8_t byte);
// The charset whose code page this is (0 for 1252 and for code pages no
// charset names).
int CharsetOfCodePage(int codePage);

// One code page through the C library's converter, in both directions; the
// descriptors are opened on first use and kept, so converting run after run
// costs no open each time. Not for the symbol set (code page 0).
class TCodePageConverter {
 public:
  explicit TCodePageConverter(int codePage) : codePage_(codePage) {}
  ~TCodePageConverter();
  TCodePageConverter(const TCodePageConverter&) = delete;
  TCodePageConverter& operator=(const TCodePageConverter&) = delete;

  int CodePage() const { return codePage_; }
  // False when the C library knows no such code page.
  bool Known();
  // Appends the characters of bytes (lead and trail bytes of a double-byte
  // code page together) to out as UTF-16. A byte the code page leaves
  // undefined, and an incomplete character at the end, become U+FFFD each,
  // so the decoding goes on after it. An unknown code page decodes nothing
  // but U+FFFD.
  void Decode(std::string_view bytes, std::u16string& out);
  // The bytes of one character in the code page, empty when it has none.
  std::string Encode(char16_t ch);

 private:
  int codePage_;
  void* toUnicode_ = nullptr;    // iconv_t, opened on first use
  void* fromUnicode_ = nullptr;  // iconv_t, opened on first use
  bool triedTo_ = false, triedFrom_ = false;
};

#endif  // QN_PLATFORM_OS_CHARSETS_H
