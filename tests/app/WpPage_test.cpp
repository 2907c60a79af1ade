// The word-processor page over real files in a program folder: open and
// save by extension, rich-text round trips (also through unrtf), closing
// with the modified question, several documents, backups and recovery, the
// status bar, go to line, document statistics, inserting a file, the
// dictionary message, the spell check of a document on the checker's own
// dialog, the PGP key through a stub program, backups that stay whole when
// the program is killed during a tick, damaged rich text, and documents
// through LibreOffice.
#include <gtest/gtest.h>

#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>

#include "app/FindReplaceFrm.h"
#include "app/SetupLines.h"
#include "app/WpDocuments.h"
#include "app_harness.h"
#include "organiser_support.h"
#include "controls/Spell32.h"
#include "controls/rtf_reader.h"
#include "controls/ui/AbsSpell.h"
#include "controls/ui/PrevForm.h"
#include "tests/common/cut_write.h"
#include "platform/core/event_pump.h"
#include "platform/ui/lock_keys.h"
#include "platform/ui/printer.h"
#include "platform/ui/qt_text.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

const char* const kRtf =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}{\\f1 Arial;}}"
    "{\\colortbl;\\red255\\green0\\blue0;}"
    "\\pard\\qc\\f1\\fs28 Title \\b bold\\b0  \\i italic\\i0  \\ul under\\ulnone\\par "
    "\\pard\\f0\\fs20\\cf1 Red \\'80 \\'e9 \\'df\\cf0\\tab tabbed\\par "
    "{\\pntext\\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf1{\\pntxtb\\'b7}}\\pard\\fi-360\\li720 Bullet\\par }";

// LibreOffice's text of a document as the texts of its cells and
// paragraphs, in order: its text puts each cell of a table on a line of its
// own, ours has a tab before a cell's text, so a tab ends a line as well;
// empty lines (an empty cell, the start of a line of ours whose first cell
// stands right of the margin) are left out. A blank added or lost shows.
std::vector<std::string> LibreOfficeLines(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\r') continue;
    if (c != '\n' && c != '\t') {
      lines.back() += c;
    } else if (!lines.back().empty()) {
      lines.emplace_back();
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

class WpPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    q = std::make_unique<TQuillion>();
    m = q->Main();
  }
  void TearDown() override {
    // Whatever the test left modified is dropped without a question.
    for (int i = 0; i < m->DocumentCount(); ++i) m->DocumentEditor(i)->SetModified(false);
    q.reset();
  }
  std::string Docs(const std::string& name) { return folder.File("Docs/" + name); }
  // Types text into the current document as the user would change it.
  void Type(const std::string& text) {
    m->RichEdit->SetSelText(text);
    m->RichEdit->SetModified(true);
  }
  std::string Caption() { return m->TabSheet->Caption(); }
  // Opens the document and prints it into the folder with the main
  // window's print button ("main window.pdf") and with the preview's
  // ("preview.pdf"), each time choosing the file in the print dialog.
  void PrintWithBothButtons(const std::string& document, const TTempDir& dir) {
    prompts.AnswerOpen(document);
    m->WpBtnFileOpenClick(nullptr);
    Printer().SetOutputFile("");
    prompts.AnswerPrintToFile(dir.File("main window.pdf"));
    m->WpBtnFilePrint->Click();
    prompts.AnswerPrintToFile(dir.File("preview.pdf"));
    WhenDialogOpens("PreviewForm", [](QWidget* form) {
      ASSERT_NE(form, nullptr) << "the preview did not open";
      auto* preview = static_cast<TPreviewForm*>(form);
      preview->BtnPrint->Click();
      preview->BtnExit->Click();
    });
    m->BtnPrtPrev->Click();
    EXPECT_EQ(prompts.Unused(), 0u);
  }

  // Saves the open document under a new name (which asks nothing) as
  // "<name> saved.rtf" in the folder, beside the original given as
  // "<name>.rtf", and compares LibreOffice's text of both, line by line:
  // an open and save keeps the text.
  void ExpectLibreOfficeTextKept(const TTempDir& dir, const std::string& name, const std::string& original) {
    prompts.AnswerSave(Docs(name + ".qnd"));
    m->WpBtnFileSaveClick(nullptr);
    EXPECT_EQ(prompts.Unused(), 0u);
    fs::copy_file(Docs(name + ".qnd"), dir.File(name + " saved.rtf"), fs::copy_options::overwrite_existing);
    WriteFile(dir.File(name + ".rtf"), original);
    const std::string log = RunCommand("cd '" + dir.Path() + "' && HOME='" + dir.Path() +
                                       "' timeout 300 soffice -env:UserInstallation=file://" + dir.Path() +
                                       "/profile --headless --norestore --convert-to 'txt:Text (encoded):UTF8' "
                                       "--outdir text '" + name + ".rtf' '" + name + " saved.rtf' 2>&1");
    const std::vector<std::string> ours = LibreOfficeLines(ReadFile(dir.File("text/" + name + " saved.txt")));
    const std::vector<std::string> theirs = LibreOfficeLines(ReadFile(dir.File("text/" + name + ".txt")));
    size_t same = 0;
    while (same < ours.size() && same < theirs.size() && ours[same] == theirs[same]) ++same;
    EXPECT_EQ(ours.size(), theirs.size()) << name << "\n" << log;
    EXPECT_EQ(same, ours.size()) << name << ": line " << same << " of our save is \""
                                 << (same < ours.size() ? ours[same] : "") << "\", of the original \""
                                 << (same < theirs.size() ? theirs[same] : "") << "\"";
  }

  TProgramFolder folder;
  TTestPrompts prompts;
  std::unique_ptr<TQuillion> q;
  TMnForm* m = nullptr;
};

TEST_F(WpPageTest, OpenAndSaveFollowTheExtension) {
  struct Case {
    const char* name;
    bool plain;
  };
  const Case cases[] = {{"a.qnd", false}, {"b.rtf", false}, {"c.txt", true}, {"d.log", true},
                        {"E.BAT", true},  {"f.xyz", false}};
  for (const Case& c : cases) {
    WriteFile(Docs(c.name), c.plain ? "plain \\par text\r\nline two\r\n" : kRtf);
    prompts.AnswerOpen(Docs(c.name));
    m->WpBtnFileOpenClick(nullptr);
    EXPECT_EQ(Caption(), c.name);
    EXPECT_EQ(m->CkBoxText->Checked(), c.plain) << c.name;
    EXPECT_FALSE(m->RichEdit->Modified()) << c.name;
    const std::string text = m->RichEdit->Text();
    EXPECT_NE(text.find(c.plain ? "plain \\par text" : "Title bold"), std::string::npos) << c.name << text;

    const std::string saved = Docs(std::string("saved_") + c.name);
    prompts.AnswerSave(saved);
    Type("x");
    m->WpBtnFileSaveClick(nullptr);
    EXPECT_FALSE(m->RichEdit->Modified());
    EXPECT_EQ(Caption(), std::string("saved_") + c.name);
    const std::string bytes = ReadFile(saved);
    EXPECT_EQ(bytes.rfind("{\\rtf", 0) == 0, !c.plain) << c.name << bytes.substr(0, 40);
    const TShownPrompt& shown = prompts.Shown().back();
    EXPECT_EQ(shown.Kind, TPromptKind::Save);
  }
  EXPECT_EQ(m->DocumentCount(), 6);
}

TEST_F(WpPageTest, RichTextComesBackAsTheEditorShowedIt) {
  WriteFile(Docs("in.rtf"), kRtf);
  prompts.AnswerOpen(Docs("in.rtf"));
  m->WpBtnFileOpenClick(nullptr);
  const std::string shown = m->RichEdit->Text();
  EXPECT_NE(shown.find("Red \x80 \xE9 \xDF"), std::string::npos) << shown;
  const std::string first = DocumentBytes(*m->RichEdit);
  prompts.AnswerSave(Docs("out.qnd"));
  m->WpBtnFileSaveClick(nullptr);
  prompts.AnswerOpen(Docs("out.qnd"));
  m->WpBtnFileOpenClick(nullptr);
  EXPECT_EQ(m->RichEdit->Text(), shown);
  EXPECT_EQ(DocumentBytes(*m->RichEdit), first) << "runs and paragraphs read back the same";

  if (RunCommand("command -v unrtf").find("unrtf") == std::string::npos)
    GTEST_SKIP() << "unrtf is not installed";
  std::string text = RunCommand("unrtf --text --quiet '" + Docs("out.qnd") + "' 2>/dev/null");
  for (const char* word : {"Title", "bold", "italic", "under", "tabbed", "Bullet"})
    EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
}

// A document with parts the editor does not keep (here a footnote and a
// picture, as LibreOffice writes them): no save replaces a file before the
// user was told what goes. Cancel leaves the file as it was, Yes asks for
// another name, No replaces the file, and a later save asks no more.
TEST_F(WpPageTest, ASaveThatWouldDropPartsAsksFirst) {
  const std::string original =
      R"({\rtf1\ansi\deff0{\fonttbl{\f0 Times New Roman;}})"
      R"({\stylesheet{\s0 Normal;}}{\*\generator LibreOffice;}{\info{\creatim\yr2026}})"
      R"(\pard Body{\super\chftn{\*\footnote\chftn\pard Foot note text}}.\par)"
      R"(\pard{\*\shppict{\pict\pngblip\picw1\pich1 89504e47}}{\nonshppict{\pict\wmetafile8 0100}}\par})";
  WriteFile(Docs("parts.rtf"), original);
  prompts.AnswerOpen(Docs("parts.rtf"));
  m->WpBtnFileOpenClick(nullptr);
  EXPECT_EQ(m->RichEdit->LostParts(), (std::vector<std::string>{"footnotes", "pictures"}));
  Type("More ");

  // Cancel: nothing written, the document still changed.
  prompts.AnswerSave(Docs("parts.rtf"));
  prompts.Answer(mrCancel, "Saving replaces \"parts.rtf\" without them.");
  EXPECT_FALSE(m->SaveCurrentDocument());
  ASSERT_FALSE(prompts.Shown().empty());
  const std::string question = prompts.Shown().back().Text;
  for (const char* named : {"footnotes", "pictures", "Yes: save under another name"})
    EXPECT_NE(question.find(named), std::string::npos) << named << "\n" << question;
  EXPECT_EQ(ReadFile(Docs("parts.rtf")), original);
  EXPECT_TRUE(m->RichEdit->Modified());
  // Closing the document and cancelling there keeps file and document too.
  prompts.Answer(mrYes, "has been changed.");
  prompts.AnswerSave(Docs("parts.rtf"));
  prompts.Answer(mrCancel, "footnotes");
  EXPECT_THROW(m->WpBtnFileCloseClick(nullptr), EAbort);
  EXPECT_EQ(ReadFile(Docs("parts.rtf")), original);
  EXPECT_TRUE(m->RichEdit->Modified());

  // Yes: the dialog again; a new name is no replacement and asks nothing.
  prompts.AnswerSave(Docs("parts.rtf"));
  prompts.Answer(mrYes, "footnotes");
  prompts.AnswerSave(Docs("copy.rtf"));
  EXPECT_TRUE(m->SaveCurrentDocument());
  EXPECT_EQ(ReadFile(Docs("parts.rtf")), original);
  EXPECT_NE(ReadFile(Docs("copy.rtf")).find("More Body"), std::string::npos);
  EXPECT_EQ(Caption(), "copy.rtf");
  // Saved again over that file, which never held them: it loses nothing,
  // and nothing is asked.
  prompts.AnswerSave(Docs("copy.rtf"));
  EXPECT_TRUE(m->SaveCurrentDocument());
  EXPECT_NE(ReadFile(Docs("copy.rtf")).find("More Body"), std::string::npos);
  EXPECT_EQ(prompts.Unused(), 0u);

  // No: the file is replaced; the next save has nothing more to lose.
  prompts.AnswerSave(Docs("parts.rtf"));
  prompts.Answer(mrNo, "pictures");
  EXPECT_TRUE(m->SaveCurrentDocument());
  EXPECT_NE(ReadFile(Docs("parts.rtf")).find("More Body"), std::string::npos);
  prompts.AnswerSave(Docs("parts.rtf"));
  EXPECT_TRUE(m->SaveCurrentDocument());
  EXPECT_EQ(prompts.Unused(), 0u);

  // Opened again and saved under a new name, then over that file: nothing
  // is asked either time, and the original keeps its parts.
  WriteFile(Docs("parts.rtf"), original);
  prompts.AnswerOpen(Docs("parts.rtf"));
  m->WpBtnFileOpenClick(nullptr);
  prompts.AnswerSave(Docs("second.rtf"));
  EXPECT_TRUE(m->SaveCurrentDocument());
  prompts.AnswerSave(Docs("second.rtf"));
  EXPECT_TRUE(m->SaveCurrentDocument());
  EXPECT_EQ(prompts.Unused(), 0u);
  EXPECT_EQ(ReadFile(Docs("parts.rtf")), original);
  // Over the original it still asks.
  prompts.AnswerSave(Docs("parts.rtf"));
  prompts.Answer(mrCancel, "footnotes");
  EXPECT_FALSE(m->SaveCurrentDocument());
  EXPECT_EQ(prompts.Unused(), 0u);
}

