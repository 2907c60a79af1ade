// SELECT statements run on the engine and on SQLite over the same random
// tables: filters, arithmetic, joins of every kind, grouping, aggregates,
// DISTINCT and ORDER BY must give the same rows; INSERT, UPDATE and DELETE
// must change the same rows and leave the same tables.
//
// Three tables (fixed seeds) with NULLs in every column but Id:
//   ta (Id, K, S, F, D, B, N)  primary index on Id, index on S
//   tb (Id, K, T, V)           primary index on Id, index on K
//   tc (K, W, M)               no index; M is a BCD with 2 decimals
// Join keys: ta.K is 0 to 5 or NULL; tb holds key 1 once, keys 2 and 4
// several times and none of 0, 3 and 5; tc holds 3 several times.
//
// Where the engine's dialect differs from SQLite, the SQLite text of the
// case says so with one of the rewrites below, never by leaving a column or
// a row out of the comparison:
//
//   R1 "=" holds for two NULLs and not for one NULL; "<>" is its negation.
//      SQLite: IS and IS NOT (also in join conditions: NULL keys join).
//   R2 Every comparison answers TRUE or FALSE: an ordering comparison, a
//      BETWEEN or a LIKE with a NULL operand is FALSE, and NOT, NOT IN,
//      NOT BETWEEN and NOT LIKE of it are TRUE. SQLite: IFNULL(c, 0), or
//      "x IS NULL OR x NOT ...".
//   R3 A NULL operand of arithmetic and concatenation counts as zero or the
//      empty text. SQLite: IFNULL(x, 0), IFNULL(s, '').
//   R4 A computed result column is never NULL: a division by zero stores 0.
//      SQLite: IFNULL(expression, 0).
//   R5 SUM, MIN and MAX of a group whose values are all NULL are 0, AVG of
//      no value is 0. SQLite: IFNULL(aggregate, 0).
//   R6 Only aggregates, no GROUP BY, no row qualifies: every column NULL
//      but AVG, which is 0. COUNT(x) alone over one table counts the rows
//      (NULLs too). SQLite: CASE WHEN COUNT(*) = 0 THEN NULL ELSE ... END,
//      COUNT(*).
//   R7 Date constants are written in the United States notation M/d/yyyy.
//      SQLite holds dates as yyyy-mm-dd text.
//   R8 LIKE is case-sensitive. SQLite: PRAGMA case_sensitive_like.
//   R9 Strings compare, sort and group in the statement's locale (United
//      States). SQLite: the string columns use the collation ENGINE, which
//      compares with the platform's locale comparison.
//   R10 An empty string is stored as NULL, also a computed one. SQLite:
//      loaded as NULL; NULLIF(expression, '').
//   R11 "=" with a string constant ending in "*" is a prefix match.
//      SQLite: GLOB.
//   R12 NOCASE after ORDER BY sorts strings without regard to case.
//      SQLite: the collation ENGINE_NOCASE (the locale comparison ignoring
//      case).
//   R13 An ON and a WHERE condition are one condition: a WHERE test on the
//      inner table of an outer join restricts the rows joined, as ON does,
//      and keeps the unmatched outer rows. SQLite: the test moved into ON.
#include "sql_test_tables.h"

#include "platform/core/locale.h"

#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <sstream>

namespace {

const char kSchema[] = R"(
table ta
  locale 0x0409
  field Id integer
  field K integer
  field S string(12)
  field F float
  field D date
  field B boolean
  field N smallint
  primary (Id)
  index ByS (S)
table tb
  locale 0x0409
  field Id integer
  field K integer
  field T string(12)
  field V integer
  primary (Id)
  index ByK (K)
table tc
  locale 0x0409
  field K integer
  field W string(12)
  field M bcd(2)
)";

const char kSqliteSchema[] = R"(
CREATE TABLE ta (Id INTEGER, K INTEGER, S TEXT COLLATE ENGINE, F REAL, D TEXT, B INTEGER, N INTEGER);
CREATE TABLE tb (Id INTEGER, K INTEGER, T TEXT COLLATE ENGINE, V INTEGER);
CREATE TABLE tc (K INTEGER, W TEXT COLLATE ENGINE, M REAL);
PRAGMA case_sensitive_like = ON;
)";

// R9, R12: the statement's string comparison (locale 0x0409, string sort).
int EngineCollation(void* flags, int aSize, const void* a, int bSize, const void* b) {
  return CompareStringLocale(0x0409, SORT_STRINGSORT | static_cast<unsigned>(reinterpret_cast<uintptr_t>(flags)),
                             std::string_view(static_cast<const char*>(a), aSize),
                             std::string_view(static_cast<const char*>(b), bSize));
}

struct TTables {
  std::vector<TRow> A, B, C;
};

// Seed, rows of ta and rows of tb.
struct TShape {
  unsigned Seed;
  int RowsA, RowsB;
};
void PrintTo(const TShape& shape, std::ostream* out) {
  *out << "seed " << shape.Seed << ", " << shape.RowsA << " and " << shape.RowsB << " rows";
}

