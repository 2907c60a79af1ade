// Record filters over a table of 100,000 records: an equality condition
// answered from an index, the same condition read record by record, and a
// LIKE '%x%' scan. The records live in memory, so the scans measure the
// filter and the evaluator rather than the disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/engine_globals.h"
#include "engine/expression.h"
#include "engine/field_types.h"
#include "engine/filter_parser.h"
#include "engine/index_file.h"
#include "engine/record_filter.h"

namespace {

// Times TFilter::Evaluate over one shared table whose rows sit in memory while its index file
// lives in a temporary directory. The table object plays three parts: owner of the index file,
// source of records for the filter, and source of fields for the parser. Equality conditions go as
// text through TExprParser into a TFilter, while the LIKE condition is a node tree built by hand.
// Both end in RunFilter, which evaluates the filter against the set of valid records and reports
// how many were selected.
constexpr uint32_t kRecords = 100000;
constexpr int kNameSize = 21;  // String(20)

// Field 1 Id (Integer, the primary key), 2 Count (Integer, indexed),
// 3 Name (String(20)), 4 Other (Integer, no index).
struct TRow {
  int32_t Id;
  int32_t Count;
  char Name[kNameSize];
  int32_t Other;
};

// Flips the sign bit and stores the value high byte first, so that comparing keys byte by byte
// gives numeric order. 123 becomes 01 80 00 00 7B and -1 becomes 01 7F FF FF FF, which sorts
// before it. Writes five bytes, so the key buffer must hold at least that many.
void IntegerKey(int32_t v, uint8_t* key) {
  const uint32_t u = static_cast<uint32_t>(v) ^ 0x80000000u;
  key[0] = 1;
  for (int i = 0; i < 4; ++i) key[1 + i] = uint8_t(u >> (24 - 8 * i));
}

class TBenchTable : public TIndexFileOwner, public TFilterTable, public TFilterFieldSource {
 public:
  TBenchTable() {
    for (int i = 0; i < 256; ++i) collation_[i] = uint8_t(i);
    // The fixed seed gives the same rows on each run, so timings and selected counts can be
    // compared.
    std::mt19937 rng(7);
    rows_.resize(kRecords);
    for (uint32_t n = 0; n < kRecords; ++n) {
      TRow& r = rows_[n];
      r.Id = int32_t(n + 1);
      r.Count = int32_t(rng() % 1000);
      // Other repeats Count, so the indexed and the unindexed equality conditions select the same
      // records.
      r.Other = r.Count;
      std::memset(r.Name, 0, sizeof r.Name);
      for (int i = 0; i < 12; ++i) r.Name[i] = char('a' + rng() % 23);  // letters a..w: no x
      // About one row in 50 gets an x, so the LIKE scan should select roughly 2,000 records. The x
      // replaces a letter, and the name stays 12 characters long with zeros behind it.
      if (rng() % 50 == 0) r.Name[rng() % 12] = 'x';
    }
    // mkdtemp overwrites the six X characters in place, hence a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "qnfltXXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    StartEngine();
    file_ = std::make_unique<TIndexFile>(this);
    file_->SetFileName(dir_ + "/bench");
    file_->SetExclusive(true);
    file_->CreateNew();
    TIndexDescriptor primary;
    primary.KeyLength = 5;
    primary.Unique = true;
    primary.FieldCount = 1;
    primary.FieldNumbers[0] = 1;
    file_->DefinePrimaryIndex(primary);
    TIndexDescriptor byCount;
    byCount.Name = "ByCount";
    // Five bytes of integer key plus four bytes of row id.
    byCount.KeyLength = 9;
    byCount.FieldCount = 1;
    byCount.FieldNumbers[0] = 2;
    file_->AddSecondaryIndex(byCount);
    // Slot 0 is the primary index and slot 1 is ByCount; InsertKey works on the slot selected
    // before it.
    for (int slot = 0; slot <= 1; ++slot) {
      file_->SelectIndex(slot);
      for (uint32_t n = 1; n <= kRecords; ++n) {
        std::array<uint8_t, 9> key{};
        IntegerKey(slot == 0 ? rows_[n - 1].Id : rows_[n - 1].Count, key.data());
        // For Count 123 in record 1 the whole key is 01 80 00 00 7B 80 00 00 01.
        if (slot == 1)  // the row id that makes a non-unique key unique
          for (int i = 0; i < 4; ++i) key[5 + i] = uint8_t((n ^ 0x80000000u) >> (24 - 8 * i));
        file_->InsertKey(key.data(), n);
        // Counted in the primary pass alone; counting in both would give 200,000 records.
        if (slot == 0) file_->IncRecordCount();
      }
    }
    file_->SelectIndex(0);
    valid_.Resize(kRecords);
    valid_.SetAll();
  }