// A document naming its paper prints on it with either print button; one
// naming none on the printer's own paper, which the first did not change.
TEST_F(WpPageTest, DocumentsPrintOnTheirOwnPaper) {
  if (RunCommand("command -v pdfinfo").find("pdfinfo") == std::string::npos)
    GTEST_SKIP() << "poppler-utils is not installed";
  auto pageSize = [](const std::string& pdf) {
    const std::string info = RunCommand("pdfinfo '" + pdf + "' 2>/dev/null");
    const size_t at = info.find("Page size:");
    return at == std::string::npos ? info : info.substr(at, info.find(" pts", at) - at);
  };
  TTempDir plainPrints, letterPrints, againPrints;
  WriteFile(Docs("plain.rtf"), "{\\rtf1\\ansi\\pard\\qr Right\\par}");
  WriteFile(Docs("letter.rtf"), "{\\rtf1\\ansi\\paperw12240\\paperh15840\\margl1440\\pard\\qr Right\\par}");
  PrintWithBothButtons(Docs("plain.rtf"), plainPrints);
  PrintWithBothButtons(Docs("letter.rtf"), letterPrints);
  PrintWithBothButtons(Docs("plain.rtf"), againPrints);
  const std::string printers = pageSize(plainPrints.File("main window.pdf"));
  ASSERT_NE(printers.find("Page size:"), std::string::npos) << printers;
  ASSERT_EQ(printers.find(" 612 x 792"), std::string::npos) << "the printer's own paper is Letter already";
  for (const char* name : {"main window.pdf", "preview.pdf"}) {
    EXPECT_NE(pageSize(letterPrints.File(name)).find(" 612 x 792"), std::string::npos) << name;
    EXPECT_EQ(pageSize(againPrints.File(name)), printers) << name;
  }
  // Saved again, the document names its paper still.
  prompts.AnswerOpen(Docs("letter.rtf"));
  m->WpBtnFileOpenClick(nullptr);
  prompts.AnswerSave(Docs("letter.qnd"));
  m->WpBtnFileSaveClick(nullptr);
  EXPECT_NE(ReadFile(Docs("letter.qnd")).find("\\paperw12240\\paperh15840"), std::string::npos);
}

TEST_F(WpPageTest, ClosingAsksAndACancelledSaveKeepsTheDocument) {
  // Yes then a cancelled save dialog: the document stays, still modified.
  Type("keep me");
  prompts.Answer(mrYes, "[Untitled] has been changed.");
  prompts.CancelFileDialog(TPromptKind::Save);
  EXPECT_THROW(m->WpBtnFileCloseClick(nullptr), EAbort);
  EXPECT_TRUE(m->RichEdit->Modified());
  EXPECT_EQ(m->RichEdit->Text(), "keep me");

  // Yes and a save that fails: an error, the document stays.
  fs::create_directory(folder.File("ro"));
  ::chmod(folder.File("ro").c_str(), 0500);
  const bool writable = ::access(folder.File("ro").c_str(), W_OK) == 0;  // root writes anyway
  if (!writable) {
    prompts.Answer(mrYes, "has been changed.");
    prompts.AnswerSave(folder.File("ro/x.qnd"));
    prompts.Answer(mrOk, "Cannot save");
    EXPECT_THROW(m->WpBtnFileCloseClick(nullptr), EAbort);
    EXPECT_TRUE(m->RichEdit->Modified());
  }

  // Cancel stops; No closes the only tab into an empty "[Untitled]".
  prompts.Answer(mrCancel, "has been changed.");
  EXPECT_THROW(m->WpBtnFileCloseClick(nullptr), EAbort);
  m->CkBoxText->SetChecked(true);
  prompts.Answer(mrNo, "has been changed.");
  m->WpBtnFileCloseClick(nullptr);
  EXPECT_EQ(m->DocumentCount(), 1);
  EXPECT_EQ(Caption(), "[Untitled]");
  EXPECT_EQ(m->RichEdit->GetTextLen(), 0);
  EXPECT_FALSE(m->CkBoxText->Checked());

  // Yes saves, then closes.
  Type("saved text");
  prompts.Answer(mrYes, "has been changed.");
  prompts.AnswerSave(Docs("closed.qnd"));
  m->WpBtnFileCloseClick(nullptr);
  EXPECT_NE(ReadFile(Docs("closed.qnd")).find("saved text"), std::string::npos);
  EXPECT_EQ(m->RichEdit->GetTextLen(), 0);
}

// Undo on a new empty document, the one at start or one made with New,
// takes nothing back: the document stays unchanged and closes without a
// question.
TEST_F(WpPageTest, UndoOnANewEmptyDocumentLeavesItUnchanged) {
  for (const bool made : {false, true}) {
    SCOPED_TRACE(made ? "made with New" : "the document at start");
    if (made) {
      Type("first");
      m->WpBtnFileNewClick(nullptr);
      ASSERT_EQ(m->DocumentCount(), 2);
    }
    m->WpBtnUndo->Click();
    EXPECT_FALSE(m->RichEdit->Modified());
    EXPECT_EQ(m->RichEdit->GetTextLen(), 0);
    EXPECT_EQ(Caption(), "[Untitled]");
  }
  m->WpBtnFileCloseClick(nullptr);  // no question: the script has none
  EXPECT_EQ(m->DocumentCount(), 1);
  EXPECT_EQ(m->RichEdit->Text(), "first");
}

TEST_F(WpPageTest, ClosingAnyOfThreeLeavesTheFirstCurrent) {
  for (int closing : {1, 0, 2}) {
    while (m->DocumentCount() > 1) m->WpBtnFileCloseClick(nullptr);
    const char* texts[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
      if (i > 0) m->WpBtnFileNewClick(nullptr);
      m->RichEdit->SetText(texts[i]);
      m->RichEdit->SetModified(false);
    }
    ASSERT_EQ(m->DocumentCount(), 3);
    m->ActivateDocument(closing);
    m->WpBtnFileCloseClick(nullptr);
    EXPECT_EQ(m->DocumentCount(), 2);
    EXPECT_EQ(m->PageControl1->ActivePageIndex(), 0);
    EXPECT_EQ(m->RichEdit->Text(), closing == 0 ? "two" : "one") << closing;
    EXPECT_EQ(m->TabSheet, m->PageControl1->Pages(0));
  }
  // New on an empty, unchanged document adds no tab.
  while (m->DocumentCount() > 1) m->WpBtnFileCloseClick(nullptr);
  m->WpBtnFileCloseClick(nullptr);
  m->WpBtnFileNewClick(nullptr);
  EXPECT_EQ(m->DocumentCount(), 1);
}

TEST_F(WpPageTest, BackupTickSkipsAFailedSlotAndChangesNothing) {
  const char* texts[] = {"one", "two", "three"};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) m->WpBtnFileNewClick(nullptr);
    m->RichEdit->SetText(texts[i]);
    m->RichEdit->SetModified(i != 1);
  }
  m->ActivateDocument(1);
  q->Data()->TimerBackupTimer(nullptr);
  EXPECT_NE(ReadFile(folder.File("Backup/BK000001")).find("one"), std::string::npos);
  EXPECT_NE(ReadFile(folder.File("Backup/BK000002")).find("three"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder.File("Backup/BK000003")));
  EXPECT_EQ(m->PageControl1->ActivePageIndex(), 1);
  EXPECT_EQ(m->RichEdit->Text(), "two");
  EXPECT_TRUE(m->DocumentModified(0) && !m->DocumentModified(1) && m->DocumentModified(2));

  // The first slot cannot be written: the second still is, one error.
  fs::remove_all(folder.File("Backup"));
  fs::create_directories(folder.File("Backup/BK000001/in the way"));
  prompts.Answer(mrOk, "BK000001");
  q->Data()->TimerBackupTimer(nullptr);
  EXPECT_NE(ReadFile(folder.File("Backup/BK000002")).find("three"), std::string::npos);
  EXPECT_TRUE(m->DocumentModified(0));
  EXPECT_EQ(m->PageControl1->ActivePageIndex(), 1);
  fs::remove_all(folder.File("Backup/BK000001"));
}

TEST(WpRecoveryTest, BackupsReopenModifiedAndClosingAsksForEach) {
  TProgramFolder folder;
  TTestPrompts prompts;
  fs::create_directories(folder.File("Backup"));
  WriteFile(folder.File("Backup/BK000001"), "{\\rtf1\\ansi first\\par }");
  WriteFile(folder.File("Backup/BK000002"), "second plain");
  TQuillion q;
  TMnForm* m = q.Main();
  ASSERT_EQ(m->DocumentCount(), 3);
  EXPECT_EQ(m->PageControl1->ActivePageIndex(), 2);
  EXPECT_EQ(m->TabSheet->Caption(), "[Untitled]");
  std::vector<std::string> texts;
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(m->DocumentModified(i));
    texts.push_back(FromQString(m->DocumentEditor(i)->toPlainText().trimmed()));
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second plain"}));
  prompts.Answer(mrNo, "has been changed.");
  prompts.Answer(mrNo, "has been changed.");
  EXPECT_TRUE(q.CloseMain());
  EXPECT_EQ(prompts.Unused(), 0u);
}

TEST_F(WpPageTest, StatusBarGoToLineAndStatistics) {
  std::string text;
  for (int i = 1; i <= 20; ++i) text += "line " + std::to_string(i) + "\r\n";
  m->RichEdit->SetText(text.substr(0, text.size() - 2));
  const std::pair<const char*, const char*> asks[] = {
      {"0", "\"0\"\r\nis not a valid Line Number"},
      {"-3", "is not a valid Line Number"},
      {"abc", "\"abc\"\r\nis not a valid Line Number"},
      {"500", "Only 20 lines in this document"}};
  for (const auto& a : asks) {
    prompts.AnswerInput(a.first, "Go to Line Number:");
    prompts.Answer(mrOk, a.second);
    m->WpStatusBarSectionClick(m->WpStatusBar, 2);
  }
  prompts.AnswerInput("7", "Go to Line Number:");
  m->WpStatusBarSectionClick(m->WpStatusBar, 2);
  EXPECT_EQ(m->RichEdit->SelStart(), m->RichEdit->LineIndex(6));
  EXPECT_EQ(m->WpStatusBar->SectionText(2), "Line 7  Col 1");

  // Typing mode per document; the date goes in at the caret.
  EXPECT_EQ(m->WpStatusBar->SectionText(5), "Insert");
  m->WpStatusBarSectionClick(m->WpStatusBar, 5);
  EXPECT_EQ(m->WpStatusBar->SectionText(5), "OverWrite");
  m->WpBtnFileNewClick(nullptr);  // the current one is not empty
  Type("a");
  EXPECT_EQ(m->WpStatusBar->SectionText(5), "Insert");
  m->ActivateDocument(0);
  EXPECT_EQ(m->WpStatusBar->SectionText(5), "OverWrite");
  m->ActivateDocument(1);
  m->WpStatusBarSectionClick(m->WpStatusBar, 6);
  EXPECT_NE(m->RichEdit->Text().find(m->WpStatusBar->SectionText(6)), std::string::npos);

  // Lock keys through a fake keyboard.
  TLockKeys keys;
  SetFakeLockKeys(&keys);
  m->WpStatusBarSectionClick(m->WpStatusBar, 3);
  m->WpStatusBarSectionClick(m->WpStatusBar, 4);
  EXPECT_TRUE(keys.NumLock && keys.CapsLock);
  EXPECT_EQ(m->WpStatusBar->SectionText(3), "NUM");
  EXPECT_EQ(m->WpStatusBar->SectionText(4), "CAPS");
  m->WpStatusBarSectionClick(m->WpStatusBar, 4);
  EXPECT_EQ(m->WpStatusBar->SectionText(4), "caps");
  SetFakeLockKeys(nullptr);

  // Words: blanks, tabs and line breaks separate them.
  m->RichEdit->SetText("one\r\ntwo  three\tfour");
  m->TabSheet->SetCaption("stats.qnd");
  prompts.Answer(mrOk, "Name:   stats.qnd\r\nLines:    2\r\nWords:  4");
  q->Data()->DataModuleFormDocStats1Click(nullptr);
}

TEST_F(WpPageTest, InsertFileSpellCheckAndPgpKey) {
  WriteFile(Docs("big.txt"), std::string(10000, 'q'));
  prompts.AnswerOpen(Docs("big.txt"), "Select File to Insert");
  q->Data()->InsertFile1Click(nullptr);
  EXPECT_EQ(m->RichEdit->GetTextLen(), 10000);

  prompts.Answer(mrOk, "Can not find dictionary\r\n\"" + folder.Dir() + "Dict/english.dct\"\r\n"
                       "You can download dictionaries from the Marbelund web site");
  m->MnComboBoxLang->setCurrentIndex(1);
  m->WpBtnSpellCkClick(nullptr);

  // PGP: a stub program records its arguments and environment and writes
  // the key file.
  const std::string stub = folder.File("pgpstub.sh");
  const std::string record = folder.File("pgp-args.txt");
  WriteFile(stub, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\necho \"PGPPATH=$PGPPATH\" >> '" +
                      record + "'\necho \"TZ=$TZ\" >> '" + record +
                      "'\nprintf 'BEGIN KEY\\nEND KEY\\n' > \"$3\"\n");
  ::chmod(stub.c_str(), 0755);
  fs::create_directories(folder.File("pgptmp"));
  WriteFile(folder.File("pgptmp/doPGP.bat"), "stale");
  TSetupForm* setup = q->Setup();
  setup->SetLine(setup_line::PgpExe, stub);
  setup->SetLine(setup_line::PgpTmp, folder.File("pgptmp/"));
  setup->SetLine(setup_line::PgpId, "Me <me@example.org>");
  setup->SetLine(setup_line::PgpPubring, folder.File("pubring.pgp"));
  setup->SetLine(setup_line::TimeZone, "EST5EDT");
  m->RichEdit->SetText("");
  unsetenv("PGPPATH");
  unsetenv("TZ");
  q->Data()->DataModuleFormPGPpublickey1Click(nullptr);
  EXPECT_NE(m->RichEdit->Text().find("BEGIN KEY\r\nEND KEY"), std::string::npos) << m->RichEdit->Text();
  const std::string args = ReadFile(record);
  EXPECT_EQ(args, "-kxa\nMe <me@example.org>\n" + folder.File("pgptmp/") + "myKey.asc\n" +
                      folder.File("pubring.pgp") + "\nPGPPATH=" + folder.Dir() + "\nTZ=EST5EDT\n");
  for (const char* gone : {"myKey.asc", "doPGP.pif", "doPGP.bat"})
    EXPECT_FALSE(fs::exists(folder.File(std::string("pgptmp/") + gone))) << gone;

  setup->SetLine(setup_line::PgpExe, folder.File("missing-pgp"));
  prompts.Answer(mrOk, "Can not find the PGP .exe file");
  q->Data()->DataModuleFormPGPpublickey1Click(nullptr);
}

