/*
 * Checks TFilter by asking the same question of a table with indexes and of one without, and
 * comparing the record numbers. TFilterTableFixture encodes the rows into index keys through
 * KeyPart, and TRowTable encodes filter constants with the same function, so keys and constants
 * compare byte by byte. Filters arrive either as text, which Canonical turns into the bytes
 * TFilter takes, or as node trees from TTreeBuilder. Record number n stands for rows[n - 1]
 * throughout, and a TRow pointer serves as the record buffer.
 */
#include "engine/record_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/engine_error.h"
#include "engine/filter_parser.h"
#include "index_test_support.h"
#include "random_filter_rows.h"
#include "platform/core/strings.h"

namespace {

// The table of these tests: field 1 Name String(8), 2 Count Integer,
// 3 Flag Boolean, 4 Id Integer (the primary key), 5 Code SmallInt.
struct TFieldDef {
  const char* Name;
  uint8_t Type;
  // Bytes of the stored value: String(8) takes 9 with its NUL, a Boolean 2.
  uint8_t DataSize;
};
// The order is the numbering: field n is kFields[n - 1], and the switch in StoredValue relies on
// the same numbers.
const TFieldDef kFields[] = {
    {"Name", fldString, 9}, {"Count", fldInteger, 4}, {"Flag", fldBoolean, 2},
    {"Id", fldInteger, 4},  {"Code", fldSmallInt, 2},
};

// The stored form of a row's field (zeros when null); false when null.
bool StoredValue(const TRow& row, int field, uint8_t* out) {
  // out must hold 16 bytes. The zeros also supply the NUL after a name, which the copy below
  // leaves out, so a name may have at most 8 characters.
  std::memset(out, 0, 16);
  switch (field) {
    case 1:
      std::memcpy(out, row.Name.c_str(), row.Name.size());
      return !row.Name.empty();
    case 2:
      if (row.Count) std::memcpy(out, &*row.Count, 4);
      return row.Count.has_value();
    case 3: {
      // A Boolean is stored as a 16-bit word, 1 or 0.
      const uint16_t w = row.Flag && *row.Flag ? 1 : 0;
      if (row.Flag) std::memcpy(out, &w, 2);
      return row.Flag.has_value();
    }
    case 4:
      std::memcpy(out, &row.Id, 4);
      return true;
    default:
      if (row.Code) std::memcpy(out, &*row.Code, 2);
      return row.Code.has_value();
  }
}

// A key part: flag byte, then the value in an order-preserving form (text
// as is or upper-cased, numbers big-endian with the sign bit inverted).
void KeyPart(int field, const uint8_t* stored, bool present, bool upper, uint8_t* key) {
  const TFieldDef& f = kFields[field - 1];
  std::memset(key, 0, f.DataSize + 1u);
  // A null leaves the whole part zero, flag byte included, so nulls sort before every value, whose
  // flag is 1.
  if (!present) return;
  key[0] = 1;
  if (f.Type == fldString) {
    // Stops at the NUL or after DataSize - 1 characters; the rest stays zero, so "ab" sorts before
    // "abc".
    for (int i = 0; i < f.DataSize - 1 && stored[i]; ++i)
      key[1 + i] = upper && stored[i] >= 'a' && stored[i] <= 'z' ? uint8_t(stored[i] - 32) : stored[i];
  } else {
    // The stored bytes are little-endian and are reversed to put the highest first.
    for (int i = 0; i < f.DataSize; ++i) key[1 + i] = stored[f.DataSize - 1 - i];
    // Inverting the sign bit puts negatives first under a byte comparison: -1 becomes 7F FF FF FF,
    // 0 becomes 80 00 00 00 and 1 becomes 80 00 00 01. A Boolean has no sign to invert.
    if (f.Type != fldBoolean) key[1] ^= 0x80;
  }
}

// The records of a test, with the data file's side of the filters.
class TRowTable : public TFilterTable {
 public:
  // Holds a reference to the fixture's pointer, not the pointer's value: the table is constructed
  // before the index file exists and sees it once the pointer is filled in.
  TRowTable(std::vector<TRow>& rows, TIndexFile*& file) : rows_(rows), file_(file) {}

