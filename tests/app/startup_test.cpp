// Start-up and shutdown of the shell over real tables in a temporary
// program folder: folders, table order, lists, proxies, crash recovery,
// window state, the backup tick, the appointment filter and the tray menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/SetupLines.h"
#include "app_harness.h"
#include "platform/core/datetime.h"
#include "platform/core/paths.h"
#include "platform/ui/qt_text.h"

namespace fs = std::filesystem;

namespace {

// Runs the shell's start-up and shutdown inside the test process and checks the results in the
// widgets, the tables and the files on disk. Most tests fill a TProgramFolder with files, rows or
// a settings record, then construct TQuillion, which brings up the main window and the data module
// over that folder. Seeding has to come before TQuillion, because start-up reads the folder once.
// Answers for message boxes are queued in TTestPrompts ahead of the call that asks. The folder is
// declared first, so it outlives the shell that uses it.
void WriteFile(const std::string& path, const std::string& text) {
  // Binary mode keeps \r\n and zero bytes as given. The temporary stream closes at the end of this
  // statement, so the bytes are in the file before the caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
  // comparison in the caller.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Answers bare names, sorted because a directory iterator promises no order. It throws when the
// folder itself does not exist.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(StartupTest, FoldersTablesListsAndProxies) {
  TProgramFolder folder;
  // Two proxies go in with \r\n endings; the combo box must show two entries, with no line-ending
  // characters in the current one.
  WriteFile(folder.File("proxies.txt"), "http://proxy.one/?u=\r\nhttp://proxy.two/\r\n");
  folder.Sql("INSERT INTO refdocs (RecordName) VALUES ('Manual')");
  TTestPrompts prompts;
  TQuillion q;
  for (const char* name : {"Backup", "Docs", "Fax-Recv", "Fax-Sent", "Mail", "SigFiles"})
    EXPECT_TRUE(fs::is_directory(folder.File(name))) << name;
  EXPECT_FALSE(fs::exists(folder.File("Dict")));

  // Collects the tables in the order the data module holds them, with folders stripped from the
  // names, so the comparison covers both the set of tables and its order.
  std::vector<std::string> order;
  for (TQdbTable* t : q.Data()->Tables()) {
    EXPECT_TRUE(t->Active()) << t->Name();
    order.push_back(ExtractFileName(t->TableName()));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"cbnotes", "caltasks", "contacts", "mailaccts", "mailcats",
                                              "email", "webmarks", "refdocs", "calappts"}));
  // Both search queries wait for their first search: opened at start, the
  // appointments' one would read the whole calendar.
  EXPECT_FALSE(q.Data()->ClQuery->Active());
  EXPECT_EQ(q.Data()->ClQuery->ParamByName("searchstring")->AsString(), "%");
  EXPECT_FALSE(q.Data()->WmQuery->Active());

  TMnForm* m = q.Main();
  int y, mo, d;
  DecodeDate(::Date(), y, mo, d);
  EXPECT_EQ(m->CmBxContSort->currentIndex(), 0);
  // Combo indexes start at 0 and months at 1, so March (3) is index 2.
  EXPECT_EQ(m->ClComboBoxMonth->currentIndex(), mo - 1);
  // The list starts at 1998, so the year 2024 would be index 26. It ends ten years after the
  // current year, and both checks take the year from today's date so that they hold in any year.
  EXPECT_EQ(m->ClComboBoxYear->currentIndex(), y - 1998);
  EXPECT_EQ(m->ClComboBoxYear->itemText(m->ClComboBoxYear->count() - 1), QString::number(y + 10));
  EXPECT_EQ(m->WmComboBoxSort->currentIndex(), 2);
  // ASSERT stops the test here on a wrong count, before the entries themselves are read.
  ASSERT_EQ(m->CmBxProxy->count(), 2);
  EXPECT_EQ(m->CmBxProxy->currentText(), "http://proxy.one/?u=");
  EXPECT_EQ(m->MnPageControl->PageCount(), 7);
  EXPECT_EQ(m->MnPageControl->ActivePageIndex(), 0);
  EXPECT_EQ(m->DocumentCount(), 1);
  EXPECT_EQ(m->DocumentCaption(0), "[Untitled]");
  EXPECT_EQ(m->MnComboBoxLang->currentIndex(), 1);
  EXPECT_EQ(m->RichEdit->Font().Name(), "Times New Roman");

  // Reference documents without the settings record; the filter is back.
  ASSERT_EQ(m->RfCmBxDocs->count(), 1);
  EXPECT_EQ(m->RfCmBxDocs->itemText(0), "Manual");
  // Filling the list must skip the settings record, yet the table has to be left with the filter
  // that selects just that record.
  EXPECT_EQ(q.Data()->RefDocTbl->Filter(), "RecordName = 'SetupRecord'");
  // The four folders with their pictures, InBox selected.
  ASSERT_EQ(m->MlTreeView->NodeCount(), 4);
  const std::pair<const char*, int> folders[] = {{"InBox", 6}, {"OutBox", 6}, {"Sent", 8}, {"Trash", 2}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m->MlTreeView->Nodes(i)->Text(), folders[i].first);
    EXPECT_EQ(m->MlTreeView->Nodes(i)->ImageIndex, folders[i].second);
    // The picture of a selected folder is the one after its normal picture: 6 gives 7 for InBox, 2
    // gives 3 for Trash.
    EXPECT_EQ(m->MlTreeView->Nodes(i)->SelectedIndex, folders[i].second + 1);
  }
  EXPECT_EQ(m->MlTreeView->Selected()->Text(), "InBox");
  EXPECT_EQ(m->MlLblEmailsNum->text(), "0");
  EXPECT_TRUE(q.Data()->EmailTbl->Filtered());
  // Glyphs are shared, not drawn again.
  EXPECT_EQ(m->CbBtnPrint->Glyph().cacheKey(), m->WpBtnFilePrint->Glyph().cacheKey());
  // Qt gives equal cache keys to copies of one picture, while two pictures drawn alike have
  // different keys. Equal keys therefore prove sharing, not mere likeness.
  EXPECT_EQ(m->WmBtnSearch->Glyph().cacheKey(), m->ClBtnSearch->Glyph().cacheKey());
}