// The user at the spell dialog: each wait for a decision runs the next step.
class TDecisionPump : public TEventPump {
 public:
  void ProcessMessages() override { QApplication::processEvents(); }
  void HandleMessage(int) override {
    QApplication::processEvents();
    if (steps.empty()) {
      ADD_FAILURE() << "the check waited for a decision that was not scripted";
      done = true;
      return;
    }
    auto step = std::move(steps.front());
    steps.pop_front();
    step();
  }
  bool Terminated() const override { return done; }
  std::deque<std::function<void()>> steps;
  bool done = false;
};

// A dictionary of the given words in the program's Dict folder.
void MakeDictionary(const TProgramFolder& folder, const std::string& name, const std::string& words) {
  fs::create_directories(folder.File("Dict"));
  WriteFile(folder.File("words.txt"), words);
  RunCommand(std::string(QN_TEST_BINARY_DIR) + "/controls/tools/mkdct '" + folder.File("words.txt") + "' '" +
             folder.File("Dict/" + name) + "' >/dev/null");
  ASSERT_TRUE(fs::exists(folder.File("Dict/" + name))) << name;
}

TEST_F(WpPageTest, SpellCheckOfTheDocumentInTheChosenLanguage) {
  MakeDictionary(folder, "english.dct", "the\nquick\nbrown\nfox\njumps\nover\ndog\n");
  MakeDictionary(folder, "french.dct", "le\nchat\nnoir\n");
  TSpellDlg* spell = q->Data()->SpellDlg1;
  auto dialog = [spell] { return dynamic_cast<TAbsSpellDialog*>(spell->Dialog()); };
  TDecisionPump pump;
  TEventPumpScope pumpScope(pump);
  m->RichEdit->SetText("Teh quick brwon fox\r\njumps ovr teh dog, teh brwon dog");
  m->RichEdit->SetModified(false);
  auto replaceBy = [&](const char* word, const char* by) {
    return [&, word, by] {
      ASSERT_TRUE(dialog() && dialog()->isVisible());
      EXPECT_EQ(m->RichEdit->SelText(), word) << "the unknown word is selected";
      dialog()->SetReplacement(by);
      dialog()->btnReplace->click();
    };
  };
  pump.steps = {
      replaceBy("Teh", "The"),
      replaceBy("brwon", "brown"),
      [&] { dialog()->btnAdd->click(); },      // "ovr", confirmed below
      [&] { dialog()->btnSkipAll->click(); },  // "teh", and the later one
      replaceBy("brwon", "brown"),
  };
  prompts.Answer(mrYes, "ovr");
  prompts.Answer(mrOk, CompleteText(lgEnglish));
  m->MnComboBoxLang->setCurrentIndex(1);
  m->WpBtnSpellCkClick(nullptr);
  EXPECT_TRUE(pump.steps.empty());
  EXPECT_EQ(prompts.Unused(), 0u);
  EXPECT_EQ(m->RichEdit->Text(), "The quick brown fox\r\njumps ovr teh dog, teh brown dog");
  EXPECT_TRUE(m->RichEdit->Modified());
  EXPECT_FALSE(dialog()->isVisible());
  EXPECT_EQ(spell->LabelLanguage(), lgEnglish);
  EXPECT_EQ(ReadFile(folder.File("Dict/english.usr")), "ovr\r\n");

  // Another language: the English dictionary is released and the French
  // one loaded, so the French words are known and the box speaks French.
  m->WpBtnFileNewClick(nullptr);
  m->RichEdit->SetText("le chat noir");
  prompts.Answer(mrOk, NoErrorsText(lgFrench));
  m->MnComboBoxLang->setCurrentIndex(2);
  m->WpBtnSpellCkClick(nullptr);
  EXPECT_EQ(prompts.Unused(), 0u);
  EXPECT_EQ(spell->DictionaryName, "french.dct");
  EXPECT_EQ(spell->UserDictionary, "french.usr");
  EXPECT_EQ(spell->AccentIcons(), AccentBit(acFrench));
  EXPECT_EQ(spell->LabelLanguage(), lgFrench);
}

TEST_F(WpPageTest, BackupsStayWholeWhenTheProgramIsKilledDuringATick) {
  // Two modified documents large enough that a tick takes a while.
  std::string text;
  for (int i = 0; i < 6000; ++i) text += "Backup line " + std::to_string(i) + " of a long letter\r\n";
  m->RichEdit->SetText(text);
  m->RichEdit->SetModified(true);
  m->WpBtnFileNewClick(nullptr);
  m->RichEdit->SetText("second " + text);
  m->RichEdit->SetModified(true);
  const std::string expected[] = {DocumentBytes(*m->DocumentEditor(0)), DocumentBytes(*m->DocumentEditor(1))};
  std::vector<std::string> texts{m->DocumentEditor(0)->Text(), m->DocumentEditor(1)->Text()};
  for (int round = 0; round < 3; ++round) {
    int ticks[2];
    ASSERT_EQ(::pipe(ticks), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The program ticking on until it is killed; a byte after each tick.
      ::close(ticks[0]);
      for (;;) {
        q->Data()->TimerBackupTimer(nullptr);
        if (::write(ticks[1], "t", 1) != 1) ::_exit(1);
      }
    }
    ::close(ticks[1]);
    char byte;
    for (int i = 0; i <= round; ++i) ASSERT_EQ(::read(ticks[0], &byte, 1), 1) << "the child ticks";
    ::kill(child, SIGKILL);  // somewhere in the next tick
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ticks[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    for (const auto& entry : fs::directory_iterator(folder.File("Backup"))) {
      const std::string name = entry.path().filename().string();
      if (name == "BK000001" || name == "BK000002") {
        EXPECT_EQ(ReadFile(entry.path().string()), expected[name == "BK000001" ? 0 : 1])
            << name << " is whole, round " << round;
      } else {
        EXPECT_TRUE(name == "BK000001.qnpart" || name == "BK000002.qnpart") << name << ": only a part beside them";
      }
    }
  }
  // A start after the kill reopens both backups, not the temporaries.
  for (int i = 0; i < m->DocumentCount(); ++i) m->DocumentEditor(i)->SetModified(false);
  q.reset();
  q = std::make_unique<TQuillion>();
  m = q->Main();
  ASSERT_EQ(m->DocumentCount(), 3);
  std::vector<std::string> reopened{m->DocumentEditor(0)->Text(), m->DocumentEditor(1)->Text()};
  std::sort(texts.begin(), texts.end());
  std::sort(reopened.begin(), reopened.end());
  EXPECT_TRUE(reopened == texts) << "the two documents come back";
}

// A save replaces the document through the platform's one way to replace a
// file: through a link the file it names is replaced and the link stays, a
// document with two names shows the new text under both; as a user (nobody,
// where the test runs as root) a read-only document is refused and kept;
// and on a full disk the save says so and keeps the old document.
TEST_F(WpPageTest, ASaveKeepsTheDocumentsLinksAndProtection) {
  fs::create_directory(Docs("real"));
  WriteFile(Docs("real/a.txt"), "old");
  fs::create_symlink("real/a.txt", Docs("link.txt"));
  WriteFile(Docs("b.txt"), "old");
  fs::create_hard_link(Docs("b.txt"), Docs("h.txt"));
  for (const char* name : {"link.txt", "b.txt"}) {
    SCOPED_TRACE(name);
    m->WpBtnFileNewClick(nullptr);
    m->CkBoxText->SetChecked(true);
    Type(std::string("saved as ") + name);
    prompts.AnswerSave(Docs(name));
    m->WpBtnFileSaveClick(nullptr);
    EXPECT_FALSE(m->RichEdit->Modified());
  }
  EXPECT_TRUE(fs::is_symlink(Docs("link.txt")));
  EXPECT_NE(ReadFile(Docs("real/a.txt")).find("saved as link.txt"), std::string::npos);
  EXPECT_EQ(fs::hard_link_count(Docs("b.txt")), 2u);
  EXPECT_NE(ReadFile(Docs("h.txt")).find("saved as b.txt"), std::string::npos);
  for (const auto& e : fs::recursive_directory_iterator(Docs("")))
    EXPECT_EQ(e.path().string().find(".qnpart"), std::string::npos) << e.path();

  // Saved by a child process, as a user, or with a file size limit whose
  // signal is ignored standing in for a full disk; it answers by its status
  // what the save said.
  const std::string bytes = DocumentBytes(*m->RichEdit);
  const auto saveInChild = [&](const std::string& file, bool asUser, bool fullDisk) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (asUser && ::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(9);
      if (fullDisk) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      try {
        SaveDocumentBytes(file, fullDisk ? std::string(5000, 'x') : bytes);
        ::_exit(0);
      } catch (const std::exception& e) {
        const std::string said = e.what();
        ::_exit(said.find("access is denied") != std::string::npos ? 1
                : said.find("the disk is full") != std::string::npos ? 2 : 3);
      }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // The folders down to the document open to the user.
  for (fs::path p = fs::path(Docs("")).parent_path(); p != p.root_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  ::chmod(Docs("").c_str(), 0777);
  WriteFile(Docs("ro.txt"), "old");
  ::chown(Docs("ro.txt").c_str(), 65534, 65534);
  ::chmod(Docs("ro.txt").c_str(), 0444);
  EXPECT_EQ(saveInChild(Docs("ro.txt"), true, false), 1) << "a read-only document is refused";
  EXPECT_EQ(ReadFile(Docs("ro.txt")), "old");
  WriteFile(Docs("full.txt"), "old");
  EXPECT_EQ(saveInChild(Docs("full.txt"), false, true), 2) << "the save says the disk is full";
  EXPECT_EQ(ReadFile(Docs("full.txt")), "old");

  // A save of a document with two names, killed (as the user) while the
  // document took its new text: opened through its other name, it shows
  // its text from before, and the user is told once.
  WriteFile(Docs("c.txt"), "the text before");
  ::chown(Docs("c.txt").c_str(), 65534, 65534);
  fs::create_hard_link(Docs("c.txt"), Docs("hc.txt"));
  ASSERT_TRUE(CutByKill(Docs("c.txt"), std::string(4000, 'n'), 65534));
  std::vector<std::string> told;
  SetCutChangeTeller([&told](const std::string& text) { told.push_back(text); });
  prompts.AnswerOpen(Docs("hc.txt"));
  m->WpBtnFileOpenClick(nullptr);
  SetCutChangeTeller(nullptr);
  EXPECT_NE(m->RichEdit->Text().find("the text before"), std::string::npos) << "the cut text was opened";
  EXPECT_EQ(ReadFile(Docs("c.txt")), "the text before");
  EXPECT_EQ(told.size(), 1u);
  EXPECT_FALSE(fs::exists(Docs("c.txt.qnold")));
  for (const auto& e : fs::recursive_directory_iterator(Docs("")))
    EXPECT_EQ(e.path().string().find(".qnpart"), std::string::npos) << e.path();

  // The same save cut as an earlier version of the suite left it (its copy
  // in the shorter form, its part unmarked): opened through its other name
  // it shows its text from before; saved through its other name it takes
  // the new text and no copy stays; each time the part that stays is named
  // once.
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "opened" : "saved");
    WriteFile(Docs("e.txt"), "the text before");
    ::chown(Docs("e.txt").c_str(), 65534, 65534);
    fs::create_hard_link(Docs("e.txt"), Docs("he.txt"));
    ASSERT_TRUE(CutByEarlierVersion(Docs("e.txt"), std::string(4000, 'n'), 65534));
    told.clear();
    SetCutChangeTeller([&told](const std::string& text) { told.push_back(text); });
    if (open) {
      prompts.AnswerOpen(Docs("he.txt"));
      m->WpBtnFileOpenClick(nullptr);
      EXPECT_NE(m->RichEdit->Text().find("the text before"), std::string::npos) << "the cut text was opened";
      EXPECT_EQ(ReadFile(Docs("e.txt")), "the text before");
    } else {
      SaveDocumentBytes(Docs("he.txt"), bytes);
      EXPECT_EQ(ReadFile(Docs("e.txt")), bytes);
    }
    SetCutChangeTeller(nullptr);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("e.txt.qnpart"), std::string::npos) << told[0];
    EXPECT_FALSE(fs::exists(Docs("e.txt.qnold")));
    EXPECT_TRUE(fs::remove(Docs("e.txt.qnpart")));
    fs::remove(Docs("e.txt"));
    fs::remove(Docs("he.txt"));
  }

  // Every name a save takes beside the document held by files nothing
  // proves parts of ours: the save says which, and that they may go.
  WriteFile(Docs("f.txt"), "old");
  for (int n = 1; n <= 100; ++n) WriteFile(Docs("f.txt.qnpart" + (n == 1 ? std::string() : std::to_string(n))), "left");
  try {
    SaveDocumentBytes(Docs("f.txt"), bytes);
    ADD_FAILURE() << "saved";
  } catch (const std::exception& e) {
    const std::string said = e.what();
    EXPECT_NE(said.find("f.txt.qnpart to "), std::string::npos) << said;
    EXPECT_NE(said.find("f.txt.qnpart100"), std::string::npos) << said;
    EXPECT_NE(said.find("delete"), std::string::npos) << said;
  }
  EXPECT_EQ(ReadFile(Docs("f.txt")), "old");
  for (int n = 1; n <= 100; ++n) fs::remove(Docs("f.txt.qnpart" + (n == 1 ? std::string() : std::to_string(n))));
}

