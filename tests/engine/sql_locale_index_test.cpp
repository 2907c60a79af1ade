// Conditions on a table with a locale answer the same rows from an index as
// from reading every record: the same rows in a table with the indexes and
// in one without, for every comparison, partial match, LIKE, list and range
// over texts that differ in case, accents or by a prefix; and ORDER BY,
// DISTINCT and GROUP BY order as the table's index does in the
// table's own locale.
#include "sql_test_tables.h"

#include "engine/file_session.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char kSchema[] =
    "table indexed\n"
    "  locale 0x0409\n"
    "  field id integer\n"
    "  field v string(10)\n"
    "  field w string(10)\n"
    "  primary (id)\n"
    "  index IV (v)\n"
    "  index IW (w) nocase\n"
    "table plain\n"
    "  locale 0x0409\n"
    "  field id integer\n"
    "  field v string(10)\n"
    "  field w string(10)\n";

class SqlLocaleIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    CurrentFileSession()->RemoveAllPasswords();
    CreateSchemaTables(folder_.File("."), kSchema);
    const std::vector<std::string> values = {"a",  "b",  "Bew", "Sm",  "Smx", "Oa",  "ob",  "Oc",   "z",
                                             "BEG", "beg", "Beg", "bef", "\xE9t\xE9", "Et\xE9", "\xC9t\xE9", "oA"};
    std::vector<TRow> rows;
    int id = 0;
    for (const std::string& v : values) rows.push_back({TCell::Integer(++id), TCell::String(v), TCell::String(v)});
    rows.push_back({TCell::Integer(++id), TCell::Null(), TCell::Null()});
    InsertRows(folder_.File("indexed"), rows);
    InsertRows(folder_.File("plain"), rows);
  }

  // The v values a condition selects from one of the tables, sorted.
  std::vector<std::string> Rows(const std::string& table, const std::string& where) {
    TQueryResult result = RunStatement(folder_.File("."), "SELECT v FROM " + table + " WHERE " + where);
    std::vector<std::string> values;
    for (const auto& row : result.Rows) values.push_back(row[0]);
    std::sort(values.begin(), values.end());
    return values;
  }

  TempFolder folder_;
};

// The v values along the table's index IV, each once when once.
std::vector<std::string> AlongIndex(const std::string& path, bool once) {
  TDataFile file;
  file.SetFileName(path);
  file.OpenFile();
  file.SetIndexName("IV");
  file.GoFirst();
  std::vector<std::string> values;
  std::vector<uint8_t> buffer(file.RecordBufferSize());
  while (file.GoNext(buffer.data()) == 0) {
    char v[11] = {};
    file.GetField(2, buffer.data(), v);
    if (!once || values.empty() || values.back() != v) values.push_back(v);
  }
  return values;
}

std::vector<std::string> Column(const TQueryResult& result, size_t column) {
  std::vector<std::string> values;
  for (const auto& row : result.Rows) values.push_back(row[column]);
  return values;
}

// In each locale, with texts that locale orders its own way (Norwegian
// "aa" after "z", traditional Spanish "ch" after "cz", Swedish "\xE4"
// after "z"), each text twice: the statements' rows come in the order of
// the table's index, and a WHERE range takes the rows the index has after
// its bound.
TEST(SqlLocaleOrderTest, OrderDistinctAndGroupFollowTheTablesIndex) {
  StartEngine();
  const std::vector<std::string> texts = {"chico", "cuna", "d",  "co", "cz", "aa",         "ab",       "z",
                                          "b",     "\xE4r", "ar", "Aa", "ll", "lz",         "\xE5" "a",   "Ch"};
  for (const char* locale : {"0x0409", "0x0414", "0x040A", "0x041D"}) {
    SCOPED_TRACE(locale);
    TempFolder folder;
    CreateSchemaTables(folder.File("."), std::string("table t\n  locale ") + locale +
                                             "\n  field id integer\n  field v string(10)\n  primary (id)\n"
                                             "  index IV (v)\n");
    std::vector<TRow> rows;
    int id = 0;
    for (int round = 0; round < 2; ++round)
      for (const std::string& v : texts) rows.push_back({TCell::Integer(++id), TCell::String(v)});
    InsertRows(folder.File("t"), rows);
    const std::string dir = folder.File(".");
    const std::vector<std::string> all = AlongIndex(folder.File("t"), false), once = AlongIndex(folder.File("t"), true);
    ASSERT_EQ(once.size(), texts.size());

    EXPECT_EQ(Column(RunStatement(dir, "SELECT v FROM t ORDER BY v"), 0), all);
    EXPECT_EQ(Column(RunStatement(dir, "SELECT v FROM t ORDER BY v DESC"), 0),
              std::vector<std::string>(all.rbegin(), all.rend()));
    EXPECT_EQ(Column(RunStatement(dir, "SELECT DISTINCT v FROM t"), 0), once);
    EXPECT_EQ(Column(RunStatement(dir, "SELECT DISTINCT v FROM t ORDER BY v"), 0), once);
    const TQueryResult grouped = RunStatement(dir, "SELECT v, COUNT(*) FROM t GROUP BY v");
    EXPECT_EQ(Column(grouped, 0), once);
    EXPECT_EQ(Column(grouped, 1), std::vector<std::string>(once.size(), "2"));
    // After "cz" along the index, in the index's order.
    const auto cz = std::find(all.begin(), all.end(), "cz");
    ASSERT_NE(cz, all.end());
    std::vector<std::string> after(cz + 2, all.end());
    EXPECT_EQ(Column(RunStatement(dir, "SELECT v FROM t WHERE v > 'cz' ORDER BY v"), 0), after);
  }
}

TEST_F(SqlLocaleIndexTest, IndexAnswersEqualScanAnswers) {
  const char* conditions[] = {
      "v > 'z'",         "v > 'Sm'",          "v < 'B'",           "v <= 'Sm'",        "v >= 'b'",
      "v = 'Sm'",        "v <> 'Sm'",         "v = 'O*'",          "v = 'o*'",         "v LIKE 'O%'",
      "v = 'B*'",        "v < 'Oc'",          "v > 'ob'",          "v BETWEEN 'b' AND 'Oa'",
      "v IN ('ob', 'Beg', 'zz')",             "v NOT BETWEEN 'B' AND 'Sm'",           "v IS NULL",
      "v IS NOT NULL",   "v > 'Et\xE9'",      "v <= '\xE9t\xE9'",  "UPPER(w) < 'BEG'", "UPPER(w) <= 'BEG'",
      "UPPER(w) = 'BEG'", "UPPER(w) > 'OB'",  "UPPER(w) >= 'OA'",  "UPPER(w) = 'O*'",  "UPPER(w) LIKE 'SM%'",
      "v > 'Sm' AND id < 9", "v < 'B' OR v > 'Sm'", "NOT (v >= 'Oa')",
  };
  for (const char* where : conditions) {
    SCOPED_TRACE(where);
    EXPECT_EQ(Rows("indexed", where), Rows("plain", where));
  }
  // The rows of the example, as a user reads them.
  EXPECT_EQ(Rows("indexed", "v > 'Sm'"), (std::vector<std::string>{"Smx", "z"}));
  EXPECT_EQ(Rows("indexed", "v = 'O*'"), (std::vector<std::string>{"Oa", "Oc"}));
  EXPECT_EQ(Rows("indexed", "v > 'z'"), std::vector<std::string>{});
}

}  // namespace
