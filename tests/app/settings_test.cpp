// The settings record and the settings dialog over real tables: the line
// rules, every handler's line, OK and Cancel, the timers, the spam memos,
// the language list and the mail accounts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <fstream>
#include <iterator>

#include "app/Fontdlg.h"
#include "app/SetupLines.h"
#include "app_harness.h"
#include "platform/core/files.h"
#include "platform/ui/dbcgrids.h"
#include "platform/ui/qt_text.h"

TEST(SetupLinesTest, LineAccessAndNumbers) {
  std::string memo = "a\r\nb\r\n\r\nd";
  EXPECT_EQ(MemoLine(memo, 1), "b");
  EXPECT_EQ(MemoLine(memo, 2), "");
  EXPECT_EQ(MemoLine(memo, 4), "");
  EXPECT_EQ(MemoLine(memo, -1), "");
  // Writing replaces a line that exists and does not extend the memo: index 4 is one past the last
  // line, so the call answers false and the memo stays as the first write left it.
  EXPECT_TRUE(SetMemoLine(memo, 3, "D"));
  EXPECT_FALSE(SetMemoLine(memo, 4, "past the end"));
  EXPECT_EQ(memo, "a\r\nb\r\n\r\nD");
  // A lone \n and a lone \r each end a line, just as the \r\n pair does, so this text splits into
  // three.
  EXPECT_EQ(SplitMemoLines("x\ny\rz").size(), 3u);

  struct Case {
    const char* text;
    int lo, hi, fallback, expected;
  };
  // Text outside the range gives the fallback and is not clamped: "9" in 0..8 yields 1, not 8.
  // "1e3" is refused whole rather than read as 1, and a number too big for an int falls back too,
  // while surrounding spaces and a sign are accepted.
  const Case cases[] = {
      {"12", 1, 1638, 12, 12}, {"", 1, 1638, 12, 12},   {"x", 0, 8, 1, 1},     {" 7 ", 0, 8, 1, 7},
      {"-1", 0, 5, 0, 0},      {"9", 0, 8, 1, 1},       {"1e3", 0, 5000, 3, 3}, {"99999999999", 0, 9, 4, 4},
      {"+3", 0, 5, 0, 3},      {"-40", -100, 100, 0, -40},
  };
  for (const Case& c : cases) EXPECT_EQ(LineNumber(c.text, c.lo, c.hi, c.fallback), c.expected) << c.text;

  // The position in the combo box selects the interval in milliseconds, so position 3 is 600000
  // for backups and 900000 for mail. Position 0 and the first position past the end, 6, both give
  // 0.
  const int backup[] = {0, 120000, 300000, 600000, 900000, 1200000, 0};
  const int mail[] = {0, 300000, 600000, 900000, 1200000, 1800000, 0};
  for (int i = 0; i <= 6; ++i) {
    EXPECT_EQ(BackupIntervalMs(i), backup[i]);
    EXPECT_EQ(CkMailIntervalMs(i), mail[i]);
  }
  // Languages 4 and 8 have no entry in the list and map to -1. Those after 4 therefore sit one
  // place lower: language 5 is at position 4, which the reverse lookup below turns back into 5.
  const int languages[] = {0, 1, 2, 3, -1, 4, 5, 6, -1};
  for (int l = 0; l < 9; ++l) EXPECT_EQ(LanguageListIndex(l), languages[l]) << l;
  EXPECT_EQ(LanguageOfListIndex(4), 5);
}

