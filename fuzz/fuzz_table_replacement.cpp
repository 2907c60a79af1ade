// The replacement record a table made anew leaves beside its data file,
// over arbitrary bytes: the input becomes "<table>.RPL" (with odd first
// bytes, closed by its right checksum, so that the record's layout past the
// checksum is explored too), which the next open of the table finishes. A
// record that is not whole must be set aside, one that is must put its
// files in place, and the table must then open or be refused with an
// engine error; never a crash, a hang or a leak.
#include "engine/data_file.h"
#include "engine/data_file_journal.h"
#include "engine/engine_error.h"
#include "engine/engine_globals.h"
#include "platform/core/paths.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string& FuzzTable() {
  static const std::string path = [] {
    StartEngine();
    std::string pattern = (std::filesystem::temp_directory_path() / "qnfuzzXXXXXX").string();
    std::string dir = mkdtemp(pattern.data());
    return dir + "/fuzz.DAT";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FuzzTable();
  std::string record(reinterpret_cast<const char*>(data), size);
  if (size > 0 && (data[0] & 1) != 0) {
    const uint32_t crc = JournalCrc32(data, size);
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  }
  {
    std::ofstream out(ChangeFileExt(path, ".RPL"), std::ios::binary | std::ios::trunc);
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
  TDataFile file;
  file.SetFileName(path);
  file.SetLockRetryCount(0);
  try {
    file.OpenFile();
    file.CountRecords();
    file.CloseFile();
  } catch (const EQdbEngineError&) {
    // A refused file is the expected answer to damage.
  }
  std::filesystem::remove(ChangeFileExt(path, ".RPL"));
  std::filesystem::remove(ChangeFileExt(path, ".RPL.bad"));
  return 0;
}
