// The dataset contract, driven through a vector-backed dataset.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "memory_dataset.h"

namespace {

// Records what a control would be told.
class RecordingLink : public TDataLink {
 public:
  // One entry for each notification, in the order received. Tests that compare it clear it after
  // attaching the link, so that calls made during set-up don't count.
  std::vector<std::string> log;

 protected:
  void ActiveChanged() override { log.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { log.push_back("changed"); }
  // The distance is how far the window moved over the records, not how far the cursor moved. It is
  // 0 while the cursor stays inside the window.
  void DataSetScrolled(int distance) override { log.push_back("scrolled " + std::to_string(distance)); }
  void RecordChanged(TField* field) override { log.push_back(field ? "record " + field->FieldName() : "record"); }
  void EditingChanged() override { log.push_back(Editing() ? "editing" : "not editing"); }
  void LayoutChanged() override { log.push_back("layout"); }
  void UpdateData() override { log.push_back("update data"); }
};

// Gives each test a closed two-column dataset with a data source attached. Both are created under
// the owner component, and the plain pointers here free nothing. The dataset is left closed so
// that a test can still change columns, add its own fields or attach handlers before opening it.
class DataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = std::make_unique<TComponent>(nullptr);
    ds = new TMemDataSet(owner.get(), {{"Name", ftString, 10, false}, {"Qty", ftInteger, 0, false}});
    source = new TDataSource(owner.get());
    source->SetDataSet(ds);
  }

  // Opens with rows named A, B, C, ... with Qty 1, 2, 3, ...
  void Fill(int count) {
    // Leaves the dataset open, in browse state and on record A. Handlers attached before this call
    // also hear the open, the appends and the posts, so tests that count events attach them
    // afterwards or clear their log.
    ds->Open();
    for (int i = 0; i < count; ++i) {
      ds->Append();
      ds->FieldByName("Name")->SetAsString(std::string(1, static_cast<char>('A' + i)));
      ds->FieldByName("Qty")->SetAsInteger(i + 1);
      ds->Post();
    }
    ds->First();
  }

  // Reads through the active record, so the answer follows cursor moves and also a link's
  // SetActiveRecord.
  std::string Name() { return ds->FieldByName("Name")->AsString(); }

  std::unique_ptr<TComponent> owner;
  TMemDataSet* ds = nullptr;
  TDataSource* source = nullptr;
};

TEST_F(DataSetTest, NavigatesTheActiveOrder) {
  Fill(5);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(Name(), "A");
  ds->Next();
  ds->Next();
  EXPECT_EQ(Name(), "C");
  EXPECT_EQ(ds->RecNo(), 3);
  // MoveBy returns the distance really covered. From C only D and E remain, so a request for 10
  // yields 2 and sets Eof.
  EXPECT_EQ(ds->MoveBy(10), 2);
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(Name(), "E");
  EXPECT_EQ(ds->MoveBy(-3), -3);
  EXPECT_EQ(Name(), "B");
  ds->Last();
  EXPECT_TRUE(ds->Eof());
  // Moving back from the last record clears Eof, although Last had set it.
  ds->Prior();
  EXPECT_FALSE(ds->Eof());
  EXPECT_EQ(Name(), "D");
  EXPECT_EQ(ds->RecordCount(), 5);
}

TEST_F(DataSetTest, EmptyDatasetIsAtBothEnds) {
  ds->Open();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->RecordCount(), 0);
  // Without a record, a field reads as null and the bookmark is empty, and neither raises an
  // error. Deleting does raise one, since there is nothing to remove.
  EXPECT_TRUE(ds->FieldByName("Name")->IsNull());
  EXPECT_EQ(ds->Bookmark(), "");
  EXPECT_THROW(ds->Delete(), EDatabaseError);
}

TEST_F(DataSetTest, LinkWindowFollowsScrolling) {
  Fill(10);
  RecordingLink link;
  link.SetBufferCount(3);
  link.SetDataSource(source);
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(ds->TestBufferCount(), 3);
  EXPECT_EQ(link.RecordCount(), 3);
  EXPECT_EQ(link.ActiveRecord(), 0);
  link.log.clear();

  // The window starts as A to C with row 0 active. Two steps only move the active row, hence
  // "scrolled 0" twice. The step to D shifts the window to B to D, "scrolled 1". Going back, two
  // steps stay inside it, and the third brings A in at the top, "scrolled -1".
  ds->Next();
  ds->Next();
  EXPECT_EQ(link.ActiveRecord(), 2);
  ds->Next();  // D: the window moves one record down
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_EQ(Name(), "D");
  ds->Prior();
  ds->Prior();
  ds->Prior();  // A: back past the window's top
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_EQ((std::vector<std::string>{"scrolled 0", "scrolled 0", "scrolled 1", "scrolled 0", "scrolled 0",
                                      "scrolled -1"}),
            link.log);

  // A control draws each row by making it active for a moment.
  std::vector<std::string> rows;
  // SetActiveRecord changes which buffered row the fields read without moving the dataset. The old
  // row has to be put back afterwards, or later reads would come from the last row drawn.
  int saved = link.ActiveRecord();
  for (int i = 0; i < link.RecordCount(); ++i) {
    link.SetActiveRecord(i);
    rows.push_back(Name());
  }
  link.SetActiveRecord(saved);
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), rows);
  EXPECT_EQ(Name(), "A");

  link.SetBufferCount(1);  // the window shrinks around the active record
  EXPECT_EQ(ds->TestBufferCount(), 1);
  EXPECT_EQ(Name(), "A");
  ds->Next();
  EXPECT_EQ(Name(), "B");
}

