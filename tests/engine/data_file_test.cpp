// The data file on disk: its bytes, the checks at open, passwords and
// scrambling, and the locks between two cursors of one program.
#include "data_file_test_support.h"

#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "engine/scrambler.h"
#include "platform/core/datetime.h"
#include "platform/core/system.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>

namespace {

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    CurrentFileSession()->RemoveAllPasswords();
  }
  TempFolder folder_;
};

// Raw little-endian writes into an expected image.
void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutText(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  b[at] = static_cast<uint8_t>(s.size());
  std::memcpy(&b[at + 1], s.data(), s.size());
}

}  // namespace

// One field of every type, written through the engine and compared byte for
// byte with an image built from the layout by hand.
TEST_F(DataFileTest, GoldenTableWithEveryFieldType) {
  struct Def {
    const char* name;
    uint8_t type, subtype, declared, scale;
    uint8_t dataSize;  // expected
    int16_t offset;    // expected
  };
  const Def defs[] = {
      {"Id", 6, 29, 0, 0, 4, 5},        {"Name", 1, 0, 8, 0, 9, 9},       {"Born", 2, 0, 0, 0, 4, 19},
      {"Photo", 3, 26, 0, 0, 4, 24},    {"Active", 4, 0, 0, 0, 2, 29},    {"Small", 5, 0, 0, 0, 2, 32},
      {"Count", 6, 0, 0, 0, 4, 35},     {"Price", 7, 21, 0, 0, 8, 40},    {"Amount", 8, 0, 0, 2, 8, 49},
      {"Raw", 9, 0, 3, 0, 3, 58},       {"At", 10, 0, 0, 0, 4, 62},       {"Stamp", 11, 0, 0, 0, 8, 67},
      {"Code", 12, 0, 0, 0, 2, 76},     {"Big", 13, 0, 0, 0, 4, 79},      {"Ext", 14, 0, 0, 0, 10, 84},
      {"Var", 15, 0, 4, 0, 4, 95},
  };
  const int kRecordSize = 100;
  const size_t kStart = 127 + 16 * 768;

  std::vector<TFieldDescriptor> fields;
  for (int i = 0; i < 16; ++i) {
    fields.push_back(MakeField(i + 1, defs[i].name, defs[i].type, defs[i].declared, defs[i].subtype, defs[i].scale));
  }
  ASSERT_EQ(LayoutFields(fields), kRecordSize);
  TDataHeader h;
  h.SetVersion(3);
  h.SetRawBlobBlockSize(1024);
  h.SetRecordSize(kRecordSize);
  h.SetBlobFieldCount(1);
  h.SetNextNewRecord(3);
  h.SetDeletedHead(2);
  h.SetLastRowId(2);
  h.SetCreateParam1(7);
  StoreDescription(h, "Golden");

  // Record 1 holds a value in every field, record 2 is deleted and null.
  std::vector<uint8_t> recs(2 * kRecordSize, 0);
  uint8_t* r1 = recs.data();
  le::Put32(r1 + 1, 1);
  le::Put32(r1 + 5, 1);
  uint8_t v[10];
  auto set = [&](int field, uint64_t value) {
    le::Put64(v, value);
    SetStoredField(fields[field - 1], r1, v);
  };
  SetStoredField(fields[1], r1, "Ann  ");
  set(3, 738000);
  set(4, 0);  // no blob: null
  set(5, 5);  // stored as 1
  set(6, static_cast<uint16_t>(-2));
  set(7, static_cast<uint32_t>(-100000));
  double price = 12.5;
  std::memcpy(v, &price, 8);
  SetStoredField(fields[7], r1, v);
  set(9, 12302);
  set(10, 0x030201);
  set(11, 3600000);
  double stamp = 738000.0 * 86400000.0;
  std::memcpy(v, &stamp, 8);
  SetStoredField(fields[11], r1, v);
  set(13, 65535);
  set(14, 0xFFFFFFFF);
  DoubleToExtended(1.0, v);
  SetStoredField(fields[14], r1, v);
  set(16, 0x04030201);
  uint8_t* r2 = recs.data() + kRecordSize;
  r2[0] = 1;
  le::Put32(r2 + 5, 2);

  const std::string path = folder_.File("golden.DAT");
  {
    TDataFile file;
    file.SetFileName(folder_.File("golden.tbl"));
    EXPECT_EQ(file.FileName(), path);
    file.SetExclusive(true);
    file.DefineTable(h, fields);
    file.CreateNew();
    file.WriteRecordSlots(1, 2, recs.data());
    file.WriteHeader();
    file.CloseFile();
  }

  std::vector<uint8_t> expected(kStart + 2 * kRecordSize, 0);
  Put(expected, 0, 1, 4);      // change counter: one header write
  Put(expected, 4, 1024, 4);   // blob block size
  expected[8] = 3;             // version
  Put(expected, 9, 2, 4);      // deleted head
  Put(expected, 13, 3, 4);     // next new record
  Put(expected, 17, 2, 4);     // last row id
  Put(expected, 21, kRecordSize, 2);
  Put(expected, 23, 16, 2);    // field count
  Put(expected, 25, 1, 2);     // blob fields
  PutText(expected, 35, "Golden");
  Put(expected, 107, 7, 2);    // first creation parameter
  for (int i = 0; i < 16; ++i) {
    size_t d = 127 + 768 * i;
    Put(expected, d + 0, i + 1, 2);
    PutText(expected, d + 2, defs[i].name);
    expected[d + 84] = defs[i].type;
    expected[d + 85] = defs[i].subtype;
    expected[d + 86] = defs[i].declared;
    expected[d + 87] = defs[i].scale;
    expected[d + 88] = defs[i].dataSize;
    expected[d + 89] = defs[i].scale;
    Put(expected, d + 90, static_cast<uint16_t>(defs[i].offset), 2);
  }
  size_t e1 = kStart;
  Put(expected, e1 + 1, 1, 4);  // own slot number
  Put(expected, e1 + 5, 1, 4);  // row id (the auto-increment value, no flag byte)
  const uint8_t ann[] = {1, 'A', 'n', 'n', 0, 0, 0, 0, 0, 0};  // blanks cut
  std::memcpy(&expected[e1 + 9], ann, sizeof ann);
  expected[e1 + 24] = 0;  // blob reference 0: null
  expected[e1 + 29] = 1; Put(expected, e1 + 30, 1, 2);
  expected[e1 + 32] = 1; Put(expected, e1 + 33, 0xFFFE, 2);
  expected[e1 + 19] = 1; Put(expected, e1 + 20, 738000, 4);
  expected[e1 + 35] = 1; Put(expected, e1 + 36, static_cast<uint32_t>(-100000), 4);
  expected[e1 + 40] = 1; Put(expected, e1 + 41, 0x4029000000000000ull, 8);  // 12.5
  expected[e1 + 49] = 1; Put(expected, e1 + 50, 12302, 8);
  expected[e1 + 58] = 1; Put(expected, e1 + 59, 0x030201, 3);
  expected[e1 + 62] = 1; Put(expected, e1 + 63, 3600000, 4);
  uint64_t stampBits;
  std::memcpy(&stampBits, &stamp, 8);
  expected[e1 + 67] = 1; Put(expected, e1 + 68, stampBits, 8);
  expected[e1 + 76] = 1; Put(expected, e1 + 77, 65535, 2);
  expected[e1 + 79] = 1; Put(expected, e1 + 80, 0xFFFFFFFF, 4);
  expected[e1 + 84] = 1; Put(expected, e1 + 85, 0x8000000000000000ull, 8); Put(expected, e1 + 93, 0x3FFF, 2);
  expected[e1 + 95] = 1; Put(expected, e1 + 96, 0x04030201, 4);
  size_t e2 = kStart + kRecordSize;
  expected[e2] = 1;             // deleted, end of the chain
  Put(expected, e2 + 5, 2, 4);  // row id

  std::vector<uint8_t> actual = ReadWholeFile(path);
  ASSERT_EQ(actual.size(), expected.size());
  // The write stamp: today as a day count since 30 December 1899, minus 693,594.
  double written = le::GetDouble(&actual[27]);
  EXPECT_NEAR(written, Now() - 693594, 1.0);
  std::fill(actual.begin() + 27, actual.begin() + 35, 0);
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(actual[i], expected[i]) << "byte " << i;
  }

  TDataFile file;
  file.SetFileName(path);
  file.OpenFile();
  EXPECT_EQ(file.StoredFieldCount(), 16);
  EXPECT_EQ(file.RecordSlots(), 2u);
  EXPECT_EQ(file.WorkingDescriptor(9).Scale(), 2);
  EXPECT_EQ(file.FieldNumberByName("amount"), 9);
  EXPECT_EQ(EngineCode([&] { file.FieldNumberByName("Missing"); }), 9985);
  EXPECT_EQ(EngineCode([&] { file.StoredDescriptor(17); }), 9985);
}

