// The query component over real tables in a database's directory: named
// parameters, opening and reopening, parameters from another dataset,
// progress and abort, SQL changes, and the stored parameter list.
#include "engine/QdbTb.h"

#include "data_file_test_support.h"

#include "engine/sql_query.h"
#include "database_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds the table file below the component layer, holding the session lock because the file works
// on the session's engine. The key is hard-wired to field number 1 and unique, so a caller's field
// list has to begin with the column that identifies a row. Encode turns the descriptor into the
// raw bytes the definition carries.
void CreateTable(const std::string& path, std::vector<TFieldDescriptor> fields) {
  TQdbSessionLock lock(Session());
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  TDataFile::TTableDefinition def;
  def.Fields = std::move(fields);
  TIndexDescriptor primary;
  primary.Unique = true;
  primary.FieldCount = 1;
  primary.FieldNumbers[0] = 1;
  primary.Encode(def.PrimaryIndex.data());
  file.CreateTable(def);
}

// Both the input and the expected output of the stored-parameter test: the list is loaded from
// these bytes and must be written back identical to them.
const std::vector<uint8_t> kSearchParams = {0x01, 0x00, 0x01, 0x00, 0x0C, 's', 'e', 'a', 'r', 'c', 'h', 's', 't',
                                            'r',  'i',  'n',  'g',  0x00, 0x01, 0x02, 0x00, 0x30, 0x00, 0x00, 0x01};

// Members are destroyed in reverse order, so the query goes first, then the database, and the
// folder with the table files last. Keep folder_ at the top when adding members.
class QdbQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both files have to exist before Fill opens them by name. Owner is the column the two tables
    // share, which lets people supply the :owner parameter for appts.
    CreateTable(folder_.File("appts"), {MakeField(1, "Id", fldInteger), MakeField(2, "Subject", fldString, 30),
                                            MakeField(3, "Owner", fldInteger),
                                            MakeField(4, "Notes", fldBlob, 0, fldstMemo)});
    CreateTable(folder_.File("people"), {MakeField(1, "Owner", fldInteger), MakeField(2, "Name", fldString, 20)});
    database_.SetDatabaseName("QueryData");
    database_.SetDirectory(folder_.File(""));
    // Expected results rest on these rows: owner 1 has appointments 1 and 3, owner 2 has 2 and 4,
    // owner 3 has 5. "Dentist" occurs twice, and row 2 gives no fourth value, so its Notes stay
    // null.
    Fill("appts", {{Variant(1), Variant("Dentist"), Variant(1), Variant("bring the card")},
                   {Variant(2), Variant("0"), Variant(2)},
                   {Variant(3), Variant("Lunch"), Variant(1)},
                   {Variant(4), Variant("Dentist"), Variant(2)},
                   {Variant(5), Variant("Gym"), Variant(3)}});
    Fill("people", {{Variant(1), Variant("Ann")}, {Variant(2), Variant("Bob")}, {Variant(3), Variant("Cid")}});
    query_.SetDatabaseName("QueryData");
  }
  // Shut down from the user to the provider: the query lets go of the database, the database
  // closes, and closing the default session stops the engine for the next test.
  void TearDown() override {
    query_.DisconnectDataSet();
    database_.Close();
    Session().Close();
  }
  // Values are matched to the fields by position. The table object is local and gone on return, so
  // no cursor of the fixture's own stays open beside the query.
  void Fill(const std::string& name, const std::vector<std::vector<Variant>>& rows) {
    TQdbTable table(nullptr);
    table.SetDatabaseName("QueryData");
    table.SetTableName(name);
    table.Open();
    for (const auto& row : rows) table.AppendRecord(row);
  }
  // Passing through a string list splits the text into lines, and joining them ends the last one
  // with a line break too. That is why expected texts end in "\r\n" although the argument does
  // not.
  void SetSQL(const std::string& text) {
    TStringList lines;
    lines.SetText(text);
    query_.SetSQL(lines);
  }
  // Leaves the dataset past its last record, so a test that goes on to read or edit a row must
  // call First again.
  std::vector<int32_t> Ids(TDataSet& data, const char* field = "Id") {
    std::vector<int32_t> ids;
    for (data.First(); !data.Eof(); data.Next()) ids.push_back(data.FieldByName(field)->AsInteger());
    return ids;
  }

  TempFolder folder_;
  TQdbDatabase database_{nullptr};
  TQdbQuery query_{nullptr};
};

}  // namespace

