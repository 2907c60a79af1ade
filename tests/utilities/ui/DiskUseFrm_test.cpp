/*
 * Drives the disk use window against small folder trees written to a temporary directory and
 * offered to it as a drive. Write builds a tree, Scan chooses the folder, starts the scan and
 * pumps events until it is over, and Names reads the shown rows back as one string. The duplicates
 * dialog works on the window's own lists, so what it marks or deletes is checked in the window as
 * well. Answers to message boxes are queued in prompts before the step that raises them.
 */
#include "utilities/ui/DiskUseFrm.h"

#include <gtest/gtest.h>

#include <QTreeWidgetItem>
#include <filesystem>
#include <fstream>

#include "ui_test_support.h"
#include "utilities/ui/DupDlg.h"

namespace {

namespace fs = std::filesystem;

// Qt widgets need the application object to exist first. As the fixture's second base this runs
// before the fixture's members and before a test builds its forms.
struct ApplicationFirst {
  ApplicationFirst() { TestApplication(); }
};

struct DiskUseForm : ::testing::Test, ApplicationFirst {
  // Parent folders are made as needed: "docs/deep/c.txt" alone creates docs and docs/deep.
  void Write(const std::string& rel, const std::string& content) {
    fs::create_directories(fs::path(dir.File(rel)).parent_path());
    std::ofstream(dir.File(rel), std::ios::binary) << content;
  }
  // Offers the fixture folder as the only drive, and scans it.
  void Scan(TDiskUseForm& f, const std::string& root) {
    TDriveInfo drive;
    drive.MountPoint = root;
    drive.Source = "/dev/qn-none";
    f.FillDrives({drive});
    f.Drives->SetItemIndex(0);
    f.DrivesChange(nullptr);
    ASSERT_TRUE(f.BtnScan->isEnabled());
    f.BtnScan->click();
    // A failed ASSERT leaves this helper but not the test that called it, so a test that needs the
    // tree has to check ScanRoot itself.
    ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); }, 100000));
  }
  // A slash marks a folder, so one string compares both the order and the kind of the rows.
  std::string Names(TDiskUseForm& f) {
    std::string out;
    for (const TBaseInfo* e : f.ShownEntries) out += e->Name + (e->IsDir() ? "/ " : " ");
    return out;
  }
  // Members outlive the forms, which are locals of the tests: a window is destroyed while its
  // folder and the queued answers still exist.
  TTempDir dir;
  TTestPrompts prompts;
};

}  // namespace

TEST_F(DiskUseForm, DrivesAreListedByKindWithLabelsAndRemoteNames) {
  TDiskUseForm form;
  std::vector<TDriveInfo> drives(3);
  drives[0].MountPoint = "/";
  drives[0].Source = "/dev/qn-none";
  drives[1].MountPoint = "/media/stick";
  drives[1].Kind = TDriveKind::Removable;
  drives[2].MountPoint = "/mnt/share";
  drives[2].Kind = TDriveKind::Remote;
  drives[2].Source = "server:/export";
  form.FillDrives(drives);
  ASSERT_EQ(form.DriveRows.size(), 3u);
  EXPECT_EQ(form.DriveRows[0].Text, "/  []");
  EXPECT_EQ(form.DriveRows[1].Text, "/media/stick");
  EXPECT_EQ(form.DriveRows[2].Text, "/mnt/share  server:/export");
  EXPECT_FALSE(form.BtnScan->isEnabled());
  EXPECT_EQ(form.PathLabel->Caption(), "    <No Path>");
}

