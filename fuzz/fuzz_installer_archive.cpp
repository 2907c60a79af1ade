// The install archive reader on arbitrary files: the header table, then the
// extraction of every member it lists, and the self-extractor trailer, the
// remote file list and the checksum list read from the same bytes. Errors
// are the archive's own exceptions; nothing may crash, and every file the
// extraction makes lies directly in its folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "installer/distribution.h"
#include "installer/qi_compress.h"

namespace fs = std::filesystem;

namespace {

const std::string& Base() {
  static const std::string base = [] {
    std::string b = (fs::temp_directory_path() / ("qn_fuzz_arc_" + std::to_string(getpid()))).string();
    fs::remove_all(b);
    fs::create_directories(b + "/out");
    return b;
  }();
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string base = Base();
  const std::string input = base + "/in.1";
  FILE* file = std::fopen(input.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  try {
    TQiCompress archive(nullptr);
    archive.SetCompressedFile(input);
    archive.ExtractDirectory = base + "/out";
    int count = archive.Count();
    for (int i = 0; i < count && i < 64; ++i) archive.FilesToProcess().Add(archive.Headers().Items(i).Data.Path);
    archive.Extract();
  } catch (const Exception&) {
  }
  try {
    ReadTrailer(input);
  } catch (const Exception&) {
  }
  try {
    ReadFileList(input);
  } catch (const Exception&) {
  }
  ReadNetSums(input);
  // Only the input and the output folder stand in the base; the output
  // folder holds plain files only.
  for (const auto& e : fs::directory_iterator(base)) {
    const std::string name = e.path().filename().string();
    if (name != "in.1" && name != "out") std::abort();
  }
  for (const auto& e : fs::directory_iterator(base + "/out")) {
    if (!e.is_regular_file() || e.is_symlink()) std::abort();
    fs::remove(e.path());
  }
  return 0;
}
