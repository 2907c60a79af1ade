/*
 * Exercises moving through an index file under ranges, filters and deletions, and the record sets
 * that decide which records are in view. TTable builds a small index in a temporary directory and
 * keeps the primary index and "Sys Deleted" in step, while TTestFilter turns a predicate into a
 * record set. A test adds records, sets a range or activates a filter, has the sets rebuilt and
 * combined, and then moves the cursor and checks keys, flags, positions and counts. Adding a
 * record does not refresh the sets, so tests that use them call Reset or NoteRecordStored with
 * CombineSets. The last test covers TRecordSet alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "engine/field_types.h"
#include "engine/index_check.h"
#include "engine/index_file.h"
#include "index_test_support.h"

namespace {

constexpr int K = 5;  // presence byte + 4-byte number

// A filter passing the records a predicate names.
class TTestFilter : public TIndexFilter {
 public:
  explicit TTestFilter(std::function<bool(uint32_t)> pass) : pass_(std::move(pass)) {}
  // Starts from the candidates and only ever clears bits, so a record left out of the candidates
  // stays out even if the predicate would pass it.
  bool Evaluate(const TRecordSet& candidates, uint32_t records) override {
    ++evaluations;
    set_ = candidates;
    set_.Resize(records);
    for (uint32_t r = 1; r <= records; ++r)
      if (!pass_(r)) set_.Clear(r);
    return false;
  }
  // Judges by record number alone and ignores the buffer. The resize comes first because a newly
  // added record may lie beyond the set's present end.
  void TestRecord(uint32_t records, uint32_t record, const uint8_t*) override {
    set_.Resize(records);
    set_.Assign(record, pass_(record));
  }
  void ClearRecord(uint32_t record) override { set_.Clear(record); }
  const TRecordSet& ResultSet() const override { return set_; }
  int evaluations = 0;

 private:
  std::function<bool(uint32_t)> pass_;
  TRecordSet set_;
};

// A table as the data file keeps it: record n has key value `values[n]` in
// the primary index and a key (deleted flag, row id n) in "Sys Deleted".
class TTable {
 public:
  // Without a primary index the descriptor has key length 0 and no fields, which is what makes
  // NoPrimaryIndex true; Add and Remove then skip all key work.
  explicit TTable(bool primary = true) {
    owner.Fields = {{fldInteger, 4}};
    owner.KeyLength = K;
    file = MakeIndexFile(owner, dir / "t", true);
    file->DefinePrimaryIndex(MakeDescriptor("", primary ? K : 0, kcNone, true, primary ? std::vector<uint16_t>{1}
                                                                                       : std::vector<uint16_t>{}));
    file->SelectIndex(0);
  }

  // The flag overwrites the presence byte at the front of the key, so in byte order the active
  // rows come before the deleted ones. The row id has its top bit flipped: row 3 becomes 00 80 00
  // 00 03 while active and 01 80 00 00 03 once deleted.
  static std::vector<uint8_t> DeletedKey(bool deleted, uint32_t id) {
    std::vector<uint8_t> key = NumberKey(id ^ 0x80000000u, K);
    key[0] = deleted;
    return key;
  }

  // Record numbers start at 1, so record n has its value in values[n - 1]. The record sets are not
  // told of the new record here.
  uint32_t Add(uint32_t value) {
    const uint32_t record = ++owner.Physical;
    values.push_back(value);
    if (!file->NoPrimaryIndex()) {
      file->InsertKey(NumberKey(value, K).data(), record);
      // InsertKey works on the selected index, so the selection moves to "Sys Deleted" and must
      // return to index 0, on which the tests and the next Add rely.
      file->SelectIndex(kDeletedIndex);
      file->InsertKey(DeletedKey(false, record).data(), record);
      file->SelectIndex(0);
    }
    file->IncRecordCount();
    return record;
  }

  // The primary key goes away, but the key in "Sys Deleted" is only changed from active to
  // deleted, so each record keeps one entry there. NoteRecordDeleted then takes the record out of
  // the current sets without a Reset.
  void Remove(uint32_t record) {
    if (!file->NoPrimaryIndex()) {
      file->DeleteKey(NumberKey(values[record - 1], K).data());
      file->SelectIndex(kDeletedIndex);
      file->UpdateKey(DeletedKey(false, record).data(), DeletedKey(true, record).data(), record);
      file->SelectIndex(0);
    }
    owner.Deleted.push_back(record);
    file->DecRecordCount();
    file->NoteRecordDeleted(record);
  }

  // What the data file does after changes: reset, rebuild, combine.
  void Reset() {
    // Combining comes last because it works from the sets the rebuild has just made.
    file->ClearPosition();
    file->RebuildSets();
    file->CombineSets();
  }

  // Skips the presence byte and reads the number with its highest byte first. With no current key
  // it gives 0xFFFFFFFF, a value no test stores.
  uint32_t Value() const {
    const uint8_t* key = file->CurrentKey();
    return key ? (uint32_t(key[1]) << 24 | uint32_t(key[2]) << 16 | uint32_t(key[3]) << 8 | key[4]) : 0xFFFFFFFF;
  }

  // Members are destroyed in reverse order, so the index file goes before the owner it was made
  // with and before the directory that holds it.
  TIndexTempDir dir;
  TTestTableOwner owner;
  std::unique_ptr<TIndexFile> file;
  std::vector<uint32_t> values;
};

TEST(IndexCursor, EmptyRangeIsAnEmptyView) {
  TTable t;
  for (uint32_t v = 1; v <= 50; ++v) t.Add(v * 10);
  t.file->SetRangeStart(NumberKey(300, K).data());
  // The range starts at 300 and ends at 200, so no key can satisfy both ends. It must act as a
  // view of nothing, with both ordinals 0 and the cursor at start and end at once, not as an
  // error.
  t.file->SetRangeEnd(NumberKey(200, K).data());
  t.file->ActivateRange();
  t.file->ComputeRangeOrdinals();
  EXPECT_EQ(t.file->RangeStartOrdinal(), 0);
  EXPECT_EQ(t.file->RangeEndOrdinal(), 0);
  EXPECT_EQ(t.file->ViewCount(), 0);
  t.file->First();
  EXPECT_EQ(t.file->CurrentKey(), nullptr);
  EXPECT_TRUE(t.file->AtStart() && t.file->AtEnd());
  // A range between two keys holds none of them.
  t.file->SetRangeStart(NumberKey(101, K).data());
  t.file->SetRangeEnd(NumberKey(109, K).data());
  t.file->ActivateRange();
  EXPECT_EQ(t.file->ViewCount(), 0);
  t.file->Last();
  EXPECT_EQ(t.file->CurrentKey(), nullptr);
}

TEST(IndexCursor, RangeEndsSetTheFlags) {
  TTable t;
  for (uint32_t v = 1; v <= 2000; ++v) t.Add(v);
  t.file->SetRangeStart(NumberKey(500, K).data());
  t.file->SetRangeEnd(NumberKey(1499, K).data());
  t.file->ActivateRange();
  // Both ends belong to the range: 1499 - 500 + 1 = 1000. Positions count from 1 within the range,
  // so position 1000 is key 1499.
  EXPECT_EQ(t.file->ViewCount(), 1000);
  t.file->GotoPosition(1000);
  EXPECT_EQ(t.Value(), 1499u);
  t.file->MoveBy(1);
  EXPECT_TRUE(t.file->AtEnd());
  t.file->GotoPosition(1);
  EXPECT_EQ(t.Value(), 500u);
  t.file->MoveBy(-1);
  EXPECT_TRUE(t.file->AtStart());
  // One past the last position is accepted and sets the end flag.
  t.file->GotoPosition(1001);
  EXPECT_TRUE(t.file->AtEnd());
  EXPECT_FALSE(t.file->FindKey(NumberKey(20, K).data(), K, true, false)) << "below the range: to its first key";
  EXPECT_EQ(t.Value(), 500u);
  EXPECT_TRUE(t.file->FindKey(NumberKey(700, K).data(), K, false, false));
  // Key 700 is 201st in the range, since 700 - 500 + 1 = 201, although it is the 700th key of the
  // index.
  EXPECT_EQ(t.file->RangePosition(), 201);
}

TEST(IndexCursor, FindKeyNearestAndKeepingEnds) {
  TTable t;
  // Only even keys from 2 to 600 exist, so 5 falls in a gap. A nearest search moves on to 6, the
  // third key, and still returns false because the match is not exact.
  for (uint32_t v = 1; v <= 300; ++v) t.Add(v * 2);
  EXPECT_FALSE(t.file->FindKey(NumberKey(5, K).data(), K, false, false));
  EXPECT_EQ(t.file->CurrentKey(), nullptr) << "not found without nearest: no move";
  EXPECT_FALSE(t.file->FindKey(NumberKey(5, K).data(), K, true, false));
  EXPECT_EQ(t.Value(), 6u);
  EXPECT_EQ(t.file->Ordinal(), 3);
  EXPECT_FALSE(t.file->FindKey(NumberKey(9999, K).data(), K, true, false));
  EXPECT_TRUE(t.file->AtEnd()) << "above every key";
  // Partial length: the first key whose leading bytes agree.
  EXPECT_TRUE(t.file->FindKey(NumberKey(0x100, K).data(), K - 1, false, false));
  // Four bytes cover the presence byte and the upper three bytes of the number, 00 00 01, which
  // the keys 256 to 510 share. The search must stop on the first of them.
  EXPECT_EQ(t.Value(), 256u);
  // Before the first record, a search for the first key stays before it.
  t.file->First();
  t.file->MoveBy(-1);
  ASSERT_TRUE(t.file->AtStart());
  EXPECT_TRUE(t.file->FindKey(NumberKey(2, K).data(), K, true, true));
  EXPECT_TRUE(t.file->AtStart());
  // Key 10 is not the first key, so keeping the ends does not apply and the cursor leaves the
  // start.
  EXPECT_TRUE(t.file->FindKey(NumberKey(10, K).data(), K, true, true));
  EXPECT_FALSE(t.file->AtStart());
  EXPECT_EQ(t.Value(), 10u);
}

TEST(IndexCursor, FiltersMakeRecordSets) {
  TTable t;
  for (uint32_t v = 1; v <= 100; ++v) t.Add(v * 10);  // record n has value 10 n
  TIndexFilter* handle = nullptr;
  // Passes records 1, 6, 11 and so on to 96, twenty in all. The handle received here is what the
  // later calls use to name the filter.
  ASSERT_EQ(t.file->AddFilter(std::make_unique<TTestFilter>([](uint32_t r) { return r % 5 == 1; }), &handle), 0);
  EXPECT_EQ(t.file->AddFilter(nullptr, nullptr), 10051);
  ASSERT_EQ(t.file->ActivateFilter(handle), 0);
  EXPECT_TRUE(t.file->RecordSetActive());
  // Refreshing evaluates the filter, but the view follows only once CombineSets has merged the
  // result.
  ASSERT_EQ(t.file->RefreshFilter(handle), 0);
  t.file->CombineSets();
  EXPECT_EQ(t.file->ViewCount(), 20);
  t.file->First();
  EXPECT_EQ(t.file->CurrentRecord(), 1u);
  t.file->MoveBy(1);
  EXPECT_EQ(t.file->CurrentRecord(), 6u);
  EXPECT_EQ(t.file->Ordinal(), 6) << "excluded keys are counted";
  t.file->GotoPosition(90);  // record 90 is excluded: on to the next member
  EXPECT_EQ(t.file->CurrentRecord(), 91u);
  // This step goes back from record 91 to 86. Only 91 and 96 lie ahead, so a move of five stops on
  // 96 with the end flag set.
  t.file->MoveBy(-1);
  t.file->MoveBy(5);  // from the second-to-last member
  EXPECT_TRUE(t.file->AtEnd());
  EXPECT_EQ(t.file->CurrentRecord(), 96u);
  // Key 20 exists, but its record is outside the set, so the search counts as a miss and the
  // nearest member, record 6, becomes current.
  EXPECT_FALSE(t.file->FindKey(NumberKey(20, K).data(), K, true, false)) << "record 2 is filtered out";
  EXPECT_EQ(t.file->CurrentRecord(), 6u);
  EXPECT_EQ(t.file->DeactivateFilter(reinterpret_cast<TIndexFilter*>(&t)), 10050);

  // A filter that passes nothing.
  TIndexFilter* none = nullptr;
  t.file->AddFilter(std::make_unique<TTestFilter>([](uint32_t) { return false; }), &none);
  t.file->ActivateFilter(none);
  t.Reset();
  EXPECT_EQ(t.file->ViewCount(), 0);
  t.file->First();
  EXPECT_EQ(t.file->CurrentKey(), nullptr);
  t.file->Last();
  EXPECT_EQ(t.file->CurrentKey(), nullptr);

  // A null handle removes every filter. The combined set is then empty but no longer in force, so
  // the view is back to all 100 keys.
  EXPECT_EQ(t.file->RemoveFilter(nullptr), 0);
  EXPECT_FALSE(t.file->RecordSetActive());
  EXPECT_TRUE(t.file->CurrentSet().Empty());
  EXPECT_EQ(t.file->ViewCount(), 100);
}

TEST(IndexCursor, ValidAndRangeSetsFromEitherHalf) {
  TTable t;
  for (uint32_t v = 1; v <= 400; ++v) t.Add(v);
  TIndexFilter* all = nullptr;
  t.file->AddFilter(std::make_unique<TTestFilter>([](uint32_t) { return true; }), &all);
  t.file->ActivateFilter(all);
  std::set<uint32_t> deleted;
  // Few deleted records, then more deleted than active ones.
  for (uint32_t step : {37u, 2u}) {
    // Step 37 deletes 11 records. Step 2 then meets six of those again, which the insert check
    // skips, and leaves 205 deleted against 195 active.
    for (uint32_t r = 1; r <= 400; r += step)
      if (deleted.insert(r).second) t.Remove(r);
    // One range holds a small part of the keys and the other nearly all of them, so the range set
    // is tried with few members and with many.
    for (auto [low, high] : {std::pair<uint32_t, uint32_t>{100, 130}, {20, 390}}) {
      t.file->SetRangeStart(NumberKey(low, K).data());
      t.file->SetRangeEnd(NumberKey(high, K).data());
      t.file->ActivateRange();
      t.Reset();
      uint32_t expected = 0;
      for (uint32_t r = 1; r <= 400; ++r) {
        const bool inside = r >= low && r <= high;
        // A deleted record has no key in the primary index, so its bit in the range set is left
        // unchecked. What counts is that the combined set leaves it out.
        if (!deleted.count(r)) {
          EXPECT_EQ(t.file->RangeSet().Test(r), inside) << "record " << r;
        }
        EXPECT_EQ(t.file->ValidSet().Test(r), !deleted.count(r)) << "record " << r;
        EXPECT_EQ(t.file->CurrentSet().Test(r), inside && !deleted.count(r)) << "record " << r;
        expected += inside && !deleted.count(r);
      }
      EXPECT_EQ(t.file->ViewCount(), int32_t(expected));
      t.file->ResetRange();
    }
  }
  EXPECT_EQ(CheckIndexFile(*t.file), std::vector<std::string>());
}

TEST(IndexCursor, StoredRecordsJoinTheSets) {
  TTable t;
  for (uint32_t v = 1; v <= 20; ++v) t.Add(v * 10);
  TIndexFilter* even = nullptr;
  t.file->AddFilter(std::make_unique<TTestFilter>([](uint32_t r) { return r % 2 == 0; }), &even);
  t.file->ActivateFilter(even);
  t.file->SetRangeStart(NumberKey(50, K).data());
  t.file->SetRangeEnd(NumberKey(150, K).data());
  t.file->ActivateRange();
  t.Reset();
  EXPECT_EQ(t.file->ViewCount(), 5);  // records 6, 8, 10, 12, 14
  // Each new record fails exactly one condition. Record 21 with value 101 is in range but odd;
  // record 22 with value 501 is even but out of range.
  for (uint32_t value : {100u, 500u}) {
    const uint32_t record = t.Add(value + 1);
    const std::vector<uint8_t> buffer = NumberKey(value + 1, K);
    t.file->ClearPosition();
    t.file->NoteRecordStored(record, buffer.data());
    t.file->CombineSets();
  }
  EXPECT_TRUE(t.file->RangeSet().Test(21));
  EXPECT_FALSE(t.file->RangeSet().Test(22));
  EXPECT_EQ(t.file->ViewCount(), 5) << "record 21 is odd, record 22 out of range";
  // No Reset follows: the deletion itself must take record 8 out of the combined set.
  t.Remove(8);
  EXPECT_EQ(t.file->ViewCount(), 4);
  EXPECT_FALSE(t.file->CurrentSet().Test(8));
}

TEST(IndexCursor, RunsOfRecordsInIndexOrder) {
  TTable t;
  // In key order the records run 1..6, 7, 8, 9, 12, 10, 11.
  const uint32_t values[] = {100, 200, 300, 400, 500, 600, 700, 710, 720, 1000, 1100, 730};
  for (uint32_t v : values) t.Add(v);
  ASSERT_TRUE(t.file->FindKey(NumberKey(700, K).data(), K, false, false));
  // From record 7 the run is 7, 8, 9, and record 12 breaks it. The first argument caps the length,
  // so the next call stops at 2.
  EXPECT_EQ(t.file->RunLength(10, true), 3);
  EXPECT_EQ(t.file->RunLength(2, true), 2);
  ASSERT_TRUE(t.file->FindKey(NumberKey(720, K).data(), K, false, false));
  EXPECT_EQ(t.file->RunLength(10, false), 9) << "records 9 down to 1";
}

TEST(IndexCursor, PhysicalOrderWalksTheValidRecords) {
  TTable t(false);
  for (uint32_t v = 1; v <= 30; ++v) t.Add(v);
  t.Reset();
  EXPECT_EQ(t.file->ViewCount(), 30);
  t.Remove(1);
  t.Remove(2);
  t.Remove(17);
  EXPECT_EQ(t.file->ViewCount(), 27);
  t.Reset();
  // Deleted slots still count in the physical total, so the rebuild must learn from the owner's
  // list which to skip.
  EXPECT_EQ(t.file->ViewCount(), 27) << "deleted slots stay out after a rebuild";
  t.file->First();
  EXPECT_EQ(t.file->CurrentRecord(), 3u);
  TIndexFilter* odd = nullptr;
  t.file->AddFilter(std::make_unique<TTestFilter>([](uint32_t r) { return r % 2 == 1; }), &odd);
  t.file->ActivateFilter(odd);
  t.Reset();
  EXPECT_EQ(t.file->ViewCount(), 13);  // 3, 5, ..., 15, 19, ..., 29
  t.file->First();
  t.file->MoveBy(3);
  EXPECT_EQ(t.file->CurrentRecord(), 9u);
  EXPECT_EQ(t.file->RangePosition(), 4);
  // Record 10 is filtered out, so the run from record 9 ends at once.
  EXPECT_EQ(t.file->RunLength(5, true), 1);
  // Records 16 and 18 are even and 17 is deleted, so the cursor lands on 19. It is the eighth
  // member, after 3, 5, 7, 9, 11, 13 and 15; here Ordinal does not count excluded records.
  t.file->GotoRecord(16);
  EXPECT_EQ(t.file->CurrentRecord(), 19u);
  EXPECT_EQ(t.file->Ordinal(), 8);
  t.file->GotoRecord(40);
  EXPECT_EQ(t.file->CurrentRecord(), 29u) << "past the end: the last member";
  t.file->MoveBy(1);
  EXPECT_TRUE(t.file->AtEnd());
  t.file->Last();
  EXPECT_EQ(t.file->RangePosition(), 13);
  // Physical order has no keys, so there is never a current key and every key search fails.
  EXPECT_EQ(t.file->CurrentKey(), nullptr);
  EXPECT_FALSE(t.file->FindKey(NumberKey(3, K).data(), K, true, false));
}

TEST(IndexCursor, ChangeByAnotherProgramRestartsTheWalk) {
  TTable t;
  for (uint32_t v = 1; v <= 3000; ++v) t.Add(v);
  t.file->CloseFile();
  t.file = MakeIndexFile(t.owner, t.dir / "t", false);
  // The first disk read reports a change; the table drops the pages.
  t.owner.RestartRequests = 1;
  // The handler looks up t.file when it runs, so it reaches the reopened file.
  t.owner.OnRestart = [&] { t.file->ResetPages(); };
  t.file->GotoPosition(2500);
  EXPECT_EQ(t.Value(), 2500u);
  // With the cached pages dropped, the count must read from disk and so meets the request. A
  // cursor move starts over by itself, but a count returns false and its caller tries again.
  t.file->ResetPages();
  t.owner.RestartRequests = 1;
  int32_t count = 0;
  EXPECT_FALSE(t.file->CountKeysBetween(NumberKey(10, K).data(), NumberKey(20, K).data(), K, count))
      << "counts report the restart to their caller";
  EXPECT_TRUE(t.file->CountKeysBetween(NumberKey(10, K).data(), NumberKey(20, K).data(), K, count));
  EXPECT_EQ(count, 11);
}

TEST(RecordSet, BitsAndPadding) {
  TRecordSet set;
  set.Resize(10);
  EXPECT_EQ(set.SizeInBytes(), 2u);
  set.Set(9);
  EXPECT_EQ(set.Data()[1], 0x01) << "record 9 is bit 0 of byte 1";
  set.Invert();
  EXPECT_EQ(set.Data()[1], 0x02) << "no bits beyond record 10";
  EXPECT_EQ(set.Count(), 9u);
  EXPECT_EQ(set.NextMember(8), 10u);
  EXPECT_EQ(set.NextMember(10), 0u);
  EXPECT_EQ(set.PriorMember(9), 8u);
  EXPECT_EQ(set.PriorMember(1), 0u);
  // Records 11 to 16 share byte 1 with record 10. Growing must not bring up stray bits there,
  // which is why Invert keeps the padding clear.
  set.Resize(16);
  EXPECT_FALSE(set.Test(11));
  set.SetAll();
  EXPECT_EQ(set.Count(), 16u);
  // Shrinking clears the bits of records 13 to 16, leaving 0x0F for records 9 to 12.
  set.Resize(12);
  EXPECT_EQ(set.Count(), 12u);
  EXPECT_EQ(set.Data()[1], 0x0F);
  TRecordSet other;
  other.Resize(4);
  other.Set(2);
  // The other set ends at record 4, and records beyond its end count as absent, so only record 2
  // remains.
  set.And(other);
  EXPECT_EQ(set.Count(), 1u);
  EXPECT_EQ(set.CountUpTo(1), 0u);
  // Counts taken eight bytes at a time end on the record asked for, at and
  // around every word's edge, and never beyond the last record.
  TRecordSet thirds;
  thirds.Resize(1001);
  for (uint32_t r = 3; r <= 1001; r += 3) thirds.Set(r);
  // 5000 lies past the last record; both counts must then stop at the members up to 1001.
  for (uint32_t r : {1u, 63u, 64u, 65u, 66u, 127u, 128u, 129u, 192u, 999u, 1000u, 1001u, 5000u}) {
    uint32_t naive = 0;
    for (uint32_t n = 1; n <= r; ++n) naive += thirds.Test(n) ? 1 : 0;
    EXPECT_EQ(thirds.CountUpTo(r), naive) << r;
  }
}

}  // namespace
