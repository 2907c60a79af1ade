// The dataset over an engine cursor, driven through an in-memory cursor:
// field definitions, navigation, bookmarks, edits, filters and the binding
// to a database.
#include "engine/QdbTb.h"

#include "data_file_test_support.h"
#include "qdbtb_test_cursor.h"
#include "database_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs a dataset whose cursor comes from a replaceable factory, so each test decides which fields
// and rows an Open finds. Opening reaches CreateCursor, which calls Make; the fixture's factory
// builds three rows, keeps a raw pointer for looking into the stored rows and hands ownership to
// the dataset. Locks, unlocks, flushes and the close are noted in a log shared with the fixture,
// so they can be read after the dataset has closed. Make must be set before Open, and cursor_ is
// to be used only while the dataset is open.
class TTestDataSet : public TQdbDBDataSet {
 public:
  using TQdbDBDataSet::TQdbDBDataSet;
  // Closes here, while Make and the CreateCursor override still exist; in the base destructor
  // virtual calls no longer reach this class.
  ~TTestDataSet() override { Close(); }
  std::function<std::unique_ptr<TQdbCursor>()> Make;

  using TQdbDataSet::SetKeyValues;

 protected:
  // An empty Make yields a null cursor, which Open reports as an error; OpeningNeedsACursor relies
  // on it.
  std::unique_ptr<TQdbCursor> CreateCursor() override { return Make ? Make() : nullptr; }
};

// Descriptor numbers start at 1 and are what cursor_->Descriptor(n) is asked for later. Amount has
// scale 2, which decides its stored digits in EditsReachTheCursor.
std::vector<TFieldDescriptor> PeopleFields() {
  return {MakeField(1, "Id", fldInteger, 0, fldstAutoInc), MakeField(2, "Name", fldString, 20),
          MakeField(3, "Born", fldDate), MakeField(4, "Amount", fldBCD, 0, 0, 2),
          MakeField(5, "Member", fldBoolean)};
}

class QdbDataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.Make = [this] {
      auto cursor = std::make_unique<TTestCursor>(PeopleFields(), log_);
      int32_t born = 700000;
      for (const char* name : {"Ann", "Bob", "Cid"}) cursor->AddRow({nullptr, name, &born, nullptr, nullptr});
      // The raw pointer is taken before the return moves ownership to the dataset. Each opening
      // through this factory replaces it.
      cursor_ = cursor.get();
      return cursor;
    };
  }
  // The default session is shared by the tests, so it is closed after the dataset to leave no
  // temporary database behind for the next one.
  void TearDown() override {
    data_.Close();
    Session().Close();
  }
  std::string Name() { return data_.FieldByName("Name")->AsString(); }
  // Leaves the dataset at its end, so a test that needs a certain row moves there again
  // afterwards. The list shows what the current filter lets through.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (data_.First(); !data_.Eof(); data_.Next()) names.push_back(Name());
    return names;
  }

  std::shared_ptr<TTestCursorLog> log_ = std::make_shared<TTestCursorLog>();
  TTestCursor* cursor_ = nullptr;
  // Declared last and so destroyed first: its closing destructor runs while the log is still
  // alive.
  TTestDataSet data_{nullptr};
};

}  // namespace

