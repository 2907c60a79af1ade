// The zip component on arbitrary files: the directory (or, when it is
// missing, what the local headers still describe), then the extraction of
// every entry with folders made. Errors are ordinary exceptions; nothing
// may crash, and nothing may be written outside the destination folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "utilities/VCLZip.h"

namespace fs = std::filesystem;

namespace {

const std::string& Base() {
  static const std::string base = [] {
    std::string b = (fs::temp_directory_path() / ("qn_fuzz_zip_" + std::to_string(getpid()))).string();
    fs::remove_all(b);
    fs::create_directories(b + "/box/out");
    return b;
  }();
  return base;
}

}  // namespace

// The zip library (1.7) leaks the decryption state of an encrypted entry
// whose password check fails, whoever calls it; the leak checker is told to
// pass over that library's allocations, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libzip.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive = Base() + "/in.zip";
  std::ofstream(archive, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
  TVCLZip zip;
  zip.ZipName = archive;
  zip.DestDir = Base() + "/box/out";
  zip.DoAll = true;
  zip.RecreateDirs = true;
  zip.OverwriteMode = Always;
  zip.OnInCompleteZip = [] { return izAssumeBad; };
  zip.Password = "pw";
  zip.OnBadPassword = [](const std::string&, std::string&) { return false; };
  try {
    zip.ReadZip();
    zip.UnZip();
  } catch (const Exception&) {
  }
  // Only the destination may have gained anything.
  for (const auto& e : fs::directory_iterator(Base() + "/box"))
    if (e.path().filename() != "out") std::abort();
  fs::remove_all(Base() + "/box/out");
  fs::create_directories(Base() + "/box/out");
  return 0;
}
