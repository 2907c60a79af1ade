#include "utilities/ui/ZipFrm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/utilities/encrypted_zip.h"
#include "ui_test_support.h"
#include "utilities/ui/ZipDialogs.h"

namespace {

namespace fs = std::filesystem;

struct ApplicationFirst {
  ApplicationFirst() { TestApplication(); }
};

// Runs fn once a modal form of that name is the active modal window.
void WhenFormOpens(const std::string& name, std::function<void(QWidget*)> fn) {
  auto* timer = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, name, fn, tries] {
    QWidget* modal = QApplication::activeModalWidget();
    const bool found = modal && modal->objectName().toStdString() == name;
    if (!found && ++*tries < 500) return;
    timer->stop();
    timer->deleteLater();
    fn(found ? modal : nullptr);
  });
  timer->start(10);
}

std::string Read(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ZipForm : ::testing::Test, ApplicationFirst {
  void SetUp() override {
    if (std::system("command -v zip > /dev/null && command -v unzip > /dev/null") != 0)
      GTEST_SKIP() << "info-zip zip and unzip are needed";
  }
  void Write(const std::string& rel, const std::string& content) {
    fs::create_directories(fs::path(dir.File(rel)).parent_path());
    std::ofstream(dir.File(rel), std::ios::binary) << content;
  }
  void Png(QWidget* w, const std::string& name) {
    fs::create_directories(dir.File("png"));
    w->grab().save(QString::fromStdString(dir.File("png/" + name)));
    if (const char* keep = getenv("QN_KEEP_PNG")) w->grab().save(QString::fromStdString(std::string(keep) + "-" + name));
  }
  TTempDir dir;
  TTestPrompts prompts;
};

}  // namespace

