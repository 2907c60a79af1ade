// Running statements: result tables read back through the data file's own
// cursor operations, live results, INSERT, UPDATE and DELETE with their row
// counts, progress with abort, and the locks and files a run leaves behind.
#include "data_file_test_support.h"

#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "engine/sql_query.h"
#include "platform/core/system.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TTestField {
  std::string Name;
  uint8_t Type;
  uint8_t Size = 0;
};

using TTestRow = std::vector<std::optional<std::string>>;

// A table with a primary index on its first field when `indexed`; absent
// values stay NULL; Blob values are written as memos.
void MakeTable(const std::string& path, const std::vector<TTestField>& fields, bool indexed,
               const std::vector<TTestRow>& rows) {
  TDataFile::TTableDefinition d;
  for (size_t i = 0; i < fields.size(); ++i)
    d.Fields.push_back(MakeField(static_cast<int>(i + 1), fields[i].Name, fields[i].Type, fields[i].Size,
                                 fields[i].Type == fldBlob ? fldstMemo : 0));
  if (indexed) le::Put16(&d.PrimaryIndex[54], 1);
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  file.CreateTable(d);
  file.OpenFile();
  std::vector<uint8_t> buffer(static_cast<size_t>(file.RecordBufferSize()));
  for (const TTestRow& row : rows) {
    file.InitRecordBuffer(buffer.data());
    for (size_t i = 0; i < row.size(); ++i) {
      if (!row[i]) continue;
      const int n = static_cast<int>(i + 1);
      if (fields[i].Type == fldInteger) {
        const int32_t v = std::stoi(*row[i]);
        file.SetField(n, buffer.data(), &v);
      } else if (fields[i].Type == fldFloat) {
        const double v = std::stod(*row[i]);
        file.SetField(n, buffer.data(), &v);
      } else if (fields[i].Type == fldBlob) {
        ASSERT_EQ(file.OpenBlob(buffer.data(), n), 0);
        ASSERT_EQ(file.WriteBlob(buffer.data(), n, 0, static_cast<uint32_t>(row[i]->size()), row[i]->data()), 0);
      } else {
        file.SetField(n, buffer.data(), row[i]->c_str());
      }
    }
    file.InsertRecord(buffer.data(), true);
    file.CloseAllBlobs();
  }
  file.CloseFile();
}

std::string Expected(const std::string& text) { return ("SQL - " + text).substr(0, 127); }

// One field of a record as text ("NULL" for null).
std::string FieldText(TDataFile& file, int n, uint8_t* record) {
  const TFieldDescriptor& d = file.WorkingDescriptor(n);
  if (d.FieldType() == fldBlob) {
    if (file.OpenBlob(record, n) != 0) return "?";
    uint32_t size = 0;
    file.BlobSize(record, n, size);
    std::string text(size, '\0');
    uint32_t read = 0;
    if (size > 0) file.ReadBlob(record, n, 0, size, text.data(), read);
    file.CloseBlob(record, n);
    return size == 0 ? "NULL" : text;
  }
  uint8_t value[512] = {};
  if (file.GetField(n, record, value)) return "NULL";
  char text[64];
  switch (d.FieldType()) {
    case fldString: return reinterpret_cast<const char*>(value);
    case fldInteger: {
      int32_t v;
      std::memcpy(&v, value, 4);
      return std::to_string(v);
    }
    case fldFloat: {
      double v;
      std::memcpy(&v, value, 8);
      std::snprintf(text, sizeof text, "%g", v);
      return text;
    }
    default: return "?";
  }
}

// Every record of the file in its current order: fields joined by "|",
// records by ";".
std::string Rows(TDataFile& file) {
  std::vector<uint8_t> record(static_cast<size_t>(file.RecordBufferSize()));
  std::string rows;
  file.GoFirst();
  while (file.GoNext(record.data()) == 0) {
    std::string row;
    for (int n = 1; n <= file.WorkingFieldCount(); ++n) row += (n > 1 ? "|" : "") + FieldText(file, n, record.data());
    rows += (rows.empty() ? "" : ";") + row;
  }
  return rows;
}

