// Compiled record filters over a real table: random rows with NULLs, random
// filters answered through the table's indexes against the same filters
// read record by record on a copy of the table without indexes, and the
// cursor showing only what its active filters let through.
#include "data_file_test_support.h"
#include "random_filter_rows.h"

#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "engine/filter_parser.h"
#include "engine/record_filter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

enum : int { fId = 1, fName = 2, fCount = 3, fFlag = 4, fCode = 5 };

using TIndexDef = TDataFile::TIndexDefinition;

TIndexDef IndexDef(const std::string& name, uint16_t field, bool descending = false, bool ignoreCase = false) {
  TIndexDef d{};
  d[0] = static_cast<uint8_t>(name.size());
  std::memcpy(&d[1], name.data(), name.size());
  d[33] = descending ? 1 : 0;
  d[34] = ignoreCase ? 1 : 0;
  le::Put16(&d[54], field);
  return d;
}

// Indexed: the primary key on Id, Count, Name with and without regard to
// case, Code descending. Plain: no index at all, so every condition is read
// record by record. Locale 0 orders texts by their bytes.
void CreateRowsTable(const std::string& path, bool indexed, uint16_t locale) {
  TDataFile::TTableDefinition d;
  d.Locale = locale;
  d.Fields = {MakeField(fId, "Id", fldInteger), MakeField(fName, "Name", fldString, 8),
              MakeField(fCount, "Count", fldInteger), MakeField(fFlag, "Flag", fldBoolean),
              MakeField(fCode, "Code", fldSmallInt)};
  if (indexed) {
    d.PrimaryIndex = IndexDef("", fId);
    d.SecondaryIndexes = {IndexDef("ByCount", fCount), IndexDef("ByName", fName),
                          IndexDef("ByNameCI", fName, false, true), IndexDef("ByCodeDown", fCode, true)};
  }
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  file.CreateTable(d);
}

// The table's fields as the filter text parser looks them up.
class TTableFields : public TFilterFieldSource {
 public:
  explicit TTableFields(TDataFile& file) : file_(file) {}
  TFilterField FilterFieldByName(const std::string& name) const override {
    TFilterField f;
    f.FieldNo = file_.FieldNumberByName(name);
    f.FieldName = file_.WorkingDescriptor(f.FieldNo).FieldName();
    f.EngineType = static_cast<TFieldTypeCode>(file_.WorkingDescriptor(f.FieldNo).FieldType());
    return f;
  }

 private:
  TDataFile& file_;
};

std::vector<uint8_t> Canonical(TDataFile& file, const std::string& text, TFilterExprOptions options) {
  TTableFields fields(file);
  TExprParser parser(fields, options, text);
  return parser.FilterData();
}

std::unique_ptr<TFilter> MakeFilter(TDataFile& file, const std::vector<uint8_t>& canonical) {
  return std::make_unique<TFilter>(file.IndexFile(), &file, canonical.data(), canonical.size(), false);
}

std::vector<uint8_t> RowBuffer(TDataFile& file, const TRow& row) {
  std::vector<uint8_t> b(static_cast<size_t>(file.RecordBufferSize()));
  file.InitRecordBuffer(b.data());
  file.SetField(fId, b.data(), &row.Id);
  file.SetField(fName, b.data(), row.Name.empty() ? nullptr : row.Name.c_str());
  file.SetField(fCount, b.data(), row.Count ? &*row.Count : nullptr);
  const uint16_t flag = row.Flag && *row.Flag ? 1 : 0;
  file.SetField(fFlag, b.data(), row.Flag ? &flag : nullptr);
  file.SetField(fCode, b.data(), row.Code ? &*row.Code : nullptr);
  return b;
}

// Record n holds rows[n - 1]; the deleted rows are deleted after all were
// added, so that no slot is reused.
void Fill(TDataFile& file, const std::vector<TRow>& rows) {
  for (const TRow& row : rows) {
    std::vector<uint8_t> b = RowBuffer(file, row);
    file.InsertRecord(b.data(), true);
  }
  for (uint32_t n = 1; n <= rows.size(); ++n) {
    if (!rows[n - 1].Deleted) continue;
    ASSERT_TRUE(file.GoToRecord(n));
    file.DeleteRecord(true);
  }
}