TTables RandomTables(const TShape& shape) {
  const unsigned seed = shape.Seed;
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto chance = [&](int percent) { return pick(100) < percent; };
  const char* words[] = {"apple", "Apple", "APPLE", "banana", "Band", "band", "cherry", "Cherry pie",
                         "date", "x", "a%c", "a_c", "", "zeta", "Zulu", "b"};
  const int nWords = sizeof words / sizeof *words;
  auto word = [&](int nullPercent) { return chance(nullPercent) ? TCell::Null() : TCell::String(words[pick(nWords)]); };
  auto whole = [&](int lo, int hi, int nullPercent) {
    return chance(nullPercent) ? TCell::Null() : TCell::Integer(lo + pick(hi - lo + 1));
  };
  TTables t;
  for (int i = 1; i <= shape.RowsA; ++i) {
    TCell date;
    if (!chance(15)) {
      int y, m, d;
      DecodeDate(EncodeDate(2020, 1, 1) + pick(500), y, m, d);
      date = TCell::Day(y, m, d);
    }
    t.A.push_back({TCell::Integer(i), whole(0, 5, 15), word(15),
                   chance(15) ? TCell::Null() : TCell::Real((pick(321) - 160) * 0.25), date,
                   chance(20) ? TCell::Null() : TCell::Flag(chance(50)), whole(-20, 20, 20)});
  }
  const int fixedKeys[] = {1, 2, 2, 2, 4, 4, 6, -1, -1, 7};
  const int moreKeys[] = {2, 4, 6, 7, -1};
  for (int i = 1; i <= shape.RowsB; ++i) {
    const int k = i <= 10 ? fixedKeys[i - 1] : moreKeys[pick(5)];
    t.B.push_back({TCell::Integer(i), k < 0 ? TCell::Null() : TCell::Integer(k), word(20), whole(-10, 10, 20)});
  }
  const int cKeys[] = {1, 3, 3, 5, -1, 8, 2, 3};
  for (int k : cKeys) {
    t.C.push_back({k < 0 ? TCell::Null() : TCell::Integer(k), word(20),
                   chance(20) ? TCell::Null() : TCell::Real((pick(4001) - 2000) * 0.25)});
  }
  return t;
}

class TSqlite {
 public:
  TSqlite() {
    sqlite3_open(":memory:", &db_);
    sqlite3_create_collation(db_, "ENGINE", SQLITE_UTF8, nullptr, EngineCollation);
    sqlite3_create_collation(db_, "ENGINE_NOCASE", SQLITE_UTF8, reinterpret_cast<void*>(uintptr_t{NORM_IGNORECASE}),
                             EngineCollation);
    Exec(kSqliteSchema);
  }
  ~TSqlite() { sqlite3_close(db_); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error ? error : "?");
      sqlite3_free(error);
    }
  }
  void Insert(const std::string& table, const std::vector<TRow>& rows) {
    for (const TRow& row : rows) {
      std::string sql = "INSERT INTO " + table + " VALUES (";
      for (size_t i = 0; i < row.size(); ++i) sql += i ? ", ?" : "?";
      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db_, (sql + ")").c_str(), -1, &stmt, nullptr), SQLITE_OK);
      for (size_t i = 0; i < row.size(); ++i) Bind(stmt, static_cast<int>(i) + 1, row[i]);
      EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
      sqlite3_finalize(stmt);
    }
  }
  // Runs a change and answers the rows it changed; an error is a test failure.
  int Change(const std::string& sql, const std::vector<TCell>& params) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "SQLite refuses " << sql << ": " << sqlite3_errmsg(db_);
      return -1;
    }
    for (size_t i = 0; i < params.size(); ++i) Bind(stmt, static_cast<int>(i) + 1, params[i]);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return sqlite3_changes(db_);
  }
  // The rows of a query as comparable texts; an error is a test failure.
  std::vector<std::vector<std::string>> Query(const std::string& sql, const std::vector<TCell>& params,
                                              size_t& columns) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "SQLite refuses " << sql << ": " << sqlite3_errmsg(db_);
      return rows;
    }
    for (size_t i = 0; i < params.size(); ++i) Bind(stmt, static_cast<int>(i) + 1, params[i]);
    columns = static_cast<size_t>(sqlite3_column_count(stmt));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < static_cast<int>(columns); ++i) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_NULL: row.push_back("NULL"); break;
          case SQLITE_INTEGER: row.push_back(CanonicalInteger(sqlite3_column_int64(stmt, i))); break;
          case SQLITE_FLOAT: row.push_back(CanonicalReal(sqlite3_column_double(stmt, i))); break;
          default: row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  static void Bind(sqlite3_stmt* stmt, int at, const TCell& c) {
    switch (c.Kind) {
      case TCell::kNull: sqlite3_bind_null(stmt, at); break;
      case TCell::kInt: case TCell::kBool: sqlite3_bind_int64(stmt, at, c.Int); break;
      case TCell::kFloat: sqlite3_bind_double(stmt, at, c.Float); break;
      case TCell::kDate: sqlite3_bind_text(stmt, at, CanonicalText(c).c_str(), -1, SQLITE_TRANSIENT); break;
      case TCell::kText:  // R10
        if (c.Text.empty()) {
          sqlite3_bind_null(stmt, at);
        } else {
          sqlite3_bind_text(stmt, at, c.Text.c_str(), -1, SQLITE_TRANSIENT);
        }
        break;
    }
  }

  sqlite3* db_ = nullptr;
};