int EngineCodeOf(const std::function<void()>& fn) { return EngineCode(fn); }

class SqlExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    CurrentFileSession()->PrivateDir = folder_.File("private");
    std::filesystem::create_directory(folder_.File("private"));
    MakeTable(Path("t"), {{"a", fldInteger}, {"name", fldString, 10}, {"x", fldInteger}, {"f", fldFloat}}, true,
              {{"1", "Smith", "10", "1.5"},
               {"2", "jones", std::nullopt, "2"},
               {"3", "Adams", "30", std::nullopt},
               {"4", "smith", "10", "4"},
               {"5", "jones", std::nullopt, "-1"},
               {"6", std::nullopt, "-5", "0.5"},
               {"7", "Adams", "-7", "2"}});
    MakeTable(Path("u"), {{"k", fldInteger}, {"y", fldString, 10}}, false, {{"1", "one"}, {"3", "three"}, {"2", "two"}, {"9", "nine"}});
    MakeTable(Path("m"), {{"k", fldInteger}, {"note", fldBlob}}, false, {{"1", "first memo"}, {"2", std::nullopt}});
  }
  void TearDown() override { CurrentFileSession()->PrivateDir.clear(); }

  std::string Path(const std::string& name) const { return folder_.File(name); }

  std::unique_ptr<TDataQuery> Prepared(const std::string& text, bool live = false) {
    auto query = std::make_unique<TDataQuery>();
    query->SetDirectory(folder_.File(""));
    query->SetLiveRequest(live);
    EXPECT_EQ(query->Prepare(text), 0);
    return query;
  }

  // Prepares, runs and reads the result.
  std::string Select(const std::string& text) {
    auto query = Prepared(text);
    TDataFile* result = nullptr;
    EXPECT_EQ(query->Execute(result), 0);
    if (result == nullptr) return "no result";
    EXPECT_EQ(query->RowCount(), result->CountRecords());
    return Rows(*result);
  }

  // Runs a changing statement; answers its row count.
  int32_t Change(const std::string& text) {
    auto query = Prepared(text);
    TDataFile* result = nullptr;
    EXPECT_EQ(query->Execute(result), 0);
    EXPECT_EQ(result, nullptr);
    return query->RowCount();
  }

  std::string ErrorOf(const std::string& text) {
    try {
      auto query = Prepared(text);
      TDataFile* result = nullptr;
      query->Execute(result);
    } catch (const EQdbEngineError& e) {
      return e.Errors.at(0).Message;
    }
    return "";
  }

  TempFolder folder_;
};

}  // namespace