TEST_F(DataSetTest, GrowingTheWindowFillsItFromTheCursor) {
  Fill(6);
  ds->Last();
  RecordingLink link;
  link.SetDataSource(source);
  // No records follow F, so the larger window is filled with those before it: C, D, E and F, with
  // F in row 3.
  link.SetBufferCount(4);
  EXPECT_EQ(link.RecordCount(), 4);
  EXPECT_EQ(link.ActiveRecord(), 3);
  EXPECT_EQ(Name(), "F");
}

TEST_F(DataSetTest, ResyncCentresAndInsistsOnExactRecords) {
  Fill(9);
  RecordingLink link;
  link.SetBufferCount(5);
  link.SetDataSource(source);
  ds->SetRecNo(5);  // moves the cursor, then resyncs centred
  EXPECT_EQ(Name(), "E");
  // With five rows the centre is row 2, so the window holds C to G around E.
  EXPECT_EQ(ds->TestActiveRecord(), 2);
  EXPECT_EQ(ds->TestWindowRecords(), 5);

  // Another user deletes the record under the cursor.
  ds->TestSyncCursor();
  // Row positions count from zero, so 4 is E. The row is removed directly from the store, and the
  // dataset isn't told.
  ds->RemoveRowById(ds->RowIdAt(4));
  // In exact mode the current record must still exist, so its loss is an error. Without that mode
  // the resync settles on a neighbour, here F.
  EXPECT_THROW(ds->Resync(TResyncMode{rmExact}), EDatabaseError);
  ds->Resync(TResyncMode{});
  EXPECT_EQ(Name(), "F");
}

TEST_F(DataSetTest, BookmarksReturnToTheirRecords) {
  Fill(5);
  ds->MoveBy(3);
  // The two forms of bookmark serve the same purpose but differ in ownership: the string looks
  // after itself, while the one from GetBookmark has to be given back with FreeBookmark.
  TBookmarkStr d = ds->Bookmark();
  TBookmark dPtr = ds->GetBookmark();
  ds->First();
  TBookmarkStr a = ds->Bookmark();
  EXPECT_EQ(ds->CompareBookmarks(a, d), -1);
  EXPECT_EQ(ds->CompareBookmarks(d, a), 1);
  EXPECT_EQ(ds->CompareBookmarks(d, d), 0);
  // An empty bookmark sorts before a real one.
  EXPECT_EQ(ds->CompareBookmarks(TBookmarkStr(), a), -1);

  int scrolls = 0;
  // Attached only now, so the earlier moves aren't counted. The three scrolls expected below come
  // from SetBookmark, First and GotoBookmark.
  ds->AfterScroll = [&](TDataSet*) { ++scrolls; };
  ds->SetBookmark(d);
  EXPECT_EQ(Name(), "D");
  ds->First();
  ds->GotoBookmark(dPtr);
  EXPECT_EQ(Name(), "D");
  EXPECT_EQ(scrolls, 3);
  EXPECT_TRUE(ds->BookmarkValid(dPtr));
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(dPtr));
  EXPECT_THROW(ds->GotoBookmark(dPtr), EDatabaseError);
  // The bookmark still has to be freed, even though the record it pointed to is gone.
  ds->FreeBookmark(dPtr);
}

