#include "platform/ui/qt_text.h"

#include "platform/core/strings.h"

// The code page's table lives in the run-time library (strings.h); this
// file only carries characters between it and QString.

char16_t Char1252ToUnicode(unsigned char byte) {
  // Every byte maps into the Basic Multilingual Plane.
  return static_cast<char16_t>(AnsiCharToUnicode(static_cast<char>(byte)));
}

char UnicodeToChar1252(char32_t ch) {
  char c;
  return UnicodeToAnsiChar(ch, c) ? c : '?';
}

QString ToQString(std::string_view text) {
  QString result(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  QChar* out = result.data();
  for (size_t i = 0; i < text.size(); ++i)
    out[i] = QChar(Char1252ToUnicode(static_cast<unsigned char>(text[i])));
  return result;
}

std::string FromQString(const QString& text) {
  std::string result;
  result.reserve(static_cast<size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t ch = text[i].unicode();
    if (QChar::isHighSurrogate(ch) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      ch = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    result += UnicodeToChar1252(ch);
  }
  return result;
}
