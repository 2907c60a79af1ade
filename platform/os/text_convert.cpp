/*
 * Converts text in two steps through UTF-32LE, with one iconv descriptor to decode the source
 * charset and one to encode the target. The split is what tells the two failures apart: the first
 * step stops on bad input, the second on a character the target lacks. Both steps run through the
 * same loop, and the caller's string is written only after both have succeeded.
 */
#include "platform/os/text_convert.h"

#include <iconv.h>

#include <cerrno>

namespace {

const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

// Runs one descriptor over the whole input; false when it stops on an
// invalid or incomplete sequence.
bool Run(iconv_t cd, std::string_view in, std::string* out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  out->clear();
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char chunk[4096];
  for (;;) {
    char* outPtr = chunk;
    size_t outLeft = sizeof chunk;
    // With no input left, the null input makes iconv write any closing shift sequence it still
    // owes.
    size_t done = inLeft == 0 ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                              : iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    out->append(chunk, sizeof chunk - outLeft);
    if (done != static_cast<size_t>(-1)) {
      if (inLeft == 0 && outPtr == chunk) return true;  // flushed and nothing more
      if (inLeft == 0) continue;
    } else if (errno != E2BIG) {
      return false;
    }
  }
}

}  // namespace

TextConverter::TextConverter(const char* from, const char* to)
    : decode_(iconv_open("UTF-32LE", from)), encode_(iconv_open(to, "UTF-32LE")) {}

TextConverter::~TextConverter() {
  if (static_cast<iconv_t>(decode_) != kNone) iconv_close(static_cast<iconv_t>(decode_));
  if (static_cast<iconv_t>(encode_) != kNone) iconv_close(static_cast<iconv_t>(encode_));
}

bool TextConverter::Usable() const {
  return static_cast<iconv_t>(decode_) != kNone && static_cast<iconv_t>(encode_) != kNone;
}

TextConverter::Result TextConverter::Convert(std::string_view in, std::string* out) {
  if (!Usable()) return kNotInTarget;
  std::string wide;
  if (!Run(static_cast<iconv_t>(decode_), in, &wide)) return kInvalidInput;
  std::string result;
  if (!Run(static_cast<iconv_t>(encode_), wide, &result)) return kNotInTarget;
  *out = std::move(result);
  return kConverted;
}