// Each test runs the whole program over its own folder of tables, with prompts answered by script.
// Start must be called first, because the dialog and DataMod are used only once the program object
// exists.
class SettingsTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> lines = SeedSettings()) {
    folder_.SetSettings(lines);
    q_ = std::make_unique<TQuillion>();
  }
  // The main window is closed before the program object is destroyed, and both happen while the
  // folder and the prompts still exist. The check covers a test that ends without a program.
  void TearDown() override {
    if (q_) {
      q_->CloseMain();
      q_.reset();
    }
  }
  TSetupForm* S() { return q_->Setup(); }
  // The settings lines as the table holds them (posted).
  std::vector<std::string> Stored() {
    return SplitMemoLines(DataMod->RefDocTbl->FieldByName("Memo1")->AsString());
  }
  // Puts the setup record in edit state and calls FormShow directly, which fills the controls from
  // the record's lines without opening a window. Tests that change settings call this first, and
  // OK or Cancel then finishes the edit.
  void EditSettings() {
    DataMod->RefDocTbl->SetFilter("RecordName = 'SetupRecord'");
    DataMod->RefDocTbl->Edit();
    S()->FormShow(nullptr);
  }
  TProgramFolder folder_;
  TTestPrompts prompts_;
  // Declared last so that it is destroyed first, ahead of the folder and prompts the program works
  // with.
  std::unique_ptr<TQuillion> q_;
};

