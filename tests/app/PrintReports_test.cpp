// The calendar and contact book print dialogs over real tables, printed
// into PDF files and read back with poppler's tools: page sizes, page
// numbers, which rows print and in what order, and the font sizes.
#include <gtest/gtest.h>

#include <QDir>
#include <cstdlib>
#include <sstream>

#include "app/CalPrtFrm.h"
#include "app/ContPrtFrm.h"
#include "platform/core/datetime.h"
#include "platform/ui/printer.h"
#include "ui_test_support.h"

namespace {

class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    data = dir.File("Data");
    QDir().mkpath(QString::fromStdString(data));
    pdf = dir.File("out.pdf");
    Printer().SetOutputFile(pdf);
  }
  void TearDown() override { Printer().SetOutputFile(""); }
  void Create(const char* table) {
    ASSERT_EQ(std::system((qdb + " create " + data + " " + QN_TEST_SOURCE_DIR + "/app/schema/" + table +
                           ".schema >/dev/null").c_str()),
              0);
  }
  void Sql(const std::string& sql) {
    ASSERT_EQ(std::system((qdb + " sql " + data + " -e \"" + sql + "\" >/dev/null").c_str()), 0);
  }
  std::string Text() { return RunCommand("pdftotext -layout '" + pdf + "' - 2>/dev/null"); }
  std::string Info() { return RunCommand("pdfinfo '" + pdf + "' 2>/dev/null"); }
  void KeepPng(const char* name) {
    QDir().mkpath(QN_TEST_BINARY_DIR "/png");
    RunCommand("pdftoppm -png -r 60 -f 1 -l 1 '" + pdf + "' '" QN_TEST_BINARY_DIR "/png/" + name + "'");
  }
  // The height of the first word equal to `word` in pdftotext's boxes.
  double WordHeight(const std::string& word) {
    std::istringstream in(RunCommand("pdftotext -bbox '" + pdf + "' - 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(">" + word + "</word>") == std::string::npos) continue;
      auto get = [&](const char* key) {
        auto k = line.find(std::string(key) + "=\"");
        return std::atof(line.c_str() + k + std::strlen(key) + 2);
      };
      return get("yMax") - get("yMin");
    }
    return 0;
  }

  const std::string qdb = QN_TEST_BINARY_DIR "/engine/tools/qdb";
  TTempDir dir;
  std::string data, pdf;
};

}  // namespace

TEST_F(PrintTest, CalendarPrintsTheRangeAndTheTasks) {
  Create("calappts");
  Create("caltasks");
  std::string sql;
  for (int d = 1; d <= 30; ++d)
    sql += "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('6/" + std::to_string(d) +
           "/2024', '14:30:00', 'Meeting" + std::to_string(d) + "');"
           "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('6/" + std::to_string(d) +
           "/2024', '09:00:00', 'Call" + std::to_string(d) + "');";
  sql += "INSERT INTO caltasks (Task) VALUES ('Zebra task');INSERT INTO caltasks (Task) VALUES ('Alpha task');";
  Sql(sql);
  {
    TCalPrtForm form(nullptr, dir.Path() + "/");
    CalPrtForm = &form;
    int year = 0, month = 0, day = 0;
    DecodeDate(Date(), year, month, day);
    EXPECT_EQ(form.EndDate->Date(), EncodeDate(year, 12, 31)) << "today's year can be printed";
    form.BegDate->SetDate(EncodeDate(2024, 6, 3));
    form.EndDate->SetDate(EncodeDate(2024, 6, 27));
    form.BtnPrintClick(form.BtnPrint);
  }
  std::string info = Info();
  EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
  EXPECT_EQ(info.find("Pages:          1\n"), std::string::npos) << "more than one page: " << info;
  std::string text = Text();
  EXPECT_NE(text.find("Page 1"), std::string::npos);
  EXPECT_NE(text.find("Page 2"), std::string::npos);
  EXPECT_NE(text.find("Meeting3 "), std::string::npos) << "the start date";
  EXPECT_NE(text.find("Meeting27"), std::string::npos) << "the end date";
  EXPECT_EQ(text.find("Meeting2 "), std::string::npos) << "a day before";
  EXPECT_EQ(text.find("Meeting28"), std::string::npos) << "a day after";
  EXPECT_NE(text.find("02:30 PM"), std::string::npos);
  EXPECT_LT(text.find("Zebra task"), text.find("Alpha task")) << "tasks in record order";
  EXPECT_NEAR(WordHeight("Zebra"), 10 * 1.15, 2.5) << "10 point text";
  KeepPng("calendar_letter");

  {
    TCalPrtForm form(nullptr, dir.Path() + "/");
    CalPrtForm = &form;
    form.BegDate->SetDate(EncodeDate(2024, 6, 1));
    form.EndDate->SetDate(EncodeDate(2024, 6, 2));
    form.CkBxTasks->setChecked(false);
    form.RbSmall->setChecked(true);
    form.BtnPrintClick(form.BtnPrint);
  }
  EXPECT_NE(Info().find("396 x 612 pts"), std::string::npos);
  text = Text();
  EXPECT_EQ(text.find("task"), std::string::npos) << "no tasks when not included";
  EXPECT_NE(text.find("Meeting1"), std::string::npos);
  EXPECT_NEAR(WordHeight("Meeting1"), 8 * 1.15, 2) << "8 point text";
  KeepPng("calendar_small");
}