struct TCase {
  std::string Engine;  // the statement in the engine's dialect
  std::string Sqlite;  // the same question for SQLite; empty: the same text
  bool Ordered = false;  // ORDER BY fixes the order of every row
  std::vector<TCell> Params = {};  // values of the "?" markers, in order
};

// R5
std::string Zero(const std::string& x) { return "IFNULL(" + x + ", 0)"; }
// R6: an aggregate of a query without GROUP BY, NULL when no row qualifies.
std::string NoRows(const std::string& x) { return "CASE WHEN COUNT(*) = 0 THEN NULL ELSE " + x + " END"; }

std::vector<TCase> Corpus() {
  return {
      // Filters on one table.
      {"SELECT Id, S FROM ta WHERE K = 2", ""},
      {"SELECT Id FROM ta WHERE K <> 2", "SELECT Id FROM ta WHERE K IS NOT 2"},  // R1
      {"SELECT Id, N FROM ta WHERE N < 0", ""},
      {"SELECT Id, F FROM ta WHERE F > 1.5", ""},
      {"SELECT Id FROM ta WHERE N >= 3 AND N <= 9", ""},
      {"SELECT Id FROM ta WHERE N BETWEEN -5 AND 5", ""},
      {"SELECT Id FROM ta WHERE N NOT BETWEEN -5 AND 5",
       "SELECT Id FROM ta WHERE N IS NULL OR N NOT BETWEEN -5 AND 5"},  // R2
      {"SELECT Id FROM ta WHERE K IN (1, 3, 5)", ""},
      {"SELECT Id FROM ta WHERE K NOT IN (1, 3)", "SELECT Id FROM ta WHERE K IS NULL OR K NOT IN (1, 3)"},  // R2
      {"SELECT Id, S FROM ta WHERE S LIKE 'a%'", ""},
      {"SELECT Id, S FROM ta WHERE S LIKE 'Ch%'", ""},
      {"SELECT Id, S FROM ta WHERE S LIKE '%an%'", ""},
      {"SELECT Id, S FROM ta WHERE S LIKE '_a%'", ""},
      {"SELECT Id, S FROM ta WHERE S LIKE 'a_c'", ""},
      {"SELECT Id FROM ta WHERE S NOT LIKE 'b%'", "SELECT Id FROM ta WHERE S IS NULL OR S NOT LIKE 'b%'"},  // R2
      {"SELECT Id FROM ta WHERE S IS NULL", ""},
      {"SELECT Id FROM ta WHERE S IS NOT NULL", ""},
      {"SELECT Id FROM ta WHERE S = 'apple'", ""},
      {"SELECT Id FROM ta WHERE S <> 'apple'", "SELECT Id FROM ta WHERE S IS NOT 'apple'"},  // R1
      {"SELECT Id, S FROM ta WHERE S < 'banana'", ""},  // R9
      {"SELECT Id, S FROM ta WHERE S >= 'Band'", ""},   // R9
      {"SELECT Id FROM ta WHERE K = 1 AND N > 0", ""},
      {"SELECT Id FROM ta WHERE K = 1 OR N > 10", ""},
      {"SELECT Id FROM ta WHERE NOT (K = 1)", "SELECT Id FROM ta WHERE NOT (K IS 1)"},  // R1
      {"SELECT Id FROM ta WHERE NOT (N > 0)", "SELECT Id FROM ta WHERE NOT IFNULL(N > 0, 0)"},  // R2
      {"SELECT Id FROM ta WHERE NOT (K = 1 OR N > 5)",
       "SELECT Id FROM ta WHERE NOT (K IS 1 OR IFNULL(N > 5, 0))"},  // R1 R2
      {"SELECT Id FROM ta WHERE B = TRUE", ""},
      {"SELECT Id FROM ta WHERE B = FALSE OR K = 0", ""},
      {"SELECT Id FROM ta WHERE NOT (B = TRUE)", "SELECT Id FROM ta WHERE NOT (B IS 1)"},  // R1
      {"SELECT Id, D FROM ta WHERE D > '3/1/2020'", "SELECT Id, D FROM ta WHERE D > '2020-03-01'"},  // R7
      {"SELECT Id FROM ta WHERE D BETWEEN '1/1/2020' AND '6/30/2020'",
       "SELECT Id FROM ta WHERE D BETWEEN '2020-01-01' AND '2020-06-30'"},  // R7
      {"SELECT * FROM ta WHERE 5 < N", ""},
      {"SELECT Id FROM ta WHERE N = 1 + 2", ""},
      {"SELECT Id FROM ta WHERE N + 1 > 3", "SELECT Id FROM ta WHERE IFNULL(N, 0) + 1 > 3"},  // R3
      {"SELECT Id FROM ta WHERE K * 2 = N", "SELECT Id FROM ta WHERE IFNULL(K, 0) * 2 = N"},  // R3
      // Parameters, typed only once the statement is prepared.
      {"SELECT Id FROM ta WHERE N > ? AND K IN (?, ?)", "", false,
       {TCell::Integer(2), TCell::Integer(1), TCell::Integer(4)}},
      {"SELECT Id FROM ta WHERE F BETWEEN ? AND ? OR S LIKE ?", "", false,
       {TCell::Real(-2.5), TCell::Real(10), TCell::String("%an%")}},
      {"SELECT Id FROM ta WHERE D < ? AND B = ?", "", false, {TCell::Day(2020, 8, 1), TCell::Flag(true)}},
      {"SELECT ta.Id, tb.Id FROM ta, tb WHERE ta.K = tb.K AND tb.V >= ?",
       "SELECT ta.Id, tb.Id FROM ta, tb WHERE ta.K IS tb.K AND tb.V >= ?", false, {TCell::Integer(0)}},  // R1
      // Computed columns.
      {"SELECT Id, N + 1, N * 2, F - N FROM ta",
       "SELECT Id, IFNULL(N, 0) + 1, IFNULL(N, 0) * 2, IFNULL(F, 0) - IFNULL(N, 0) FROM ta"},  // R3
      {"SELECT Id, F / 2, N / 4 FROM ta", "SELECT Id, IFNULL(F, 0) / 2.0, IFNULL(N, 0) / 4.0 FROM ta"},  // R3
      {"SELECT Id, 10 / N FROM ta", "SELECT Id, IFNULL(10.0 / NULLIF(IFNULL(N, 0), 0), 0) FROM ta"},  // R3 R4
      {"SELECT Id, S + '!' FROM ta WHERE K = 3", "SELECT Id, IFNULL(S, '') || '!' FROM ta WHERE K = 3"},  // R3
      {"SELECT Id, UPPER(S) FROM ta", ""},
      {"SELECT Id, SUBSTRING(S FROM 2 FOR 3) FROM ta", "SELECT Id, NULLIF(SUBSTR(S, 2, 3), '') FROM ta"},  // R10
      {"SELECT Id, N - 2 - 3, N * 2 + K, -N FROM ta",
       "SELECT Id, IFNULL(N, 0) - 2 - 3, IFNULL(N, 0) * 2 + IFNULL(K, 0), -IFNULL(N, 0) FROM ta"},  // R3
      {"SELECT Id, D + 1, D - 31 FROM ta WHERE D IS NOT NULL",
       "SELECT Id, DATE(D, '+1 day'), DATE(D, '-31 days') FROM ta WHERE D IS NOT NULL"},  // R7
      {"SELECT Id FROM ta WHERE UPPER(S) = 'APPLE'", ""},
      {"SELECT Id FROM ta WHERE S LIKE '%'", ""},
      {"SELECT Id FROM ta WHERE S = 'Ch*'", "SELECT Id FROM ta WHERE S GLOB 'Ch*'"},  // R11
      {"SELECT Id FROM ta WHERE N = -3 OR -N > 15", ""},
      {"SELECT Id FROM ta WHERE K < N", ""},
      {"SELECT Id FROM ta WHERE K = N", "SELECT Id FROM ta WHERE K IS N"},  // R1
      {"SELECT Id FROM ta WHERE S IN ('apple', 'Band', 'x')", ""},
      {"SELECT Id FROM ta WHERE S NOT LIKE 'Ch%'", "SELECT Id FROM ta WHERE S IS NULL OR S NOT LIKE 'Ch%'"},  // R2
      // ORDER BY and DISTINCT.
      {"SELECT Id, N FROM ta ORDER BY N, Id", "", true},
      // Served by an index of the table (a live result when asked for).
      {"SELECT S FROM ta ORDER BY S", "", true},  // R9
      {"SELECT Id, K FROM ta WHERE K > 2 ORDER BY Id", "", true},
      // Rows of equal keys keep the order they were added in (Id order here).
      {"SELECT K, T FROM tb WHERE V < 0 ORDER BY K", "SELECT K, T FROM tb WHERE V < 0 ORDER BY K, Id", true},
      {"SELECT Id, N FROM ta ORDER BY N DESC, Id", "", true},
      {"SELECT Id, S FROM ta ORDER BY S, Id", "", true},  // R9
      {"SELECT Id, D FROM ta ORDER BY D DESC, Id DESC", "", true},
      {"SELECT Id, K FROM ta WHERE F > 0 ORDER BY 2, 1", "", true},
      {"SELECT DISTINCT K FROM ta", ""},
      {"SELECT DISTINCT S FROM ta", ""},  // R9
      {"SELECT DISTINCT K, B FROM ta", ""},
      {"SELECT DISTINCT K FROM tb ORDER BY K", "", true},
      {"SELECT DISTINCT S FROM ta ORDER BY S", "", true},  // R9
      {"SELECT Id, S FROM ta ORDER BY S, Id NOCASE",
       "SELECT Id, S FROM ta ORDER BY S COLLATE ENGINE_NOCASE, Id", true},  // R12
      {"SELECT K, COUNT(*) FROM tb GROUP BY K ORDER BY K DESC", "", true},
      {"SELECT K, COUNT(*) FROM ta GROUP BY K ORDER BY 2, 1", "", true},
      {"SELECT DISTINCT K, B FROM ta ORDER BY B, K", "", true},
      {"SELECT Id, S FROM ta ORDER BY S DESC, Id", "", true},  // R9
      // Grouping and aggregates.
      {"SELECT K, COUNT(*) FROM ta GROUP BY K", ""},
      {"SELECT K, COUNT(N), SUM(N), MIN(N), MAX(N) FROM ta GROUP BY K",
       "SELECT K, COUNT(N), " + Zero("SUM(N)") + ", " + Zero("MIN(N)") + ", " + Zero("MAX(N)") +
           " FROM ta GROUP BY K"},  // R5
      {"SELECT B, AVG(F) FROM ta GROUP BY B", "SELECT B, " + Zero("AVG(F)") + " FROM ta GROUP BY B"},  // R5
      {"SELECT K, SUM(F) FROM ta WHERE N > 0 GROUP BY K ORDER BY K",
       "SELECT K, " + Zero("SUM(F)") + " FROM ta WHERE N > 0 GROUP BY K ORDER BY K", true},  // R5
      {"SELECT S, COUNT(*) FROM ta GROUP BY S", ""},  // R9
      {"SELECT K, B, COUNT(*), SUM(F) FROM ta GROUP BY K, B",
       "SELECT K, B, COUNT(*), " + Zero("SUM(F)") + " FROM ta GROUP BY K, B"},  // R5
      {"SELECT K, AVG(N), MIN(D), MAX(D) FROM ta GROUP BY K",
       "SELECT K, " + Zero("AVG(N)") + ", MIN(D), MAX(D) FROM ta GROUP BY K"},  // R5
      {"SELECT N * 2, COUNT(*) FROM ta GROUP BY 1", "SELECT IFNULL(N, 0) * 2, COUNT(*) FROM ta GROUP BY 1"},  // R3
      {"SELECT DISTINCT UPPER(S) FROM ta", ""},
      {"SELECT Id, N * 2 FROM ta ORDER BY 2, 1", "SELECT Id, IFNULL(N, 0) * 2 FROM ta ORDER BY 2, 1", true},  // R3
      {"SELECT MAX(F - N), MIN(N + K) FROM ta",
       "SELECT " + NoRows("MAX(IFNULL(F, 0) - IFNULL(N, 0))") + ", " + NoRows("MIN(IFNULL(N, 0) + IFNULL(K, 0))") +
           " FROM ta"},  // R3 R6
      {"SELECT K, SUM(N * 2) FROM ta GROUP BY K",
       "SELECT K, " + Zero("SUM(IFNULL(N, 0) * 2)") + " FROM ta GROUP BY K"},  // R3 R5
      {"SELECT COUNT(*) FROM ta", ""},
      {"SELECT COUNT(S) FROM ta", "SELECT COUNT(*) FROM ta"},  // R6
      {"SELECT COUNT(S) FROM ta WHERE K = 2", "SELECT COUNT(*) FROM ta WHERE K = 2"},  // R6
      {"SELECT COUNT(S), SUM(N) FROM ta",
       "SELECT " + NoRows("COUNT(S)") + ", " + NoRows(Zero("SUM(N)")) + " FROM ta"},  // R5 R6
      {"SELECT COUNT(S), SUM(N), AVG(F) FROM ta WHERE K = 99",
       "SELECT " + NoRows("COUNT(S)") + ", " + NoRows(Zero("SUM(N)")) + ", " + Zero("AVG(F)") +
           " FROM ta WHERE K = 99"},  // R5 R6
      {"SELECT MIN(F), MAX(F), AVG(N) FROM ta WHERE K = 2",
       "SELECT " + NoRows(Zero("MIN(F)")) + ", " + NoRows(Zero("MAX(F)")) + ", " + Zero("AVG(N)") +
           " FROM ta WHERE K = 2"},  // R5 R6
      {"SELECT SUM(N), MAX(N) FROM ta WHERE N IS NULL",
       "SELECT " + NoRows(Zero("SUM(N)")) + ", " + NoRows(Zero("MAX(N)")) + " FROM ta WHERE N IS NULL"},  // R5 R6
      {"SELECT MAX(N) FROM ta WHERE N < 0", "SELECT " + NoRows(Zero("MAX(N)")) + " FROM ta WHERE N < 0"},
      {"SELECT MIN(D), MAX(D) FROM ta WHERE D IS NOT NULL",
       "SELECT MIN(D), MAX(D) FROM ta WHERE D IS NOT NULL"},
      // Joins.
      {"SELECT ta.Id, tb.Id FROM ta, tb WHERE ta.K = tb.K",
       "SELECT ta.Id, tb.Id FROM ta, tb WHERE ta.K IS tb.K"},  // R1
      {"SELECT ta.Id, tb.Id FROM ta INNER JOIN tb ON ta.K = tb.K",
       "SELECT ta.Id, tb.Id FROM ta INNER JOIN tb ON ta.K IS tb.K"},  // R1
      {"SELECT ta.Id, tb.Id, tb.V FROM ta LEFT OUTER JOIN tb ON ta.K = tb.K",
       "SELECT ta.Id, tb.Id, tb.V FROM ta LEFT JOIN tb ON ta.K IS tb.K"},  // R1
      {"SELECT ta.Id, tb.Id FROM ta RIGHT OUTER JOIN tb ON ta.K = tb.K",
       "SELECT ta.Id, tb.Id FROM ta RIGHT JOIN tb ON ta.K IS tb.K"},  // R1
      {"SELECT tb.Id, tc.W FROM tb LEFT JOIN tc ON tb.K = tc.K WHERE tb.V > 0",
       "SELECT tb.Id, tc.W FROM tb LEFT JOIN tc ON tb.K IS tc.K WHERE tb.V > 0"},  // R1
      {"SELECT ta.Id, tb.Id, tc.W FROM ta, tb, tc WHERE ta.K = tb.K AND tb.K = tc.K",
       "SELECT ta.Id, tb.Id, tc.W FROM ta, tb, tc WHERE ta.K IS tb.K AND tb.K IS tc.K"},  // R1
      {"SELECT ta.Id, tb.Id FROM ta, tb WHERE ta.K = tb.K AND tb.V > 0 AND ta.B = TRUE",
       "SELECT ta.Id, tb.Id FROM ta, tb WHERE ta.K IS tb.K AND tb.V > 0 AND ta.B = 1"},  // R1
      {"SELECT ta.Id, tc.K FROM ta, tc WHERE ta.N > 15", ""},
      {"SELECT K, M, M * 2, M + F FROM tc, ta WHERE ta.Id = 1",
       "SELECT tc.K, M, IFNULL(M, 0) * 2, IFNULL(M, 0) + IFNULL(F, 0) FROM tc, ta WHERE ta.Id = 1"},  // R3
      {"SELECT K, SUM(M), MAX(M) FROM tc WHERE M > -100 GROUP BY K",
       "SELECT K, " + Zero("SUM(M)") + ", " + Zero("MAX(M)") + " FROM tc WHERE M > -100 GROUP BY K"},  // R5
      {"SELECT ta.Id, tc.K FROM ta, tc WHERE ta.K < tc.K", ""},
      {"SELECT ta.Id, tb.Id FROM ta, tb WHERE ta.K = tb.K AND (ta.N > 10 OR tb.V < -5)",
       "SELECT ta.Id, tb.Id FROM ta, tb WHERE ta.K IS tb.K AND (ta.N > 10 OR tb.V < -5)"},  // R1
      {"SELECT ta.Id, tb.Id FROM ta, tb WHERE ta.N = tb.V OR ta.K = tb.Id",
       "SELECT ta.Id, tb.Id FROM ta, tb WHERE ta.N IS tb.V OR ta.K IS tb.Id"},  // R1
      {"SELECT ta.K, COUNT(*) FROM ta, tb WHERE ta.K = tb.K GROUP BY ta.K",
       "SELECT ta.K, COUNT(*) FROM ta, tb WHERE ta.K IS tb.K GROUP BY ta.K"},  // R1
      {"SELECT ta.Id, COUNT(tb.Id), SUM(tb.V) FROM ta LEFT JOIN tb ON ta.K = tb.K GROUP BY ta.Id",
       "SELECT ta.Id, COUNT(tb.Id), " + Zero("SUM(tb.V)") +
           " FROM ta LEFT JOIN tb ON ta.K IS tb.K GROUP BY ta.Id"},  // R1 R5
      {"SELECT ta.Id, tb.Id FROM ta JOIN tb ON ta.K = tb.K ORDER BY 1, 2",
       "SELECT ta.Id, tb.Id FROM ta JOIN tb ON ta.K IS tb.K ORDER BY 1, 2", true},  // R1
      {"SELECT ta.Id, tb.Id FROM ta, tb WHERE ta.S = tb.T",
       "SELECT ta.Id, tb.Id FROM ta, tb WHERE ta.S IS tb.T"},  // R1 R9
      {"SELECT ta.Id, tb.Id FROM ta LEFT JOIN tb ON ta.K = tb.K AND tb.V > 0",
       "SELECT ta.Id, tb.Id FROM ta LEFT JOIN tb ON ta.K IS tb.K AND tb.V > 0"},  // R1
      {"SELECT ta.Id, tb.Id FROM ta LEFT JOIN tb ON ta.K = tb.K WHERE tb.V > 0 AND ta.N > 0",
       "SELECT ta.Id, tb.Id FROM ta LEFT JOIN tb ON ta.K IS tb.K AND tb.V > 0 WHERE ta.N > 0"},  // R1 R13
      {"SELECT ta.Id, tb.Id FROM ta LEFT JOIN tb ON ta.K = tb.K WHERE tb.Id IS NULL",
       "SELECT ta.Id, tb.Id FROM ta LEFT JOIN tb ON ta.K IS tb.K AND tb.Id IS NULL"},  // R1 R13
      {"SELECT ta.Id, tb.Id, tc.W FROM ta LEFT JOIN tb ON ta.K = tb.K LEFT JOIN tc ON tb.K = tc.K",
       "SELECT ta.Id, tb.Id, tc.W FROM ta LEFT JOIN tb ON ta.K IS tb.K LEFT JOIN tc ON tb.K IS tc.K"},  // R1
      {"SELECT ta.Id, tb.Id FROM ta RIGHT JOIN tb ON ta.K = tb.K WHERE tb.V < 3",
       "SELECT ta.Id, tb.Id FROM ta RIGHT JOIN tb ON ta.K IS tb.K WHERE tb.V < 3"},  // R1
      {"SELECT COUNT(*), SUM(tb.V) FROM ta, tb WHERE ta.K = tb.K",
       "SELECT COUNT(*), " + NoRows(Zero("SUM(tb.V)")) + " FROM ta, tb WHERE ta.K IS tb.K"},  // R1 R5 R6
      {"SELECT DISTINCT ta.K, tc.W FROM ta, tc WHERE ta.K = tc.K",
       "SELECT DISTINCT ta.K, tc.W FROM ta, tc WHERE ta.K IS tc.K"},  // R1
  };
}

