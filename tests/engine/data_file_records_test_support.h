// Shared pieces of the record tests: a small table with a primary index, a
// unique and a non-unique secondary index and a memo, records made and read
// through the data file, and a check that every index agrees with the
// records.
#ifndef QN_TESTS_ENGINE_DATA_FILE_RECORDS_TEST_SUPPORT_H
#define QN_TESTS_ENGINE_DATA_FILE_RECORDS_TEST_SUPPORT_H

#include "data_file_test_support.h"

#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "engine/index_check.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

// Fields of the people table.
enum : int { kId = 1, kName = 2, kAge = 3, kNotes = 4 };

struct TPeopleOptions {
  bool Primary = true;       // primary index on Id; without it slots are never reused
  bool Memo = true;          // the Notes memo (and so a blob file)
  bool Encrypted = false;    // password "pw"
  int BlobBlockSize = 64;    // small blocks: short texts already take chains
};

// Id autoinc, Name String(20) with the unique case-insensitive index
// "Name", Age Integer with the non-unique index "Age", Notes memo.
inline void CreatePeopleTable(const std::string& path, const TPeopleOptions& o = {}) {
  StartEngine();
  std::vector<TFieldDescriptor> fields = {MakeField(kId, "Id", fldInteger, 0, fldstAutoInc),
                                          MakeField(kName, "Name", fldString, 20),
                                          MakeField(kAge, "Age", fldInteger)};
  if (o.Memo) fields.push_back(MakeField(kNotes, "Notes", fldBlob, 0, fldstMemo));
  TDataHeader h;
  h.SetVersion(kDataFileVersion);
  h.SetRecordSize(static_cast<uint16_t>(LayoutFields(fields)));
  h.SetNextNewRecord(1);
  h.SetBlobFieldCount(o.Memo ? 1 : 0);
  h.SetRawBlobBlockSize(static_cast<uint32_t>(o.BlobBlockSize));
  h.SetEncrypted(o.Encrypted ? 1 : 0);
  StoreTablePassword(h, o.Encrypted ? "pw" : "");
  if (o.Encrypted) CurrentFileSession()->AddPassword("pw");
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  file.DefineTable(h, fields);
  file.CreateNew();
  auto index = [](const std::string& name, uint16_t field, uint16_t length, bool unique, bool anyCase) {
    TIndexDescriptor d;
    d.Name = name;
    d.KeyLength = length;
    d.Unique = unique;
    d.CaseInsensitive = anyCase;
    d.FieldCount = 1;
    d.FieldNumbers[0] = field;
    return d;
  };
  if (o.Primary) file.IndexFile()->DefinePrimaryIndex(index("", kId, 5, true, false));
  file.IndexFile()->AddSecondaryIndex(index("Name", kName, 22, true, true));
  file.IndexFile()->AddSecondaryIndex(index("Age", kAge, 5 + 4, false, false));
  file.CloseFile();
}

// One person as the tests write and read it.
struct TPerson {
  std::string Name;
  int32_t Age = 0;
  std::string Notes;
  bool operator==(const TPerson& other) const = default;
};

// A record buffer holding the person; the memo goes through an open blob.
inline std::vector<uint8_t> PersonBuffer(TDataFile& file, const TPerson& p) {
  std::vector<uint8_t> buffer(file.RecordBufferSize());
  file.InitRecordBuffer(buffer.data());
  file.SetField(kName, buffer.data(), p.Name.c_str());
  file.SetField(kAge, buffer.data(), &p.Age);
  if (file.WorkingFieldCount() >= kNotes && !p.Notes.empty()) {
    EXPECT_EQ(file.OpenBlob(buffer.data(), kNotes), 0);
    EXPECT_EQ(file.WriteBlob(buffer.data(), kNotes, 0, static_cast<uint32_t>(p.Notes.size()), p.Notes.data()), 0);
  }
  return buffer;
}

// Inserts the person; answers the record number (0 and the code when refused).
inline uint32_t InsertPerson(TDataFile& file, const TPerson& p, int* code = nullptr) {
  std::vector<uint8_t> buffer = PersonBuffer(file, p);
  int result = EngineCode([&] { file.InsertRecord(buffer.data(), true); });
  file.CloseAllBlobs();
  if (code) *code = result;
  EXPECT_TRUE(code || result == 0) << "insert of " << p.Name << " raised " << result;
  return result == 0 ? file.CurrentRecord()->RecordNumber() : 0;
}

// The person of a record buffer, the memo read through its chain.
inline TPerson ReadPerson(TDataFile& file, const uint8_t* record) {
  TPerson p;
  char name[21] = {};
  if (!file.GetField(kName, record, name)) p.Name = name;
  file.GetField(kAge, record, &p.Age);
  if (file.WorkingFieldCount() >= kNotes) {
    std::vector<uint8_t> copy(record, record + file.RecordBufferSize());
    if (file.OpenBlob(copy.data(), kNotes) == 0) {
      uint32_t size = 0;
      file.BlobSize(copy.data(), kNotes, size);
      p.Notes.resize(size);
      uint32_t got = 0;
      file.ReadBlob(copy.data(), kNotes, 0, size, p.Notes.data(), got);
      file.CloseBlob(copy.data(), kNotes);
    }
  }
  return p;
}

