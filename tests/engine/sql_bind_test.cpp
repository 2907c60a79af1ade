// Binding of statements to their tables, the conditions as table filters
// and residual tests, and the row combinations of joins, walked directly
// over the source tables' record buffers.
#include "data_file_test_support.h"

#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "engine/sql_query.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The constructor makes size and default optional, so a field can be written as {"a", fldInteger}.
// A field has no number of its own: MakeTable numbers the fields from 1 in list order, and index
// definitions and rows rely on that order.
struct TTestField {
  TTestField(std::string name, uint8_t type, uint8_t size = 0, std::string defaultValue = "")
      : Name(std::move(name)), Type(type), Size(size), Default(std::move(defaultValue)) {}
  std::string Name;
  uint8_t Type;
  uint8_t Size;
  std::string Default;
};

// Fields holds field numbers counted from 1, the most significant key first. IndexDef has room for
// a name of at most 32 bytes, because the byte after those holds the direction.
struct TTestIndex {
  std::string Name;
  std::vector<uint16_t> Fields;
  bool Descending = false;
};

using TTestRow = std::vector<std::optional<std::string>>;

// Builds the definition as raw bytes: the name's length, the name itself, the direction flag at 33
// and the field numbers from 54 on. For {"ByB", {2}} byte 0 is 3, bytes 1 to 3 hold the name and
// the number 2 stands at 54. Bytes not written stay zero through the initialization of d.
TDataFile::TIndexDefinition IndexDef(const TTestIndex& index) {
  TDataFile::TIndexDefinition d{};
  d[0] = static_cast<uint8_t>(index.Name.size());
  std::memcpy(&d[1], index.Name.data(), index.Name.size());
  d[33] = index.Descending ? 1 : 0;
  // Each field number takes two bytes, so a second key field would start at 56.
  for (size_t i = 0; i < index.Fields.size(); ++i) le::Put16(&d[54 + 2 * i], index.Fields[i]);
  return d;
}

// Creates the table with its indexes (the first one primary unless it has
// no fields) and adds the rows (an absent value stays NULL).
void MakeTable(const std::string& path, const std::vector<TTestField>& fields, const std::vector<TTestIndex>& indexes,
               const std::vector<TTestRow>& rows) {
  TDataFile::TTableDefinition d;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDescriptor f = MakeField(static_cast<int>(i + 1), fields[i].Name, fields[i].Type, fields[i].Size);
    f.SetDefaultValue(fields[i].Default);
    d.Fields.push_back(f);
  }
  // With an empty list the definition keeps the primary index it was constructed with, as for u
  // and the join tables. Further entries become secondary indexes in list order, which makes ByB
  // index 1 of t, with the primary as index 0.
  if (!indexes.empty()) d.PrimaryIndex = IndexDef(indexes[0]);
  for (size_t i = 1; i < indexes.size(); ++i) d.SecondaryIndexes.push_back(IndexDef(indexes[i]));
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  file.CreateTable(d);
  file.OpenFile();
  // One buffer serves all rows, sized by the opened file rather than worked out from the field
  // list.
  std::vector<uint8_t> buffer(static_cast<size_t>(file.RecordBufferSize()));
  for (const TTestRow& row : rows) {
    // Starts every row afresh; otherwise a field the row leaves absent would keep the value of the
    // row before it.
    file.InitRecordBuffer(buffer.data());
    for (size_t i = 0; i < row.size(); ++i) {
      // An absent value gets no SetField call and so stays as InitRecordBuffer left it. A row may
      // also be shorter than the field list, but not longer, since fields[i] is read by the same
      // index.
      if (!row[i]) continue;
      const int n = static_cast<int>(i + 1);
      // SetField takes the field's binary form, so an integer is parsed and passed as four bytes.
      // Other types are passed as zero-terminated text, which suits the string fields; the one
      // table with a date field gets no rows here.
      if (fields[i].Type == fldInteger) {
        const int32_t v = std::stoi(*row[i]);
        file.SetField(n, buffer.data(), &v);
      } else {
        file.SetField(n, buffer.data(), row[i]->c_str());
      }
    }
    file.InsertRecord(buffer.data(), true);
  }
  file.CloseFile();
}

// Messages are compared after a cut to 127 characters. The prefix takes 6 of them, so only the
// first 121 characters of a longer text count, and two texts that differ later than that look
// equal.
std::string Expected(const std::string& text) { return ("SQL - " + text).substr(0, 127); }

