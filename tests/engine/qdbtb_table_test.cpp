// The table component over real table files: editing, every index, key
// search, ranges, Locate, a master and its detail, and two programs on one
// table.
#include "engine/QdbTb.h"

#include "data_file_test_support.h"

#include "engine/index_file.h"
#include "database_message.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Field numbers count from 1, match those given to MakeField, and stand in key order. The primary
// index is passed an empty name. The result is the encoded form a table definition takes, starting
// from zeroed bytes.
TDataFile::TIndexDefinition IndexDef(const std::string& name, std::vector<uint16_t> fields, bool unique = false,
                                     bool caseInsensitive = false) {
  TIndexDescriptor d;
  d.Name = name;
  d.Unique = unique;
  d.CaseInsensitive = caseInsensitive;
  d.FieldCount = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) d.FieldNumbers[i] = fields[i];
  TDataFile::TIndexDefinition bytes{};
  d.Encode(bytes.data());
  return bytes;
}

// Takes its indexes already encoded by IndexDef. The lock is held for the whole creation because
// the file object works on the session's engine.
void CreateTable(const std::string& path, std::vector<TFieldDescriptor> fields, TDataFile::TIndexDefinition primary,
                 std::vector<TDataFile::TIndexDefinition> secondaries) {
  TQdbSessionLock lock(Session());
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  TDataFile::TTableDefinition def;
  def.Fields = std::move(fields);
  def.PrimaryIndex = primary;
  def.SecondaryIndexes = std::move(secondaries);
  file.CreateTable(def);
}

// Contacts: number, last and first name, city; indexes by name (ignoring
// case) and by city.
void CreateContacts(const std::string& path) {
  // ByName covers LastName and then FirstName, so a last name alone is a leading part of its key
  // and can use the index, while a first name alone cannot.
  CreateTable(path,
              {MakeField(1, "RecordNumber", fldInteger), MakeField(2, "LastName", fldString, 20),
               MakeField(3, "FirstName", fldString, 20), MakeField(4, "City", fldString, 20)},
              IndexDef("", {1}, true),
              {IndexDef("ByName", {2, 3}, false, true), IndexDef("ByCity", {4})});
}

// Notes of a contact: own number, the contact's number, text.
void CreateNotes(const std::string& path) {
  // The RecordNumber index is not unique, so a contact may have several notes. The master and
  // detail test links through it.
  CreateTable(path,
              {MakeField(1, "NoteNumber", fldInteger), MakeField(2, "RecordNumber", fldInteger),
               MakeField(3, "Note", fldString, 40)},
              IndexDef("", {1}, true), {IndexDef("RecordNumber", {2})});
}

// Members stand in the order of the table's columns, as AppendRecord takes its values by position.
struct TContact {
  int32_t Number;
  const char* Last;
  const char* First;
  const char* City;
};
// "Smith" and "smith" differ in case alone, to tell searches that ignore case from those that do
// not. By name the order is 2, 4, 3, 1, 5, since ANNA comes before JOHN; by city it is 2, 3, 4, 1,
// 5, with equal cities in record order.
const std::vector<TContact> kContacts = {
    {1, "Smith", "John", "Paris"}, {2, "Adams", "Ann", "Berlin"}, {3, "smith", "Anna", "Berlin"},
    {4, "Baker", "Bob", "Oslo"},   {5, "Young", "Yan", "Paris"},
};

// Tests begin with the five contacts stored and table_ open in primary key order. The position is
// wherever the last append left it, so a test that cares about the row moves first.
class QdbTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateContacts(Contacts());
    table_.SetTableName(Contacts());
    table_.Open();
    for (const TContact& c : kContacts)
      table_.AppendRecord({Variant(c.Number), Variant(c.Last), Variant(c.First), Variant(c.City)});
  }
  // The table closes before its session, since closing the session stops the engine under it.
  void TearDown() override {
    table_.Close();
    Session().Close();
  }
  std::string Contacts() const { return folder_.File("contacts"); }
  // Moves the dataset it is given and leaves it past the last record. The result shows order,
  // range and filter at once, because it follows whatever the cursor lets through.
  std::vector<int32_t> Walk(TDataSet& data) {
    std::vector<int32_t> numbers;
    for (data.First(); !data.Eof(); data.Next()) numbers.push_back(data.FieldByName("RecordNumber")->AsInteger());
    return numbers;
  }
  int32_t Current() { return table_.FieldByName("RecordNumber")->AsInteger(); }

  TempFolder folder_;
  TQdbTable table_{nullptr};
};

}  // namespace