// Each change must reach the dialog's own lines at once through the control's handler, and reach
// the table only with OK. The same list of cases is therefore checked twice, before and after
// posting.
TEST_F(SettingsTest, EveryHandlerWritesItsLineAndOkPostsThem) {
  Start();
  EditSettings();
  struct Case {
    const char* control;
    std::function<void()> action;
    int line;
    const char* value;
  };
  // The values show how each kind of control is stored. Most combo boxes store their position, but
  // the language box stores the language number, so position 4 gives "5". Tick boxes come in two
  // spellings, "Yes"/"No" and "1"/"0", and a reader of a line must expect the right one.
  const std::vector<Case> cases = {
      {"EditName", [&] { S()->EditName->SetText("Ann Smith"); }, 0, "Ann Smith"},
      {"EditAdd1", [&] { S()->EditAdd1->SetText("1 Road"); }, 1, "1 Road"},
      {"EditAdd2", [&] { S()->EditAdd2->SetText("Town"); }, 2, "Town"},
      {"EditAdd3", [&] { S()->EditAdd3->SetText("Land"); }, 3, "Land"},
      {"EditFaxSender", [&] { S()->EditFaxSender->SetText("Ann"); }, 10, "Ann"},
      {"EditFaxNumber", [&] { S()->EditFaxNumber->SetText("555 1234"); }, 11, "555 1234"},
      {"EditFaxCoverPage", [&] { S()->EditFaxCoverPage->SetText("/docs/cover.txt"); }, 12, "/docs/cover.txt"},
      {"EditYourEmailAdd", [&] { S()->EditYourEmailAdd->SetText("ann@example.org"); }, 13, "ann@example.org"},
      {"EditSigFile", [&] { S()->EditSigFile->setCurrentText("sig.txt"); }, 14, "sig.txt"},
      {"EditPgpExe", [&] { S()->EditPgpExe->SetText("/usr/bin/gpg"); }, 32, "/usr/bin/gpg"},
      {"EditPgpPubring", [&] { S()->EditPgpPubring->SetText("pub.pgp"); }, 33, "pub.pgp"},
      {"EditPgpSecring", [&] { S()->EditPgpSecring->SetText("sec.pgp"); }, 34, "sec.pgp"},
      {"EditPgpTmp", [&] { S()->EditPgpTmp->SetText("/tmp/"); }, 35, "/tmp/"},
      {"EditPgpID", [&] { S()->EditPgpID->SetText("Ann <ann@example.org>"); }, 36, "Ann <ann@example.org>"},
      {"EditMixExe", [&] { S()->EditMixExe->SetText("/usr/bin/mix"); }, 40, "/usr/bin/mix"},
      {"CmBxTZ", [&] { S()->CmBxTZ->setCurrentText("GMT0BST"); }, 42, "GMT0BST"},
      {"SetupComboBoxComPort", [&] { S()->SetupComboBoxComPort->setCurrentIndex(2); }, 6, "2"},
      {"SetupComboBoxTone", [&] { S()->SetupComboBoxTone->setCurrentIndex(1); }, 7, "1"},
      {"CmBxFaxClass", [&] { S()->CmBxFaxClass->setCurrentIndex(2); }, 16, "2"},
      {"CmBxLang", [&] { S()->CmBxLang->setCurrentIndex(4); }, 9, "5"},
      {"CmBxBackup", [&] { S()->CmBxBackup->setCurrentIndex(3); }, 15, "3"},
      {"CmBxCkMail", [&] { S()->CmBxCkMail->setCurrentIndex(1); }, 25, "1"},
      {"CkBxLvOnServer", [&] { S()->CkBxLvOnServer->SetChecked(true); }, 26, "Yes"},
      {"CkBoxFullHeaders", [&] { S()->CkBoxFullHeaders->SetChecked(true); }, 27, "Yes"},
      {"CkBoxQuoteReply", [&] { S()->CkBoxQuoteReply->SetChecked(true); }, 28, "Yes"},
      {"CkBxShowDos", [&] { S()->CkBxShowDos->SetChecked(true); }, 37, "1"},
      {"CkBxKeepPwd", [&] { S()->CkBxKeepPwd->SetChecked(true); }, 38, "1"},
      {"CkBxHidePwd", [&] { S()->CkBxHidePwd->SetChecked(true); }, 39, "Yes"},
      {"BtnFont",
       [&] {
         // The callback is registered before the button handler runs, since that handler opens the
         // dialog and the checks after it already expect the chosen font. Clicking OK inside the
         // callback is what ends the dialog.
         WhenModalOpens([](QWidget* modal) {
           auto* font = dynamic_cast<TFontForm*>(modal);
           ASSERT_NE(font, nullptr);
           EXPECT_EQ(font->FontName->Text(), "Times New Roman");
           EXPECT_EQ(font->FontSize->Text(), "12");
           // Only the name and size have setting lines, 4 and 5, and the style and colour controls
           // are disabled here.
           EXPECT_FALSE(font->FontStyleList->isEnabled());
           EXPECT_FALSE(font->FontColor->isEnabled());
           font->FontName->SetText("Courier New");
           font->FontSize->SetText("10");
           font->OKBtn->click();
         });
         S()->BtnFontClick(nullptr);
         EXPECT_EQ(S()->Line(5), "10");
         EXPECT_EQ(FromQString(S()->LblFontName->text()), "Courier New");
       },
       4, "Courier New"},
  };
  for (const Case& c : cases) {
    c.action();
    EXPECT_EQ(S()->Line(c.line), c.value) << c.control;
  }
  // The fax class leaves the dial type alone; the timers follow at once.
  EXPECT_EQ(S()->Line(7), "1");
  // Position 3 of the backup box is 600000 ms and position 1 of the mail box is 300000 ms. Both
  // are in force before OK has been clicked.
  EXPECT_EQ(DataMod->TimerBackup->Interval(), 600000);
  EXPECT_EQ(DataMod->TimerCkMail->Interval(), 300000);
  // Unticking writes the other value; forgetting the passphrase.
  PgpPassphrase = "secret";
  S()->CkBxKeepPwd->SetChecked(false);
  EXPECT_EQ(S()->Line(38), "0");
  // The passphrase was given a value just before, so finding it empty shows that unticking the box
  // cleared it.
  EXPECT_TRUE(PgpPassphrase.empty());
  S()->CkBxLvOnServer->SetChecked(false);
  EXPECT_EQ(S()->Line(26), "No");

  S()->SetupOkBtnClick(nullptr);
  std::vector<std::string> stored = Stored();
  // A fatal check, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(stored.size(), 150u);
  for (const Case& c : cases) {
    // These two boxes were unticked after the loop, so the values in their cases no longer apply;
    // they are checked separately below.
    if (c.line != 26 && c.line != 38) {
      EXPECT_EQ(stored[static_cast<size_t>(c.line)], c.value) << c.control;
    }
  }
  EXPECT_EQ(stored[26], "No");
  EXPECT_EQ(stored[38], "0");
}