// Changes applied one after the other to both databases.
std::vector<TCase> Changes() {
  return {
      {"UPDATE ta SET N = N + 1 WHERE K = 2", "UPDATE ta SET N = IFNULL(N, 0) + 1 WHERE K = 2"},  // R3
      {"UPDATE ta SET S = 'upd' WHERE N > ?", "", false, {TCell::Integer(5)}},
      {"DELETE FROM ta WHERE F < ?", "", false, {TCell::Real(-20)}},
      {"UPDATE tb SET V = NULL WHERE T LIKE 'b%'", ""},
      {"INSERT INTO tb (Id, K, T, V) VALUES (?, ?, ?, ?)", "", false,
       {TCell::Integer(1000), TCell::Integer(3), TCell::String("new"), TCell::Null()}},
      {"INSERT INTO tc VALUES (9, 'nine', 4.75)", ""},
      {"INSERT INTO tc (K, M) VALUES (?, ?)", "", false, {TCell::Integer(10), TCell::Real(-2.5)}},
      {"UPDATE tc SET M = M * 2 + 0.25 WHERE K = 3", "UPDATE tc SET M = IFNULL(M, 0) * 2 + 0.25 WHERE K = 3"},  // R3
      {"DELETE FROM tb WHERE NOT (V > 0)", "DELETE FROM tb WHERE NOT IFNULL(V > 0, 0)"},  // R2
      {"UPDATE ta SET D = D + 7, B = TRUE WHERE D BETWEEN '1/1/2020' AND '3/1/2020'",
       "UPDATE ta SET D = DATE(D, '+7 days'), B = 1 WHERE D BETWEEN '2020-01-01' AND '2020-03-01'"},  // R7
      {"DELETE FROM ta WHERE K IN (?, ?) AND S IS NULL", "", false, {TCell::Integer(0), TCell::Integer(5)}},
      {"UPDATE ta SET K = K * 10 WHERE B = FALSE OR N BETWEEN ? AND ?",
       "UPDATE ta SET K = IFNULL(K, 0) * 10 WHERE B = 0 OR N BETWEEN ? AND ?", false,
       {TCell::Integer(-3), TCell::Integer(3)}},  // R3
  };
}

