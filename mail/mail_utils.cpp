#include "mail/mail_utils.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "mail/codecs.h"
#include "mail/message.h"
#include "platform/core/datetime.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/os/replace_file.h"
#include "platform/os/temp_files.h"
#include "platform/os/text_charsets.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A backslash inside a quoted value escapes only a double quote or another
// backslash. Mail programs of the platform write paths such as
// "C:\Documents and Settings\ann\budget.xls" unescaped, and their
// backslashes must stay to find the name's last part.
bool IsQuotedPair(std::string_view v, size_t i) {
  return v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == '"' || v[i + 1] == '\\');
}
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// "H:MM" or "H:MM:SS", hours 0-23.
bool ParseTime(std::string_view t, TDateTime& time) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  size_t i = 0;
  while (count < 3) {
    size_t start = i;
    int v = 0;
    while (i < t.size() && IsDigit(t[i]) && i - start < 2) v = v * 10 + (t[i++] - '0');
    if (i == start) return false;
    parts[count++] = v;
    if (i == t.size()) break;
    if (t[i] != ':') return false;
    ++i;
  }
  if (i != t.size() || count < 2) return false;
  if (count >= 2 && (parts[1] > 59 || (count == 2 ? false : parts[2] > 59))) return false;
  return TryEncodeTime(parts[0], parts[1], parts[2], 0, time);
}

}  // namespace

TDateTime ParseMailDate(std::string_view text, std::string* rest) {
  if (rest) rest->clear();
  std::string s = UpperCase(Unquote(text));
  if (s.empty()) return 0;
  size_t p = 0;
  while (p < s.size() && !IsDigit(s[p])) ++p;
  s = s.substr(p);
  size_t space = s.find(' ');
  if (space == std::string::npos) return 0;
  int32_t day = 0;
  if (!TryStrToInt(Trim(s.substr(0, space)), day)) return 0;
  s = s.substr(space + 1);
  static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  int month = 0;
  for (int m = 0; m < 12 && month == 0; ++m)
    if (s.find(months[m]) != std::string::npos) month = m + 1;
  if (month == 0) return 0;
  p = 0;
  while (p < s.size() && !IsDigit(s[p])) ++p;
  s = s.substr(p);
  size_t yearEnd = s.find_first_of(" ,");
  std::string yearText = Trim(s.substr(0, yearEnd));
  int32_t year = 0;
  if (!TryStrToInt(yearText, year) || year < 0) return 0;
  if (year >= 51 && year <= 99) year += 1900;
  else if (year <= 50) year += 2000;
  s = yearEnd == std::string::npos ? std::string() : TrimLeft(s.substr(yearEnd + 1));
  if (!s.empty() && s[0] == ',') s = TrimLeft(s.substr(1));
  TDateTime date = 0;
  if (!TryEncodeDate(year, month, day, date)) return 0;
  size_t timeEnd = s.find(' ');
  TDateTime time = 0;
  if (!s.empty() && ParseTime(Trim(s.substr(0, timeEnd)), time)) {
    s = timeEnd == std::string::npos ? std::string() : s.substr(timeEnd + 1);
  } else {
    time = 0;
  }
  if (rest) *rest = Trim(s);
  return date + time;
}

namespace {

// A display name: a quoted string loses its quotes and its escapes ("\""
// and "\\"); other text is unquoted.
std::string UnquoteName(std::string_view text) {
  std::string t = Trim(text);
  if (t.empty() || t[0] != '"') return Unquote(t);
  std::string out;
  size_t i = 1;
  for (; i < t.size() && t[i] != '"'; ++i) {
    if (t[i] == '\\' && i + 1 < t.size()) ++i;
    out += t[i];
  }
  std::string after = i < t.size() ? Trim(t.substr(i + 1)) : std::string();
  return after.empty() ? out : out + " " + Unquote(after);
}

}  // namespace

