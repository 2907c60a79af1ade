// Records of one program: inserts, updates and deletes with their keys in
// every index and their memos in the blob file, deleted slots reused, and
// refused or failed changes that leave the three files as they were.
#include "data_file_records_test_support.h"

#include "engine/file_session.h"

#include <algorithm>
#include <functional>
#include <set>

namespace {

class DataFileRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    CurrentFileSession()->RemoveAllPasswords();
  }
  std::string Path() const { return folder_.File("people.DAT"); }
  void Open(TDataFile& file, bool exclusive = false) {
    file.SetFileName(Path());
    file.SetExclusive(exclusive);
    file.SetLockRetryCount(0);
    file.OpenFile();
  }
  TempFolder folder_;
};

// Rewrites record n from the person (its memo replaced when the person has one).
int UpdatePerson(TDataFile& file, uint32_t n, const TPerson& p) {
  if (!file.GoToRecord(n)) return -1;
  std::vector<uint8_t> buffer(file.CurrentRecord()->Buffer(),
                              file.CurrentRecord()->Buffer() + file.RecordBufferSize());
  file.SetField(kName, buffer.data(), p.Name.c_str());
  file.SetField(kAge, buffer.data(), &p.Age);
  if (file.WorkingFieldCount() >= kNotes) {
    EXPECT_EQ(file.OpenBlob(buffer.data(), kNotes), 0);
    file.TruncateBlob(buffer.data(), kNotes, 0);
    file.WriteBlob(buffer.data(), kNotes, 0, static_cast<uint32_t>(p.Notes.size()), p.Notes.data());
  }
  int code = EngineCode([&] { file.UpdateRecord(buffer.data(), true, true); });
  file.CloseAllBlobs();
  return code;
}

int DeletePerson(TDataFile& file, uint32_t n) {
  if (!file.GoToRecord(n)) return -1;
  return EngineCode([&] { file.DeleteRecord(true); });
}