// A missing value shows either by its flag or by having no data type, and both must be tested
// before a value is read. An unsupported type gives "?", so the comparison fails visibly instead
// of reading the node as the wrong type.
std::string Text(const TExpressionNode& value) {
  if (value.IsNull || value.DataType == 0) return "NULL";
  switch (value.DataType) {
    case fldString: return StringValue(value);
    case fldInteger: return std::to_string(Int32Value(value));
    case fldSmallInt: return std::to_string(Int16Value(value));
    case fldFloat: return std::to_string(DoubleValue(value));
    default: return "?";
  }
}

// The test framework builds a new fixture object for every test, so each one starts with its own
// folder and newly made tables, and changes made by one test do not reach the next.
class SqlBindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    // t: a with the primary index, b with the index ByB, x without one.
    MakeTable(Path("t"), {{"a", fldInteger}, {"b", fldString, 10}, {"x", fldInteger}}, {{"", {1}}, {"ByB", {2}}},
              {{"1", "Smith", "1"},
               {"2", "Smythe", "2"},
               {"3", "Jones", "3"},
               {"4", "Small", "6"},
               {"5", "Osmond", "7"},
               {"6", std::nullopt, "9"}});
    // Having no index, u makes its conditions residual tests, in contrast to a and b of t.
    MakeTable(Path("u"), {{"k", fldInteger}, {"y", fldString, 10}}, {}, {{"1", "one"}, {"2", "two"}});
    // A table kept from an earlier query: its row number is no column.
    MakeTable(Path("r"), {{"Row___No", fldInteger}, {"v", fldInteger}}, {}, {{"1", "10"}});
    // Stays empty because its statements are only bound, not run: s is wide enough for s || s to
    // pass the size limit, and d is there for the conversion of date texts.
    MakeTable(Path("w"), {{"s", fldString, 200}, {"d", fldDate}}, {}, {});
    // Join tables: every a has 0, 1 or 3 matches in b; v of b has a default.
    MakeTable(Path("a"), {{"k", fldInteger}, {"n", fldString, 10}}, {},
              {{"1", "one"}, {"2", "two"}, {"3", "three"}});
    // The 2 of a has no partner here and the 9 here has none in a, which shows what outer joins do
    // with unmatched rows. Only v has a default, so an unmatched row gives "none" for v but NULL
    // for w.
    MakeTable(Path("b"), {{"k", fldInteger}, {"v", fldString, 10, "none"}, {"w", fldInteger}}, {},
              {{"1", "b1", "1"}, {"3", "b3a", "2"}, {"3", "b3b", "3"}, {"3", "b3c", "4"}, {"9", "b9", "5"}});
  }

  std::string Path(const std::string& name) const { return folder_.File(name); }

  // Stops after Prepare, so a test can look at the binding before links and conditions are set up.
  // Columns, tables and expressions are reached through the query, so the caller must keep it
  // while using them.
  std::unique_ptr<TDataQuery> Prepared(const std::string& text) {
    auto query = std::make_unique<TDataQuery>();
    query->SetDirectory(folder_.File(""));
    EXPECT_EQ(query->Prepare(text), 0);
    return query;
  }

  // Goes through all three steps because some errors come up only after Prepare. It returns the
  // first message of the step that throws, or an empty text when none does, which fails any case
  // that expects an error. No row is read.
  std::string ErrorOf(const std::string& text) {
    TDataQuery query;
    query.SetDirectory(folder_.File(""));
    try {
      query.Prepare(text);
      query.SetupLinks();
      query.PlaceConditions();
    } catch (const EQdbEngineError& e) {
      return e.Errors.at(0).Message;
    }
    return "";
  }

  static std::string Names(const TDataQuery& q) {
    std::string names;
    for (const auto& c : q.ResultColumns()) names += (names.empty() ? "" : ",") + c->ResultName;
    return names;
  }

  // Every row combination that passes, as the result columns' values.
  static std::vector<std::string> Rows(TDataQuery& q) {
    // Links come first, then the conditions, then the walk. Both steps are repeated on each call,
    // so the same query can be run again and picks up parameter values set in between.
    q.SetupLinks();
    q.PlaceConditions();
    std::vector<std::string> rows;
    for (bool more = q.FirstRowCombination(); more; more = q.NextRowCombination()) {
      // The walk itself applies just the filters placed on the tables. What could not become a
      // filter is tested here for each combination, and without this line conditions on unindexed
      // columns would have no effect.
      if (!q.ResidualPasses()) continue;
      std::string row;
      for (const auto& c : q.ResultColumns()) {
        TExpressionNode value{};
        // Column nodes get their values through FetchColumn, with the query as its argument, from
        // the current combination. The values must therefore be turned into text before the next
        // move replaces the records.
        EvaluateExpression(c->Expression.get(), nullptr, &q, value, 0, 0, &TDataQuery::FetchColumn);
        row += (row.empty() ? "" : "|") + Text(value);
      }
      rows.push_back(row);
    }
    // The order of combinations depends on the indexes and the join order, so the rows are sorted
    // to keep it out of the comparison. Expected lists must be in byte order: "three|b3a" comes
    // before "two|none".
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  TempFolder folder_;
};

}  // namespace