void ParseMailAddress(std::string_view text, TqmMailAddress& address) {
  std::string name, addr;
  size_t l = text.find('<');
  if (l == std::string_view::npos) {
    size_t paren = text.find('(');
    if (paren != std::string_view::npos) {
      addr = Unquote(text.substr(0, paren));
      std::string_view inner = text.substr(paren + 1);
      if (!inner.empty()) inner.remove_suffix(1);
      name = UnquoteName(inner);
    } else {
      addr = std::string(text);
    }
  } else {
    size_t r = text.find('>');
    if (r == std::string_view::npos || r < l) {
      name = Unquote(text);
    } else {
      addr = Unquote(text.substr(l + 1, r - l - 1));
      std::string restText = std::string(text.substr(0, l)) + std::string(text.substr(r + 1));
      name = UnquoteName(restText);
    }
  }
  address.SetName(name.substr(0, 255));
  address.SetAddress(addr.substr(0, 255));
}

void ParseMailAddressList(std::string_view value, std::vector<std::pair<std::string, std::string>>& out) {
  // One mailbox as it is read: the words before an angle address (the
  // display name), the address, and the text of the last comment.
  std::string phrase, angle, comment;
  bool hasAngle = false;
  auto flush = [&] {
    std::string name = Trim(phrase);
    std::string addr;
    if (hasAngle) {
      addr = Trim(angle);
    } else {
      // "ann@example.com (Lee, Ann)": the address is the words, the name
      // the comment.
      for (char c : name)
        if (c != ' ' && c != '\t') addr += c;
      name = Trim(comment);
    }
    if (!name.empty() || !addr.empty()) out.emplace_back(DecodeWords(name), addr);
    phrase.clear();
    angle.clear();
    comment.clear();
    hasAngle = false;
  };
  bool inGroup = false;
  size_t i = 0, n = value.size();
  while (i < n) {
    char c = value[i];
    if (c == '"') {
      // A quoted string is part of the name, without its quotes and escapes.
      std::string& into = hasAngle ? angle : phrase;
      for (++i; i < n && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < n) ++i;
        into += value[i];
      }
      ++i;
    } else if (c == '(') {
      // Comments nest; the last one of a mailbox is its name when no
      // display name stands before an angle address.
      std::string text;
      int depth = 0;
      for (; i < n; ++i) {
        if (value[i] == '\\' && i + 1 < n) {
          text += value[++i];
          continue;
        }
        if (value[i] == '(' && depth++ == 0) continue;
        if (value[i] == ')' && --depth == 0) {
          ++i;
          break;
        }
        text += value[i];
      }
      comment = text;
    } else if (c == '<') {
      size_t close = value.find('>', i + 1);
      if (close == std::string_view::npos) close = n;
      angle = std::string(value.substr(i + 1, close - i - 1));
      hasAngle = true;
      i = close + 1;
    } else if (c == ':' && !inGroup && !hasAngle) {
      // "Team: a@x.org, b@y.org;": the group's name is no address.
      inGroup = true;
      phrase.clear();
      comment.clear();
      ++i;
    } else if (c == ';' && inGroup) {
      flush();
      inGroup = false;
      ++i;
    } else if (c == ',') {
      flush();
      ++i;
    } else {
      phrase += c;
      ++i;
    }
  }
  flush();
}

namespace {

// The plain form of a parameter: quoted, or up to the next blank or ";".
std::string PlainParam(std::string_view name, std::string_view value) {
  std::string upperValue = UpperCase(value);
  std::string upperName = UpperCase(name);
  // The name counts only where a parameter starts ("name" is no match
  // inside "filename") and when "=" follows it.
  size_t at = 0;
  size_t eq = std::string::npos;
  while ((at = upperValue.find(upperName, at)) != std::string::npos) {
    bool starts = at == 0 || upperValue[at - 1] == ';' || IsBlank(upperValue[at - 1]);
    size_t k = at + upperName.size();
    while (k < value.size() && IsBlank(value[k])) ++k;
    if (starts && k < value.size() && value[k] == '=') {
      eq = k;
      break;
    }
    at += 1;
  }
  if (eq == std::string::npos) return {};
  std::string rest = Trim(value.substr(eq + 1));
  std::string out;
  if (!rest.empty() && rest[0] == '"') {
    for (size_t i = 1; i < rest.size(); ++i) {
      if (IsQuotedPair(rest, i)) {
        out += rest[++i];
      } else if (rest[i] == '"') {
        break;
      } else {
        out += rest[i];
      }
    }
    return out;
  }
  size_t stop = rest.find_first_of(" \t;");
  out = rest.substr(0, stop);
  return Trim(out);
}

}  // namespace