TEST_F(DataSetTest, EventsComeInTheirOrder) {
  std::vector<std::string> log;
  // The name is captured by value and the log by reference, so all the handlers write into one
  // list and their relative order can be compared.
  auto on = [&](const char* name) { return [&log, name](TDataSet*) { log.push_back(name); }; };
  ds->BeforeOpen = on("BeforeOpen");
  ds->AfterOpen = on("AfterOpen");
  ds->BeforeInsert = on("BeforeInsert");
  ds->AfterInsert = on("AfterInsert");
  ds->OnNewRecord = on("OnNewRecord");
  ds->BeforePost = on("BeforePost");
  ds->AfterPost = on("AfterPost");
  ds->BeforeEdit = on("BeforeEdit");
  ds->AfterEdit = on("AfterEdit");
  ds->BeforeCancel = on("BeforeCancel");
  ds->AfterCancel = on("AfterCancel");
  ds->BeforeDelete = on("BeforeDelete");
  ds->AfterDelete = on("AfterDelete");
  ds->BeforeScroll = on("BeforeScroll");
  ds->AfterScroll = on("AfterScroll");
  ds->BeforeClose = on("BeforeClose");
  ds->AfterClose = on("AfterClose");

  ds->Open();
  ds->Append();
  ds->FieldByName("Name")->SetAsString("A");
  ds->Post();
  ds->Edit();
  ds->Cancel();
  ds->Insert();
  // Cancelling an insert ends with a scroll event because the current record changes from the new
  // one back to the old. Cancelling the edit above stays on the same record and fires none.
  ds->Cancel();
  ds->Delete();
  ds->Close();
  EXPECT_EQ((std::vector<std::string>{
                "BeforeOpen", "AfterOpen",                                                          // empty: no scroll
                "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll",  // Append
                "BeforePost", "AfterPost",                                                    // Post
                "BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel",                     // Edit, Cancel
                "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll",  // Insert
                "BeforeCancel", "AfterCancel", "AfterScroll",                                 // Cancel of insert
                "BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll",                 // Delete
                "BeforeClose", "AfterClose"}),
            log);
}

TEST_F(DataSetTest, StatesChangeWithTheEditingCycle) {
  std::vector<TDataSetState> states;
  // Adds one entry for each state change heard through the source. The list expected below
  // therefore matches Open, Edit, Post, Edit, CheckBrowseMode and Close, one for one.
  source->OnStateChange = [&](TObject*) { states.push_back(source->State()); };
  ds->Open();
  ds->Edit();  // on an empty dataset Edit inserts
  EXPECT_EQ(ds->State(), dsInsert);
  ds->FieldByName("Name")->SetAsString("A");
  EXPECT_TRUE(ds->Modified());
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_FALSE(ds->Modified());
  ds->Edit();
  ds->CheckBrowseMode();  // nothing changed: cancels
  EXPECT_EQ(ds->State(), dsBrowse);
  ds->Close();
  EXPECT_EQ((std::vector<TDataSetState>{dsBrowse, dsInsert, dsBrowse, dsEdit, dsBrowse, dsInactive}), states);

  // Navigation on a closed dataset raises an error and doesn't pass silently as a move of zero
  // records.
  EXPECT_THROW(ds->Next(), EDatabaseError);
  try {
    ds->First();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on a closed dataset");
  }
}

