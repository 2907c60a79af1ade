// Random rows and random filter texts over one small table, for the tests
// that compare filter answers (from the indexes, from the data file) with a
// plain reading of every record. The table: Id Integer, Name String,
// Count Integer, Flag Boolean, Code SmallInt; the tests choose the field
// order and the indexes.
#ifndef QN_TESTS_ENGINE_RANDOM_FILTER_ROWS_H
#define QN_TESTS_ENGINE_RANDOM_FILTER_ROWS_H

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

struct TRow {
  int32_t Id = 0;
  std::string Name;  // empty = null
  std::optional<int32_t> Count;
  std::optional<bool> Flag;
  std::optional<int16_t> Code;
  bool Deleted = false;
};

// count rows with ids -100, -93, ...; about one in ten deleted, names from
// a small set with case and prefix near-misses (which a locale orders
// otherwise than their bytes), NULLs in every column.
std::vector<TRow> RandomRows(std::mt19937& rng, int count);

// One comparison of the filter language over the table's fields.
std::string RandomCondition(std::mt19937& rng);
// Comparisons joined by AND, OR and NOT, nested at most depth levels.
std::string RandomFilter(std::mt19937& rng, int depth);

#endif  // QN_TESTS_ENGINE_RANDOM_FILTER_ROWS_H
