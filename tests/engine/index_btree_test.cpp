#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "engine/engine_error.h"
#include "engine/field_types.h"
#include "engine/index_check.h"
#include "engine/index_file.h"
#include "index_test_support.h"

namespace {

std::string Str(const uint8_t* p, int n) { return std::string(reinterpret_cast<const char*>(p), size_t(n)); }
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string Problems(TIndexFile& file) {
  std::string all;
  for (const std::string& p : CheckIndexFile(file)) all += p + "\n";
  return all;
}

// One index under test, with a model of its contents: a multimap from the
// key's value part to the records holding it.
class TModelIndex {
 public:
  TModelIndex(int keyLength, uint8_t mode, bool unique, bool descending)
      : k_(keyLength), unique_(unique), descending_(descending) {
    owner_.Fields = {{fldBytes, uint8_t(std::min(255, ValueLength() - 1))}};
    file_ = MakeIndexFile(owner_, dir_ / "t", true);
    auto d = MakeDescriptor("ByValue", uint16_t(k_), mode, unique, {1}, descending);
    if (unique) {
      file_->DefinePrimaryIndex(d);
      slot_ = 0;
    } else {
      file_->AddSecondaryIndex(d);
      slot_ = 1;
    }
    EXPECT_TRUE(file_->SelectIndex(slot_));
  }

  int ValueLength() const { return unique_ ? k_ : k_ - 4; }

  // The value part of key v: the number up front, then zeros or a pattern
  // (shared prefixes and zero tails for the compressions to work on).
  std::string Value(uint32_t v) const {
    std::string s(size_t(ValueLength()), '\0');
    s[0] = 1;
    for (int i = 0; i < 4 && 1 + i < int(s.size()); ++i) s[size_t(1 + i)] = char(uint8_t(v >> (24 - 8 * i)));
    if (v % 3 == 0)
      for (size_t i = 5; i + 2 < s.size(); ++i) s[i] = char(uint8_t('a' + (v + i) % 7));
    return s;
  }

  std::string KeyOf(const std::string& value, uint32_t record) const {
    if (unique_) return value;
    std::string key = value;
    const uint32_t id = record ^ 0x80000000u;
    for (int i = 3; i >= 0; --i) key.push_back(char(uint8_t(id >> (8 * i))));
    return key;
  }

  TIndexFile& File() { return *file_; }

  // Inserts value v for a new record; a unique index refuses a present value.
  void Insert(uint32_t v) {
    const std::string value = Value(v);
    const uint32_t record = ++lastRecord_;
    const std::string key = KeyOf(value, record);
    if (unique_ && model_.count(value)) {
      const uint32_t pages = file_->NextPagePosition();
      ASSERT_EQ(EngineCodeOf([&] { file_->InsertKey(Bytes(key), record); }), 9729);
      ASSERT_EQ(file_->NextPagePosition(), pages);
      return;
    }
    file_->InsertKey(Bytes(key), record);
    model_.emplace(value, record);
    file_->IncRecordCount();
  }

  // Deletes one record holding value v, if any; a missing key is 8708.
  void Delete(uint32_t v) {
    const std::string value = Value(v);
    auto range = model_.equal_range(value);
    if (range.first == range.second) {
      ASSERT_EQ(EngineCodeOf([&] { file_->DeleteKey(Bytes(KeyOf(value, 0x7FFFFFF0))); }), 8708);
      return;
    }
    auto victim = range.first;
    std::advance(victim, std::distance(range.first, range.second) / 2);
    file_->DeleteKey(Bytes(KeyOf(value, victim->second)));
    model_.erase(victim);
    file_->DecRecordCount();
  }

  size_t Size() const { return model_.size(); }

  // The model's keys in index order.
  std::vector<std::pair<std::string, uint32_t>> Expected() const {
    std::vector<std::pair<std::string, uint32_t>> keys;
    for (const auto& [value, record] : model_) keys.emplace_back(KeyOf(value, record), record);
    std::sort(keys.begin(), keys.end());
    if (descending_) std::reverse(keys.begin(), keys.end());
    return keys;
  }