TEST_F(PrintTest, ContactBookPrintsTheCheckedCategoriesWithTheirNotes) {
  Create("contacts");
  Create("cbnotes");
  Sql("INSERT INTO contacts (RecordNumber, LastName, FirstName, Category) VALUES (1, 'Adams', 'Ann', 'A');"
      "INSERT INTO contacts (RecordNumber, LastName, FirstName, Category) VALUES (2, 'Baker', 'Bob', 'B');"
      "INSERT INTO contacts (RecordNumber, LastName, FirstName, Category) VALUES (3, 'Clark', 'Cid', 'C');"
      "INSERT INTO cbnotes (RecordNumber, NoteDate, Notes) VALUES (1, '1/2/2024', 'Note of Ann');"
      "INSERT INTO cbnotes (RecordNumber, NoteDate, Notes) VALUES (2, '1/3/2024', 'Note of Bob');"
      "INSERT INTO cbnotes (RecordNumber, NoteDate, Notes) VALUES (3, '1/4/2024', 'Note of Cid');");
  {
    TTestPrompts prompts;
    prompts.Answer(mrOk, "Must Check at least one Category");
    TContPrtForm form(nullptr, dir.Path() + "/");
    ContPrtForm = &form;
    ASSERT_EQ(form.CkLstBxCats->count(), 3);
    EXPECT_FALSE(form.CkLstBxCats->isEnabled());
    form.CkBxAllCats->setChecked(false);
    EXPECT_TRUE(form.CkLstBxCats->isEnabled());
    form.BtnPreviewClick(form.BtnPreview);
    EXPECT_EQ(form.ModalResult(), mrNone) << "the dialog stays open";
    form.CkLstBxCats->item(0)->setCheckState(Qt::Checked);  // "  A"
    form.CkLstBxCats->item(1)->setCheckState(Qt::Checked);  // "  B"
    form.BtnPreviewClick(form.BtnPreview);
  }
  EXPECT_NE(Info().find("612 x 792 pts"), std::string::npos);
  std::string text = Text();
  size_t ann = text.find("Ann Adams"), annNote = text.find("Note of Ann");
  size_t bob = text.find("Bob Baker"), bobNote = text.find("Note of Bob");
  ASSERT_NE(ann, std::string::npos) << text;
  ASSERT_NE(bob, std::string::npos);
  EXPECT_LT(ann, annNote);
  EXPECT_LT(annNote, bob);
  EXPECT_LT(bob, bobNote);
  EXPECT_EQ(text.find("Clark"), std::string::npos);
  EXPECT_EQ(text.find("Note of Cid"), std::string::npos);
  KeepPng("contacts_letter");
}
