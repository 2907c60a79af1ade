// Table creation: every refused definition with its engine error (and no
// files left behind), the files a good definition makes, and encrypted
// tables that open only with their password.
#include "data_file_test_support.h"

#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "engine/index_file.h"

#include <filesystem>
#include <functional>

namespace {

using TDefinition = TDataFile::TTableDefinition;
using TIndexDef = TDataFile::TIndexDefinition;

// Writes the raw definition block: name length in byte 0, name from byte 1, unique flag in byte
// 35, field numbers from byte 54 in two bytes each. The zeros behind the last number end the list.
// For ("ByName", {2}) bytes 0 and 54 become 6 and 2. A name has to end before byte 35.
TIndexDef IndexDef(const std::string& name, std::vector<uint16_t> fields, bool unique = false) {
  TIndexDef d{};
  d[0] = static_cast<uint8_t>(name.size());
  std::memcpy(&d[1], name.data(), name.size());
  d[35] = unique ? 1 : 0;
  for (size_t i = 0; i < fields.size(); ++i) le::Put16(&d[54 + 2 * i], fields[i]);
  return d;
}

// Id (auto-increment), Name String(20), Born Date, Notes Blob; primary on
// Id, a non-unique secondary on Name.
TDefinition ContactsDefinition() {
  TDefinition d;
  d.Fields = {MakeField(1, "Id", fldInteger, 0, fldstAutoInc), MakeField(2, "Name", fldString, 20),
              MakeField(3, "Born", fldDate), MakeField(4, "Notes", fldBlob, 0, fldstMemo)};
  d.PrimaryIndex = IndexDef("", {1});
  d.SecondaryIndexes = {IndexDef("ByName", {2})};
  return d;
}

class DataFileCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    CurrentFileSession()->RemoveAllPasswords();
  }
  std::string Table() const { return folder_.File("people"); }
  bool AnyFileLeft() const {
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
      if (std::filesystem::exists(Table() + ext)) return true;
    }
    return false;
  }
  // Returns the engine's error code, 0 on success. The defaults meet CreateTable's demands for
  // exclusive, writable access, and the local TDataFile is gone before the caller opens the table.
  int Create(const TDefinition& d, bool exclusive = true, bool readOnly = false) {
    TDataFile file;
    file.SetFileName(Table());
    file.SetExclusive(exclusive);
    file.SetReadOnly(readOnly);
    return EngineCode([&] { file.CreateTable(d); });
  }
  TempFolder folder_;
};

}  // namespace