  // Index order as a comparison of two key strings.
  bool Before(const std::string& a, const std::string& b) const { return descending_ ? b < a : a < b; }

  void Verify(std::mt19937& rng) {
    TIndexFile& f = *file_;
    ASSERT_EQ(Problems(f), "");
    const auto expected = Expected();
    const int32_t n = int32_t(expected.size());
    ASSERT_EQ(f.ViewCount(), n);
    f.First();
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_NE(f.CurrentKey(), nullptr) << "ordinal " << i + 1;
      ASSERT_EQ(Str(f.CurrentKey(), k_), expected[size_t(i)].first) << "ordinal " << i + 1;
      ASSERT_EQ(f.CurrentRecord(), expected[size_t(i)].second);
      ASSERT_EQ(f.Ordinal(), i + 1);
      f.MoveBy(1);
    }
    EXPECT_TRUE(f.AtEnd());
    if (n == 0) return;
    f.Last();
    EXPECT_EQ(f.RangePosition(), n);
    f.MoveBy(-(n / 2));
    EXPECT_EQ(Str(f.CurrentKey(), k_), expected[size_t(n - 1 - n / 2)].first);
    for (int probe = 0; probe < 40; ++probe) {
      const int32_t p = int32_t(rng() % uint32_t(n)) + 1;
      f.GotoPosition(p);
      ASSERT_EQ(Str(f.CurrentKey(), k_), expected[size_t(p - 1)].first) << "position " << p;
      ASSERT_EQ(f.RangePosition(), p);

      // The nearest key at or after a probe key, and counts between two keys.
      const std::string probeKey = KeyOf(Value(rng() % 5000), rng() % 3 == 0 ? 0 : rng() % 20000);
      auto at = std::find_if(expected.begin(), expected.end(), [&](auto& e) { return !Before(e.first, probeKey); });
      const bool found = f.FindKey(Bytes(probeKey), k_, true, false);
      ASSERT_EQ(found, at != expected.end() && at->first == probeKey);
      if (at == expected.end()) {
        EXPECT_TRUE(f.AtEnd());
      } else {
        ASSERT_EQ(Str(f.CurrentKey(), k_), at->first);
        ASSERT_EQ(f.Ordinal(), int32_t(at - expected.begin()) + 1);
      }
      std::string low = expected[rng() % size_t(n)].first, high = KeyOf(Value(rng() % 5000), rng() % 20000);
      if (Before(high, low)) std::swap(low, high);
      const auto inside = std::count_if(expected.begin(), expected.end(),
                                        [&](auto& e) { return !Before(e.first, low) && !Before(high, e.first); });
      int32_t counted = -1;
      ASSERT_TRUE(f.CountKeysBetween(Bytes(low), Bytes(high), k_, counted));
      ASSERT_EQ(counted, inside);
      f.SetRangeStart(Bytes(low));
      f.SetRangeEnd(Bytes(high));
      f.ActivateRange();
      ASSERT_EQ(f.ViewCount(), inside);
      f.First();
      if (inside == 0) {
        EXPECT_EQ(f.CurrentKey(), nullptr);
      } else {
        auto first = std::find_if(expected.begin(), expected.end(), [&](auto& e) { return !Before(e.first, low); });
        ASSERT_EQ(Str(f.CurrentKey(), k_), first->first);
        f.MoveBy(int32_t(inside) - 1);
        EXPECT_FALSE(f.AtEnd());
        f.MoveBy(1);
        EXPECT_TRUE(f.AtEnd());
        f.Last();
        EXPECT_EQ(f.RangePosition(), inside);
      }
      f.ResetRange();
    }
  }

  void Reopen() {
    file_->CloseFile();
    file_ = MakeIndexFile(owner_, dir_ / "t", false);
    ASSERT_TRUE(file_->SelectIndex(slot_));
  }

