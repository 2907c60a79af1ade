/*
 * Turns text into hexadecimal digits and back, chaining each byte to the scrambled byte before it.
 * Execute picks key and direction; the two free functions do the work. The random start byte leads
 * the output, so unscrambling needs only the key besides.
 */
#include "mail/scrambler.h"

#include <chrono>
#include <random>

#include "platform/core/exceptions.h"

std::string TqnScrambler::DefaultKey = "QnMail7";

namespace {

const char kHex[] = "0123456789ABCDEF";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw EConvertError("'" + std::string(1, c) + "' is not a valid hexadecimal digit");
}

void AppendHex(std::string& out, int v) {
  out += kHex[(v >> 4) & 15];
  out += kHex[v & 15];
}

}  // namespace

std::string ScrambleText(const std::string& text, const std::string& key, int first) {
  std::string out;
  out.reserve(2 * (text.size() + 1));
  int prev = first & 0xFF;
  AppendHex(out, prev);
  for (size_t i = 0; i < text.size(); ++i) {
    int c = static_cast<unsigned char>(text[i]);
    int k = static_cast<unsigned char>(key[i % key.size()]);
    // With prev 200, c 100 and k 0x51, the sum 300 becomes 45 and the xor gives 0x7C.
    int v = ((prev + c) % 255) ^ k;
    AppendHex(out, v);
    prev = v;
  }
  return out;
}

std::string UnscrambleText(const std::string& hex, const std::string& key) {
  // The least accepted is a start byte and one character, so the two digits ScrambleText makes of
  // an empty text are refused.
  if (hex.size() < 4 || hex.size() % 2 != 0)
    throw EConvertError("'" + hex + "' is not a scrambled text");
  int prev = HexDigit(hex[0]) * 16 + HexDigit(hex[1]);
  std::string out;
  for (size_t p = 2, i = 0; p + 1 < hex.size(); p += 2, ++i) {
    int c = HexDigit(hex[p]) * 16 + HexDigit(hex[p + 1]);
    int d = c ^ static_cast<unsigned char>(key[i % key.size()]);
    // Undoes the sum modulo 255: prev 200 and d 45 give 45 - 200 + 255 = 100.
    int ch = prev < d ? d - prev : d - prev + 255;
    // (prev + 255) mod 255 equals prev: a result of 0 stands for 255.
    if (ch == 0) ch = 255;
    out += static_cast<char>(ch);
    prev = c;
  }
  return out;
}

void TqnScrambler::Execute() {
  if (Input.empty()) {
    Output.clear();
    return;
  }
  const std::string& key = Key.empty() ? DefaultKey : Key;
  if (Action == atEncryption) {
    // Seeded once, at the first encryption, and shared by all instances.
    static std::mt19937 random(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ std::random_device{}()));
    Output = ScrambleText(Input, key, static_cast<int>(random() & 0xFF));
  } else {
    Output = UnscrambleText(Input, key);
  }
}
