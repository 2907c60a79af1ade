// The dataset contract, driven through a vector-backed dataset.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "memory_dataset.h"

namespace {

// Records what a control would be told.
class RecordingLink : public TDataLink {
 public:
  std::vector<std::string> log;

 protected:
  void ActiveChanged() override { log.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { log.push_back("changed"); }
  void DataSetScrolled(int distance) override { log.push_back("scrolled " + std::to_string(distance)); }
  void RecordChanged(TField* field) override { log.push_back(field ? "record " + field->FieldName() : "record"); }
  void EditingChanged() override { log.push_back(Editing() ? "editing" : "not editing"); }
  void LayoutChanged() override { log.push_back("layout"); }
  void UpdateData() override { log.push_back("update data"); }
};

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
    ds->Open();
    for (int i = 0; i < count; ++i) {
      ds->Append();
      ds->FieldByName("Name")->SetAsString(std::string(1, static_cast<char>('A' + i)));
      ds->FieldByName("Qty")->SetAsInteger(i + 1);
      ds->Post();
    }
    ds->First();
  }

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
  EXPECT_EQ(ds->MoveBy(10), 2);
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(Name(), "E");
  EXPECT_EQ(ds->MoveBy(-3), -3);
  EXPECT_EQ(Name(), "B");
  ds->Last();
  EXPECT_TRUE(ds->Eof());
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
  EXPECT_TRUE(ds->FieldByName("Name")->IsNull());
  EXPECT_EQ(ds->Bookmark(), "");
  EXPECT_THROW(ds->Delete(), EDatabaseError);
}

}  // namespace
