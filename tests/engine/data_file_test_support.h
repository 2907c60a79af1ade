// Shared pieces of the data file tests: a temporary folder, a table with one
// field of every type, and the engine code of a failing call.
#ifndef QN_TESTS_ENGINE_DATA_FILE_TEST_SUPPORT_H
#define QN_TESTS_ENGINE_DATA_FILE_TEST_SUPPORT_H

#include "engine/data_file.h"
#include "engine/engine_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qndatXXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A data file's bytes with its change counter (the header's first four
// bytes) cleared. A change taken back leaves the table byte for byte as it
// was before the change, but for that counter: taking back counts it on,
// so that a reader that read across the change sees it came and went.
inline std::vector<uint8_t> BesideChangeCounter(std::vector<uint8_t> data) {
  std::fill_n(data.begin(), std::min<size_t>(data.size(), 4), 0);
  return data;
}

// The engine code a call raises, 0 when it returns.
template <class Fn>
int EngineCode(Fn fn) {
  try {
    fn();
  } catch (const EQdbEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

inline TFieldDescriptor MakeField(int number, const std::string& name, uint8_t type, uint8_t declared = 0,
                                  uint8_t subtype = 0, uint8_t scale = 0) {
  TFieldDescriptor f;
  f.SetFieldNumber(static_cast<int16_t>(number));
  f.SetFieldName(name);
  f.SetFieldType(type);
  f.SetSubtype(subtype);
  f.SetDeclaredSize(declared);
  f.SetScale(scale);
  return f;
}

// A table of `slots` empty active records with a few fields; written
// through DefineTable and CreateNew, then closed.
inline void CreateSmallTable(const std::string& path, uint32_t slots, bool encrypted = false,
                             const std::string& password = "", bool inMemory = false) {
  std::vector<TFieldDescriptor> fields = {MakeField(1, "Id", fldInteger, 0, fldstAutoInc),
                                          MakeField(2, "Name", fldString, 10)};
  TDataHeader h;
  h.SetVersion(kDataFileVersion);
  h.SetRecordSize(static_cast<uint16_t>(LayoutFields(fields)));
  h.SetNextNewRecord(slots + 1);
  h.SetLastRowId(slots);
  h.SetEncrypted(encrypted ? 1 : 0);
  StoreTablePassword(h, password);
  StoreDescription(h, "Small");
  TDataFile file;
  file.SetInMemory(inMemory);
  file.SetFileName(path);
  file.SetExclusive(true);
  file.DefineTable(h, fields);
  file.CreateNew();
  std::vector<uint8_t> records(static_cast<size_t>(slots) * h.RecordSize(), 0);
  for (uint32_t n = 1; n <= slots; ++n) {
    uint8_t* r = &records[(n - 1) * h.RecordSize()];
    le::Put32(r + 1, n);
    le::Put32(r + 5, n);
    SetStoredField(fields[1], r, ("name" + std::to_string(n)).c_str());
  }
  file.WriteRecordSlots(1, slots, records.data());
  file.CloseFile();
}

#endif  // QN_TESTS_ENGINE_DATA_FILE_TEST_SUPPORT_H