 private:
  TIndexTempDir dir_;
  TTestTableOwner owner_;
  std::unique_ptr<TIndexFile> file_;
  int k_;
  bool unique_;
  bool descending_;
  int slot_ = 0;
  uint32_t lastRecord_ = 0;
  std::multimap<std::string, uint32_t> model_;
};

enum TOrder { kAscending, kDescending, kRandom };

struct TModelCase {
  uint8_t mode;
  bool unique;
  TOrder order;
  int keyLength;
  bool descending;
  int operations;
};

std::string CaseName(const TModelCase& c) {
  const char* modes[] = {"none", "duplicate", "trailing", "full"};
  const char* orders[] = {"ascending", "descending", "random"};
  return std::string(modes[c.mode]) + (c.unique ? " unique " : " duplicates ") + orders[c.order] + " K" +
         std::to_string(c.keyLength) + (c.descending ? " desc-index" : "");
}

class IndexModel : public ::testing::TestWithParam<TModelCase> {};

// Random inserts and deletes against the model; the tree's invariants and
// the cursor's ordinals, ranges and counts are checked between phases and
// after reopening the file.
TEST_P(IndexModel, TreeAndCursorMatchTheModel) {
  const TModelCase c = GetParam();
  SCOPED_TRACE(CaseName(c));
  std::mt19937 rng(uint32_t(c.mode * 131 + c.order * 17 + c.keyLength + c.unique));
  TModelIndex index(c.keyLength, c.mode, c.unique, c.descending);
  const uint32_t domain = c.unique ? 5000 : 300;
  const int phase = c.operations / 3;
  // Phase 1: a run in the chosen order, so that splits happen at one end.
  for (int i = 0; i < phase; ++i) {
    uint32_t v = c.order == kAscending ? uint32_t(i) * domain / phase
                 : c.order == kDescending ? domain - 1 - uint32_t(i) * domain / phase
                                          : uint32_t(rng() % domain);
    ASSERT_NO_FATAL_FAILURE(index.Insert(v));
  }
  ASSERT_NO_FATAL_FAILURE(index.Verify(rng));
  // Phase 2: deletions in the same order, leaving a sparse tree to merge.
  for (int i = 0; i < phase; ++i) {
    uint32_t v = c.order == kAscending ? uint32_t(i) * domain / phase
                 : c.order == kDescending ? domain - 1 - uint32_t(i) * domain / phase
                                          : uint32_t(rng() % domain);
    if (i % 4 != 3) {
      ASSERT_NO_FATAL_FAILURE(index.Delete(v));
    }
  }
  ASSERT_NO_FATAL_FAILURE(index.Verify(rng));
  // Phase 3: a random mix.
  for (int i = 0; i < phase; ++i) {
    uint32_t v = uint32_t(rng() % domain);
    if (rng() % 5 < 3) ASSERT_NO_FATAL_FAILURE(index.Insert(v));
    else ASSERT_NO_FATAL_FAILURE(index.Delete(v));
  }
  ASSERT_NO_FATAL_FAILURE(index.Verify(rng));
  ASSERT_NO_FATAL_FAILURE(index.Reopen());
  ASSERT_NO_FATAL_FAILURE(index.Verify(rng));
  // Emptied, the index gives back every page to its free list.
  for (uint32_t v = 0; v < domain && index.Size() > 0; ++v)
    while (index.Size() > 0 && index.File().FindKey(Bytes(index.Value(v)), index.ValueLength(), false, false))
      ASSERT_NO_FATAL_FAILURE(index.Delete(v));
  ASSERT_EQ(index.Size(), 0u);
  EXPECT_EQ(index.File().Root(), 0u);
  ASSERT_NO_FATAL_FAILURE(index.Verify(rng));
}

