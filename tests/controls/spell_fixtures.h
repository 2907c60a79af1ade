// Small dictionaries for the spell checker's tests: made by the build's own
// dictionary tool from a word list, read back by an independent decoder.
#ifndef QN_TESTS_CONTROLS_SPELL_FIXTURES_H
#define QN_TESTS_CONTROLS_SPELL_FIXTURES_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/files.h"

namespace spell_fixtures {

inline std::string ToolPath() { return std::string(QN_TEST_BINARY_DIR) + "/controls/tools/mkdct"; }
inline std::string DictDir() { return std::string(QN_TEST_BINARY_DIR) + "/app/Dict"; }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Runs the tool on words (UTF-8 lines); returns its exit code, its output
// in *output when given.
inline int MakeDct(const std::vector<std::string>& words, const std::string& dct,
                   std::string* output = nullptr) {
  std::string list = dct + ".words";
  std::string text;
  for (const std::string& w : words) text += w + "\n";
  WriteFile(list, text);
  std::string log = dct + ".log";
  int rc = std::system((ToolPath() + " '" + list + "' '" + dct + "' > '" + log + "' 2>&1").c_str());
  if (output) *output = ReadFile(log);
  return rc;
}

// Every word of a .dct, read straight from the format: the 83-byte header,
// then 32-bit little-endian nodes (letter in bits 24-31, last sibling bit
// 23, end of word bit 22, first child number in bits 0-21).
inline std::vector<std::string> DecodeDct(const std::string& path) {
  std::string bytes = ReadFile(path);
  std::vector<std::string> words;
  if (bytes.size() < 83) return words;
  auto node = [&](uint32_t n) {
    size_t at = 83 + 4 * (size_t(n) - 1);
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(bytes[at + k]);
    return v;
  };
  const uint32_t count = static_cast<uint32_t>((bytes.size() - 83) / 4);
  std::function<void(uint32_t, const std::string&)> group = [&](uint32_t n, const std::string& path) {
    for (; n >= 1 && n <= count; ++n) {
      uint32_t v = node(n);
      std::string word = path + static_cast<char>(v >> 24);
      if (v & (1u << 22)) words.push_back(word);
      if (v & 0x3FFFFF) group(v & 0x3FFFFF, word);
      if (v & (1u << 23)) break;
    }
  };
  group(1, "");
  return words;
}

// A private folder removed with its files at the end.
class TempDir {
 public:
  TempDir() : path_(CreatePrivateTempDirectory("qnspell-")) {}
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace spell_fixtures

#endif  // QN_TESTS_CONTROLS_SPELL_FIXTURES_H
