// Data-aware controls, the grid and the navigator over real table files:
// what the user types is in the table after it is closed and opened again,
// and the grid over a large table reads only the records it shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>

#include "engine/QdbTb.h"
#include "engine/data_file.h"
#include "engine/index_file.h"
#include "platform/ui/dbctrls.h"
#include "platform/ui/dbgrids.h"
#include "platform/ui/forms.h"
#include "ui_test_support.h"

namespace {

TFieldDescriptor Field(int number, const std::string& name, uint8_t type, uint8_t size = 0) {
  TFieldDescriptor f;
  f.SetFieldNumber(static_cast<int16_t>(number));
  f.SetFieldName(name);
  f.SetFieldType(type);
  f.SetDeclaredSize(size);
  return f;
}

TDataFile::TIndexDefinition PrimaryOn(uint16_t field) {
  TIndexDescriptor d;
  d.Unique = true;
  d.FieldCount = 1;
  d.FieldNumbers[0] = field;
  TDataFile::TIndexDefinition bytes{};
  d.Encode(bytes.data());
  return bytes;
}

// A table RecordNumber (integer, primary key), LastName (string 15), City
// (string 20) holding `count` records: n, "Name n", "City n % 7". The
// records go in with the table open exclusively, so the files are written
// once at the end.
void CreateContacts(const std::string& path, int count) {
  TQdbSessionLock lock(Session());
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  TDataFile::TTableDefinition def;
  def.Fields = {Field(1, "RecordNumber", fldInteger), Field(2, "LastName", fldString, 15),
                Field(3, "City", fldString, 20)};
  def.PrimaryIndex = PrimaryOn(1);
  file.CreateTable(def);
  file.OpenFile();
  std::vector<uint8_t> buffer(static_cast<size_t>(file.RecordBufferSize()));
  for (int32_t n = 1; n <= count; ++n) {
    file.InitRecordBuffer(buffer.data());
    std::string name = "Name " + std::to_string(n);
    std::string city = "City " + std::to_string(n % 7);
    file.SetField(1, buffer.data(), &n);
    file.SetField(2, buffer.data(), name.c_str());
    file.SetField(3, buffer.data(), city.c_str());
    file.InsertRecord(buffer.data(), true);
  }
  file.CloseFile();
}

// The table, counting the records the dataset reads from its cursor.
class TCountingTable : public TQdbTable {
 public:
  using TQdbTable::TQdbTable;
  ~TCountingTable() override { Close(); }
  long Reads = 0;

 protected:
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
    ++Reads;
    return TQdbTable::GetRecord(buffer, mode, doCheck);
  }
};

class DataFormTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApplication(); }
  void TearDown() override { Session().Close(); }

  // Opens `table` on the contacts file and shows a form with an edit for
  // LastName, a navigator and a grid over it.
  void ShowForm(TQdbTable& table) {
    table.SetTableName(Path());
    table.Open();
    source.SetDataSet(&table);
    form = std::make_unique<TForm>();
    edit = new TDBEdit(form.get(), "EditLastName");
    navigator = new TDBNavigator(form.get(), "DBNavigator1");
    grid = new TDBGrid(form.get(), "CbDBGridContacts");
    auto* layout = new QVBoxLayout(form.get());
    layout->addWidget(edit);
    layout->addWidget(navigator);
    layout->addWidget(grid);
    edit->SetDataSource(&source);
    edit->SetDataField("LastName");
    navigator->SetDataSource(&source);
    grid->SetDataSource(&source);
    form->resize(500, 400);
    form->show();
    QApplication::setActiveWindow(form.get());
    TestApplication().ProcessMessages();
  }
  std::string Path() const { return folder.File("contacts"); }

  TTempDir folder;
  TDataSource source{nullptr};
  std::unique_ptr<TForm> form;
  TDBEdit* edit = nullptr;
  TDBNavigator* navigator = nullptr;
  TDBGrid* grid = nullptr;
};

}  // namespace