TEST_F(SettingsTest, CancelDiscardsLinesButKeepsTheTimers) {
  Start();
  EditSettings();
  S()->EditName->SetText("Discarded");
  S()->CmBxBackup->setCurrentIndex(2);
  S()->SetupCancelBtnClick(nullptr);
  EXPECT_EQ(DataMod->TimerBackup->Interval(), 300000);
  std::vector<std::string> stored = Stored();
  EXPECT_EQ(stored[0], "");
  EXPECT_EQ(stored[15], "0");
  // The dialog's own copy goes back as well, not just the table, so the discarded name cannot turn
  // up in a later edit.
  EXPECT_EQ(S()->Line(0), "");
}

// A typed setting the record cannot hold is refused at OK with words
// naming its characters, on its page with the focus in it, and nothing is
// posted; a path keeps every character (as a file name's escapes), and
// the code page's characters are stored as typed.
TEST_F(SettingsTest, OkRefusesTextTheRecordCannotHoldAndPathsKeepEveryCharacter) {
  Start();
  EditSettings();
  struct Case {
    QWidget* control;
    // Text goes in through Qt's own setText as a QString, so it can hold characters the table has
    // no byte for, as typing can.
    std::function<void(const QString&)> type;
    TTabSheet* page;
  };
  const Case cases[] = {
      {S()->EditName, [&](const QString& t) { S()->EditName->setText(t); }, S()->SetupTabSheetUser},
      {S()->EditFaxSender, [&](const QString& t) { S()->EditFaxSender->setText(t); }, S()->SetupTabSheetUser},
      {S()->EditYourEmailAdd, [&](const QString& t) { S()->EditYourEmailAdd->setText(t); }, S()->Mail_News},
      {S()->MemoSpamSubject,
       [&](const QString& t) {
         S()->MemoSpamSubject->setPlainText("Win\n" + t);
         S()->MemoSpamSubject->document()->setModified(true);  // as typing leaves it
       },
       S()->SetupTabSheetSpam},
      {S()->EditPgpID, [&](const QString& t) { S()->EditPgpID->setText(t); }, S()->TabSheetSecurity},
  };
  // The name holds three accented letters, but the message expected below lists only U+0141 and
  // U+0159, because the table can store the third, U+00E1.
  const QString refused = QString::fromUtf8("\xC5\x81ukasz Dvo\xC5\x99\xC3\xA1k");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control->objectName().toStdString());
    // Going back to the first page makes the page found after OK the result of this refusal and
    // not a leftover from the previous case.
    S()->SetupPageControl->SetActivePageIndex(0);
    c.type(refused);
    // The same words are expected for the spam memo, whose text also has a "Win" line above: the
    // message quotes the offending line, not the whole memo.
    prompts_.Answer(mrOk, FileNameFromUtf8("'\xC5\x81ukasz Dvo\xC5\x99\xC3\xA1k' cannot be stored in a table's "
                                           "texts: a table has no characters for \xC5\x81 (U+0141) and \xC5\x99 "
                                           "(U+0159)"));
    S()->SetupOkBtnClick(nullptr);
    EXPECT_EQ(prompts_.Shown().back().Type, mtWarning);
    EXPECT_EQ(S()->SetupPageControl->ActivePage(), c.page);
    // The record stays in edit state after a refusal, so the text can be corrected and OK clicked
    // again, as the end of this test does.
    EXPECT_EQ(DataMod->RefDocTbl->State(), dsEdit) << "nothing posted";
    EXPECT_EQ(Stored()[0], "");
    // Gives this control text the table can hold. Left as it was, it would be refused again when
    // the next control is tried.
    c.type(QString::fromUtf8("J\xC3\xBCrgen Stra\xC3\x9F\x65"));
  }
  // A path from a file dialog keeps its characters.
  const std::string path = FileNameFromUtf8("/opt/\xC5\x81\xC3\xB3\x64\xC5\xBA/pgp");
  S()->EditPgpExe->SetText(path);
  EXPECT_EQ(S()->EditPgpExe->text(), QString::fromUtf8("/opt/\xC5\x81\xC3\xB3\x64\xC5\xBA/pgp"));
  S()->SetupOkBtnClick(nullptr);
  std::vector<std::string> stored = Stored();
  // The two accented letters are stored as one byte each, FC and DF. The literal is split before
  // "e" because e is a hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ(stored[0], "J\xFCrgen Stra\xDF" "e");
  EXPECT_EQ(stored[10], "J\xFCrgen Stra\xDF" "e");
  // One past the first subject line, because "Win" takes the first.
  EXPECT_EQ(stored[setup_line::SpamSubjects + 1], "J\xFCrgen Stra\xDF" "e");
  EXPECT_EQ(stored[32], path);
}