namespace {

// One parameter of a header value: its attribute upper-cased, its value
// unquoted.
struct HeaderParam {
  std::string attribute;
  std::string value;
};

// Moves i past a quoted string that starts at i (an unended one runs to the
// end).
void SkipQuoted(std::string_view v, size_t& i) {
  for (++i; i < v.size() && v[i] != '"'; ++i)
    if (IsQuotedPair(v, i)) ++i;
  if (i < v.size()) ++i;
}

// The "attribute=value" items of a header value, split at ";" outside
// double quotes; items without "=" (the type itself) are left out.
std::vector<HeaderParam> SplitParams(std::string_view v) {
  std::vector<HeaderParam> out;
  size_t i = 0, n = v.size();
  while (i < n) {
    size_t start = i;
    while (i < n && v[i] != '=' && v[i] != ';' && v[i] != '"') ++i;
    if (i < n && v[i] == '=') {
      HeaderParam p;
      p.attribute = UpperCase(Trim(v.substr(start, i - start)));
      ++i;
      while (i < n && IsBlank(v[i])) ++i;
      if (i < n && v[i] == '"') {
        size_t q = i;
        SkipQuoted(v, i);
        for (size_t k = q + 1; k < i && v[k] != '"'; ++k) {
          if (IsQuotedPair(v, k) && k + 1 < i) ++k;
          p.value += v[k];
        }
      } else {
        size_t b = i;
        while (i < n && v[i] != ';' && v[i] != '"') ++i;
        p.value = Trim(v.substr(b, i - b));
      }
      out.push_back(std::move(p));
    }
    // Whatever follows up to the next ";" outside quotes belongs to no one.
    while (i < n && v[i] != ';') {
      if (v[i] == '"') SkipQuoted(v, i);
      else ++i;
    }
    if (i < n) ++i;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "%XX" to its byte; a "%" without two hex digits stays as written.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi = -1, lo = -1;
    if (s[i] == '%' && i + 2 < s.size() && (hi = HexDigit(s[i + 1])) >= 0 && (lo = HexDigit(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// charset'language'data: the charset (lower-cased) and the data after the
// second "'". Without two "'" the whole text is data of no charset.
std::string SplitCharset(std::string_view s, std::string& charset) {
  size_t a = s.find('\'');
  size_t b = a == std::string_view::npos ? a : s.find('\'', a + 1);
  if (b == std::string_view::npos) {
    charset.clear();
    return std::string(s);
  }
  charset = LowerCase(s.substr(0, a));
  return std::string(s.substr(b + 1));
}

std::string FromCharset(const std::string& bytes, const std::string& charset) {
  return CharsetToAnsi(charset, bytes);
}

}  // namespace

namespace {

// The extended forms of RFC 2231 for parameter name: name*=charset'lang'%XX
// or sections name*0, name*1... (each with or without "*",
// percent-decoded when with) joined in order up to the first missing
// number. bytes gets the value as sent, charset the label of its first
// section (lower-cased, "" when none); false when the value holds neither.
bool ExtendedParamValue(std::string_view name, std::string_view value, std::string& bytes, std::string& charset) {
  bytes.clear();
  charset.clear();
  if (value.find('*') == std::string_view::npos) return false;
  std::string upper = UpperCase(name);
  std::map<std::string, std::string> params;  // the first of each attribute
  for (HeaderParam& p : SplitParams(value)) params.emplace(std::move(p.attribute), std::move(p.value));
  auto single = params.find(upper + "*");
  if (single != params.end()) {
    bytes = PercentDecode(SplitCharset(single->second, charset));
    return true;
  }
  bool found = false;
  for (size_t k = 0;; ++k) {
    std::string section = upper + "*" + std::to_string(k);
    auto plain = params.find(section);
    auto coded = params.find(section + "*");
    if (coded != params.end()) {
      std::string data = coded->second;
      if (k == 0) data = SplitCharset(data, charset);
      bytes += PercentDecode(data);
    } else if (plain != params.end()) {
      bytes += plain->second;
    } else {
      break;
    }
    found = true;
  }
  return found;
}

}  // namespace

std::string GetHeaderParam(std::string_view name, std::string_view value) {
  std::string bytes, charset;
  if (ExtendedParamValue(name, value, bytes, charset)) return bytes;
  return PlainParam(name, value);
}

std::string GetFileNameParam(std::string_view name, std::string_view value, std::string* utf8) {
  std::string bytes, charset;
  if (ExtendedParamValue(name, value, bytes, charset)) {
    if (utf8) *utf8 = CharsetToUtf8(charset, bytes);
    return FromCharset(bytes, charset);
  }
  std::string text = PlainParam(name, value);
  bool encoded = text.find("=?") != std::string::npos;
  if (utf8) *utf8 = encoded ? DecodeWordsUtf8(text) : AnsiToUtf8(text);
  return encoded ? DecodeWords(text) : text;
}

std::string ExtendedParam(std::string_view name, std::string_view text, std::string_view charset) {
  static const char kHex[] = "0123456789ABCDEF";
  static const std::string_view kPlain = "!#$&+-.^_`|~";
  std::string label = !charset.empty() ? std::string(charset) : HasWindowsBytes(text) ? "windows-1252" : "iso-8859-1";
  // One a character: itself or its bytes as %XX. A UTF-8 character keeps
  // its bytes in one code, so that no section ends inside it: a reader
  // decodes each section on its own, and half a character is no text.
  const bool utf8 = LowerCase(label) == "utf-8";
  std::vector<std::string> codes;
  size_t length = 0;
  for (char c : text) {
    auto u = static_cast<uint8_t>(c);
    const bool plain = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                       (u != 0 && kPlain.find(c) != std::string_view::npos);
    const std::string code = plain ? std::string(1, c) : std::string{'%', kHex[u >> 4], kHex[u & 15]};
    if (utf8 && (u & 0xC0) == 0x80 && !codes.empty())
      codes.back() += code;
    else
      codes.push_back(code);
    length += code.size();
  }
  const std::string head = std::string(name) + "*=" + label + "''";
  if (head.size() + length <= kParamLength) {
    std::string out = head;
    for (const std::string& code : codes) out += code;
    return out;
  }
  // Sections of a line each, never splitting a %XX: name*0*=charset''...;
  // name*1*=...; the header folds between them, never inside a value.
  std::string out;
  int section = 0;
  size_t i = 0;
  while (i < codes.size() || section == 0) {
    std::string part = std::string(name) + "*" + std::to_string(section) + "*=";
    if (section == 0) part += label + "''";
    const size_t start = part.size();
    while (i < codes.size() && (part.size() == start || part.size() + codes[i].size() <= kParamLength))
      part += codes[i++];
    out += (section == 0 ? "" : "; ") + part;
    ++section;
  }
  return out;
}

std::string QuotedParam(std::string_view name, std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  if (name.size() + 1 + quoted.size() <= kParamLength) return std::string(name) + "=" + quoted;
  return ExtendedParam(name, text, HasHighBytes(text) ? std::string_view() : std::string_view("us-ascii"));
}

std::string LastNamePart(std::string_view name) {
  size_t cut = name.find_last_of("\\/");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  // "C:name" names a file in the current folder of drive C: the drive is a
  // folder part like any other.
  if (last.size() >= 2 && last[1] == ':' && ((last[0] >= 'A' && last[0] <= 'Z') || (last[0] >= 'a' && last[0] <= 'z')))
    last.remove_prefix(2);
  return std::string(last);
}

std::string FitUtf8FileName(std::string_view name) {
  const size_t kMax = 255;
  if (name.size() <= kMax) return std::string(name);
  size_t dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
  if (ext.size() > kMax / 2) ext = {};  // no extension worth keeping
  std::string_view stem = name.substr(0, name.size() - ext.size());
  size_t cut = kMax - ext.size();
  // Back to the first byte of the character the cut falls in.
  while (cut > 0 && (static_cast<uint8_t>(stem[cut]) & 0xC0) == 0x80) --cut;
  return std::string(stem.substr(0, cut)) + std::string(ext);
}

std::string FitAnsiFileName(std::string_view name) {
  std::string utf8 = AnsiToUtf8(name);
  if (utf8.size() <= 255) return std::string(name);
  return Utf8ToAnsi(FitUtf8FileName(utf8));
}

std::string SafeAttachmentName(std::string_view name) {
  std::string kept;
  for (char c : LastNamePart(name))
    if (static_cast<unsigned char>(c) >= 32 && c != 127) kept += c;
  // Dropping control characters may leave a drive prefix in front.
  kept = LastNamePart(kept);
  bool bad = kept.empty() || kept == "." || kept == "..";
  return bad ? std::string("attachment") : kept;
}

std::string NumberedFileName(std::string_view name, int number) {
  if (number <= 1) return std::string(name);
  const std::string suffix = " (" + std::to_string(number) + ")";
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  std::string_view ext = name.substr(dot);
  std::string_view stem = name.substr(0, dot);
  // The number must fit in the 255 bytes a name may hold: the stem gives
  // way, cut on a character boundary.
  const size_t kMax = 255;
  if (stem.size() + suffix.size() + ext.size() > kMax && suffix.size() + ext.size() < kMax) {
    size_t cut = kMax - suffix.size() - ext.size();
    while (cut > 0 && (static_cast<uint8_t>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem = stem.substr(0, cut);
  }
  return std::string(stem) + suffix + std::string(ext);
}

namespace {

// Writes bytes to a file by its Linux path, made as create says; the
// system's error code (0 when written whole).
uint32_t WriteNative(const std::string& path, std::string_view bytes, FileCreate create) {
  FileOpenOptions options;
  options.access = FileAccess::ReadWrite;
  options.share = FileShare::Exclusive;
  options.create = create;
  options.nativeName = true;
  OSFile file;
  size_t done = 0;
  if (uint32_t rc = file.Open(path, options); rc != 0) return rc;
  if (bytes.empty()) return 0;
  if (uint32_t rc = file.Write(bytes.data(), bytes.size(), &done); rc != 0) return rc;
  return done == bytes.size() ? 0 : ERROR_DISK_FULL;  // a short write: the disk is full
}

}  // namespace

void WriteNativeFile(const std::string& path, std::string_view bytes) {
  // A file the user chose to replace is replaced whole or not at all,
  // through a link to the file it names, never over a read-only one.
  TFileReplacement part;
  int e = part.Begin(path);
  for (size_t done = 0; e == 0 && done < bytes.size();) {
    const ssize_t n = ::write(part.Fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) e = n < 0 ? errno : ENOSPC;
    else done += static_cast<size_t>(n);
  }
  if (e == 0) e = part.Commit();
  if (e != 0) throw EFCreateError("Cannot create file " + Utf8ToAnsi(path));
}

std::string WriteNewNativeFile(const std::string& folder, const std::string& name, std::string_view bytes) {
  const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  // Created only when absent, so that no file of the user's, nor one saved
  // a moment before, is ever replaced; a taken name is numbered.
  for (int number = 1; number < 10000; ++number) {
    const std::string candidate = NumberedFileName(name, number);
    uint32_t rc = WriteNative(dir + candidate, bytes, FileCreate::CreateNew);
    if (rc == ERROR_FILE_EXISTS) continue;
    if (rc != 0) throw EFCreateError("Cannot create file " + Utf8ToAnsi(dir + candidate));
    return candidate;
  }
  throw EFCreateError("Cannot create file " + Utf8ToAnsi(dir + name));
}

std::string FirstToken(std::string_view value) {
  std::string v = Trim(value);
  return Trim(v.substr(0, v.find_first_of(" ;")));
}

std::string WordAt(std::string_view text, int count, bool single) {
  std::string rest = Trim(text);
  for (int i = 0; i < count; ++i) {
    size_t space = rest.find(' ');
    if (space == std::string::npos) return {};
    rest = Trim(rest.substr(space + 1));
  }
  if (single) return rest.substr(0, rest.find(' '));
  return rest;
}

int WordAsInt(std::string_view text, int count) {
  int32_t v = 0;
  if (!TryStrToInt(WordAt(text, count, true), v)) return -1;
  return v;
}

std::string Unquote(std::string_view text) {
  std::string t = Trim(text);
  size_t a = 0, b = t.size();
  while (a < b && t[a] == '"') ++a;
  while (b > a && t[b - 1] == '"') --b;
  return t.substr(a, b - a);
}

std::string IncludeBackslash(std::string_view text) {
  if (text.empty() || text.back() == '\\') return std::string(text);
  return std::string(text) + "\\";
}

namespace {

// The system's list of types, read once: each extension's type and each
// type's first extension, with the types the mail set insists on over it.
struct TMimeTable {
  std::map<std::string, std::string> typeOfExtension;
  std::map<std::string, std::string> extensionOfType;
};

const TMimeTable& MimeTable() {
  static const TMimeTable table = [] {
    TMimeTable t;
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, ext;
      words >> type;
      bool first = true;
      while (words >> ext) {
        t.typeOfExtension.emplace(LowerCase(ext), type);
        if (first) t.extensionOfType.emplace(LowerCase(type), LowerCase(ext));
        first = false;
      }
    }
    // Types the mail set treats as text (quoted-printable), whatever the
    // system's list says.
    for (auto [ext, type] : {std::pair{"txt", "text/plain"}, {"htm", "text/html"}, {"html", "text/html"},
                             {"rtf", "text/rtf"}, {"eml", "message/rfc822"}, {"zip", "application/zip"},
                             {"pdf", "application/pdf"}, {"doc", "application/msword"},
                             {"gif", "image/gif"}, {"jpg", "image/jpeg"}, {"png", "image/png"}})
      t.typeOfExtension[ext] = type;
    for (auto [name, ext] : {std::pair{"text/plain", "txt"}, {"text/html", "htm"}, {"image/jpeg", "jpg"},
                             {"message/rfc822", "eml"}, {"text/calendar", "ics"},
                             {"application/octet-stream", "bin"}})
      t.extensionOfType[name] = ext;
    return t;
  }();
  return table;
}

}  // namespace

std::string ExtensionOfType(std::string_view type) {
  const auto& extensions = MimeTable().extensionOfType;
  const std::string lower = LowerCase(type);
  auto it = extensions.find(lower);
  std::string ext = it != extensions.end() ? it->second
                    : lower.find('/') == std::string::npos ? std::string()
                                                           : lower.substr(lower.find('/') + 1);
  for (char& c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) c = '_';
  return ext.substr(0, 16);
}

std::vector<std::string> OtherParams(std::string_view value, std::initializer_list<std::string_view> skip) {
  std::vector<std::string> out;
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    size_t j = i + 1;
    bool quoted = false;
    for (; j < value.size(); ++j) {
      if (quoted && value[j] == '\\') {
        ++j;
        continue;
      }
      if (value[j] == '"') quoted = !quoted;
      if (value[j] == ';' && !quoted) break;
    }
    const std::string param = Trim(value.substr(i + 1, std::min(j, value.size()) - i - 1));
    // The name without its RFC 2231 marks: "title*0*" is "title".
    std::string name = LowerCase(Trim(param.substr(0, param.find('='))));
    name = name.substr(0, name.find('*'));
    bool skipped = param.find('=') == std::string::npos || name.empty();
    for (std::string_view s : skip) skipped = skipped || name == s;
    if (!skipped) out.push_back(param);
    i = j;
  }
  return out;
}

std::string MimeTypeOfFile(std::string_view fileName) {
  std::string ext = ExtractFileExt(fileName);
  if (ext.size() < 2) return "application/octet-stream";
  const auto& types = MimeTable().typeOfExtension;
  auto it = types.find(LowerCase(ext.substr(1)));
  if (it == types.end() || it->second.empty()) return "application/octet-stream";
  return it->second;
}

TTempFileStream::TTempFileStream() {
  FileName = OsCreateTempFile("ms");
  if (FileName.empty()) throw EFCreateError("Cannot create file " + FileName);
  file_ = new TFileStream(FileName, fmOpenReadWrite);
}

TTempFileStream::~TTempFileStream() {
  delete file_;
  DeleteFileAt(FileName);  // a failure to erase is no failure of the work
}

const std::string TLineStream::EndOfDataMarker = "\xFF\xFF\xFF\xFF";

bool TLineStream::ReadLine(std::string& line) {
  int64_t size = Size();
  int64_t pos = Position();
  if (pos >= size) {
    line = EndOfDataMarker;
    endOfData_ = true;
    return false;
  }
  const char* mem = Memory();
  const char* start = mem + pos;
  const char* end = mem + size;
  const char* p = start;
  while (p < end && *p != '\r' && *p != '\n') ++p;
  line.assign(start, static_cast<size_t>(p - start));
  if (p < end) {
    if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
    ++p;
  }
  Seek(p - mem, soFromBeginning);
  return true;
}

void TLineStream::Rewind(int64_t position) {
  endOfData_ = false;
  Seek(position, soFromBeginning);
}

void TLineStream::Reset() {
  endOfData_ = false;
  Seek(0, soFromBeginning);
}