TEST_F(WpPageTest, DamagedRichTextOpensWhatCanBeReadOrSaysWhy) {
  const std::string truncated = std::string(kRtf).substr(0, std::string(kRtf).find("tabbed"));
  const std::string deep = "{\\rtf1 before " + std::string(200000, '{') + "deep" + std::string(200000, '}') + " after}";
  struct Case {
    const char* name;
    std::string bytes;
    const char* shows;  // a text the document holds
  };
  const Case cases[] = {
      {"truncated.rtf", truncated, "Red \x80 \xE9 \xDF"},
      {"unclosed.rtf", "{\\rtf1 {\\b bold {\\i open", "bold open"},
      {"closed too often.rtf", "{\\rtf1 {\\b bold} text}}}} more", "bold text"},
      {"huge bin.rtf", "{\\rtf1 before \\bin999999999999 xyz}", "before"},
      {"negative bin.rtf", "{\\rtf1 before \\bin-5 after}", "before"},
      {"deep.rtf", deep, "before"},
      {"not rtf.rtf", "{\\rtx no rich text", "{\\rtx no rich text"},
  };
  for (const Case& c : cases) {
    WriteFile(Docs(c.name), c.bytes);
    prompts.AnswerOpen(Docs(c.name));
    m->WpBtnFileOpenClick(nullptr);
    EXPECT_EQ(Caption(), c.name);
    EXPECT_NE(m->RichEdit->Text().find(c.shows), std::string::npos) << c.name << ": " << m->RichEdit->Text().substr(0, 80);
    EXPECT_FALSE(m->RichEdit->Modified()) << c.name;
  }

  // More than the editor holds: a clear error, and no tab that names the
  // file without its text (saving it would empty the file).
  const int documents = m->DocumentCount();
  for (const char* name : {"long.txt", "long.rtf"}) {
    std::string bytes(5000001, 'w');
    if (std::string(name) == "long.rtf") bytes = "{\\rtf1 " + bytes + "}";
    WriteFile(Docs(name), bytes);
    prompts.AnswerOpen(Docs(name));
    EXPECT_THROW(m->WpBtnFileOpenClick(nullptr), ERichEditError) << name;
    EXPECT_EQ(Caption(), "[Untitled]") << name;
    EXPECT_EQ(m->RichEdit->GetTextLen(), 0) << name;
    EXPECT_FALSE(m->CkBoxText->Checked()) << name;
    EXPECT_EQ(ReadFile(Docs(name)).size(), bytes.size()) << name;
  }
  EXPECT_EQ(m->DocumentCount(), documents + 1) << "one empty document for both";
}

// LibreOffice, started with a profile of its own in a temporary folder.
std::string Soffice(const std::string& dir, const std::string& arguments) {
  return RunCommand("cd '" + dir + "' && HOME='" + dir + "' timeout 300 soffice -env:UserInstallation=file://" + dir +
                    "/profile --headless --norestore " + arguments + " 2>&1");
}

TEST_F(WpPageTest, LibreOfficeReadsOurDocumentsAndWritesOnesWeOpen) {
  if (RunCommand("command -v soffice").find("soffice") == std::string::npos)
    GTEST_SKIP() << "LibreOffice (libreoffice-writer-nogui) is not installed";
  TTempDir dir;
  // Our document, to be read by LibreOffice below.
  WriteFile(Docs("ours.rtf"), kRtf);
  prompts.AnswerOpen(Docs("ours.rtf"));
  m->WpBtnFileOpenClick(nullptr);
  prompts.AnswerSave(Docs("ours.qnd"));
  m->WpBtnFileSaveClick(nullptr);
  const std::string oursShown = m->RichEdit->Text();
  fs::copy_file(Docs("ours.qnd"), dir.File("ours.rtf"));

  // LibreOffice's RTF of a small web page opens with its text, its bold
  // and italic runs, and the numbers and letters of its lists.
  WriteFile(dir.File("page.html"),
            "<html><body><p>Plain <b>bold</b> and <i>italic</i> text</p>"
            "<p>Second <b><i>both</i></b> caf\xC3\xA9</p>"
            "<ol><li>one</li><li>two</li></ol><ol type=\"a\"><li>alpha</li></ol></body></html>");
  std::string log = Soffice(dir.Path(), "--infilter='HTML (StarWriter)' --convert-to rtf --outdir out page.html");
  ASSERT_TRUE(fs::exists(dir.File("out/page.rtf"))) << log;
  fs::copy_file(dir.File("out/page.rtf"), Docs("page.rtf"));
  prompts.AnswerOpen(Docs("page.rtf"));
  m->WpBtnFileOpenClick(nullptr);
  const std::string shown = m->RichEdit->Text();
  EXPECT_NE(shown.find("Plain bold and italic text\r\nSecond both caf\xE9"), std::string::npos) << shown;
  EXPECT_NE(shown.find("1.\tone\r\n2.\ttwo\r\na.\talpha"), std::string::npos) << shown;
  struct Run {
    const char* word;
    bool bold, italic;
  };
  for (const Run& r : {Run{"Plain", false, false}, Run{"bold", true, false}, Run{"italic", false, true},
                       Run{"both", true, true}, Run{"caf", false, false}}) {
    m->RichEdit->SetSelStart(m->RichEdit->FindText(r.word, 0, -1, TSearchTypes()) + 1);
    m->RichEdit->SetSelLength(1);
    const TFontStyles style = m->RichEdit->SelAttributes().Style();
    EXPECT_EQ((style & (1u << fsBold)) != 0, r.bold) << r.word;
    EXPECT_EQ((style & (1u << fsItalic)) != 0, r.italic) << r.word;
  }
  prompts.AnswerSave(Docs("page.qnd"));
  m->WpBtnFileSaveClick(nullptr);
  fs::copy_file(Docs("page.qnd"), dir.File("page.rtf"));

  // Both saves as LibreOffice's text (one run of it): the text the editor
  // showed, the lists' numbers and letters included.
  log = Soffice(dir.Path(), "--convert-to 'txt:Text (encoded):UTF8' --outdir out ours.rtf page.rtf");
  auto lines = [&](const std::string& name) {
    std::string text = ReadFile(dir.File("out/" + name));
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::string out;
    for (char ch : FromQString(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))) {
      if (ch == '\n') out += "\r\n";
      else out += ch;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // A bulleted paragraph is a list to both; LibreOffice may write the
    // list's bullet into the text, the editor's text holds none.
    for (size_t at = 0; (at = out.find("    \x95 ", at)) != std::string::npos;)
      if (at == 0 || out[at - 1] == '\n') out.erase(at, 6);
      else ++at;
    return out;
  };
  auto trimmed = [](std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  };
  ASSERT_FALSE(lines("ours.txt").empty()) << "LibreOffice wrote nothing:\n" << log;
  EXPECT_EQ(lines("ours.txt"), trimmed(oursShown));
  EXPECT_EQ(lines("page.txt"), trimmed(shown));
}

// The height of each word pdftotext finds on the PDF's first page, in
// points; the words in the order they stand.
// The words of a PDF's first page with their boxes, in points.
struct PdfWord {
  std::string text;
  double xMin = 0, xMax = 0, height = 0;
};

std::vector<PdfWord> PdfWords(const std::string& pdf) {
  const std::string html = RunCommand("pdftotext -f 1 -l 1 -bbox '" + pdf + "' - 2>&1");
  std::vector<PdfWord> words;
  for (size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
    auto attribute = [&](const char* name) {
      size_t p = html.find(std::string(name) + "=\"", at);
      return p == std::string::npos ? 0.0 : std::atof(html.c_str() + p + std::strlen(name) + 2);
    };
    size_t open = html.find('>', at), close = html.find("</word>", at);
    if (open == std::string::npos || close == std::string::npos) break;
    words.push_back({html.substr(open + 1, close - open - 1), attribute("xMin"), attribute("xMax"),
                     attribute("yMax") - attribute("yMin")});
  }
  return words;
}

// Both print buttons of the word processor print into the PDF file chosen
// in the print dialog on a machine without printers: the main window's P
// button and the preview's print button give the same page, with full-size
// bullets and without a page number.
TEST_F(WpPageTest, PrintButtonsPrintIntoThePdfChosenInTheDialog) {
  if (RunCommand("command -v pdftotext").find("pdftotext") == std::string::npos)
    GTEST_SKIP() << "poppler-utils is not installed";
  TTempDir dir;
  WriteFile(Docs("print.rtf"),
            "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}{\\f1 Arial;}{\\f2\\fcharset204 Arial;}}"
            "\\pard\\qc\\f1\\fs28 Title \\b bold\\b0  \\i italic\\i0  \\ul under\\ulnone\\par "
            "\\pard{\\pntext\\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf1{\\pntxtb\\'b7}}\\fi-360\\li720\\f0\\fs24 Bullet\\par "
            "\\pard\\tqr\\tldot\\tx8000\\f2 \\'cc\\'ee\\'f1\\'ea\\'e2\\'e0\\tab 12.50}");
  PrintWithBothButtons(Docs("print.rtf"), dir);

  for (const char* name : {"main window.pdf", "preview.pdf"}) {
    const std::string pdf = dir.File(name);
    ASSERT_TRUE(fs::exists(pdf)) << name << " was not written";
    const std::string text = RunCommand("pdftotext -layout '" + pdf + "' - 2>&1");
    EXPECT_NE(text.find("Title bold italic under"), std::string::npos) << name << text;
    EXPECT_NE(text.find("Bullet"), std::string::npos) << name << text;
    EXPECT_NE(text.find("Москва"), std::string::npos) << name << text;
    EXPECT_EQ(text.find("Page 1"), std::string::npos) << name << text;
    // The bullet is drawn at the size of its paragraph's text.
    double bullet = 0, word = 0;
    for (const PdfWord& w : PdfWords(pdf)) {
      if (w.text == "\xE2\x80\xA2") bullet = w.height;
      if (w.text == "Bullet") word = w.height;
    }
    ASSERT_GT(word, 0) << name;
    EXPECT_GT(bullet, word * 0.6) << name << ": the bullet is " << bullet << " points high, its text " << word;
    RunCommand("pdftoppm -r 100 -png -f 1 -l 1 '" + pdf + "' '" + dir.File(name) + "'");
  }
  if (const char* keep = std::getenv("QN_KEEP_PRINTS"))
    RunCommand("cp '" + dir.Path() + "'/*.png '" + keep + "'");

  // Without a file chosen and without a printer, printing says so.
  Printer().SetOutputFile("");
  if (Printer().Printers().empty()) {
    prompts.AnswerPrint(true);
    EXPECT_THROW(m->WpBtnFilePrintClick(nullptr), EPrinter);
  }
  Printer().SetOutputFile("");
}

// A document in other code pages opens with its text, and what we save of
// it LibreOffice reads as the same text.
TEST_F(WpPageTest, DocumentsInOtherCodePagesKeepTheirTextThroughLibreOffice) {
  if (RunCommand("command -v soffice").find("soffice") == std::string::npos)
    GTEST_SKIP() << "LibreOffice (libreoffice-writer-nogui) is not installed";
  TTempDir dir;
  WriteFile(Docs("cp.rtf"),
            "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil Arial;}{\\f1\\fnil\\fcharset161 Arial;}"
            "{\\f2\\fnil\\fcharset238 Arial;}{\\f3\\fnil\\fcharset0 Arial;}{\\f4\\fcharset2 Symbol;}}"
            "\\f0 \\'cc\\'ee\\'f1\\'ea\\'e2\\'e0 \\f1\\'e1\\'e2\\'e3 \\f2 Zg\\'b3oszenie \\f3 caf\\'e9 \\f4 \\'61}");
  prompts.AnswerOpen(Docs("cp.rtf"));
  m->WpBtnFileOpenClick(nullptr);
  const QString shown = m->RichEdit->toPlainText();
  EXPECT_EQ(shown, QString::fromUtf8("Москва αβγ Zgłoszenie café α")) << shown.toStdString();
  prompts.AnswerSave(Docs("cp.qnd"));
  m->WpBtnFileSaveClick(nullptr);
  fs::copy_file(Docs("cp.qnd"), dir.File("cp.rtf"));
  const std::string log = Soffice(dir.Path(), "--convert-to 'txt:Text (encoded):UTF8' --outdir out cp.rtf");
  std::string text = ReadFile(dir.File("out/cp.txt"));
  ASSERT_FALSE(text.empty()) << "LibreOffice wrote nothing:\n" << log;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  // LibreOffice shows the symbol font's byte as its own private character.
  EXPECT_EQ(text.substr(0, text.find_last_of(' ')), "Москва αβγ Zgłoszenie café") << ReadFile(Docs("cp.qnd"));
}