std::vector<std::string> SortedNames(const std::map<uint32_t, TPerson>& people) {
  std::vector<std::string> names;
  for (const auto& [n, p] : people) names.push_back(p.Name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Inserts, updates (keys and memos changing) and deletes, checked against a
// model after each phase and again after the table is closed and opened.
TEST_F(DataFileRecordsTest, ChangesKeepEveryIndexAndMemoInStep) {
  struct Mode {
    const char* what;
    bool exclusive;
    TPeopleOptions options;
  } modes[] = {
      {"shared", false, {}},
      {"exclusive", true, {}},
      {"without primary index", false, {.Primary = false}},
      {"encrypted", false, {.Encrypted = true}},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.what);
    std::filesystem::remove(Path());
    CreatePeopleTable(Path(), mode.options);
    std::map<uint32_t, TPerson> model;
    {
      TDataFile file;
      Open(file, mode.exclusive);
      for (int i = 0; i < 40; ++i) {
        TPerson p{"P" + std::to_string(100 + i), i % 7, std::string(static_cast<size_t>(i * 13 % 200), char('a' + i % 26))};
        uint32_t n = InsertPerson(file, p);
        ASSERT_NE(n, 0u);
        EXPECT_EQ(le::Get32(file.CurrentRecord()->Buffer() + 5), static_cast<uint32_t>(i + 1)) << "row id";
        model[n] = p;
      }
      for (uint32_t n = 2; n <= 40; n += 4) {
        TPerson p{"Q" + std::to_string(n), static_cast<int32_t>(n), std::string(n * 7, 'q')};
        ASSERT_EQ(UpdatePerson(file, n, p), 0);
        model[n] = p;
      }
      for (uint32_t n = 1; n <= 40; n += 4) {
        ASSERT_EQ(DeletePerson(file, n), 0);
        model.erase(n);
      }
      EXPECT_EQ(ActiveRecords(file), model);
      EXPECT_EQ(TableProblems(file), std::vector<std::string>{});
      EXPECT_EQ(NamesInOrder(file, "Name"), SortedNames(model));
    }
    TDataFile file;
    Open(file);
    EXPECT_EQ(ActiveRecords(file), model);
    EXPECT_EQ(TableProblems(file), std::vector<std::string>{});
    EXPECT_EQ(NamesInOrder(file, "Name"), SortedNames(model));
  }
}

// With a primary index the most recently deleted slot is taken first; the
// chain then gives the earlier one, and only then does the file grow.
// Without one, deleted slots stay deleted.
TEST_F(DataFileRecordsTest, DeletedSlotsAreReusedLatestFirst) {
  struct Case {
    bool primary;
    std::vector<uint32_t> slots;  // of the three inserts after deleting 7 and 3
  } cases[] = {{true, {3, 7, 9}}, {false, {9, 10, 11}}};
  for (const Case& c : cases) {
    std::filesystem::remove(Path());
    CreatePeopleTable(Path(), {.Primary = c.primary, .Memo = false});
    TDataFile file;
    Open(file);
    for (int i = 1; i <= 8; ++i) InsertPerson(file, {"N" + std::to_string(i), i, ""});
    ASSERT_EQ(DeletePerson(file, 7), 0);
    ASSERT_EQ(DeletePerson(file, 3), 0);
    std::vector<uint32_t> slots;
    for (int i = 9; i <= 11; ++i) slots.push_back(InsertPerson(file, {"N" + std::to_string(i), i, ""}));
    EXPECT_EQ(slots, c.slots) << (c.primary ? "primary" : "no primary");
    EXPECT_EQ(TableProblems(file), std::vector<std::string>{});
  }
}

// The record numbers a cursor walks, in order, and those of a model.
std::set<uint32_t> CursorRecords(TDataFile& file) {
  TDataFile::TOperationScope scope(file);
  TIndexFile& index = *file.IndexFile();
  std::set<uint32_t> numbers;
  for (index.First(); !index.AtEnd() && index.CurrentRecord() != 0; index.MoveBy(1))
    numbers.insert(index.CurrentRecord());
  EXPECT_EQ(index.ViewCount(), static_cast<int32_t>(numbers.size()));
  return numbers;
}

std::set<uint32_t> Numbers(const std::map<uint32_t, TPerson>& model) {
  std::set<uint32_t> numbers;
  for (const auto& entry : model) numbers.insert(entry.first);
  return numbers;
}

// Opening a table learns which slots are deleted: without a primary index
// from the slots themselves, read only once a slot was ever deleted; a table
// never deleted from shows every record without reading them.
TEST_F(DataFileRecordsTest, AReopenedTableShowsItsActiveRecords) {
  for (bool primary : {false, true}) {
    SCOPED_TRACE(primary ? "primary" : "no primary");
    std::filesystem::remove(Path());
    CreatePeopleTable(Path(), {.Primary = primary, .Memo = false});
    std::map<uint32_t, TPerson> model;
    {
      TDataFile file;
      Open(file);
      for (int i = 1; i <= 20; ++i) {
        TPerson p{"N" + std::to_string(i), i, ""};
        model[InsertPerson(file, p)] = p;
      }
    }
    for (uint32_t deleted : {0u, 7u, 1u, 20u}) {
      TDataFile file;
      Open(file);
      EXPECT_EQ(CursorRecords(file), Numbers(model)) << "before deleting " << deleted;
      if (deleted == 0) continue;
      ASSERT_EQ(DeletePerson(file, deleted), 0);
      model.erase(deleted);
    }
    TDataFile file;
    Open(file);
    EXPECT_EQ(CursorRecords(file), Numbers(model));
  }
}

// A refused change (duplicate key, record in use elsewhere, a lost current
// record) leaves every byte of the three files as it was, and the table
// goes on working.
TEST_F(DataFileRecordsTest, RefusedChangesLeaveTheFilesAsTheyWere) {
  CreatePeopleTable(Path());
  TDataFile file, other;
  Open(file);
  Open(other);
  for (int i = 1; i <= 6; ++i) InsertPerson(file, {"Name" + std::to_string(i), i, std::string(100, 'x')});
  ASSERT_EQ(DeletePerson(file, 4), 0);
  // Locks of the other cursor are taken as a cursor operation takes them.
  auto lockElsewhere = [&](uint32_t n) {
    TDataFile::TOperationScope operation(other);
    other.LockRecord(n);
  };
  std::vector<uint8_t> buffer;
  struct Case {
    const char* what;
    int code;
    std::function<void()> prepare;
    std::function<int()> change;
  } cases[] = {
      {"insert of a duplicate name (any case)", 9729, [] {},
       [&] {
         int code = 0;
         InsertPerson(file, {"NAME2", 9, "memo"}, &code);
         return code;
       }},
      {"update onto another record's name", 9729, [] {},
       [&] { return UpdatePerson(file, 5, {"name1", 5, "new memo"}); }},
      {"insert into a slot another cursor has locked", 10258, [&] { lockElsewhere(4); },
       [&] {
         int code = 0;
         InsertPerson(file, {"Fresh", 1, ""}, &code);
         return code;
       }},
      {"delete of a record another cursor has locked", 10258, [&] { lockElsewhere(2); },
       [&] { return DeletePerson(file, 2); }},
      {"update of a record another cursor deleted", 8710,
       [&] {
         other.UnlockAllRecords();
         EXPECT_TRUE(file.GoToRecord(6));
         buffer.assign(file.CurrentRecord()->Buffer(), file.CurrentRecord()->Buffer() + file.RecordBufferSize());
         EXPECT_EQ(DeletePerson(other, 6), 0);
       },
       [&] { return EngineCode([&] { file.UpdateRecord(buffer.data(), true, true); }); }},
  };
  for (const Case& c : cases) {
    c.prepare();
    TTableImage before = ImageOf(Path());
    EXPECT_EQ(c.change(), c.code) << c.what;
    EXPECT_EQ(ImageOf(Path()), before) << c.what;
    EXPECT_EQ(TableProblems(file), std::vector<std::string>{}) << c.what;
  }
  other.UnlockAllRecords();
  EXPECT_NE(InsertPerson(file, {"Fresh", 1, ""}), 0u);
  EXPECT_EQ(ActiveRecords(other).size(), 5u);  // six made, 4 and 6 deleted, Fresh added
}

// Memos live in block chains owned by their record: an update rewrites the
// chain, a delete frees it, and the next memo takes the freed blocks
// instead of growing the file.
TEST_F(DataFileRecordsTest, MemosFollowTheirRecords) {
  CreatePeopleTable(Path());
  const std::string blobPath = folder_.File("people.BLB");
  TDataFile file;
  Open(file);
  std::string longText(1000, 'L');
  for (size_t i = 0; i < longText.size(); ++i) longText[i] = static_cast<char>('a' + i * 7 % 26);
  uint32_t a = InsertPerson(file, {"A", 1, longText});
  uint32_t b = InsertPerson(file, {"B", 2, "short"});
  ASSERT_EQ(UpdatePerson(file, b, {"B", 2, longText + longText}), 0);
  const auto grown = ReadWholeFile(blobPath).size();
  ASSERT_EQ(DeletePerson(file, a), 0);
  InsertPerson(file, {"C", 3, longText});
  EXPECT_EQ(ReadWholeFile(blobPath).size(), grown) << "the freed chain is taken again";
  file.CloseFile();

  Open(file);
  auto people = ActiveRecords(file);
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[b].Notes, longText + longText);
  EXPECT_EQ(people[a].Notes, longText) << "C took A's slot";
  EXPECT_EQ(people[a].Name, "C");
}