// Every case alters a fresh copy of a definition that would be accepted, so changes do not add up
// from case to case. Files are looked for before and after, since a refusal can come once creation
// has begun.
TEST_F(DataFileCreateTest, EachRefusedDefinitionGivesItsErrorAndLeavesNoFiles) {
  struct Case {
    const char* what;
    std::function<void(TDefinition&)> change;
    int code;
  };
  // Replaces the fields with n alike and drops the indexes, which would otherwise point at fields
  // of another type or number and raise their own errors. 261 Strings of 250 need 9 + 261 * 252 =
  // 65,781 bytes, just over the limit of 65,535; 260 would need 65,529.
  auto manyFields = [](TDefinition& d, int n, uint8_t type, uint8_t size) {
    d.Fields.clear();
    for (int i = 1; i <= n; ++i) d.Fields.push_back(MakeField(i, "F" + std::to_string(i), type, size));
    d.PrimaryIndex = {};
    d.SecondaryIndexes.clear();
  };
  const Case cases[] = {
      {"blank password", [](TDefinition& d) { d.Encrypted = true, d.Password = "   "; }, 10015},
      {"16-character password", [](TDefinition& d) { d.Encrypted = true, d.Password = "0123456789abcdef"; }, 10015},
      {"unknown locale", [](TDefinition& d) { d.Locale = 0x7777; }, 15878},
      {"no fields", [&](TDefinition& d) { manyFields(d, 0, fldInteger, 0); }, 9492},
      {"1025 fields", [&](TDefinition& d) { manyFields(d, 1025, fldSmallInt, 0); }, 9492},
      {"33 secondary indexes",
       [](TDefinition& d) {
         d.SecondaryIndexes.clear();
         for (int i = 0; i < 33; ++i) d.SecondaryIndexes.push_back(IndexDef("I" + std::to_string(i), {2}));
       },
       9487},
      {"blob block size 63", [](TDefinition& d) { d.BlobBlockSize = 63; }, 9498},
      {"name starting with a digit", [](TDefinition& d) { d.Fields[1].SetFieldName("9Lives"); }, 10038},
      {"empty name", [](TDefinition& d) { d.Fields[1].SetFieldName("  "); }, 10038},
      {"names equal but for case", [](TDefinition& d) { d.Fields[2].SetFieldName("NAME"); }, 10038},
      {"field number used twice", [](TDefinition& d) { d.Fields[2].SetFieldNumber(2); }, 10000},
      {"type 0", [](TDefinition& d) { d.Fields[2].SetFieldType(0); }, 10000},
      {"String of 251", [](TDefinition& d) { d.Fields[1].SetDeclaredSize(251); }, 10000},
      // A String of size 0 would drop every value written to it.
      {"String of 0", [](TDefinition& d) { d.Fields[1].SetDeclaredSize(0); }, 10000},
      {"Bytes of 0", [](TDefinition& d) { d.Fields.push_back(MakeField(5, "Raw", fldBytes, 0)); }, 10000},
      {"VarBytes of 0", [](TDefinition& d) { d.Fields.push_back(MakeField(5, "Raw", fldVarBytes, 0)); }, 10000},
      {"BCD scale 5", [](TDefinition& d) { d.Fields.push_back(MakeField(5, "Amount", fldBCD, 0, 0, 5)); }, 10000},
      {"Date default that is no date", [](TDefinition& d) { d.Fields[2].SetDefaultValue("someday"); }, 10006},
      {"Integer minimum with letters",
       [](TDefinition& d) {
         d.Fields.push_back(MakeField(5, "Count", fldInteger));
         // The pushed field is the fifth, hence index 4. The limit text is parsed when the table
         // is created, not when a record is posted.
         d.Fields[4].SetMinValue("ten");
       },
       10006},
      {"secondary over field 9", [](TDefinition& d) { d.SecondaryIndexes[0] = IndexDef("ByNine", {2, 9}); }, 10023},
      {"primary over field 9 when fields are required",
       [](TDefinition& d) {
         // By default an unknown field merely ends the primary index, as a later test shows; with
         // PrimaryMayBeEmpty false the same definition is an error.
         d.PrimaryIndex = IndexDef("", {9});
         d.PrimaryMayBeEmpty = false;
       },
       10023},
      {"secondary without fields", [](TDefinition& d) { d.SecondaryIndexes[0] = IndexDef("Empty", {}); }, 10026},
      {"primary without fields when fields are required",
       [](TDefinition& d) {
         d.PrimaryIndex = {};
         d.PrimaryMayBeEmpty = false;
       },
       10026},
      {"key longer than 1036",
       [&](TDefinition& d) {
         // Each String(250) adds 252 bytes to the key, so five make 1260; four would make 1008 and
         // fit.
         manyFields(d, 5, fldString, 250);
         d.PrimaryIndex = IndexDef("", {1, 2, 3, 4, 5});
       },
       10026},
      {"secondary name starting with a digit", [](TDefinition& d) { d.SecondaryIndexes[0][1] = '1'; }, 10022},
      {"secondary names equal but for case",
       [](TDefinition& d) { d.SecondaryIndexes.push_back(IndexDef("BYNAME", {3})); }, 10027},
      {"33 Blob fields", [&](TDefinition& d) { manyFields(d, 33, fldBlob, 0); }, 9498},
      {"record above 65535 bytes", [&](TDefinition& d) { manyFields(d, 261, fldString, 250); }, 9477},
      {"Blob in the primary index", [](TDefinition& d) { d.PrimaryIndex = IndexDef("", {4}); }, 12292},
      {"31 secondary indexes",
       [](TDefinition& d) {
         d.SecondaryIndexes.clear();
         for (int i = 0; i < 31; ++i) d.SecondaryIndexes.push_back(IndexDef("I" + std::to_string(i), {2}));
       },
       9487},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A leftover from an earlier case would be blamed on the next one, so this check stops the
    // test.
    ASSERT_FALSE(AnyFileLeft());
    TDefinition d = ContactsDefinition();
    c.change(d);
    EXPECT_EQ(Create(d), c.code);
    EXPECT_FALSE(AnyFileLeft());
  }
  // The definition is good here; it is the way of opening that is refused, shared with 10253 and
  // read-only with 11013.
  EXPECT_EQ(Create(ContactsDefinition(), false), 10253);
  EXPECT_EQ(Create(ContactsDefinition(), true, true), 11013);
  EXPECT_FALSE(AnyFileLeft());
}

TEST_F(DataFileCreateTest, ErrorsNameTheFieldAndTheIndex) {
  TDefinition d = ContactsDefinition();
  d.SecondaryIndexes[0] = IndexDef("ByNine", {9});
  EXPECT_EQ(Create(d), 10023);
  // Field 9 has no name to report, so the session gets its number as text.
  EXPECT_EQ(CurrentFileSession()->FieldName, "9");
  EXPECT_EQ(CurrentFileSession()->IndexName, "ByNine");

  d = ContactsDefinition();
  // The surrounding blanks are stripped before names are compared without regard to case, so this
  // collides with "Name" and is reported without its blanks.
  d.Fields[2].SetFieldName(" name ");
  EXPECT_EQ(Create(d), 10038);
  EXPECT_EQ(CurrentFileSession()->FieldName, "name");
}

