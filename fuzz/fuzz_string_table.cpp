// Feeds arbitrary bytes to the string table reader (numbered texts, the
// stand-in for a library's string resources). Every input must give a
// table or the reader's refusal (a string table error); each text of a
// table that was read must come back unchanged through its escaped form.
// A read outside the input, a loop or any other exception is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/string_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TStringTable table;
  try {
    table.LoadFromText(text, "fuzz");
  } catch (const EStringTableError&) {
    if (table.Count() != 0) std::abort();
    return 0;
  }
  for (uint32_t id = 0; id <= 65535; ++id) {
    std::string found;
    if (!table.Find(id, found)) continue;
    std::string back;
    if (!UnescapeCell(EscapeCell(found), back).empty() || back != found) std::abort();
  }
  return 0;
}