TEST_F(DataSetTest, WritingOutsideEditStatesFails) {
  Fill(2);
  try {
    ds->FieldByName("Name")->SetAsString("X");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
  // Post needs a record being edited or inserted. In browse state it is an error, not a call
  // without effect.
  EXPECT_THROW(ds->Post(), EDatabaseError);
  // Read-only is checked when editing starts, so the refusal comes before a field can be written.
  ds->SetReadOnly(true);
  try {
    ds->Edit();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot modify a read-only dataset");
  }
  try {
    ds->FieldByName("Nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Nope' not found");
  }
}

TEST_F(DataSetTest, InsertPlacesTheRecordBeforeTheCurrentOne) {
  Fill(3);
  ds->Next();  // B
  ds->Insert();
  // A record that hasn't been posted has no position yet, which is reported as -1.
  EXPECT_EQ(ds->RecNo(), -1);
  ds->FieldByName("Name")->SetAsString("X");
  ds->Post();
  EXPECT_EQ(Name(), "X");
  std::string order;
  // Walks the whole dataset again to show the stored order: X was inserted while B was current, so
  // it lies between A and B.
  for (ds->First(); !ds->Eof(); ds->Next()) order += Name();
  EXPECT_EQ(order, "AXBC");
}

TEST_F(DataSetTest, DisabledControlsHearOneChangeAfterEnable) {
  Fill(5);
  RecordingLink link;
  link.SetDataSource(source);
  link.log.clear();
  ds->DisableControls();
  // Calls nest, so two disables need two enables. The first enable stays silent, and the second
  // reports the three moves as a single "changed".
  ds->DisableControls();
  EXPECT_TRUE(ds->ControlsDisabled());
  ds->Next();
  ds->Last();
  ds->MoveBy(-2);
  ds->EnableControls();
  EXPECT_TRUE(link.log.empty());
  ds->EnableControls();
  EXPECT_EQ((std::vector<std::string>{"changed"}), link.log);

  link.log.clear();
  ds->DisableControls();
  ds->EnableControls();  // nothing happened: nothing to tell
  EXPECT_TRUE(link.log.empty());

  // A control's pending edit is still collected while disabled, so that
  // posting never loses what the user typed.
  ds->DisableControls();
  // While controls are disabled, the edit and the field change go unreported, and only the request
  // to hand over pending input gets through. The general "changed" follows on enabling.
  ds->Edit();
  ds->FieldByName("Qty")->SetAsInteger(50);
  ds->Post();
  EXPECT_EQ((std::vector<std::string>{"update data"}), link.log);
  ds->EnableControls();
  EXPECT_EQ((std::vector<std::string>{"update data", "changed"}), link.log);

  link.log.clear();
  ds->DisableControls();
  ds->Close();
  // Closing is a change of state, so the link hears "inactive" in place of the usual "changed".
  ds->EnableControls();  // the state changed while disabled
  EXPECT_EQ((std::vector<std::string>{"inactive"}), link.log);
}

TEST_F(DataSetTest, LinksHearFieldAndStateChanges) {
  Fill(2);
  RecordingLink link;
  link.SetDataSource(source);
  link.log.clear();
  ds->Edit();
  ds->FieldByName("Qty")->SetAsInteger(7);
  ds->Post();
  // Edit reports the new state and then the whole record. Setting the field reports that field by
  // name. Post first asks for pending input, because it must arrive before the record is stored,
  // and then announces the end of editing and the change.
  EXPECT_EQ((std::vector<std::string>{"editing", "record", "record Qty", "update data", "not editing", "changed"}),
            link.log);

  link.log.clear();
  // Disabling the source looks to the link like a closed dataset. The move to B in between isn't
  // heard, and enabling brings the link back with "active".
  source->SetEnabled(false);
  ds->Next();
  source->SetEnabled(true);
  EXPECT_EQ((std::vector<std::string>{"inactive", "active"}), link.log);
}

TEST_F(DataSetTest, DataSourceAutoEditsForControls) {
  Fill(1);
  RecordingLink link;
  link.SetDataSource(source);
  source->SetAutoEdit(false);
  // Edit returns whether the link may now edit. With auto-edit off it answers false and leaves the
  // dataset in browse state, so a control has to ignore the keystroke.
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(ds->State(), dsBrowse);
  source->SetAutoEdit(true);
  EXPECT_TRUE(link.Edit());
  EXPECT_EQ(ds->State(), dsEdit);
  link.SetReadOnly(true);
  // The dataset is still in edit state. Editing answers for this link, and a read-only link isn't
  // editing even then.
  EXPECT_FALSE(link.Editing());
}

TEST_F(DataSetTest, FieldDataLinkFollowsItsField) {
  Fill(2);
  TFieldDataLink link;
  int changes = 0, updates = 0;
  link.OnDataChange = [&](TObject*) { ++changes; };
  // Stands in for a control that writes its text into the field when asked.
  link.OnUpdateData = [&](TObject*) {
    ++updates;
    link.Field()->SetAsString("typed");
  };
  link.SetFieldName("Name");
  link.SetDataSource(source);
  ASSERT_EQ(link.Field(), ds->FieldByName("Name"));
  // Attaching the link may already have reported changes, so the count starts again here.
  changes = 0;
  ds->Edit();
  ds->FieldByName("Qty")->SetAsInteger(3);  // not this link's field
  // Saves the count after the edit and the write to Qty, so the check below demands exactly one
  // more for Name, however many Edit itself caused.
  int afterOther = changes;
  ds->FieldByName("Name")->SetAsString("N");
  EXPECT_EQ(changes, afterOther + 1);
  EXPECT_TRUE(link.Editing());
  // Marks input as pending. Post then asks for it once, and "typed" replaces the "N" set directly
  // before.
  link.Modified();
  ds->Post();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(Name(), "typed");
  EXPECT_FALSE(link.Editing());
  link.Field()->SetReadOnly(true);
  ds->Edit();
  EXPECT_FALSE(link.Editing());  // the record edits, this field cannot
  EXPECT_FALSE(link.Edit());
  ds->Cancel();
  ds->Close();
  // The dataset's default fields are gone after closing, so the link must have let go of its
  // pointer.
  EXPECT_EQ(link.Field(), nullptr);

  link.SetFieldName("Missing");
  // A wrong field name can be set while the dataset is closed. The error appears on opening, when
  // the name is looked up among the fields.
  EXPECT_THROW(ds->Open(), EDatabaseError);
}

TEST_F(DataSetTest, OldNewAndCalculatedValuesComeFromTheirBuffers) {
  // These fields are created and attached before opening, so the dataset uses them and makes no
  // default ones. That lets the test hold on to their pointers and add a calculated field that has
  // no column behind it.
  auto* name = new TStringField(owner.get());
  name->SetFieldName("Name");
  name->SetSize(10);
  name->SetDataSet(ds);
  auto* qty = new TIntegerField(owner.get());
  qty->SetFieldName("Qty");
  qty->SetDataSet(ds);
  auto* twice = new TIntegerField(owner.get());
  twice->SetFieldName("Twice");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(ds);
  std::vector<TDataSetState> seen;
  ds->OnCalcFields = [&](TDataSet* d) {
    seen.push_back(d->State());
    // The null check covers a record whose Qty hasn't been set yet, such as one just appended.
    twice->SetAsInteger(qty->IsNull() ? 0 : qty->AsInteger() * 2);
    EXPECT_THROW(qty->SetAsInteger(1), EDatabaseError);  // data fields are not written here
  };
  Fill(2);
  EXPECT_FALSE(seen.empty());
  // The handler has to run in its own state, since that state is what makes calculated fields
  // writable and data fields not.
  for (TDataSetState s : seen) EXPECT_EQ(s, dsCalcFields);
  EXPECT_EQ(twice->AsInteger(), 2);

  ds->Edit();
  qty->SetAsInteger(21);
  EXPECT_EQ(twice->AsInteger(), 42);  // recalculated as the field changed
  // During an edit three views exist side by side: the stored 1, the pending 21, and the current
  // value, which follows the pending one. After Post the old value is 21 as well.
  EXPECT_EQ(qty->OldValue().AsInteger(), 1);
  EXPECT_EQ(qty->NewValue().AsInteger(), 21);
  EXPECT_EQ(qty->Value().AsInteger(), 21);
  ds->Post();
  EXPECT_EQ(qty->OldValue().AsInteger(), 21);
  ds->Insert();
  // A record being inserted was never stored, so it has no old value.
  EXPECT_TRUE(VarIsNull(qty->OldValue()));
  ds->Cancel();
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 3);  // persistent fields stay
  // Deleting a field also takes it off the dataset's list, so no dangling entry remains.
  delete twice;
  EXPECT_EQ(ds->FieldCount(), 2);
}