TEST_F(QdbQueryTest, NamedParametersSelectAndReopenWithNewValues) {
  SetSQL("SELECT Id, Subject FROM appts\r\nWHERE Subject = :what ORDER BY Id");
  EXPECT_EQ(query_.Text(), "SELECT Id, Subject FROM appts\r\nWHERE Subject = ? ORDER BY Id\r\n");
  ASSERT_EQ(query_.ParamCount(), 1);
  // Parameter names are found without regard to case: "WHAT" reaches the parameter written as
  // :what.
  query_.ParamByName("WHAT")->SetAsString("Dentist");
  query_.Open();
  EXPECT_EQ(Ids(query_), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(query_.IndexFieldCount(), 0);

  // Closing lets the statement go unless the query was prepared for good.
  query_.Close();
  EXPECT_FALSE(query_.Prepared());
  // An explicit Prepare makes the statement outlive Close. The pointer is kept to show further
  // down that reopening used the same statement object.
  query_.Prepare();
  TDataQuery* statement = query_.Statement();
  query_.Params().Items(0)->SetAsString("Lunch");
  query_.Open();
  EXPECT_EQ(Ids(query_), (std::vector<int32_t>{3}));
  query_.Close();
  query_.Params().Items(0)->SetAsString("Gym");
  query_.Open();
  EXPECT_EQ(query_.Statement(), statement);
  EXPECT_EQ(Ids(query_), (std::vector<int32_t>{5}));
  // Unpreparing would take the statement from under the open result, so it is refused until the
  // query is closed.
  EXPECT_EQ(DatabaseMessage([&] { query_.SetPrepared(false); }), "Cannot perform this operation on an open dataset");
  query_.Close();
  query_.UnPrepare();
  EXPECT_FALSE(query_.Prepared());
  // UnPrepare also gives up the query's hold on its database, not just the statement.
  EXPECT_EQ(query_.Database(), nullptr);
}

TEST_F(QdbQueryTest, OneNameUsedFourTimesFeedsEveryMarker) {
  // The list gets an entry for each of the four markers, all named s, while the colon inside the
  // quoted 'a:b' is plain text and makes none.
  SetSQL("SELECT Id FROM appts WHERE Subject = :s OR Subject = :s OR Subject = 'a:b' OR Subject = :s OR "
         "Subject = :s ORDER BY Id");
  EXPECT_EQ(query_.Text().find(":s"), std::string::npos);
  EXPECT_NE(query_.Text().find("'a:b'"), std::string::npos);
  ASSERT_EQ(query_.ParamCount(), 4);
  // Setting the first entry must fill its three namesakes as well. Left without a value they would
  // have no type, and Open refuses such a parameter.
  query_.Params().Items(0)->SetAsString("Dentist");
  query_.Open();
  EXPECT_EQ(Ids(query_), (std::vector<int32_t>{1, 4}));
}

TEST_F(QdbQueryTest, ChangingTheSqlDropsTheStatementAndKeepsSurvivingValues) {
  SetSQL("SELECT Id FROM appts WHERE Subject = :subject AND Owner = :owner");
  query_.ParamByName("subject")->SetAsString("Dentist");
  query_.ParamByName("owner")->SetAsInteger(2);
  query_.Open();
  EXPECT_EQ(Ids(query_), (std::vector<int32_t>{4}));

  // The new text closes and unprepares the query, then rebuilds the list by name: "subject" is in
  // both texts and keeps "Dentist", while "person" is new and starts without type or value,
  // although it stands where "owner" stood.
  SetSQL("SELECT Id FROM appts WHERE Subject = :subject AND Owner = :person ORDER BY Id");
  EXPECT_FALSE(query_.Active());
  EXPECT_FALSE(query_.Prepared());
  ASSERT_EQ(query_.ParamCount(), 2);
  EXPECT_EQ(query_.ParamByName("subject")->AsString(), "Dentist");
  EXPECT_EQ(query_.ParamByName("person")->DataType(), ftUnknown);
  EXPECT_EQ(DatabaseMessage([&] { query_.Open(); }), "Field 'person' is of unknown type");
  query_.ParamByName("person")->SetAsInteger(1);
  query_.Open();
  EXPECT_EQ(Ids(query_), (std::vector<int32_t>{1}));

  // The same text again changes nothing.
  SetSQL(query_.SQL().Text());
  EXPECT_TRUE(query_.Active());

  // Without ParamCheck the text is taken as written.
  query_.SetParamCheck(false);
  SetSQL("SELECT Id FROM appts WHERE Subject = :x");
  EXPECT_EQ(query_.Text(), "SELECT Id FROM appts WHERE Subject = :x\r\n");
  // With checking off the list is not rebuilt, so the two parameters of the previous statement are
  // still there even though this text names just :x.
  EXPECT_EQ(query_.ParamCount(), 2);
  // "::" reaches the statement as ":".
  query_.SetParamCheck(true);
  // The doubled colon is reduced outside quotes and left alone inside them. Neither makes a
  // parameter, so checking this text empties the old list.
  SetSQL("SELECT Id FROM appts WHERE Subject = 'x::y' OR Subject = x::y");
  EXPECT_EQ(query_.Text(), "SELECT Id FROM appts WHERE Subject = 'x::y' OR Subject = x:y\r\n");
  EXPECT_EQ(query_.ParamCount(), 0);
}

TEST_F(QdbQueryTest, UnboundParametersComeFromTheDataSource) {
  TQdbTable people(nullptr);
  people.SetDatabaseName("QueryData");
  people.SetTableName("people");
  TDataSource source(nullptr);
  source.SetDataSet(&people);
  SetSQL("SELECT Id FROM appts WHERE Owner = :owner ORDER BY Id");
  // A source that follows the query is refused.
  TDataSource back(nullptr);
  // Sets up a ring: people follows the query through this source, so letting the query follow
  // people would make each wait for the other. The link is removed again before the valid
  // SetDataSource below.
  back.SetDataSet(&query_);
  people.SetMasterSource(&back);
  EXPECT_EQ(DatabaseMessage([&] { query_.SetDataSource(&source); }), "Circular datalinks are not allowed");
  people.SetMasterSource(nullptr);
  query_.SetDataSource(&source);

  people.Open();
  query_.Open();
  EXPECT_EQ(Ids(query_), (std::vector<int32_t>{1, 3}));
  // A value taken from the source does not count as bound. That keeps the parameter open to being
  // refilled when people moves to another row.
  EXPECT_FALSE(query_.ParamByName("owner")->Bound());
  people.Next();  // the query follows the source's record
  EXPECT_EQ(Ids(query_), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(query_.ParamByName("owner")->AsInteger(), 2);
  // A bound parameter is the caller's.
  query_.ParamByName("owner")->SetAsInteger(3);
  // The first person is owner 1, which would give appointments 1 and 3 if the query still
  // followed. It stays with the bound value 3 and finds appointment 5.
  people.First();
  EXPECT_EQ(Ids(query_), (std::vector<int32_t>{5}));
  people.Close();
  query_.Close();

  // An unbound parameter is looked up in the source's dataset as a field of the same name, so a
  // name that people lacks stops the open.
  SetSQL("SELECT Id FROM appts WHERE Owner = :nosuchfield");
  EXPECT_EQ(DatabaseMessage([&] { query_.Open(); }), "Field 'nosuchfield' not found");
}

TEST_F(QdbQueryTest, ProgressIsReportedAndAnAbortKeepsWhatWasFound) {
  SetSQL("SELECT Id FROM appts");
  std::vector<int> rows;
  // The handler runs before the reported row is added to the result. Aborting at row 3 therefore
  // gives three reports but two kept rows, and Open still succeeds with them.
  query_.OnQueryProgress = [&](TObject* sender, int current, uint16_t percent, bool& abort) {
    EXPECT_EQ(sender, &query_);
    EXPECT_LE(percent, 100);
    rows.push_back(current);
    abort = current == 3;
  };
  query_.Open();
  EXPECT_EQ(rows, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Ids(query_).size(), 2u);
  query_.Close();
  query_.OnQueryProgress = nullptr;
  query_.Open();
  EXPECT_EQ(Ids(query_).size(), 5u);
}

TEST_F(QdbQueryTest, RefusalsLeaveTheQueryUnprepared) {
  EXPECT_EQ(DatabaseMessage([&] { query_.Open(); }), "No SQL statement available");
  EXPECT_EQ(DatabaseMessage([&] { query_.Prepare(); }), "No SQL statement available");
  // A refused Prepare must not leave the query holding a database.
  EXPECT_EQ(query_.Database(), nullptr);
  SetSQL("SELECT Nothing FROM appts");
  // Here the SQL exists but names a column appts does not have, so the refusal comes from the
  // engine with its own code instead of a component message.
  EXPECT_EQ(EngineCode([&] { query_.Open(); }), 11949);
  EXPECT_FALSE(query_.Prepared());
  EXPECT_FALSE(query_.Active());
  SetSQL("SELECT Id FROM missing");
  EXPECT_NE(EngineCode([&] { query_.Open(); }), 0);
  EXPECT_FALSE(query_.Prepared());
}

TEST_F(QdbQueryTest, LockSettingsReachThePreparedStatement) {
  EXPECT_EQ(query_.LockRetryCount(), 15);
  EXPECT_EQ(query_.LockWaitTime(), 100);
  SetSQL("SELECT Id FROM appts");
  // Set before Prepare, this has to be handed over when the statement is made; the two lock values
  // changed afterwards have to be passed on to the statement that already exists.
  query_.SetStrictChangeDetection(true);
  query_.Prepare();
  EXPECT_TRUE(query_.Statement()->StrictChangeDetection());
  EXPECT_EQ(query_.Statement()->LockRetryCount(), 15);
  query_.SetLockRetryCount(3);
  query_.SetLockWaitTime(7);
  EXPECT_EQ(query_.Statement()->LockRetryCount(), 3);
  EXPECT_EQ(query_.Statement()->LockWaitTime(), 7);
  EXPECT_EQ(query_.Statement()->Directory().back(), '/');
}

TEST_F(QdbQueryTest, TheStoredSearchParametersLoadRunAndSaveUnchanged) {
  // As a stored form loads: the SQL's markers are converted, the list comes
  // from the stream, and the query's own "Data" block is kept as read.
  query_.BeginLoading();
  SetSQL("SELECT Id FROM appts WHERE Subject = :searchstring");
  // While loading, the marker in the SQL creates no entry, because the list is expected from the
  // stream.
  EXPECT_EQ(query_.ParamCount(), 0);
  std::vector<TQdbBinaryProperty> properties = query_.DefineProperties(nullptr);
  ASSERT_EQ(properties.size(), 2u);
  EXPECT_EQ(properties[0].Name, "Data");
  EXPECT_EQ(properties[1].Name, "Params.Data");
  // Nothing has been read into the "Data" block yet, so there is nothing to store. The flag turns
  // true once a block has been loaded.
  EXPECT_FALSE(properties[0].Store);
  TMemoryStream data;
  data.WriteText("opaque");
  // Writing leaves the stream at its end; without going back to the start, ReadData would find no
  // bytes.
  data.SetPosition(0);
  properties[0].ReadData(data);
  TMemoryStream params;
  params.Write(kSearchParams.data(), static_cast<int32_t>(kSearchParams.size()));
  params.SetPosition(0);
  properties[1].ReadData(params);
  query_.EndLoading();

  query_.Open();
  // The loaded value is the text "0", which is the subject of appointment 2.
  EXPECT_EQ(Ids(query_), (std::vector<int32_t>{2}));
  query_.Close();

  properties = query_.DefineProperties(nullptr);
  EXPECT_TRUE(properties[0].Store);
  EXPECT_TRUE(properties[1].Store);
  TMemoryStream out;
  properties[0].WriteData(out);
  EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), "opaque");
  TMemoryStream outParams;
  properties[1].WriteData(outParams);
  EXPECT_EQ(std::vector<uint8_t>(outParams.Bytes().begin(), outParams.Bytes().end()), kSearchParams);

  // An ancestor with the same list stores nothing; a SQL change drops the block.
  TQdbQuery ancestor(nullptr);
  ancestor.Params().Assign(&query_.Params());
  EXPECT_FALSE(query_.DefineProperties(&ancestor)[1].Store);
  SetSQL("SELECT Id FROM appts WHERE Subject = :searchstring AND Id > 0");
  EXPECT_FALSE(query_.DefineProperties(nullptr)[0].Store);
  // The new SQL uses the same parameter name, so the loaded value survives although the block is
  // dropped.
  EXPECT_EQ(query_.Params().Items(0)->AsString(), "0");
}