TEST(StartupTest, MissingDataEndsWithTheMessage) {
  TestApplication();
  TTempDir temp;
  // No TProgramFolder here: the program folder is pointed at an empty temporary one, which has no
  // Data in it.
  AppDir = temp.Path() + "/";
  TTestPrompts prompts;
  // Queued before the form is built, because the message comes up while the constructor runs.
  prompts.Answer(mrOk, "Data files are missing!");
  TMnForm form;
  EXPECT_TRUE(form.DataMissing());
  // Start-up must stop before it creates its folders, so the empty folder stays without a Backup.
  EXPECT_FALSE(fs::exists(temp.File("Backup")));
}

TEST(StartupTest, ATableThatCannotOpenRaises) {
  TProgramFolder folder;
  // One table file is taken away while the rest of Data stays, so the failure comes from opening
  // that table and not from the check for missing data.
  fs::remove(folder.File("Data/webmarks.DAT"));
  TTestPrompts prompts;
  TMnForm form;
  EXPECT_THROW(TDataMod data(nullptr), std::exception);
}

TEST(StartupTest, CrashRecoveryReopensBackupsAfterB) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> texts;  // the documents in tab order
  };
  // The last text in each row is the empty new document that follows the reopened ones, so two
  // backups give three tabs and none gives one. A0001 sorts before B and is skipped; lower-case
  // bk000009 is accepted. The binary case passes its length, 8, because a string built from the
  // bare literal would end at the zero byte.
  const Case cases[] = {
      {{}, {""}},
      {{{"BK000001", "first"}, {"BK000002", "second"}}, {"first", "second", ""}},
      {{{"A0001", "skipped"}, {"bk000009", "lower case"}}, {"lower case", ""}},
      {{{"BK000003", std::string("bin\0ary\x01", 8)}}, {std::string("bin") + " ", ""}},
      {{{"BK000004", "{\\rtf1\\ansi {\\b bold} text}"}}, {"bold text", ""}},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so backups of one case are not reopened in the next.
    TProgramFolder folder;
    fs::create_directories(folder.File("Backup"));
    for (const auto& f : c.files) WriteFile(folder.File("Backup/" + f.first), f.second);
    TTestPrompts prompts;
    TQuillion q;
    TMnForm* m = q.Main();
    ASSERT_EQ(m->DocumentCount(), static_cast<int>(c.texts.size()));
    // Writing i + 1 < size leaves out the last, empty document without subtracting from an
    // unsigned size. With one document the loop does not run.
    for (size_t i = 0; i + 1 < c.texts.size(); ++i) {
      // For the binary backup just the start of the text is compared, since the bytes after "bin"
      // are not plain characters.
      if (c.texts[i].find("bin") == 0)
        EXPECT_TRUE(m->DocumentEditor(static_cast<int>(i))->toPlainText().startsWith("bin"));
      else
        EXPECT_EQ(FromQString(m->DocumentEditor(static_cast<int>(i))->toPlainText()), c.texts[i]);
    }
    EXPECT_EQ(m->PageControl1->ActivePageIndex(), m->DocumentCount() - 1);
    EXPECT_TRUE(m->RichEdit->toPlainText().isEmpty());
    // Closing asks for each reopened (changed) document; No discards it.
    for (size_t i = 0; i + 1 < c.texts.size(); ++i) prompts.Answer(mrNo, "has been changed.");
    EXPECT_TRUE(q.CloseMain());
  }
}