TEST_F(DataSetTest, ValidateSeesTheNewValueAndCanRefuseIt) {
  Fill(1);
  TField* qty = ds->FieldByName("Qty");
  qty->OnValidate = [](TField* f) {
    // While the handler runs, the field reads as the proposed value, so 500 is tested before it is
    // accepted. Throwing drops it and keeps the earlier 50.
    if (f->AsInteger() > 100) throw EDatabaseError("too many");
  };
  ds->Edit();
  qty->SetAsInteger(50);
  EXPECT_THROW(qty->SetAsInteger(500), EDatabaseError);
  EXPECT_EQ(qty->AsInteger(), 50);
}

TEST_F(DataSetTest, RequiredFieldsMustHaveAValue) {
  // The last entry of a column marks it as required. Columns have to be set before the dataset is
  // opened.
  ds->SetColumns({{"Name", ftString, 10, true}, {"Qty", ftInteger, 0, false}});
  ds->Open();
  ds->Append();
  try {
    ds->Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Name' must have a value");
  }
  // A refused post leaves the insert open, so the user can fill in the missing value and post
  // again.
  EXPECT_EQ(ds->State(), dsInsert);
}

// A run of appends that goes on from each post to the next record, as a
// load makes it: the same records, events and refusals as Append and Post,
// without the dataset coming back to each record in between.
TEST_F(DataSetTest, PostAndAppendStoresARunAsAppendAndPostWould) {
  ds->SetColumns({{"Name", ftString, 10, true}, {"Qty", ftInteger, 0, false}});
  std::vector<std::string> log;
  auto on = [&](const char* name) { return [&log, name](TDataSet*) { log.push_back(name); }; };
  ds->BeforeInsert = on("BeforeInsert");
  ds->AfterInsert = on("AfterInsert");
  ds->OnNewRecord = on("OnNewRecord");
  ds->BeforePost = on("BeforePost");
  ds->AfterPost = on("AfterPost");
  ds->BeforeCancel = on("BeforeCancel");
  ds->AfterCancel = on("AfterCancel");
  ds->Open();
  // The dataset is open but in browse state, so there is no new record to post.
  EXPECT_THROW(ds->PostAndAppend(), EDatabaseError);  // not appending
  ds->Append();
  // Drops the events of the opening Append, so the log starts with the first post of the run.
  log.clear();
  for (const char* name : {"A", "B", "C"}) {
    ds->FieldByName("Name")->SetAsString(name);
    ds->PostAndAppend();
    EXPECT_EQ(ds->State(), dsInsert);
    EXPECT_TRUE(ds->FieldByName("Name")->IsNull()) << "the next record starts empty";
  }
  // A refused record stays in the dataset, as Post leaves it.
  ds->FieldByName("Qty")->SetAsInteger(4);
  try {
    ds->PostAndAppend();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Name' must have a value");
  }
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_EQ(ds->FieldByName("Qty")->AsInteger(), 4);
  ds->FieldByName("Name")->SetAsString("D");
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  // Each step of the run fires the post pair followed by the insert events. The refused record
  // adds a lone BeforePost, because the check fails before AfterPost, and the last pair belongs to
  // the plain Post that ends the run.
  EXPECT_EQ((std::vector<std::string>{"BeforePost", "AfterPost", "BeforeInsert", "OnNewRecord", "AfterInsert",
                                      "BeforePost", "AfterPost", "BeforeInsert", "OnNewRecord", "AfterInsert",
                                      "BeforePost", "AfterPost", "BeforeInsert", "OnNewRecord", "AfterInsert",
                                      "BeforePost", "BeforePost", "AfterPost"}),
            log);
  std::string names;
  for (ds->First(); !ds->Eof(); ds->Next()) names += Name();
  EXPECT_EQ(names, "ABCD");

  // Cancel ends a run on the last record posted.
  ds->Append();
  ds->FieldByName("Name")->SetAsString("E");
  ds->PostAndAppend();
  // After E is stored, an empty record is already pending. Cancel drops only that one, so five
  // records remain and E is current.
  ds->Cancel();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(Name(), "E");
  EXPECT_EQ(ds->RecordCount(), 5);
}