// Damaged files are refused with the engine's error and leave the file closed.
TEST_F(DataFileTest, OpenRefusesDamagedFiles) {
  const std::string path = folder_.File("t.DAT");
  CreateSmallTable(path, 3);
  const std::vector<uint8_t> good = ReadWholeFile(path);
  const int recordSize = 9 + 12;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    int code;
  };
  std::vector<Case> cases = {
      {"intact", [](auto&) {}, 0},
      {"version 2", [](auto& b) { b[8] = 2; }, 12035},
      {"record size 0", [](auto& b) { b[21] = b[22] = 0; }, 8961},
      {"field count beyond the descriptors", [](auto& b) { b[23] = 200; }, 8961},
      {"cut in the last record", [&](auto& b) { b.resize(b.size() - 5); }, 8961},
      {"one whole record too many", [&](auto& b) { b.resize(b.size() + recordSize, 0); }, 8961},
      {"shorter than a header", [](auto& b) { b.resize(100); }, 8961},
      {"empty file", [](auto& b) { b.clear(); }, 8961},
      {"descriptor out of place", [](auto& b) { b[127 + 768] = 9; }, 8961},
      {"locale not installed", [](auto& b) { b[103] = 0x99; b[104] = 0x7F; }, 15878},
      {"German locale", [](auto& b) { b[103] = 0x07; b[104] = 0x04; }, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    WriteWholeFile(path, bytes);
    TDataFile file;
    file.SetFileName(path);
    EXPECT_EQ(EngineCode([&] { file.OpenFile(); }), c.code) << c.what;
    EXPECT_EQ(file.IsOpen(), c.code == 0) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(CurrentFileSession()->DataFileName, path) << c.what;
    }
  }
}

