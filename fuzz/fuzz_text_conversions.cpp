// Text conversions of the run-time library and the engine on arbitrary
// input: none may crash, hang or read outside its buffers; failures are
// EConvertError only.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/conversions.h"
#include "engine/field_types.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/locale.h"
#include "platform/core/strings.h"
#include "platform/core/sysutils.h"

// The first byte steers the run and the rest is the text under test, so an input varies the
// settings as well as the text. Selector 7, for instance, is odd and takes the 0x0407 settings,
// compares under 0x0414 (7 % 5 = 2), and passes 7 on to the field conversions and to
// IsValidLiteral.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no selector byte, and size - 1 below would wrap round to a huge length.
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  TFormatSettings fs = UnitedStatesFormatSettings();
  if (selector & 1) GetLocaleFormatSettings(0x0407, fs);
  double d;
  Currency c;
  TDateTime t;
  TryStrToFloat(text, d, fs);
  TryStrToCurr(text, c, fs);
  TryStrToDate(text, t, fs);
  TryStrToTime(text, t, fs);
  TryStrToDateTime(text, t, fs);
  int64_t i64;
  TryStrToInt64(text, i64);
  if (text.size() < 200) {
    FormatFloat(text, -1234.5678, fs);
    FormatFloat(text, 1e300, fs);
    FormatCurr(text, Currency::FromRaw(INT64_MIN), fs);
    FormatDateTime(text, 37657.25, fs);
    try {
      // The text can ask for arguments that these four don't match, so a refusal is accepted here;
      // an exception from a call outside this try ends the run as a failure.
      Format(text, 42, 3.5, "s", int64_t{-7});
    } catch (const EConvertError&) {
    }
  }
  Utf8ToAnsi(text);
  // The one-pass conversion answers what the round trip does.
  std::string whole;
  const bool fits = Utf8ToAnsiWhole(text, whole);
  if (fits != (AnsiToUtf8(Utf8ToAnsi(text)) == text) || (fits && whole != Utf8ToAnsi(text))) __builtin_trap();
  size_t half = text.size() / 2;
  static const LCID kLocales[] = {0x0409, 0x0407, 0x0414, 0x040A, 0x041D};
  LCID lcid = kLocales[selector % 5];
  CompareStringLocale(lcid, SORT_STRINGSORT, std::string_view(text).substr(0, half),
                      std::string_view(text).substr(half));
  CompareStringLocale(lcid, NORM_IGNORECASE, std::string_view(text).substr(0, half),
                      std::string_view(text).substr(half));

  uint8_t buffer[300];
  for (uint8_t type = 1; type <= 15; ++type) {
    // Cleared for each type, so nothing the previous type's conversions left behind reaches this
    // one. The copy takes at most 250 of the 300 bytes, which leaves zeros after the text.
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, text.data(), std::min<size_t>(text.size(), 250));
    ConvertFieldValue(fldString, 250, selector % 10, buffer, 250, type);
    // And back from whatever the bytes hold as that type.
    std::memcpy(buffer, text.data(), std::min<size_t>(text.size(), 8));
    ConvertFieldValue(type, 8, selector % 10, buffer, 250, fldString);
  }
  IsValidLiteral(text, selector % 16);
  return 0;
}