// Symbol-font text as LibreOffice writes it ("\uN" beside the byte) shows
// the font's signs, and what we save LibreOffice reads as the same bytes.
TEST_F(WpPageTest, SymbolTextFromLibreOfficeKeepsItsBytesThroughASave) {
  if (RunCommand("command -v soffice").find("soffice") == std::string::npos)
    GTEST_SKIP() << "LibreOffice (libreoffice-writer-nogui) is not installed";
  TTempDir dir;
  WriteFile(Docs("sym.rtf"),
            "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\froman\\fcharset2 Symbol;}}"
            "\\f1 \\u183\\'b7\\u174\\'ae\\u179\\'b3\\u165\\'a5\\par}");
  prompts.AnswerOpen(Docs("sym.rtf"));
  m->WpBtnFileOpenClick(nullptr);
  EXPECT_EQ(m->RichEdit->toPlainText().trimmed(), QString::fromUtf16(u"\u2022\u2192\u2265\u221E"));
  prompts.AnswerSave(Docs("sym.qnd"));
  m->WpBtnFileSaveClick(nullptr);
  fs::copy_file(Docs("sym.qnd"), dir.File("sym.rtf"));
  const std::string log = Soffice(dir.Path(), "--convert-to rtf --outdir out sym.rtf");
  const std::string converted = ReadFile(dir.File("out/sym.rtf"));
  ASSERT_FALSE(converted.empty()) << "LibreOffice wrote nothing:\n" << log;
  TRichDocument back = ReadRtf(converted);
  EXPECT_EQ(back.Paragraphs.front().Text(), u"\uF0B7\uF0AE\uF0B3\uF0A5")
      << ReadFile(Docs("sym.qnd")) << "\n--- LibreOffice ---\n" << converted;
}

// Tab stops are measured from the left margin, not from the paragraph's
// indent: printed from the main window and from the preview, and shown on
// screen, the text after each tab stands where LibreOffice puts it. So does
// the text after default stops (at the document's distance from the
// margin, after a paragraph's own stops) and after the tab of a hanging
// first line, which goes to the left indent unless a stop comes first.
TEST_F(WpPageTest, TabStopsOfIndentedParagraphsStandWhereLibreOfficePutsThem) {
  if (RunCommand("command -v pdftotext").find("pdftotext") == std::string::npos)
    GTEST_SKIP() << "poppler-utils is not installed";
  TTempDir dir;
  // Each document with where each word after a tab begins and ends, in
  // points from the sheet's edge (0: not fixed), where LibreOffice is
  // missing; a right stop fixes the word's end, a left stop its start.
  struct Document {
    std::string name, rtf;
    std::map<std::string, std::pair<double, double>> want;
  };
  const Document documents[] = {
      {"tabs",
       "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Liberation Serif;}}\\margl1440 "
       "\\pard\\tqr\\tx4320 A\\tab B\\par"
       "\\pard\\li1440\\tqr\\tx4320 A\\tab D\\par"
       "\\pard\\li1440\\tx2880 A\\tab C\\par"
       "\\pard\\li720\\fi720\\tx2880 A\\tab E\\par"
       // Table cells start in their columns, a cell holding a nested
       // table too: no word runs into the next cell's.
       "\\trowd\\trgaph108\\trleft-108\\cellx3000\\cellx6000\\cellx9000\\pard\\intbl Alpha\\cell Beta\\cell "
       "Gamma\\cell\\row"
       "\\trowd\\trgaph108\\trleft-108\\cellx3000\\cellx6000\\cellx9000\\pard\\intbl Outer\\cell "
       "\\pard\\intbl\\itap2 Inner1\\nestcell\\pard\\intbl\\itap2 Inner2\\nestcell"
       "{\\*\\nesttableprops\\trowd\\cellx4500\\cellx6000\\nestrow}{\\nonesttables\\par}"
       "\\pard\\intbl\\itap2 Lower1\\nestcell\\pard\\intbl\\itap2 Lower2\\nestcell"
       "{\\*\\nesttableprops\\trowd\\cellx4500\\cellx6000\\nestrow}{\\nonesttables\\par}"
       "\\pard\\intbl\\cell\\pard\\intbl Last\\cell"
       "\\trowd\\trgaph108\\trleft-108\\cellx3000\\cellx6000\\cellx9000\\row\\pard after\\par}",
       {{"B", {0, 288}}, {"D", {0, 288}}, {"C", {216, 0}}, {"E", {216, 0}},
        {"Beta", {222, 0}}, {"Gamma", {372, 0}}, {"Inner1", {222, 0}}, {"Lower1", {222, 0}},
        {"Last", {372, 0}}}},
      {"defaults",
       "{\\rtf1\\ansi\\deff0\\deftab1440{\\fonttbl{\\f0\\froman Liberation Serif;}}\\margl1440 "
       "\\pard A\\tab B\\tab C\\tab D\\par"
       "\\pard\\li1440\\fi-720\\tx2160 1.\\tab Hanging\\par"
       "\\pard\\li1440\\fi-720 2.\\tab Bare\\par"
       "\\pard\\li1800\\fi-1080 3.\\tab Far\\tab Next\\par"
       "\\pard\\li720 F\\tab G\\par"
       "\\pard\\li360\\fi-360\\tx2000 H\\tab I\\tab J\\par}",
       {{"B", {144, 0}}, {"C", {216, 0}}, {"D", {288, 0}}, {"Hanging", {144, 0}}, {"Bare", {144, 0}},
        {"Far", {162, 0}}, {"Next", {216, 0}}, {"G", {144, 0}}, {"I", {90, 0}}, {"J", {172, 0}}}},
      // A line after a line break starts at the left indent, not the first
      // line's, and its stops are those of the paragraph; a tab before a
      // word that does not fit goes with the word to the next line, to the
      // first stop there (a default one, or the paragraph's own).
      {"breaks",
       "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Liberation Serif;}}"
       "\\paperw11906\\paperh16838\\margl1440\\margr1440 "
       "\\pard\\li1440\\fi-720\\tx2880 K\\line L\\tab M\\par"
       "\\pard Tabs\\tab\\tab\\tab\\tab\\tab\\tab\\tab\\tab\\tab\\tab\\tab Far\\tab Defaulted\\par"
       "\\pard\\tx8000 Filler\\tab End\\tab Wrapped\\par"
       "\\pard\\tx3000\\tx8000 Lead\\tab Mid\\tab Stop\\tab Carried\\par}",
       {{"M", {216, 0}}, {"Far", {468, 0}}, {"Defaulted", {108, 0}}, {"End", {472, 0}}, {"Wrapped", {472, 0}}, {"Stop", {472, 0}}, {"Carried", {222, 0}}}},
      // A justified line cut before a tab that goes with its word to the
      // next line still reaches the right margin, as every other justified
      // line does; a justified line's words after its own stop do too.
      {"justified",
       "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Liberation Serif;}}"
       "\\paperw11906\\paperh16838\\margl1440\\margr1440 "
       "\\pard\\qj Another justified paragraph whose first line holds some words and then a tab placed\\tab "
       "Moved to the line below, where it stands at the first default stop of that line.\\par"
       "\\pard\\qj\\tx2880 Name\\tab a justified line with a stop at two inches and some more terms closing\\tab "
       "Below to the next line, where the stop stands again.\\par}",
       {{"Another", {72, 0}}, {"placed", {0, 523}}, {"Moved", {108, 0}}, {"terms", {0, 523}}, {"Below", {216, 0}}}},
      // A cell's own stops stand in its column, measured from where it
      // starts: a right stop's number ends there, the next cell's text
      // keeps its column; a centre and a left stop likewise.
      {"cells",
       "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Liberation Serif;}}\\margl1440 "
       "\\trowd\\cellx3000\\cellx6000\\cellx9000\\pard\\intbl Item\\cell\\pard\\intbl\\tqr\\tx2800\\tab 1,234.50\\cell"
       "\\pard\\intbl Next\\cell\\row"
       "\\trowd\\cellx3000\\cellx6000\\cellx9000\\pard\\intbl\\tqc\\tx1500\\tab mid\\cell\\pard\\intbl Plain\\cell"
       "\\pard\\intbl\\tx700 x\\tab y\\cell\\row\\pard after\\par}",
       {{"1,234.50", {0, 362}}, {"Next", {372, 0}}, {"mid", {138, 0}}, {"Plain", {222, 0}}, {"y", {407, 0}}}},
  };
  auto places = [](const std::string& pdf) {
    std::map<std::string, std::pair<double, double>> at;
    for (const PdfWord& w : PdfWords(pdf)) at[w.text] = {w.xMin, w.xMax};
    return at;
  };
  const bool soffice = RunCommand("command -v soffice").find("soffice") != std::string::npos;
  for (const Document& d : documents) {
    WriteFile(Docs(d.name + ".rtf"), d.rtf);
    WriteFile(dir.File(d.name + ".rtf"), d.rtf);
    TTempDir prints;
    PrintWithBothButtons(Docs(d.name + ".rtf"), prints);
    std::map<std::string, std::pair<double, double>> want = d.want;
    if (soffice) {
      const std::string log = Soffice(dir.Path(), "--convert-to pdf --outdir out " + d.name + ".rtf");
      auto theirs = places(dir.File("out/" + d.name + ".pdf"));
      for (auto& [word, edges] : want) {
        ASSERT_EQ(theirs.count(word), 1u) << d.name << ": LibreOffice shows no " << word << "\n" << log;
        edges = {edges.first > 0 ? theirs[word].first : 0, edges.second > 0 ? theirs[word].second : 0};
      }
    }
    for (const char* name : {"main window.pdf", "preview.pdf"}) {
      auto ours = places(prints.File(name));
      for (const auto& [word, edges] : want) {
        ASSERT_EQ(ours.count(word), 1u) << d.name << ", " << name << ": no " << word;
        if (edges.second > 0) EXPECT_NEAR(ours[word].second, edges.second, 1.5) << d.name << ", " << name << " " << word;
        if (edges.first > 0) EXPECT_NEAR(ours[word].first, edges.first, 1.5) << d.name << ", " << name << " " << word;
      }
    }
    if (const char* keep = std::getenv("QN_KEEP_PRINTS")) {
      RunCommand("for f in '" + prints.Path() + "'/*.pdf; do cp \"$f\" '" + keep + "'/" + d.name +
                 "-\"$(basename \"$f\")\"; done; cp '" + dir.Path() + "'/out/*.pdf '" + keep + "'");
      m->RichEdit->grab().save(QString::fromStdString(std::string(keep) + "/" + d.name + "-screen.png"));
    }
    // On screen: the same distances from the text's left edge, 96 pixels an inch.
    const QTextDocument* doc = m->RichEdit->document();
    auto screenX = [&](int block, int character) {
      const QTextBlock b = doc->findBlockByNumber(block);
      const QTextLine line = b.layout()->lineForTextPosition(character);
      return b.layout()->position().x() + line.cursorToX(character);
    };
    const double edge = screenX(0, 0), inch = 96;
    // The character stands pixels from the text's left edge on screen.
    auto expectScreenX = [&](int block, int character, double pixels, const std::string& what) {
      EXPECT_NEAR(screenX(block, character) - edge, pixels, 1.5) << what;
    };
    // Saved again as file, the document holds each of marks.
    auto expectSavedHolds = [&](const std::string& file, std::initializer_list<const char*> marks) {
      prompts.AnswerSave(Docs(file));
      m->WpBtnFileSaveClick(nullptr);
      const std::string saved = ReadFile(Docs(file));
      for (const char* mark : marks) EXPECT_NE(saved.find(mark), std::string::npos) << mark << "\n" << saved;
    };
    // On screen the editor keeps one set of stops a paragraph: lines after
    // a line break and carried tabs stand where they do only on paper.
    if (d.name == "breaks" || d.name == "justified") continue;
    if (d.name == "cells") {
      // (The blocks: "Item\t\t1,234.50\tNext", "\tmid\tPlain\tx\ty".)
      expectScreenX(0, 14, 5800 / 15.0, "1,234.50 ends at its cell's right stop");
      expectScreenX(0, 15, 6000 / 15.0, "Next starts in its column");
      expectScreenX(1, 5, 3000 / 15.0, "Plain starts in its column");
      expectScreenX(1, 13, 6700 / 15.0, "y starts at its cell's left stop");
      // Saved again, each stop is where it was, of its kind.
      expectSavedHolds("cells.qnd",
                       {"\\tx3000\\tqr\\tx5800\\tx6000\\f0", "\\tqc\\tx1500\\tx3000\\tx6000\\tx6700\\tab"});
    } else if (d.name == "defaults") {
      struct Word {
        const char* word;
        int block, character, twips;
      };
      for (const Word& w : {Word{"B", 0, 2, 1440}, Word{"C", 0, 4, 2880}, Word{"D", 0, 6, 4320},
                            Word{"Hanging", 1, 3, 1440}, Word{"Bare", 2, 3, 1440}, Word{"Far", 3, 3, 1800},
                            Word{"Next", 3, 7, 2880}, Word{"G", 4, 2, 1440}, Word{"I", 5, 2, 360},
                            Word{"J", 5, 4, 2000}})
        expectScreenX(w.block, w.character, w.twips / 15.0, std::string("on screen: ") + w.word);
      // Saved again, the distance of the default stops is the document's.
      expectSavedHolds(d.name + ".qnd", {"\\deftab1440"});
    } else {
      expectScreenX(0, 3, 3 * inch, "B ends at the right stop");
      expectScreenX(1, 3, 3 * inch, "D ends at the same stop");
      expectScreenX(2, 2, 2 * inch, "C starts at the left stop");
      expectScreenX(3, 2, 2 * inch, "E starts at the left stop");
      expectScreenX(4, 6, 3000 / 15.0, "Beta starts in its column");
      expectScreenX(4, 11, 6000 / 15.0, "Gamma starts in its column");
      expectScreenX(5, 6, 3000 / 15.0, "Inner1 starts in its column");
      // (The blocks: "Alpha\tBeta\tGamma", "Outer\tInner1\tInner2",
      // "\tLower1\tLower2", "\tLast".)
      expectScreenX(6, 1, 3000 / 15.0, "Lower1 starts in its column");
      expectScreenX(7, 1, 6000 / 15.0, "Last starts in its column");
      // Saved again, the stops are where they were.
      expectSavedHolds("tabs.qnd", {"\\tqr\\tx4320 ", "\\li1440\\tqr\\tx4320 ", "\\li1440\\tx2880 ",
                                    "\\li720\\fi720\\tx2880 ", "\\tx3000\\tx6000 "});
    }
  }
}