  void BindFilterColumn(const std::string& name, TExpressionNode& column) override {
    for (int i = 0; i < 5; ++i) {
      if (SameText(name, kFields[i].Name)) {
        column.FieldNo = static_cast<int16_t>(i + 1);
        column.DataType = kFields[i].Type;
        column.Size = kFields[i].DataSize;
        return;
      }
    }
    // Reached when a well-formed filter names an unknown field; RefusesDamagedExpressions expects
    // this code for its renamed column.
    EngineError(qeInvalidField, "rows.DAT", name);
  }

  TFilterRead ReadFilterRecord(uint32_t record, const uint8_t*& buffer) override {
    ++Reads;
    // The read is counted first: with RestartAfter 4 the first four reads are answered and the
    // fifth asks for a restart, leaving buffer unset. A negative value turns this off.
    if (RestartAfter >= 0 && Reads > RestartAfter) return TFilterRead::Restart;
    const TRow& row = rows_.at(record - 1);
    // The buffer is the TRow itself, not a record image. FetchFilterColumn and the callback test
    // cast it back, so whatever is passed as a record here must point to a TRow.
    buffer = reinterpret_cast<const uint8_t*>(&row);
    return row.Deleted ? TFilterRead::Deleted : TFilterRead::Ok;
  }

  void FetchFilterColumn(const uint8_t* buffer, TExpressionNode& column) override {
    const TRow& row = *reinterpret_cast<const TRow*>(buffer);
    uint8_t stored[16];
    column.IsNull = StoredValue(row, column.FieldNo, stored) ? 0 : 1;
    // Clears the whole value, so that nothing of a longer value fetched earlier survives behind a
    // shorter one.
    std::memset(column.Value, 0, sizeof column.Value);
    std::memcpy(column.Value, stored, kFields[column.FieldNo - 1].DataSize);
  }

  void BuildFilterKeyPart(int slot, const TExpressionNode& column, const TExpressionNode& constant,
                          uint8_t* key) override {
    // Encodes the constant by the column's type, so its Value must already be in that type. The
    // slot's index decides about upper-casing, to match how its keys were built.
    KeyPart(column.FieldNo, constant.Value, true, file_->DescriptorOf(slot).CaseInsensitive, key);
  }

  uint16_t FilterSortId() const override { return 0; }

  int Reads = 0;
  int RestartAfter = -1;