TEST(StartupTest, WindowStateFromTheSettings) {
  struct Case {
    const char* state;
    const char* top;
    const char* left;
    size_t lines;
    bool maximized, minimized;
  };
  // Only "Norm" with a numeric place in a full record restores a position. An empty state, a top
  // of "x", or a record of 40 lines, which ends before index 47, all come up maximized.
  const Case cases[] = {
      {"Norm", "100", "50", 150, false, false}, {"Min", "", "", 150, false, true},
      {"Max", "", "", 150, true, false},        {"", "", "", 150, true, false},
      {"Norm", "x", "50", 150, true, false},    {"Norm", "100", "50", 40, true, false},
  };
  for (const Case& c : cases) {
    TProgramFolder folder;
    std::vector<std::string> lines = SeedSettings();
    lines[47] = c.state;
    lines[48] = c.top;
    lines[49] = c.left;
    // Cut after the three values are set, since indexes 47 to 49 must exist for the assignments.
    lines.resize(c.lines);
    folder.SetSettings(lines);
    TTestPrompts prompts;
    TQuillion q;
    // Minimizing may reach the window through later events, so that case waits for it; for the
    // others the condition is true from the start.
    PumpUntil([&] { return !c.minimized || q.Main()->isMinimized(); }, 50);
    EXPECT_EQ(q.Main()->WindowState() == wsMaximized, c.maximized) << c.state << " " << c.lines;
    EXPECT_EQ(q.Main()->isMinimized(), c.minimized) << c.state;
    if (!c.maximized && !c.minimized) {
      EXPECT_EQ(q.Main()->y(), 100);
      EXPECT_EQ(q.Main()->x(), 50);
    }
  }
}

TEST(StartupTest, ClosingSavesStateEmptiesBackupAndKeepsProxies) {
  TProgramFolder folder;
  TTestPrompts prompts;
  {
    // The inner block destroys the shell before the files and settings are read back, so the
    // checks see what shutdown left behind.
    TQuillion q;
    q.Main()->CmBxProxy->Items().Add("http://added.example/");
    // Written after start-up, so these files are not reopened as documents and closing asks
    // nothing about them. The name other.txt shows that emptying the folder is not limited to BK
    // names.
    WriteFile(folder.File("Backup/BK000001"), "old");
    WriteFile(folder.File("Backup/other.txt"), "old");
    EXPECT_TRUE(q.CloseMain());
  }
  EXPECT_TRUE(Listing(folder.File("Backup")).empty());
  EXPECT_EQ(ReadFile(folder.File("proxies.txt")), "http://added.example/\r\n");
  std::vector<std::string> stored = folder.StoredSettings();
  ASSERT_EQ(stored.size(), 150u);
  EXPECT_EQ(stored[47], "Max");

  // A normal window stores its place; a 40-line record takes no state.
  {
    TQuillion q;
    q.Main()->SetWindowState(wsNormal);
    q.Main()->move(30, 20);
    // Waits for the move to take effect before closing, as the stored place comes from the window.
    // move() takes x then y, while the record holds top then left: 20 at index 48, 30 at 49.
    PumpUntil([&] { return q.Main()->x() == 30; }, 20);
    EXPECT_TRUE(q.CloseMain());
  }
  stored = folder.StoredSettings();
  EXPECT_EQ(stored[47], "Norm");
  EXPECT_EQ(stored[48], "20");
  EXPECT_EQ(stored[49], "30");
  std::vector<std::string> shortRecord = SeedSettings();
  // Forty lines have no index 47 to 49; closing must leave the record at that length and not
  // extend it.
  shortRecord.resize(40);
  folder.SetSettings(shortRecord);
  {
    TQuillion q;
    EXPECT_TRUE(q.CloseMain());
  }
  EXPECT_EQ(folder.StoredSettings().size(), 40u);
}