TEST_F(SqlBindTest, SelectColumnsAreResolvedAndNamed) {
  struct Case {
    const char* sql;
    const char* names;
  };
  const Case cases[] = {
      {"SELECT a, a FROM t", "a,a_1"},
      {"SELECT SUM(x), SUM(x) FROM t", "Sum Of x,Sum Of x_1"},
      {"SELECT COUNT(*), MIN(a), AVG(x) FROM t", "Count Of *,Min Of a,Average Of x"},
      {"SELECT a AS abcdefghijklmnopqrstuvwxyz0123456789 FROM t", "ghijklmnopqrstuvwxyz0123456789"},
      {"SELECT t.* FROM t, u", "a,b,x"},
      {"SELECT * FROM t, u", "a,b,x,k,y"},
      {"SELECT x AS y, * FROM t", "y,a,b,x"},
      {"SELECT a + 1, a * 2, MAX(a + 1) FROM t GROUP BY 1", "Expression,Expression_1,Max Of Expr"},
      {"SELECT \"b\", 'no such column' FROM t", "b,Expression"},
      {"SELECT * FROM r", "v"},
      {"SELECT r.* FROM r", "v"},
      {"SELECT b AS abcdefghijklmnopqrstuvwxyz0123, a AS abcdefghijklmnopqrstuvwxyz0123 FROM t",
       "abcdefghijklmnopqrstuvwxyz0123,cdefghijklmnopqrstuvwxyz0123_1"},
  };
  // A repeated name gets a number, and a name longer than 30 characters keeps its last 30. The
  // 36-character alias loses its first 6; the repeated 30-character alias grows to 32 with "_1"
  // and so loses "ab". The star leaves out Row___No.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto q = Prepared(c.sql);
    EXPECT_EQ(Names(*q), c.names);
  }
  // Plain columns know their table and field; COUNT(*) counts rows of the
  // first table through its first field.
  auto q = Prepared("SELECT u.y, COUNT(*), b FROM t, u GROUP BY 1");
  const auto& columns = q->ResultColumns();
  EXPECT_EQ(columns[0]->SourceTable, q->SourceTables()[1].get());
  EXPECT_EQ(columns[0]->SourceFieldNo, 2);
  EXPECT_TRUE(columns[1]->CountAll);
  EXPECT_EQ(columns[1]->SourceTable, q->SourceTables()[0].get());
  EXPECT_EQ(columns[1]->SourceFieldNo, 1);
  EXPECT_EQ(columns[2]->DataType, fldString);
  // The size is one byte more than the 10 characters declared for b.
  EXPECT_EQ(columns[2]->Size, 11);
  EXPECT_EQ(columns[2]->ResultFieldNo, 3);
}