TEST_F(DataSetTest, FilterRecordLimitsTheRecordsInTheFilterState) {
  Fill(6);
  std::vector<TDataSetState> seen;
  // While the handler runs, field reads come from the record under test and not from the current
  // one. The dataset is in dsFilter for that time.
  ds->SetOnFilterRecord([&](TDataSet* d, bool& accept) {
    seen.push_back(d->State());
    accept = d->FieldByName("Qty")->AsInteger() % 2 == 0;
  });
  ds->SetFiltered(true);
  std::string names;
  for (ds->First(); !ds->Eof(); ds->Next()) names += Name();
  EXPECT_EQ(names, "BDF");
  // The count covers only accepted records, here B, D and F. Switching the filter off brings back
  // all six.
  EXPECT_EQ(ds->RecordCount(), 3);
  for (TDataSetState s : seen) EXPECT_EQ(s, dsFilter);
  ds->SetFiltered(false);
  EXPECT_EQ(ds->RecordCount(), 6);
}

TEST_F(DataSetTest, FilterHandlerErrorsReachTheCaller) {
  Fill(3);
  ds->SetOnFilterRecord([](TDataSet* d, bool& accept) {
    if (d->FieldByName("Name")->AsString() == "B") throw EConvertError("bad filter");
    accept = true;
  });
  ds->SetFiltered(true);
  EXPECT_EQ(Name(), "A");
  // Never a record taken because its test failed.
  EXPECT_THROW(ds->Next(), EConvertError);
  // The error passes through to the caller, but the state and the position are restored first, so
  // the dataset stays usable on A.
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(Name(), "A");
  // Counting has to test each record too, so it meets the same failure at B.
  EXPECT_THROW(ds->RecordCount(), EConvertError);
}

TEST_F(DataSetTest, FindRecordHonoursTheFilterHandler) {
  Fill(5);
  // Filtered stays off here. The Find methods apply the handler on their own, so A and B are
  // skipped although they are still part of the dataset.
  ds->SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName("Qty")->AsInteger() >= 3; });
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(Name(), "C");
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(Name(), "D");
  EXPECT_TRUE(ds->FindLast());
  EXPECT_EQ(Name(), "E");
  // No accepted record follows E. The search reports false, clears Found and leaves the cursor
  // where it was.
  EXPECT_FALSE(ds->FindNext());
  EXPECT_FALSE(ds->Found());
  EXPECT_EQ(Name(), "E");
}

// One way for a post to fail: the answer the error handler gives and the result the caller should
// see.
struct ErrorCase {
  TDataAction action;
  int failures;          // how often the operation fails before it works
  const char* outcome;   // "posted", "abort", "error"
};
// googletest finds this overload by argument type and uses it to describe the parameter in its
// output, in place of a dump of the raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.outcome << " after " << c.failures; }

class PostErrorTest : public DataSetTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(PostErrorTest, ErrorEventDecides) {
  const ErrorCase& c = GetParam();
  Fill(1);
  int failures = c.failures, asked = 0;
  // Takes the place of a locked record: it throws the given number of times and then lets the post
  // through.
  ds->PostHook = [&] {
    if (failures > 0) {
      --failures;
      throw EDatabaseError("locked");
    }
  };
  ds->OnPostError = [&](TDataSet*, EDatabaseError& e, TDataAction& action) {
    EXPECT_STREQ(e.what(), "locked");
    // The action arrives preset to daFail, so a handler that changes nothing lets the error
    // through.
    EXPECT_EQ(action, daFail);
    ++asked;
    action = c.action;
  };
  ds->Edit();
  ds->FieldByName("Qty")->SetAsInteger(9);
  std::string outcome = "posted";
  try {
    ds->Post();
  } catch (const EAbort&) {
    outcome = "abort";
  } catch (const EDatabaseError&) {
    outcome = "error";
  }
  EXPECT_EQ(outcome, c.outcome);
  if (outcome == "posted") {
    // Retry asks once per failure: with two failures the handler runs twice and the third attempt
    // stores the record. The other actions end the post at the first failure.
    EXPECT_EQ(asked, c.failures);
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->FieldByName("Qty")->AsInteger(), 9);
  } else {
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ds->State(), dsEdit);  // the edit is kept for another try
  }
}