TEST_F(DataFileCreateTest, CreatedTableHasItsLayoutAndIndexes) {
  TDefinition d = ContactsDefinition();
  d.Fields[1].SetDeclaredSize(250);  // the longest String is accepted
  d.Fields[1].SetFieldName("  Name  ");
  d.Fields[2].SetDeclaredSize(7);    // types without a declared size lose it
  d.Fields[2].SetScale(2);
  d.SecondaryIndexes.push_back(IndexDef(" ByBorn ", {3, 2}, true));
  d.Description = "People";
  d.BlobBlockSize = 1024;
  d.Locale = 0x0407;
  ASSERT_EQ(Create(d), 0);

  TDataFile file;
  file.SetFileName(Table());
  file.OpenFile();
  // The Integer Id takes no room of its own: as the auto-increment field it lies at offset 5,
  // inside the 9-byte record header. The remainder is Name with 252 bytes and Born and Notes with
  // 5 each, 271 in all.
  EXPECT_EQ(file.Header().RecordSize(), 9 + 252 + 5 + 5);
  EXPECT_EQ(file.Header().BlobFieldCount(), 1);
  EXPECT_EQ(file.Header().BlobBlockSize(), 1024);
  EXPECT_EQ(file.Header().Locale(), 0x0407);
  EXPECT_EQ(file.Header().NextNewRecord(), 1u);
  EXPECT_EQ(StoredDescription(file.Header()), "People");
  EXPECT_EQ(file.StoredDescriptor(2).FieldName(), "Name");
  EXPECT_EQ(file.StoredDescriptor(3).DeclaredSize(), 0);
  EXPECT_EQ(file.StoredDescriptor(3).Scale(), 0);
  EXPECT_EQ(file.StoredDescriptor(1).Offset(), 5);
  EXPECT_EQ(file.StoredDescriptor(4).Offset(), 9 + 252 + 5);
  file.CloseFile();

  std::vector<uint8_t> idx = ReadWholeFile(Table() + ".IDX");
  ASSERT_GE(idx.size(), 4096u);
  // Descriptors of 120 bytes follow one another from byte 14, the primary index in slot 0 and the
  // secondary ones in definition order; slot 1 starts at 134.
  auto slot = [&](int n) { return TIndexDescriptor::Decode(&idx[14 + 120 * n]); };
  EXPECT_EQ(idx[13], 2);                    // two secondary indexes
  EXPECT_EQ(slot(0).KeyLength, 4 + 1);
  EXPECT_EQ(slot(0).FieldCount, 1);
  EXPECT_EQ(slot(1).Name, "ByName");
  EXPECT_EQ(slot(1).KeyLength, 252 + 4);    // non-unique: the row id follows
  EXPECT_EQ(slot(2).Name, "ByBorn");
  // Unique, so no row id is added: 5 bytes for Born and 252 for Name make 257.
  EXPECT_EQ(slot(2).KeyLength, 5 + 252);
  EXPECT_EQ(slot(2).FieldCount, 2);
  EXPECT_TRUE(std::filesystem::exists(Table() + ".BLB"));
}

TEST_F(DataFileCreateTest, PrimaryMayEndAtAnUnknownFieldWhenAllowed) {
  TDefinition d = ContactsDefinition();
  // Field 9 cuts the index off, and field 3 behind it is lost too though it exists, which leaves
  // Name alone.
  d.PrimaryIndex = IndexDef("", {2, 9, 3});
  ASSERT_EQ(Create(d), 0);
  std::vector<uint8_t> idx = ReadWholeFile(Table() + ".IDX");
  TIndexDescriptor primary = TIndexDescriptor::Decode(&idx[14]);
  EXPECT_EQ(primary.FieldCount, 1);
  EXPECT_EQ(primary.KeyLength, 21 + 1);

  // With its first field unknown, the index has no field left. This creation also replaces the
  // table made above under the same name.
  d.PrimaryIndex = IndexDef("", {9});
  ASSERT_EQ(Create(d), 0);
  idx = ReadWholeFile(Table() + ".IDX");
  EXPECT_EQ(idx[3978], 1);  // a table without primary index
}