std::vector<TModelCase> ModelCases() {
  std::vector<TModelCase> cases;
  for (uint8_t mode : {kcNone, kcDuplicate, kcTrailing, kcFull})
    for (bool unique : {true, false})
      for (TOrder order : {kAscending, kDescending, kRandom}) {
        const int k = unique ? (order == kRandom ? 200 : 9) : (order == kRandom ? 150 : 13);
        cases.push_back({mode, unique, order, k, order == kDescending && mode % 2 == 1, 4500});
      }
  // Long keys: nodes of three entries (deep trees, the one-child case) and
  // the longest key.
  cases.push_back({kcNone, true, kRandom, 1011, false, 1500});
  cases.push_back({kcFull, false, kRandom, 1036, false, 1500});
  cases.push_back({kcDuplicate, true, kAscending, 1036, true, 900});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexModel, ::testing::ValuesIn(ModelCases()),
                         [](const ::testing::TestParamInfo<TModelCase>& info) {
                           std::string name = CaseName(info.param);
                           for (char& ch : name)
                             if (!isalnum(uint8_t(ch))) ch = '_';
                           return name;
                         });

}  // namespace

namespace {

// A table whose primary index holds keys of length k in the given mode.
struct TPrimary {
  TIndexTempDir dir;
  TTestTableOwner owner;
  std::unique_ptr<TIndexFile> file;
  int k;