// Each test runs on tables without a locale and on tables with one, whose
// keys follow the locale's comparison of texts.
class DataFileFilterTest : public ::testing::TestWithParam<uint16_t> {
 protected:
  void SetUp() override {
    StartEngine();
    CurrentFileSession()->RemoveAllPasswords();
    std::mt19937 rng(20261214);
    rows_ = RandomRows(rng, 160);
    for (bool indexedTable : {true, false}) {
      TDataFile& file = indexedTable ? indexed_ : plain_;
      const std::string path = folder_.File(indexedTable ? "indexed" : "plain");
      CreateRowsTable(path, indexedTable, GetParam());
      file.SetFileName(path);
      file.SetLockRetryCount(0);
      file.OpenFile();
      Fill(file, rows_);
    }
  }

  // The records a filter selects among the active ones.
  std::vector<uint32_t> Select(TDataFile& file, TFilter& filter) {
    const uint32_t slots = file.RecordSlots();
    TRecordSet valid;
    valid.Resize(slots);
    for (uint32_t n = 1; n <= slots; ++n)
      if (!rows_[n - 1].Deleted) valid.Set(n);
    EXPECT_FALSE(filter.Evaluate(valid, slots));
    TRecordSet result = filter.ResultSet();
    result.And(valid);
    std::vector<uint32_t> records;
    for (uint32_t n = result.NextMember(0); n != 0; n = result.NextMember(n)) records.push_back(n);
    return records;
  }