  ~TBenchTable() override {
    // The index file object must go before the directory that holds its file is removed.
    file_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  TIndexFile* File() { return file_.get(); }
  const TRecordSet& Valid() const { return valid_; }

  // TIndexFileOwner
  std::string TableFileName() const override { return "bench.DAT"; }
  uint16_t LanguageId() const override { return 0; }
  const uint8_t* CollationTable() const override { return collation_.data(); }
  int CompareKeyText(const uint8_t* a, const uint8_t* b, int length) const override {
    return std::memcmp(a, b, size_t(length));
  }
  bool KeyFieldInfo(uint16_t field, uint8_t& type, uint8_t& size) const override {
    if (field < 1 || field > 4) return false;
    type = field == 3 ? fldString : fldInteger;
    size = field == 3 ? kNameSize : 4;
    return true;
  }
  void CipherIndexBytes(uint8_t*, size_t) override {}
  bool CheckForChanges() override { return false; }
  uint32_t PhysicalRecordCount() const override { return kRecords; }
  bool MarkActiveRecords(TRecordSet& set) override {
    set.SetAll();
    return true;
  }
  void BuildCurrentKey(const uint8_t*, uint8_t*) override {}

  // TFilterTable
  void BindFilterColumn(const std::string& name, TExpressionNode& column) override {
    // Names other than Id, Count and Name fall through to field 4. FilterFieldByName repeats this
    // mapping, and the two must agree.
    column.FieldNo = name == "Id" ? 1 : name == "Count" ? 2 : name == "Name" ? 3 : 4;
    column.DataType = column.FieldNo == 3 ? fldString : fldInteger;
    column.Size = column.FieldNo == 3 ? kNameSize : 4;
  }
  TFilterRead ReadFilterRecord(uint32_t record, const uint8_t*& buffer) override {
    // Record numbers start at 1. The pointer leads straight into rows_, which is not resized after
    // construction, and FetchFilterColumn casts it back to a TRow.
    buffer = reinterpret_cast<const uint8_t*>(&rows_[record - 1]);
    return TFilterRead::Ok;
  }
  void FetchFilterColumn(const uint8_t* buffer, TExpressionNode& column) override {
    const TRow& r = *reinterpret_cast<const TRow*>(buffer);
    column.IsNull = 0;
    switch (column.FieldNo) {
      case 1: std::memcpy(column.Value, &r.Id, 4); break;
      case 2: std::memcpy(column.Value, &r.Count, 4); break;
      case 3: std::memcpy(column.Value, r.Name, kNameSize); break;
      default: std::memcpy(column.Value, &r.Other, 4); break;
    }
  }
  // Reads the constant as a four-byte integer whatever the column, which fits because both indexed
  // fields are integers. The bytes must match those the constructor inserted, or the lookup would
  // miss.
  void BuildFilterKeyPart(int, const TExpressionNode&, const TExpressionNode& constant, uint8_t* key) override {
    int32_t v;
    std::memcpy(&v, constant.Value, 4);
    IntegerKey(v, key);
  }
  uint16_t FilterSortId() const override { return 0; }

  // TFilterFieldSource
  TFilterField FilterFieldByName(const std::string& name) const override {
    TFilterField f;
    f.FieldName = name;
    f.FieldNo = name == "Id" ? 1 : name == "Count" ? 2 : name == "Name" ? 3 : 4;
    f.EngineType = f.FieldNo == 3 ? fldString : fldInteger;
    return f;
  }

 private:
  std::array<uint8_t, 256> collation_{};
  std::vector<TRow> rows_;
  std::string dir_;
  std::unique_ptr<TIndexFile> file_;
  TRecordSet valid_;
};

// The first call builds the table and its indexes; later calls return the same one. RunFilter
// calls it ahead of the timing loop, so the building is not measured.
TBenchTable& Table() {
  static TBenchTable table;
  return table;
}

void RunFilter(benchmark::State& state, TFilter& filter) {
  TBenchTable& table = Table();
  for (auto _ : state) {
    filter.Evaluate(table.Valid(), kRecords);
    benchmark::DoNotOptimize(filter.ResultSet().Data());
  }
  state.counters["selected"] = double(filter.ResultSet().Count());
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void TextFilter(benchmark::State& state, const char* text) {
  TBenchTable& table = Table();
  // The parser is declared before the filter and so outlives it, keeping the parsed bytes
  // available while the filter runs.
  TExprParser parser(table, 0, text);
  TFilter filter(table.File(), &table, parser.FilterData().data(), parser.FilterData().size(), false);
  RunFilter(state, filter);
}

void BM_EqualityAnsweredByIndex(benchmark::State& state) { TextFilter(state, "Count = 123"); }
void BM_EqualityReadRecordByRecord(benchmark::State& state) { TextFilter(state, "Other = 123"); }

void BM_LikeScan(benchmark::State& state) {
  TBenchTable& table = Table();
  TExpressionNode* like = NewExpressionNode(ncPredicate, eoLike, "LIKE");
  like->Left = NewExpressionNode(ncColumn, 0, "Name");
  std::strcpy(like->Left->ColumnName, "Name");
  table.BindFilterColumn("Name", *like->Left);
  like->Right = NewExpressionNode(ncConstant, 0, "'%x%'");
  // The value carries the bare pattern, without the quotes that stand in the node's text.
  SetStringValue(*like->Right, "%x%");
  TFilter filter(table.File(), &table, like, true, false);
  RunFilter(state, filter);
}

// This one reports in microseconds and the other two in milliseconds, so allow for a factor of
// 1,000 when comparing.
BENCHMARK(BM_EqualityAnsweredByIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EqualityReadRecordByRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LikeScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