  TPrimary(int keyLength, uint8_t mode) : k(keyLength) {
    owner.Fields = {{fldBytes, uint8_t(std::min(255, k - 1))}};
    file = MakeIndexFile(owner, dir / "t", true);
    file->DefinePrimaryIndex(MakeDescriptor("", uint16_t(k), mode, true, {1}));
    file->SelectIndex(0);
  }
  void Insert(const std::vector<uint8_t>& key, uint32_t record) {
    file->InsertKey(key.data(), record);
    file->IncRecordCount();
  }
  void Delete(const std::vector<uint8_t>& key) {
    file->DeleteKey(key.data());
    file->DecRecordCount();
  }
  TPage* Fetch(uint32_t position) {
    TPage* page = nullptr;
    EXPECT_TRUE(file->FetchPage(position, false, page));
    return page;
  }
  // The keys in index order, walked with the cursor.
  std::vector<std::string> Walk() {
    std::vector<std::string> keys;
    for (file->First(); !file->AtEnd() && file->CurrentKey(); file->MoveBy(1))
      keys.push_back(Str(file->CurrentKey(), k));
    return keys;
  }
};

TEST(IndexTree, FirstSplitMakesTwoHalvesUnderANewRoot) {
  TPrimary t(24, kcNone);  // leaf capacity 4083 / 30 = 136
  for (uint32_t i = 0; i < 137; ++i) t.Insert(NumberKey(i, 24), i + 1);
  TPage* root = t.Fetch(t.file->Root());
  EXPECT_EQ(root->Kind(), pkRootNode);
  ASSERT_EQ(root->Count(), 2);
  EXPECT_EQ(root->SubtreeCount(1), 69u);
  EXPECT_EQ(root->SubtreeCount(2), 68u);
  TPage* left = t.Fetch(root->Pointer(1));
  TPage* right = t.Fetch(root->Pointer(2));
  EXPECT_EQ(left->Kind(), pkLeaf);
  EXPECT_EQ(left->Next(), right->Position());
  EXPECT_EQ(right->Prev(), left->Position());
  EXPECT_EQ(0, std::memcmp(root->Key(2), right->Key(1), 24));
  t.file->ReleasePage(left);
  t.file->ReleasePage(right);
  t.file->ReleasePage(root);
  EXPECT_EQ(Problems(*t.file), "");
}

TEST(IndexTree, EmptiedIndexReusesItsFreedPages) {
  TPrimary t(8, kcFull);
  t.Insert(NumberKey(1, 8), 1);
  const uint32_t end = t.file->NextPagePosition();
  t.Delete(NumberKey(1, 8));
  EXPECT_EQ(t.file->Root(), 0u);
  EXPECT_NE(t.file->FreeHead(), 0u);
  t.Insert(NumberKey(2, 8), 2);
  EXPECT_EQ(t.file->NextPagePosition(), end) << "the freed page is taken again";
  EXPECT_EQ(t.file->FreeHead(), 0u);
  EXPECT_EQ(Problems(*t.file), "");
}

TEST(IndexTree, CompressedLeafLeavesTheTreeWithItsLastEntry) {
  TPrimary t(200, kcTrailing);
  std::vector<std::vector<uint8_t>> keys;
  for (uint32_t i = 0; i < 60; ++i) {
    std::vector<uint8_t> key(200, 0x55);
    key[0] = uint8_t(i);
    keys.push_back(key);
    t.Insert(key, i + 1);
  }
  ASSERT_EQ(Problems(*t.file), "");
  // Empty the second leaf one key at a time: it is never merged, and goes
  // with its last key.
  TPage* root = t.Fetch(t.file->Root());
  const int leaves = root->Count();
  TPage* second = t.Fetch(root->Pointer(2));
  std::vector<std::vector<uint8_t>> inSecond;
  for (int s = 1; s <= second->Count(); ++s) inSecond.emplace_back(second->Key(s), second->Key(s) + 200);
  t.file->ReleasePage(second);
  t.file->ReleasePage(root);
  for (size_t i = 0; i + 1 < inSecond.size(); ++i) t.Delete(inSecond[i]);
  root = t.Fetch(t.file->Root());
  EXPECT_EQ(root->Count(), leaves) << "a leaf with one entry stays";
  t.file->ReleasePage(root);
  t.Delete(inSecond.back());
  root = t.Fetch(t.file->Root());
  EXPECT_EQ(root->Count(), leaves - 1);
  t.file->ReleasePage(root);
  EXPECT_EQ(Problems(*t.file), "");
}

TEST(IndexTree, UpdateOfAMissingKeyChangesNothing) {
  TPrimary t(16, kcNone);
  EXPECT_EQ(EngineCodeOf([&] { t.file->DeleteKey(NumberKey(7, 16).data()); }), 8708) << "empty index";
  for (uint32_t i = 0; i < 500; ++i) t.Insert(NumberKey(i * 2, 16), i + 1);
  const std::vector<uint8_t> header(t.file->HeaderImage(), t.file->HeaderImage() + kIndexHeaderSize);
  const auto before = t.Walk();
  for (uint32_t missing : {7u, 999u, 1200u}) {  // between keys, after the last, far beyond
    EXPECT_EQ(EngineCodeOf([&] { t.file->DeleteKey(NumberKey(missing, 16).data()); }), 8708) << missing;
  }
  EXPECT_EQ(EngineCodeOf([&] { t.file->UpdateKey(NumberKey(7, 16).data(), NumberKey(8, 16).data(), 9); }), 8708);
  EXPECT_EQ(EngineCodeOf([&] { t.file->UpdateKey(NumberKey(6, 16).data(), NumberKey(8, 16).data(), 9); }), 9729);
  EXPECT_EQ(0, std::memcmp(header.data(), t.file->HeaderImage(), kIndexHeaderSize));
  EXPECT_EQ(t.Walk(), before);
  EXPECT_EQ(Problems(*t.file), "");
  t.file->UpdateKey(NumberKey(6, 16).data(), NumberKey(7, 16).data(), 4);
  EXPECT_TRUE(t.file->FindKeyExact(NumberKey(7, 16).data()));
  EXPECT_FALSE(t.file->FindKeyExact(NumberKey(6, 16).data()));
}

// Deleting a key can make its successor share fewer leading bytes with its
// new predecessor, so that a full compressed leaf grows past the page.
TEST(IndexTree, DeleteThatGrowsAFullCompressedLeafSplitsIt) {
  TPrimary t(20, kcFull);
  auto make = [](uint8_t group, uint8_t second, uint8_t fill, uint8_t last) {
    std::vector<uint8_t> key(20, fill);
    key[0] = group;
    key[1] = second;
    key[19] = last;
    return key;
  };
  // Per group: A (nothing shared), B (zero tail), C (shares 19 bytes with B
  // but only 1 with A).
  uint32_t record = 0;
  uint8_t group = 0;
  auto packed = [&] {
    if (t.file->Root() == 0) return 0;
    TPage* root = t.Fetch(t.file->Root());
    int size = root->Kind() == pkRootLeaf ? root->PackedSize() : -1;
    t.file->ReleasePage(root);
    return size;
  };
  while (packed() + 40 <= kPageEntryArea) {
    t.Insert(make(group, 'w', 0xFF, 0xFF), ++record);
    t.Insert(make(group, 'x', 0, 0), ++record);
    t.Insert(make(group, 'x', 0, 1), ++record);
    ++group;
  }
  for (uint8_t last = 2; packed() + 7 <= kPageEntryArea; ++last) t.Insert(make(uint8_t(group - 1), 'x', 0, last), ++record);
  ASSERT_GT(packed(), kPageEntryArea - 7) << "one root leaf, all but full";
  t.Delete(make(1, 'x', 0, 0));
  EXPECT_EQ(Problems(*t.file), "");
  EXPECT_EQ(EngineCodeOf([&] { t.file->FlushPages(); }), 0);
  const auto keys = t.Walk();
  EXPECT_EQ(keys.size(), record - 1);
  t.file->CloseFile();
  t.file = MakeIndexFile(t.owner, t.dir / "t", false);
  EXPECT_EQ(t.Walk(), keys);
  EXPECT_EQ(Problems(*t.file), "");
}

// Pages of many positions pass through one cache of 31, many of them
// sharing an entry of the cache's table of positions: every fetch answers
// the page of its position, and a position fetched twice while pinned is
// one page, across evictions, a reset and a change taken back.
TEST(IndexTree, CacheAnswersThePageOfEachPosition) {
  TPrimary t(200, kcNone);
  for (uint32_t i = 0; i < 3000; ++i) t.Insert(NumberKey(i * 2, 200), i + 1);
  const uint32_t pages = t.file->NextPagePosition() / kIndexPageSize - 1;
  ASSERT_GT(pages, 2u * 64);
  auto sweep = [&](uint32_t stride) {
    for (uint32_t n = 0; n < pages; ++n) {
      const uint32_t position = kIndexPageSize * (1 + (n * stride) % pages);
      TPage* a = t.Fetch(position);
      TPage* b = t.Fetch(position);
      ASSERT_EQ(a, b) << position;
      ASSERT_EQ(a->Position(), position);
      t.file->ReleasePage(b);
      t.file->ReleasePage(a);
    }
  };
  for (uint32_t stride : {1u, 64u, 67u}) sweep(stride);
  const auto before = t.Walk();
  t.file->FlushPages();
  t.file->ResetPages();
  sweep(64);
  t.file->BeginKeyChanges();
  for (uint32_t i = 0; i < 400; ++i) t.Insert(NumberKey(i * 2 + 1, 200), 5000 + i);
  t.file->EndKeyChanges(true);
  sweep(64);
  EXPECT_EQ(t.Walk(), before);
  EXPECT_EQ(Problems(*t.file), "");
}

// An index of more pages than the cache and the store of spare pages hold
// together: dirty pages the store gives up are written, pages come back
// from the store or the file as they were left, a change taken back drops
// the pages it added, and the file reopens with every key.
TEST(IndexTree, PagesBeyondTheSpareStoreKeepTheirKeys) {
  TPrimary t(1011, kcNone);  // four keys per page
  std::mt19937 rng(7);
  std::vector<uint32_t> values(18000);
  for (uint32_t i = 0; i < values.size(); ++i) values[i] = i * 2;
  std::shuffle(values.begin(), values.end(), rng);
  for (uint32_t i = 0; i < values.size(); ++i) t.Insert(NumberKey(values[i], 1011), i + 1);
  const uint32_t pages = t.file->NextPagePosition() / kIndexPageSize - 1;
  ASSERT_GT(pages, uint32_t(kSparePageLimit + kPageCacheCapacity));
  std::shuffle(values.begin(), values.end(), rng);
  for (size_t i = 0; i < values.size() / 2; ++i) t.Delete(NumberKey(values[i], 1011));
  std::vector<uint32_t> kept(values.begin() + long(values.size() / 2), values.end());
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> expected;
  for (uint32_t v : kept) expected.push_back(Str(NumberKey(v, 1011).data(), 1011));
  ASSERT_EQ(t.Walk(), expected);
  t.file->BeginKeyChanges();
  for (uint32_t i = 0; i < 3000; ++i) t.Insert(NumberKey(i * 2 + 1, 1011), 20000 + i);
  t.file->EndKeyChanges(true);
  EXPECT_EQ(t.Walk(), expected);
  EXPECT_EQ(Problems(*t.file), "");
  t.file->CloseFile();
  t.file = MakeIndexFile(t.owner, t.dir / "t", false);
  EXPECT_EQ(t.Walk(), expected);
  EXPECT_EQ(Problems(*t.file), "");
}

// An index file whose n-th write (counted from 0) fails as a full disk would.
class TFailingIndexFile : public TIndexFile {
 public:
  using TIndexFile::TIndexFile;
  int FailAt = -1;
  int Writes = 0;
  void WriteData(const void* buffer, int32_t count) override {
    if (Writes++ == FailAt) EngineError(qeWriteError, FileName());
    TIndexFile::WriteData(buffer, count);
  }
};

// A flush whose first write fails leaves every page it has not written to
// be written, those of the pages a key change under way changed (packed
// and announced before anything is written) and the others alike: the
// next flush writes them all, and the file reopens with every key.
TEST(IndexTree, FlushAfterAFailedWriteWritesEveryPageLeft) {
  for (const bool insideChange : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "inside a key change " << insideChange);
    TPrimary t(200, kcNone);  // 19 keys per leaf
    for (uint32_t i = 0; i < 2000; ++i) t.Insert(NumberKey(i * 2, 200), i + 1);
    t.file->FlushPages();
    t.file->WriteHeader(true);
    t.file->CloseFile();
    auto failing = std::make_unique<TFailingIndexFile>(&t.owner);
    TFailingIndexFile& f = *failing;
    f.SetFileName(t.dir / "t");
    f.SetExclusive(true);
    f.OpenFile();
    ASSERT_TRUE(f.SelectIndex(0));
    t.file = std::move(failing);
    // Pages far apart changed: the flush writes more than one run.
    if (insideChange) f.BeginKeyChanges();
    for (uint32_t v : {1u, 3u, 1999u, 3995u, 3997u}) t.Insert(NumberKey(v, 200), 5000 + v);
    const auto expected = t.Walk();
    f.FailAt = f.Writes;
    EXPECT_EQ(EngineCodeOf([&] { f.FlushPages(); }), qeWriteError);
    if (insideChange) f.EndKeyChanges(false);
    const int before = f.Writes;
    f.FlushPages();
    EXPECT_GT(f.Writes - before, 1);
    f.WriteHeader(true);
    f.CloseFile();
    t.file = MakeIndexFile(t.owner, t.dir / "t", false);
    ASSERT_TRUE(t.file->SelectIndex(0));
    const auto keys = t.Walk();
    EXPECT_EQ(keys.size(), expected.size());
    EXPECT_TRUE(keys == expected);
    EXPECT_EQ(Problems(*t.file), "");
  }
}