TEST_F(SqlExecuteTest, SelectResults) {
  struct Case {
    const char* sql;
    const char* rows;
  };
  const Case cases[] = {
      // Plain and computed columns, rows in the order they came.
      {"SELECT a, name FROM t WHERE a < 3", "1|Smith;2|jones"},
      {"SELECT a * 2, name || '!', x / 0 FROM t WHERE a <= 2", "2|Smith!|0;4|jones!|0"},
      {"SELECT x FROM t WHERE name = 'Sm*'", "10"},
      {"SELECT a, '' FROM t WHERE a = 1", "1|NULL"},
      // DISTINCT through its index: in key order, NULL first.
      {"SELECT DISTINCT x FROM t", "NULL;-7;-5;10;30"},
      {"SELECT DISTINCT x FROM t WHERE a > 2 ORDER BY x", "NULL;-7;-5;10;30"},
      {"SELECT DISTINCT name, x FROM t WHERE a > 3 ORDER BY 1 DESC", "smith|10;jones|NULL;Adams|-7;NULL|-5"},
      // GROUP BY with every aggregate; the jones group has only NULL x.
      {"SELECT name, COUNT(*), COUNT(x), SUM(x), MIN(x), MAX(x), AVG(x) FROM t GROUP BY name",
       "NULL|1|1|-5|-5|-5|-5;Adams|2|2|23|-7|30|11.5;jones|2|0|0|0|0|0;smith|1|1|10|10|10|10;Smith|1|1|10|10|10|10"},
      {"SELECT name, SUM(f) FROM t WHERE a < 6 GROUP BY 1 ORDER BY 2 DESC", "smith|4;Smith|1.5;jones|1;Adams|0"},
      {"SELECT x, COUNT(*) FROM t GROUP BY x ORDER BY x", "NULL|2;-7|1;-5|1;10|2;30|1"},
      // ORDER BY a grouped column that is not selected.
      {"SELECT COUNT(*) FROM t GROUP BY x ORDER BY x DESC", "1;2;1;1;2"},
      {"SELECT SUM(a) FROM t GROUP BY name ORDER BY name", "6;10;7;4;1"},
      {"SELECT name, AVG(x) FROM t GROUP BY name ORDER BY 2", "NULL|-5;jones|0;Smith|10;smith|10;Adams|11.5"},
      // Two tables: the row combinations of the join.
      {"SELECT t.a, u.y FROM t, u WHERE t.a = u.k ORDER BY 1 DESC", "3|three;2|two;1|one"},
      {"SELECT u.y, t.name FROM u LEFT OUTER JOIN t ON u.k = t.a", "one|Smith;three|Adams;two|jones;nine|NULL"},
      {"SELECT u.y, COUNT(t.a) FROM u LEFT OUTER JOIN t ON u.k = t.a GROUP BY 1", "nine|0;one|1;three|1;two|1"},
      // Only aggregates: one record.
      {"SELECT COUNT(x), SUM(x), MIN(x), MAX(x), AVG(x) FROM t", "5|38|-7|30|7.6"},
      {"SELECT MAX(x), MIN(f) FROM t WHERE x < 0", "-5|0.5"},
      {"SELECT COUNT(x), SUM(x) FROM t WHERE a > 100", "NULL|NULL"},
      {"SELECT AVG(x) FROM t WHERE a > 100", "0"},
      {"SELECT SUM(x) FROM t WHERE name = 'jones'", "0"},
      // One COUNT over one table: the records its filter lets through.
      {"SELECT COUNT(x) FROM t WHERE a > 1", "6"},
      {"SELECT COUNT(x) FROM t WHERE a > 100", "0"},
      // ORDER BY from the result's primary index; equal keys keep their order.
      {"SELECT name, a FROM t ORDER BY name", "NULL|6;Adams|3;Adams|7;jones|2;jones|5;smith|4;Smith|1"},
      {"SELECT name, a FROM t ORDER BY name DESC, a DESC",
       "Smith|1;smith|4;jones|5;jones|2;Adams|7;Adams|3;NULL|6"},
      {"SELECT name, a FROM t ORDER BY name DESC, a", "Smith|1;smith|4;jones|2;jones|5;Adams|3;Adams|7;NULL|6"},
      {"SELECT name, a FROM t WHERE a < 5 ORDER BY name NOCASE", "Adams|3;jones|2;Smith|1;smith|4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Select(c.sql), c.rows);
  }
}

// 0 and -0 are one key of the GroupBy index but different bytes: a row
// joins the group the index finds, and the group shows the value of its
// last row, also when the same bytes come again after the other value.
TEST_F(SqlExecuteTest, GroupsOfValuesEqualUnderTheIndexOnly) {
  MakeTable(Path("z"), {{"a", fldInteger}, {"f", fldFloat}}, false,
            {{"1", "0"}, {"2", "1"}, {"3", "-0"}, {"4", "0"}, {"5", "-0"}});
  EXPECT_EQ(Select("SELECT f, COUNT(*), SUM(a) FROM z GROUP BY f"), "-0|4|13;1|1|2");
  EXPECT_EQ(Select("SELECT f, COUNT(*), SUM(a) FROM z GROUP BY f ORDER BY 2 DESC"), "-0|4|13;1|1|2");
  EXPECT_EQ(Select("SELECT f, AVG(a) FROM z WHERE a < 5 GROUP BY f"), "0|2.66667;1|2");
}

TEST_F(SqlExecuteTest, ResultTableLayoutAndErrors) {
  auto query = Prepared("SELECT name, AVG(x), a + 1 FROM t GROUP BY name ORDER BY 3");
  TDataFile& result = *query->ResultFile();
  // Row___No is stored first and hidden; the result names come after it.
  EXPECT_EQ(result.StoredDescriptor(1).FieldName(), "Row___No");
  EXPECT_TRUE(result.StoredDescriptor(1).IsAutoInc());
  ASSERT_EQ(result.WorkingFieldCount(), 3);
  EXPECT_EQ(result.WorkingDescriptor(1).FieldName(), "name");
  EXPECT_EQ(result.WorkingDescriptor(1).DeclaredSize(), 10);
  EXPECT_EQ(result.WorkingDescriptor(2).FieldType(), fldFloat);
  EXPECT_EQ(result.WorkingDescriptor(3).FieldName(), "Expression");
  EXPECT_TRUE(result.BelongsToQuery());
  EXPECT_EQ(result.IndexCount(), 2);  // ORDER BY primary and GroupBy

  struct Case {
    const char* sql;
    std::string message;
  };
  const Case cases[] = {
      {"SELECT name FROM t GROUP BY 2", "Invalid column number '2' specified in GROUP BY clause"},
      {"SELECT name FROM t GROUP BY zz", "Invalid column name 'zz' or table correlation name '' specified in GROUP BY clause"},
      {"SELECT name FROM t GROUP BY u.k", "Invalid column name 'k' or table correlation name 'u' specified in GROUP BY clause"},
      {"SELECT name, COUNT(*) FROM t GROUP BY 2", "Aggregate column 'Count Of *' cannot be used in GROUP BY clause"},
      {"SELECT a, SUM(x) FROM t GROUP BY a ORDER BY name",
       "Invalid column name 'name' or table correlation name '' specified in ORDER BY clause"},
      {"SELECT name, SUM(x) FROM t GROUP BY 1 ORDER BY 3", "Invalid column number '3' specified in ORDER BY clause"},
      {"SELECT DISTINCT a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a FROM t",
       "Maximum number of columns (16) in DISTINCT clause exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ErrorOf(c.sql), Expected(c.message));
  }
}

TEST_F(SqlExecuteTest, ResultFilesAndWhereTheyGo) {
  // An unnamed result lives in the private directory and goes with its statement.
  std::string temporary;
  {
    auto query = Prepared("SELECT a FROM t");
    temporary = query->ResultFile()->FileName();
    EXPECT_EQ(temporary.rfind(folder_.File("private"), 0), 0u) << temporary;
    EXPECT_TRUE(std::filesystem::exists(temporary));
  }
  EXPECT_FALSE(std::filesystem::exists(temporary));

  // ENCRYPTED WITH: the session knows the password only while the result
  // is opened; a named result goes to the private directory.
  {
    auto query = Prepared("SELECT a INTO secret FROM t WHERE a < 3 ENCRYPTED WITH pw1");
    TDataFile* result = nullptr;
    ASSERT_EQ(query->Execute(result), 0);
    EXPECT_TRUE(result->IsEncrypted());
    EXPECT_EQ(Rows(*result), "1;2");
    EXPECT_FALSE(CurrentFileSession()->HasPassword("pw1"));
  }
  TDataFile secret;
  secret.SetFileName(folder_.File("private/secret"));
  EXPECT_EQ(EngineCodeOf([&] { secret.OpenFile(); }), qePasswordRequired);

  // Without a private directory: a private temporary folder, never the
  // current directory; a named result goes beside the statement's tables.
  CurrentFileSession()->PrivateDir.clear();
  const std::string saved = GetCurrentDir();
  std::filesystem::create_directory(folder_.File("cwd"));
  ASSERT_EQ(SetCurrentDir(folder_.File("cwd")), 0u);
  {
    auto query = Prepared("SELECT a FROM t");
    temporary = query->ResultFile()->FileName();
    EXPECT_EQ(temporary.find(folder_.File("")), std::string::npos) << temporary;
    TDataFile* result = nullptr;
    EXPECT_EQ(query->Execute(result), 0);
    EXPECT_EQ(query->RowCount(), 7);
    auto named = Prepared("SELECT a, name INTO kept FROM t WHERE a = 3");
    EXPECT_EQ(named->Execute(result), 0);
  }
  SetCurrentDir(saved);
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_TRUE(std::filesystem::is_empty(folder_.File("cwd")));
  {
    TDataFile kept;
    kept.SetFileName(Path("kept"));
    kept.OpenFile();
    EXPECT_FALSE(kept.BelongsToQuery());
    EXPECT_EQ(kept.CountRecords(), 1);
  }

  // INTO MEMORY: an in-memory table that outlives its statement.
  {
    auto query = Prepared("SELECT name INTO MEMORY mem FROM t WHERE a < 3");
    TDataFile* result = nullptr;
    EXPECT_EQ(query->Execute(result), 0);
    EXPECT_TRUE(result->InMemory());
  }
  TDataFile memory;
  memory.SetInMemory(true);
  memory.SetFileName("mem");
  memory.OpenFile();
  EXPECT_EQ(Rows(memory), "1|Smith;2|jones");
}

TEST_F(SqlExecuteTest, LiveResultIsTheSourceTable) {
  auto query = Prepared("SELECT name, a, a * 10 FROM t WHERE x = 10 ORDER BY a", true);
  EXPECT_TRUE(query->LiveResult());
  EXPECT_EQ(query->ResultFile(), nullptr);
  TDataFile* result = nullptr;
  ASSERT_EQ(query->Execute(result), 0);
  EXPECT_EQ(result, query->SourceTables()[0]->DataFile.get());
  EXPECT_TRUE(result->BelongsToQuery());
  EXPECT_EQ(query->RowCount(), 2);
  EXPECT_EQ(Rows(*result), "Smith|1|10;smith|4|40");
  // A live request with DISTINCT, an unindexed ORDER BY or INTO gets a
  // table, as does a computed column that reads a field the result lacks.
  for (const char* sql : {"SELECT DISTINCT a FROM t", "SELECT a, name FROM t ORDER BY name", "SELECT a INTO r FROM t",
                          "SELECT a * 10 FROM t"}) {
    SCOPED_TRACE(sql);
    EXPECT_FALSE(Prepared(sql, true)->LiveResult());
  }
}

TEST_F(SqlExecuteTest, BlobsAreCopiedAsNewBlobs) {
  std::string rows;
  {
    auto query = Prepared("SELECT k, note FROM m");
    TDataFile* result = nullptr;
    ASSERT_EQ(query->Execute(result), 0);
    rows = Rows(*result);
  }
  EXPECT_EQ(rows, "1|first memo;2|NULL");

  // A source blob that cannot be read ends the run with 11047 and no
  // result; the read locks of WITH LOCKS are released (a writer of another
  // program gets in).
  std::filesystem::resize_file(Path("m.BLB"), 512);
  auto query = Prepared("SELECT k, note FROM m WITH LOCKS");
  TDataFile* result = nullptr;
  EXPECT_EQ(query->Execute(result), 11047);
  EXPECT_EQ(result, nullptr);
  EXPECT_FALSE(query->Executed());
  TDataFile other;
  other.SetFileName(Path("m"));
  other.OpenFile();
  EXPECT_EQ(EngineCodeOf([&] {
              other.LockForWriting();
              other.UnlockForWriting();
            }),
            0);
}

// SQL shows a memo, clears it and tests it for NULL; a statement that sets
// one to a value or compares one is refused, its words naming the statement
// and saying why.
TEST_F(SqlExecuteTest, MemosAreShownClearedAndTestedForNullOnly) {
  const std::string why = " (a memo cannot be set or compared in SQL)";
  struct Case {
    const char* sql;
    std::string message;
  };
  const Case refused[] = {
      {"INSERT INTO m (k, note) VALUES (3, 'hello')",
       "Type mismatch between column 'note' and constant ''hello'' in insert values" + why},
      {"UPDATE m SET note = 'x' WHERE k = 1", "Type mismatch between column 'note' and constant ''x'' in update values" + why},
      {"UPDATE m SET note = 'x' || note", "Type mismatch between constant 'x' and column 'note' in update values" + why},
      {"SELECT k FROM m WHERE note LIKE '%memo%'",
       "Type mismatch between LIKE operator and expression 'note' in WHERE or JOIN clause" + why},
      {"SELECT k FROM m WHERE note = 'first memo'",
       "Type mismatch between column 'note' and constant 'first memo' in WHERE or JOIN clause" + why},
      {"SELECT k FROM m WHERE note IN ('a', 'b')",
       "Type mismatch between IN operator and expression 'a' in WHERE or JOIN clause" + why},
      {"SELECT k FROM m WHERE UPPER(note) = 'X'",
       "Type mismatch between UPPER function and function argument in WHERE or JOIN clause" + why},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ErrorOf(c.sql), Expected(c.message));
  }
  // What a statement may do with one.
  EXPECT_EQ(Select("SELECT k, note FROM m WHERE note IS NULL"), "2|NULL");
  EXPECT_EQ(Change("INSERT INTO m (k, note) VALUES (3, NULL)"), 1);
  EXPECT_EQ(Change("UPDATE m SET note = NULL WHERE k = 1"), 1);
  EXPECT_EQ(Select("SELECT k, note FROM m WHERE note IS NOT NULL"), "");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM m WHERE note IS NULL"), "3");
}

TEST_F(SqlExecuteTest, InsertUpdateDelete) {
  EXPECT_EQ(Change("INSERT INTO t (a, name) VALUES (8, 'Baker')"), 1);
  EXPECT_EQ(Select("SELECT a, name, x FROM t WHERE a = 8"), "8|Baker|NULL");
  EXPECT_EQ(Change("INSERT INTO t VALUES (9, 'Cole', 99, NULL)"), 1);
  EXPECT_EQ(Select("SELECT a, name, x, f FROM t WHERE a = 9"), "9|Cole|99|NULL");

  // UPDATE values may use the record's own columns; NULL clears a field.
  EXPECT_EQ(Change("UPDATE t SET x = x + a, name = 'S' || name WHERE name = 'Smith' OR name = 'smith'"), 2);
  EXPECT_EQ(Select("SELECT a, name, x FROM t WHERE a IN (1, 4)"), "1|SSmith|11;4|Ssmith|14");
  EXPECT_EQ(Change("UPDATE t SET x = NULL WHERE a = 1"), 1);
  EXPECT_EQ(Select("SELECT x FROM t WHERE a = 1"), "NULL");
  // The row count is the number of records changed, also where a residual
  // test passes over some.
  EXPECT_EQ(Change("DELETE FROM t WHERE a > 7"), 2);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t"), "7");
  EXPECT_EQ(Change("DELETE FROM t"), 7);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t"), "0");

  // A parameter whose value does not convert: the statement's message, and
  // the table lock goes however the statement ends.
  Change("INSERT INTO t (a) VALUES (1)");
  for (const char* sql : {"INSERT INTO t (a) VALUES (?)", "UPDATE t SET x = ?"}) {
    SCOPED_TRACE(sql);
    auto query = Prepared(sql);
    TFieldDescriptor text = MakeField(1, "p", fldString, 10);
    text.SetDataSize(11);
    text.SetOffset(0);
    const uint8_t buffer[12] = {1, 'a', 'b', 'c'};
    query->SetParams({text}, buffer, sizeof buffer);
    TDataFile* result = nullptr;
    std::string message;
    try {
      query->Execute(result);
    } catch (const EQdbEngineError& e) {
      message = e.Errors.at(0).Message;
    }
    EXPECT_EQ(message, Expected(std::string("Type mismatch between column ") + (sql[0] == 'I' ? "a" : "x") +
                                " and constant value ? in " + (sql[0] == 'I' ? "INSERT" : "UPDATE") + " statement"));
  }
  TDataFile other;
  other.SetFileName(Path("t"));
  other.SetLockRetryCount(0);
  other.OpenFile();
  EXPECT_EQ(EngineCodeOf([&] {
              other.LockTable();
              other.UnlockTable();
            }),
            0);
}

// A "?" left without a value is refused before the statement touches a
// row: it would otherwise run as NULL (a SET clearing its column).
TEST_F(SqlExecuteTest, MarkerWithoutValueIsRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"UPDATE t SET x = ?", "No value given for parameter 1 in SQL statement"},
      {"DELETE FROM t WHERE a = 1 OR x = ?", "No value given for parameter 1 in SQL statement"},
      {"SELECT a FROM t WHERE a = ? OR x = ?", "No value given for parameter 1 in SQL statement"},
      {"INSERT INTO t (a, x) VALUES (8, ?)", "No value given for parameter 1 in SQL statement"},
  };
  for (const auto& [sql, message] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ErrorOf(sql), Expected(message));
  }
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE x IS NULL"), "2");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t"), "7");
  // The second of two markers, the first given.
  auto query = Prepared("UPDATE t SET x = ? WHERE a = ?");
  TFieldDescriptor number = MakeField(1, "p", fldInteger);
  number.SetDataSize(4);
  number.SetOffset(0);
  const uint8_t buffer[5] = {1, 5};
  query->SetParams({number}, buffer, sizeof buffer);
  TDataFile* result = nullptr;
  std::string failure;
  try {
    query->Execute(result);
  } catch (const EQdbEngineError& e) {
    failure = e.Errors.at(0).Message;
  }
  EXPECT_EQ(failure, Expected("No value given for parameter 2 in SQL statement"));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE x = 5"), "0");
}