INSTANTIATE_TEST_SUITE_P(Actions, PostErrorTest,
                         ::testing::Values(ErrorCase{daRetry, 2, "posted"}, ErrorCase{daAbort, 1, "abort"},
                                           ErrorCase{daFail, 1, "error"}));

TEST_F(DataSetTest, EditAndDeleteErrorEventsRetry) {
  Fill(2);
  int editFailures = 1, deleteFailures = 1;
  // The counter is tested and then lowered, so with a start value of 1 only the first call throws.
  ds->EditHook = [&] {
    if (editFailures-- > 0) throw EDatabaseError("record locked");
  };
  ds->DeleteHook = [&] {
    if (deleteFailures-- > 0) throw EDatabaseError("record locked");
  };
  ds->OnEditError = [](TDataSet*, EDatabaseError&, TDataAction& a) { a = daRetry; };
  ds->OnDeleteError = [](TDataSet*, EDatabaseError&, TDataAction& a) { a = daAbort; };
  ds->Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  ds->Cancel();
  // Abort ends the call with EAbort, and both rows are still stored. The hook has used up its one
  // failure, so the next Delete succeeds.
  EXPECT_THROW(ds->Delete(), EAbort);
  EXPECT_EQ(ds->StoredRowCount(), 2);
  ds->Delete();
  EXPECT_EQ(ds->StoredRowCount(), 1);
}

struct LocateCase {
  const char* fields;
  Variant key;
  TLocateOptions options;
  const char* expected;  // the name found, or "" when none
};
// Gives failure output the searched fields and the expected record instead of raw bytes.
void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.fields << " -> " << c.expected; }

class LocateTest : public DataSetTest, public ::testing::WithParamInterface<LocateCase> {
 protected:
  // The four names differ in case and length and are numbered 1 to 4, so each search option has a
  // record that only it can reach.
  void FillNames() {
    ds->Open();
    const char* names[] = {"smith", "Smithers", "Jones", "SMITH"};
    int qty = 1;
    for (const char* n : names) ds->AppendRecord({Variant(n), Variant(qty++)});
    ds->First();
  }
};

TEST_P(LocateTest, FindsTheFirstMatch) {
  const LocateCase& c = GetParam();
  FillNames();
  ds->Next();  // a failed search leaves the position alone
  std::string before = Name();
  bool found = ds->Locate(c.fields, c.key, c.options);
  EXPECT_EQ(found, *c.expected != 0);
  if (found) {
    // Joining name and quantity identifies the row that was found, such as "smith/1", and not just
    // its text.
    std::string got = Name() + "/" + ds->FieldByName("Qty")->AsString();
    EXPECT_EQ(got, c.expected);
  } else {
    EXPECT_EQ(Name(), before);
  }
}

// The rows separate the options. "Smith" as a partial key skips "smith" because case still counts,
// and finds Smithers. "Smit" without the partial option finds nothing. With two keys both must
// match, so ignoring case still leads to row 4, since row 1 has quantity 1. Field names match in
// any case, and the text "3" matches the integer 3.
INSTANTIATE_TEST_SUITE_P(
    Options, LocateTest,
    ::testing::Values(LocateCase{"Name", Variant("SMITH"), {}, "SMITH/4"},
                      LocateCase{"Name", Variant("SMITH"), {loCaseInsensitive}, "smith/1"},
                      LocateCase{"Name", Variant("Smith"), {loPartialKey}, "Smithers/2"},
                      LocateCase{"Name", Variant("smi"), {loPartialKey, loCaseInsensitive}, "smith/1"},
                      LocateCase{"Name", Variant("Smit"), {}, ""},
                      LocateCase{"name;QTY", VarArrayOf({Variant("smith"), Variant(4)}), {loCaseInsensitive}, "SMITH/4"},
                      LocateCase{"Qty", Variant("3"), {}, "Jones/3"},
                      LocateCase{"Qty", Variant(9), {}, ""}));

TEST_F(DataSetTest, LookupReadsWithoutMoving) {
  Fill(4);
  ds->Next();
  int scrolls = 0;
  ds->AfterScroll = [&](TDataSet*) { ++scrolls; };
  EXPECT_EQ(ds->Lookup("Qty", Variant(3), "Name").AsString(), "C");
  // Several result fields come back as an array in the order they were named, so index 1 is Qty.
  Variant both = ds->Lookup("Name", Variant("D"), "Name;Qty");
  EXPECT_EQ(both[1].AsInteger(), 4);
  EXPECT_TRUE(VarIsNull(ds->Lookup("Name", Variant("Q"), "Qty")));
  EXPECT_EQ(Name(), "B");
  EXPECT_EQ(scrolls, 0);
  // Moving on from B to C shows that the lookups also left the underlying cursor in place, not
  // just the visible record.
  ds->Next();
  EXPECT_EQ(Name(), "C");
}

