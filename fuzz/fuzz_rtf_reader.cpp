// The RTF reader on any bytes: no crash, no hang, and the document it
// answers writes and reads back to the same document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "controls/rtf_reader.h"
#include "controls/rtf_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  TRichDocument doc = ReadRtf(input);
  std::string rtf = WriteRtf(doc);
  TRichDocument back = ReadRtf(rtf);
  if (!back.SameAs(doc)) __builtin_trap();
  return 0;
}