 private:
  std::vector<TRow>& rows_;
  TIndexFile*& file_;
};

// The same fields as the parser sees them.
class TRowFields : public TFilterFieldSource {
 public:
  TFilterField FilterFieldByName(const std::string& name) const override {
    for (int i = 0; i < 5; ++i) {
      if (SameText(name, kFields[i].Name)) {
        TFilterField f;
        f.FieldName = kFields[i].Name;
        // The same numbers as BindFilterColumn assigns, so text filters and hand-built trees mean
        // the same columns.
        f.FieldNo = i + 1;
        f.EngineType = static_cast<TFieldTypeCode>(kFields[i].Type);
        return f;
      }
    }
    throw EDatabaseError("Field '" + name + "' not found");
  }
};

std::vector<uint8_t> Canonical(const std::string& text, TFilterExprOptions options = 0) {
  TRowFields fields;
  TExprParser parser(fields, options, text);
  return parser.FilterData();
}

// A table over rows with an index file: with indexes, the primary key on Id,
// Count ascending, Name case-sensitive, Name case-insensitive (when asked)
// and Code descending; without, no index at all.
class TFilterTableFixture {
 public:
  // Keeps a reference to rows, so later changes to a row show when records are read, but the index
  // keys are those written here. A test that needs keys for changed rows builds a new fixture.
  TFilterTableFixture(std::vector<TRow>& rows, bool indexes, bool caseInsensitiveName = true)
      : rows_(rows), table_(rows, filePtr_) {
    for (const TFieldDef& f : kFields) owner_.Fields.push_back({f.Type, f.DataSize});
    owner_.Physical = static_cast<uint32_t>(rows.size());
    file_ = MakeIndexFile(owner_, dir_ / "rows", true);
    // Must be set before a filter uses the table, which reaches the index file through this
    // pointer.
    filePtr_ = file_.get();
    if (indexes) {
      // Key length 5: the flag byte and the 4 bytes of Id.
      file_->DefinePrimaryIndex(MakeDescriptor("", 5, kcNone, true, {4}));
      AddIndex("ByCount", 2, false, false);
      AddIndex("ByName", 1, false, false);
      if (caseInsensitiveName) AddIndex("ByNameCI", 1, true, false);
      AddIndex("ByCode", 5, false, true);
    }
    // Slot 0 is the primary index, the secondary ones follow from 1. Each slot is selected before
    // its keys go in.
    for (int slot = 0; indexes && slot <= file_->SecondaryIndexCount(); ++slot) {
      EXPECT_TRUE(file_->SelectIndex(slot));
      const TIndexDescriptor d = file_->DescriptorOf(slot);
      for (uint32_t n = 1; n <= rows.size(); ++n) {
        const TRow& row = rows[n - 1];
        // Deleted rows get no key in any index, though their record numbers still count in
        // Physical.
        if (row.Deleted) continue;
        uint8_t stored[16], key[32] = {};
        const int field = d.FieldNumbers[0];
        const bool present = StoredValue(row, field, stored);
        KeyPart(field, stored, present, d.CaseInsensitive, key);
        if (slot > 0) {
          // Secondary keys end in the record number, big-endian with the top bit inverted: record
          // 1 gives 80 00 00 01. Equal values thus get distinct keys, in record order.
          const uint32_t id = n ^ 0x80000000u;
          for (int i = 0; i < 4; ++i) key[kFields[field - 1].DataSize + 1 + i] = uint8_t(id >> (24 - 8 * i));
        }
        file_->InsertKey(key, n);
        // Only on the pass over the primary index, or each row would be counted once per index.
        if (slot == 0) file_->IncRecordCount();
      }
    }
    file_->SelectIndex(0);
  }

  TIndexFile* File() { return file_.get(); }
  TRowTable& Table() { return table_; }

  // The records that are not deleted.
  TRecordSet Valid() const {
    TRecordSet set;
    set.Resize(static_cast<uint32_t>(rows_.size()));
    for (uint32_t n = 1; n <= rows_.size(); ++n)
      if (!rows_[n - 1].Deleted) set.Set(n);
    return set;
  }

  // The records a filter selects among the valid ones.
  std::vector<uint32_t> Select(TFilter& filter) {
    const TRecordSet valid = Valid();
    // Evaluate returns true when a read asked for a restart, which must not happen in the tests
    // that come through here.
    EXPECT_FALSE(filter.Evaluate(valid, static_cast<uint32_t>(rows_.size())));
    TRecordSet result = filter.ResultSet();
    // Works on a copy and keeps only valid records, so a deleted record in the filter's own set
    // does not reach the comparison.
    result.And(valid);
    std::vector<uint32_t> records;
    // Record numbers start at 1, which leaves 0 free both to start the walk and to end it.
    for (uint32_t n = result.NextMember(0); n != 0; n = result.NextMember(n)) records.push_back(n);
    return records;
  }

  std::unique_ptr<TFilter> Filter(const std::string& text, TFilterExprOptions options = 0) {
    // The bytes live only until this function returns, so the filter must have taken all it needs
    // from them when constructed.
    const std::vector<uint8_t> buffer = Canonical(text, options);
    return std::make_unique<TFilter>(file_.get(), &table_, buffer.data(), buffer.size(), false);
  }

 private:
  void AddIndex(const char* name, int field, bool caseInsensitive, bool descending) {
    // Flag byte, field data and 4 bytes of record number: 14 for Name (1 + 9 + 4), 7 for Code (1 +
    // 2 + 4). The key loop in the constructor writes to this layout.
    TIndexDescriptor d = MakeDescriptor(name, uint16_t(kFields[field - 1].DataSize + 1 + 4), kcNone, false,
                                        {uint16_t(field)}, descending);
    d.CaseInsensitive = caseInsensitive;
    file_->AddSecondaryIndex(d);
  }