TEST_F(QdbTableTest, EditsAreStoredInTheTable) {
  EXPECT_EQ(table_.RecordCount(), 5);
  // No database name was set, so the table works through a database without a directory and is
  // found by its full path.
  EXPECT_EQ(table_.Database()->Directory(), "");
  table_.First();
  table_.Edit();
  table_.FieldByName("City")->SetAsString("Rome");
  table_.Post();
  table_.Next();
  // This edit is dropped by Cancel; contact 2 must still be in Berlin after the reopen.
  table_.Edit();
  table_.FieldByName("City")->SetAsString("Lost");
  table_.Cancel();
  table_.Last();
  table_.Delete();
  // A duplicate primary key is refused by the engine and nothing is added.
  table_.Append();
  // Contact 1 exists, so the unique primary index refuses the record at Post, not when the field
  // is set.
  table_.FieldByName("RecordNumber")->SetAsInteger(1);
  try {
    table_.Post();
    FAIL() << "duplicate key posted";
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode, qeDuplicateKey);
  }
  table_.Cancel();

  // Reopening makes the checks read what is in the file instead of records the component still
  // holds.
  table_.Close();
  table_.Open();
  EXPECT_EQ(Walk(table_), (std::vector<int32_t>{1, 2, 3, 4}));
  table_.First();
  EXPECT_EQ(table_.FieldByName("City")->AsString(), "Rome");
  table_.Next();
  EXPECT_EQ(table_.FieldByName("City")->AsString(), "Berlin");
}

TEST_F(QdbTableTest, EveryIndexOrdersTheRecords) {
  struct {
    const char* name;
    bool byFields;
    std::vector<int32_t> order;
  } cases[] = {
      {"", false, {1, 2, 3, 4, 5}},
      {"ByName", false, {2, 4, 3, 1, 5}},  // SMITH ANNA before SMITH JOHN
      {"byname", false, {2, 4, 3, 1, 5}},
      {"ByCity", false, {2, 3, 4, 1, 5}},
      {"LastName", true, {2, 4, 3, 1, 5}},  // the start of ByName's fields
      {"City", true, {2, 3, 4, 1, 5}},
  };
  for (const auto& c : cases) {
    // Choosing an index by name and choosing it by fields exclude each other: setting one property
    // empties the other, as the two checks below require.
    if (c.byFields) table_.SetIndexFieldNames(c.name);
    else table_.SetIndexName(c.name);
    EXPECT_EQ(Walk(table_), c.order) << c.name;
    EXPECT_EQ(table_.IndexName(), c.byFields ? "" : c.name);
    EXPECT_EQ(table_.IndexFieldNames(), c.byFields ? c.name : "");
  }
  // FirstName is just the second field of ByName, so no index begins with it. On an open table the
  // refusal comes at once.
  EXPECT_EQ(DatabaseMessage([&] { table_.SetIndexFieldNames("FirstName"); }),
            "'' has no index for fields 'FirstName'");
  // On a closed table the field list is kept and refused at open.
  table_.Close();
  table_.SetIndexFieldNames("FirstName");
  EXPECT_EQ(DatabaseMessage([&] { table_.Open(); }), "'' has no index for fields 'FirstName'");
  EXPECT_FALSE(table_.Active());

  TIndexDefs& defs = table_.IndexDefs();
  // Definitions can be read while the table is closed, even with the refused field list still set.
  // The primary index comes first, then the others in the order they were created.
  defs.Update();
  ASSERT_EQ(defs.Count(), 3);
  EXPECT_EQ(defs[0]->Fields(), "RecordNumber");
  EXPECT_TRUE(defs[0]->Options().Contains(ixPrimary));
  EXPECT_EQ(defs[1]->Name(), "ByName");
  EXPECT_EQ(defs[1]->Fields(), "LastName;FirstName");
  EXPECT_TRUE(defs[1]->Options().Contains(ixCaseInsensitive));
  EXPECT_EQ(defs[2]->Fields(), "City");
}