TEST_F(DataSetTest, LookupFieldsReadAnotherDataset) {
  auto* codes = new TMemDataSet(owner.get(), {{"Code", ftInteger, 0, false}, {"Text", ftString, 12, false}});
  codes->Open();
  codes->AppendRecord({Variant(1), Variant("one")});
  codes->AppendRecord({Variant(2), Variant("two")});

  auto* name = new TStringField(owner.get());
  name->SetFieldName("Name");
  name->SetSize(10);
  name->SetDataSet(ds);
  auto* qty = new TIntegerField(owner.get());
  qty->SetFieldName("Qty");
  qty->SetDataSet(ds);
  auto* text = new TStringField(owner.get());
  text->SetFieldName("QtyText");
  text->SetSize(12);
  // A lookup field stores nothing itself: it takes this record's Qty, finds the row with the same
  // Code in the other dataset and shows its Text. Qty 1 therefore reads "one".
  text->SetFieldKind(fkLookup);
  text->SetKeyFields("Qty");
  text->SetLookupDataSet(codes);
  text->SetLookupKeyFields("Code");
  text->SetLookupResultField("Text");
  text->SetDataSet(ds);
  Fill(3);
  EXPECT_EQ(text->AsString(), "one");
  ds->Next();
  EXPECT_EQ(text->AsString(), "two");
  ds->Next();
  // The third record has Qty 3, for which there is no code row, so the field is null and no error
  // is raised.
  EXPECT_TRUE(text->IsNull());
}

TEST_F(DataSetTest, SetRecNoAndRefresh) {
  Fill(5);
  ds->SetRecNo(4);
  EXPECT_EQ(Name(), "D");
  // Refreshing must come back to the same record and not jump to the first.
  ds->Refresh();
  EXPECT_EQ(Name(), "D");
}

TEST_F(DataSetTest, ActiveSetWhileLoadingOpensWhenLoaded) {
  int opened = 0;
  ds->AfterOpen = [&](TDataSet*) { ++opened; };
  owner->BeginLoading();
  // While the owner is loading, the request is only remembered, since other components may not be
  // set up yet. EndLoading then opens the dataset, exactly once.
  ds->SetActive(true);
  EXPECT_FALSE(ds->Active());
  owner->EndLoading();
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(opened, 1);
}

TEST(IndexDefs, FieldListsFindTheirIndex) {
  TIndexDefs defs(nullptr);
  defs.Add("", "RecordNumber", {ixPrimary, ixUnique});
  defs.Add("ByName", "LastName;FirstName", {ixCaseInsensitive});
  defs.Add("ByDate", "Date", {ixDescending});
  defs.Add("ByNameCS", "LastName", {});
  struct Case {
    const char* fields;
    bool caseInsensitive;
    const char* index;  // "-" for none
  };
  const Case cases[] = {{"recordnumber", false, ""},        {"LastName", false, "ByNameCS"},
                        {"LastName", true, "ByName"},        {"LASTNAME;firstname", false, "ByName"},
                        {"Date", false, "-"},                {"Last", false, "-"},
                        {"FirstName", false, "-"}};
  for (const Case& c : cases) {
    // The fields must be the leading ones of an index, as whole names in any case. "LastName" fits
    // ByName when ignoring case is asked for, but "Last" and "FirstName" fit nothing. The only
    // index on Date is descending, and it isn't offered.
    TIndexDef* d = defs.GetIndexForFields(c.fields, c.caseInsensitive);
    EXPECT_EQ(d ? d->Name() : std::string("-"), c.index) << c.fields;
  }
  try {
    defs.FindIndexForFields("Date");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "No index for fields 'Date'");
  }
  // Index names are unique without regard to case, so "byname" clashes with "ByName".
  EXPECT_THROW(defs.Add("byname", "X", {}), EDatabaseError);
  EXPECT_THROW(defs.Find("Nope"), EDatabaseError);
}

TEST_F(DataSetTest, FieldsTakeTheOwnersFreeAndTheDatasetsFree) {
  Fill(1);
  TField* f = ds->FieldByName("Name");
  // Default fields belong to the dataset, which makes them on opening and frees them on closing. A
  // pointer such as f is no longer valid after Close.
  EXPECT_EQ(f->Owner(), ds);
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 0);  // default fields go with the cursor
  ds->Open();
  TDataSource* other = new TDataSource(owner.get());
  other->SetDataSet(ds);
  // Both sources must drop their pointers during the delete, or they would later reach into freed
  // memory. With no dataset a source reports dsInactive. The fixture's own ds pointer isn't reset
  // and must not be used from here on.
  delete ds;  // sources forget it
  EXPECT_EQ(source->DataSet(), nullptr);
  EXPECT_EQ(other->DataSet(), nullptr);
  EXPECT_EQ(source->State(), dsInactive);
}

}  // namespace
