/*
 * Maps charset numbers to code pages and back, and converts between code pages and Unicode through
 * iconv. A single byte goes from charset to code page to iconv name and through a descriptor
 * opened just for it. Longer work goes through a converter object that opens one descriptor per
 * direction on first use and keeps it until destruction. A kept descriptor carries state from call
 * to call, so Decode and Encode reset it before they start.
 */
#include "platform/os/charsets.h"

#include <iconv.h>

#include <cerrno>
#include <string>

int CodePageOfCharset(int charset) {
  switch (charset) {
    case 2: return 0;        // SYMBOL_CHARSET
    case 77: return 10000;   // MAC_CHARSET
    case 128: return 932;    // SHIFTJIS_CHARSET
    case 129: return 949;    // HANGEUL_CHARSET
    case 130: return 1361;   // JOHAB_CHARSET
    case 134: return 936;    // GB2312_CHARSET
    case 136: return 950;    // CHINESEBIG5_CHARSET
    case 161: return 1253;   // GREEK_CHARSET
    case 162: return 1254;   // TURKISH_CHARSET
    case 177: return 1255;   // HEBREW_CHARSET
    case 178: return 1256;   // ARABIC_CHARSET
    case 186: return 1257;   // BALTIC_CHARSET
    case 204: return 1251;   // RUSSIAN_CHARSET
    case 222: return 874;    // THAI_CHARSET
    case 238: return 1250;   // EASTEUROPE_CHARSET
    case 255: return 437;    // OEM_CHARSET
    default: return 1252;    // ANSI_CHARSET, DEFAULT_CHARSET and the rest
  }
}

namespace {

std::string IconvName(int codePage) {
  switch (codePage) {
    case 10000: return "MACINTOSH";
    case 1361: return "JOHAB";
    default: return "CP" + std::to_string(codePage);
  }
}

}  // namespace

char32_t DecodeCharsetByte(int charset, uint8_t byte) {
  if (byte < 0x20 || byte == 0x7F) return 0;
  const int codePage = CodePageOfCharset(charset);
  // The symbol set has no code page to convert from: byte 0x41 simply becomes U+F041.
  if (codePage == 0) return byte >= 0x20 ? 0xF000 + byte : 0;
  // Naming the byte order keeps a byte order mark out of the output.
  iconv_t cd = iconv_open("UTF-32LE", IconvName(codePage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[8] = {};
  char* inPtr = in;
  char* outPtr = reinterpret_cast<char*>(out);
  size_t inLeft = 1, outLeft = sizeof out;
  size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  // Flushing tells an incomplete (lead) byte from a whole character.
  size_t flushed = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  iconv_close(cd);
  // A call without an error may still have written nothing, so one whole UTF-32 unit of four bytes
  // is required.
  if (done == static_cast<size_t>(-1) || flushed == static_cast<size_t>(-1) || inLeft != 0 ||
      sizeof out - outLeft < 4)
    return 0;
  // Built byte by byte, so the host's byte order does not matter: AC 20 00 00 gives U+20AC. The
  // cast keeps the top byte out of an int's sign bit.
  return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24);
}

int CharsetOfCodePage(int codePage) {
  // Without this test the scan below would answer 3, the first number that falls to the default
  // case.
  if (codePage == 1252) return 0;
  for (int charset = 2; charset < 256; ++charset)
    if (CodePageOfCharset(charset) == codePage) return charset;
  return 0;
}

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The flag is set before the open, so a failed open is remembered and not tried again. Failure is
// kept as null, which the destructor skips.
iconv_t OpenOnce(bool& tried, void*& slot, const char* to, const char* from) {
  if (!tried) {
    tried = true;
    iconv_t cd = iconv_open(to, from);
    slot = cd == kNoConverter ? nullptr : cd;
  }
  return slot ? static_cast<iconv_t>(slot) : kNoConverter;
}

}  // namespace

TCodePageConverter::~TCodePageConverter() {
  if (toUnicode_) iconv_close(static_cast<iconv_t>(toUnicode_));
  if (fromUnicode_) iconv_close(static_cast<iconv_t>(fromUnicode_));
}

// Opens only the decoding direction; Decode relies on this call to fill toUnicode_.
bool TCodePageConverter::Known() {
  return codePage_ > 0 &&
         OpenOnce(triedTo_, toUnicode_, "UTF-16LE", IconvName(codePage_).c_str()) != kNoConverter;
}

void TCodePageConverter::Decode(std::string_view bytes, std::u16string& out) {
  if (!Known()) {
    out.append(bytes.size(), u'\uFFFD');
    return;
  }
  iconv_t cd = static_cast<iconv_t>(toUnicode_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string in(bytes);
  char* inPtr = in.data();
  size_t inLeft = in.size();
  // Holds 256 UTF-16 units. A longer run ends in E2BIG and goes round again, with inPtr and inLeft
  // already moved on.
  char buffer[512];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    int err = done == static_cast<size_t>(-1) ? errno : 0;
    // Taken over before the error is looked at, because iconv also writes what it converted ahead
    // of a bad byte.
    for (char* p = buffer; p + 1 < outPtr; p += 2)
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                          static_cast<unsigned char>(p[1]) << 8));
    if (err == E2BIG) continue;
    if (err == EILSEQ || err == EINVAL) {
      // An undefined byte (or a character cut off at the end) stands for
      // itself as the replacement character; the rest still decodes.
      out.push_back(u'\uFFFD');
      // Skipping exactly one byte guarantees progress and gives the byte after a bad lead byte its
      // own chance.
      ++inPtr;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    if (err != 0) break;
  }
}

std::string TCodePageConverter::Encode(char16_t ch) {
  if (codePage_ <= 0) return {};
  iconv_t cd = OpenOnce(triedFrom_, fromUnicode_, IconvName(codePage_).c_str(), "UTF-16LE");
  // Half of a surrogate pair is no character by itself.
  if (cd == kNoConverter || (ch >= 0xD800 && ch < 0xE000)) return {};
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Low byte first, to match UTF-16LE on any host.
  char in[2] = {static_cast<char>(ch & 0xFF), static_cast<char>(ch >> 8)};
  char out[8];
  char* inPtr = in;
  char* outPtr = out;
  size_t inLeft = 2, outLeft = sizeof out;
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return {};
  // Writes out whatever the converter still holds back, before the length is taken.
  if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return {};
  return std::string(out, static_cast<size_t>(outPtr - out));
}