TEST(StartupTest, CancelOnASaveQuestionKeepsTheWindow) {
  TProgramFolder folder;
  TTestPrompts prompts;
  TQuillion q;
  TMnForm* m = q.Main();
  m->RichEdit->setPlainText("kept");
  // Qt clears the modified flag when the whole text is set, so the flag has to be raised after
  // setPlainText.
  m->RichEdit->SetModified(true);
  m->WpBtnFileNewClick(nullptr);
  // RichEdit now stands for the new document's editor, so this text goes to document 1 and "kept"
  // stays in document 0.
  m->RichEdit->setPlainText("second");
  m->RichEdit->SetModified(true);
  // A cancelled close must also leave the backups in place, as the documents are still open and
  // unsaved.
  WriteFile(folder.File("Backup/BK000001"), "backup");
  // No for the first document, Cancel at the second: every question comes
  // before anything ends, so both documents stay as they were.
  prompts.Answer(mrNo, "[Untitled] has been changed.");
  prompts.Answer(mrCancel, "Do you want to save the changes?");
  EXPECT_FALSE(q.CloseMain());
  EXPECT_TRUE(m->isVisible());
  ASSERT_EQ(m->DocumentCount(), 2);
  EXPECT_TRUE(m->DocumentModified(0));
  EXPECT_TRUE(m->DocumentModified(1));
  EXPECT_EQ(FromQString(m->DocumentEditor(0)->toPlainText()), "kept");
  EXPECT_EQ(FromQString(m->DocumentEditor(1)->toPlainText()), "second");
  EXPECT_TRUE(fs::exists(folder.File("Backup/BK000001")));
  // The earlier No was not remembered: the second close asks about both documents again.
  prompts.Answer(mrNo, "has been changed.");
  prompts.Answer(mrNo, "has been changed.");
  EXPECT_TRUE(q.CloseMain());
  EXPECT_EQ(prompts.Unused(), 0u);
}

TEST(StartupTest, BackupTickWritesModifiedDocumentsInTabOrder) {
  TProgramFolder folder;
  TTestPrompts prompts;
  TQuillion q;
  TMnForm* m = q.Main();
  const char* texts[] = {"one", "two", "three"};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) m->WpBtnFileNewClick(nullptr);
    m->RichEdit->setPlainText(texts[i]);
    // Documents 0 and 2 are modified and document 1 is not, so a tick has two documents to write.
    m->RichEdit->SetModified(i != 1);
  }
  m->DocumentEditor(2)->SetPlainText(true);
  // An unmodified document in the middle is made active, so the later checks show that the tick
  // neither switches tabs nor changes the active text.
  m->ActivateDocument(1);
  // The handler is called directly, so the test does not wait for the timer interval.
  q.Data()->TimerBackupTimer(nullptr);
  // Backups are numbered by documents written, not by tab: the third tab becomes BK000002 because
  // the second was skipped.
  EXPECT_EQ(Listing(folder.File("Backup")), (std::vector<std::string>{"BK000001", "BK000002"}));
  // Rich text, or plain text for a document in plain-text mode.
  const std::string rich = ReadFile(folder.File("Backup/BK000001"));
  // rfind with position 0 looks at the start of the string alone, so a result of 0 means the text
  // begins with the RTF header.
  EXPECT_EQ(rich.rfind("{\\rtf", 0), 0u) << rich;
  EXPECT_NE(rich.find("one"), std::string::npos);
  EXPECT_EQ(ReadFile(folder.File("Backup/BK000002")), "three");
  EXPECT_EQ(m->PageControl1->ActivePageIndex(), 1);
  EXPECT_EQ(m->RichEdit->toPlainText(), "two");

  // The next tick writes the changed text over the backup, through a
  // temporary name recovery skips.
  m->DocumentEditor(0)->setPlainText("one changed");
  m->DocumentEditor(0)->SetModified(true);
  q.Data()->TimerBackupTimer(nullptr);
  EXPECT_NE(ReadFile(folder.File("Backup/BK000001")).find("one changed"), std::string::npos);
  EXPECT_EQ(Listing(folder.File("Backup")), (std::vector<std::string>{"BK000001", "BK000002"}));

  // A Backup that cannot be written is reported once; the next tick tries
  // again.
  fs::remove_all(folder.File("Backup"));
  // A plain file named Backup makes every path below it impossible to create. One answer is queued
  // although two documents are due, since the failure is reported once per tick.
  WriteFile(folder.File("Backup"), "a file in the way");
  prompts.Answer(mrOk, "Cannot save");
  q.Data()->TimerBackupTimer(nullptr);
  fs::remove(folder.File("Backup"));
  fs::create_directories(folder.File("Backup"));
  q.Data()->TimerBackupTimer(nullptr);
  EXPECT_EQ(Listing(folder.File("Backup")).size(), 2u);
  // Two answers for the two modified documents; the unmodified one in the middle raises no
  // question.
  prompts.Answer(mrNo).Answer(mrNo);
  EXPECT_TRUE(q.CloseMain());
}

