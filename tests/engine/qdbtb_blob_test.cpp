// Blob streams of the dataset layer over a real table with memo and
// graphic fields: writing and reading through edits, inserts and cancels,
// the stream's positions and statuses, and its refusals.
#include "engine/QdbTb.h"

#include "data_file_test_support.h"
#include "database_message.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

void CreateNotesTable(const std::string& path) {
  TQdbSessionLock lock(Session());
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  TDataFile::TTableDefinition def;
  def.Fields = {MakeField(1, "Id", fldInteger), MakeField(2, "Notes", fldBlob, 0, fldstMemo),
                MakeField(3, "Picture", fldBlob, 0, fldstGraphic)};
  TIndexDescriptor primary;
  primary.Unique = true;
  primary.FieldCount = 1;
  primary.FieldNumbers[0] = 1;
  primary.Encode(def.PrimaryIndex.data());
  file.CreateTable(def);
}

std::string ReadAll(TStream& s) {
  s.SetPosition(0);
  return s.ReadAllText();
}

class QdbBlobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateNotesTable(folder_.File("notes"));
    table_.SetTableName(folder_.File("notes"));
    table_.Open();
    for (int32_t id : {1, 2}) table_.AppendRecord({Variant(id)});
    table_.First();
    notes_ = dynamic_cast<TBlobField*>(table_.FieldByName("Notes"));
    ASSERT_NE(notes_, nullptr);
  }
  void TearDown() override {
    table_.Close();
    Session().Close();
  }
  // Default fields go with the close: the field is looked up again.
  void Reopen() {
    table_.Close();
    table_.Open();
    notes_ = dynamic_cast<TBlobField*>(table_.FieldByName("Notes"));
  }
  std::unique_ptr<TStream> Stream(TBlobStreamMode mode) { return table_.CreateBlobStream(notes_, mode); }
  void WriteNotes(const std::string& text) {
    table_.Edit();
    Stream(bmWrite)->WriteText(text);
    table_.Post();
  }

  TempFolder folder_;
  TQdbTable table_{nullptr};
  TBlobField* notes_ = nullptr;
};

}  // namespace

TEST_F(QdbBlobTest, WrittenBlobsArePostedAndSurviveReopening) {
  int changes = 0;
  notes_->OnChange = [&](TField*) { ++changes; };
  table_.Edit();
  {
    auto s = Stream(bmWrite);
    EXPECT_EQ(s->Write("first draft", 11), 11);
    EXPECT_FALSE(notes_->Modified());
  }
  // Closing the stream marks the field and tells the controls once.
  EXPECT_TRUE(notes_->Modified());
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(table_.Modified());
  {
    // Further streams of the same edit work on the changed blob.
    auto s = Stream(bmReadWrite);
    EXPECT_EQ(ReadAll(*s), "first draft");
    s->Seek(-5, soFromEnd);
    s->WriteText("copy!");
    EXPECT_EQ(s->Size(), 11);
  }
  table_.Post();
  EXPECT_FALSE(notes_->Modified());

  Reopen();
  EXPECT_EQ(notes_->AsString(), "first copy!");
  table_.Next();
  EXPECT_TRUE(notes_->IsNull());
  EXPECT_EQ(Stream(bmRead)->Size(), 0);
}

TEST_F(QdbBlobTest, ShortenedAndEmptiedBlobsAreStored) {
  WriteNotes(std::string(3000, 'x'));  // several blocks
  table_.Edit();
  {
    auto s = Stream(bmReadWrite);
    s->SetPosition(4);
    dynamic_cast<TQdbBlobStream&>(*s).Truncate();
  }
  table_.Post();
  EXPECT_EQ(notes_->AsString(), "xxxx");
  WriteNotes("");
  EXPECT_TRUE(notes_->IsNull());
  EXPECT_EQ(notes_->AsString(), "");
}

TEST_F(QdbBlobTest, InsertedRecordsTakeTheirBlobs) {
  table_.Append();
  table_.FieldByName("Id")->SetAsInteger(3);
  notes_->SetAsString("new note");
  table_.FieldByName("Picture")->SetAsString(std::string("\x89PNG\0\x01", 6));
  table_.Post();
  Reopen();
  table_.Last();
  EXPECT_EQ(table_.FieldByName("Id")->AsInteger(), 3);
  EXPECT_EQ(notes_->AsString(), "new note");
  EXPECT_EQ(table_.FieldByName("Picture")->AsString(), std::string("\x89PNG\0\x01", 6));
}

TEST_F(QdbBlobTest, CancelDropsTheChangeAndGivesTheBlobBack) {
  WriteNotes("kept");
  // More rounds than a table keeps open blobs: every cancelled edit and
  // every read must give its blob back.
  for (int round = 0; round < 80; ++round) {
    table_.Edit();
    Stream(bmWrite)->WriteText("dropped");
    EXPECT_EQ(notes_->AsString(), "dropped");
    table_.Cancel();
    EXPECT_EQ(notes_->AsString(), "kept");
  }
  WriteNotes("last");
  EXPECT_EQ(notes_->AsString(), "last");
}

