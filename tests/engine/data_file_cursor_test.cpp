// The data file as a cursor, against a model of the table: walks through
// every index both ways, key searches (exact, partial, nearest) and ranges
// over String, Integer and Date keys ascending and descending with
// duplicates, bookmarks of records that moved or went away, and clones.
#include "data_file_test_support.h"

#include "engine/engine_globals.h"
#include "engine/file_session.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>

namespace {

// Working field numbers, counted from 1 as SetField and GetField expect them.
enum : int { fId = 1, fName = 2, fNum = 3, fDay = 4 };

// Index slots of the items table, in definition order.
enum : int { iPrimary = 0, iName = 1, iNum = 2, iDayDown = 3, iNameNum = 4, iNameDown = 5 };

// One record of the model, kept in plain C++ so that expected orders and ranges can be worked out
// without the engine.
struct TItem {
  int32_t Id;
  std::string Name;
  int32_t Num;
  int32_t Day;
};

// Names, numbers and days repeat, so that every secondary index holds
// duplicates.
const std::vector<TItem> kItems = {
    {1, "Smith", 30, 738000}, {2, "Adams", 10, 738005}, {3, "Smythe", 20, 738000}, {4, "Brown", 30, 737990},
    {5, "Smith", 40, 738010}, {6, "Clark", 10, 738005}, {7, "Adams", 50, 737995}, {8, "Young", 20, 738020},
    {9, "Baker", 30, 738000}, {10, "Smalls", 60, 737990},
};

// Fills in a descriptor with the key length worked out by hand: 14 bytes for Name (String(12) with
// one byte before it and a terminator), 5 for an Integer or Date. The 4-byte row id is added for a
// non-unique secondary index; an empty name marks the primary. ByName gets 14 + 4 = 18, ByNameNum
// 14 + 5 = 19.
TIndexDescriptor Index(const std::string& name, std::vector<uint16_t> fields, bool unique, bool descending) {
  TIndexDescriptor d;
  d.Name = name;
  d.Unique = unique;
  d.Descending = descending;
  d.FieldCount = static_cast<uint8_t>(fields.size());
  int length = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    d.FieldNumbers[i] = fields[i];
    length += fields[i] == fName ? 14 : 5;
  }
  d.KeyLength = static_cast<uint16_t>(length + (unique || name.empty() ? 0 : 4));
  return d;
}

// Builds the table from the lower-level pieces rather than with CreateTable: header, fields,
// files, then indexes. The indexes have to be added in the order of the slot constants above,
// because a slot's number is its place in that order.
void CreateItemsTable(const std::string& path) {
  StartEngine();
  std::vector<TFieldDescriptor> fields = {MakeField(fId, "Id", fldInteger), MakeField(fName, "Name", fldString, 12),
                                          MakeField(fNum, "Num", fldInteger), MakeField(fDay, "Day", fldDate)};
  TDataHeader h;
  h.SetVersion(kDataFileVersion);
  h.SetRecordSize(static_cast<uint16_t>(LayoutFields(fields)));
  h.SetNextNewRecord(1);
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  file.DefineTable(h, fields);
  file.CreateNew();
  TIndexFile& x = *file.IndexFile();
  x.DefinePrimaryIndex(Index("", {fId}, true, false));
  x.AddSecondaryIndex(Index("ByName", {fName}, false, false));
  x.AddSecondaryIndex(Index("ByNum", {fNum}, false, false));
  x.AddSecondaryIndex(Index("ByDayDown", {fDay}, false, true));
  x.AddSecondaryIndex(Index("ByNameNum", {fName, fNum}, true, false));
  x.AddSecondaryIndex(Index("ByNameDown", {fName}, false, true));
  file.CloseFile();
}

// Sets the four fields even where an item has 0 or an empty name. The buffer serves for inserting
// and for searching or bounding a range, where the active index picks out the fields it needs and
// ignores the others.
std::vector<uint8_t> ItemBuffer(TDataFile& file, const TItem& item) {
  std::vector<uint8_t> buffer(file.RecordBufferSize());
  file.InitRecordBuffer(buffer.data());
  file.SetField(fId, buffer.data(), &item.Id);
  file.SetField(fName, buffer.data(), item.Name.c_str());
  file.SetField(fNum, buffer.data(), &item.Num);
  file.SetField(fDay, buffer.data(), &item.Day);
  return buffer;
}

int32_t IdOf(TDataFile& file, const uint8_t* buffer) {
  int32_t id = 0;
  file.GetField(fId, buffer, &id);
  return id;
}

// 0 stands for no current record, which works because the Ids start at 1.
int32_t CurrentId(TDataFile& file) { return file.CurrentRecord() ? IdOf(file, file.CurrentRecord()->Buffer()) : 0; }

// The model of an index: the items in its order. Row ids equal the Ids
// here (inserted in order), so duplicates follow their Ids, reversed in a
// descending index.
using TSortKey = std::tuple<std::string, int32_t, int32_t>;
// Components an index does not use hold the same constant for each item and so never decide.
// ByNameNum has no Id at the end, since its key is unique.
TSortKey SortKey(const TItem& item, int index) {
  switch (index) {
    case iName: case iNameDown: return {item.Name, 0, item.Id};
    case iNum: return {"", item.Num, item.Id};
    case iDayDown: return {"", item.Day, item.Id};
    case iNameNum: return {item.Name, item.Num, 0};
    default: return {"", item.Id, 0};
  }
}
bool Descending(int index) { return index == iDayDown || index == iNameDown; }