std::string Show(const std::vector<std::vector<std::string>>& rows) {
  std::ostringstream out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) out << (i ? " | " : "  ") << row[i];
    out << "\n";
  }
  return out.str();
}

// The engine's tables in a folder beside a SQLite database of the same rows.
struct TTwinTables {
  std::string Dir() const {
    std::string dir = folder_.File("");
    dir.pop_back();
    return dir;
  }
  TempFolder folder_;
  TSqlite sqlite_;
};

class SqlSqliteDiffTest : public ::testing::TestWithParam<TShape>, protected TTwinTables {
 protected:
  void SetUp() override {
    StartEngine();
    CreateSchemaTables(Dir(), kSchema);
    const TTables t = RandomTables(GetParam());
    InsertRows(folder_.File("ta"), t.A);
    InsertRows(folder_.File("tb"), t.B);
    InsertRows(folder_.File("tc"), t.C);
    sqlite_.Insert("ta", t.A);
    sqlite_.Insert("tb", t.B);
    sqlite_.Insert("tc", t.C);
  }
};

// The case's rows from the engine (asked for a result table and for a live
// result) against SQLite's.
void ExpectSqliteRows(TSqlite& sqlite, const std::string& folder, const TCase& c) {
  size_t columns = 0;
  auto expected = sqlite.Query(c.Sqlite.empty() ? c.Engine : c.Sqlite, c.Params, columns);
  TParamValues params;
  for (const TCell& p : c.Params) params.Add(p);
  if (!c.Ordered) std::sort(expected.begin(), expected.end());
  for (bool live : {false, true}) {
    SCOPED_TRACE(c.Engine + (live ? " (live request)" : ""));
    TQueryResult got;
    try {
      got = RunStatement(folder, c.Engine, live, c.Params.empty() ? nullptr : &params);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
      continue;
    }
    EXPECT_EQ(got.RowCount, static_cast<int32_t>(got.Rows.size()));
    EXPECT_EQ(got.Columns.size(), columns);
    if (!c.Ordered) std::sort(got.Rows.begin(), got.Rows.end());
    EXPECT_TRUE(got.Rows == expected) << "engine:\n" << Show(got.Rows) << "SQLite:\n" << Show(expected);
  }
}

}  // namespace

