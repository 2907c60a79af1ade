/*
 * Converts text between charsets with iconv, going through UTF-32LE in two steps. The first step
 * decodes the source and turns malformed bytes into U+FFFD; the second encodes the result, where
 * each character the target lacks is one four-byte unit and so becomes one "?". Charset names are
 * normalized before they are compared or handed to iconv. The Windows-1252 family skips the pivot,
 * and a charset iconv does not know falls back to treating the bytes as ANSI text.
 */
#include "platform/os/text_charsets.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "platform/core/strings.h"

namespace {

// Already in the target encoding, because Convert copies it out raw. The explicit length keeps the
// two zero bytes.
const std::string_view kReplacement32("\xFD\xFF\x00\x00", 4);  // U+FFFD in UTF-32LE

// Converts in from one charset to another. A sequence the converter cannot
// take is replaced by bad and passed over by unit bytes (an incomplete one
// at the end is passed over whole). False when the converter does not know
// one of the charsets.
bool Convert(const std::string& from, const std::string& to, std::string_view in, size_t unit,
             std::string_view bad, std::string& out, bool& whole) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.assign(in.size() * 4 + 32, '\0');
  size_t used = 0;
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  while (true) {
    // Recomputed on every pass, since a resize may have moved the buffer.
    char* op = out.data() + used;
    size_t ol = out.size() - used;
    size_t r = il == 0 ? iconv(cd, nullptr, nullptr, &op, &ol) : iconv(cd, &ip, &il, &op, &ol);
    const int err = errno;
    // iconv advances op even when it fails, so what was converted before the error is kept.
    used = static_cast<size_t>(op - out.data());
    if (r != static_cast<size_t>(-1)) {
      if (il == 0) {
        // The shift back to the initial state of a stateful charset.
        op = out.data() + used;
        ol = out.size() - used;
        iconv(cd, nullptr, nullptr, &op, &ol);
        used = static_cast<size_t>(op - out.data());
        break;
      }
      continue;
    }
    // The input pointers stand at the first unconverted byte, so the loop resumes there with more
    // room.
    if (err == E2BIG) {
      out.resize(out.size() * 2 + 32);
      continue;
    }
    // Only ever cleared here, never set, so callers must pass it in as true.
    whole = false;
    // EINVAL means the input ends inside a sequence, so the whole rest goes under one replacement;
    // other errors skip unit bytes, fewer if less is left.
    size_t step = err == EINVAL ? il : std::min(unit, il);
    ip += step;
    il -= step;
    if (out.size() - used < bad.size() + 32) out.resize(out.size() * 2 + bad.size() + 32);
    std::copy(bad.begin(), bad.end(), out.begin() + static_cast<std::ptrdiff_t>(used));
    used += bad.size();
    // Puts the converter back in its initial state, so a shift left by the bad sequence does not
    // affect what follows.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  iconv_close(cd);
  return true;
}

// Bytes of a known charset as UTF-32LE; malformed sequences as U+FFFD.
bool ToUtf32(const std::string& from, std::string_view bytes, std::string& out) {
  bool whole = true;
  return Convert(from, "UTF-32LE", bytes, 1, kReplacement32, out, whole);
}

}  // namespace

std::string CharsetName(std::string_view charset) {
  std::string name = LowerCase(Trim(charset));
  while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.erase(0, 1);
  while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.pop_back();
  // Cuts a language suffix: "utf-8*en" becomes "utf-8".
  size_t star = name.find('*');
  if (star != std::string::npos) name.resize(star);
  return Trim(name);
}

// ASCII and Latin-1 names count as Windows-1252 too, so their bytes above 127 are taken as that
// code page.
bool CharsetIsAnsi(std::string_view charset) {
  static const char* const kAnsi[] = {"",         "us-ascii",    "ascii",       "ansi_x3.4-1968", "iso-8859-1",
                                      "iso8859-1", "iso_8859-1", "latin1",      "latin-1",        "l1",
                                      "cp819",     "windows-1252", "cp1252",    "x-cp1252"};
  const std::string name = CharsetName(charset);
  return std::find(std::begin(kAnsi), std::end(kAnsi), name) != std::end(kAnsi);
}

bool CharsetKnown(std::string_view charset) {
  const std::string name = CharsetName(charset);
  if (name.empty()) return false;
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// Matches by prefix, so "utf-16le" and "utf-16be" are caught by "utf-16". Names outside the list,
// unknown ones included, give true.
bool CharsetKeepsLines(std::string_view charset) {
  static const char* const kWide[] = {"utf-16", "utf16", "utf-32", "utf32", "ucs-2",
                                      "ucs2",   "ucs-4", "ucs4",   "utf-7", "utf7", "unicode"};
  const std::string name = CharsetName(charset);
  for (const char* wide : kWide)
    if (name.rfind(wide, 0) == 0) return false;
  return true;
}

// Pure ASCII gives false, as it reads the same either way. The bytes C3 A9 give true; a lone E9 is
// an incomplete sequence and gives false.
bool UndeclaredTextIsUtf8(std::string_view bytes) {
  if (std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 127; }))
    return false;
  std::string wide;
  bool whole = true;
  return Convert("UTF-8", "UTF-32LE", bytes, 1, kReplacement32, wide, whole) && whole;
}

std::string CharsetToAnsi(std::string_view charset, std::string_view bytes) {
  if (CharsetIsAnsi(charset)) return std::string(bytes);
  std::string wide, out;
  bool whole = true;
  if (!ToUtf32(CharsetName(charset), bytes, wide)) return std::string(bytes);
  // U+FFFD from the first step has no place in CP1252, so malformed input ends up as "?" here,
  // whereas CharsetToUtf8 keeps it as U+FFFD.
  Convert("UTF-32LE", "CP1252", wide, 4, "?", out, whole);
  return out;
}

std::string CharsetToUtf8(std::string_view charset, std::string_view bytes) {
  std::string wide, out;
  bool whole = true;
  if (CharsetIsAnsi(charset) || !ToUtf32(CharsetName(charset), bytes, wide)) return AnsiToUtf8(bytes);
  Convert("UTF-32LE", "UTF-8", wide, 4, "?", out, whole);
  return out;
}

std::string AnsiToCharset(std::string_view charset, std::string_view text, bool* whole) {
  bool all = true;
  std::string out;
  if (CharsetIsAnsi(charset)) {
    out = std::string(text);
  } else {
    std::string wide;
    // When either step cannot open its converter, the text goes back unconverted and is reported
    // as not whole.
    if (!ToUtf32("CP1252", text, wide) || !Convert("UTF-32LE", CharsetName(charset), wide, 4, "?", out, all)) {
      out = std::string(text);
      all = false;
    } else {
      // Bytes the code page leaves undefined came through as U+FFFD.
      for (char c : text)
        if (c == '\x81' || c == '\x8D' || c == '\x8F' || c == '\x90' || c == '\x9D') all = false;
    }
  }
  if (whole) *whole = all;
  return out;
}