// A change taken back puts the header back byte for byte, however its
// fields changed: a few at a time (roots, next page, record count, the
// change counter of a header write), so many that the whole header is kept,
// and with the whole header read afresh part-way.
TEST(IndexTree, ChangeTakenBackRestoresTheHeader) {
  struct TCase {
    uint32_t inserts;
    bool rereadHalfway;
  };
  for (const TCase& c : {TCase{12, false}, TCase{400, false}, TCase{12, true}, TCase{400, true}}) {
    SCOPED_TRACE(::testing::Message() << c.inserts << " inserts, reread " << c.rereadHalfway);
    TPrimary t(40, kcNone);
    for (uint32_t i = 0; i < 60; ++i) t.Insert(NumberKey(i * 1000, 40), i + 1);
    t.file->FlushPages();
    t.file->WriteHeader(true);
    t.Insert(NumberKey(1, 40), 61);  // the header in memory differs from the one on disk
    const std::vector<uint8_t> header(t.file->HeaderImage(), t.file->HeaderImage() + kIndexHeaderSize);
    const auto before = t.Walk();
    t.file->BeginKeyChanges();
    for (uint32_t i = 0; i < c.inserts; ++i) {
      t.Insert(NumberKey(i * 1000 + 500, 40), 100 + i);
      if (i == c.inserts / 2) {
        t.file->WriteHeader(true);
        if (c.rereadHalfway) t.file->ReadHeader();
      }
    }
    for (uint32_t i = 0; i < 30; ++i) t.Delete(NumberKey(i * 1000, 40));
    t.file->EndKeyChanges(true);
    EXPECT_EQ(0, std::memcmp(header.data(), t.file->HeaderImage(), kIndexHeaderSize));
    EXPECT_EQ(t.Walk(), before);
    EXPECT_EQ(Problems(*t.file), "");
  }
}