TEST_P(SqlSqliteDiffTest, SelectsGiveTheRowsSqliteGives) {
  for (const TCase& c : Corpus()) ExpectSqliteRows(sqlite_, Dir(), c);
}

namespace {

// Groups chosen so that every group has one row holding its MIN and its
// MAX, a group of only NULLs shows the same 0 as a group whose least value
// is 0 (and sorts beside it), and a negative value sorts below both.
const char kGroupSchema[] = R"(
table tg
  locale 0x0409
  field Id integer
  field G integer
  field B bcd(2)
  field N integer
  field S string(12)
  primary (Id)
)";

class SqlGroupTest : public ::testing::Test, protected TTwinTables {
 protected:
  void SetUp() override {
    StartEngine();
    CreateSchemaTables(Dir(), kGroupSchema);
    const std::vector<TRow> rows = {
        {TCell::Integer(1), TCell::Integer(1), TCell::Integer(0), TCell::Integer(5), TCell::String("one")},
        {TCell::Integer(2), TCell::Integer(2), TCell::Null(), TCell::Integer(3), TCell::String("two")},
        {TCell::Integer(3), TCell::Integer(3), TCell::Integer(-5), TCell::Null(), TCell::String("three")},
        {TCell::Integer(4), TCell::Integer(1), TCell::Real(2.5), TCell::Integer(1), TCell::Null()},
        {TCell::Integer(5), TCell::Integer(2), TCell::Null(), TCell::Integer(7), TCell::String("five")},
        {TCell::Integer(6), TCell::Integer(4), TCell::Null(), TCell::Null(), TCell::String("six")},
        {TCell::Integer(7), TCell::Null(), TCell::Real(1.25), TCell::Integer(-2), TCell::String("seven")},
        {TCell::Integer(8), TCell::Integer(3), TCell::Real(-7.5), TCell::Integer(9), TCell::String("eight")},
    };
    InsertRows(folder_.File("tg"), rows);
    sqlite_.Exec("CREATE TABLE tg (Id INTEGER, G INTEGER, B REAL, N INTEGER, S TEXT COLLATE ENGINE)");
    sqlite_.Insert("tg", rows);
  }
};

}  // namespace

