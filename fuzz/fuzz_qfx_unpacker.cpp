// The unpacker on arbitrary QFX files: every page decodes to lines and to
// a bitmap or ends with a clear code, never a crash, a hang or a line
// longer than the decoder's buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fax/fax_unpacker.h"

namespace {
std::string FuzzFile() {
  static const std::string name = "/tmp/qn_fuzz_qfx_" + std::to_string(getpid()) + ".qfx";
  return name;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = FuzzFile();
  FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  TUnpackerData* unpacker = nullptr;
  if (InitUnpacker(unpacker, nullptr, [](TUnpackerData*, uint16_t, const uint8_t*, int32_t, int32_t length) {
        if (length < 0 || length > 512) std::abort();
        return 0;
      }) != 0)
    return 0;
  ClearUnpackOption(unpacker, ufYield);
  SetWhitespace(unpacker, 3, 1);
  for (int32_t page = 1; page <= 3; ++page) {
    if (UnpackPageLines(unpacker, name, page) != 0) break;
    int32_t width = 0, height = 0;
    std::unique_ptr<TMonoBitmap> bitmap;
    SetScaling(unpacker, 1, 2, 1, 2);
    UnpackPageBitmap(unpacker, name, page, true, width, height, bitmap);
    if (bitmap && (bitmap->Width() != width || bitmap->Height() != height)) std::abort();
  }
  DoneUnpacker(unpacker);
  std::remove(name.c_str());
  return 0;
}