TEST_F(DataFileTest, EncryptedTableNeedsItsPassword) {
  const std::string path = folder_.File("secret.DAT");
  CreateSmallTable(path, 2, true, "Sesame");

  // On disk the descriptors, records, password and description are scrambled.
  std::vector<uint8_t> raw = ReadWholeFile(path);
  auto contains = [&](const std::string& s) {
    return std::search(raw.begin(), raw.end(), s.begin(), s.end()) != raw.end();
  };
  EXPECT_FALSE(contains("Name"));
  EXPECT_FALSE(contains("name1"));
  EXPECT_FALSE(contains("Sesame"));
  EXPECT_FALSE(contains("Small"));

  TDataFile file;
  file.SetFileName(path);
  EXPECT_EQ(EngineCode([&] { file.OpenFile(); }), 10498);  // no callback
  int asked = 0;
  file.SetPasswordCallback([&] { return ++asked < 0; });
  EXPECT_EQ(EngineCode([&] { file.OpenFile(); }), 10498);
  EXPECT_EQ(asked, 1);

  // A wrong case is refused; the callback is asked again and adds the right one.
  file.SetPasswordCallback([&] {
    ++asked;
    CurrentFileSession()->AddPassword(asked == 2 ? "sesame" : "Sesame");
    return true;
  });
  file.OpenFile();
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(file.IsEncrypted());
  EXPECT_EQ(file.TablePassword(), "Sesame");
  EXPECT_EQ(file.StoredDescriptor(2).FieldName(), "Name");
  std::vector<uint8_t> rec(file.RecordSize());
  ASSERT_EQ(file.ReadRecordSlots(2, 1, rec.data(), false), 1u);
  EXPECT_STREQ(reinterpret_cast<char*>(&rec[10]), "name2");
  file.CloseFile();

  // Known to the session: nothing is asked; an open table stays usable
  // when the password is removed.
  TDataFile second;
  second.SetFileName(path);
  second.SetPasswordCallback([] {
    ADD_FAILURE() << "asked although known";
    return false;
  });
  second.OpenFile();
  CurrentFileSession()->RemovePassword("Sesame");
  EXPECT_EQ(second.ReadRecordSlots(1, 1, rec.data(), false), 1u);
  EXPECT_STREQ(reinterpret_cast<char*>(&rec[10]), "name1");
}