std::vector<TItem> InOrder(std::vector<TItem> items, int index) {
  // Swapping the operands reverses the whole key, the row id included: in ByNameDown the two
  // Smiths come as 5, 1, where ByName has 1, 5.
  std::stable_sort(items.begin(), items.end(), [&](const TItem& a, const TItem& b) {
    return Descending(index) ? SortKey(b, index) < SortKey(a, index) : SortKey(a, index) < SortKey(b, index);
  });
  return items;
}

std::vector<int32_t> Ids(const std::vector<TItem>& items) {
  std::vector<int32_t> ids;
  for (const TItem& item : items) ids.push_back(item.Id);
  return ids;
}

// The items are inserted in the order of their Ids into an empty table, which makes record
// numbers, row ids and Ids the same from 1 to 10. The model and several tests depend on that.
class DataFileCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    CurrentFileSession()->RemoveAllPasswords();
    CreateItemsTable(Path());
    Open(file_);
    for (const TItem& item : kItems) {
      std::vector<uint8_t> buffer = ItemBuffer(file_, item);
      ASSERT_EQ(EngineCode([&] { file_.InsertRecord(buffer.data(), true); }), 0);
    }
  }
  std::string Path() const { return folder_.File("items.DAT"); }
  void Open(TDataFile& file) {
    file.SetFileName(Path());
    // With no retries a refused lock is answered at once instead of after a wait.
    file.SetLockRetryCount(0);
    file.OpenFile();
  }
  std::vector<int32_t> WalkForward(TDataFile& file) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> buffer(file.RecordBufferSize());
    // GoFirst stands before the first record, not on it, so the first GoNext delivers the first
    // record. A nonzero answer, the end code or any other, ends the walk.
    file.GoFirst();
    while (file.GoNext(buffer.data()) == 0) ids.push_back(IdOf(file, buffer.data()));
    return ids;
  }
  std::vector<int32_t> WalkBackward(TDataFile& file) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> buffer(file.RecordBufferSize());
    // GoLast stands behind the last record in the same way, so GoPrior starts with the last.
    file.GoLast();
    while (file.GoPrior(buffer.data()) == 0) ids.push_back(IdOf(file, buffer.data()));
    return ids;
  }
  TempFolder folder_;
  TDataFile file_;
};

}  // namespace

TEST_F(DataFileCursorTest, WalksEveryIndexBothWays) {
  for (int index : {iPrimary, iName, iNum, iDayDown, iNameNum, iNameDown}) {
    SCOPED_TRACE(index);
    file_.SetIndexNumber(index);
    EXPECT_EQ(file_.ActiveIndexNumber(), index);
    std::vector<int32_t> expected = Ids(InOrder(kItems, index));
    EXPECT_EQ(WalkForward(file_), expected);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(WalkBackward(file_), expected);
    EXPECT_EQ(file_.CountRecords(), static_cast<int32_t>(kItems.size()));
    // Position numbers count along the order.
    file_.GoToSequence(3);
    // Sequence numbers count from 1, the model's vector from 0.
    EXPECT_EQ(CurrentId(file_), Ids(InOrder(kItems, index))[2]);
    EXPECT_EQ(file_.SequenceNumber(), 3);
  }
  // The slot order: insertion order here.
  file_.SetIndexNumber(kPhysicalOrder);
  EXPECT_EQ(WalkForward(file_), Ids(kItems));
  EXPECT_EQ(EngineCode([&] { file_.SetIndexNumber(17); }), qeInvalidIndexName);
  EXPECT_EQ(EngineCode([&] { file_.SetIndexName("NoSuchIndex"); }), qeInvalidIndexName);
}

TEST_F(DataFileCursorTest, EdgesAnswerTheirCodesWithABlankRecord) {
  // The filling of 0xAA makes sure that the blank record seen afterwards was written by the call.
  std::vector<uint8_t> buffer(file_.RecordBufferSize(), 0xAA);
  std::vector<uint8_t> blank(file_.RecordBufferSize());
  file_.InitRecordBuffer(blank.data());
  file_.GoFirst();
  EXPECT_EQ(file_.GetCurrent(buffer.data(), false), qeBeginningOfFile);
  EXPECT_EQ(buffer, blank);
  EXPECT_EQ(file_.GoPrior(buffer.data()), qeBeginningOfFile);
  file_.GoLast();
  EXPECT_EQ(file_.GetCurrent(buffer.data(), false), qeEndOfFile);
  EXPECT_EQ(file_.GoNext(buffer.data()), qeEndOfFile);
  EXPECT_EQ(buffer, blank);
  // A range holding one record: prior from the end gives it, once.
  file_.SetIndexName("ByNum");
  std::vector<uint8_t> key = ItemBuffer(file_, {0, "", 60, 0});
  // false says that the bounds are record buffers and not built keys, and 1 is the number of index
  // fields taken from them. Equal bounds with Num 60 leave item 10 alone in the range.
  file_.SetRange(false, key.data(), 1, key.data(), 1);
  file_.GoLast();
  ASSERT_EQ(file_.GoPrior(buffer.data()), 0);
  EXPECT_EQ(IdOf(file_, buffer.data()), 10);
  // GoPrior leaves the cursor on the record it delivered, so asking for the current record gives
  // 10 again without moving.
  EXPECT_EQ(file_.GetCurrent(buffer.data(), false), 0);
  EXPECT_EQ(IdOf(file_, buffer.data()), 10);
  EXPECT_EQ(file_.GoPrior(buffer.data()), qeBeginningOfFile);
  // An empty range: next after first is the end.
  std::vector<uint8_t> none = ItemBuffer(file_, {0, "", 35, 0});
  // No item has Num 35, so both edges of the range fall together between 30 and 40.
  file_.SetRange(false, none.data(), 1, none.data(), 1);
  file_.GoFirst();
  EXPECT_EQ(file_.GoNext(buffer.data()), qeEndOfFile);
  EXPECT_EQ(buffer, blank);
  EXPECT_EQ(file_.CountRecords(), 0);
}