TEST_F(QdbTableTest, KeySearchAndRanges) {
  table_.SetIndexName("ByName");
  // The values match "Smith" and "John" because ByName ignores case.
  EXPECT_TRUE(table_.FindKey({Variant("SMITH"), Variant("john")}));
  EXPECT_EQ(Current(), 1);
  // One value of a two-field key: the first key that starts with it.
  EXPECT_TRUE(table_.FindKey({Variant("Smith")}));
  EXPECT_EQ(Current(), 3);
  EXPECT_FALSE(table_.FindKey({Variant("Jones")}));
  table_.FindNearest({Variant("C")});
  EXPECT_EQ(Current(), 3);  // SMITH ANNA: the first name not below C
  table_.FindNearest({Variant("Zz")});
  // No name is at or above "Zz", so the search may end past the last record or on Young; both are
  // accepted.
  EXPECT_TRUE(table_.Eof() || Current() == 5);

  table_.SetIndexName("ByCity");
  // Both ends belong to the range: Berlin gives 2 and 3, Oslo gives 4, and Paris lies beyond.
  // RecordCount counts within the range as well.
  table_.SetRange({Variant("Berlin")}, {Variant("Oslo")});
  EXPECT_EQ(Walk(table_), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(table_.RecordCount(), 3);
  table_.CancelRange();
  EXPECT_EQ(Walk(table_).size(), 5u);
}

TEST_F(QdbTableTest, LocateUsesAnIndexOrScans) {
  // The same call has to give the right record whichever way it is carried out. With partial
  // matching and case respected, "Smi" passes over "smith" and finds contact 1; "ANN" without
  // partial matching finds Ann but not Anna.
  struct {
    const char* fields;
    Variant values;
    TLocateOptions options;
    int32_t found;  // 0: none
  } cases[] = {
      {"LastName", Variant("smi"), {loCaseInsensitive, loPartialKey}, 3},  // through ByName
      {"LastName", Variant("smith"), {}, 3},                                // case-sensitive: a scan
      {"LastName", Variant("Smi"), {loPartialKey}, 1},
      {"City", Variant("Oslo"), {}, 4},                                     // through a second cursor on ByCity
      {"City", Variant("oslo"), {}, 0},
      {"FirstName", Variant("ANN"), {loCaseInsensitive}, 2},                // no index: a scan
      {"LastName;FirstName", VarArrayOf({Variant("Young"), Variant("Yan")}), {}, 5},
      {"RecordNumber", Variant(int32_t{4}), {}, 4},
  };
  table_.SetIndexName("ByName");
  for (const auto& c : cases) {
    // Starts each case from the same row, so a result cannot depend on where the previous one
    // ended.
    table_.First();
    EXPECT_EQ(table_.Locate(c.fields, c.values, c.options), c.found != 0) << c.fields;
    if (c.found != 0) {
      EXPECT_EQ(Current(), c.found) << c.fields;
    }
  }
  table_.SetIndexName("");
  // Lookup hands back the value of another field of the matching record, and null when nothing
  // matches.
  EXPECT_EQ(table_.Lookup("City", Variant("Oslo"), "LastName").AsString(), "Baker");
  EXPECT_TRUE(table_.Lookup("City", Variant("Rome"), "LastName").IsNull());
}

TEST_F(QdbTableTest, FilterTextAndRecordFilter) {
  table_.SetFilter("City = 'berlin'");
  EXPECT_EQ(Walk(table_).size(), 5u);  // not filtered yet
  // The find functions honour the filter all the same.
  table_.First();
  // The search applies the filter although Filtered is off, and "berlin" does not equal "Berlin"
  // while case counts, so nothing is found.
  EXPECT_FALSE(table_.FindNext());
  table_.SetFilterOptions({foCaseInsensitive});
  EXPECT_TRUE(table_.FindFirst());
  EXPECT_EQ(Current(), 2);
  table_.SetFiltered(true);
  EXPECT_EQ(Walk(table_), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(table_.RecordCount(), 2);
  // Text and handler both have to accept a record. The text leaves 2 and 3, and the handler
  // rejects Ann, who is 2.
  table_.SetOnFilterRecord([](TDataSet* ds, bool& accept) {
    accept = ds->FieldByName("FirstName")->AsString() != "Ann";
  });
  EXPECT_EQ(Walk(table_), (std::vector<int32_t>{3}));
  // Clearing the text does not remove the handler, so everyone but contact 2 is back.
  table_.SetFilter("");
  EXPECT_EQ(Walk(table_), (std::vector<int32_t>{1, 3, 4, 5}));
  table_.SetFiltered(false);
  EXPECT_EQ(Walk(table_).size(), 5u);
  // An incomplete expression is refused when it is assigned, even with filtering switched off.
  EXPECT_EQ(DatabaseMessage([&] { table_.SetFilter("City = "); }).empty(), false);
}

TEST_F(QdbTableTest, DetailFollowsItsMaster) {
  CreateNotes(folder_.File("cbnotes"));
  TDataSource source(nullptr);
  source.SetDataSet(&table_);
  TQdbTable notes(nullptr);
  notes.SetTableName(folder_.File("cbnotes"));
  // The chosen index supplies the detail's side of the link: its field is paired with the master
  // field named below, so the two must correspond.
  notes.SetIndexName("RecordNumber");
  notes.SetMasterSource(&source);
  notes.SetMasterFields("RecordNumber");
  notes.Open();
  int32_t next = 1;
  // Moving the master first decides which contact the next note belongs to. Note 1 goes to contact
  // 1, notes 2 and 3 to contact 2, and note 4 to contact 4.
  for (int32_t contact : {1, 2, 2, 4}) {
    table_.Locate("RecordNumber", Variant(contact), {});
    notes.Append();  // the new note takes the contact's number
    notes.FieldByName("NoteNumber")->SetAsInteger(next++);
    notes.FieldByName("Note")->SetAsString("note");
    notes.Post();
  }
  // The detail is never searched directly. Locate moves the master, and walking the notes from the
  // first must then meet that contact's notes alone.
  auto notesOf = [&](int32_t contact) {
    table_.Locate("RecordNumber", Variant(contact), {});
    std::vector<int32_t> numbers;
    for (notes.First(); !notes.Eof(); notes.Next()) {
      EXPECT_EQ(notes.FieldByName("RecordNumber")->AsInteger(), contact);
      numbers.push_back(notes.FieldByName("NoteNumber")->AsInteger());
    }
    return numbers;
  };
  EXPECT_EQ(notesOf(2), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(notesOf(1), (std::vector<int32_t>{1}));
  // A contact without notes gives an empty detail, not the notes of the previous contact.
  EXPECT_EQ(notesOf(3), (std::vector<int32_t>{}));
  // Scrolling the master moves the detail.
  table_.First();
  table_.Next();
  // The master stands on contact 2 in primary key order, and the count covers that contact's two
  // notes.
  EXPECT_EQ(notes.RecordCount(), 2);
  EXPECT_EQ(DatabaseMessage([&] {
              TDataSource detailSource(nullptr);
              detailSource.SetDataSet(&notes);
              // The table is closed before its master is changed. The new link would close a ring,
              // since notes already follows table_ through source.
              table_.Close();
              table_.SetMasterSource(&detailSource);
            }),
            "Circular datalinks are not allowed");
}

TEST_F(QdbTableTest, ClosedOnlyPropertiesAndMissingName) {
  EXPECT_EQ(DatabaseMessage([&] { table_.SetTableName("x"); }), "Cannot perform this operation on an open dataset");
  EXPECT_EQ(DatabaseMessage([&] { table_.SetExclusive(true); }), "Cannot perform this operation on an open dataset");
  table_.SetLockRetryCount(3);  // passed on to the open cursor
  EXPECT_EQ(table_.LockRetryCount(), 3);
  TQdbTable unnamed(nullptr);
  EXPECT_EQ(DatabaseMessage([&] { unnamed.Open(); }), "Missing table name.");
  TQdbTable missing(nullptr);
  missing.SetTableName(folder_.File("nothing"));
  try {
    missing.Open();
    FAIL();
  } catch (const EQdbEngineError& e) {
    // Just the prefix is compared: it shows that the failure came from the engine rather than from
    // a check in the component.
    EXPECT_EQ(e.Message().rfind("QDB Engine Error # ", 0), 0u);
  }
  // A failed open must leave the table closed, ready for another try.
  EXPECT_FALSE(missing.Active());
}

// A protected table opened through a session: the session's handler is
// asked once, and the password it gave is remembered for the next open.
TEST_F(QdbTableTest, PasswordIsAskedOnceAndRemembered) {
  const std::string path = folder_.File("secret");
  {
    // Lock and file object live in this block alone, so the file is released before the table
    // component opens it.
    TQdbSessionLock lock(Session());
    TDataFile file;
    file.SetFileName(path);
    file.SetExclusive(true);
    TDataFile::TTableDefinition def;
    def.Fields = {MakeField(1, "Id", fldInteger)};
    def.PrimaryIndex = IndexDef("", {1}, true);
    def.Encrypted = true;
    def.Password = "Sesame";
    file.CreateTable(def);
  }
  TQdbSession second(nullptr);
  second.SetSessionName("Second");
  TQdbTable secret(nullptr);
  // The table finds its session by name, so second must have its name first. Being declared later,
  // secret is also destroyed before the session it uses.
  secret.SetSessionName("Second");
  secret.SetTableName(path);
  // Neither handler nor dialog: the engine's password error, table closed.
  try {
    secret.Open();
    FAIL() << "opened without the password";
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode, qePasswordRequired);
  }
  EXPECT_FALSE(secret.Active());
  int asked = 0;
  second.OnPassword = [&](TObject*, bool& go) {
    ++asked;
    // The password must be on the session's list before go is set, since go tells the engine to
    // try again with the passwords it then finds there.
    second.AddTablePassword("Sesame");
    go = true;
  };
  secret.Open();
  secret.AppendRecord({Variant(int32_t{7})});
  secret.Close();
  secret.Open();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(secret.RecordCount(), 1);
  secret.Close();
  // The default session knows nothing of it.
  TQdbTable other(nullptr);
  other.SetTableName(path);
  // Password lists belong to a session. What second learned does not help a table on the default
  // session, which has no handler to ask.
  EXPECT_EQ(EngineCode([&] { other.Open(); }), qePasswordRequired);
}

// Another program posts a change; this one sees it after a refresh.
TEST_F(QdbTableTest, AChangeOfAnotherProgramIsSeenAfterRefresh) {
  // Loads the row with its old city before the other process starts, so the later check can pass
  // only if Refresh fetches it again.
  table_.First();
  ASSERT_EQ(table_.FieldByName("City")->AsString(), "Paris");
  // The child inherits a copy of the open table and of the test framework, but works through a
  // table object of its own.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int failures = 0;
    // An exception must not leave this block, or the child would carry on as a second copy of the
    // test run. It is turned into an exit status instead.
    try {
      TQdbTable other(nullptr);
      other.SetTableName(Contacts());
      other.Open();
      other.First();
      other.Edit();
      other.FieldByName("City")->SetAsString("Lyon");
      other.Post();
      other.Close();
    } catch (...) {
      failures = 1;
    }
    // Leaves at once without destructors, TearDown or exit handlers, which would otherwise act on
    // the files and state the child shares with its parent.
    _exit(failures);
  }
  int status = 0;
  // Waiting ensures that the change is posted and the other table closed before the refresh; the
  // exit status then tells whether the child got through all its steps.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  table_.Refresh();
  EXPECT_EQ(table_.FieldByName("City")->AsString(), "Lyon");
}

// Where a table stands after appends and a delete, and where it goes next,
// are the same for an exclusive table (whose cursor may put off its index
// searches) and a shared one, wherever the deleted record stood.
TEST(QdbTableExclusiveTest, ADeleteLeavesTheTableWhereASharedOneStands) {
  const int count = static_cast<int>(kContacts.size());
  // Three indexes times five rows, each run shared and exclusive, so a difference that shows up
  // just at the first or last row or in one order is still met.
  for (const char* index : {"", "ByName", "ByCity"}) {
    for (int at = 1; at <= count; ++at) {
      SCOPED_TRACE(std::string("deleting row ") + std::to_string(at) + " of index '" + index + "'");
      // Indexed by the exclusive flag: seen[0] is the trace of the shared table, seen[1] that of
      // the exclusive one.
      std::string seen[2];
      for (const bool exclusive : {false, true}) {
        // Each run deletes records, so it starts from a new table. The folder is declared before
        // the table and therefore outlives it.
        TempFolder folder;
        CreateContacts(folder.File("contacts"));
        TQdbTable table(nullptr);
        table.SetTableName(folder.File("contacts"));
        table.SetExclusive(exclusive);
        table.Open();
        for (const TContact& c : kContacts)
          table.AppendRecord({Variant(c.Number), Variant(c.Last), Variant(c.First), Variant(c.City)});
        table.SetIndexName(index);
        table.First();
        // Row 1 means moving by 0, row 5 by 4, counted in the order of the chosen index.
        table.MoveBy(at - 1);
        table.Delete();
        // Records the row number, the contact and both end flags together, because two tables can
        // show the same record and still disagree about being at an end.
        auto where = [&] {
          return std::to_string(table.RecNo()) + ":" + std::to_string(table.FieldByName("RecordNumber")->AsInteger()) +
                 (table.Bof() ? " bof" : "") + (table.Eof() ? " eof" : "") + "; ";
        };
        std::string& s = seen[exclusive];
        s += where();
        table.Next();
        s += where();
        // Going back twice after one step forward crosses the place of the deleted record and,
        // near the start, runs into the beginning. The second delete then acts from there; three
        // records remain, so the table is never empty.
        table.Prior();
        table.Prior();
        s += where();
        table.Delete();
        s += where();
        table.Close();
        // Stops the engine between runs, so nothing kept by the shared run can influence the
        // exclusive one.
        Session().Close();
      }
      // The shared table's trace is the standard. No positions are written down here, so a change
      // that moves both tables alike goes unnoticed by this test.
      EXPECT_EQ(seen[1], seen[0]);
    }
  }
}