// An insert that fails after it changed pages (here: no cache slot for the
// page a split needs) leaves counts, pages and header as they were.
TEST(IndexTree, FailedInsertIsUndone) {
  TPrimary t(200, kcNone);  // 19 keys per leaf, 19 per node
  uint32_t v = 0;
  auto rightmostLeafFull = [&] {
    std::vector<TPage*> path{t.Fetch(t.file->Root())};
    while (!path.back()->IsLeaf()) path.push_back(t.Fetch(path.back()->Pointer(path.back()->Count())));
    const bool full = path.back()->Count() == path.back()->Capacity();
    for (TPage* p : path) t.file->ReleasePage(p);
    return full;
  };
  while (v < 800 || !rightmostLeafFull()) {
    t.Insert(NumberKey(v, 200), v + 1);
    ++v;
  }
  const auto before = t.Walk();
  const std::vector<uint8_t> header(t.file->HeaderImage(), t.file->HeaderImage() + kIndexHeaderSize);

  // Pin the path to the rightmost leaf and then other leaves until the
  // cache of 31 pages holds nothing it could give up.
  std::vector<TPage*> pinned{t.Fetch(t.file->Root())};
  while (!pinned.back()->IsLeaf()) pinned.push_back(t.Fetch(pinned.back()->Pointer(pinned.back()->Count())));
  for (uint32_t prev = pinned.back()->Prev(); pinned.size() < size_t(kPageCacheCapacity); ) {
    pinned.push_back(t.Fetch(prev));
    prev = pinned.back()->Prev();
  }
  t.file->FlushPages();
  EXPECT_EQ(EngineCodeOf([&] { t.file->InsertKey(NumberKey(v, 200).data(), v + 1); }), 8965);
  for (TPage* p : pinned) t.file->ReleasePage(p);

  EXPECT_EQ(0, std::memcmp(header.data(), t.file->HeaderImage(), kIndexHeaderSize));
  EXPECT_EQ(Problems(*t.file), "");
  EXPECT_EQ(t.Walk(), before);
  t.Insert(NumberKey(v, 200), v + 1);
  EXPECT_EQ(Problems(*t.file), "");
  EXPECT_EQ(t.Walk().size(), before.size() + 1);
}

}  // namespace