// Each search runs from the far end of the table; the model gives the
// record the cursor must stand on: the first in the index's order whose
// key agrees with (or, not found, follows) the search value, the last
// record when none follows.
TEST_F(DataFileCursorTest, KeySearchesAgreeWithTheModel) {
  struct Case {
    int index;
    TItem value;        // the searched fields
    // 0 means the whole key, or the leading characters given in partial.
    int fieldCount;
    int partial;        // leading characters of Name
    // With nearest, a search that finds nothing still moves the cursor, to the follower or the
    // last record.
    bool nearest;
    bool found;
  } cases[] = {
      {iPrimary, {7, "", 0, 0}, 0, 0, false, true},
      {iPrimary, {11, "", 0, 0}, 0, 0, true, false},
      {iName, {0, "Smith", 0, 0}, 1, 0, false, true},
      {iName, {0, "Smith", 0, 0}, 0, 0, false, true},
      {iName, {0, "Carter", 0, 0}, 1, 0, true, false},
      {iName, {0, "Zoe", 0, 0}, 1, 0, true, false},
      {iName, {0, "Sm", 0, 0}, 0, 2, true, true},
      {iName, {0, "Smy", 0, 0}, 0, 3, true, true},
      {iName, {0, "Sx", 0, 0}, 0, 2, true, false},
      {iNameDown, {0, "Smith", 0, 0}, 1, 0, true, true},
      {iNameDown, {0, "Carter", 0, 0}, 1, 0, true, false},
      {iNameDown, {0, "Sm", 0, 0}, 0, 2, true, true},
      {iNum, {0, "", 30, 0}, 1, 0, false, true},
      {iNum, {0, "", 25, 0}, 1, 0, true, false},
      {iNum, {0, "", 99, 0}, 1, 0, true, false},
      {iDayDown, {0, "", 0, 738005}, 1, 0, false, true},
      {iDayDown, {0, "", 0, 738003}, 1, 0, true, false},
      {iDayDown, {0, "", 0, 700000}, 1, 0, true, false},
      {iNameNum, {0, "Smith", 0, 0}, 1, 0, true, true},
      {iNameNum, {0, "Smith", 40, 0}, 2, 0, false, true},
      {iNameNum, {0, "Smith", 35, 0}, 2, 0, true, false},
      {iNameNum, {0, "Carter", 0, 0}, 1, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " " + c.value.Name + " " + std::to_string(c.value.Num) + " " +
                 std::to_string(c.value.Day) + " partial " + std::to_string(c.partial));
    file_.SetIndexNumber(c.index);
    // The model: the first item in order that does not come before the value.
    const std::vector<TItem> order = InOrder(kItems, c.index);
    // Tells whether an item comes before the searched value in this index, so for the descending
    // ones the comparison is turned round. Partial searches compare that many leading characters:
    // "Sm" with 2 finds Smalls (10) first in ByName but Smythe (3) first in ByNameDown.
    auto before = [&](const TItem& item) {
      switch (c.index) {
        case iPrimary: return item.Id < c.value.Id;
        case iName: return item.Name.substr(0, c.partial ? c.partial : std::string::npos) < c.value.Name;
        case iNameDown: return item.Name.substr(0, c.partial ? c.partial : std::string::npos) > c.value.Name;
        case iNum: return item.Num < c.value.Num;
        case iDayDown: return item.Day > c.value.Day;
        default:
          return c.fieldCount == 1 ? item.Name < c.value.Name
                                   : std::tie(item.Name, item.Num) < std::tie(c.value.Name, c.value.Num);
      }
    };
    // "Before" holds for a leading run of the order, so the first item to fail it is the match or
    // the follower. ByNum with 25 gives item 1, the first with 30; ByNum with 99 runs off the end
    // and takes the last, item 10.
    auto at = std::find_if_not(order.begin(), order.end(), before);
    const int32_t expected = at == order.end() ? order.back().Id : at->Id;

    file_.GoLast();
    std::vector<uint8_t> search = ItemBuffer(file_, c.value);
    std::vector<uint8_t> output(file_.RecordBufferSize());
    const bool found = file_.SearchKey(false, search.data(), output.data(), c.partial, c.nearest, c.fieldCount);
    EXPECT_EQ(found, c.found);
    if (c.found || c.nearest) {
      EXPECT_EQ(CurrentId(file_), expected);
      EXPECT_EQ(IdOf(file_, output.data()), expected);
    }
    // The same search with the key built beforehand.
    if (c.fieldCount == 0 && c.partial == 0) {
      // Applies to whole-key searches only, as BuildKey makes a key from the index's fields
      // without any count or partial length.
      std::vector<uint8_t> key(kMaxKeyLength);
      file_.BuildKey(search.data(), key.data());
      // The cursor starts from the other end this time, so it cannot pass by still standing on the
      // earlier result.
      file_.GoFirst();
      EXPECT_EQ(file_.SearchKey(true, key.data(), nullptr, 0, c.nearest, 0), c.found);
      if (c.found) { EXPECT_EQ(CurrentId(file_), expected); }
    }
  }
  // A full search ignores the row id of a non-unique index.
  file_.SetIndexName("ByNum");
  std::vector<uint8_t> probe = ItemBuffer(file_, {0, "", 20, 0});
  // Items 3 and 8 both have Num 20; the search leads to 3, the first of them in the index.
  EXPECT_TRUE(file_.SearchFullKey(probe.data(), nullptr));
  EXPECT_EQ(CurrentId(file_), 3);
  probe = ItemBuffer(file_, {0, "", 21, 0});
  EXPECT_FALSE(file_.SearchFullKey(probe.data(), nullptr));
}

