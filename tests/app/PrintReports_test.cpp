// The calendar and contact book print dialogs over real tables, printed
// into PDF files and read back with poppler's tools: page sizes, page
// numbers, which rows print and in what order, and the font sizes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPageLayout>
#include <QPrinter>
#include <array>
#include <cstdlib>
#include <sstream>

#include "app/CalPrtFrm.h"
#include "app/ContPrtFrm.h"
#include "app/WmPrtFrm.h"
#include "controls/ui/qnRich.h"
#include "platform/core/datetime.h"
#include "platform/ui/printer.h"
#include "platform/ui/reports.h"
#include "ui_test_support.h"

namespace {

// Runs the real print forms and a report over small tables and judges the PDF that comes out. A
// test builds its tables with Create, fills them with Sql, scripts the dialog answers in a
// TTestPrompts, clicks a button on a form, and only then reads the file back through Text, Info
// and WordBox. The tests meet in the global Printer(): SetUp points it at out.pdf in the fixture's
// own folder and TearDown clears that path, so it does not carry over into the next test. A second
// print within one test goes to the same file and therefore has to answer the replace question.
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
  // The ASSERT leaves only this helper when the tool fails; the calling test records the failure
  // and runs on.
  void Create(const char* table) {
    ASSERT_EQ(std::system((qdb + " create " + data + " " + QN_TEST_SOURCE_DIR + "/app/schema/" + table +
                           ".schema >/dev/null").c_str()),
              0);
  }
  void Sql(const std::string& sql) {
    // The statements travel inside double quotes through the shell, so they must hold no double
    // quote, dollar sign, backtick or backslash. Single quotes pass unchanged, which the SQL
    // literals and the doubled quote in 'Bob''s' rely on.
    ASSERT_EQ(std::system((qdb + " sql " + data + " -e \"" + sql + "\" >/dev/null").c_str()), 0);
  }
  // The tool's errors are dropped, so a PDF that was not written reads as empty text. A check that
  // a word is absent would pass on that, so keep one beside it for a word that must be there.
  std::string Text() { return RunCommand("pdftotext -layout '" + pdf + "' - 2>/dev/null"); }
  std::string Info() { return RunCommand("pdfinfo '" + pdf + "' 2>/dev/null"); }
  void KeepPng(const char* name) {
    QDir().mkpath(QN_TEST_BINARY_DIR "/png");
    // A picture of the first page to look at; no check reads it. pdftoppm adds the page number and
    // .png to the name.
    RunCommand("pdftoppm -png -r 60 -f 1 -l 1 '" + pdf + "' '" QN_TEST_BINARY_DIR "/png/" + name + "'");
  }
  // The box (xMin, yMin, xMax, yMax in points) of the first word equal to
  // `word` in pdftotext's boxes; all zero when it is not there.
  std::array<double, 4> WordBox(const std::string& word) {
    std::istringstream in(RunCommand("pdftotext -bbox '" + pdf + "' - 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
      // The closing bracket before and the end tag after make this a whole-word match: "Meeting1"
      // does not stop at "Meeting10".
      if (line.find(">" + word + "</word>") == std::string::npos) continue;
      auto get = [&](const char* key) {
        auto k = line.find(std::string(key) + "=\"");
        // Skips the key, the equals sign and the opening quote, six characters for xMin, and atof
        // stops by itself at the closing quote.
        return std::atof(line.c_str() + k + std::strlen(key) + 2);
      };
      return {get("xMin"), get("yMin"), get("xMax"), get("yMax")};
    }
    return {0, 0, 0, 0};
  }
  // The box spans the font's line height, not the letters' ink, hence the factor 1.15 in the
  // callers: 10 point text is expected at 11.5. A word that is missing has height 0 and falls
  // outside their tolerance.
  double WordHeight(const std::string& word) {
    std::array<double, 4> box = WordBox(word);
    return box[3] - box[1];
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
  // Two appointments a day for June; the range printed first, the 3rd to the 27th, holds 25 days
  // and so 50 of the 60, enough to need a second page.
  for (int d = 1; d <= 30; ++d)
    sql += "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('6/" + std::to_string(d) +
           "/2024', '14:30:00', 'Meeting" + std::to_string(d) + "');"
           "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('6/" + std::to_string(d) +
           "/2024', '09:00:00', 'Call" + std::to_string(d) + "');";
  // Zebra goes in before Alpha so that record order and alphabetical order differ.
  sql += "INSERT INTO caltasks (Task) VALUES ('Zebra task');INSERT INTO caltasks (Task) VALUES ('Alpha task');";
  Sql(sql);
  {
    TTestPrompts prompts;
    prompts.AnswerPrint(true);
    TCalPrtForm form(nullptr, dir.Path() + "/");
    CalPrtForm = &form;
    int year = 0, month = 0, day = 0;
    DecodeDate(Date(), year, month, day);
    // Has to come before the SetDate calls, as it checks the end date the form proposes by itself.
    EXPECT_EQ(form.EndDate->Date(), EncodeDate(year, 12, 31)) << "today's year can be printed";
    form.BegDate->SetDate(EncodeDate(2024, 6, 3));
    form.EndDate->SetDate(EncodeDate(2024, 6, 27));
    form.BtnPrintClick(form.BtnPrint);
  }
  std::string info = Info();
  // Letter, 8.5 by 11 inches at 72 points an inch; the small paper further down, 396 x 612, is 5.5
  // by 8.5 inches.
  EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
  // The newline ends the number, so that a count such as 12 is not taken for 1.
  EXPECT_EQ(info.find("Pages:          1\n"), std::string::npos) << "more than one page: " << info;
  std::string text = Text();
  EXPECT_NE(text.find("Page 1"), std::string::npos);
  EXPECT_NE(text.find("Page 2"), std::string::npos);
  // The blank after the number matters here and for "Meeting2 " below: without it Meeting30 would
  // pass for the 3rd, and Meeting20 to Meeting27, which do print, would pass for the 2nd.
  EXPECT_NE(text.find("Meeting3 "), std::string::npos) << "the start date";
  EXPECT_NE(text.find("Meeting27"), std::string::npos) << "the end date";
  EXPECT_EQ(text.find("Meeting2 "), std::string::npos) << "a day before";
  EXPECT_EQ(text.find("Meeting28"), std::string::npos) << "a day after";
  EXPECT_NE(text.find("02:30 PM"), std::string::npos);
  EXPECT_LT(text.find("Zebra task"), text.find("Alpha task")) << "tasks in record order";
  EXPECT_NEAR(WordHeight("Zebra"), 10 * 1.15, 2.5) << "10 point text";
  KeepPng("calendar_letter");

  {
    TTestPrompts prompts;
    prompts.AnswerPrint(true);
    // The first print left out.pdf behind, so accepting the print dialog now leads to the replace
    // question.
    prompts.Answer(mrYes, "already exists");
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
  // The search minds case, so it looks for the rows' "Zebra task" and "Alpha task".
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
    // The answers follow the two clicks below: the first, with no category checked, meets the
    // message, and the second gets as far as the print dialog and writes the PDF.
    prompts.Answer(mrOk, "Must Check at least one Category").AnswerPrint(true);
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
  // Both names are asserted before the order is compared because npos is the largest size_t: with
  // Bob known to be found, a missing note of Ann fails the check that it stands before him.
  ASSERT_NE(ann, std::string::npos) << text;
  ASSERT_NE(bob, std::string::npos);
  EXPECT_LT(ann, annNote);
  EXPECT_LT(annNote, bob);
  EXPECT_LT(bob, bobNote);
  EXPECT_EQ(text.find("Clark"), std::string::npos);
  EXPECT_EQ(text.find("Note of Cid"), std::string::npos);
  KeepPng("contacts_letter");
}

TEST_F(PrintTest, WebMarkListPrintsTheCheckedCategoriesAndRestoresTheScratchEditor) {
  Create("webmarks");
  // Five rows in four categories. Bakery is stored before Anvil, so name order shows, and ToolsX
  // is there because a filter reading Tools* as a pattern would pick it up too.
  Sql("INSERT INTO webmarks (Category, Name, URL, Notes) VALUES ('Bob''s', 'Bakery', 'www.bake.example', 'bread');"
      "INSERT INTO webmarks (Category, Name, URL, Notes) VALUES ('', 'Loose', 'www.loose.example', '');"
      "INSERT INTO webmarks (Category, Name, URL, Notes) VALUES ('Tools*', 'Hammer', 'www.hammer.example', '');"
      "INSERT INTO webmarks (Category, Name, URL, Notes) VALUES ('ToolsX', 'Saw', 'www.saw.example', 'sharp');"
      "INSERT INTO webmarks (Category, Name, URL, Notes) VALUES ('Bob''s', 'Anvil', 'www.anvil.example', '');");
  // One editor is lent to each form in this test, so whatever a print leaves behind in it would
  // reach the next one.
  TqnRichEdit scratch(nullptr, "RichEditLoad");
  const QPageLayout before = Printer().QtPrinter()->pageLayout();
  {
    TTestPrompts prompts;
    prompts.AnswerPrint(true);
    TWmPrtForm form(nullptr, dir.Path() + "/", scratch);
    ASSERT_EQ(form.CkLstBxCats->count(), 4) << "Bob's, the empty category, Tools*, ToolsX";
    EXPECT_FALSE(form.CkLstBxCats->isEnabled());
    form.BtnOKClick(form.BtnOK);
  }
  // On Letter as the other reports, and the printer's own paper again.
  EXPECT_NE(Info().find("612 x 792 pts"), std::string::npos) << Info();
  EXPECT_TRUE(Printer().QtPrinter()->pageLayout().isEquivalentTo(before));
  std::string text = Text();
  EXPECT_NE(text.find("Webmarks List"), std::string::npos) << text;
  EXPECT_LT(text.find("Anvil"), text.find("Bakery")) << "name order";
  for (const char* name : {"Bakery", "Loose", "Hammer", "Saw", "www.saw.example", "sharp"})
    EXPECT_NE(text.find(name), std::string::npos) << name;
  EXPECT_NEAR(WordHeight("Anvil"), 10 * 1.15, 2.5) << "10 point text";
  // One inch of margin, the name, then the address at the next tab stop
  // past the name (100 points) on the same line.
  const std::array<double, 4> name = WordBox("Anvil"), url = WordBox("www.anvil.example");
  EXPECT_NEAR(WordBox("Quillion")[0], 72, 1.5);
  EXPECT_NEAR(url[1], name[1], 1) << "the tab keeps the line";
  EXPECT_GT(url[0], 72 + 100);
  EXPECT_LT(url[0], 72 + 100 + 40);
  // At rest the editor has no margins and an 8 point font, unlike the page just printed with its
  // inch of margin and 10 point text.
  EXPECT_EQ(scratch.Margins().Left(), 0);
  EXPECT_EQ(scratch.Margins().Bottom(), 0);
  EXPECT_EQ(scratch.Font().Name(), "Times New Roman");
  EXPECT_EQ(scratch.Font().Size(), 8);
  KeepPng("webmarks_all");

  // The dialog offers the same file again: it is kept unless the user
  // agrees to replace it (No brings the dialog back, Cancel there prints
  // nothing).
  const std::string first = Text();
  {
    TTestPrompts prompts;
    prompts.AnswerPrint(true);
    prompts.Answer(mrNo, "The file " + pdf + " already exists.\r\nDo you want to replace it?");
    prompts.AnswerPrint(false);
    TWmPrtForm form(nullptr, dir.Path() + "/", scratch);
    form.CkBxAllCats->setChecked(false);
    form.BtnOKClick(form.BtnOK);
    EXPECT_NE(form.ModalResult(), mrOk);
    // Index 0 is the print dialog accepted first, so the replace question is the second prompt
    // shown.
    EXPECT_EQ(prompts.Shown()[1].Type, mtConfirmation);
    EXPECT_EQ(prompts.Shown()[1].Buttons, mbYesNo);
  }
  // The same text as before shows that neither No nor the Cancel after it touched the file.
  EXPECT_EQ(Text(), first);
  {
    TTestPrompts prompts;
    prompts.AnswerPrint(true);
    prompts.Answer(mrYes, "already exists");
    TWmPrtForm form(nullptr, dir.Path() + "/", scratch);
    form.CkBxAllCats->setChecked(false);
    EXPECT_TRUE(form.CkLstBxCats->isEnabled());
    for (int n = 0; n < form.CkLstBxCats->count(); ++n) {
      const QString entry = form.CkLstBxCats->item(n)->text();
      // Entries are picked by their text, not their place in the list; each carries two leading
      // blanks, so the empty category is the two blanks alone.
      if (entry == "  Bob's" || entry == "  " || entry == "  Tools*")
        form.CkLstBxCats->item(n)->setCheckState(Qt::Checked);
    }
    form.BtnOKClick(form.BtnOK);
    EXPECT_EQ(form.ModalResult(), mrOk);
  }
  text = Text();
  for (const char* name : {"Anvil", "Bakery", "Loose", "Hammer"})
    EXPECT_NE(text.find(name), std::string::npos) << name << " of a checked category";
  EXPECT_EQ(text.find("Saw"), std::string::npos) << "a category ending in * matches only itself";
  EXPECT_EQ(scratch.Margins().Top(), 0);

  // A printer that cannot be opened: its error goes on, and the scratch
  // editor is back at rest all the same.
  Printer().SetOutputFile(dir.File("no-such-folder/out.pdf"));
  {
    TTestPrompts prompts;
    prompts.AnswerPrint(true);
    TWmPrtForm form(nullptr, dir.Path() + "/", scratch);
    // The error passes out through the click handler, so the checks after this block see an editor
    // that was put back while the exception was on its way.
    EXPECT_THROW(form.BtnOKClick(form.BtnOK), EPrinter);
    EXPECT_NE(form.ModalResult(), mrOk) << "the dialog stays open";
  }
  EXPECT_EQ(scratch.Margins().Left(), 0);
  EXPECT_EQ(scratch.Margins().Right(), 0);
  EXPECT_EQ(scratch.Font().Name(), "Times New Roman");
  EXPECT_EQ(scratch.Font().Size(), 8);
}

TEST_F(PrintTest, ALongReportShowsItsProgressAndLeavesThePrinterPaperAlone) {
  Create("caltasks");
  std::string sql;
  for (int n = 1; n <= 60; ++n) sql += "INSERT INTO caltasks (Task) VALUES ('Task " + std::to_string(n) + "');";
  Sql(sql);
  TQdbTable tasks(nullptr);
  tasks.SetTableName(dir.Path() + "/Data\\caltasks");
  tasks.Open();
  TQuickRep report;
  // Millimetres: 139.7 / 25.4 * 72 is 396 points and 215.9 / 25.4 * 72 is 612, the size pdfinfo
  // must report below.
  report.SetCustomPaper(139.7, 215.9);
  report.ShowProgress = true;
  report.Detail(12, &tasks).Add(qikDBText, 0, 0, 80, {}, tasks.FieldByName("Task"));
  std::vector<std::string> shown;
  QDir().mkpath(QN_TEST_BINARY_DIR "/png");
  // Looks for the progress window among the visible top-level widgets by its object name and notes
  // its label at each call; the count is later held against the number of pages, so one call a
  // page is expected. The second call also saves a picture.
  report.OnProgress = [&](int) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "QRProgress" && w->isVisible()) {
        shown.push_back(w->findChild<QLabel*>("QRProgressLabel")->text().toStdString());
        if (shown.size() == 2) w->grab().save(QN_TEST_BINARY_DIR "/png/report_progress.png");
      }
  };
  const QPageLayout before = Printer().QtPrinter()->pageLayout();
  const bool fullPage = Printer().QtPrinter()->fullPage();
  report.Print(Printer(), "Tasks");
  // These two are asserts because front() and back() below need a list that is not empty.
  ASSERT_GE(report.PageCount(), 3);
  ASSERT_EQ(shown.size(), static_cast<size_t>(report.PageCount()));
  EXPECT_EQ(shown.front(), "Printing page 1");
  EXPECT_EQ(shown.back(), "Printing page " + std::to_string(report.PageCount()));
  // The window may still exist after the run; it only must not be visible.
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(w->objectName() == "QRProgress" && w->isVisible()) << "the window closes with the run";
  EXPECT_NE(Info().find("396 x 612 pts"), std::string::npos);
  EXPECT_TRUE(Printer().QtPrinter()->pageLayout().isEquivalentTo(before)) << "the printer's own paper again";
  EXPECT_EQ(Printer().QtPrinter()->fullPage(), fullPage);
}