// The texts are compared exactly, spacing included. In the case of s || s two strings of 200
// characters would give a column of 400, which is over the limit for a field.
TEST_F(SqlBindTest, SelectBindingErrors) {
  struct Case {
    const char* sql;
    std::string message;
  };
  const Case cases[] = {
      {"SELECT * AS y FROM t", "Invalid use of column correlation name 'y' for '*' specified in source columns"},
      {"SELECT Row___No FROM r", "Invalid use of reserved field name 'Row___No'in source columns"},
      {"SELECT a, SUM(x) FROM t",
       "Invalid use of aggregate function for column 'x', the necessary GROUP BY clause is missing"},
      {"SELECT zz FROM t", "Invalid column name 'zz' or table correlation name '' specified in source columns"},
      {"SELECT q.* FROM t", "Invalid column name '*' or table correlation name 'q' specified in source columns"},
      {"SELECT COUNT(q.*) FROM t", "Invalid column name '*' or table correlation name 'q' specified in source columns"},
      {"SELECT s || s FROM w", "Column expression 's || s' exceeds the maximum allowable field size"},
      {"SELECT a, b FROM t ORDER BY 3", "Invalid column number '3' specified in ORDER BY clause"},
      {"SELECT a, b FROM t ORDER BY x", "Invalid column name 'x' or table correlation name '' specified in ORDER BY clause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ErrorOf(c.sql), Expected(c.message));
  }
}

// An index serves the order only for one plain column of a single table, ascending and
// case-sensitive, without DISTINCT or INTO. Where it does not, the expected index number is 0,
// which is also the primary index, so the number means something only together with OrderByIndex.
TEST_F(SqlBindTest, OrderByServedByAnIndexOfTheSingleTable) {
  struct Case {
    const char* sql;
    bool served;
    int index;
  };
  const Case cases[] = {
      {"SELECT a, b FROM t ORDER BY 1", true, 0},
      {"SELECT a, b FROM t ORDER BY 2", true, 1},
      {"SELECT a, b FROM t ORDER BY t.b ASC", true, 1},
      {"SELECT a, b FROM t ORDER BY b DESC", false, 0},
      {"SELECT a, b FROM t ORDER BY b NOCASE", false, 0},
      {"SELECT a, b FROM t ORDER BY 1, 2", false, 0},
      {"SELECT a + 1, b FROM t ORDER BY 1", false, 0},
      {"SELECT DISTINCT a FROM t ORDER BY 1", false, 0},
      {"SELECT a FROM t, u ORDER BY 1", false, 0},
      {"SELECT a INTO r2 FROM t ORDER BY 1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto q = Prepared(c.sql);
    EXPECT_EQ(q->OrderByIndex(), c.served);
    EXPECT_EQ(q->OrderIndexNo(), c.index);
  }
}

TEST_F(SqlBindTest, InsertAndUpdateTargetsAndValues) {
  auto insert = Prepared("INSERT INTO t VALUES (7, 'a', 8)");
  // Without a column list the values go to all three columns of t in table order. The check ends
  // the test on failure because the next lines index into the list.
  ASSERT_EQ(insert->TargetColumns().size(), 3u);
  EXPECT_EQ(insert->TargetColumns()[1]->DeclaredName, "b");
  EXPECT_EQ(insert->TargetColumns()[2]->FieldNo, 3);
  // A quoted text among INSERT values is a text even when a column has its name.
  EXPECT_EQ(insert->Values()[1]->Expression->NodeClass, ncConstant);
  EXPECT_EQ(insert->SourceTables()[0]->RecordBuffer.size(),
            static_cast<size_t>(insert->SourceTables()[0]->DataFile->RecordBufferSize()));

  // A date text is converted when the statement is prepared.
  auto date = Prepared("INSERT INTO w (d) VALUES ('1/2/2020')");
  const TExpressionNode& value = *date->Values()[0]->Expression;
  EXPECT_EQ(value.DataType, fldDate);
  // Dates count days with 1 January of year 1 as day 1, so 1 January 2020 is 737425. The result
  // also shows that the text is read month first; day first would give 1 February.
  EXPECT_EQ(Int32Value(value), 737426);  // 2 January 2020

  auto update = Prepared("UPDATE t SET x = x + 1, b = NULL WHERE 3 > a");
  EXPECT_EQ(update->TargetColumns()[0]->FieldNo, 3);
  // The x being assigned and the x being read both resolve to field 3 of t.
  EXPECT_EQ(update->Values()[0]->Expression->Left->FieldNo, 3);
  // Its condition, turned around, is answered by the index on a.
  update->PlaceConditions();
  // 3 > a is the same as a < 3, a form the primary index can answer, so one filter is placed and
  // nothing is left to test per row.
  EXPECT_EQ(update->SourceTables()[0]->Filters.size(), 1u);
  EXPECT_FALSE(update->Residual());

  struct Case {
    const char* sql;
    std::string message;
  };
  // A text constant is quoted in the message with its own quotes, hence the doubled ones around x
  // and abc. The first case gives two values for the three columns of t.
  const Case cases[] = {
      {"INSERT INTO t VALUES (1, 'x')", "The number of values must match the number of table columns"},
      {"INSERT INTO t (a, b) VALUES ('x', 1)", "Type mismatch between column 'a' and constant ''x'' in insert values"},
      {"INSERT INTO w (d) VALUES ('nonsense')",
       "Date, time, or timestamp expression expected, instead found ''nonsense'' in insert values"},
      {"INSERT INTO t (zz) VALUES (1)", "Invalid column name 'zz' or table correlation name '' specified in table columns"},
      {"UPDATE t SET q.x = 1", "Invalid column name 'x' or table correlation name 'q' specified in table columns"},
      {"UPDATE t SET x = 'abc'", "Type mismatch between column 'x' and constant ''abc'' in update values"},
      {"INSERT INTO t (a) VALUES (x)", "Invalid column name 'x' or table correlation name '' specified in insert values"},
      {"DELETE FROM t WHERE zz = 1", "Invalid column name 'zz' or table correlation name '' specified in WHERE or JOIN clause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ErrorOf(c.sql), Expected(c.message));
  }
}

TEST_F(SqlBindTest, ConditionsOnOneTable) {
  struct Case {
    const char* where;
    std::vector<std::string> rows;  // values of a
    bool filter;                    // placed as a filter of t (an index helps)
  };
  // A filter needs an indexed column, a or b, and a value that suits the index. 1 + 2 does, as a
  // constant sum, while 2.5 against the integer a and a pattern that starts with % do not. The
  // NULL in row 6 counts as different from 'Sm*', so <> and NOT LIKE return that row.
  const Case cases[] = {
      {"x > 5", {"4", "5", "6"}, false},
      {"5 < x", {"4", "5", "6"}, false},
      {"b = 'Sm*'", {"1", "2", "4"}, true},
      {"b LIKE 'Sm%'", {"1", "2", "4"}, true},
      {"b <> 'Sm*'", {"3", "5", "6"}, true},
      {"b NOT LIKE 'Sm%'", {"3", "5", "6"}, true},
      {"b LIKE '%m%'", {"1", "2", "4", "5"}, false},
      {"x = 1 + 2", {"3"}, false},
      {"a = 1 + 2", {"3"}, true},
      {"a < 2.5", {"1", "2"}, false},
      {"a = 2.5", {}, false},
      {"a IN (1, 5)", {"1", "5"}, true},
      {"a BETWEEN 2 AND +4", {"2", "3", "4"}, true},
      {"NOT (x = 1) AND x <= 6", {"2", "3", "4"}, false},
      {"FALSE", {}, false},
      {"b IS NULL", {"6"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    auto q = Prepared(std::string("SELECT a FROM t WHERE ") + c.where);
    std::vector<std::string> want = c.rows;
    EXPECT_EQ(Rows(*q), want);
    EXPECT_EQ(q->SourceTables()[0]->Filters.size(), c.filter ? 1u : 0u);
    // Each condition in the list goes wholly to one side, so the residual flag is the exact
    // opposite of the filter flag. A condition applied on both sides would give the right rows and
    // still fail here.
    EXPECT_EQ(q->Residual(), !c.filter);
    // A second run places the same conditions again.
    EXPECT_EQ(Rows(*q), want);
  }
}

TEST_F(SqlBindTest, OneTableConditionsCompareInTheTablesLocale) {
  // t and u have no locale: strings compare byte by byte, whether an index
  // answers (b of t) or every row is read (y of u).
  auto indexed = Prepared("SELECT a FROM t WHERE b < 'a'");
  // In byte order capitals come before small letters: S is 83 and a is 97, so all five names pass.
  // The NULL of row 6 does not count as less.
  EXPECT_EQ(Rows(*indexed), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  auto scanned = Prepared("SELECT k FROM u WHERE y < 'T'");
  // The small o (111) and t (116) both lie above T (84), so nothing passes. An alphabetical
  // comparison would let "one" through.
  EXPECT_EQ(Rows(*scanned), std::vector<std::string>{});
  EXPECT_TRUE(scanned->Residual());
}

TEST_F(SqlBindTest, ParametersTakeTheirValuesAtEveryRun) {
  auto q = Prepared("SELECT a FROM t WHERE x > ? AND a < ?");
  ASSERT_EQ(q->Params().size(), 2u);
  std::vector<TFieldDescriptor> descriptors(2);
  for (int i = 0; i < 2; ++i) {
    descriptors[i].SetFieldType(fldInteger);
    descriptors[i].SetDataSize(4);
    // Each parameter takes five bytes, one flag byte and four of value, and the offset points at
    // the flag: 0 for the first and 5 for the second.
    descriptors[i].SetOffset(static_cast<uint16_t>(5 * i));
  }
  auto run = [&](int32_t x, int32_t a) {
    // Bytes 0 and 5 are set to 1 to mark both parameters as having a value. The integers are then
    // copied in behind them, at 1 and 6.
    uint8_t buffer[10] = {1, 0, 0, 0, 0, 1};
    std::memcpy(buffer + 1, &x, 4);
    std::memcpy(buffer + 6, &a, 4);
    q->SetParams(descriptors, buffer, sizeof buffer);
    return Rows(*q);
  };
  // x > 5 leaves rows 4, 5 and 6, and a < 6 drops the last. The second run, with x > 1 and a < 4,
  // leaves 2 and 3, which it could not if the first values were still in the filters.
  EXPECT_EQ(run(5, 6), (std::vector<std::string>{"4", "5"}));
  EXPECT_EQ(run(1, 4), (std::vector<std::string>{"2", "3"}));
}

TEST_F(SqlBindTest, JoinsGiveTheirRowCombinations) {
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  };
  // In the join on a.k < b.k, 2 pairs with the three 3s and the 9, and 3 pairs with the 9 alone.
  // In the OR case, 1 pairs with all five rows of b, while 2 and 3 get just the row where w is 2.
  const Case cases[] = {
      {"SELECT a.n, b.v FROM a, b WHERE a.k = b.k", {"one|b1", "three|b3a", "three|b3b", "three|b3c"}},
      {"SELECT a.n, b.v FROM a, b WHERE b.k = a.k AND b.w > 2", {"three|b3b", "three|b3c"}},
      {"SELECT a.n, b.v FROM a INNER JOIN b ON a.k = b.k WHERE a.n = 'one'", {"one|b1"}},
      {"SELECT a.n, b.v, b.w FROM a LEFT OUTER JOIN b ON a.k = b.k",
       {"one|b1|1", "three|b3a|2", "three|b3b|3", "three|b3c|4", "two|none|NULL"}},
      {"SELECT a.n, b.v FROM b RIGHT JOIN a ON b.k = a.k", {"one|b1", "three|b3a", "three|b3b", "three|b3c", "two|none"}},
      {"SELECT a.n, b.k FROM a LEFT JOIN b ON a.k < b.k WHERE a.k > 1",
       {"three|9", "two|3", "two|3", "two|3", "two|9"}},
      {"SELECT a.k, b.w FROM a, b WHERE a.k = 1 OR b.w = 2",
       {"1|1", "1|2", "1|3", "1|4", "1|5", "2|2", "3|2"}},
      {"SELECT a.k, b.w FROM a, b WHERE NOT (a.k > 1 OR b.w > 2)", {"1|1", "1|2"}},
      {"SELECT a.k, b.w FROM a, b WHERE a.k = 2 AND b.w = 5", {"2|5"}},
      {"SELECT u.y, b.v FROM a, b, u WHERE u.k = a.k AND a.k = b.k", {"one|b1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto q = Prepared(c.sql);
    EXPECT_EQ(Rows(*q), c.rows);
  }
  // Without a condition every combination comes.
  auto q = Prepared("SELECT a.k, u.k FROM a, u");
  // Three rows of a times two of u.
  EXPECT_EQ(Rows(*q).size(), 6u);

  // A joined table that another join drives moves behind its driver.
  auto nested = Prepared("SELECT a.n, b.v FROM a, b, a a2 WHERE a.k = a2.k AND b.w = a2.k");
  // a2 is matched to a by key, and its k then picks the row of b by w: 1 gives b1, 2 gives b3a and
  // 3 gives b3b.
  EXPECT_EQ(Rows(*nested), (std::vector<std::string>{"one|b1", "three|b3b", "two|b3a"}));
  std::string order;
  for (const auto& t : nested->SourceTables()) order += t->CorrelationName + std::to_string(t->JoinOrder) + " ";
  // Each entry is the correlation name followed directly by its join order, so "a22" is a2 in
  // second place. The list of source tables is itself rearranged, so its positions after
  // SetupLinks need not match the FROM clause.
  EXPECT_EQ(order, "a1 a22 b3 ");

  // b moves behind a2, which drives it; u, which comes after b in the list
  // without a condition, still pairs with every combination before it.
  auto behind = Prepared("SELECT a.n, b.v, u.y FROM a, b, u, a a2 WHERE a.k = a2.k AND a2.k = b.k");
  // The keys 1 and 3 match one and three rows of b, and each of these four pairs with both rows of
  // u, which makes eight. The 2 of a has no match in b and drops out.
  EXPECT_EQ(Rows(*behind), (std::vector<std::string>{"one|b1|one", "one|b1|two", "three|b3a|one", "three|b3a|two",
                                                     "three|b3b|one", "three|b3b|two", "three|b3c|one",
                                                     "three|b3c|two"}));
}

TEST_F(SqlBindTest, JoinErrors) {
  struct Case {
    const char* sql;
    std::string message;
  };
  // In the first case the right operand b.k + a2.k names two tables. In the second a2 is already
  // joined to a by the LEFT JOIN, and the WHERE clause would make b drive it as well.
  const Case cases[] = {
      {"SELECT a.n FROM a, b, a a2 WHERE a.k = b.k + a2.k",
       "The join condition cannot contain multiple table correlation names in either the left or right operand in "
       "WHERE or JOIN clause"},
      {"SELECT a.n FROM a LEFT JOIN b ON a.k = b.k LEFT JOIN a a2 ON a.k = a2.k WHERE b.w = a2.k",
       "Internal join error - table correlation name \"a2\" is target of multiple join conditions in WHERE or JOIN "
       "clause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ErrorOf(c.sql), Expected(c.message));
  }
}

TEST_F(SqlBindTest, FiltersOfALiveResultKeepReadingTheTablesFields) {
  // The live result shows b alone, while its filter tests x; a record
  // added through the result is tested by the filter at once.
  TDataQuery q;
  q.SetDirectory(folder_.File(""));
  // The request has to be made before Prepare, which settles whether the result is live.
  q.SetLiveRequest(true);
  ASSERT_EQ(q.Prepare("SELECT b FROM t WHERE x > 5"), 0);
  ASSERT_TRUE(q.LiveResult());
  TDataFile* result = nullptr;
  ASSERT_EQ(q.Execute(result), 0);
  // The result is the query's own source table and not a copy, so it belongs to the query and must
  // not be used after q is gone.
  ASSERT_EQ(result, q.SourceTables()[0]->DataFile.get());
  ASSERT_EQ(result->WorkingFieldCount(), 1);

  std::vector<uint8_t> record(static_cast<size_t>(result->RecordBufferSize()));
  // x = 10 gives a = 20 and passes the filter; x = 1 gives a = 11 and must stay hidden although
  // its record is added to the table as well.
  for (const int32_t x : {10, 1}) {
    result->InitRecordBuffer(record.data());
    const int32_t a = 10 + x;
    // With the last argument true the numbers are those of the table's own fields, where a is 1
    // and b is 2. In the result, which shows b alone, b is field 1, and the GetField call below
    // reads it by that number.
    result->SetField(1, record.data(), &a, true);
    result->SetField(2, record.data(), x == 10 ? "Newman" : "Oldman", true);
    result->SetField(3, record.data(), &x, true);
    result->InsertRecord(record.data(), true);
  }
  std::vector<std::string> names;
  // GoFirst places the cursor ahead of the first record, so the GoNext in the loop condition
  // delivers that record too.
  result->GoFirst();
  while (result->GoNext(record.data()) == 0) {
    char name[11] = {};
    // GetField answers true for NULL, so the text in name counts only when it answers false.
    names.push_back(result->GetField(1, record.data(), name) ? "NULL" : name);
  }
  // The values of x are 6, 7, 9 and 10, in the order a = 4, 5, 6 and 20. The third has a NULL
  // name, and Oldman is missing because its x is 1.
  EXPECT_EQ(names, (std::vector<std::string>{"Small", "Osmond", "NULL", "Newman"}));
}
