// The dictionary reader and the suggestion walk on any node area: each
// input must end in an answer or "Dictionary Corrupt.", never in a crash, a
// hang or a read outside the file. The first input byte chooses whether the
// rest follows a valid header (exploring the nodes) or is the whole file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "controls/spell_dictionary.h"
#include "platform/core/files.h"

namespace {

const std::string& DctPath() {
  static const std::string path = CreatePrivateTempDirectory("qnfuzzdct-") + "/f.dct";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string bytes;
  if (data[0] & 1) {
    bytes.assign(kDctHeaderSize, '\0');
    std::memcpy(&bytes[1], kDctSignature, std::strlen(kDctSignature));
  }
  bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
  if (FILE* f = std::fopen(DctPath().c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  } else {
    return 0;
  }
  try {
    TDictionary dictionary;
    if (!dictionary.OpenDictionary(DctPath())) return 0;
    for (const char* word : {"a", "ab", "cat", "zzzzzzzz", "teh"}) dictionary.IsKnownWord(word);
    dictionary.Suggest("teh", 10);
    dictionary.Suggest("a", 10);
    dictionary.Complete("a", 20);
    dictionary.Complete("c", 20);
  } catch (const TEDictionaryCorrupt&) {
  }
  return 0;
}