TEST_F(DataFileCreateTest, EncryptedTableOpensOnlyWithItsPassword) {
  TDefinition d = ContactsDefinition();
  d.Encrypted = true;
  d.Password = "Secret";
  d.Description = "Private";
  ASSERT_EQ(Create(d), 0);
  // The password served the creation only.
  EXPECT_FALSE(CurrentFileSession()->HasPassword("Secret"));

  TDataFile file;
  file.SetFileName(Table());
  EXPECT_EQ(EngineCode([&] { file.OpenFile(); }), 10498);
  // Passwords are compared with regard to case, so this one does not open the table.
  CurrentFileSession()->AddPassword("secret");
  EXPECT_EQ(EngineCode([&] { file.OpenFile(); }), 10498);
  // The session now holds both spellings; TablePassword reports the one that fitted.
  CurrentFileSession()->AddPassword("Secret");
  ASSERT_EQ(EngineCode([&] { file.OpenFile(); }), 0);
  EXPECT_EQ(file.TablePassword(), "Secret");
  EXPECT_EQ(StoredDescription(file.Header()), "Private");
  EXPECT_EQ(file.StoredDescriptor(2).FieldName(), "Name");
  file.CloseFile();

  // Nothing readable on disk: no name, no password, no index name.
  for (const char* ext : {".DAT", ".IDX"}) {
    std::vector<uint8_t> bytes = ReadWholeFile(Table() + ext);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("Secret"), std::string::npos) << ext;
    EXPECT_EQ(text.find("Name"), std::string::npos) << ext;
  }
}

// CreateTable adds the password to the session for the time it works and must take away what it
// added itself, not one that was there before.
TEST_F(DataFileCreateTest, EncryptedCreationKeepsAPasswordTheSessionKnew) {
  CurrentFileSession()->AddPassword("Known");
  TDefinition d = ContactsDefinition();
  d.Encrypted = true;
  d.Password = "Known";
  ASSERT_EQ(Create(d), 0);
  EXPECT_TRUE(CurrentFileSession()->HasPassword("Known"));
  // And a failed creation takes its temporary password away too.
  CurrentFileSession()->RemoveAllPasswords();
  d.PrimaryIndex = IndexDef("", {4});
  EXPECT_EQ(Create(d), 12292);
  EXPECT_FALSE(CurrentFileSession()->HasPassword("Known"));
}

// Offsets beyond 32,767 (a record of up to 65,535 bytes) are offsets, not
// negative numbers.
TEST_F(DataFileCreateTest, RecordsLongerThan32767BytesKeepTheirLastFields) {
  TDefinition d;
  // 9 + 140 * 252 = 35,289 bytes. Field 131 is the first beyond 32,767, at 9 + 130 * 252 = 32,769,
  // so field 140 is well in the range where a signed 16-bit offset would turn negative.
  for (int i = 1; i <= 140; ++i) d.Fields.push_back(MakeField(i, "F" + std::to_string(i), fldString, 250));
  ASSERT_EQ(Create(d), 0);
  TDataFile file;
  file.SetFileName(Table());
  file.OpenFile();
  EXPECT_EQ(file.RecordSize(), 9 + 140 * 252);
  std::vector<uint8_t> buffer(file.RecordBufferSize());
  file.InitRecordBuffer(buffer.data());
  file.SetField(140, buffer.data(), "last");
  file.InsertRecord(buffer.data(), false);
  // Reopening makes the value come from the file instead of from a buffer kept by the cursor.
  file.CloseFile();
  file.OpenFile();
  ASSERT_TRUE(file.GoToRecord(1));
  char value[251] = {};
  EXPECT_FALSE(file.GetField(140, file.CurrentRecord()->Buffer(), value));
  EXPECT_STREQ(value, "last");
  // The neighbour must still be null: a value written at a wrong offset could land in it.
  EXPECT_TRUE(file.GetField(139, file.CurrentRecord()->Buffer(), value));
}

TEST_F(DataFileCreateTest, InMemoryTablesLiveInTheSession) {
  TDataFile file;
  file.SetInMemory(true);
  file.SetFileName("mem-people");
  file.SetExclusive(true);
  TDefinition d = ContactsDefinition();
  d.PrimaryIndex = IndexDef("", {4});  // refused after the files were begun
  EXPECT_EQ(EngineCode([&] { file.CreateTable(d); }), 12292);
  // The refused creation must also leave nothing in the session, so opening the name fails with
  // 11010.
  EXPECT_EQ(EngineCode([&] { file.OpenFile(); }), 11010);
  file.CreateTable(ContactsDefinition());
  file.OpenFile();
  std::vector<uint8_t> buffer(file.RecordBufferSize());
  file.InitRecordBuffer(buffer.data());
  file.SetField(2, buffer.data(), "Ann");
  file.InsertRecord(buffer.data(), false);
  EXPECT_EQ(file.IndexFile()->RecordCount(), 1u);
  file.CloseFile();
  file.DeleteTable();
  EXPECT_FALSE(AnyFileLeft());
}