TEST_F(QdbQueryTest, WithoutADatabaseTheTablesAreFullPaths) {
  // As the suite's search buttons run it: no database, the table named by
  // its path, the term upper-cased and wrapped in "%".
  TQdbQuery search(nullptr);
  TStringList lines;
  lines.Add("SELECT Id FROM \"" + folder_.File("appts") + "\"");
  lines.Add("WHERE UPPER(Subject) LIKE :searchstring ORDER BY Id");
  search.SetSQL(lines);
  // UPPER turns "Dentist" into "DENTIST", which contains ENT, so rows 1 and 4 match. The pattern
  // has to be in capitals because the column side is.
  search.Params().Items(0)->SetAsString("%ENT%");
  search.Open();
  EXPECT_EQ(Ids(search), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(search.Statement()->Directory(), "");
  search.Close();
}

TEST_F(QdbQueryTest, ResultBlobsAreReadAndALiveResultWritesItsTable) {
  SetSQL("SELECT Id, Notes FROM appts WHERE Id < :below ORDER BY Id");
  query_.ParamByName("below")->SetAsInteger(3);
  query_.Open();
  EXPECT_EQ(query_.FieldByName("Notes")->AsString(), "bring the card");
  query_.Next();
  // Row 2 was filled without a note, so its blob must read as null rather than repeat the text of
  // row 1.
  EXPECT_TRUE(query_.FieldByName("Notes")->IsNull());
  query_.Close();

  SetSQL("SELECT * FROM appts WHERE Owner = :owner");
  // Has to be set before Open, which is where the result becomes either live or read-only.
  query_.SetRequestLive(true);
  query_.ParamByName("owner")->SetAsInteger(2);
  query_.Open();
  EXPECT_EQ(Ids(query_), (std::vector<int32_t>{2, 4}));
  ASSERT_TRUE(query_.CanModify());
  // Ids ran to the end of the result; without this step the edit would not fall on appointment 2.
  query_.First();
  query_.Edit();
  query_.FieldByName("Subject")->SetAsString("Dentist again");
  query_.FieldByName("Notes")->SetAsString("moved");
  query_.Post();
  query_.Close();
  query_.SetRequestLive(false);
  // A fresh query reads the change back, proving that Post wrote to appts itself and not just to
  // the result set.
  SetSQL("SELECT Id, Notes FROM appts WHERE Subject = 'Dentist again'");
  query_.Open();
  EXPECT_EQ(Ids(query_), (std::vector<int32_t>{2}));
  EXPECT_EQ(query_.FieldByName("Notes")->AsString(), "moved");
}