// A GROUP BY column need not be selected, and a column neither grouped
// nor summed up beside one MIN or MAX shows that row's value; an aggregate
// of only NULLs is the 0 it shows, also where it sorts.
TEST_F(SqlGroupTest, GroupsAndNullAggregatesAnswerAsSqlite) {
  const TCase cases[] = {
      {"SELECT MIN(N) FROM tg GROUP BY G", "SELECT " + Zero("MIN(N)") + " FROM tg GROUP BY G"},  // R5
      {"SELECT COUNT(*), SUM(N) FROM tg GROUP BY G", "SELECT COUNT(*), " + Zero("SUM(N)") + " FROM tg GROUP BY G"},
      {"SELECT COUNT(*) FROM tg GROUP BY tg.G, N", ""},
      {"SELECT G, COUNT(*) FROM tg GROUP BY G, S", ""},
      {"SELECT MAX(N), COUNT(*) FROM tg GROUP BY G ORDER BY 2, 1",
       "SELECT " + Zero("MAX(N)") + ", COUNT(*) FROM tg GROUP BY G ORDER BY 2, 1", true},  // R5
      {"SELECT Id, MIN(N) FROM tg GROUP BY G", "SELECT Id, " + Zero("MIN(N)") + " FROM tg GROUP BY G"},  // R5
      {"SELECT Id, S, MAX(N) FROM tg GROUP BY G", "SELECT Id, S, " + Zero("MAX(N)") + " FROM tg GROUP BY G"},
      {"SELECT Id, S, MAX(Id) FROM tg GROUP BY G ORDER BY 2, 1", "", true},
      {"SELECT G, Id, COUNT(*), MIN(B) FROM tg GROUP BY G",
       "SELECT G, Id, COUNT(*), " + Zero("MIN(B)") + " FROM tg GROUP BY G"},  // R5
      {"SELECT G, MIN(B) FROM tg GROUP BY G ORDER BY 2, G",
       "SELECT G, " + Zero("MIN(B)") + " FROM tg GROUP BY G ORDER BY 2, G", true},  // R5
      {"SELECT G, MAX(B) FROM tg GROUP BY G ORDER BY 2 DESC, G",
       "SELECT G, " + Zero("MAX(B)") + " FROM tg GROUP BY G ORDER BY 2 DESC, G", true},  // R5
      {"SELECT G, SUM(B) FROM tg GROUP BY G ORDER BY 2, G",
       "SELECT G, " + Zero("SUM(B)") + " FROM tg GROUP BY G ORDER BY 2, G", true},  // R5
  };
  for (const TCase& c : cases) ExpectSqliteRows(sqlite_, Dir(), c);
}