// No dialog is opened here: the intervals come from the lines alone, through the same position
// tables the combo boxes use.
TEST_F(SettingsTest, TimersRunFromTheStoredLinesAtStart) {
  std::vector<std::string> lines = SeedSettings();
  lines[15] = "3";
  lines[25] = "1";
  Start(lines);
  EXPECT_EQ(DataMod->TimerBackup->Interval(), 600000);
  EXPECT_EQ(DataMod->TimerCkMail->Interval(), 300000);
}

TEST_F(SettingsTest, LanguageListShowsTheStoredLanguage) {
  struct Case {
    const char* line9;
    int listIndex;
  };
  // Language 4 is within range but not in the list, so nothing is selected. Text that is no number
  // falls back to language 1, which is at position 1.
  const Case cases[] = {{"5", 4}, {"4", -1}, {"8", -1}, {"0", 0}, {"junk", 1}};
  Start();
  for (const Case& c : cases) {
    EditSettings();
    S()->SetLine(9, c.line9);
    S()->FormShow(nullptr);
    EXPECT_EQ(S()->CmBxLang->currentIndex(), c.listIndex) << c.line9;
    // With nothing selected there is no list entry whose name could be looked up.
    if (c.listIndex >= 0) {
      EXPECT_EQ(S()->CmBxLang->currentText().trimmed(),
                QString::fromStdString(LanguageNames()[static_cast<size_t>(LanguageOfListIndex(c.listIndex))]));
    }
    S()->SetupCancelBtnClick(nullptr);
  }
}

TEST_F(SettingsTest, ShortOrDamagedRecordGivesDefaults) {
  std::vector<std::string> lines(20);
  lines[5] = "huge";
  lines[9] = "77";
  Start(lines);
  EXPECT_EQ(q_->Main()->MnComboBoxLang->currentIndex(), 1);
  EXPECT_EQ(q_->Main()->RichEdit->Font().Size(), 12);
  EXPECT_EQ(S()->CmBxBackup->currentIndex(), 0);
  EXPECT_EQ(S()->SetupComboBoxComPort->currentIndex(), -1);
  EXPECT_EQ(S()->Line(100), "");
}

TEST_F(SettingsTest, SpamMemosKeepFiftyLinesAndNoGaps) {
  Start();
  EditSettings();
  TSetupMemo* memo = S()->MemoSpamSubject;
  QStringList fifty;
  for (int i = 0; i < 50; ++i) fifty << QString("s%1").arg(i);
  memo->setPlainText(fifty.join('\n'));
  memo->moveCursor(QTextCursor::End);
  // Return at the end of the fiftieth line would start a fifty-first. The key must change nothing
  // and leave no undo step either.
  TypeKey(memo, Qt::Key_Return, "\r");
  EXPECT_EQ(memo->LineCount(), 50);
  EXPECT_FALSE(memo->document()->isUndoAvailable());

  memo->setPlainText("A\n\nB");
  // setPlainText leaves the document marked as unmodified, so the flag is set by hand to stand for
  // typing.
  memo->document()->setModified(true);
  S()->MemoSpamSubjectExit(nullptr);
  EXPECT_EQ(S()->Line(50), "A");
  EXPECT_EQ(S()->Line(51), "");
  EXPECT_EQ(S()->Line(52), "B");
  for (int i = 53; i < 100; ++i) EXPECT_EQ(S()->Line(i), "") << i;
  S()->FormShow(nullptr);
  EXPECT_EQ(memo->toPlainText(), "A\nB");
  S()->SetupOkBtnClick(nullptr);
}