// A tab of a cell's own stays in its cell, as LibreOffice lays it out: it
// goes to the cell's next stop, or the next default stop counted from the
// cell's column, and every later cell keeps its column. Rows: a cell
// without stops, a cell whose text passes its first stop, a cell with more
// tabs than stops. A cell's alignment is its own: a right-aligned amount
// and a centred word stand in their cells (the row once moved whole to the
// right), a right-aligned first cell too; a decimal stop that is a cell's
// only one aligns its text without a tab, and the text before a tab. Printed
// with both buttons and on screen; saved, the document keeps the stops,
// opens and prints the same, and LibreOffice lays the save out the same.
TEST_F(WpPageTest, TabsOfTableCellsStayInTheirCellsWhereLibreOfficePutsThem) {
  if (RunCommand("command -v pdftotext").find("pdftotext") == std::string::npos)
    GTEST_SKIP() << "poppler-utils is not installed";
  const bool soffice = RunCommand("command -v soffice").find("soffice") != std::string::npos;
  TTempDir dir;
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Liberation Serif;}}\\margl1440 "
      "\\trowd\\cellx3000\\cellx6000\\cellx9000\\pard\\intbl a\\tab b\\cell\\pard\\intbl x\\cell\\pard\\intbl y\\cell\\row"
      "\\trowd\\cellx3000\\cellx6000\\cellx9000\\pard\\intbl\\tx500\\tx2500 Longer text here\\tab X\\cell"
      "\\pard\\intbl Beside\\cell\\pard\\intbl Third\\cell\\row"
      "\\trowd\\cellx3000\\cellx6000\\cellx9000\\pard\\intbl First\\cell\\pard\\intbl\\tx500 p\\tab q\\tab r\\tab s\\cell"
      "\\pard\\intbl Z\\cell\\row"
      "\\trowd\\cellx3000\\cellx6000\\cellx9000\\pard\\intbl Paper\\cell\\pard\\intbl\\qr 45.00\\cell"
      "\\pard\\intbl\\qc Mid\\cell\\row"
      "\\trowd\\cellx3000\\cellx6000\\cellx9000\\pard\\intbl\\qr Righty\\cell\\pard\\intbl\\tqdec\\tx1500 145.50\\cell"
      "\\pard\\intbl\\tqdec\\tx1500 Item\\tab 7.25\\cell\\row\\pard after\\par}";
  // Where each word starts, points from the sheet's edge, where LibreOffice
  // is missing; with the block and character it starts at on screen.
  struct Word {
    const char* word;
    double points;
    int block, character;
  };
  std::vector<Word> words = {{"b", 108, 0, 2},       {"x", 222, 0, 4},     {"y", 372, 0, 6},
                             {"X", 197, 1, 17},      {"Beside", 222, 1, 19}, {"Third", 372, 1, 26},
                             {"q", 247, 2, 8},       {"r", 258, 2, 10},    {"s", 294, 2, 12},
                             {"Z", 372, 2, 14},      {"Paper", 72, 3, 0},  {"45.00", 345.2, 3, 6},
                             {"Mid", 437.1, 3, 12},  {"Righty", 189.4, 4, 1}, {"145.50", 279.1, 4, 8},
                             {"Item", 425.1, 4, 15}, {"7.25", 480.1, 4, 20}};
  auto places = [](const std::string& pdf) {
    std::map<std::string, double> at;
    for (const PdfWord& w : PdfWords(pdf)) at[w.text] = w.xMin;
    return at;
  };
  WriteFile(Docs("cell tabs.rtf"), rtf);
  WriteFile(dir.File("cell tabs.rtf"), rtf);
  if (soffice) {
    const std::string log = Soffice(dir.Path(), "--convert-to pdf --outdir out 'cell tabs.rtf'");
    auto theirs = places(dir.File("out/cell tabs.pdf"));
    for (Word& w : words) {
      ASSERT_EQ(theirs.count(w.word), 1u) << "LibreOffice shows no " << w.word << "\n" << log;
      w.points = theirs[w.word];
    }
  }
  auto expectPrinted = [&](const std::string& document, const std::string& what) {
    TTempDir prints;
    PrintWithBothButtons(document, prints);
    for (const char* name : {"main window.pdf", "preview.pdf"}) {
      auto ours = places(prints.File(name));
      for (const Word& w : words) {
        ASSERT_EQ(ours.count(w.word), 1u) << what << ", " << name << ": no " << w.word;
        EXPECT_NEAR(ours[w.word], w.points, 1.5) << what << ", " << name << " " << w.word;
      }
    }
    // On screen: the same distances from the text's left edge, 96 pixels an inch.
    const QTextDocument* doc = m->RichEdit->document();
    auto screenX = [&](int block, int character) {
      const QTextBlock b = doc->findBlockByNumber(block);
      return b.layout()->position().x() + b.layout()->lineForTextPosition(character).cursorToX(character);
    };
    for (const Word& w : words)
      EXPECT_NEAR(screenX(w.block, w.character) - screenX(0, 0), (w.points - 72) * 96 / 72, 1.5)
          << what << ", on screen: " << w.word;
  };
  expectPrinted(Docs("cell tabs.rtf"), "the original");
  // Saved, every stop of every cell is there.
  prompts.AnswerSave(Docs("cell tabs.qnd"));
  m->WpBtnFileSaveClick(nullptr);
  const std::string saved = ReadFile(Docs("cell tabs.qnd"));
  for (const char* stops : {"\\tx720\\tx3000\\tx6000", "\\tx500\\tx2500\\tx3000\\tx6000", "\\tx3000\\tx3500\\tx3720",
                            "\\pard\\tqr\\tx5999\\tqc\\tx7500 Paper",
                            "\\pard\\tqr\\tx2999\\tqdec\\tx4500\\tqr\\tx7500\\tx8160\\tab Righty"})
    EXPECT_NE(saved.find(stops), std::string::npos) << stops << "\n" << saved;
  // Opened again, the save prints and shows as the original did.
  expectPrinted(Docs("cell tabs.qnd"), "the save");
  // LibreOffice lays out the save as it laid out the original.
  if (soffice) {
    WriteFile(dir.File("saved.rtf"), saved);
    const std::string log = Soffice(dir.Path(), "--convert-to pdf --outdir out saved.rtf");
    auto theirs = places(dir.File("out/saved.pdf"));
    for (const Word& w : words) {
      ASSERT_EQ(theirs.count(w.word), 1u) << "LibreOffice shows no " << w.word << " in the save\n" << log;
      EXPECT_NEAR(theirs[w.word], w.points, 1.5) << "LibreOffice, the save: " << w.word;
    }
  }
}

// Superscript and subscript stay what they are through open, save and
// reopen: a unit ("20 m²") and a formula ("H₂O") keep their meaning, the
// save asks nothing (nothing is lost) and writes them, LibreOffice reads
// them from our save, and both print buttons print the raised and lowered
// digits smaller than the text beside them.
TEST_F(WpPageTest, SuperscriptAndSubscriptStayThroughOpenSaveAndReopen) {
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Liberation Serif;}}"
      "\\pard E = mc{\\super 2}, 20 m{\\loch\\super\\loch 2}, H{\\sub 2}O, x{\\up6 up}\\par}";
  WriteFile(Docs("formula.rtf"), rtf);
  // Each digit or word, where it stands in the text, and how it is set.
  struct Place {
    int at;
    QTextCharFormat::VerticalAlignment align;
    double raised;  // the baseline's move, a share of the size
  };
  const Place places[] = {{5, QTextCharFormat::AlignNormal, 0},      {6, QTextCharFormat::AlignSuperScript, 0},
                          {13, QTextCharFormat::AlignSuperScript, 0}, {17, QTextCharFormat::AlignSubScript, 0},
                          {18, QTextCharFormat::AlignNormal, 0},      {22, QTextCharFormat::AlignNormal, 25}};
  auto expectShown = [&](const std::string& what) {
    ASSERT_EQ(m->RichEdit->Text().substr(0, 24), "E = mc2, 20 m2, H2O, xup") << what;
    EXPECT_EQ(m->RichEdit->LostParts(), std::vector<std::string>{}) << what;
    for (const Place& p : places) {
      QTextCursor c(m->RichEdit->document());
      c.setPosition(p.at);
      c.setPosition(p.at + 1, QTextCursor::KeepAnchor);
      EXPECT_EQ(c.charFormat().verticalAlignment(), p.align) << what << ", character " << p.at;
      EXPECT_NEAR(c.charFormat().baselineOffset(), p.raised, 0.01) << what << ", character " << p.at;
    }
  };
  prompts.AnswerOpen(Docs("formula.rtf"));
  m->WpBtnFileOpenClick(nullptr);
  expectShown("opened");
  prompts.AnswerSave(Docs("formula.qnd"));
  m->WpBtnFileSaveClick(nullptr);
  EXPECT_EQ(prompts.Unused(), 0u);
  const std::string saved = ReadFile(Docs("formula.qnd"));
  EXPECT_NE(saved.find("E = mc\\super 2\\nosupersub , 20 m\\super 2\\nosupersub , H\\sub 2\\nosupersub O, x\\up6 up"),
            std::string::npos)
      << saved;
  prompts.AnswerOpen(Docs("formula.qnd"));
  m->WpBtnFileOpenClick(nullptr);
  expectShown("reopened");

  TTempDir dir;
  if (RunCommand("command -v soffice").find("soffice") != std::string::npos) {
    WriteFile(dir.File("formula.rtf"), saved);
    const std::string log = Soffice(dir.Path(), "--convert-to rtf --outdir out formula.rtf");
    const TRichDocument theirs = ReadRtf(ReadFile(dir.File("out/formula.rtf")));
    std::u16string raised, lowered;
    for (const TRichRun& r : theirs.Paragraphs.front().Runs) {
      if (r.Format.Script == TRichScript::Super) raised += r.Text;
      if (r.Format.Script == TRichScript::Sub) lowered += r.Text;
    }
    EXPECT_EQ(raised, u"22") << log;
    EXPECT_EQ(lowered, u"2") << log;
  }
  if (RunCommand("command -v pdftotext").find("pdftotext") == std::string::npos) return;
  PrintWithBothButtons(Docs("formula.qnd"), dir);
  for (const char* name : {"main window.pdf", "preview.pdf"}) {
    double digit = 0, text = 0;
    for (const PdfWord& w : PdfWords(dir.File(name))) {
      if (w.text == "2" || w.text == "2,") digit = digit == 0 ? w.height : std::max(digit, w.height);
      if (w.text == "E") text = w.height;
    }
    ASSERT_GT(text, 0) << name;
    ASSERT_GT(digit, 0) << name << ": the digits are printed as part of their words";
    EXPECT_LT(digit, text * 0.8) << name << ": a digit is " << digit << " points high, the text " << text;
  }
}

// Plain text pasted into a paragraph with stops keeps them, wherever the
// caret stands: at the paragraph's start too, where a paste once left the
// paragraph without them. A line of it after the first is a paragraph of
// the same format. Saved, each paragraph has its stops; printed, the
// words after the tabs stand at them.
TEST_F(WpPageTest, PlainTextPastedIntoAParagraphKeepsItsTabStops) {
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Liberation Serif;}}\\margl1440 "
      "\\pard\\tx3000\\tx4000 one\\tab two\\tab three\\par\\pard after\\par}";
  const std::vector<TRichTab> stops = {{3000}, {4000}};
  struct Case {
    const char* name;
    int start, length;  // the selection the paste replaces
    const char* pasted;
    std::vector<std::u16string> texts;  // the paragraphs with the stops
  };
  const Case cases[] = {
      {"at the start", 0, 0, "Lead ", {u"Lead one\ttwo\tthree"}},
      {"in the middle", 3, 0, "s", {u"ones\ttwo\tthree"}},
      {"at the start, two lines", 0, 0, "first\tA\nsecond ", {u"first\tA", u"second one\ttwo\tthree"}},
      {"over a selection from the start", 0, 3, "uno", {u"uno\ttwo\tthree"}},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("paste ") + c.name;
    WriteFile(Docs(name + ".rtf"), rtf);
    prompts.AnswerOpen(Docs(name + ".rtf"));
    m->WpBtnFileOpenClick(nullptr);
    m->RichEdit->SetSelStart(c.start);
    m->RichEdit->SetSelLength(c.length);
    QApplication::clipboard()->setText(QString::fromUtf8(c.pasted));
    q->Data()->Paste1Click(nullptr);
    prompts.AnswerSave(Docs(name + ".qnd"));
    m->WpBtnFileSaveClick(nullptr);
    EXPECT_EQ(prompts.Unused(), 0u) << c.name;
    const std::string saved = ReadFile(Docs(name + ".qnd"));
    const TRichDocument doc = ReadRtf(saved);
    ASSERT_EQ(doc.Paragraphs.size(), c.texts.size() + 2) << c.name << "\n" << saved;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_EQ(doc.Paragraphs[i].Text(), c.texts[i]) << c.name;
      EXPECT_EQ(doc.Paragraphs[i].Format.Tabs, stops) << c.name << ", paragraph " << i << "\n" << saved;
    }
    EXPECT_TRUE(doc.Paragraphs[c.texts.size()].Format.Tabs.empty()) << c.name;
  }
  // Printed, the words after the tabs of the paragraph pasted at its start
  // stand at its stops (150 and 200 points right of the margin).
  if (RunCommand("command -v pdftotext").find("pdftotext") == std::string::npos) return;
  TTempDir prints;
  PrintWithBothButtons(Docs("paste at the start.qnd"), prints);
  for (const char* pdf : {"main window.pdf", "preview.pdf"}) {
    std::map<std::string, double> at;
    for (const PdfWord& w : PdfWords(prints.File(pdf))) at[w.text] = w.xMin;
    EXPECT_NEAR(at["two"], 222, 1.5) << pdf;
    EXPECT_NEAR(at["three"], 272, 1.5) << pdf;
  }
}