TEST_F(DataFileCursorTest, RangesHoldExactlyTheModelsRecords) {
  struct Case {
    int index;
    // A missing side becomes a null pointer for SetRange and leaves the range open there.
    std::optional<TItem> low, high;
    int fields;
    std::function<bool(const TItem&)> inside;
  } cases[] = {
      {iNum, TItem{0, "", 20, 0}, TItem{0, "", 30, 0}, 1, [](const TItem& i) { return i.Num >= 20 && i.Num <= 30; }},
      {iNum, TItem{0, "", 15, 0}, std::nullopt, 1, [](const TItem& i) { return i.Num >= 15; }},
      {iNum, std::nullopt, TItem{0, "", 30, 0}, 1, [](const TItem& i) { return i.Num <= 30; }},
      {iDayDown, TItem{0, "", 0, 738005}, TItem{0, "", 0, 737995}, 1,
       [](const TItem& i) { return i.Day <= 738005 && i.Day >= 737995; }},
      {iName, TItem{0, "Smith", 0, 0}, TItem{0, "Smith", 0, 0}, 1, [](const TItem& i) { return i.Name == "Smith"; }},
      {iNameNum, TItem{0, "Adams", 0, 0}, TItem{0, "Brown", 0, 0}, 1,
       [](const TItem& i) { return i.Name >= "Adams" && i.Name <= "Brown"; }},
      {iNameDown, TItem{0, "Smith", 0, 0}, TItem{0, "Baker", 0, 0}, 1,
       [](const TItem& i) { return i.Name <= "Smith" && i.Name >= "Baker"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    file_.SetIndexNumber(c.index);
    file_.CancelRange();
    std::vector<uint8_t> low, high;
    if (c.low) low = ItemBuffer(file_, *c.low);
    if (c.high) high = ItemBuffer(file_, *c.high);
    // Low and high mean first and last in index order, not smaller and greater: ByDayDown runs
    // from 738005 down to 737995. With one of its two fields given, ByNameNum takes in every Num
    // under the bounding names.
    file_.SetRange(false, c.low ? low.data() : nullptr, c.fields, c.high ? high.data() : nullptr, c.fields);
    std::vector<TItem> expected;
    for (const TItem& item : InOrder(kItems, c.index))
      if (c.inside(item)) expected.push_back(item);
    EXPECT_EQ(WalkForward(file_), Ids(expected));
    std::vector<int32_t> backward = Ids(expected);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(WalkBackward(file_), backward);
    EXPECT_EQ(file_.CountRecords(), static_cast<int32_t>(expected.size()));
    file_.CancelRange();
    // Cancelling has to bring back the whole index, not leave the last bounds in force.
    EXPECT_EQ(WalkForward(file_), Ids(InOrder(kItems, c.index)));
  }
}

TEST_F(DataFileCursorTest, IndexChangesKeepTheCurrentRecord) {
  file_.SetIndexName("ByName");
  // Position 4 in ByName is Brown, item 4. Names are matched without regard to case, and the empty
  // one selects the primary index.
  file_.GoToSequence(4);
  const int32_t id = CurrentId(file_);
  for (const char* name : {"byNUM", "ByDayDown", "", "ByNameNum"}) {
    file_.SetIndexName(name);
    EXPECT_EQ(CurrentId(file_), id) << name;
  }
}

TEST_F(DataFileCursorTest, BookmarksFindTheirRecordOrItsNearestFollower) {
  file_.SetIndexName("ByNum");
  const std::vector<int32_t> order = Ids(InOrder(kItems, iNum));  // 2 6 3 8 1 4 9 5 7 10
  // Position keys are as long as keys of the active index, so the buffers are sized after the
  // index has been chosen.
  std::vector<uint8_t> mark(file_.KeyLength()), other(file_.KeyLength());
  file_.GoToSequence(5);
  ASSERT_EQ(CurrentId(file_), order[4]);
  file_.GetPositionKey(mark.data());
  file_.GoToSequence(2);
  file_.GetPositionKey(other.data());
  // Keys compare by place in the index: position 2 comes before position 5, hence -1.
  EXPECT_EQ(file_.ComparePositionKeys(other.data(), mark.data()), -1);
  EXPECT_EQ(file_.ComparePositionKeys(mark.data(), mark.data()), 0);
  file_.GoToPositionKey(mark.data(), false);
  EXPECT_EQ(CurrentId(file_), order[4]);

  // The record moves to another place in the order: the bookmark leads to
  // the key that now follows its old one, and a walk from it goes on from
  // the old key's place, either way.
  std::vector<uint8_t> buffer(file_.CurrentRecord()->Buffer(),
                              file_.CurrentRecord()->Buffer() + file_.RecordBufferSize());
  const int32_t moved = 99;
  // Item 1 goes from Num 30 to 99 and so to the end of the order, leaving mark with a key that no
  // longer exists.
  file_.SetField(fNum, buffer.data(), &moved);
  ASSERT_EQ(EngineCode([&] { file_.UpdateRecord(buffer.data(), true, true); }), 0);
  // The walk's record after (before) the bookmark's place.
  auto step = [&](bool forward) {
    // Moves away first, so that the place comes from the bookmark and not from where the cursor
    // stood.
    file_.GoFirst();
    file_.GoToPositionKey(mark.data(), false);
    EXPECT_EQ((forward ? file_.GoNext(buffer.data()) : file_.GoPrior(buffer.data())), 0);
    return IdOf(file_, buffer.data());
  };
  // The bookmark's old place lies between items 8 and 4. Stepping forward gives 4 itself, not the
  // record behind it, and stepping back gives 8.
  EXPECT_EQ(step(true), order[5]);
  EXPECT_EQ(step(false), order[3]);
  file_.GoFirst();
  file_.GoToPositionKey(mark.data(), false);
  EXPECT_EQ(CurrentId(file_), order[5]);

  // Deleted by another cursor: the same.
  file_.GoToSequence(6);
  file_.GetPositionKey(mark.data());
  // The order is now 2 6 3 8 4 9 5 7 10 1, so position 6 is item 9, order[6] of the old list.
  const int32_t gone = CurrentId(file_);
  {
    TDataFile second;
    Open(second);
    second.SetIndexName("ByNum");
    // A bookmark taken by one cursor works in another on the same index.
    second.GoToPositionKey(mark.data(), false);
    ASSERT_EQ(CurrentId(second), gone);
    ASSERT_EQ(EngineCode([&] { second.DeleteRecord(true); }), 0);
  }
  file_.Refresh();
  EXPECT_EQ(CurrentId(file_), order[7]);
  // Noticed by the refresh: the cursor stands where the deleted record was,
  // and steps from there.
  EXPECT_EQ(file_.GoNext(buffer.data()), 0);
  // The cursor stands in the gap left by item 9, so the first step delivers item 5, already
  // reported as current, and the second goes on to 7.
  EXPECT_EQ(IdOf(file_, buffer.data()), order[7]);
  EXPECT_EQ(file_.GoNext(buffer.data()), 0);
  EXPECT_EQ(IdOf(file_, buffer.data()), order[8]);
  file_.GoFirst();
  file_.GoToPositionKey(mark.data(), false);
  EXPECT_EQ(CurrentId(file_), order[7]);
  EXPECT_EQ(step(false), order[5]);
}

TEST_F(DataFileCursorTest, CloneKeepsIndexRangeAndPosition) {
  file_.SetIndexName("ByDayDown");
  std::vector<uint8_t> low = ItemBuffer(file_, {0, "", 0, 738010});
  std::vector<uint8_t> high = ItemBuffer(file_, {0, "", 0, 737995});
  // Leaves seven of the ten items inside, so that the clone's count has to change once it cancels
  // its range.
  file_.SetRange(false, low.data(), 1, high.data(), 1);
  file_.GoToSequence(3);
  const int32_t id = CurrentId(file_);
  std::unique_ptr<TDataFile> clone = file_.CloneCursor();
  EXPECT_EQ(clone->ActiveIndexName(), "ByDayDown");
  EXPECT_EQ(CurrentId(*clone), id);
  EXPECT_EQ(WalkForward(*clone), WalkForward(file_));
  EXPECT_EQ(clone->CountRecords(), file_.CountRecords());
  // The clone goes its own way.
  clone->CancelRange();
  EXPECT_EQ(clone->CountRecords(), static_cast<int32_t>(kItems.size()));
  EXPECT_NE(file_.CountRecords(), clone->CountRecords());
  // And finds what the other cursor stands on.
  file_.GoToSequence(2);
  EXPECT_EQ(clone->GoToCurrentOf(file_), 0);
  EXPECT_EQ(CurrentId(*clone), CurrentId(file_));

  TDataFile exclusive;
  file_.CloseFile();
  // The clone counts as a further opening of the table, so both have to go before it can be opened
  // exclusively.
  clone.reset();
  exclusive.SetFileName(Path());
  exclusive.SetExclusive(true);
  exclusive.OpenFile();
  // A clone would be a second opening of a table held exclusively, and is refused.
  EXPECT_EQ(EngineCode([&] { exclusive.CloneCursor(); }), qeAccessDenied);
}

namespace {

// Passes the records with odd record numbers.
class OddRecords final : public TIndexFilter {
 public:
  bool Evaluate(const TRecordSet& candidates, uint32_t records) override {
    // Starts from the candidates, so records already left out stay out; from 1 to 10 it keeps 1,
    // 3, 5, 7 and 9.
    FSet = candidates;
    FSet.Resize(records);
    for (uint32_t n = 2; n <= records; n += 2) FSet.Clear(n);
    return false;
  }
  void TestRecord(uint32_t records, uint32_t recordNumber, const uint8_t*) override {
    // A newly added record may have a number beyond the set's current size, so the set grows
    // before the bit is written.
    FSet.Resize(records);
    FSet.Assign(recordNumber, recordNumber % 2 == 1);
  }
  void ClearRecord(uint32_t recordNumber) override { FSet.Clear(recordNumber); }
  const TRecordSet& ResultSet() const override { return FSet; }

 private:
  TRecordSet FSet;
};

}  // namespace

TEST_F(DataFileCursorTest, FiltersNarrowTheWalkAndFollowClones) {
  file_.SetIndexName("ByName");
  // The table takes over the filter, and the raw pointer serves as its handle. The second argument
  // builds a separate filter for a clone, so the two cursors do not share one result set.
  TIndexFilter* odd = file_.AddFilter(std::make_unique<OddRecords>(),
                                      [](TDataFile&) { return std::make_unique<OddRecords>(); });
  EXPECT_EQ(WalkForward(file_), Ids(InOrder(kItems, iName))) << "inactive filter";
  ASSERT_EQ(file_.ActivateFilter(odd), 0);
  // Comes to 7 9 1 5 3, the odd Ids in name order.
  std::vector<TItem> expected;
  for (const TItem& item : InOrder(kItems, iName))
    if (item.Id % 2 == 1) expected.push_back(item);  // record numbers equal Ids here
  EXPECT_EQ(WalkForward(file_), Ids(expected));
  EXPECT_EQ(file_.CountRecords(), static_cast<int32_t>(expected.size()));
  file_.GoToSequence(2);
  std::unique_ptr<TDataFile> clone = file_.CloneCursor();
  EXPECT_EQ(CurrentId(*clone), CurrentId(file_));
  EXPECT_EQ(WalkForward(*clone), Ids(expected));
  ASSERT_EQ(file_.DeactivateFilter(odd), 0);
  EXPECT_EQ(WalkForward(file_), Ids(InOrder(kItems, iName)));
  EXPECT_EQ(file_.RemoveFilter(odd), 0);
  EXPECT_EQ(file_.RemoveFilter(odd), qeInvalidFilterHandle);
  EXPECT_EQ(WalkForward(*clone), Ids(expected)) << "the clone keeps its own copy";
  // The cursor has no filter left at this point, so exactly kMaxFilters more fit before the next
  // one is refused.
  for (int i = 0; i < TDataFile::kMaxFilters; ++i) file_.AddFilter(std::make_unique<OddRecords>());
  EXPECT_EQ(EngineCode([&] { file_.AddFilter(std::make_unique<OddRecords>()); }), qeTooManyFilters);
}

// With strict change detection every operation runs the change test first:
// a record another program deleted is left at the next move.
TEST_F(DataFileCursorTest, StrictCursorMovesOffARecordDeletedElsewhere) {
  file_.CloseFile();
  TDataFile strict;
  strict.SetStrictChangeDetection(true);
  Open(strict);
  strict.SetIndexName("ByNum");
  const std::vector<int32_t> order = Ids(InOrder(kItems, iNum));
  strict.GoToSequence(4);
  ASSERT_EQ(CurrentId(strict), order[3]);
  {
    TDataFile other;
    Open(other);
    // Record numbers equal Ids in this table, so the Id from the order can be used to reach the
    // record.
    ASSERT_TRUE(other.GoToRecord(static_cast<uint32_t>(order[3])));
    ASSERT_EQ(EngineCode([&] { other.DeleteRecord(true); }), 0);
  }
  std::vector<uint8_t> buffer(strict.RecordBufferSize());
  // No Refresh is called: reading the current record notices by itself that item 8 is gone and
  // gives item 1, the next in order.
  ASSERT_EQ(strict.GetCurrent(buffer.data(), false), 0);
  EXPECT_EQ(IdOf(strict, buffer.data()), order[4]);
  EXPECT_EQ(strict.CountRecords(), static_cast<int32_t>(kItems.size() - 1));
}

// Without a primary index index 0 is the slot order: positions and
// bookmarks are slot numbers.
TEST(DataFileCursorSlotOrderTest, PositionsAndBookmarksAreSlots) {
  TempFolder folder;
  const std::string path = folder.File("plain.DAT");
  StartEngine();
  {
    std::vector<TFieldDescriptor> fields = {MakeField(fId, "Id", fldInteger), MakeField(fName, "Name", fldString, 12)};
    TDataHeader h;
    h.SetVersion(kDataFileVersion);
    h.SetRecordSize(static_cast<uint16_t>(LayoutFields(fields)));
    h.SetNextNewRecord(1);
    TDataFile file;
    file.SetFileName(path);
    file.SetExclusive(true);
    file.DefineTable(h, fields);
    file.CreateNew();
    // A default descriptor, without name or fields, stands for a table that has no primary index.
    file.IndexFile()->DefinePrimaryIndex(TIndexDescriptor{});
    file.IndexFile()->AddSecondaryIndex(Index("ByName", {fName}, false, true));
    file.CloseFile();
  }
  TDataFile file;
  file.SetFileName(path);
  file.OpenFile();
  const std::vector<std::string> names = {"Kim", "Al", "Zed", "Bo"};
  for (size_t i = 0; i < names.size(); ++i) {
    std::vector<uint8_t> buffer(file.RecordBufferSize());
    file.InitRecordBuffer(buffer.data());
    const int32_t id = static_cast<int32_t>(i + 1);
    file.SetField(fId, buffer.data(), &id);
    file.SetField(fName, buffer.data(), names[i].c_str());
    file.InsertRecord(buffer.data(), true);
  }
  file.SetIndexNumber(0);
  EXPECT_EQ(file.KeyLength(), 4);
  std::vector<int32_t> ids;
  std::vector<uint8_t> buffer(file.RecordBufferSize());
  for (file.GoFirst(); file.GoNext(buffer.data()) == 0;) ids.push_back(IdOf(file, buffer.data()));
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
  file.GoToSequence(3);
  EXPECT_EQ(CurrentId(file), 3);
  std::vector<uint8_t> mark(4);
  file.GetPositionKey(mark.data());
  EXPECT_EQ(le::Get32(mark.data()), 3u);
  file.GoFirst();
  file.GoToPositionKey(mark.data(), false);
  EXPECT_EQ(CurrentId(file), 3);
  // The descending name index, and back: the record stays current.
  file.SetIndexName("ByName");
  EXPECT_EQ(CurrentId(file), 3);
  ids.clear();
  for (file.GoFirst(); file.GoNext(buffer.data()) == 0;) ids.push_back(IdOf(file, buffer.data()));
  // Zed, Kim, Bo and Al are in slots 3, 1, 4 and 2.
  EXPECT_EQ(ids, (std::vector<int32_t>{3, 1, 4, 2}));
}

// An exclusive table's insert or update leaves the changed record current;
// whatever the cursor does next goes from that record's place in the
// active order, exactly as if it had been searched for at once.
TEST(DataFileCursorAfterChangeTest, TheNextOperationStartsAtTheChangedRecord) {
  struct TCase {
    const char* Name;
    // What the operation answers: an Id, or a sequence number.
    std::function<int32_t(TDataFile&)> Run;
    // The same from the model: the items in ByName order and the changed
    // record's place there.
    std::function<int32_t(const std::vector<TItem>&, size_t)> Expected;
  };
  auto buffer = [](TDataFile& f) { return std::vector<uint8_t>(f.RecordBufferSize()); };
  // Inserted by one case after the change: it lands just behind the changed record.
  const TItem kSecond{50, "Kemp", 1, 738000};
  const std::vector<TCase> cases = {
      {"current",
       [&](TDataFile& f) {
         auto b = buffer(f);
         return f.GetCurrent(b.data(), false) == 0 ? IdOf(f, b.data()) : -1;
       },
       [](const std::vector<TItem>& order, size_t at) { return order[at].Id; }},
      {"next",
       [&](TDataFile& f) {
         auto b = buffer(f);
         return f.GoNext(b.data()) == 0 ? IdOf(f, b.data()) : -1;
       },
       [](const std::vector<TItem>& order, size_t at) { return order[at + 1].Id; }},
      {"prior",
       [&](TDataFile& f) {
         auto b = buffer(f);
         return f.GoPrior(b.data()) == 0 ? IdOf(f, b.data()) : -1;
       },
       [](const std::vector<TItem>& order, size_t at) { return order[at - 1].Id; }},
      {"sequence number", [](TDataFile& f) { return f.SequenceNumber(); },
       [](const std::vector<TItem>&, size_t at) { return static_cast<int32_t>(at + 1); }},
      {"bookmark",
       [](TDataFile& f) {
         std::vector<uint8_t> key(f.KeyLength());
         f.GetPositionKey(key.data());
         // Leaving the record first makes the key alone responsible for the return.
         f.GoFirst();
         f.GoToPositionKey(key.data(), false);
         return CurrentId(f);
       },
       [](const std::vector<TItem>& order, size_t at) { return order[at].Id; }},
      {"refresh",
       [&](TDataFile& f) {
         f.Refresh();
         auto b = buffer(f);
         return f.GoNext(b.data()) == 0 ? IdOf(f, b.data()) : -1;
       },
       [](const std::vector<TItem>& order, size_t at) { return order[at + 1].Id; }},
      {"prior after a second change",
       [&](TDataFile& f) {
         std::vector<uint8_t> more = ItemBuffer(f, kSecond);
         // Kemp falls between Jones and Smalls, so the record prior to it is the one changed
         // before; the place noted for the first change must not be taken for the second.
         f.InsertRecord(more.data(), true);
         auto b = buffer(f);
         return f.GoPrior(b.data()) == 0 ? IdOf(f, b.data()) : -1;
       },
       [&](const std::vector<TItem>& order, size_t) {
         // Guards both ends, since stepping back from the first item or from a failed find would
         // be invalid.
         auto second = std::find_if(order.begin(), order.end(), [&](const TItem& i) { return i.Id == kSecond.Id; });
         return second == order.begin() || second == order.end() ? -1 : (second - 1)->Id;
       }},
  };
  // "Jones" sorts between Clark and Smalls, away from both ends, so the model may use at - 1 and
  // at + 1 without checks. After the insert the order is 2 7 9 4 6 11 10 1 5 3 8, which gives item
  // 11 the sequence number 6.
  const TItem inserted{11, "Jones", 35, 738001};
  for (const bool update : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (update ? " after an update" : " after an insert"));
      TempFolder folder;
      const std::string path = folder.File("items.DAT");
      CreateItemsTable(path);
      TDataFile file;
      file.SetFileName(path);
      file.SetExclusive(true);
      file.OpenFile();
      file.SetIndexName("ByName");
      std::vector<TItem> items;
      for (const TItem& item : kItems) {
        std::vector<uint8_t> b = ItemBuffer(file, item);
        file.InsertRecord(b.data(), true);
        items.push_back(item);
      }
      int32_t changed = inserted.Id;
      if (update) {
        // Baker moves from third to behind Clark.
        changed = 9;
        file.GoFirst();
        std::vector<uint8_t> b = buffer(file);
        // The search is the loop condition, which leaves the cursor on item 9 for the update; the
        // body has nothing to do.
        while (file.GoNext(b.data()) == 0 && IdOf(file, b.data()) != changed) {
        }
        ASSERT_EQ(IdOf(file, b.data()), changed);
        TItem renamed = kItems[8];
        renamed.Name = "Jones";
        b = ItemBuffer(file, renamed);
        file.UpdateRecord(b.data(), true, true);
        items[8] = renamed;
      } else {
        std::vector<uint8_t> b = ItemBuffer(file, inserted);
        file.InsertRecord(b.data(), true);
        items.push_back(inserted);
      }
      // Tied to the word "second" in the case name: that operation adds Kemp while it runs, so the
      // model needs it beforehand. A renamed case has to keep the word.
      if (std::string(c.Name).find("second") != std::string::npos) items.push_back(kSecond);
      const std::vector<TItem> order = InOrder(items, iName);
      const size_t at = static_cast<size_t>(
          std::find_if(order.begin(), order.end(), [&](const TItem& i) { return i.Id == changed; }) - order.begin());
      // The change alone must have made the record current; without that the operation would start
      // from elsewhere.
      ASSERT_EQ(CurrentId(file), changed);
      EXPECT_EQ(c.Run(file), c.Expected(order, at));
      file.CloseFile();
    }
  }
}