// Every case opens a cursor of three fields: the type under test, one of unknown type, and "f",
// which collides with "F" because names are compared without case. Two definitions must remain.
TEST_F(QdbDataSetTest, FieldDefinitionsFollowTheDescriptors) {
  struct Case {
    // The size expected is the declared length for strings and byte fields, the scale for BCD
    // (scale 3 gives size 3) and 0 for the other types.
    uint8_t type, subtype, declared, scale;
    TFieldType expected;
    int size;
  } cases[] = {
      {fldString, 0, 12, 0, ftString, 12},       {fldDate, 0, 0, 0, ftDate, 0},
      {fldBlob, fldstMemo, 0, 0, ftMemo, 0},     {fldBlob, fldstFmtMemo, 0, 0, ftFmtMemo, 0},
      {fldBlob, fldstGraphic, 0, 0, ftGraphic, 0}, {fldBlob, fldstTypedBinary, 0, 0, ftTypedBinary, 0},
      {fldBlob, fldstBinary25, 0, 0, ftBlob, 0}, {fldBoolean, 0, 0, 0, ftBoolean, 0},
      {fldSmallInt, 0, 0, 0, ftSmallint, 0},     {fldInteger, 0, 0, 0, ftInteger, 0},
      {fldInteger, fldstAutoInc, 0, 0, ftAutoInc, 0}, {fldFloat, 0, 0, 0, ftFloat, 0},
      {fldFloat, fldstMoney, 0, 0, ftCurrency, 0}, {fldBCD, 0, 0, 3, ftBCD, 3},
      {fldBytes, 0, 6, 0, ftBytes, 6},           {fldTime, 0, 0, 0, ftTime, 0},
      {fldTimeStamp, 0, 0, 0, ftDateTime, 0},    {fldWord, 0, 0, 0, ftWord, 0},
      {fldLongWord, 0, 0, 0, ftFloat, 0},        {fldVarBytes, 0, 8, 0, ftVarBytes, 8},
      {fldExtended, 0, 0, 0, ftFloat, 0},
  };
  for (const Case& c : cases) {
    data_.Make = [&] {
      return std::make_unique<TTestCursor>(std::vector<TFieldDescriptor>{
          MakeField(1, "F", c.type, c.declared, c.subtype, c.scale), MakeField(2, "X", fldUnknown),
          MakeField(3, "f", fldWord)});
    };
    data_.Open();
    TFieldDefs& defs = data_.FieldDefs();
    ASSERT_EQ(defs.Count(), 2) << int(c.type);
    EXPECT_EQ(defs[0]->DataType(), c.expected) << int(c.type) << "/" << int(c.subtype);
    EXPECT_EQ(defs[0]->Size(), c.size) << int(c.type);
    EXPECT_EQ(defs[0]->FieldNo(), 1);
    if (c.expected == ftBCD) {
      EXPECT_EQ(defs[0]->Precision(), 20);
    }
    // A field of no known type has no definition (a LongWord or an
    // Extended one shows as a float); a name used before gets a number.
    EXPECT_EQ(defs[1]->Name(), "f_1");
    // The definition keeps the descriptor's own number: it is second in the list but still field
    // 3, since the unknown field was skipped.
    EXPECT_EQ(defs[1]->FieldNo(), 3);
    data_.Close();
  }
}

TEST_F(QdbDataSetTest, NavigationRecordNumbersAndBookmarks) {
  data_.Open();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
  EXPECT_EQ(data_.RecordCount(), 3);
  data_.First();
  data_.Next();
  EXPECT_EQ(data_.RecNo(), 2);
  // The cursor stores a plain day number; the dataset takes kDateDelta off to get a TDateTime.
  EXPECT_EQ(data_.FieldByName("Born")->AsDateTime(), 700000 - kDateDelta);
  TBookmarkStr bob = data_.Bookmark();
  data_.Last();
  EXPECT_EQ(Name(), "Cid");
  TBookmarkStr cid = data_.Bookmark();
  data_.SetBookmark(bob);
  EXPECT_EQ(Name(), "Bob");
  // Record numbers count from 1, so 3 is the last of the three rows.
  data_.SetRecNo(3);
  EXPECT_EQ(Name(), "Cid");

  // An empty bookmark sorts after a real one: empty against cid gives 1, bob against empty gives
  // -1, and two empty ones are equal.
  struct {
    const TBookmarkStr& a;
    const TBookmarkStr& b;
    int expected;
  } compares[] = {{bob, cid, -1}, {cid, bob, 1}, {bob, bob, 0}, {{}, cid, 1}, {bob, {}, -1}, {{}, {}, 0}};
  for (const auto& c : compares) EXPECT_EQ(data_.CompareBookmarks(c.a, c.b), c.expected);

  EXPECT_TRUE(data_.BookmarkValid(bob.data()));
  cursor_->Rows().erase(cursor_->Rows().begin() + 1);  // another program deletes Bob
  EXPECT_FALSE(data_.BookmarkValid(bob.data()));
  // Cid has moved from the third place to the second, yet its bookmark still finds it, so a
  // bookmark must not be a mere row position.
  data_.SetBookmark(cid);
  EXPECT_EQ(Name(), "Cid");
}