// The editor's own copy, cut and paste, and formatted text pasted from
// elsewhere: a paragraph's format goes with its mark. Text pasted into a
// paragraph, at its start too (at the text's start as well), keeps that
// paragraph's stops; a paragraph copied whole, mark and all, brings its
// own stops, and the one it is pasted above keeps its. One Undo takes the
// paste back whole.
TEST_F(WpPageTest, CopiedAndPastedParagraphsKeepTheirTabStops) {
  // "one\ttwo\tthree" 0-12, its mark 13; "Apples and pears" 14-29, mark
  // 30; "after" 31-35.
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Liberation Serif;}}\\margl1440 "
      "\\pard\\tx3000\\tx4000 one\\tab two\\tab three\\par"
      "\\pard\\tx2000 Apples and pears\\par\\pard after\\par}";
  using Stops = std::vector<int>;  // left stops, twips
  const Stops first = {3000, 4000}, second = {2000}, none;
  const std::u16string one = u"one\ttwo\tthree", apples = u"Apples and pears";
  struct Case {
    const char* name;
    int from, length;  // what is copied (or cut) in the editor
    bool cut;
    const char* html;  // or HTML from elsewhere
    const char* rtf;   // or rich text from elsewhere
    int at;            // where it is pasted
    std::vector<std::pair<std::u16string, Stops>> paragraphs;
  };
  const Case cases[] = {
      {"a word at the text's start", 14, 6, false, nullptr, nullptr, 0,
       {{u"Applesone\ttwo\tthree", first}, {apples, second}, {u"after", none}}},
      {"a word at a paragraph's start", 0, 3, false, nullptr, nullptr, 14,
       {{one, first}, {u"oneApples and pears", second}, {u"after", none}}},
      {"a whole paragraph above the first", 14, 17, false, nullptr, nullptr, 0,
       {{apples, second}, {one, first}, {apples, second}, {u"after", none}}},
      {"a whole paragraph above another", 0, 14, false, nullptr, nullptr, 14,
       {{one, first}, {one, first}, {apples, second}, {u"after", none}}},
      {"a whole paragraph cut and pasted above", 14, 17, true, nullptr, nullptr, 0,
       {{apples, second}, {one, first}, {u"after", none}}},
      {"a paragraph's end and another's start inside one", 10, 10, false, nullptr, nullptr, 1,
       {{u"oree", first}, {u"Applesne\ttwo\tthree", first}, {apples, second}, {u"after", none}}},
      {"HTML at the text's start", 0, 0, false, "<p>Apples</p>", nullptr, 0,
       {{u"Applesone\ttwo\tthree", first}, {apples, second}, {u"after", none}}},
      {"HTML paragraphs at a paragraph's start", 0, 0, false, "<p>Pear</p><p>Plum</p>", nullptr, 14,
       {{one, first}, {u"Pear", none}, {u"PlumApples and pears", second}, {u"after", none}}},
      {"rich text at the text's start", 0, 0, false, nullptr,
       "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}\\pard\\plain\\f0 Apples}", 0,
       {{u"Applesone\ttwo\tthree", first}, {apples, second}, {u"after", none}}},
  };
  auto editorDocument = [&] {
    std::string bytes;
    m->RichEdit->StreamOut(SF_RTF, [&](const char* b, int32_t n) { bytes.append(b, static_cast<size_t>(n)); });
    return ReadRtf(bytes);
  };
  auto paragraphsOf = [](const TRichDocument& doc) {
    std::vector<std::pair<std::u16string, Stops>> out;
    for (const TRichParagraph& p : doc.Paragraphs) {
      Stops stops;
      for (const TRichTab& t : p.Format.Tabs) stops.push_back(t.Kind == TRichTabKind::Left ? t.Position : -t.Position);
      out.emplace_back(p.Text(), stops);
    }
    if (!out.empty() && out.back().first.empty()) out.pop_back();
    return out;
  };
  for (const Case& c : cases) {
    const std::string name = std::string("copy ") + c.name;
    WriteFile(Docs(name + ".rtf"), rtf);
    prompts.AnswerOpen(Docs(name + ".rtf"));
    m->WpBtnFileOpenClick(nullptr);
    if (c.html) {
      auto* data = new QMimeData;
      data->setHtml(QString::fromUtf8(c.html));
      data->setText(QStringLiteral("-"));
      QApplication::clipboard()->setMimeData(data);
    } else if (c.rtf) {
      auto* data = new QMimeData;
      data->setData(QStringLiteral("text/rtf"), QByteArray(c.rtf));
      data->setText(QStringLiteral("-"));
      QApplication::clipboard()->setMimeData(data);
    } else {
      m->RichEdit->SetSelStart(c.from);
      m->RichEdit->SetSelLength(c.length);
      if (c.cut)
        q->Data()->Cut1Click(nullptr);
      else
        q->Data()->Copy1Click(nullptr);
    }
    const auto before = paragraphsOf(editorDocument());
    m->RichEdit->SetSelStart(c.at);
    m->RichEdit->SetSelLength(0);
    q->Data()->Paste1Click(nullptr);
    EXPECT_EQ(paragraphsOf(editorDocument()), c.paragraphs) << c.name;
    prompts.AnswerSave(Docs(name + ".qnd"));
    m->WpBtnFileSaveClick(nullptr);
    EXPECT_EQ(prompts.Unused(), 0u) << c.name;
    EXPECT_EQ(paragraphsOf(ReadRtf(ReadFile(Docs(name + ".qnd")))), c.paragraphs) << c.name;
    m->WpBtnUndoClick(nullptr);
    EXPECT_EQ(paragraphsOf(editorDocument()), before) << c.name << ": one Undo";
  }
}

// The cells of a table nested in a cell start in their own columns, as
// LibreOffice puts them, printed with both buttons and on screen: a table of
// two rows (LibreOffice put the second cell's text 100 points right of the
// first's, where both were printed glued), rows with merged and differently
// split cells, a table after a paragraph of its cell, one nested three deep,
// an outermost row with a left edge of its own, and LibreOffice's own RTF of
// a web page's nested table. No two cells' words touch.
TEST_F(WpPageTest, CellsOfNestedTablesStandInTheirColumnsWhereLibreOfficePutsThem) {
  if (RunCommand("command -v pdftotext").find("pdftotext") == std::string::npos)
    GTEST_SKIP() << "poppler-utils is not installed";
  const bool soffice = RunCommand("command -v soffice").find("soffice") != std::string::npos;
  TTempDir dir;
  // Each document with where words start, in points right of where "After"
  // (a paragraph at the margin) starts: LibreOffice's where it is installed,
  // else these; a document made by LibreOffice (html) needs it.
  struct Document {
    std::string name, rtf, html;
    std::map<std::string, double> want;
  };
  const std::string head = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Liberation Serif;}}";
  const std::string nestEnd = "\\nestrow}{\\nonesttables\\par}";
  const Document documents[] = {
      {"two rows",
       head + "\\trowd\\cellx4000\\cellx8000\\pard\\intbl outer A\\cell "
              "\\pard\\intbl\\itap2 r1a\\nestcell\\pard\\intbl\\itap2 r1b\\nestcell"
              "{\\*\\nesttableprops\\trowd\\cellx2000\\cellx4000" + nestEnd +
           "\\pard\\intbl\\itap2 r2a\\nestcell\\pard\\intbl\\itap2 r2b\\nestcell"
           "{\\*\\nesttableprops\\trowd\\cellx2000\\cellx4000" + nestEnd +
           "\\pard\\intbl\\itap1\\cell\\row\\pard After\\par}",
       "",
       {{"outer", 0}, {"r1a", 200}, {"r1b", 300}, {"r2a", 200}, {"r2b", 300}}},
      {"merged",
       head + "\\trowd\\cellx4000\\cellx8000\\pard\\intbl Outer\\cell "
              "\\pard\\intbl\\itap2 Wide\\nestcell\\pard\\intbl\\itap2\\nestcell"
              "{\\*\\nesttableprops\\trowd\\clmgf\\cellx2000\\clmrg\\cellx4000" + nestEnd +
           "\\pard\\intbl\\itap2 P1\\nestcell\\pard\\intbl\\itap2 P2\\nestcell"
           "{\\*\\nesttableprops\\trowd\\cellx1000\\cellx4000" + nestEnd +
           "\\pard\\intbl\\itap2 Q1\\nestcell\\pard\\intbl\\itap2 Q2\\nestcell"
           "{\\*\\nesttableprops\\trowd\\cellx3000\\cellx4000" + nestEnd +
           "\\pard\\intbl\\itap1 Below\\cell\\row\\pard After\\par}",
       "",
       {{"Wide", 200}, {"P1", 200}, {"P2", 250}, {"Q1", 200}, {"Q2", 350}, {"Below", 200}}},
      {"paragraph before",
       head + "\\trowd\\cellx4000\\cellx8000\\pard\\intbl Head\\par"
              "\\pard\\intbl\\itap2 PbA\\nestcell\\pard\\intbl\\itap2 PbB\\nestcell"
              "{\\*\\nesttableprops\\trowd\\cellx2000\\cellx4000" + nestEnd +
           "\\pard\\intbl\\cell\\pard\\intbl Right\\cell\\row\\pard After\\par}",
       "",
       {{"Head", 0}, {"PbA", 0}, {"PbB", 100}, {"Right", 200}}},
      {"three levels",
       head + "\\trowd\\cellx3000\\cellx9000\\pard\\intbl L1\\cell "
              "\\pard\\intbl\\itap2 L2a\\nestcell"
              "\\pard\\intbl\\itap3 L3a\\nestcell\\pard\\intbl\\itap3 L3b\\nestcell"
              "{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000" + nestEnd +
           "\\pard\\intbl\\itap2 L2c\\nestcell{\\*\\nesttableprops\\trowd\\cellx2000\\cellx5000" + nestEnd +
           "\\pard\\intbl\\itap1\\cell\\row\\pard After\\par}",
       "",
       {{"L1", 0}, {"L2a", 150}, {"L3a", 250}, {"L3b", 300}, {"L2c", 250}}},
      // The outermost row's left edge moves its first cell right of the
      // margin; the others stand where their columns start, as before.
      {"left edge",
       head + "\\trowd\\trleft360\\cellx3000\\cellx6000\\pard\\intbl Aone\\cell Bone\\cell\\row"
              "\\pard After\\par}",
       "",
       {{"Aone", 18}, {"Bone", 150}}},
      // LibreOffice puts the web page's first cell and the nested table in
      // one cell and writes a cell more than the row defines; the cell
      // after them (OutC) it shows where its reading of that row puts it,
      // which is not followed: it only stands apart.
      {"web page",
       "",
       "<html><body><table border=1 width=\"600\"><tr><td width=\"150\">OutA</td><td width=\"300\">"
       "<table border=1 width=\"280\"><tr><td width=\"140\">InA1</td><td width=\"140\">InB1</td></tr>"
       "<tr><td>InA2</td><td>InB2</td></tr></table></td><td width=\"150\">OutC</td></tr></table>"
       "<p>After</p></body></html>",
       {{"OutA", 0}, {"InA1", 0}, {"InB1", 0}, {"InA2", 0}, {"InB2", 0}}},
  };
  struct Word {
    double xMin, xMax, yMin;
  };
  auto words = [](const std::string& pdf) {
    std::map<std::string, Word> at;
    const std::string html = RunCommand("pdftotext -f 1 -l 1 -bbox '" + pdf + "' - 2>&1");
    for (size_t p = html.find("<word "); p != std::string::npos; p = html.find("<word ", p + 1)) {
      auto attribute = [&](const char* name) {
        return std::atof(html.c_str() + html.find(std::string(name) + "=\"", p) + std::strlen(name) + 2);
      };
      const size_t open = html.find('>', p), close = html.find("</word>", p);
      at[html.substr(open + 1, close - open - 1)] = {attribute("xMin"), attribute("xMax"), attribute("yMin")};
    }
    return at;
  };
  for (const Document& d : documents) {
    std::string rtf = d.rtf;
    const std::string file = d.name.substr(0, d.name.find(' '));
    if (!d.html.empty()) {
      if (!soffice) continue;
      WriteFile(dir.File(file + ".html"), d.html);
      const std::string log =
          Soffice(dir.Path(), "--infilter='HTML (StarWriter)' --convert-to rtf --outdir made " + file + ".html");
      rtf = ReadFile(dir.File("made/" + file + ".rtf"));
      ASSERT_NE(rtf.find("\\nestcell"), std::string::npos) << "LibreOffice wrote no nested table:\n" << log << rtf;
    }
    WriteFile(Docs(file + ".rtf"), rtf);
    WriteFile(dir.File(file + ".rtf"), rtf);
    TTempDir prints;
    PrintWithBothButtons(Docs(file + ".rtf"), prints);
    if (soffice) {
      TTempDir texts;
      ExpectLibreOfficeTextKept(texts, file, rtf);
    }
    std::map<std::string, double> want = d.want;
    if (soffice) {
      const std::string log = Soffice(dir.Path(), "--convert-to pdf --outdir out " + file + ".rtf");
      auto theirs = words(dir.File("out/" + file + ".pdf"));
      ASSERT_EQ(theirs.count("After"), 1u) << d.name << ": LibreOffice printed nothing\n" << log;
      for (auto& [word, x] : want) {
        ASSERT_EQ(theirs.count(word), 1u) << d.name << ": LibreOffice shows no " << word;
        x = theirs[word].xMin - theirs["After"].xMin;
      }
    }
    for (const char* name : {"main window.pdf", "preview.pdf"}) {
      auto ours = words(prints.File(name));
      ASSERT_EQ(ours.count("After"), 1u) << d.name << ", " << name;
      for (const auto& [word, x] : want) {
        ASSERT_EQ(ours.count(word), 1u) << d.name << ", " << name << ": no " << word << " (glued?)";
        EXPECT_NEAR(ours[word].xMin - ours["After"].xMin, x, 2.0) << d.name << ", " << name << ": " << word;
      }
      // No word touches the next on its line.
      std::vector<std::pair<std::string, Word>> placed(ours.begin(), ours.end());
      std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
        return std::make_pair(a.second.yMin, a.second.xMin) < std::make_pair(b.second.yMin, b.second.xMin);
      });
      for (size_t i = 1; i < placed.size(); ++i)
        if (std::abs(placed[i].second.yMin - placed[i - 1].second.yMin) < 1)
          EXPECT_GT(placed[i].second.xMin - placed[i - 1].second.xMax, 2.0)
              << d.name << ", " << name << ": " << placed[i - 1].first << " touches " << placed[i].first;
    }
    if (const char* keep = std::getenv("QN_KEEP_PRINTS"))
      RunCommand("for f in '" + prints.Path() + "'/*.pdf; do cp \"$f\" '" + keep + "'/" + file +
                 "-\"$(basename \"$f\")\"; done; cp '" + dir.Path() + "'/out/*.pdf '" + keep + "'");
    // On screen the same distances, 96 pixels an inch.
    const QTextDocument* doc = m->RichEdit->document();
    auto screenX = [&](const std::string& word) {
      const QTextCursor found = doc->find(QString::fromStdString(word), 0, QTextDocument::FindWholeWords);
      if (found.isNull()) return -1000.0;
      const QTextBlock b = found.block();
      const int character = found.selectionStart() - b.position();
      return b.layout()->position().x() + b.layout()->lineForTextPosition(character).cursorToX(character);
    };
    const double edge = screenX("After");
    for (const auto& [word, x] : want)
      EXPECT_NEAR(screenX(word) - edge, x * 96 / 72, 2.5) << d.name << " on screen: " << word;
  }
}