TEST(StartupTest, AppointmentsFromTheCalendarDayOn) {
  TProgramFolder folder;
  // The rows go in out of order, so the lists below also prove sorting by day and then by time:
  // 08:00 comes before 10:00 on the fifteenth.
  folder.Sql(
      "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('3/14/2000', '09:00:00', 'Fourteenth');"
      "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('3/16/2000', '09:00:00', 'Sixteenth');"
      "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('3/15/2000', '10:00:00', 'Fifteenth late');"
      "INSERT INTO calappts (CalDate, CalTime, Appt) VALUES ('3/15/2000', '08:00:00', 'Fifteenth early')");
  TTestPrompts prompts;
  TQuillion q;
  q.Main()->SetCalendarDate(EncodeDate(2000, 3, 15));
  TQdbTable* appts = q.Data()->ClApptsTbl;
  // Walks the table itself from first row to last, so it moves the current row and leaves the
  // table at its end.
  auto shown = [appts] {
    std::vector<std::string> appointments;
    for (appts->First(); !appts->Eof(); appts->Next()) appointments.push_back(appts->FieldByName("Appt")->AsString());
    return appointments;
  };
  EXPECT_EQ(shown(), (std::vector<std::string>{"Fifteenth early", "Fifteenth late", "Sixteenth"}));
  // Off, the filter shows the earlier days too; on again, from the day on;
  // another day moves the first row; an appointment added before the day
  // stays out of the list.
  appts->SetFiltered(false);
  EXPECT_EQ(shown(), (std::vector<std::string>{"Fourteenth", "Fifteenth early", "Fifteenth late", "Sixteenth"}));
  appts->SetFiltered(true);
  EXPECT_EQ(shown(), (std::vector<std::string>{"Fifteenth early", "Fifteenth late", "Sixteenth"}));
  q.Main()->SetCalendarDate(EncodeDate(2000, 3, 16));
  // Read before shown() moves the table again, so this checks that changing the day alone placed
  // the table on the first matching row.
  EXPECT_EQ(appts->FieldByName("Appt")->AsString(), "Sixteenth");
  EXPECT_EQ(shown(), std::vector<std::string>{"Sixteenth"});
  appts->Append();
  appts->FieldByName("CalDate")->SetAsDateTime(EncodeDate(2000, 3, 1));
  appts->FieldByName("CalTime")->SetAsDateTime(EncodeTime(7, 0, 0, 0));
  appts->FieldByName("Appt")->SetAsString("First");
  appts->Post();
  EXPECT_EQ(shown(), std::vector<std::string>{"Sixteenth"});
  // Moving the day back to 1 March brings the new row to the front, which proves it was stored and
  // merely filtered out before.
  q.Main()->SetCalendarDate(EncodeDate(2000, 3, 1));
  EXPECT_EQ(shown().front(), "First");
}