// A delete moves the cursor on to the deleted record's follower. An
// exclusive cursor may take that place without searching the index again;
// whatever it does next must answer as a shared cursor (which searches at
// once) does, wherever the deleted record stood in the order.
TEST(DataFileCursorAfterChangeTest, AfterADeleteAnExclusiveCursorAnswersAsASharedOne) {
  using TRun = std::function<std::string(TDataFile&)>;
  // Writes code and Id as one string, with Id 0 when the code reports a failure, because the
  // buffer then holds no wanted record.
  auto answer = [](TDataFile& f, uint16_t code, const uint8_t* b) {
    return std::to_string(code) + ":" + std::to_string(code == 0 ? IdOf(f, b) : 0);
  };
  const std::vector<std::pair<const char*, TRun>> operations = {
      {"current",
       [&](TDataFile& f) {
         std::vector<uint8_t> b(f.RecordBufferSize());
         // The call fills b before answer reads it, since arguments are evaluated before the
         // function's body runs.
         return answer(f, f.GetCurrent(b.data(), false), b.data());
       }},
      {"current, locked",
       [&](TDataFile& f) {
         std::vector<uint8_t> b(f.RecordBufferSize());
         return answer(f, f.GetCurrent(b.data(), true), b.data());
       }},
      {"next",
       [&](TDataFile& f) {
         std::vector<uint8_t> b(f.RecordBufferSize());
         return answer(f, f.GoNext(b.data()), b.data());
       }},
      {"prior",
       [&](TDataFile& f) {
         std::vector<uint8_t> b(f.RecordBufferSize());
         return answer(f, f.GoPrior(b.data()), b.data());
       }},
      {"sequence number and record", [](TDataFile& f) { return std::to_string(f.SequenceNumber()) + "/" + std::to_string(CurrentId(f)); }},
      {"bookmark",
       [](TDataFile& f) {
         std::vector<uint8_t> key(f.KeyLength());
         f.GetPositionKey(key.data());
         // The raw key bytes belong to the answer too, so both cursors have to build the same
         // bookmark and not just end on the same record.
         std::string bytes(key.begin(), key.end());
         f.GoFirst();
         f.GoToPositionKey(key.data(), false);
         return bytes + "/" + std::to_string(CurrentId(f));
       }},
      {"search",
       [](TDataFile& f) {
         // What is searched depends on the index: Smith in ByName, Id 0 in the primary index and
         // day 0 in ByDayDown. The latter two match nothing and test where the nearest record is
         // taken.
         std::vector<uint8_t> b = ItemBuffer(f, {0, "Smith", 0, 0});
         const bool found = f.SearchKey(false, b.data(), nullptr, 0, true, 1);
         std::vector<uint8_t> next(f.RecordBufferSize());
         return std::to_string(found) + "/" + std::to_string(CurrentId(f)) + "/" + std::to_string(f.GoNext(next.data()));
       }},
      {"second delete",
       [&](TDataFile& f) {
         // The second delete has to hit the follower of the first, even if its place has not been
         // searched for yet.
         f.DeleteRecord(true);
         std::vector<uint8_t> b(f.RecordBufferSize());
         const std::string current = answer(f, f.GetCurrent(b.data(), false), b.data());
         return current + "/" + std::to_string(f.SequenceNumber()) + "/" + answer(f, f.GoPrior(b.data()), b.data());
       }},
  };
  const int32_t count = static_cast<int32_t>(kItems.size());
  for (const char* index : {"", "ByName", "ByDayDown"}) {
    // Positions at the start, in the middle and at the end of the ten; after the last one is
    // deleted there is no follower to move to.
    for (int32_t at : {1, 2, 5, count - 2, count - 1, count}) {
      for (const auto& [name, run] : operations) {
        SCOPED_TRACE(std::string(name) + " after deleting record " + std::to_string(at) + " of index '" + index + "'");
        // Element 0 is the shared cursor's answer and 1 the exclusive one's; the bool of the inner
        // loop is the index. No model is needed, because the shared cursor provides the expected
        // answer.
        std::string answers[2];
        for (const bool exclusive : {false, true}) {
          TempFolder folder;
          const std::string path = folder.File("items.DAT");
          CreateItemsTable(path);
          TDataFile file;
          file.SetFileName(path);
          file.SetExclusive(exclusive);
          file.OpenFile();
          for (const TItem& item : kItems) {
            std::vector<uint8_t> b = ItemBuffer(file, item);
            file.InsertRecord(b.data(), true);
          }
          file.SetIndexName(index);
          file.GoToSequence(at);
          file.DeleteRecord(true);
          answers[exclusive] = run(file);
          file.CloseFile();
        }
        EXPECT_EQ(answers[1], answers[0]);
      }
    }
  }
}