  std::vector<TRow>& rows_;
  // Members are destroyed in reverse order, so the directory and the owner declared before file_
  // outlive the index file that uses them.
  TIndexTempDir dir_;
  TTestTableOwner owner_;
  std::unique_ptr<TIndexFile> file_;
  // Declared before table_, which binds a reference to it.
  TIndexFile* filePtr_ = nullptr;
  TRowTable table_;
};

// The records answered through the indexes equal those found by reading
// every record, at every optimisation level and for every filter option.
TEST(RecordFilter, IndexAnswersEqualAPlainScan) {
  // A fixed seed makes a failure repeatable; the trace prints the filter text and options.
  std::mt19937 rng(20261214);
  std::vector<TRow> rows = RandomRows(rng, 160);
  TFilterTableFixture indexed(rows, true), plain(rows, false);
  // How many filters landed on each level: 0 when indexes answer all of it, 1 when an index
  // answers part and records are read for the rest, 2 when it takes a scan.
  int levels[3] = {0, 0, 0};
  for (int i = 0; i < 600; ++i) {
    const std::string text = RandomFilter(rng, 3);
    // Walks through the option values 0 to 3, every combination of the two lowest bits.
    const TFilterExprOptions options = static_cast<TFilterExprOptions>(i % 4);
    SCOPED_TRACE(text + " options " + std::to_string(options));
    auto fast = indexed.Filter(text, options);
    auto slow = plain.Filter(text, options);
    // Without indexes each filter must be a scan, or the comparison would not be against a plain
    // reading.
    ASSERT_EQ(slow->Expression()->OptLevel, 2);
    ++levels[fast->Expression()->OptLevel];
    ASSERT_EQ(indexed.Select(*fast), plain.Select(*slow));
  }
  // Every level was met often enough to matter.
  EXPECT_GT(levels[0], 50);
  EXPECT_GT(levels[1], 50);
  EXPECT_GT(levels[2], 50);
}

struct LevelCase {
  const char* text;
  TFilterExprOptions options;
  // The OptLevel expected at the root of the filter.
  uint8_t level;
};

// Trees as the SQL layer hands them over: lists, ranges, UPPER and LIKE.
class TTreeBuilder {
 public:
  explicit TTreeBuilder(TFilterTable& table) : table_(table) {}
  TExpressionNode* Col(const char* name) {
    TExpressionNode* n = NewExpressionNode(ncColumn, 0, name);
    std::strcpy(n->ColumnName, name);
    // Fills in field number, type and size from the table, as is needed before the node can be
    // evaluated.
    table_.BindFilterColumn(name, *n);
    return n;
  }
  TExpressionNode* Int(int32_t v) {
    TExpressionNode* n = NewExpressionNode(ncConstant, 0, std::to_string(v));
    SetIntegerValue(*n, v);
    return n;
  }
  // Apart from Int because index keys hold the field's own type: Code needs a SmallInt constant to
  // be answered from its index.
  TExpressionNode* Small(int16_t v) {
    TExpressionNode* n = NewExpressionNode(ncConstant, 0, std::to_string(v));
    SetSmallIntValue(*n, v);
    return n;
  }
  TExpressionNode* Str(const char* s) {
    TExpressionNode* n = NewExpressionNode(ncConstant, 0, s);
    SetStringValue(*n, s);
    return n;
  }
  TExpressionNode* Null() {
    TExpressionNode* n = NewExpressionNode(ncConstant, 0, "NULL");
    SetNullConstant(*n);
    return n;
  }
  TExpressionNode* Op(uint32_t nodeClass, uint32_t op, TExpressionNode* left, TExpressionNode* right = nullptr) {
    TExpressionNode* n = NewExpressionNode(nodeClass, op, "");
    n->Left = left;
    n->Right = right;
    return n;
  }
  // value, then the list or bounds linked through Right.
  TExpressionNode* Pred(uint32_t op, TExpressionNode* value, std::vector<TExpressionNode*> items) {
    // Each item's own Right becomes the link to the next, so an item may not use Right itself; a
    // negated constant fits, having its operand in Left. For 1, -3, 7 the predicate's Right is 1,
    // whose Right is -3, whose Right is 7.
    for (size_t i = 0; i + 1 < items.size(); ++i) items[i]->Right = items[i + 1];
    return Op(ncPredicate, op, value, items.empty() ? nullptr : items[0]);
  }
  TExpressionNode* Upper(TExpressionNode* column) { return Op(ncFunction, eoUpper, column); }

