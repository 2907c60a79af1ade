// Text from outside converted between character sets by the C library's
// converter (iconv), never by tables of our own. A conversion tells apart
// input that is not valid in its own character set (a stray byte in UTF-8)
// from valid input that the target cannot hold (a Greek letter bound for
// code page 1252), because callers treat the two differently.
#ifndef QN_PLATFORM_OS_TEXT_CONVERT_H
#define QN_PLATFORM_OS_TEXT_CONVERT_H

#include <string>
#include <string_view>

class TextConverter {
 public:
  enum Result { kConverted, kInvalidInput, kNotInTarget };

  // from and to are the converter's names ("UTF-8", "ISO-8859-1",
  // "CP1252"). Usable() is false when the system knows either not.
  TextConverter(const char* from, const char* to);
  ~TextConverter();
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  bool Usable() const;
  // Converts the whole of in; *out holds the result only for kConverted.
  // Each call starts from the initial shift state.
  Result Convert(std::string_view in, std::string* out);

 private:
  void* decode_;  // from -> UTF-32LE
  void* encode_;  // UTF-32LE -> to
};

#endif  // QN_PLATFORM_OS_TEXT_CONVERT_H