TEST_F(DataFileTest, HeaderWritesAreNoticedByOtherCursors) {
  const std::string path = folder_.File("t.DAT");
  CreateSmallTable(path, 2);
  TDataFile a, b;
  a.SetFileName(path);
  b.SetFileName(path);
  a.OpenFile();
  b.OpenFile();
  EXPECT_FALSE(b.ChangeTest());
  a.Header().SetLastRowId(40);
  a.WriteHeader();
  EXPECT_TRUE(b.ChangeTest());
  EXPECT_EQ(b.Header().LastRowId(), 40u);
  EXPECT_FALSE(b.ChangeTest());

  // A header rewritten with another layout while open is refused.
  a.Header().SetRecordSize(a.Header().RecordSize() + 1);
  a.WriteHeader();
  EXPECT_EQ(EngineCode([&] { b.ChangeTest(); }), 8961);
}

// Two cursors of one program conflict exactly as two programs do.
TEST_F(DataFileTest, RecordAndTableLocksBetweenTwoCursors) {
  const std::string path = folder_.File("t.DAT");
  CreateSmallTable(path, 8);
  TDataFile a, b;
  for (TDataFile* f : {&a, &b}) {
    f->SetFileName(path);
    f->SetLockRetryCount(0);  // one attempt, no wait
    f->OpenFile();
  }
  a.LockRecord(5);
  a.LockRecord(5);  // already held: one lock
  EXPECT_EQ(a.LockedRecords().size(), 1u);
  EXPECT_EQ(EngineCode([&] { b.LockRecord(5); }), 10258);
  EXPECT_EQ(EngineCode([&] { b.LockTable(); }), 10241);
  b.LockRecord(6);
  EXPECT_EQ(EngineCode([&] { b.LockRecord(); }), 10258);  // no current record
  EXPECT_EQ(EngineCode([&] { b.UnlockRecord(); }), 10242);

  a.UnlockRecord(5);  // one unlock releases it
  b.LockRecord(5);
  b.UnlockAllRecords();
  EXPECT_TRUE(b.LockedRecords().empty());
  b.UnlockRecord(7);  // not locked here: nothing

  a.LockTable();
  EXPECT_EQ(EngineCode([&] { b.LockRecord(1); }), 10258);
  a.LockRecord(3);  // under the table lock: nothing to lock
  EXPECT_TRUE(a.LockedRecords().empty());
  a.CloseFile();    // closing releases the table lock
  b.LockRecord(1);
  EXPECT_EQ(b.LockedRecords().size(), 1u);
}

// In-memory tables keep the same bytes and the same locks between cursors.
TEST_F(DataFileTest, InMemoryTablesOpenAndLockLikeDiskTables) {
  CreateSmallTable("mem.DAT", 3, true, "pw", true);
  CurrentFileSession()->AddPassword("pw");
  TDataFile a, b;
  for (TDataFile* f : {&a, &b}) {
    f->SetInMemory(true);
    f->SetFileName("mem.DAT");
    f->SetLockRetryCount(0);
    f->OpenFile();
  }
  EXPECT_EQ(a.RecordSlots(), 3u);
  std::vector<uint8_t> rec(a.RecordSize());
  ASSERT_EQ(b.ReadRecordSlots(3, 1, rec.data(), false), 1u);
  EXPECT_STREQ(reinterpret_cast<char*>(&rec[10]), "name3");
  a.LockRecord(2);
  EXPECT_EQ(EngineCode([&] { b.LockRecord(2); }), 10258);
  EXPECT_EQ(EngineCode([&] { b.LockTable(); }), 10241);
  a.UnlockAllRecords();
  b.LockTable();
}