TEST_F(QdbBlobTest, ReadsStopAtTheEndAndNeverMoveBeforeTheStart) {
  WriteNotes("0123456789");
  auto s = Stream(bmRead);
  char buffer[16] = {};
  s->SetPosition(7);
  EXPECT_EQ(s->Read(buffer, 10), 3);  // the blob ends early
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(s->Position(), 10);
  EXPECT_EQ(s->Read(buffer, 4), 0);  // at the end
  EXPECT_EQ(s->Seek(-20, soFromCurrent), -10);
  EXPECT_EQ(s->Read(buffer, 4), 0);  // before the start: nothing read, position kept
  EXPECT_EQ(s->Position(), -10);
  EXPECT_EQ(s->Seek(2, soFromBeginning), 2);
  EXPECT_EQ(s->Read(buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "23");
}

TEST_F(QdbBlobTest, AFailedWriteRaisesInsteadOfCountingBytes) {
  WriteNotes("abc");
  table_.Edit();
  auto s = Stream(bmReadWrite);
  s->SetPosition(-1);
  EXPECT_EQ(EngineCode([&] { s->Write("zz", 2); }), qeInvalidBlobOffset);
  EXPECT_EQ(s->Position(), -1);
  s.reset();
  EXPECT_FALSE(notes_->Modified());  // nothing was written
  table_.Cancel();
  EXPECT_EQ(notes_->AsString(), "abc");
}

TEST_F(QdbBlobTest, RefusalsAndClosedStreams) {
  // A stream that outlives its dataset's cursor moves nothing.
  WriteNotes("abc");
  {
    auto s = Stream(bmRead);
    table_.Close();
    char c = 0;
    EXPECT_EQ(s->Read(&c, 1), 0);
    EXPECT_EQ(s->Size(), 0);
  }
  Reopen();

  // Writing needs an edit; reading works in browse state.
  EXPECT_EQ(DatabaseMessage([&] { Stream(bmWrite); }), "Dataset not in edit or insert mode");
  EXPECT_EQ(DatabaseMessage([&] { Stream(bmReadWrite); }), "Dataset not in edit or insert mode");
  EXPECT_EQ(DatabaseMessage([&] { Stream(bmRead); }), "");
  notes_->SetDisplayLabel("Remarks");
  notes_->SetReadOnly(true);
  table_.Edit();
  EXPECT_EQ(DatabaseMessage([&] { Stream(bmWrite); }), "Field 'Remarks' cannot be modified");
  EXPECT_EQ(DatabaseMessage([&] { Stream(bmRead); }), "");
  table_.Cancel();
  EXPECT_EQ(DatabaseMessage([&] { table_.CreateBlobStream(table_.FieldByName("Id"), bmRead); }),
            "Field 'Id' is not a blob field");

  // An empty dataset has no record buffer: the stream stays closed.
  table_.First();
  while (!table_.IsEmpty()) table_.Delete();
  auto s = Stream(bmRead);
  char c = 0;
  EXPECT_EQ(s->Read(&c, 1), 0);
  EXPECT_EQ(s->Write("x", 1), 0);
  EXPECT_EQ(s->Size(), 0);
}

// A browsed row that another user deletes before its memo is read: the
// read is refused with "Record not found", naming the table (the message
// once came without the file name).
TEST_F(QdbBlobTest, ARowDeletedBeforeItsMemoIsReadNamesTheTable) {
  WriteNotes("kept");
  table_.First();
  ASSERT_EQ(table_.FieldByName("Id")->AsInteger(), 1);
  {
    TQdbTable other(nullptr);
    other.SetTableName(folder_.File("notes"));
    other.Open();
    other.First();
    other.Delete();
    other.Close();
  }
  const std::string message = DatabaseMessage([&] { Stream(bmRead); });
  EXPECT_NE(message.find("Record not found in data file " + folder_.File("notes")), std::string::npos) << message;
}

// Once the program reads memos, each row read comes with its memo: a row
// another user deletes after this cursor cached it is passed over in a
// scan (its turn goes to the next row, with that row's memo), where the
// memo read of a row gone meanwhile would otherwise fail.
TEST_F(QdbBlobTest, AScanReadingMemosPassesOverARowDeletedMeanwhile) {
  table_.AppendRecord({Variant(3)});
  for (int32_t id : {1, 2, 3}) {
    ASSERT_TRUE(table_.FindKey({Variant(id)}));
    WriteNotes("notes of " + std::to_string(id));
  }
  table_.First();
  ASSERT_EQ(ReadAll(*Stream(bmRead)), "notes of 1");
  {
    TQdbTable other(nullptr);
    other.SetTableName(folder_.File("notes"));
    other.Open();
    ASSERT_TRUE(other.FindKey({Variant(2)}));
    other.Delete();
    other.Close();
  }
  table_.Next();
  ASSERT_FALSE(table_.Eof());
  EXPECT_EQ(table_.FieldByName("Id")->AsInteger(), 3);
  EXPECT_EQ(ReadAll(*Stream(bmRead)), "notes of 3");
  table_.Next();
  EXPECT_TRUE(table_.Eof());
}
