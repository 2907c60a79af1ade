// The image readers on arbitrary files: the first byte picks the reader
// (TIFF, PCX, DCX, BMP), the rest is the file. A conversion ends with a
// page or a clear code, never a crash or a hang, and a failed one leaves no
// output file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fax/fax_images.h"
#include "platform/core/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string base = "/tmp/qn_fuzz_faximg_" + std::to_string(getpid());
  const std::string in = base + ".img";
  const std::string out = base + ".qfx";
  FILE* file = std::fopen(in.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);
  using TInit = int32_t (*)(TFaxConverterData*&);
  const TInit inits[] = {InitTiffConverter, InitPcxConverter, InitDcxConverter, InitBmpConverter};
  TFaxConverterData* converter = nullptr;
  if (inits[data[0] % 4](converter) != 0) return 0;
  SetFaxConverterOptions(converter, fcYield, false);
  SetFaxConverterOptions(converter, static_cast<uint16_t>((data[0] >> 2) & 7), true);
  SetFaxConverterResolution(converter, (data[0] & 0x20) != 0);
  SetFaxConverterWidth(converter, (data[0] & 0x40) != 0);
  const int32_t result = ConvertToQfx(converter, in, out);
  DoneImageConverter(converter);
  if (result != 0 && FileExists(out)) std::abort();
  std::remove(in.c_str());
  std::remove(out.c_str());
  return 0;
}