TEST_F(SettingsTest, MailAccountsAddEditDeleteAndNoPasswordInTheClear) {
  Start();
  EditSettings();
  EXPECT_EQ(S()->LblNumEmlAccts->text(), "0");
  EXPECT_TRUE(S()->BtnAdd->isEnabled());
  EXPECT_FALSE(S()->BtnOK->isEnabled());
  // Deleting from no accounts is refused.
  EXPECT_THROW(S()->BtnDeleteClick(nullptr), EDatabaseError);

  S()->BtnAddClick(nullptr);
  EXPECT_FALSE(S()->BtnAdd->isEnabled());
  EXPECT_TRUE(S()->BtnOK->isEnabled());
  TQdbTable* accounts = DataMod->MlAcctTbl;
  accounts->FieldByName("SmtpServer")->SetAsString("smtp.example.org");
  accounts->FieldByName("PopServer")->SetAsString("pop.example.org");
  accounts->FieldByName("SmtpUserName")->SetAsString("ann");
  accounts->FieldByName("PopUserName")->SetAsString("ann.p");
  // A typed password is stored scrambled, never as typed.
  accounts->FieldByName("PopPassword")->SetAsString("Hunter2pass");
  // The field is set directly instead of through the password box, so the flag that marks a typed
  // password is set by hand before OK.
  DataMod->PasswordEdited = true;
  S()->BtnOKClick(nullptr);
  const std::string stored = accounts->FieldByName("PopPassword")->AsString();
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find("Hunter2pass"), std::string::npos);
  // The scrambled form takes two characters for each character of the password plus one more: 11
  // characters give 2 * (11 + 1) = 24.
  EXPECT_EQ(stored.size(), 2 * (std::string("Hunter2pass").size() + 1));
  EXPECT_TRUE(S()->BtnAdd->isEnabled());
  EXPECT_EQ(S()->LblNumEmlAccts->text(), "1");
  // Buffered rows must reach the disk before the file is read. Finding the server name in the
  // bytes proves that the row is there, which gives the password's absence its meaning.
  accounts->FlushBuffers();
  std::ifstream in(folder_.File("Data/mailaccts.DAT"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("pop.example.org"), std::string::npos);
  EXPECT_EQ(bytes.find("Hunter2pass"), std::string::npos);
  // A password that would not fit the field once scrambled is refused.
  S()->BtnEditClick(nullptr);
  // By the same rule 50 characters would need 2 * (50 + 1) = 102, which is more than the field
  // takes. The exception leaves the edit open, and Cancel ends it.
  accounts->FieldByName("PopPassword")->SetAsString(std::string(50, 'p'));
  DataMod->PasswordEdited = true;
  EXPECT_THROW(S()->BtnOKClick(nullptr), EDatabaseError);
  S()->BtnCancelClick(nullptr);

  // Editing and cancelling leaves the row; the delete question names it.
  S()->BtnEditClick(nullptr);
  accounts->FieldByName("SmtpServer")->SetAsString("changed");
  S()->BtnCancelClick(nullptr);
  EXPECT_EQ(accounts->FieldByName("SmtpServer")->AsString(), "smtp.example.org");
  prompts_.Answer(mrCancel, "Are you sure you want to delete\r\nsmtp.example.org  pop.example.org\r\nann   ann.p ?");
  S()->BtnDeleteClick(nullptr);
  EXPECT_EQ(accounts->RecordCount(), 1);
  // The Delete key in the grid asks the same question as the button. This time the answer is yes,
  // and the row and the count both go.
  prompts_.Answer(mrYes, "Are you sure you want to delete");
  TKey key = VK_DELETE;
  S()->DBCtrlGrid1KeyDown(nullptr, key, 0);
  EXPECT_EQ(accounts->RecordCount(), 0);
  EXPECT_EQ(S()->LblNumEmlAccts->text(), "0");
  S()->SetupCancelBtnClick(nullptr);
}