TEST_F(SqlExecuteTest, ProgressAndAbort) {
  struct TSeen {
    std::vector<std::pair<int32_t, int32_t>> Calls;
    int32_t StopAt = 0;
  } seen;
  auto callback = [](void* argument, int32_t rows, int32_t percent, bool& abort) {
    auto* s = static_cast<TSeen*>(argument);
    s->Calls.emplace_back(rows, percent);
    abort = rows == s->StopAt;
  };
  seen.StopAt = 3;
  auto query = Prepared("SELECT a FROM t");
  query->SetProgress(&seen, callback);
  TDataFile* result = nullptr;
  ASSERT_EQ(query->Execute(result), 0);
  EXPECT_EQ(Rows(*result), "1;2");
  ASSERT_EQ(seen.Calls.size(), 3u);
  EXPECT_EQ(seen.Calls[0], std::make_pair(1, 14));
  EXPECT_EQ(seen.Calls[2], std::make_pair(3, 42));

  // The one-COUNT shortcut reports once, with the count and 100.
  seen.Calls.clear();
  auto count = Prepared("SELECT COUNT(*) FROM t WHERE a > 2");
  count->SetProgress(&seen, callback);
  ASSERT_EQ(count->Execute(result), 0);
  ASSERT_EQ(seen.Calls.size(), 1u);
  EXPECT_EQ(seen.Calls[0], std::make_pair(5, 100));

  // DELETE stops where it was told to, keeping what it did.
  seen.Calls.clear();
  seen.StopAt = 2;
  auto remove = Prepared("DELETE FROM t");
  remove->SetProgress(&seen, callback);
  ASSERT_EQ(remove->Execute(result), 0);
  EXPECT_EQ(Select("SELECT a FROM t"), "2;3;4;5;6;7");
}
