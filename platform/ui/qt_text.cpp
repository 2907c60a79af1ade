#include "platform/ui/qt_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/core/files.h"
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

namespace {

// The characters of a name's bytes: well-formed UTF-8 as its characters,
// every other byte as U+DC00 + byte.
void AppendNameBytes(QString& out, std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    size_t extra = b >= 0xC2 && b < 0xE0 ? 1 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xF0 && b < 0xF5 ? 3 : 0;
    char32_t cp = b < 0x80 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = b < 0x80 || (extra > 0 && i + extra < bytes.size());
    for (size_t k = 1; ok && k <= extra; ++k) {
      const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok && ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
    }
    if (!ok) {
      out += QChar(static_cast<char16_t>(0xDC00 + b));
      ++i;
      continue;
    }
    out += QString::fromUcs4(&cp, 1);
    i += extra + 1;
  }
}

}  // namespace

QString ToQString(std::string_view text) {
  if (HasFileNameEscape(text)) {
    QString result;
    result.reserve(static_cast<qsizetype>(text.size()));
    std::string name;  // the bytes of the escapes in a row
    for (size_t i = 0; i < text.size(); ++i) {
      const bool escape = text[i] == kFileNameEscape && i + 2 < text.size() &&
                          std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                          std::isxdigit(static_cast<unsigned char>(text[i + 2]));
      if (escape) {
        name += FileNameToUtf8(text.substr(i, 3));
        i += 2;
        continue;
      }
      AppendNameBytes(result, name);
      name.clear();
      result += QChar(Char1252ToUnicode(static_cast<unsigned char>(text[i])));
    }
    AppendNameBytes(result, name);
    return result;
  }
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

namespace {

// The code page's bytes of text, or false at the first character it has
// no byte for.
bool TableBytes(const std::u32string& text, std::string& bytes) {
  bytes.clear();
  bytes.reserve(text.size());
  for (char32_t ch : text) {
    char c;
    if (!UnicodeToAnsiChar(ch, c)) return false;
    bytes += c;
  }
  return true;
}

std::u32string Composed(const QString& text) {
  const QList<uint> points = text.normalized(QString::NormalizationForm_C).toUcs4();
  return std::u32string(points.begin(), points.end());
}

// Characters as the message box shows them (see TableTextRefusal).
std::string Shown(std::u32string_view text) {
  return FileNameFromUtf8(QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())).toStdString());
}

// A character named in the refusal: itself where it shows on its own, and
// its number always, so that a mark, a space or an unknown character can
// be told apart as well.
std::string Named(char32_t ch) {
  char number[16];
  std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(ch));
  const bool shows = QChar::isPrint(ch) && !QChar::isMark(ch) && !QChar::isSpace(ch);
  return shows ? Shown(std::u32string(1, ch)) + " (" + number + ")" : std::string(number);
}

}  // namespace

std::string TableTextRefusal(const QString& typed) {
  const std::u32string text = Composed(typed);
  std::vector<char32_t> outside;
  size_t first = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    char c;
    if (UnicodeToAnsiChar(text[i], c)) continue;
    if (first == text.size()) first = i;
    if (std::find(outside.begin(), outside.end(), text[i]) == outside.end()) outside.push_back(text[i]);
  }
  if (outside.empty()) return std::string();
  // The line that holds the first of them; of a long line, the part
  // around it.
  const auto isBreak = [](char32_t ch) { return ch == U'\n' || ch == U'\r'; };
  size_t from = first, to = first;
  while (from > 0 && !isBreak(text[from - 1])) --from;
  while (to < text.size() && !isBreak(text[to])) ++to;
  constexpr size_t kBefore = 20, kShownLength = 60;
  std::string quoted;
  if (to - from > kShownLength) {
    const size_t start = std::max(from, std::min(first > kBefore ? first - kBefore : 0, to - kShownLength));
    const size_t end = std::min(to, start + kShownLength);
    quoted = (start > from ? "..." : "") + Shown(std::u32string_view(text).substr(start, end - start)) +
             (end < to ? "..." : "");
  } else {
    quoted = Shown(std::u32string_view(text).substr(from, to - from));
  }
  constexpr size_t kNamedMost = 8;
  std::string names;
  const size_t named = std::min(outside.size(), kNamedMost);
  for (size_t i = 0; i < named; ++i) {
    if (i > 0) names += i + 1 == named && named == outside.size() ? " and " : ", ";
    names += Named(outside[i]);
  }
  if (named < outside.size()) names += " and " + std::to_string(outside.size() - named) + " more";
  const bool one = outside.size() == 1;
  return "'" + quoted + "' cannot be stored in a table's texts: a table has no character" + (one ? "" : "s") +
         " for " + names + ". Change " + (one ? "it" : "them") + " and try again.";
}

std::string TableTextFromQString(const QString& text) {
  std::string bytes = FromQString(text);
  if (bytes.find('?') == std::string::npos) return bytes;
  // A '?' may be the user's own or one the conversion put there.
  if (TableBytes(Composed(text), bytes)) return bytes;
  throw EConvertError(TableTextRefusal(text));
}

std::string FileNameFromQString(const QString& text) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(text.size()));
  qsizetype plain = 0;  // start of the characters not yet converted
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t ch = text[i].unicode();
    const bool pairedLow = i > 0 && text[i - 1].isHighSurrogate();
    if (ch >= 0xDC80 && ch <= 0xDCFF && !pairedLow) {
      bytes += text.mid(plain, i - plain).toStdString();
      bytes += static_cast<char>(ch - 0xDC00);
      plain = i + 1;
    }
  }
  bytes += text.mid(plain).toStdString();
  // In a field or a dialog '\' is the suite's separator, as in the paths
  // it shows there, so it stays one rather than part of a name.
  std::string name = FileNameFromUtf8(bytes);
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name.compare(i, 3, std::string(1, kFileNameEscape) + "5C") == 0) {
      out += '\\';
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}
