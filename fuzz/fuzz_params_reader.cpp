// Feeds arbitrary bytes to the reader of a stored parameter list (the
// "Params.Data" property of a form). Every input must give a list or the
// list's own refusal (a database error); a list that was read is written
// back and bound as a statement would be, each either working or refusing
// with the system's error (a database error, or a conversion error for a
// BCD value beyond the engine's 8-byte form). A read outside the input, a
// loop or any other exception is a fault.
#include <cstddef>
#include <cstdint>

#include "engine/QdbTb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream input;
  if (size > 0) input.Write(data, static_cast<int32_t>(size));
  input.SetPosition(0);
  TQdbParams params;
  try {
    params.ReadData(input);
  } catch (const EDatabaseError&) {
    return 0;
  }
  try {
    TMemoryStream output;
    params.WriteData(output);
  } catch (const EDatabaseError&) {
    // A text of exactly 2048 bytes without its NUL reads but does not fit.
  } catch (const EConvertError&) {
  }
  try {
    BuildParamBinding(params);
  } catch (const EDatabaseError&) {
    // Unknown types, and texts a statement cannot take.
  } catch (const EConvertError&) {
  }
  return 0;
}