TEST_F(DiskUseForm, ScansShowsSortsAndFindsDuplicates) {
  // a and b have the same content, c only the same size; x and y are a second equal pair. zz.dat
  // and solo have sizes of their own, which keeps them out of the duplicates list.
  Write("docs/a.txt", std::string(3000, 'a'));
  Write("docs/b.txt", std::string(3000, 'a'));
  Write("docs/deep/c.txt", std::string(3000, 'c'));
  Write("pics/x.bin", std::string(70, 'x'));
  Write("pics/y.bin", std::string(70, 'x'));
  Write("zz.dat", std::string(50000, 'z'));
  Write("solo", "1");
  TDiskUseForm form;
  Scan(form, dir.Path());
  ASSERT_TRUE(form.ScanRoot);
  // These are docs, docs/deep and pics; the scanned folder itself is not counted.
  EXPECT_EQ(form.StatusBar1->Panels(0).Text, "3 directories");
  EXPECT_EQ(form.StatusBar1->Panels(1).Text, "7 files");
  EXPECT_EQ(form.PathLabel->Caption(), dir.Path());
  EXPECT_FALSE(form.BtnScan->isEnabled());
  EXPECT_TRUE(form.BtnFindDupFiles->isEnabled());
  // Size order, larger first; "File" twice reverses name order, which puts
  // the folders last; "Disk Space" goes back to size order.
  EXPECT_EQ(Names(form), "zz.dat docs/ pics/ solo ");
  form.FileHeaderSectionClick(nullptr, 0);
  EXPECT_EQ(Names(form), "docs/ pics/ solo zz.dat ");
  form.FileHeaderSectionClick(nullptr, 0);
  EXPECT_EQ(Names(form), "zz.dat solo pics/ docs/ ");
  form.FileHeaderSectionClick(nullptr, 1);
  EXPECT_EQ(Names(form), "zz.dat docs/ pics/ solo ");
  form.resize(580, 403);
  // The largest entry's bar fills the "Relative Size" room of its row and
  // stands out from the list's background (below the last row).
  {
    const QImage shot = form.grab().toImage();
    QWidget* list = form.FileList->viewport();
    // The point lies 40 pixels into the third column, at half the height of the first row. That
    // row is zz.dat only because the size order was restored above.
    const int barX = form.FileHeader->Sections(0).Width + form.FileHeader->Sections(1).Width + 40;
    const QPoint barAt = list->mapTo(&form, QPoint(barX, form.FileList->ItemHeight() / 2));
    const QPoint emptyAt = list->mapTo(&form, QPoint(barX, list->height() - 3));
    const QColor bar = shot.pixelColor(barAt), background = shot.pixelColor(emptyAt);
    // The sum of the three channels' differences runs from 0 to 765, so the check needs a clear
    // contrast but no particular colours.
    const int contrast = std::abs(bar.red() - background.red()) + std::abs(bar.green() - background.green()) +
                         std::abs(bar.blue() - background.blue());
    EXPECT_GT(contrast, 150) << "bar " << bar.name().toStdString() << " on " << background.name().toStdString();
  }
  form.grab().save(QString::fromStdString(dir.File("diskuse.png")));
  // The variable's value is a path prefix: "/tmp/run" gives "/tmp/run-diskuse.png".
  if (const char* keep = getenv("QN_KEEP_PNG")) form.grab().save(QString::fromStdString(std::string(keep) + "-diskuse.png"));

  const int64_t before = form.ScanRoot->Size;
  const size_t filesBefore = form.ScanFiles.size();
  std::string panel0, panel1;
  // This has to be set up before the click below, which does not return until the dialog is
  // closed; close() at the end lets it go on.
  WhenModalOpens([&](QWidget* modal) {
    auto* dup = dynamic_cast<TDupForm*>(modal);
    if (!dup) return;
    // Both texts are copied before anything is deleted. Files count by size alone at this point:
    // two spares among a, b and c and one of x and y make 3, and 2 x 3,000 + 70 = 6,070 bytes.
    panel0 = dup->StatusBar1->Panels(0).Text;
    panel1 = dup->StatusBar1->Panels(1).Text;
    // Rows: a, b, c (3,000 bytes), x, y (70 bytes).
    ASSERT_EQ(dup->ListBox1->Count(), 5);
    // One row of each size group is picked, 0 and 3. The sums also mark their equals in rows 1 and
    // 4 but not c.txt, and the deletions below depend on these marks.
    dup->ListBox1->SetItemIndex(0);
    dup->ListBox1->SetSelected(3, true);
    dup->BtnCalcSumClick(nullptr);
    EXPECT_TRUE(form.DupList[0]->TrueDup);
    EXPECT_TRUE(form.DupList[1]->TrueDup);
    EXPECT_FALSE(form.DupList[2]->TrueDup);
    EXPECT_TRUE(form.DupList[3]->TrueDup && form.DupList[4]->TrueDup);
    dup->grab().save(QString::fromStdString(dir.File("dup.png")));
    if (const char* keep = getenv("QN_KEEP_PNG")) dup->grab().save(QString::fromStdString(std::string(keep) + "-dup.png"));
    // c.txt is no true duplicate: the second question, and Cancel keeps all.
    dup->ListBox1->SetItemIndex(2);
    prompts.Answer(mrYes, "Are you SURE").Answer(mrCancel, "This file is not a true duplicate: " + dir.File("docs/deep/c.txt"));
    dup->BtnDeleteFileClick(nullptr);
    EXPECT_TRUE(fs::exists(dir.File("docs/deep/c.txt")));
    // b.txt is one: deleted after the first question, and gone from the scan.
    dup->ListBox1->SetItemIndex(1);
    prompts.Answer(mrYes, "Are you SURE");
    dup->BtnDeleteFileClick(nullptr);
    EXPECT_FALSE(fs::exists(dir.File("docs/b.txt")));
    EXPECT_EQ(dup->ListBox1->Count(), 4);
    EXPECT_FALSE(dup->BtnDeleteFile->isEnabled());
    dup->close();
  });
  form.BtnFindDupFiles->click();
  EXPECT_EQ(panel0, "Duplicates = 3");
  EXPECT_EQ(panel1, "Lost Space (to duplicates) = 6,070 bytes");
  EXPECT_EQ(form.DupList.size(), 4u);
  EXPECT_EQ(form.ScanFiles.size(), filesBefore - 1);
  // A folder's size includes the slack of its files, so the root shrinks by more than the 3,000
  // bytes when the file does not fill its last cluster.
  EXPECT_EQ(before - form.ScanRoot->Size, 3000 + SlackOf(3000, DriveClusterSize(dir.Path())));
  EXPECT_EQ(form.ScanRoot->FileCount, 6);
}