TEST_F(DataFormTest, ChangesMadeInTheControlsAreInTheTableAfterReopening) {
  CreateContacts(Path(), 3);
  TQdbTable table(nullptr);
  ShowForm(table);
  EXPECT_EQ(edit->Text(), "Name 1");
  EXPECT_EQ(grid->CellText(2, 1), "Name 3");

  // The edit: type, then the navigator's Post.
  edit->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == edit; }));
  edit->end(false);
  TypeKey(edit, Qt::Key_X, "x");
  EXPECT_EQ(table.State(), dsEdit);
  navigator->Button(nbPost)->click();
  EXPECT_EQ(table.State(), dsBrowse);

  // The grid: the third record's city typed over, Enter posts.
  table.Last();
  grid->View()->setCurrentIndex(grid->View()->model()->index(grid->Row(), 2));
  grid->View()->setFocus();
  TypeKey(grid->View(), Qt::Key_R, "R");
  ASSERT_TRUE(grid->EditorMode());
  for (char c : std::string("ome")) TypeKey(grid->InplaceEditor(), Qt::Key_A + (c - 'a'), std::string(1, c).c_str());
  TypeKey(grid->InplaceEditor(), Qt::Key_Return);
  EXPECT_EQ(table.State(), dsBrowse);

  // A record inserted through the navigator and the grid.
  navigator->Button(nbInsert)->click();
  table.FieldByName("RecordNumber")->SetAsInteger(10);
  table.FieldByName("LastName")->SetAsString("Young");
  navigator->Button(nbPost)->click();

  form.reset();
  table.Close();
  table.Open();
  std::vector<std::string> rows;
  for (table.First(); !table.Eof(); table.Next())
    rows.push_back(table.FieldByName("LastName")->AsString() + "/" + table.FieldByName("City")->AsString());
  EXPECT_EQ(rows, (std::vector<std::string>{"Name 1x/City 1", "Name 2/City 2", "Name 3/Rome", "Young/"}));
}

TEST_F(DataFormTest, GridOverALargeTableReadsOnlyTheRecordsItShows) {
  const int count = 100000;
  CreateContacts(Path(), count);
  TCountingTable table(nullptr);
  ShowForm(table);
  int rows = grid->VisibleRowCount();
  ASSERT_GT(rows, 3);
  EXPECT_EQ(grid->CellText(0, 0), "1");
  EXPECT_EQ(grid->CellText(rows - 1, 1), "Name " + std::to_string(rows));
  ASSERT_EQ(grid->ScrollBar()->maximum(), count);
  table.Reads = 0;

  // The scroll bar dragged near the end.
  grid->ScrollBar()->setSliderPosition(count - 10);
  grid->ScrollBar()->triggerAction(QAbstractSlider::SliderMove);
  TestApplication().ProcessMessages();
  EXPECT_EQ(table.RecNo(), count - 10);
  int row = grid->Row();
  EXPECT_EQ(grid->CellText(row, 0), std::to_string(count - 10));
  EXPECT_EQ(grid->CellText(0, 1), "Name " + std::to_string(count - 10 - row));

  // Ctrl+End: the last records, the last one current at the bottom.
  grid->View()->setFocus();
  TypeKey(grid->View(), Qt::Key_End, "", Qt::ControlModifier);
  TestApplication().ProcessMessages();
  EXPECT_EQ(table.RecNo(), count);
  EXPECT_EQ(grid->Row(), rows - 1);
  for (int r = 0; r < rows; ++r)
    EXPECT_EQ(grid->CellText(r, 0), std::to_string(count - rows + 1 + r)) << "row " << r;
  EXPECT_EQ(grid->ScrollBar()->value(), count);

  // Back to the start with Ctrl+Home.
  TypeKey(grid->View(), Qt::Key_Home, "", Qt::ControlModifier);
  EXPECT_EQ(grid->CellText(0, 1), "Name 1");
  EXPECT_LT(table.Reads, 10L * rows) << "the grid read far more than its windows";
}