// A record whose memo chain is damaged can still be deleted: the chain is
// left where it is and the field cleared, and the table stays sound.
TEST_F(DataFileRecordsTest, DamagedMemoDoesNotKeepARecordFromBeingDeleted) {
  CreatePeopleTable(Path());
  uint32_t damaged = 0;
  {
    TDataFile file;
    Open(file);
    InsertPerson(file, {"Keep", 1, "kept memo"});
    damaged = InsertPerson(file, {"Gone", 2, std::string(300, 'g')});
  }
  // The second block of the second chain points back at a block that is not
  // its predecessor. Blocks are 64 bytes after a 512-byte header; the first
  // chain takes one block, the second starts at block 1.
  std::vector<uint8_t> blob = ReadWholeFile(folder_.File("people.BLB"));
  const size_t second = 512 + 2 * 64;
  ASSERT_GT(blob.size(), second + 4);
  blob[second] = 0x80;  // previous: 640, the block itself instead of 576
  WriteWholeFile(folder_.File("people.BLB"), blob);

  TDataFile file;
  Open(file);
  EXPECT_EQ(EngineCode([&] { ActiveRecords(file); }), 8963);
  EXPECT_EQ(DeletePerson(file, damaged), 0);
  EXPECT_EQ(TableProblems(file), std::vector<std::string>{});
  auto people = ActiveRecords(file);
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people.begin()->second.Notes, "kept memo");
}