TEST_F(QdbDataSetTest, EditsReachTheCursor) {
  data_.Open();
  EXPECT_EQ(DatabaseMessage([&] { data_.FieldByName("Name")->SetAsString("X"); }),
            "Dataset not in edit or insert mode");

  data_.First();
  data_.Edit();
  // Edit takes the record lock, and either Post or Cancel gives it back; the unlock count reaches
  // 1 after the Post and 2 after the Cancel below.
  EXPECT_EQ(log_->Locks, 1);
  data_.FieldByName("Name")->SetAsString("Anna");
  data_.FieldByName("Amount")->SetAsCurrency(Currency::FromRaw(123400));
  data_.FieldByName("Member")->SetAsBoolean(true);
  // The value before the edit stays readable until the Post, but the old-value state refuses
  // writing.
  EXPECT_EQ(data_.FieldByName("Name")->OldValue().AsString(), "Ann");
  EXPECT_EQ(DatabaseMessage([&] { data_.SetStateFieldValue(dsOldValue, data_.FieldByName("Name"), "Y"); }),
            "Field 'Name' cannot be modified");
  data_.Post();
  EXPECT_EQ(log_->Unlocks, 1);
  // The stored forms: text, the engine's BCD digits with their scale, a word.
  const std::vector<uint8_t>& row = cursor_->Rows()[0];
  // Twenty characters of the field and the terminator.
  char name[21];
  GetStoredField(cursor_->Descriptor(2), row.data(), name);
  EXPECT_STREQ(name, "Anna");
  int64_t bcd;
  GetStoredField(cursor_->Descriptor(4), row.data(), &bcd);
  // The raw currency 123400 is 12.34 with four decimals. At the field's scale of 2 that is 1234,
  // and the scale digit 2 is appended: 12342.
  EXPECT_EQ(bcd, 12342);
  EXPECT_EQ(data_.FieldByName("Amount")->AsCurrency(), Currency::FromRaw(123400));
  EXPECT_TRUE(data_.FieldByName("Member")->AsBoolean());

  data_.Edit();
  data_.FieldByName("Name")->SetAsString("Zed");
  data_.Cancel();
  EXPECT_EQ(log_->Unlocks, 2);
  EXPECT_EQ(Name(), "Anna");

  data_.Append();
  // An appended record has no number until it is posted.
  EXPECT_EQ(data_.RecNo(), -1);
  data_.FieldByName("Name")->SetAsString("Dan");
  data_.Post();
  EXPECT_EQ(Name(), "Dan");
  // Id was never set: the new row takes the next automatic number after the three rows.
  EXPECT_EQ(data_.FieldByName("Id")->AsInteger(), 4);
  EXPECT_EQ(data_.RecordCount(), 4);

  data_.First();
  data_.Delete();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Bob", "Cid", "Dan"}));
  data_.FlushBuffers();
  EXPECT_EQ(log_->Flushes, 1);
}

TEST_F(QdbDataSetTest, EmptyTable) {
  // Same fields and log as the fixture's factory, but no rows.
  data_.Make = [this] {
    auto cursor = std::make_unique<TTestCursor>(PeopleFields(), log_);
    cursor_ = cursor.get();
    return cursor;
  };
  data_.Open();
  EXPECT_TRUE(data_.IsEmpty());
  EXPECT_EQ(data_.RecordCount(), 0);
  EXPECT_EQ(data_.RecNo(), -1);
  std::vector<char> buffer(1024);
  // With no current record there is nothing to copy, and the call says so instead of raising.
  EXPECT_FALSE(data_.GetCurrentRecord(buffer.data()));
  // Cancelling an insert gives back no lock: there is none, and no record.
  data_.Insert();
  data_.Cancel();
  EXPECT_EQ(log_->Unlocks, 0);
  EXPECT_TRUE(data_.IsEmpty());
}

