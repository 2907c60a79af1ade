// The data file's open path over arbitrary bytes: the input becomes a .DAT
// file, which is opened; a damaged file must be refused with an engine
// error, never crash, hang or leak. An accepted file's records, values and
// key parts are read too, since the open checks are what keeps those
// inside their buffers.
#include "engine/data_file.h"
#include "engine/engine_error.h"
#include "engine/engine_globals.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string& FuzzFile() {
  static const std::string path = [] {
    StartEngine();
    std::string pattern = (std::filesystem::temp_directory_path() / "qnfuzzXXXXXX").string();
    std::string dir = mkdtemp(pattern.data());
    // The engine makes the table's index file once; every input then
    // replaces the data file beside it.
    std::vector<TFieldDescriptor> fields(1);
    fields[0].SetFieldNumber(1);
    fields[0].SetFieldName("F");
    fields[0].SetFieldType(fldInteger);
    TDataHeader header;
    header.SetVersion(kDataFileVersion);
    header.SetRecordSize(static_cast<uint16_t>(LayoutFields(fields)));
    header.SetNextNewRecord(1);
    TDataFile file;
    file.SetFileName(dir + "/fuzz.DAT");
    file.SetExclusive(true);
    file.DefineTable(header, fields);
    file.CreateNew();
    file.CloseFile();
    return dir + "/fuzz.DAT";
  }();
  return path;
}

void ReadBack(TDataFile& file) {
  uint32_t slots = std::min<uint32_t>(file.RecordSlots(), 16);
  std::vector<uint8_t> records(static_cast<size_t>(slots) * file.RecordSize() + 1);
  uint32_t got = file.ReadRecordSlots(1, slots, records.data(), true);
  std::vector<uint8_t> value(256);
  std::vector<uint8_t> key(kMaxKeyLength);
  for (uint32_t r = 0; r < got; ++r) {
    const uint8_t* record = &records[static_cast<size_t>(r) * file.RecordSize()];
    for (int n = 1; n <= file.StoredFieldCount(); ++n) {
      const TFieldDescriptor& field = file.StoredDescriptor(n);
      if (field.Computed() && !field.IsAutoInc()) continue;  // evaluated, not stored
      GetStoredField(field, record, value.data());
      TKeyPartOptions options;
      options.Descending = (n & 1) != 0;
      BuildKeyPart(field, record, key.data(), options);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FuzzFile();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  TDataFile file;
  file.SetFileName(path);
  file.SetLockRetryCount(0);
  try {
    file.OpenFile();
    ReadBack(file);
    file.CloseFile();
  } catch (const EQdbEngineError&) {
    // A refused file is the expected answer to damage.
  }
  return 0;
}