// Every active record by record number.
inline std::map<uint32_t, TPerson> ActiveRecords(TDataFile& file) {
  TDataFile::TOperationScope scope(file);
  std::map<uint32_t, TPerson> people;
  for (uint32_t n = 1; n <= file.RecordSlots(); ++n) {
    TRecord* r = nullptr;
    while ((r = file.FetchRecord(n)) == nullptr) {
    }
    if (!r->Deleted()) people[n] = ReadPerson(file, r->Buffer());
    r->Unpin();
  }
  return people;
}

// The values of one field along an index, in its order.
inline std::vector<std::string> NamesInOrder(TDataFile& file, const std::string& index) {
  TDataFile::TOperationScope scope(file);
  std::vector<std::string> names;
  TIndexFile& x = *file.IndexFile();
  const int was = x.CurrentIndex();
  EXPECT_TRUE(x.SelectIndexByName(index));
  for (x.First(); !x.AtEnd() && x.CurrentRecord() != 0; x.MoveBy(1)) {
    TRecord* r = file.FetchRecord(x.CurrentRecord());
    if (r == nullptr) break;
    names.push_back(ReadPerson(file, r->Buffer()).Name);
    r->Unpin();
  }
  x.SelectIndex(was);
  return names;
}

// Whether the index file is sound and holds exactly the keys of the active
// records (and, with a primary index, one deleted-records key per slot),
// and whether the deleted chain links exactly the deleted slots.
inline std::vector<std::string> TableProblems(TDataFile& file) {
  TDataFile::TOperationScope scope(file);
  TIndexFile& x = *file.IndexFile();
  std::vector<std::string> problems = CheckIndexFile(x);
  const int was = x.CurrentIndex();
  std::vector<int> indexes;
  if (file.HasPrimaryIndex()) indexes.push_back(0);
  for (int i = 1; i <= x.SecondaryIndexCount(); ++i) indexes.push_back(i);
  uint32_t active = 0, deleted = 0;
  std::vector<uint8_t> key(kMaxKeyLength);
  for (uint32_t n = 1; n <= file.RecordSlots(); ++n) {
    TRecord* r = nullptr;
    while ((r = file.FetchRecord(n)) == nullptr) {
    }
    std::vector<uint8_t> record(r->Buffer(), r->Buffer() + r->BufferSize());
    r->Unpin();
    if (record[0] != 0) {
      ++deleted;
    } else {
      ++active;
      for (int i : indexes) {
        file.BuildKey(record.data(), i, key.data());
        x.SelectIndex(i);
        if (!x.FindKeyExact(key.data())) problems.push_back("record " + std::to_string(n) + " lacks its key in index " + std::to_string(i));
      }
    }
    if (file.HasPrimaryIndex()) {
      file.BuildRowIdKey(record.data(), key.data());
      x.SelectIndex(kDeletedIndex);
      if (!x.FindKeyExact(key.data())) problems.push_back("record " + std::to_string(n) + " lacks its deleted-records key");
    }
  }
  x.SelectIndex(was);
  if (x.RecordCount() != active) {
    problems.push_back("record count " + std::to_string(x.RecordCount()) + ", active records " + std::to_string(active));
  }
  if (file.HasPrimaryIndex()) {
    uint32_t chained = 0;
    for (uint32_t n = file.Header().DeletedHead(); n != 0 && chained <= deleted; ++chained) {
      TRecord* r = nullptr;
      while ((r = file.FetchRecord(n)) == nullptr) {
      }
      if (!r->Deleted()) problems.push_back("chained slot " + std::to_string(n) + " is active");
      n = r->ChainLink();
      r->Unpin();
    }
    if (chained != deleted) {
      problems.push_back("deleted chain holds " + std::to_string(chained) + " of " + std::to_string(deleted));
    }
  }
  return problems;
}

// The three files of a table, byte for byte.
struct TTableImage {
  std::vector<uint8_t> Data, Index, Blob;
  bool operator==(const TTableImage& other) const = default;
};

inline TTableImage ImageOf(const std::string& path) {
  std::string base = path.substr(0, path.size() - 4);
  return {ReadWholeFile(base + ".DAT"), ReadWholeFile(base + ".IDX"), ReadWholeFile(base + ".BLB")};
}

// The three files, the data file beside its change counter (which taking a
// change back counts on).
inline TTableImage BesideChangeCounter(TTableImage image) {
  image.Data = BesideChangeCounter(std::move(image.Data));
  return image;
}

#endif  // QN_TESTS_ENGINE_DATA_FILE_RECORDS_TEST_SUPPORT_H