// Small tables, and one large enough for index pages to split and for
// rare value combinations (a NULL beside a zero) to come up.
INSTANTIATE_TEST_SUITE_P(Seeds, SqlSqliteDiffTest,
                         ::testing::Values(TShape{1, 40, 30}, TShape{2, 40, 30}, TShape{3, 250, 100}));

TEST_P(SqlSqliteDiffTest, ChangesLeaveTheTablesSqliteLeaves) {
  for (const TCase& c : Changes()) {
    SCOPED_TRACE(c.Engine);
    const int expected = sqlite_.Change(c.Sqlite.empty() ? c.Engine : c.Sqlite, c.Params);
    TParamValues params;
    for (const TCell& p : c.Params) params.Add(p);
    try {
      EXPECT_EQ(RunStatement(Dir(), c.Engine, false, c.Params.empty() ? nullptr : &params).RowCount, expected);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
    }
    for (const char* table : {"ta", "tb", "tc"}) {
      SCOPED_TRACE(table);
      size_t columns = 0;
      auto want = sqlite_.Query(std::string("SELECT * FROM ") + table, {}, columns);
      auto got = RunStatement(Dir(), std::string("SELECT * FROM ") + table).Rows;
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      ASSERT_TRUE(got == want) << "engine:\n" << Show(got) << "SQLite:\n" << Show(want);
    }
  }
}
