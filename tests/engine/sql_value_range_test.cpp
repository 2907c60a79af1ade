// Whole numbers at the edges of their types: SUM totals exactly (in a wider
// result column), and INSERT and UPDATE refuse a value their column cannot
// hold, naming the column and writing nothing, instead of keeping its low
// bits.
#include "sql_test_tables.h"

#include "engine/engine_error.h"
#include "engine/file_session.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char kSchema[] =
    "table v\n"
    "  field id integer\n"
    "  field s smallint\n"
    "  field w word\n"
    "  field i integer\n"
    "  field n smallint min 0\n"
    "  primary (id)\n"
    "table x\n"
    "  field id integer\n"
    "  field w word\n"
    "  field f float\n"
    "  field l longword\n"
    "  field e extended\n"
    "  primary (id)\n";

class SqlValueRangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    CurrentFileSession()->RemoveAllPasswords();
    CreateSchemaTables(Dir(), kSchema);
  }
  std::string Dir() const { return folder_.File("."); }

  void Fill(const std::vector<TRow>& rows) {
    RunStatement(Dir(), "DELETE FROM v");
    InsertRows(folder_.File("v"), rows);
  }

  // The one value of a one-row, one-column SELECT with its field type.
  struct TTotal {
    uint8_t Type = 0;
    double Value = 0;
  };
  TTotal Total(const std::string& sql) {
    TDataQuery query;
    query.SetDirectory(Dir() + "/");
    query.Prepare(sql);
    TDataFile* file = nullptr;
    EXPECT_EQ(query.Execute(file), 0);
    TTotal total;
    if (!file) return total;
    std::vector<uint8_t> buffer(file->RecordBufferSize());
    file->GoFirst();
    EXPECT_EQ(file->GoNext(buffer.data()), 0);
    total.Type = file->WorkingDescriptor(1).FieldType();
    uint8_t v[16] = {};
    file->GetField(1, buffer.data(), v);
    if (total.Type == fldInteger) total.Value = static_cast<int32_t>(le::Get32(v));
    if (total.Type == fldLongWord) total.Value = le::Get32(v);
    if (total.Type == fldFloat) total.Value = le::GetDouble(v);
    if (total.Type == fldExtended) total.Value = ExtendedToDouble(v);
    return total;
  }

  // The engine message of a statement that fails, "" when it runs.
  std::string Failure(const std::string& sql) {
    try {
      RunStatement(Dir(), sql);
    } catch (const EQdbEngineError& e) {
      return e.Message();
    }
    return "";
  }

  std::string Column(const std::string& name) {
    return RunStatement(Dir(), "SELECT " + name + " FROM v WHERE id = 1").Rows.at(0).at(0);
  }

  TempFolder folder_;
};

TEST_F(SqlValueRangeTest, SumIsExactAtEveryWholeTypesLimits) {
  struct Case {
    const char* column;
    int64_t value;  // every row holds it
    int rows;
    uint8_t type;   // of the total
  };
  const Case cases[] = {
      {"s", 32767, 3, fldInteger},      {"s", -32768, 3, fldInteger},    {"s", 1700, 400, fldInteger},
      {"w", 65535, 3, fldInteger},      {"i", 2147483647, 3, fldFloat},  {"i", -2147483647 - 1, 3, fldFloat},
      {"i", 1000000000, 3, fldFloat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.value) + " x " + std::to_string(c.rows));
    std::vector<TRow> rows;
    for (int r = 1; r <= c.rows; ++r) {
      TRow row(5, TCell::Null());
      row[0] = TCell::Integer(r);
      row[std::string("swi").find(c.column[0]) + 1] = TCell::Integer(c.value);
      rows.push_back(row);
    }
    Fill(rows);
    const TTotal total = Total(std::string("SELECT SUM(") + c.column + ") FROM v");
    EXPECT_EQ(total.Type, c.type);
    EXPECT_EQ(total.Value, static_cast<double>(c.value) * c.rows);
    // Grouped, the same total.
    const TTotal grouped = Total(std::string("SELECT SUM(") + c.column + ") FROM v GROUP BY n");
    EXPECT_EQ(grouped.Value, static_cast<double>(c.value) * c.rows);
  }
}