TEST_F(QdbDataSetTest, RecordFilterAndFind) {
  int calls = 0;
  data_.SetOnFilterRecord([&](TDataSet* ds, bool& accept) {
    ++calls;
    accept = ds->FieldByName("Name")->AsString() != "Bob";
  });
  data_.Open();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
  // A handler alone filters nothing: while Filtered is off the scan does not even call it.
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(data_.IsSequenced());

  // FindNext honours the handler although the dataset is not filtered; the
  // window shows the unfiltered neighbours afterwards.
  data_.First();
  // From Ann the search passes over Bob, whom the handler rejects, and stops at Cid. Its filter is
  // gone again afterwards, so Prior finds Bob and the active count is 0.
  EXPECT_TRUE(data_.FindNext());
  EXPECT_EQ(Name(), "Cid");
  data_.Prior();
  EXPECT_EQ(Name(), "Bob");
  EXPECT_EQ(cursor_->ActiveFilterCount(), 0);

  data_.SetFiltered(true);
  // Under a filter record numbers no longer match positions in the table, so the dataset stops
  // calling itself sequenced.
  EXPECT_FALSE(data_.IsSequenced());
  EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Cid"}));
  EXPECT_EQ(data_.RecordCount(), 2);
  // Setting it again still moves to the first record.
  data_.Last();
  data_.SetFiltered(true);
  EXPECT_EQ(Name(), "Ann");

  // A new handler replaces the engine filter at once.
  data_.SetOnFilterRecord([](TDataSet* ds, bool& accept) { accept = ds->FieldByName("Name")->AsString() == "Bob"; });
  EXPECT_EQ(Names(), (std::vector<std::string>{"Bob"}));
  // Still one filter: the old one was removed, not left beside the new one, which would have let
  // no row through.
  EXPECT_EQ(cursor_->ActiveFilterCount(), 1);

  // A failing handler fails the read instead of taking the record.
  EXPECT_EQ(DatabaseMessage([&] {
              data_.SetOnFilterRecord([](TDataSet*, bool&) { throw EDatabaseError("handler failed"); });
            }),
            "handler failed");
  EXPECT_EQ(DatabaseMessage([&] { data_.Last(); }), "handler failed");

  // Filtered is still on here; without a handler it accepts every row.
  data_.SetOnFilterRecord(nullptr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
  data_.SetFiltered(false);
  EXPECT_EQ(cursor_->ActiveFilterCount(), 0);
}

TEST_F(QdbDataSetTest, OpeningNeedsACursor) {
  data_.Make = nullptr;
  EXPECT_EQ(DatabaseMessage([&] { data_.Open(); }), "Error creating table handle.");
  EXPECT_FALSE(data_.Active());
  // The failed open must also let go of the database it had bound.
  EXPECT_EQ(data_.Database(), nullptr);
}

TEST_F(QdbDataSetTest, KeysNeedAnIndex) {
  data_.Open();
  // Without an index there are no key fields, so even KeyField(0) is out of range.
  EXPECT_EQ(data_.IndexFieldCount(), 0);
  EXPECT_EQ(DatabaseMessage([&] { data_.SetKeyValues(kiLookup, {Variant("Ann")}); }), "No index currently active");
  EXPECT_EQ(DatabaseMessage([&] { data_.KeyField(0); }), "Field index out of range");
}

TEST_F(QdbDataSetTest, DatasetBindsATemporaryDatabase) {
  data_.Open();
  TQdbDatabase* db = data_.Database();
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->Temporary());
  EXPECT_EQ(db->DatabaseName(), "");
  // The open dataset holds one reference, which keeps the database in use; the count falls to 0 on
  // its close.
  EXPECT_EQ(db->RefCount(), 1);
  ASSERT_EQ(db->DataSetCount(), 1);
  EXPECT_EQ(db->DataSets(0), &data_);
  EXPECT_EQ(DatabaseMessage([&] { data_.SetDatabaseName("Other"); }),
            "Cannot perform this operation on an open dataset");
  data_.Close();
  EXPECT_EQ(data_.Database(), nullptr);
  EXPECT_TRUE(log_->Closed);
  // KeepConnections: the database stays connected for the next dataset.
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->RefCount(), 0);
  EXPECT_EQ(db->DataSetCount(), 0);

  // Closing the database closes its datasets.
  data_.Open();
  // The same object is bound again, not a second temporary one.
  EXPECT_EQ(data_.Database(), db);
  db->Close();
  EXPECT_FALSE(data_.Active());
  EXPECT_EQ(db->DataSetCount(), 0);
  // Stopping the session frees its temporary databases, with their datasets
  // closed first.
  data_.Open();
  // This frees the database, so db must not be used from here on.
  Session().Close();
  EXPECT_FALSE(data_.Active());
  EXPECT_EQ(data_.Database(), nullptr);

  data_.SetSessionName("Nowhere");
  EXPECT_EQ(DatabaseMessage([&] { data_.Open(); }), "Session name Nowhere is not valid.");
  EXPECT_FALSE(data_.Active());
}

TEST_F(QdbDataSetTest, DatasetsFollowTheirOwnersAutomaticSession) {
  // The form owns the session and the dataset created below and destroys them with itself.
  TComponent form(nullptr);
  auto* session = new TQdbSession(&form);
  session->SetName("Work");
  session->SetAutoSessionName(true);
  auto* data = new TTestDataSet(&form);
  // The dataset was given no session name; it takes that of the automatic session under the same
  // owner.
  EXPECT_EQ(data->SessionName(), session->SessionName());
  data->Make = data_.Make;
  data->Open();
  EXPECT_TRUE(session->Active());
  EXPECT_EQ(data->Database()->Session(), session);
  // The session's rename reaches the closed dataset; an active session
  // refuses it.
  data->Close();
  EXPECT_EQ(DatabaseMessage([&] { session->SetName("Play"); }), "Cannot perform this operation on an active session.");
  // A refused rename leaves the old name in place.
  EXPECT_EQ(session->Name(), "Work");
  session->Close();
  session->SetName("Play");
  // The session name is built from the component name with a number added, so it differs from
  // Name().
  EXPECT_EQ(session->SessionName(), "Play_1");
  EXPECT_EQ(data->SessionName(), session->SessionName());
}