TEST_F(ZipForm, CreatesListsExtractsWithPromptsViewsAndDeletes) {
  Write("notes.txt", "note text\n");
  Write("more.txt", std::string(4000, 'm'));
  Write("pic.bin", std::string(100, '\1'));
  TZipForm form;
  // "notes.txt" makes "notes.zip"; the add dialog takes a wildcard and a
  // password, and an empty list is refused first.
  prompts.AnswerOpen(dir.File("notes.txt"), "Choose a name for new zip file");
  bool added = false;
  WhenFormOpens("ZipAddFilesForm", [&](QWidget* w) {
    auto* add = dynamic_cast<TZipAddFilesForm*>(w);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->Caption(), "Qn Zip - Add files to notes.zip");
    EXPECT_EQ(add->RootDir->Text(), dir.Path());
    prompts.Answer(mrOk, "No files selected !");
    add->OKBtn->click();
    EXPECT_TRUE(add->isVisible());
    add->Wildcards->SetText("*.*");
    EXPECT_TRUE(add->AddWildCardBtn->isEnabled());
    add->AddWildCardBtn->click();
    EXPECT_FALSE(add->AddWildCardBtn->isEnabled());
    add->Password->SetText("pw");
    Png(add, "zip-add.png");
    added = true;
    add->OKBtn->click();
  });
  form.NewZipBtnClick(nullptr);
  ASSERT_TRUE(added);
  EXPECT_TRUE(fs::exists(dir.File("notes.zip")));
  EXPECT_EQ(form.LblZipName->Caption(), "notes.zip");
  EXPECT_EQ(form.LblNumOfFiles->Caption(), "3 files");
  EXPECT_NE(form.Log().find("3 Files Zipped!"), std::string::npos) << form.Log();
  EXPECT_NE(form.Log().find("Number of files to be zipped: 3"), std::string::npos);
  EXPECT_EQ(RunCommand("unzip -Z1 " + dir.File("notes.zip")), "more.txt\nnotes.txt\npic.bin\n");

  // A file comment: "+" then "$" after the name.
  form.FilesList->SetItemIndex(1);
  form.FilesListClick(nullptr);
  ASSERT_TRUE(form.FileCommentBtn->isEnabled());
  WhenFormOpens("ZipCommentForm", [&](QWidget* w) {
    auto* c = dynamic_cast<TZipCommentForm*>(w);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Caption(), "Edit File Comment for notes.txt");
    c->SetText("a note\r\nsecond line");
    c->OKBtn->click();
  });
  form.FileCommentBtnClick(nullptr);
  ASSERT_EQ(form.Zipper.Count(), 3);
  std::vector<std::string> row = form.RowTexts(1);
  EXPECT_EQ(row[0], "notes.txt+$");
  EXPECT_EQ(row[3], "      10");
  EXPECT_EQ(row[5], "-140%");  // 10 bytes grow by the deflate and password headers
  EXPECT_EQ(row[1].size(), 8u);
  EXPECT_EQ(row[2].size(), 7u);
  form.resize(592, 446);
  Png(&form, "zip-window.png");

  // Sorting by size puts pic.bin (100) between notes.txt (10) and more.txt.
  form.Header1SectionClick(nullptr, 3);
  EXPECT_EQ(form.Zipper.FullName(0), "notes.txt");
  EXPECT_EQ(form.Zipper.FullName(2), "more.txt");
  form.Header1SectionClick(nullptr, 0);

  // Extract with the mask "*.txt" where both exist: Rename onto an
  // existing name is refused and asked again, then a new name; Skip for the
  // second.
  Write("out/more.txt", "old more");
  Write("out/notes.txt", "old notes");
  Write("out/taken.txt", "taken");
  int asked = 0;
  WhenFormOpens("ZipExtractForm", [&](QWidget* w) {
    auto* x = dynamic_cast<TZipExtractForm*>(w);
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(x->AllFilesRBtn->isChecked());
    EXPECT_EQ(x->DestDir->Text(), dir.Path());
    x->UseMask->setChecked(true);
    x->ExtractMask->SetText("*.txt");
    x->DestDir->SetText(dir.File("out"));
    x->Password->SetText("pw");
    Png(x, "zip-extract.png");
    WhenFormOpens("ZipOvrWriteForm", [&](QWidget* p) {
      auto* o = dynamic_cast<TZipOvrWriteForm*>(p);
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(o->LblOvrWriteMsg->Caption(), "The file\n\"" + dir.File("out/more.txt") + "\"\nalready exists.\nDo you want to overwrite it?");
      Png(o, "zip-overwrite.png");
      ++asked;
      prompts.AnswerSave(dir.File("out/taken.txt")).Answer(mrOk, "File already exists!");
      WhenFormOpens("ZipOvrWriteForm", [&](QWidget* again) {
        ++asked;
        prompts.AnswerSave(dir.File("out/fresh.txt"));
        WhenFormOpens("ZipOvrWriteForm", [&](QWidget* third) {
          ++asked;
          EXPECT_NE(dynamic_cast<TZipOvrWriteForm*>(third)->LblOvrWriteMsg->Caption().find("notes.txt"), std::string::npos);
          dynamic_cast<TZipOvrWriteForm*>(third)->BtnSkip->click();
        });
        dynamic_cast<TZipOvrWriteForm*>(again)->BtnRename->click();
      });
      o->BtnRename->click();
    });
    x->OKBtn->click();
  });
  form.BtnExtractFilesClick(nullptr);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(Read(dir.File("out/fresh.txt")), std::string(4000, 'm'));
  EXPECT_EQ(Read(dir.File("out/more.txt")), "old more");
  EXPECT_EQ(Read(dir.File("out/notes.txt")), "old notes");
  EXPECT_EQ(Read(dir.File("out/taken.txt")), "taken");
  EXPECT_FALSE(fs::exists(dir.File("out/pic.bin")));
  EXPECT_NE(form.Log().find("1 Files Unzipped"), std::string::npos) << form.Log();
  EXPECT_NE(form.Log().find("...Skipping file " + dir.File("out/notes.txt") + ". Reason: Avoid Overwrite"), std::string::npos);

  // Viewing twice unzips once into a private folder and opens twice;
  // closing removes the copy.
  std::vector<std::string> opened;
  form.OpenWithAssociation = [&](const std::string& file, const std::string&) {
    opened.push_back(file);
    return true;
  };
  form.FilesList->SetItemIndex(0);  // more.txt
  form.FilesListDblClick(nullptr);
  form.FilesListDblClick(nullptr);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], opened[1]);
  EXPECT_EQ(form.ViewList.size(), 1u);
  EXPECT_EQ(Read(opened[0]), std::string(4000, 'm'));
  EXPECT_EQ(fs::status(fs::path(opened[0]).parent_path().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // Delete asks first; Cancel keeps, OK removes.
  form.FilesList->SetItemIndex(2);  // pic.bin
  form.FilesListClick(nullptr);
  prompts.Answer(mrCancel, "Delete the highlighted file(s) from the zip file?");
  form.BtnDeleteClick(nullptr);
  EXPECT_EQ(form.Zipper.Count(), 3);
  prompts.Answer(mrOk, "Delete the highlighted file(s) from the zip file?");
  form.BtnDeleteClick(nullptr);
  EXPECT_EQ(RunCommand("unzip -Z1 " + dir.File("notes.zip")), "more.txt\nnotes.txt\n");
  EXPECT_EQ(form.LblNumOfFiles->Caption(), "2 files");
  EXPECT_FALSE(fs::exists(opened[0]));  // loading again drops the copies

  form.FilesList->SetItemIndex(0);
  form.FilesListDblClick(nullptr);
  ASSERT_EQ(opened.size(), 3u);
  form.close();
  EXPECT_FALSE(fs::exists(opened[2]));
}

// The archive's encryption header is fixed so that "wrong" fails its check
// at every run (zip would draw it at random, passing "wrong" once in 256).
TEST_F(ZipForm, BadPasswordIsAskedMaskedAndCancelSkips) {
  encrypted_zip::Write(dir.File("s.zip"), "secret.txt", "hidden", "right",
                       encrypted_zip::SeedWrongFails("hidden", "right", "wrong"));
  TZipForm form;
  form.Zipper.ZipName = dir.File("s.zip");
  form.LoadZip();
  ASSERT_EQ(form.Zipper.Count(), 1);
  EXPECT_EQ(form.RowTexts(0)[0], "secret.txt+");
  fs::create_directory(dir.File("out"));
  form.Zipper.DestDir = dir.File("out");
  form.Zipper.DoAll = true;
  form.Zipper.Password = "wrong";
  prompts.CancelInput("Enter new password, or Cancel to skip this file").Answer(mrOk, "Invalid Password for file secret.txt");
  EXPECT_EQ(form.Zipper.UnZip(), 0);
  ASSERT_GE(prompts.Shown().size(), 1u);
  EXPECT_TRUE(prompts.Shown()[0].Masked);
  EXPECT_EQ(prompts.Shown()[0].Caption, "Wrong Password for secret.txt");
  EXPECT_NE(form.Log().find("...Invalid password for file secret.txt"), std::string::npos);
  EXPECT_NE(form.Log().find("...Skipping file secret.txt. Reason: Bad Password"), std::string::npos);
  prompts.AnswerInput("right", "Enter new password");
  EXPECT_EQ(form.Zipper.UnZip(), 1);
  EXPECT_EQ(Read(dir.File("out/secret.txt")), "hidden");
}

// A wrong password passes the encryption header's one-byte check once in
// 256; its bytes then fail the CRC. That is asked about as a wrong password,
// with an empty field, and logged so; only the same password given again
// ends the entry, as a bad CRC that may be a wrong password, which is how a
// damaged entry ends with the right password.
TEST_F(ZipForm, AWrongPasswordThatPassesTheCheckIsAskedAgainAndADamagedEntryEndsAsDamaged) {
  const std::string data = "the hidden text of the file";
  encrypted_zip::Write(dir.File("s.zip"), "secret.txt", data, "right",
                       encrypted_zip::SeedWrongPasses(data, "right", "wrong"));
  // unzip reads the archive with the right password and lets "wrong" past
  // the check, to fail the CRC.
  EXPECT_EQ(RunCommand("unzip -P right -p " + dir.File("s.zip")), data);
  EXPECT_NE(RunCommand("unzip -P wrong -t " + dir.File("s.zip") + " 2>&1").find("bad CRC"), std::string::npos);
  const std::string taken = "...The data of secret.txt fails its CRC with this password: taken as a wrong password";
  fs::create_directory(dir.File("out"));
  // Aims a form at every entry of s.zip, into out, with the password first given.
  auto aim = [&](TZipForm& form, const char* password) {
    form.Zipper.ZipName = dir.File("s.zip");
    form.Zipper.DestDir = dir.File("out");
    form.Zipper.DoAll = true;
    form.Zipper.Password = password;
  };
  {
    TZipForm form;
    aim(form, "wrong");
    prompts.AnswerInput("right", "Enter new password, or Cancel to skip this file");
    EXPECT_EQ(form.Zipper.UnZip(), 1);
    ASSERT_EQ(prompts.Shown().size(), 1u);
    // The failed password is not offered again.
    EXPECT_EQ(prompts.Shown()[0].Value, "");
    EXPECT_EQ(Read(dir.File("out/secret.txt")), data);
    EXPECT_NE(form.Log().find(taken), std::string::npos) << form.Log();
    EXPECT_EQ(form.Log().find("Bad CRC"), std::string::npos) << form.Log();
  }
  // The same wrong password typed again: the file is not written, and the
  // message says the password may be wrong.
  fs::remove(dir.File("out/secret.txt"));
  {
    TZipForm form;
    aim(form, "wrong");
    prompts.AnswerInput("wrong", "Enter new password, or Cancel to skip this file")
        .Answer(mrOk, "Bad CRC for file secret.txt (or a wrong password)");
    EXPECT_EQ(form.Zipper.UnZip(), 0);
    ASSERT_EQ(prompts.Shown().size(), 3u);
    EXPECT_EQ(prompts.Shown()[1].Value, "");
    EXPECT_EQ(prompts.Shown()[2].Text, "Bad CRC for file secret.txt (or a wrong password)");
    EXPECT_EQ(prompts.Unused(), 0u);
    EXPECT_NE(form.Log().find("...Bad CRC for file secret.txt (or a wrong password)"), std::string::npos)
        << form.Log();
    EXPECT_TRUE(fs::is_empty(dir.File("out")));
  }
  // One byte of the data changed: the right password, asked for again and
  // given again, ends in "Bad CRC", and nothing is written.
  std::string bytes = Read(dir.File("s.zip"));
  const size_t at = bytes.find("secret.txt") + 10 + 12 + 5;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  std::ofstream(dir.File("s.zip"), std::ios::binary | std::ios::trunc) << bytes;
  fs::remove(dir.File("out/secret.txt"));
  TZipForm form;
  aim(form, "right");
  prompts.AnswerInput("right", "Enter new password, or Cancel to skip this file")
      .Answer(mrOk, "Bad CRC for file secret.txt (or a wrong password)");
  EXPECT_EQ(form.Zipper.UnZip(), 0);
  EXPECT_EQ(prompts.Unused(), 0u);
  EXPECT_TRUE(prompts.Failures().empty());
  const std::string log = form.Log();
  EXPECT_NE(log.find(taken), std::string::npos) << log;
  EXPECT_NE(log.find("...Bad CRC for file secret.txt"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(dir.File("out/secret.txt")));
  EXPECT_TRUE(fs::is_empty(dir.File("out")));
}

// The log says why an entry is not written as it is stored: a name too
// long for the file system is skipped, a link is written as a plain file,
// a deflated entry whose data does not inflate (its first block's type made
// 3, which no deflate stream has) is told as damaged data.
TEST_F(ZipForm, TheLogSaysWhyAnEntryIsSkippedDamagedOrWrittenAsAPlainFile) {
  const std::string longName(300, 'n');
  const std::string script = dir.File("make.py");
  std::ofstream(script) << "import zipfile\n"
                           "z = zipfile.ZipFile('" << dir.File("odd.zip") << "', 'w')\n"
                           "z.writestr('" << longName << "', 'x')\n"
                           "i = zipfile.ZipInfo('link')\n"
                           "i.external_attr = (0o120777 << 16)\n"
                           "z.writestr(i, 'target.txt')\n"
                           "at = z.fp.tell()\n"
                           "z.writestr('broken.txt', ''.join('line %d of the text\\n' % (k * k) for k in range(400)),"
                           " compress_type=zipfile.ZIP_DEFLATED)\n"
                           "z.close()\n"
                           "b = bytearray(open(z.filename, 'rb').read())\n"
                           "data = at + 30 + len('broken.txt')\n"
                           "assert b[data] & 6 == 4\n"
                           "b[data] ^= 2\n"
                           "open(z.filename, 'wb').write(b)\n";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script).c_str()), 0);
  fs::create_directories(dir.File("out"));
  TZipForm form;
  form.Zipper.ZipName = dir.File("odd.zip");
  form.Zipper.DestDir = dir.File("out");
  form.Zipper.DoAll = true;
  prompts.Answer(mrOk, "Damaged data in file broken.txt");
  EXPECT_EQ(form.Zipper.UnZip(), 1);
  EXPECT_EQ(prompts.Unused(), 0u);
  EXPECT_TRUE(prompts.Failures().empty());
  const std::string log = form.Log();
  EXPECT_NE(log.find("...Damaged data in file broken.txt\n......The compressed data does not inflate"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Bad CRC"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(dir.File("out/broken.txt")));
  Png(&form, "zip-damaged.png");
  EXPECT_NE(log.find("...Skipping file " + longName + ". Reason: File Name Too Long"), std::string::npos) << log;
  EXPECT_NE(log.find("...Link link written as a plain file holding its target (no link is made)"), std::string::npos)
      << log;
  EXPECT_EQ(Read(dir.File("out/link")), "target.txt");
}

// An archive cut short while the window lists it: each entry it no longer
// holds is told as cut short, in the box and the log, never as a bad CRC.
// Opened again, it is incomplete; read as far as it goes, the list holds
// the entry before the cut, and the message names the entry cut off and
// says that it and any after it are not listed.
TEST_F(ZipForm, AnArchiveCutShortIsToldAsCutShortAndWhatIsNotListedIsNamed) {
  Write("in/a.txt", "first file\n");
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
  Write("in/b.txt", text);
  Write("in/c.txt", text + text);
  ASSERT_EQ(std::system(("cd " + dir.File("in") + " && zip -q -9 -X ../cut.zip a.txt b.txt c.txt").c_str()), 0);
  const std::string whole = Read(dir.File("cut.zip"));
  const size_t b = whole.find("b.txt") - 30;
  ASSERT_EQ(whole.compare(b, 4, "PK\3\4"), 0);
  fs::create_directories(dir.File("out"));
  {
    TZipForm form;
    form.Zipper.ZipName = dir.File("cut.zip");
    form.LoadZip();
    ASSERT_EQ(form.Zipper.Count(), 3);
    fs::resize_file(dir.File("cut.zip"), b + 30 + 5 + 200);
    form.Zipper.DestDir = dir.File("out");
    form.Zipper.DoAll = true;
    const std::string cut = "The zip file was cut short while it was open: it now ends before this file's data";
    prompts.Answer(mrOk, "Damaged data in file b.txt\r\n" + cut).Answer(mrOk, "Damaged data in file c.txt\r\n" + cut);
    EXPECT_EQ(form.Zipper.UnZip(), 1);
    EXPECT_EQ(prompts.Unused(), 0u);
    EXPECT_TRUE(prompts.Failures().empty());
    const std::string log = form.Log();
    EXPECT_NE(log.find("...Damaged data in file b.txt\n......" + cut), std::string::npos) << log;
    EXPECT_NE(log.find("...Damaged data in file c.txt\n......" + cut), std::string::npos) << log;
    EXPECT_EQ(log.find("Bad CRC"), std::string::npos) << log;
    EXPECT_EQ(Read(dir.File("out/a.txt")), "first file\n");
    EXPECT_FALSE(fs::exists(dir.File("out/b.txt")));
    form.resize(592, 446);
    Png(&form, "zip-cut-short.png");
  }
  TZipForm form;
  form.Zipper.ZipName = dir.File("cut.zip");
  const std::string named = "Only part of cut.zip could be read. It stops at the file b.txt (the last 235 bytes of the "
                            "zip file): that file and any after it are not in the list.";
  prompts.Answer(mrOk, "It may be part of a\r\nmultiple part zip file.").Answer(mrOk, named);
  form.LoadZip();
  EXPECT_EQ(prompts.Unused(), 0u);
  EXPECT_TRUE(prompts.Failures().empty());
  EXPECT_EQ(form.Zipper.Count(), 1);
  EXPECT_EQ(form.LblNumOfFiles->Caption(), "1 files");
  EXPECT_NE(form.Log().find("..." + named), std::string::npos) << form.Log();
  form.resize(592, 446);
  Png(&form, "zip-truncated.png");
}

// What the zip form tells of a damaged archive names what is known: an
// encrypted archive cut short while open is cut short, no wrong password;
// an archive cut inside a header's name, read again while open, names the
// entry by the directory read before (and, opened afresh, as a name cut
// off, never by the part of it left); a directory whose offset for an
// entry is one byte off says it points to the wrong place; a local header
// whose signature alone is damaged still holds the entry's name, and its
// data is extracted whole (the directory's CRC-32 proves it), where unzip
// refuses it; one whose name is damaged too is told as the entry's damaged
// local header, never as a wrong place; byte counts are grouped as the
// reasons group them.
TEST_F(ZipForm, MessagesOfDamagedArchivesNameWhatIsKnown) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
  Write("in/a.txt", "first file\n");
  Write("in/b.txt", text);
  Write("in/c.txt", text + text);
  const std::string cut = "The zip file was cut short while it was open: it now ends before this file's data";
  const std::string misplaced =
      "The zip file's directory points to the wrong place for this file: no entry starts where it says";
  const std::string damagedHeader =
      "The zip file's local header for this file is damaged: where its data starts is not known";
  struct Case {
    const char* name;
    const char* password;  // the archive's, or empty
    // What is done to the archive: cut at the given offset from b.txt's
    // header, or the directory's offset for b.txt made one byte more.
    int cutAt;             // -1: not cut
    bool whileOpen;        // cut after the form listed it
    bool unzip;            // then extract all (else read it again)
    std::vector<std::string> told;
    int written;           // files extracted, or listed when read again
    // Instead of the directory's offset, b.txt's local header is damaged:
    // 1 a byte of its signature, 2 also the first byte of its name.
    int header = 0;
  };
  const Case cases[] = {
      {"encrypted, cut while open", "secret", 30 + 5 + 200, true, true,
       {"Damaged data in file b.txt\r\n" + cut, "Damaged data in file c.txt\r\n" + cut}, 1},
      {"cut in a name while open", "", 30 + 2, true, false,
       {"It may be part of a\r\nmultiple part zip file.", "It stops at the file b.txt (the last 32 bytes"}, 1},
      {"cut in a name, opened", "", 30 + 2, false, false,
       {"It may be part of a\r\nmultiple part zip file.", "It stops at an entry whose name is cut off (the last 32 bytes"}, 1},
      {"cut in data", "", 30 + 5 + 1500, false, false,
       {"It may be part of a\r\nmultiple part zip file.", "It stops at the file b.txt (the last 1,535 bytes"}, 1},
      {"directory one byte off", "", -1, false, true, {"Damaged data in file b.txt\r\n" + misplaced}, 2},
      {"directory one byte off, encrypted", "secret", -1, false, true, {"Damaged data in file b.txt\r\n" + misplaced}, 2},
      {"local header signature damaged", "", -1, false, true, {}, 3, 1},
      {"local header signature damaged, encrypted", "secret", -1, false, true, {}, 3, 1},
      {"local header signature and name damaged", "", -1, false, true,
       {"Damaged data in file b.txt\r\n" + damagedHeader}, 2, 2},
      {"local header signature and name damaged, encrypted", "secret", -1, false, true,
       {"Damaged data in file b.txt\r\n" + damagedHeader}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zip = dir.File("damaged.zip");
    fs::remove(zip);
    fs::remove_all(dir.File("out"));
    fs::create_directories(dir.File("out"));
    const std::string password = *c.password ? std::string(" -P ") + c.password : std::string();
    ASSERT_EQ(std::system(("cd " + dir.File("in") + " && zip -q -9 -X" + password + " ../damaged.zip a.txt b.txt c.txt").c_str()), 0);
    const std::string whole = Read(zip);
    const size_t b = whole.find("b.txt") - 30;
    ASSERT_EQ(whole.compare(b, 4, "PK\3\4"), 0);
    auto damage = [&] {
      if (c.cutAt >= 0) {
        fs::resize_file(zip, b + static_cast<size_t>(c.cutAt));
        return;
      }
      if (c.header > 0) {
        std::string bytes = whole;
        bytes[b + 1] = 'Q';
        if (c.header > 1) bytes[b + 30] = 'x';
        std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
        return;
      }
      // b.txt's directory entry: its local header offset, 42 bytes in.
      std::string bytes = whole;
      const size_t entry = bytes.rfind("b.txt") - 46;
      ASSERT_EQ(bytes.compare(entry, 4, "PK\1\2"), 0);
      uint32_t offset = 0;
      for (int i = 3; i >= 0; --i) offset = offset << 8 | static_cast<unsigned char>(bytes[entry + 42 + i]);
      ASSERT_EQ(offset, b);
      ++offset;
      for (int i = 0; i < 4; ++i) bytes[entry + 42 + i] = static_cast<char>(offset >> (8 * i) & 0xFF);
      std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
    };
    if (!c.whileOpen) damage();
    TZipForm form;
    form.Zipper.ZipName = zip;
    form.Zipper.Password = c.password;
    if (c.whileOpen) {
      form.LoadZip();
      ASSERT_EQ(form.Zipper.Count(), 3);
      damage();
    } else if (c.unzip) {
      form.LoadZip();
    }
    for (const std::string& told : c.told) prompts.Answer(mrOk, told);
    if (c.unzip) {
      form.Zipper.DestDir = dir.File("out");
      form.Zipper.DoAll = true;
      EXPECT_EQ(form.Zipper.UnZip(), c.written);
    } else {
      form.LoadZip();
      EXPECT_EQ(form.Zipper.Count(), c.written);
    }
    EXPECT_EQ(prompts.Unused(), 0u);
    EXPECT_TRUE(prompts.Failures().empty()) << (prompts.Failures().empty() ? "" : prompts.Failures().front());
    const std::string log = form.Log();
    EXPECT_EQ(log.find("wrong password"), std::string::npos) << log;
    EXPECT_EQ(log.find("Invalid argument"), std::string::npos) << log;
    if (c.unzip) EXPECT_EQ(Read(dir.File("out/a.txt")), "first file\n");
    if (c.header > 0) {
      // The peer refuses b.txt by its header alone and reads the others.
      const std::string peer = RunCommand("unzip -t" + password + " " + zip + " 2>&1");
      EXPECT_NE(peer.find("bad zipfile offset (local header sig)"), std::string::npos) << peer;
      EXPECT_EQ(Read(dir.File("out/c.txt")), text + text);
      if (c.written == 3) EXPECT_EQ(Read(dir.File("out/b.txt")), text);
      else EXPECT_FALSE(fs::exists(dir.File("out/b.txt")));
    }
  }
}