TEST_F(DataFileTest, ExclusiveTablesLockNothing) {
  const std::string path = folder_.File("t.DAT");
  CreateSmallTable(path, 2);
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  file.OpenFile();
  file.LockRecord(1);
  file.LockTable();
  EXPECT_TRUE(file.LockedRecords().empty());
  EXPECT_FALSE(file.TableLocked());
  EXPECT_EQ(EngineCode([&] { file.SetDeleteOnClose(true); }), 10031);
}

// The fuzz target's seed files are written by a separate generator from the
// layout alone; the engine must take them as they are.
TEST_F(DataFileTest, IndependentlyWrittenFilesOpen) {
  const std::string corpus = std::string(QN_TEST_SOURCE_DIR) + "/fuzz/corpus/fuzz_datafile_open/";
  struct Case {
    const char* file;
    std::string password;
    int code;
    int fields;
    uint32_t slots;
  } cases[] = {{"small", "", 0, 3, 2}, {"every_type", "", 0, 16, 0}, {"encrypted", "", 10498, 0, 0},
               {"encrypted", "pw", 0, 1, 1}};
  for (const Case& c : cases) {
    // A table is its data file with an index file beside it: the engine
    // makes the index file, the copy replaces the data file.
    const bool encrypted = std::string(c.file) == "encrypted";
    CreateSmallTable(folder_.File("copy.DAT"), 0, encrypted, encrypted ? "pw" : "");
    if (!encrypted) {
      // An empty blob file: version 3, no free chain, blocks appended at 512.
      std::vector<uint8_t> blob(512, 0);
      blob[8] = 3;
      blob[14] = 2;
      WriteWholeFile(folder_.File("copy.BLB"), blob);
    }
    std::filesystem::copy_file(corpus + c.file, folder_.File("copy.DAT"),
                               std::filesystem::copy_options::overwrite_existing);
    CurrentFileSession()->RemoveAllPasswords();
    CurrentFileSession()->AddPassword(c.password);
    TDataFile file;
    file.SetFileName(folder_.File("copy.DAT"));
    EXPECT_EQ(EngineCode([&] { file.OpenFile(); }), c.code) << c.file;
    if (c.code != 0) continue;
    EXPECT_EQ(file.StoredFieldCount(), c.fields) << c.file;
    EXPECT_EQ(file.RecordSlots(), c.slots) << c.file;
  }
}

namespace {

// An index or blob file reduced to its locks, giving up after a few
// attempts so that a refusal is quick.
class LockOnlyFile : public TFileHandler {
 public:
  explicit LockOnlyFile(const std::string& path, int attempts = 3) : attempts_(attempts) {
    if (!std::filesystem::exists(path)) WriteWholeFile(path, {0});
    SetFileName(path);
    OpenFile();
  }
  bool LockUserSlot() { return ::LockUserSlot(*this, state_, attempts_); }
  bool UnlockUserSlot() { return ::UnlockUserSlot(*this, state_); }
  bool LockRange() { return ::LockRange(*this, state_, attempts_); }
  bool UnlockRange() { return ::UnlockRange(*this, state_); }

 private:
  int attempts_;
  TSharedLockState state_;
};

}  // namespace