  // The Ids the cursor shows from the first record on, in its order.
  static std::vector<int32_t> Walk(TDataFile& file) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> b(static_cast<size_t>(file.RecordBufferSize()));
    file.GoFirst();
    while (file.GoNext(b.data()) == 0) {
      int32_t id = 0;
      file.GetField(fId, b.data(), &id);
      ids.push_back(id);
    }
    return ids;
  }

  std::vector<int32_t> IdsOf(const std::vector<uint32_t>& records) const {
    std::vector<int32_t> ids;
    for (uint32_t n : records) ids.push_back(rows_[n - 1].Id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  TempFolder folder_;
  std::vector<TRow> rows_;
  TDataFile indexed_, plain_;
};

// The records answered through the indexes equal those found by reading
// every record, at every optimisation level and for every filter option.
TEST_P(DataFileFilterTest, IndexAnswersEqualAPlainScan) {
  std::mt19937 rng(7);
  int levels[3] = {0, 0, 0};
  for (int i = 0; i < 400; ++i) {
    const std::string text = RandomFilter(rng, 3);
    const TFilterExprOptions options = static_cast<TFilterExprOptions>(i % 4);
    SCOPED_TRACE(text + " options " + std::to_string(options));
    auto fast = MakeFilter(indexed_, Canonical(indexed_, text, options));
    auto slow = MakeFilter(plain_, Canonical(plain_, text, options));
    ASSERT_EQ(slow->Expression()->OptLevel, 2);
    ++levels[fast->Expression()->OptLevel];
    ASSERT_EQ(Select(indexed_, *fast), Select(plain_, *slow));
  }
  EXPECT_GT(levels[0], 40);
  EXPECT_GT(levels[1], 40);
  EXPECT_GT(levels[2], 40);
}

// Through the cursor: one filter, then two at once (both must pass), in a
// clone of the cursor as well, and kept up to date when records change.
TEST_P(DataFileFilterTest, CursorShowsOnlyMatchingRecords) {
  std::mt19937 rng(11);
  for (int i = 0; i < 30; ++i) {
    const std::string first = RandomFilter(rng, 2), second = RandomFilter(rng, 2);
    SCOPED_TRACE(first + " | " + second);
    const std::vector<uint8_t> a = Canonical(indexed_, first, 0), b = Canonical(indexed_, second, 0);
    auto scanA = MakeFilter(plain_, Canonical(plain_, first, 0));
    auto scanB = MakeFilter(plain_, Canonical(plain_, second, 0));
    const std::vector<uint32_t> onlyA = Select(plain_, *scanA), onlyB = Select(plain_, *scanB);
    std::vector<uint32_t> both;
    std::set_intersection(onlyA.begin(), onlyA.end(), onlyB.begin(), onlyB.end(), std::back_inserter(both));

    auto copyOf = [](std::vector<uint8_t> canonical) {
      return [canonical](TDataFile& target) -> std::unique_ptr<TIndexFilter> { return MakeFilter(target, canonical); };
    };
    TIndexFilter* ha = indexed_.AddFilter(MakeFilter(indexed_, a), copyOf(a));
    ASSERT_EQ(indexed_.ActivateFilter(ha), 0);
    EXPECT_EQ(Walk(indexed_), IdsOf(onlyA));
    TIndexFilter* hb = indexed_.AddFilter(MakeFilter(indexed_, b), copyOf(b));
    ASSERT_EQ(indexed_.ActivateFilter(hb), 0);
    EXPECT_EQ(Walk(indexed_), IdsOf(both));
    if (i % 10 == 0) {
      std::unique_ptr<TDataFile> clone = indexed_.CloneCursor();
      EXPECT_EQ(Walk(*clone), IdsOf(both));
    }
    ASSERT_EQ(indexed_.RemoveFilter(nullptr), 0);
    EXPECT_EQ(static_cast<int>(Walk(indexed_).size()), std::count_if(rows_.begin(), rows_.end(), [](const TRow& r) {
                return !r.Deleted;
              }));
  }
}

TEST_P(DataFileFilterTest, ChangedRecordsJoinOrLeaveTheFilter) {
  const std::vector<uint8_t> canonical = Canonical(indexed_, "Count >= 10 AND Name = 'zz'", 0);
  ASSERT_EQ(indexed_.ActivateFilter(indexed_.AddFilter(MakeFilter(indexed_, canonical))), 0);
  std::vector<int32_t> expected;
  for (const TRow& r : rows_)
    if (!r.Deleted && r.Count && *r.Count >= 10 && r.Name == "zz") expected.push_back(r.Id);
  ASSERT_EQ(Walk(indexed_), expected);

  TRow added;
  added.Id = 5000;
  added.Name = "zz";
  added.Count = 12;
  std::vector<uint8_t> b = RowBuffer(indexed_, added);
  indexed_.InsertRecord(b.data(), true);
  expected.push_back(5000);
  EXPECT_EQ(Walk(indexed_), expected);

  // The first shown record stops matching: it leaves the view.
  ASSERT_FALSE(expected.empty());
  std::vector<uint8_t> current(static_cast<size_t>(indexed_.RecordBufferSize()));
  indexed_.GoFirst();
  ASSERT_EQ(indexed_.GoNext(current.data()), 0);
  indexed_.SetField(fCount, current.data(), nullptr);
  indexed_.UpdateRecord(current.data(), true, true);
  expected.erase(expected.begin());
  EXPECT_EQ(Walk(indexed_), expected);
}

TEST_P(DataFileFilterTest, UnknownColumnIsTheTablesFieldError) {
  TExpressionTree column(NewExpressionNode(ncColumn, 0, "Nope"));
  EXPECT_EQ(EngineCode([&] { indexed_.BindFilterColumn("Nope", *column); }), qeInvalidField);
  indexed_.BindFilterColumn("name", *column);
  EXPECT_EQ(column->FieldNo, fName);
  EXPECT_EQ(column->DataType, fldString);
  EXPECT_EQ(column->Size, 9);
}

INSTANTIATE_TEST_SUITE_P(Locales, DataFileFilterTest, ::testing::Values(uint16_t{0}, uint16_t{0x0409}),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return info.param == 0 ? std::string("ByteOrder") : std::string("Locale0409");
                         });

}  // namespace
