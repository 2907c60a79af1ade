// Conditions on a table with a locale answer the same rows from an index as
// from reading every record: the same rows in a table with the indexes and
// in one without, for every comparison, partial match, LIKE, list and range
// over texts that differ in case, accents or by a prefix.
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