TEST_F(DiskUseForm, AFailedVolumeQueryIsShownAndLeavesNoTree) {
  TDiskUseForm form;
  prompts.Answer(mrOk, "No such file or directory");
  // Nothing creates "missing", so the window accepts it as a drive but the query of its volume
  // fails.
  Scan(form, dir.File("missing"));
  EXPECT_FALSE(form.ScanRoot);
  EXPECT_EQ(form.DirTree->topLevelItemCount(), 0);
  EXPECT_TRUE(form.BtnFindDupFiles->isEnabled());
}

// Closing in the middle of a scan stops it and waits; nothing reaches the
// window afterwards.
TEST_F(DiskUseForm, ClosingMidScanStopsTheThread) {
  // This makes 800 folders and 400 files, to give the scan enough work to be interrupted. The Scan
  // helper is not used because it waits for the end.
  for (int i = 0; i < 400; ++i) Write("d" + std::to_string(i) + "/e/f", "x");
  auto form = std::make_unique<TDiskUseForm>();
  TDriveInfo drive;
  drive.MountPoint = dir.Path();
  form->FillDrives({drive});
  form->Drives->SetItemIndex(0);
  form->DrivesChange(nullptr);
  form->BtnScan->click();
  EXPECT_TRUE(form->Scanning());
  form.reset();
  // The condition is never true, so events are pumped for the whole time allowed and anything
  // still queued for the destroyed window would be delivered here.
  PumpUntil([] { return false; }, 20);
}