// Readers hold user slots of the index and blob files, a writer their range
// locks: readers share, a writer excludes readers and the other way round.
TEST_F(DataFileTest, ReadersAndWritersThroughTheIndexAndBlobFiles) {
  const std::string path = folder_.File("t.DAT");
  CreateSmallTable(path, 2);
  TDataFile a, b;
  LockOnlyFile aIndex(folder_.File("t.IDX")), aBlob(folder_.File("t.BLB"));
  LockOnlyFile bIndex(folder_.File("t.IDX")), bBlob(folder_.File("t.BLB"));
  a.SetFileName(path);
  b.SetFileName(path);
  a.OpenFile();
  b.OpenFile();
  a.SetLockCompanions(LockCompanionOf(aIndex), LockCompanionOf(aBlob));
  b.SetLockCompanions(LockCompanionOf(bIndex), LockCompanionOf(bBlob));

  EXPECT_FALSE(a.LockForOperation());
  EXPECT_FALSE(b.LockForReading());  // two readers
  EXPECT_EQ(EngineCode([&] { b.LockForWriting(); }), 10249);
  b.UnlockForReading();
  EXPECT_EQ(EngineCode([&] { b.LockForWriting(); }), 10249);  // a still reads
  a.UnlockForOperation();
  EXPECT_FALSE(b.LockForWriting());
  EXPECT_EQ(EngineCode([&] { a.LockForOperation(); }), 10249);
  EXPECT_EQ(EngineCode([&] { a.LockForReading(); }), 10249);
  b.Header().SetLastRowId(9);
  b.WriteHeader();
  b.UnlockForWriting();
  EXPECT_TRUE(a.LockForOperation());  // the change is noticed
  EXPECT_EQ(a.Header().LastRowId(), 9u);
  a.UnlockForOperation();
  a.CloseFile();
  b.CloseFile();
}

// A writer waits while another cursor is in the middle of a read and goes
// on once that read ends.
TEST_F(DataFileTest, WriterWaitsForTheReaderToFinish) {
  const std::string path = folder_.File("t.DAT");
  CreateSmallTable(path, 2);
  TDataFile reader, writer;
  LockOnlyFile readerIndex(folder_.File("t.IDX"), kPrimitiveLockAttempts);
  LockOnlyFile writerIndex(folder_.File("t.IDX"), kPrimitiveLockAttempts);
  reader.SetFileName(path);
  writer.SetFileName(path);
  reader.OpenFile();
  writer.OpenFile();
  reader.SetLockCompanions(LockCompanionOf(readerIndex), {});
  writer.SetLockCompanions(LockCompanionOf(writerIndex), {});

  reader.LockForOperation();
  std::atomic<bool> readEnded{false};
  bool lockedAfterRead = false;
  int code = -1;
  std::thread writing([&] {
    code = EngineCode([&] {
      writer.LockForWriting();
      lockedAfterRead = readEnded.load();
      writer.UnlockForWriting();
    });
  });
  Sleep(20);  // gives the writer time to start waiting; the outcome does not depend on it
  readEnded = true;
  reader.UnlockForOperation();
  writing.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(lockedAfterRead);
}

TEST_F(DataFileTest, CachedRecordsLoadAndStoreTheirStoredForm) {
  const std::string path = folder_.File("t.DAT");
  CreateSmallTable(path, 2, true, "pw");
  CurrentFileSession()->AddPassword("pw");
  TDataFile file;
  file.SetFileName(path);
  file.OpenFile();

  // The raw slot as it lies on disk (scrambled), loaded into a record.
  std::vector<uint8_t> raw = ReadWholeFile(path);
  const uint8_t* slot2 = &raw[file.Header().SlotPosition(2)];
  TRecord record(&file, file.RecordSize());
  record.SetRecordNumber(2);
  record.LoadFrom(slot2);
  EXPECT_FALSE(record.Deleted());
  EXPECT_EQ(record.RowId(), 2u);
  EXPECT_EQ(le::Get32(record.Buffer() + 1), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(record.Buffer() + 10), "name2");
  std::vector<uint8_t> back(file.RecordSize());
  record.StoreTo(back.data());
  EXPECT_TRUE(std::equal(back.begin(), back.end(), slot2));

  for (int i = 0; i < 64; ++i) record.Pin();
  EXPECT_EQ(EngineCode([&] { record.Pin(); }), 8962);
  EXPECT_EQ(record.PinCount(), 64);
}