TEST_F(SqlValueRangeTest, InsertAndUpdateRefuseValuesBeyondTheColumn) {
  struct Case {
    const char* column;
    const char* value;
    bool fits;
  };
  const Case cases[] = {
      {"s", "-32768", true},       {"s", "32767", true},       {"s", "-32769", false},      {"s", "32768", false},
      {"s", "99999", false},       {"w", "0", true},           {"w", "65535", true},        {"w", "-1", false},
      {"w", "65536", false},       {"i", "-2147483648", true}, {"i", "2147483647", true},   {"i", "2147483648", false},
      {"i", "-2147483649", false}, {"i", "99999999999", false}, {"s", "1.5e9", false},
      {"s", "12.9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.value);
    Fill({{TCell::Integer(1), TCell::Integer(7), TCell::Integer(7), TCell::Integer(7), TCell::Null()}});
    const std::string insert =
        std::string("INSERT INTO v (id, ") + c.column + ") VALUES (2, " + c.value + ")";
    const std::string update = std::string("UPDATE v SET ") + c.column + " = " + c.value + " WHERE id = 1";
    if (c.fits) {
      EXPECT_EQ(Failure(insert), "");
      EXPECT_EQ(Failure(update), "");
      EXPECT_NE(Column(c.column), "7");
      continue;
    }
    const std::string named = std::string("out of range for column ") + c.column;
    EXPECT_NE(Failure(insert).find(named), std::string::npos) << Failure(insert);
    EXPECT_NE(Failure(update).find(named), std::string::npos) << Failure(update);
    // Nothing was written.
    EXPECT_EQ(RunStatement(Dir(), "SELECT id FROM v").Rows.size(), 1u);
    EXPECT_EQ(Column(c.column), "7");
  }
  // A minimum sees the value as given, not its low bits: 65536 would have
  // wrapped to 0 and passed "min 0".
  Fill({{TCell::Integer(1), TCell::Null(), TCell::Null(), TCell::Null(), TCell::Integer(1)}});
  EXPECT_NE(Failure("UPDATE v SET n = 65536").find("column n"), std::string::npos);
  EXPECT_EQ(Column("n"), "1");
}

// Whole-number arithmetic wraps in its 32 bits, but a wrapped result is
// not stored: the statement is refused, naming the column.
TEST_F(SqlValueRangeTest, WrappedArithmeticIsNeverStored) {
  struct Case {
    const char* sql;
    const char* fault;  // nullptr: the statement runs
  };
  const Case cases[] = {
      {"INSERT INTO v (id, i) VALUES (2, 2147483647 + 1)", "column i"},
      {"INSERT INTO v (id, i) VALUES (2, -2147483647 - 2)", "column i"},
      {"INSERT INTO v (id, i) VALUES (2, 65536 * 65536)", "column i"},
      {"UPDATE v SET i = i + 1", "column i"},
      {"UPDATE v SET i = i * 2 - 2147483647", "column i"},
      {"UPDATE v SET s = i + 1", "column s"},
      {"UPDATE v SET i = i - 1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Fill({{TCell::Integer(1), TCell::Integer(7), TCell::Integer(7), TCell::Integer(2147483647), TCell::Null()}});
    const std::string failure = Failure(c.sql);
    if (c.fault == nullptr) {
      EXPECT_EQ(failure, "");
      continue;
    }
    EXPECT_NE(failure.find(std::string("out of range for ") + c.fault), std::string::npos) << failure;
    EXPECT_EQ(RunStatement(Dir(), "SELECT id FROM v").Rows.size(), 1u);
    EXPECT_EQ(Column("i"), "2147483647");
    EXPECT_EQ(Column("s"), "7");
  }
}

// LongWord and Extended columns take part in arithmetic, comparisons and
// aggregates as numbers: a LongWord as the whole number it is (its sums and
// differences in a Float, where none wraps), an Extended as the Float it is
// read as. MIN and MAX keep the column's type, SUM and AVG total in a Float,
// NULLs are passed over; a result a LongWord cannot hold is refused by
// UPDATE naming the column, and a LongWord, like a Word, takes no minus.
TEST_F(SqlValueRangeTest, LongWordAndExtendedAreNumbersInExpressionsAndAggregates) {
  for (const char* row : {"(1, 1, 1.5, 4294967290, 2.5)", "(2, 3, 0.25, 7, -1.25)", "(3, 0, 0, NULL, NULL)"})
    ASSERT_EQ(Failure(std::string("INSERT INTO x (id, w, f, l, e) VALUES ") + row), "");
  struct TCase {
    const char* Sql;
    uint8_t Type;
    double Value;
  };
  const TCase cases[] = {
      {"SELECT MAX(l) FROM x", fldLongWord, 4294967290.0},
      {"SELECT MIN(l) FROM x", fldLongWord, 7},
      {"SELECT SUM(l) FROM x", fldFloat, 4294967297.0},
      {"SELECT AVG(l) FROM x", fldFloat, 2147483648.5},
      {"SELECT MAX(e) FROM x", fldExtended, 2.5},
      {"SELECT MIN(e) FROM x", fldExtended, -1.25},
      {"SELECT SUM(e) FROM x", fldFloat, 1.25},
      {"SELECT AVG(e) FROM x", fldFloat, 0.625},
      {"SELECT MAX(e) FROM x WHERE id = 2 GROUP BY w", fldExtended, -1.25},
      {"SELECT MAX(l + 1) FROM x", fldFloat, 4294967291.0},
      {"SELECT SUM(l - w) FROM x", fldFloat, 4294967293.0},
      {"SELECT SUM(l * 2) FROM x WHERE id = 1", fldFloat, 8589934580.0},
      {"SELECT MAX(e * 2 + f) FROM x", fldFloat, 6.5},
      {"SELECT MAX(-e) FROM x", fldExtended, 1.25},
      {"SELECT COUNT(*) FROM x WHERE l + 1 > 4294967290", fldInteger, 1},
      {"SELECT COUNT(*) FROM x WHERE id < 3 AND l - 8 < 0", fldInteger, 1},
      {"SELECT COUNT(*) FROM x WHERE e * 2 < f", fldInteger, 1},
      {"SELECT COUNT(*) FROM x WHERE l > e", fldInteger, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    const TTotal total = Total(c.Sql);
    EXPECT_EQ(total.Type, c.Type);
    EXPECT_EQ(total.Value, c.Value);
  }
  struct TUpdate {
    const char* Sql;
    const char* Fault;  // nullptr: the statement runs
    const char* Column;
    const char* After;  // the column of row 1, then of row 2
  };
  const TUpdate updates[] = {
      {"UPDATE x SET l = l + 1 WHERE id < 3", nullptr, "l", "4294967291 8"},
      {"UPDATE x SET l = l + 5 WHERE id = 1", "out of range for column l", "l", "4294967291 8"},
      {"UPDATE x SET l = l - 9 WHERE id < 3", "out of range for column l", "l", "4294967291 8"},
      {"UPDATE x SET l = e WHERE id < 3", "out of range for column l", "l", "4294967291 8"},
      {"UPDATE x SET l = l - w WHERE id < 3", nullptr, "l", "4294967290 5"},
      {"UPDATE x SET e = e * 2 + l WHERE id < 3", nullptr, "e", "4294967295 2.5"},
      {"UPDATE x SET l = -l", "Type mismatch", "l", "4294967290 5"},
  };
  for (const TUpdate& u : updates) {
    SCOPED_TRACE(u.Sql);
    const std::string failure = Failure(u.Sql);
    if (u.Fault == nullptr) EXPECT_EQ(failure, "");
    else EXPECT_NE(failure.find(u.Fault), std::string::npos) << failure;
    std::string after;
    for (const char* id : {"1", "2"}) {
      const TTotal value = Total(std::string("SELECT ") + u.Column + " FROM x WHERE id = " + id);
      char text[32];
      std::snprintf(text, sizeof text, "%.17g", value.Value);
      after += (after.empty() ? "" : " ") + std::string(text);
    }
    EXPECT_EQ(after, u.After);
  }
}

// A statement refused at a late row leaves every row as it was, whether
// its values are refused before any row is written or a row is refused
// (a duplicate key) after earlier ones were.
TEST_F(SqlValueRangeTest, UpdateRefusedAtALateRowChangesNoRow) {
  struct Case {
    const char* sql;
    const char* fault;
  };
  const Case cases[] = {
      {"UPDATE v SET s = s * 1000", "out of range for column s"},
      {"UPDATE v SET i = i + 100", "out of range for column i"},
      {"UPDATE v SET n = n - 5", "below the minimum"},
      {"UPDATE v SET id = id + 2", "Duplicate key"},
      {"UPDATE v SET w = w + 1, id = id + 2 WHERE id < 4", "Duplicate key"},
  };
  const std::vector<TRow> rows = {
      {TCell::Integer(1), TCell::Integer(3), TCell::Integer(1), TCell::Integer(0), TCell::Integer(10)},
      {TCell::Integer(2), TCell::Integer(32767), TCell::Integer(2), TCell::Integer(2147483600), TCell::Integer(3)},
      {TCell::Integer(4), TCell::Integer(5), TCell::Integer(3), TCell::Integer(9), TCell::Integer(8)},
  };
  Fill(rows);
  const auto table = RunStatement(Dir(), "SELECT id, s, w, i, n FROM v").Rows;
  ASSERT_EQ(table.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string failure = Failure(c.sql);
    EXPECT_NE(failure.find(c.fault), std::string::npos) << failure;
    EXPECT_EQ(RunStatement(Dir(), "SELECT id, s, w, i, n FROM v").Rows, table);
  }
}

}  // namespace