TEST(StartupTest, TrayMenuItemsRunTheirMainWindowHandlers) {
  TProgramFolder folder;
  TTestPrompts prompts;
  TQuillion q;
  const std::vector<TTrayMenuEntry>& entries = TrayMenuEntries();
  // The loop below indexes both lists up to 32, so both counts must hold before it starts.
  ASSERT_EQ(entries.size(), 32u);
  TMenuItem& items = q.Data()->TrayMenu->Items();
  ASSERT_EQ(items.Count(), 32);
  int separators = 0;
  for (int i = 0; i < 32; ++i) {
    TMenuItem* item = items.Items(i);
    EXPECT_EQ(item->Caption, entries[static_cast<size_t>(i)].Caption);
    EXPECT_EQ(item->Name(), entries[static_cast<size_t>(i)].ItemName);
    // Separators carry no handler and are only counted; with 4 of them, 28 items are checked for a
    // handler.
    if (item->IsLine()) {
      ++separators;
      continue;
    }
    EXPECT_TRUE(q.Main()->HasHandler(entries[static_cast<size_t>(i)].Handler)) << item->Caption;
    EXPECT_TRUE(item->OnClick != nullptr) << item->Caption;
  }
  EXPECT_EQ(separators, 4);
  EXPECT_EQ(items.Items(16)->Caption, "System Information");
  // Sixteen items stand before this one and sixteen from it on, so the break falls halfway down
  // the menu.
  EXPECT_NE(items.Items(16)->Break, mbNone);
  // A tool item opens its window; a missing fax log says so; Exit closes
  // the window.
  std::string opened;
  // Set up before the click, because a modal window holds the click until it closes. The callback
  // notes the window's name and closes it; with no window the name stays empty and the check below
  // fails.
  WhenModalOpens([&](QWidget* modal) {
    if (!modal) return;
    opened = modal->objectName().toStdString();
    modal->close();
  });
  q.Data()->TrayMenu->FindItem("PaymentCalculator1")->Click();
  EXPECT_EQ(opened, "LoanCalcForm");
  // Each of the twelve utility buttons (the tray menu's tool items run the
  // same handlers) opens its tool's own window.
  TMnForm* m = q.Main();
  const std::pair<TSpeedButton*, const char*> tools[] = {
      {m->BtnAmort, "LoanCalcForm"},         {m->BtnConvert, "ConvertForm"},
      {m->BtnSysInfo, "InfoSysForm"},        {m->BtnMemInfo, "InfoMemForm"},
      {m->BtnDrvInfo, "InfoDrivesForm"},     {m->BtnVidInfo, "InfoVidForm"},
      {m->BtnZip, "ZipForm"},                {m->BtnDiskUsage, "DiskUseForm"},
      {m->BtnWipeFile, "SecDelForm"},        {m->BtnNetStat, "NetStatForm"},
      {m->BtnCoPhoneCodes, "CoPhoneCodesForm"}, {m->BtnEmailDomain, "DomainsForm"},
  };
  for (const auto& [button, form] : tools) {
    // Cleared for each button, so a name left from the previous tool cannot pass for this one.
    opened.clear();
    WhenModalOpens([&](QWidget* modal) {
      if (!modal) return;
      opened = modal->objectName().toStdString();
      modal->close();
    });
    button->Click();
    EXPECT_EQ(opened, form) << button->Name();
  }
  prompts.Answer(mrOk, "No fax has been sent yet.");
  q.Data()->TrayMenu->FindItem("ViewSentFaxLog1")->Click();
  // Exit closes the window but q still owns it, so its visibility can be read afterwards.
  q.Data()->TrayMenu->FindItem("Exit1")->Click();
  EXPECT_FALSE(q.Main()->isVisible());
}

TEST(StartupTest, EveryButtonHasItsHandler) {
  TProgramFolder folder;
  TTestPrompts prompts;
  TQuillion q;
  TMnForm* m = q.Main();
  // With an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(m->ButtonHandlers().empty());
  for (const std::string& name : m->ButtonHandlers()) EXPECT_TRUE(m->HasHandler(name)) << name;
  int buttons = 0;
  for (QToolButton* tool : m->findChildren<QToolButton*>()) {
    // The search by Qt class can also find tool buttons that Qt widgets make for themselves; the
    // cast keeps just the shell's own.
    auto* button = dynamic_cast<TSpeedButton*>(tool);
    if (button == nullptr) continue;
    ++buttons;
    EXPECT_TRUE(button->OnClick != nullptr) << button->Name();
  }
  EXPECT_GE(buttons, static_cast<int>(m->ButtonHandlers().size()));
}

TEST(StartupTest, SevenPagesRenderOffscreen) {
  TProgramFolder folder;
  TTestPrompts prompts;
  TQuillion q;
  // A fixed size keeps the pictures comparable from one run to the next.
  q.Main()->resize(1024, 700);
  const std::string out = std::string(QN_TEST_BINARY_DIR) + "/tests/app/";
  for (int i = 0; i < 7; ++i) {
    q.Main()->MnPageControl->SetActivePageIndex(i);
    QImage image = q.Main()->grab().toImage();
    EXPECT_FALSE(image.isNull());
    // The picture is kept for viewing; the test's verdict rests on the null check above.
    image.save(QString::fromStdString(out + "page" + std::to_string(i) + ".png"));
  }
}