namespace {

// A data file whose n-th write (counted from 0) fails as a full disk would.
class TFailingDataFile : public TDataFile {
 public:
  int FailAt = -1;
  int Writes = 0;
  void WriteData(const void* buffer, int32_t count) override {
    if (Writes++ == FailAt) EngineError(qeWriteError, FileName());
    TDataFile::WriteData(buffer, count);
  }
};

}  // namespace

// A write that fails part-way through a change (the record written but not
// the header, or neither) takes the whole change back: the files are byte
// for byte as before, the table stays sound, and the change can be made
// once the disk takes writes again.
TEST_F(DataFileRecordsTest, FailedWritesTakeTheWholeChangeBack) {
  CreatePeopleTable(Path());
  TFailingDataFile file;
  Open(file);
  for (int i = 1; i <= 5; ++i) InsertPerson(file, {"Start" + std::to_string(i), i, "memo"});
  ASSERT_EQ(DeletePerson(file, 2), 0);
  struct Case {
    const char* what;
    std::function<int()> change;
  } cases[] = {
      {"insert into a deleted slot",
       [&] {
         int code = 0;
         InsertPerson(file, {"Reused", 7, std::string(200, 'r')}, &code);
         return code;
       }},
      {"append", [&] {
         int code = 0;
         InsertPerson(file, {"Appended", 8, std::string(200, 'a')}, &code);
         return code;
       }},
      {"update", [&] { return UpdatePerson(file, 3, {"Renamed", 9, "other memo"}); }},
      {"delete", [&] { return DeletePerson(file, 4); }},
  };
  for (const Case& c : cases) {
    int failures = 0;
    for (file.FailAt = 0;; ++file.FailAt) {
      TTableImage before = ImageOf(Path());
      auto people = ActiveRecords(file);
      file.Writes = 0;
      int code = c.change();
      if (code == 0) break;
      ++failures;
      EXPECT_EQ(code, 9218) << c.what << ", write " << file.FailAt;
      EXPECT_EQ(BesideChangeCounter(ImageOf(Path())), BesideChangeCounter(before)) << c.what << ", write " << file.FailAt;
      EXPECT_FALSE(std::filesystem::exists(folder_.File("people.JNL"))) << c.what;
      EXPECT_EQ(ActiveRecords(file), people) << c.what << ", write " << file.FailAt;
      EXPECT_EQ(TableProblems(file), std::vector<std::string>{}) << c.what << ", write " << file.FailAt;
    }
    EXPECT_GT(failures, 0) << c.what;
    file.FailAt = -1;
  }
  EXPECT_EQ(TableProblems(file), std::vector<std::string>{});
}

// An exclusive user writes the records of every other slot in runs that
// take the slots between along, with what the file holds there: its data
// file ends up with the bytes a shared user's record by record writes leave.
TEST_F(DataFileRecordsTest, ExclusiveWritesRunThroughTheSlotsBetween) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    constexpr int kPeople = 100;
    std::vector<std::vector<uint8_t>> slots;
    std::vector<int> writes;
    for (bool exclusive : {false, true}) {
      SCOPED_TRACE(exclusive ? "exclusive" : "shared");
      for (const char* name : {"people.DAT", "people.IDX", "people.BLB"}) std::filesystem::remove(folder_.File(name));
      CreatePeopleTable(Path(), {.Encrypted = encrypted});
      {
        TDataFile file;
        Open(file, true);
        for (int i = 1; i <= kPeople; ++i)
          InsertPerson(file, {"P" + std::to_string(i), i, std::string(size_t(i), 'n')});
      }
      std::map<uint32_t, TPerson> left;
      {
        TFailingDataFile file;
        Open(file, exclusive);
        left = ActiveRecords(file);
        file.Writes = 0;
        for (uint32_t n = 1; n <= kPeople; n += 2) {
          ASSERT_EQ(DeletePerson(file, n), 0);
          left.erase(n);
        }
        file.CloseFile();
        writes.push_back(file.Writes);
      }
      TDataFile file;
      Open(file);
      EXPECT_EQ(ActiveRecords(file), left);
      EXPECT_EQ(TableProblems(file), std::vector<std::string>{});
      const std::vector<uint8_t> data = ReadWholeFile(Path());
      const size_t start = file.Header().SlotPosition(1);
      ASSERT_LE(start, data.size());
      slots.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(start), data.end());
    }
    EXPECT_TRUE(slots[0] == slots[1]);
    EXPECT_LT(writes[1], 5) << "shared " << writes[0] << " writes, exclusive " << writes[1];
  }
}