// The words of every page of a PDF with their boxes, in points, in the
// order pdftotext finds them; a word's page is part of its line's place.
struct PlacedWord {
  std::string text;
  int page = 0;
  double xMin = 0, xMax = 0, yMin = 0;
};

std::vector<PlacedWord> AllPdfWords(const std::string& pdf) {
  const std::string html = RunCommand("pdftotext -bbox '" + pdf + "' - 2>&1");
  std::vector<PlacedWord> words;
  int page = 0;
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    if (html.compare(at, 6, "<page ") == 0) ++page;
    if (html.compare(at, 6, "<word ") != 0) continue;
    auto attribute = [&](const char* name) {
      const size_t p = html.find(std::string(name) + "=\"", at);
      return p == std::string::npos ? 0.0 : std::atof(html.c_str() + p + std::strlen(name) + 2);
    };
    const size_t open = html.find('>', at), close = html.find("</word>", at);
    if (open == std::string::npos || close == std::string::npos) break;
    words.push_back({html.substr(open + 1, close - open - 1), page, attribute("xMin"), attribute("xMax"),
                     attribute("yMin")});
  }
  return words;
}

// Pairs of neighbouring words on one line of the PDF less than the given
// distance apart, as "first|second".
std::vector<std::string> WordsCloserThan(const std::string& pdf, double distance) {
  std::vector<PlacedWord> words = AllPdfWords(pdf);
  std::sort(words.begin(), words.end(), [](const PlacedWord& a, const PlacedWord& b) {
    return std::make_tuple(a.page, std::round(a.yMin), a.xMin) < std::make_tuple(b.page, std::round(b.yMin), b.xMin);
  });
  std::vector<std::string> close;
  for (size_t i = 1; i < words.size(); ++i)
    if (words[i].page == words[i - 1].page && std::abs(words[i].yMin - words[i - 1].yMin) < 1 &&
        words[i].xMin - words[i - 1].xMax < distance)
      close.push_back(words[i - 1].text + "|" + words[i].text);
  return close;
}

// However far a cell's text reaches, the next cell's word stands at least
// a blank's width away from it, printed with both buttons, on screen, and
// in the saved document as LibreOffice prints it; LibreOffice's own print
// of the documents glues none either. The cells hold "ab" six to eleven
// times and up to nine "i", ending at every distance before a stop: rows of
// a nested table of columns of 1,000 and 3,000 twips, and plain rows whose
// middle cells hold them. Column breaks keep their words apart too.
TEST_F(WpPageTest, OverlongCellsKeepTheNextCellsWordApartAsLibreOfficeDoes) {
  if (RunCommand("command -v pdftotext").find("pdftotext") == std::string::npos)
    GTEST_SKIP() << "poppler-utils is not installed";
  const bool soffice = RunCommand("command -v soffice").find("soffice") != std::string::npos;
  TTempDir dir;
  const std::string head =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Liberation Serif;}}\\paperw11906\\paperh16838 ";
  auto overlong = [](int k) {
    std::string text;
    for (int i = 0; i < 6 + k / 10; ++i) text += "ab";
    return text + std::string(static_cast<size_t>(k % 10), 'i');
  };
  std::string nested = head + "\\trowd\\cellx6000\\pard\\intbl Outer\\par";
  std::string plain = head;
  for (int k = 0; k < 60; ++k) {
    const std::string n = "N" + std::to_string(k);
    nested += "\\pard\\intbl\\itap2 " + overlong(k) + "\\nestcell\\pard\\intbl\\itap2 " + n +
              "\\nestcell{\\*\\nesttableprops\\trowd\\cellx1000\\cellx4000\\nestrow}{\\nonesttables\\par}";
    plain += "\\trowd\\cellx3000\\cellx4000\\cellx6000\\pard\\intbl P" + std::to_string(k) + "\\cell " + overlong(k) +
             "\\cell " + n + "\\cell\\row";
  }
  nested += "\\pard\\intbl\\itap1\\cell\\row\\pard After\\par}";
  plain += "\\pard After\\par}";
  const std::string breaks = head + "\\pard One\\column Two\\par\\sect\\sectd\\sbknone\\cols2 First here.\\column "
                                    "Second column\\par}";
  struct Document {
    const char* name;
    std::string rtf;
    bool cells;
  };
  // A blank of Liberation Serif at 12 points is 3 points wide.
  const double blank = 2.9;
  for (const Document& d : {Document{"nested", nested, true}, Document{"plain", plain, true},
                            Document{"breaks", breaks, false}}) {
    const std::string file = std::string(d.name) + ".rtf";
    WriteFile(Docs(file), d.rtf);
    TTempDir prints;
    PrintWithBothButtons(Docs(file), prints);
    for (const char* name : {"main window.pdf", "preview.pdf"}) {
      const std::vector<PlacedWord> words = AllPdfWords(prints.File(name));
      auto shows = [&](const std::string& text) {
        return std::any_of(words.begin(), words.end(), [&](const PlacedWord& w) { return w.text == text; });
      };
      for (int k = 0; d.cells && k < 60; ++k)
        EXPECT_TRUE(shows("N" + std::to_string(k))) << d.name << ", " << name << ": N" << k << " glued";
      for (const char* word : {"One", "Two", "here.", "Second"})
        if (!d.cells) EXPECT_TRUE(shows(word)) << d.name << ", " << name << ": " << word << " glued";
      EXPECT_EQ(WordsCloserThan(prints.File(name), blank), std::vector<std::string>{}) << d.name << ", " << name;
    }
    // On screen, 96 pixels an inch: each N<k> starts a blank's width or more
    // right of where the text before it on its line ends.
    const QTextDocument* doc = m->RichEdit->document();
    auto screenGap = [&](const std::string& word) {
      const QTextCursor found = doc->find(QString::fromStdString(word), 0, QTextDocument::FindWholeWords);
      if (found.isNull()) return -1.0;
      const QTextBlock b = found.block();
      const QString text = b.text();
      int start = found.selectionStart() - b.position(), end = start;
      while (end > 0 && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
      const QTextLine line = b.layout()->lineForTextPosition(start);
      return line.cursorToX(start) - line.cursorToX(end);
    };
    for (int k = 0; d.cells && k < 60; ++k)
      EXPECT_GE(screenGap("N" + std::to_string(k)), blank * 96 / 72) << d.name << " on screen: N" << k;
    // LibreOffice's print of the original keeps the words apart too; of our
    // save its own layout decides, as the text holds no blank the document
    // does not. Its text of our save is its text of the original.
    if (soffice) {
      WriteFile(dir.File(file), d.rtf);
      const std::string log = Soffice(dir.Path(), "--convert-to pdf --outdir out '" + file + "'");
      const std::string pdf = dir.File("out/" + std::string(d.name) + ".pdf");
      ASSERT_TRUE(fs::exists(pdf)) << log;
      EXPECT_EQ(WordsCloserThan(pdf, blank), std::vector<std::string>{}) << "LibreOffice, " << pdf;
      const std::vector<PlacedWord> words = AllPdfWords(pdf);
      for (int k = 0; d.cells && k < 60; ++k)
        EXPECT_TRUE(std::any_of(words.begin(), words.end(),
                                [&](const PlacedWord& w) { return w.text == "N" + std::to_string(k); }))
            << "LibreOffice, " << pdf << ": N" << k << " glued";
      ExpectLibreOfficeTextKept(dir, d.name, d.rtf);
    }
    // Letters typed at the end of a cell's word one by one bring it up to
    // the next cell's column and past it: on screen the next cell's word
    // keeps a blank's width away after each; deleted again, it comes back
    // to its column.
    if (d.cells) {
      const QTextCursor found = doc->find(QStringLiteral("N0"), 0, QTextDocument::FindWholeWords);
      ASSERT_FALSE(found.isNull());
      const double before = screenGap("N0");
      QTextCursor at(found.block());
      at.setPosition(found.selectionStart() - 1);
      m->RichEdit->setTextCursor(at);
      auto key = [&](Qt::Key k, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QApplication::sendEvent(m->RichEdit, &press);
      };
      for (int i = 1; i <= 14; ++i) {
        key(Qt::Key_I, QStringLiteral("i"));
        EXPECT_GE(screenGap("N0"), blank * 96 / 72) << d.name << " on screen: N0 after " << i << " letters typed";
      }
      for (int i = 0; i < 14; ++i) key(Qt::Key_Backspace, QString());
      EXPECT_NEAR(screenGap("N0"), before, 0.5) << d.name << " on screen: N0 after the letters went";
    }
    if (const char* keep = std::getenv("QN_KEEP_PRINTS")) {
      RunCommand("for f in '" + prints.Path() + "'/*.pdf; do cp \"$f\" '" + keep + "'/" + d.name +
                 "-\"$(basename \"$f\")\"; done; cp '" + dir.Path() + "'/out/*.pdf '" + keep + "'");
      m->RichEdit->grab().save(QString::fromStdString(std::string(keep) + "/" + d.name + "-screen.png"));
    }
  }
}

}  // namespace

// An empty document nobody typed in stays unchanged through every button
// of the page pressed in turn, each window closed with Escape and each
// question answered as cancelled: quitting then asks nothing. (Closing the
// only document cleared it in a step Undo could take back, and Undo then
// marked the empty document changed.)
TEST_F(WpPageTest, AnUntouchedDocumentStaysUnchangedThroughEveryButtonAndQuitAsksNothing) {
  auto escape = [] {
    WhenModalOpens([](QWidget* modal) {
      if (modal) TypeKey(modal, Qt::Key_Escape);
    });
  };
  struct Step {
    const char* name;
    TSpeedButton* button;
    std::function<void()> arrange;
  };
  const Step steps[] = {
      {"New", m->WpBtnFileNew, [] {}},
      {"Letter", m->WpBtnStartLtr, escape},
      {"Open", m->WpBtnFileOpen, [&] { prompts.CancelFileDialog(TPromptKind::Open); }},
      {"Save", m->WpBtnFileSave, [&] { prompts.CancelFileDialog(TPromptKind::Save); }},
      {"Close", m->WpBtnFileClose, [] {}},
      {"Preview", m->BtnPrtPrev, escape},
      {"Print", m->WpBtnFilePrint, [&] { prompts.AnswerPrint(false); }},
      {"Email", m->WpBtnFileEmail, escape},
      {"PGP mail", m->BtnPgpEmail, [&] { prompts.Answer(mrOk, "Can not find the PGP"); }},
      {"Fax", m->WpBtnFax, [&] { prompts.Answer(mrOk, "No Contacts with a Fax number!"); }},
      {"Replace", m->WpBtnReplace, [] {}},
      {"Undo", m->WpBtnUndo, [] {}},
      {"Spelling", m->WpBtnSpellCk, [&] { prompts.Answer(mrOk, "Can not find dictionary"); }},
      {"Font", m->WpBtnFont, escape},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.arrange();
    step.button->Click();
    QApplication::processEvents();
    if (FindReplaceForm && FindReplaceForm->isVisible()) {
      TypeKey(FindReplaceForm, Qt::Key_Escape);
      QApplication::processEvents();
    }
    EXPECT_EQ(prompts.Unused(), 0u);
    EXPECT_EQ(m->DocumentCount(), 1);
    EXPECT_EQ(m->RichEdit->GetTextLen(), 0);
    EXPECT_FALSE(m->RichEdit->Modified());
  }
  EXPECT_TRUE(prompts.Failures().empty()) << (prompts.Failures().empty() ? "" : prompts.Failures().front());
  const size_t shown = prompts.Shown().size();
  EXPECT_TRUE(q->CloseMain());
  for (size_t i = shown; i < prompts.Shown().size(); ++i)
    ADD_FAILURE() << "quitting asked: " << prompts.Shown()[i].Text;
}