 private:
  TFilterTable& table_;
};

TEST(RecordFilter, HandedOverTreesAgreeWithAPlainScan) {
  std::mt19937 rng(77);
  std::vector<TRow> rows = RandomRows(rng, 120);
  TFilterTableFixture indexed(rows, true), plain(rows, false);
  struct Case {
    const char* what;
    uint8_t level;
    // A function, not a finished tree, because each case is built twice, once bound to each table.
    std::function<TExpressionNode*(TTreeBuilder&)> make;
  };
  const Case cases[] = {
      {"Count IN (1, -3, 7)", 0, [](TTreeBuilder& b) { return b.Pred(eoIn, b.Col("Count"), {b.Int(1), b.Int(-3), b.Int(7)}); }},
      {"Count NOT IN (1, -(3))", 0,
       [](TTreeBuilder& b) { return b.Pred(eoNotIn, b.Col("Count"), {b.Int(1), b.Op(ncUnary, eoNegate, b.Int(3))}); }},
      {"Count IN (2, NULL)", 0, [](TTreeBuilder& b) { return b.Pred(eoIn, b.Col("Count"), {b.Int(2), b.Null()}); }},
      {"Count BETWEEN 0 AND 6", 0, [](TTreeBuilder& b) { return b.Pred(eoBetween, b.Col("Count"), {b.Int(0), b.Int(6)}); }},
      {"Count NOT BETWEEN 6 AND 0", 0,
       [](TTreeBuilder& b) { return b.Pred(eoNotBetween, b.Col("Count"), {b.Int(6), b.Int(0)}); }},
      {"UPPER(Name) = 'SMITH'", 0, [](TTreeBuilder& b) { return b.Op(ncBinary, eoEqual, b.Upper(b.Col("Name")), b.Str("SMITH")); }},
      {"UPPER(Name) > 'AB'", 0, [](TTreeBuilder& b) { return b.Op(ncBinary, eoGreater, b.Upper(b.Col("Name")), b.Str("AB")); }},
      {"Name LIKE '%b%'", 2, [](TTreeBuilder& b) { return b.Pred(eoLike, b.Col("Name"), {b.Str("%b%")}); }},
      {"Count >= 3 AND Name NOT LIKE 'a%'", 1,
       [](TTreeBuilder& b) {
         // The side that must be read is written first, so level 1 has to be found with the
         // indexed comparison on the right.
         return b.Op(ncBinary, eoAnd, b.Pred(eoNotLike, b.Col("Name"), {b.Str("a%")}),
                     b.Op(ncBinary, eoGreaterEqual, b.Col("Count"), b.Int(3)));
       }},
      {"Code IN (1, 2) OR Count IS NULL", 0,
       [](TTreeBuilder& b) {
         return b.Op(ncBinary, eoOr, b.Pred(eoIn, b.Col("Code"), {b.Small(1), b.Small(2)}),
                     b.Op(ncUnary, eoIsNull, b.Col("Count")));
       }},
      // Keys hold the field's own type only: other constants are read.
      {"Code IN (integer 1, integer 2)", 2,
       [](TTreeBuilder& b) { return b.Pred(eoIn, b.Col("Code"), {b.Int(1), b.Int(2)}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTreeBuilder fast(indexed.Table()), slow(plain.Table());
    TFilter a(indexed.File(), &indexed.Table(), c.make(fast), true, false);
    TFilter b(plain.File(), &plain.Table(), c.make(slow), true, false);
    EXPECT_EQ(a.Expression()->OptLevel, c.level);
    EXPECT_EQ(indexed.Select(a), plain.Select(b));
  }
}

// With the selectivity switch, a condition below the top that holds for
// more than 90% of the view is read instead of taken from its index.
TEST(RecordFilter, SelectivityReadsConditionsThatHoldAlmostEverywhere) {
  // Count runs from 0 to 99 and Flag holds for the even ones; only Count has an index, so both
  // filters start at level 1.
  std::vector<TRow> rows(100);
  for (int i = 0; i < 100; ++i) {
    rows[size_t(i)].Id = i;
    rows[size_t(i)].Count = i;
    rows[size_t(i)].Flag = i % 2 == 0;
  }
  TFilterTableFixture table(rows, true);
  auto broad = table.Filter("Flag AND Count >= 5");
  auto narrow = table.Filter("Flag AND Count >= 50");
  EXPECT_EQ(broad->Expression()->OptLevel, 1);
  broad->ComputeLevels(true);
  narrow->ComputeLevels(true);
  // Count >= 5 holds for 95 of 100 records, above the limit, so it is read too and the whole AND
  // becomes a scan. Count >= 50 holds for 50 and keeps its index.
  EXPECT_EQ(broad->Expression()->OptLevel, 2);
  EXPECT_EQ(narrow->Expression()->OptLevel, 1);
  // The even counts 6 to 98 are 47, the even counts 50 to 98 are 25: the level changes how records
  // are found, not which.
  EXPECT_EQ(table.Select(*broad).size(), 47u);
  EXPECT_EQ(table.Select(*narrow).size(), 25u);
}

TEST(RecordFilter, LevelsFollowTheIndexes) {
  std::vector<TRow> rows(3);
  for (int i = 0; i < 3; ++i) rows[size_t(i)].Id = i;
  TFilterTableFixture withCI(rows, true), withoutCI(rows, true, false);
  // Flag has no index, and one such side turns a whole OR into a scan, since the index on the
  // other side cannot rule a record out. Count = Id has no constant to build a key from.
  const LevelCase cases[] = {
      {"Count > 5", 0, 0},
      {"Count = NULL", 0, 0},
      {"Flag", 0, 2},
      {"Count = 1 OR Flag", 0, 2},
      {"Count = 1 OR Code = 2", 0, 0},
      {"NOT (Count = 1)", 0, 0},
      {"Name = 'abc'", 0, 0},
      {"Name = 'ab*'", 0, 0},
      // Longer than the field: only a scan answers it right.
      {"Name = 'abcdefghij'", 0, 2},
      {"Count = Id", 0, 2},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(withCI.Filter(c.text, c.options)->Expression()->OptLevel, c.level);
  }
  // A case-insensitive comparison needs a case-insensitive index.
  EXPECT_EQ(withCI.Filter("Name = 'abc'", fxoCaseInsensitive)->Expression()->OptLevel, 0);
  // ByName holds the letters as stored, so its keys cannot answer a comparison that ignores case;
  // without ByNameCI a scan is left.
  EXPECT_EQ(withoutCI.Filter("Name = 'abc'", fxoCaseInsensitive)->Expression()->OptLevel, 2);
  EXPECT_EQ(withoutCI.Filter("Name = 'abc'")->Expression()->OptLevel, 0);

  // Under AND the side an index answers comes first.
  auto mixed = withCI.Filter("Flag AND Count = 3");
  const TExpressionNode* root = mixed->Expression();
  EXPECT_EQ(root->OptLevel, 1);
  ASSERT_NE(root->Left, nullptr);
  // Flag was written on the left, but the indexed Count = 3 now stands there and the read
  // condition is on the right.
  EXPECT_EQ(root->Left->OptLevel, 0);
  EXPECT_EQ(root->Right->OptLevel, 2);
}

TEST(RecordFilter, RangesAndComplementsSelectTheRightRecords) {
  // Counts 1..100 in records 1..100; record 101 has no count.
  std::vector<TRow> rows(101);
  for (int i = 0; i < 100; ++i) {
    rows[size_t(i)].Id = i;
    rows[size_t(i)].Count = i + 1;
  }
  rows[100].Id = 100;
  TFilterTableFixture table(rows, true);
  auto numbers = [](int from, int to) {
    std::vector<uint32_t> v;
    for (int i = from; i <= to; ++i) v.push_back(uint32_t(i));
    return v;
  };
  // The successor of 100's key starts the range: 100 itself is out.
  EXPECT_EQ(table.Select(*table.Filter("Count > 99")), numbers(100, 100));
  // numbers(1, 0) is the empty list: nothing lies above the highest count.
  EXPECT_EQ(table.Select(*table.Filter("Count > 100")), numbers(1, 0));
  // Holds for 90 of 101: built from the 11 others and inverted.
  EXPECT_EQ(table.Select(*table.Filter("Count > 10")), numbers(11, 100));
  // The 99 other counts and the record without one.
  EXPECT_EQ(table.Select(*table.Filter("Count <> 50")).size(), 100u);  // NULL is not 50
  EXPECT_EQ(table.Select(*table.Filter("Count = NULL")), numbers(101, 101));
  EXPECT_EQ(table.Select(*table.Filter("Count <> NULL")), numbers(1, 100));
  // The extreme value has no successor and no predecessor.
  rows[0].Count = 2147483647;
  rows[1].Count = -2147483647 - 1;
  TFilterTableFixture extremes(rows, true);
  EXPECT_EQ(extremes.Select(*extremes.Filter("Count > 2147483646")), numbers(1, 1));
  // Stepping past the highest value must give an empty range, not wrap round to the lowest and
  // select everything.
  EXPECT_EQ(extremes.Select(*extremes.Filter("Count > 2147483647")), numbers(1, 0));
  EXPECT_EQ(extremes.Select(*extremes.Filter("Count < -2147483647")), numbers(2, 2));
}

TEST(RecordFilter, EmptyStringMeansNull) {
  std::vector<TRow> rows(4);
  rows[0].Name = "abc";
  rows[2].Name = "b";
  for (int i = 0; i < 4; ++i) rows[size_t(i)].Id = i;
  // Runs with and without indexes, since the zero key of a null and the empty name read from a row
  // have to give the same answer.
  for (bool indexes : {true, false}) {
    TFilterTableFixture table(rows, indexes);
    SCOPED_TRACE(indexes);
    EXPECT_EQ(table.Select(*table.Filter("Name = ''")), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(table.Select(*table.Filter("Name <> ''")), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(table.Select(*table.Filter("Name <> ''", fxoCaseInsensitive)), (std::vector<uint32_t>{1, 3}));
    // Equality with '' acts as a test for null, but an ordering against it selects nothing, not
    // even the names present.
    EXPECT_EQ(table.Select(*table.Filter("Name > ''")), (std::vector<uint32_t>{}));
  }
}

TEST(RecordFilter, KeepsItsSetPerRecordAndTakesANewExpression) {
  std::vector<TRow> rows(3);
  for (int i = 0; i < 3; ++i) {
    rows[size_t(i)].Id = i;
    rows[size_t(i)].Count = i;
  }
  TFilterTableFixture table(rows, true);
  auto filter = table.Filter("Count >= 1");
  EXPECT_EQ(table.Select(*filter), (std::vector<uint32_t>{2, 3}));
  rows[0].Count = 5;
  // Tests record 1 alone against its changed row and updates its bit in the set that Select built,
  // without a new evaluation.
  filter->TestRecord(3, 1, reinterpret_cast<const uint8_t*>(&rows[0]));
  EXPECT_TRUE(filter->ResultSet().Test(1));
  rows[1].Count = 0;
  filter->TestRecord(3, 2, reinterpret_cast<const uint8_t*>(&rows[1]));
  EXPECT_FALSE(filter->ResultSet().Test(2));
  filter->ClearRecord(3);
  EXPECT_FALSE(filter->ResultSet().Test(3));

  const std::vector<uint8_t> other = Canonical("Count = 2");
  filter->ReplaceExpression(other.data(), other.size());
  // The index still holds the first counts 0, 1 and 2, but record 3 was not changed, so keys and
  // rows agree on the answer.
  EXPECT_EQ(table.Select(*filter), (std::vector<uint32_t>{3}));
}

TEST(RecordFilter, CallbackFiltersSeeEachCandidate) {
  std::vector<TRow> rows(5);
  for (int i = 0; i < 5; ++i) rows[size_t(i)].Id = i;
  rows[3].Deleted = true;
  TFilterTableFixture table(rows, true);
  std::vector<uint32_t> seen;
  TFilter filter(table.File(), &table.Table(),
                 [&](const uint8_t* record, uint32_t n) {
                   seen.push_back(n);
                   return reinterpret_cast<const TRow*>(record)->Id % 2 == 0;
                 },
                 false);
  // Ids are 0 to 4, so the even ones are records 1, 3 and 5.
  EXPECT_EQ(table.Select(filter), (std::vector<uint32_t>{1, 3, 5}));
  // Record 4 is deleted and never reaches the callback; record 2 is seen and refused.
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 5}));
}

TEST(RecordFilter, ARestartRequestStopsTheScan) {
  std::vector<TRow> rows(10);
  for (int i = 0; i < 10; ++i) rows[size_t(i)].Id = i;
  TFilterTableFixture table(rows, false);
  // The table has no index, so every record would have to be read.
  auto filter = table.Filter("Flag");
  table.Table().RestartAfter = 4;
  EXPECT_TRUE(filter->Evaluate(table.Valid(), 10));
  // Four reads answered and the fifth refused: nothing is read after the restart request.
  EXPECT_EQ(table.Table().Reads, 5);
}

TEST(RecordFilter, RefusesDamagedExpressions) {
  std::vector<TRow> rows(1);
  TFilterTableFixture table(rows, false);
  // AND at node 0 over "=" at 12 (Count at 24, 5 at 36) and Flag = true at 50.
  const std::vector<uint8_t> good = Canonical("Count = 5 AND Flag");
  // Byte 8 gives the start of the literals, counted from the start of the buffer; one byte is
  // enough for so short a filter. The first literal is the field name "Count".
  const size_t literals = good[8];
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
    // When not zero, the buffer is shortened to this length; otherwise the byte at `at` is
    // replaced by value.
    size_t cut;
  };
  // The nodes start at byte 10, so 10 + 12 + 8 is byte 8 of the node at 12, the "=". Its first
  // operand set to 12 makes the node its own child, which would never end if followed.
  const Damage damages[] = {
      {"buffer cut inside the header", 0, 0, 6},
      {"buffer cut inside the literals", 0, 0, good.size() - 1},
      {"literal area beyond the buffer", 8, 0xF0, 0},
      {"unknown node class", 10, 7, 0},
      {"unknown operator", 14, 12, 0},
      {"operand pointing back at its own node", 10 + 12 + 8, 12, 0},
      {"operand outside the node area", 10 + 10, 0xF8, 0},
      {"constant value beyond the buffer", 10 + 36 + 12, 0xF0, 0},
      {"field name without its NUL", 0, 0, literals + 3},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> bad = good;
    if (d.cut) bad.resize(d.cut);
    else bad[d.at] = d.value;
    // The constructor itself must refuse the bytes; no filter is evaluated here.
    EXPECT_EQ(EngineCodeOf([&] { TFilter f(table.File(), &table.Table(), bad.data(), bad.size(), false); }),
              qeInvalidFilter);
  }
  std::vector<uint8_t> renamed = good;
  // The structure stays intact, so the refusal comes from looking the name up and carries the
  // field's code, not the filter's.
  renamed[literals] = 'X';  // "Count" becomes "Xount"
  EXPECT_EQ(EngineCodeOf([&] { TFilter f(table.File(), &table.Table(), renamed.data(), renamed.size(), false); }),
            qeInvalidField);
}

}  // namespace