// Between changes a cursor keeps its journal file open and empty. Another
// program's recovery removes the journal it played back, or sets it aside:
// the cursor's next change must then write its journal where a recovery
// looks for it, not into the file it held. At the end of that change the
// journal under the table's name holds the change whole. The file goes
// when the table closes.
TEST_F(DataFileRecordsTest, ChangesJournalWhereRecoveryLooksAfterTheFileWasRemoved) {
  CreatePeopleTable(Path());
  const std::string journal = folder_.File("people.JNL");
  struct Case {
    const char* what;
    std::function<void()> removeJournal;
  } cases[] = {
      {"removed", [&] { std::filesystem::remove(journal); }},
      {"set aside", [&] { std::filesystem::rename(journal, SetAsideJournalName(journal)); }},
  };
  for (const Case& c : cases) {
    TDataFile file;
    Open(file);
    InsertPerson(file, {std::string("Before, ") + c.what, 1, "memo"});
    ASSERT_TRUE(std::filesystem::exists(journal)) << c.what;
    EXPECT_EQ(std::filesystem::file_size(journal), 0u) << c.what;
    c.removeJournal();
    bool checked = false;
    SetJournalWriteWatch([&](const TJournalWrite& w) {
      // The change's last write, the mark's clearing: its journal is whole.
      if (w.Recovery || w.File != 0 || w.Position != kChangeMarkOffset || w.Bytes == nullptr) return;
      checked = true;
      ASSERT_TRUE(std::filesystem::exists(journal)) << c.what;
      const int64_t sizes[3] = {static_cast<int64_t>(std::filesystem::file_size(Path())),
                                static_cast<int64_t>(std::filesystem::file_size(folder_.File("people.IDX"))),
                                static_cast<int64_t>(std::filesystem::file_size(folder_.File("people.BLB")))};
      EXPECT_TRUE(TTableJournal::Validates(ReadWholeFile(journal), file.TableMark(), sizes)) << c.what;
    });
    InsertPerson(file, {std::string("After, ") + c.what, 2, std::string(300, 'a')});
    SetJournalWriteWatch(nullptr);
    EXPECT_TRUE(checked) << c.what;
    file.CloseFile();
    EXPECT_FALSE(std::filesystem::exists(journal)) << c.what;
    std::filesystem::remove(SetAsideJournalName(journal));
  }
}

// Emptying needs the table to itself; it leaves no record, key or memo
// block behind, and the table fills again from slot 1. Deleting a closed
// table removes all of its files.
TEST_F(DataFileRecordsTest, EmptyAndDeleteTheWholeTable) {
  CreatePeopleTable(Path());
  {
    TDataFile shared;
    Open(shared);
    for (int i = 0; i < 5; ++i) InsertPerson(shared, {"E" + std::to_string(i), i, std::string(300, 'e')});
    EXPECT_EQ(EngineCode([&] { shared.EmptyTable(); }), 10253);
  }
  {
    TDataFile file;
    Open(file, true);
    file.EmptyTable();
    EXPECT_EQ(file.RecordSlots(), 0u);
    EXPECT_TRUE(ActiveRecords(file).empty());
    EXPECT_EQ(InsertPerson(file, {"Again", 1, "memo"}), 1u);
  }
  TDataFile file;
  Open(file);
  auto people = ActiveRecords(file);
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[1], (TPerson{"Again", 1, "memo"}));
  EXPECT_EQ(TableProblems(file), std::vector<std::string>{});
  EXPECT_LT(ReadWholeFile(folder_.File("people.BLB")).size(), 512u + 5 * 64) << "the old memo blocks are gone";
  EXPECT_EQ(EngineCode([&] { file.DeleteTable(); }), 10031);
  file.CloseFile();
  file.DeleteTable();
  for (const char* name : {"people.DAT", "people.IDX", "people.BLB"}) {
    EXPECT_FALSE(std::filesystem::exists(folder_.File(name))) << name;
  }
}