TEST_F(SettingsTest, PickersFillOrEmptyTheirEdits) {
  Start();
  EditSettings();
  prompts_.AnswerOpen("/opt/pgp/pgp.exe", "Select PGP .exe file");
  S()->EditPgpExeClick(nullptr);
  EXPECT_EQ(S()->Line(32), "/opt/pgp/pgp.exe");
  // Cancelling the file dialog empties the setting and does not keep the earlier path.
  prompts_.CancelFileDialog(TPromptKind::Open, "Select PGP .exe file");
  S()->EditPgpExeClick(nullptr);
  EXPECT_EQ(S()->Line(32), "");
  TTempDir dir;
  prompts_.AnswerFolder(dir.Path());
  S()->EditPgpTmpClick(nullptr);
  // The chosen folder is stored with a trailing slash. GetShortName returns an existing path
  // unchanged and "" for one that does not exist.
  EXPECT_EQ(S()->Line(35), dir.Path() + "/");
  EXPECT_EQ(S()->GetShortName(dir.Path()), dir.Path());
  EXPECT_EQ(S()->GetShortName(dir.File("missing")), "");
  S()->SetupCancelBtnClick(nullptr);
}

// The account grid shows three accounts at once: the current one live in
// its row, the others drawn from their records; a click on another row makes
// its account current.
TEST_F(SettingsTest, AccountGridShowsThreeRowsAndAClickChoosesOne) {
  Start();
  EditSettings();
  TQdbTable* accounts = DataMod->MlAcctTbl;
  for (const char* server : {"one.example", "two.example", "three.example"}) {
    S()->BtnAddClick(nullptr);
    accounts->FieldByName("SmtpServer")->SetAsString(server);
    // Only the middle account has DialUp set, so a row drawn from the wrong record would show the
    // wrong value.
    accounts->FieldByName("DialUp")->SetAsString(std::string(server) == "two.example" ? "True" : "False");
    S()->BtnOKClick(nullptr);
  }
  TDBCtrlGrid* grid = S()->DBCtrlGrid1;
  // The window is really shown, with the mail page in front and events processed, so the grid has
  // its layout before its geometry is checked and pictures are taken.
  S()->show();
  S()->SetupPageControl->SetActivePage(S()->SetupTabSheetMail);
  QApplication::processEvents();
  EXPECT_TRUE(S()->grab().save(QString(QN_TEST_BINARY_DIR) + "/tests/app/setup_accounts.png"));
  accounts->First();
  QApplication::processEvents();
  EXPECT_EQ(grid->PanelIndex(), 0);
  // There is a single live panel, and it must lie exactly over the current record's row; the other
  // rows are only drawn.
  EXPECT_EQ(grid->Panel()->geometry(), grid->RowRect(0));
  EXPECT_EQ(grid->RowText(1, S()->DBEditSmtpServer), "two.example");
  EXPECT_EQ(grid->RowText(1, S()->DBCkBxDialUp), "True");
  EXPECT_EQ(grid->RowText(2, S()->DBEditSmtpServer), "three.example");
  EXPECT_EQ(grid->RowText(2, S()->DBCkBxDialUp), "False");
  // Reading other rows leaves the current record's values in place.
  EXPECT_EQ(accounts->FieldByName("SmtpServer")->AsString(), "one.example");
  const QPixmap picture = grid->grab();
  EXPECT_TRUE(picture.save(QString(QN_TEST_BINARY_DIR) + "/tests/app/account_grid.png"));

  const QPoint third = grid->RowRect(2).center();
  QMouseEvent press(QEvent::MouseButtonPress, third, grid->mapToGlobal(third), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // The event goes straight to the grid, at a point in its own coordinates. The third row has no
  // live controls at that moment, so the grid itself must turn the position into a record.
  QApplication::sendEvent(grid, &press);
  EXPECT_EQ(accounts->FieldByName("SmtpServer")->AsString(), "three.example");
  // The panel is compared with the row the grid reports as current, so the check holds even if the
  // grid scrolls.
  EXPECT_EQ(grid->Panel()->geometry(), grid->RowRect(grid->PanelIndex()));
  EXPECT_EQ(FromQString(S()->DBEditSmtpServer->text()), "three.example");
  S()->hide();
  S()->SetupCancelBtnClick(nullptr);
}
