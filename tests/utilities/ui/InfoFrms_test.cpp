/*
 * Checks the windows that describe the machine's memory, drives, screen and processor, and the pie
 * chart that shows a used share. Where a window is handed made-up figures, through ShowStatus,
 * FillDrives or a TCpuProbe, exact captions are expected. Where it reads the real machine, the
 * tests check only the form of a text, or compare it with a second query of the same value. Keep
 * saves a picture of a window along the way, which also runs its painting.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>

#include "platform/ui/canvas.h"
#include "platform/core/strings.h"
#include "ui_test_support.h"
#include "utilities/ui/InfoDrivesFrm.h"
#include "utilities/ui/InfoMemFrm.h"
#include "utilities/ui/InfoSysFrm.h"
#include "utilities/ui/InfoVidFrm.h"
#include "utilities/ui/Scope.h"

namespace {

// Being a base and not a member, it is constructed ahead of dir and prompts whatever order those
// are declared in.
struct ApplicationFirst {
  ApplicationFirst() { TestApplication(); }
};

struct InfoForms : ::testing::Test, ApplicationFirst {
  // grab() paints the window even when it was never shown. A second copy goes to the prefix in
  // QN_KEEP_PNG, if set, with "-" and the name added.
  void Keep(QWidget& w, const std::string& name) {
    w.grab().save(QString::fromStdString(dir.File(name + ".png")));
    if (const char* keep = getenv("QN_KEEP_PNG")) w.grab().save(QString::fromStdString(std::string(keep) + "-" + name + ".png"));
  }
  TTempDir dir;
  TTestPrompts prompts;
};

// The pixel goes through QColor because Qt's packed colour and TColor need not order their
// channels alike; the result can be compared with TColor constants directly.
TColor PixelAt(const TSimplePie& pie, int x, int y) { return FromQColor(QColor(pie.Bitmap().pixel(x, y))); }

}  // namespace

TEST_F(InfoForms, ThePieFillsItsUsedShareAndRim) {
  TSimplePie pie(nullptr, "Pie");
  EXPECT_EQ(pie.Position(), 64);
  pie.SetBasecolor(clLime);
  pie.SetUsedcolor(static_cast<TColor>(16744576));
  const TColor base = clLime, used = static_cast<TColor>(16744576);
  const TColor baseSide = HalfBrightColor(base), usedSide = HalfBrightColor(used);
  // 16744576 is 0xFF8080. Each channel is halved and rounded down: 0xFF becomes 0x7F and 0x80
  // becomes 0x40.
  EXPECT_EQ(usedSide, static_cast<TColor>(0x7F4040));
  // With cy = 26 and cx = 63, the four points read below are (2, 26) at the left edge, (63, 4) at
  // the top, and (125, 38) and (3, 38) on the right and left of the rim.
  const int w = 128, cy = (64 - 12) / 2, cx = (w - 1) / 2;
  struct Case { int position; TColor left, top, rightRim, leftRim; };
  // The used share grows from the left edge over the top to the right, then back along the rim. At
  // 51 the left and top points are filled but neither rim point; at 75 the right rim point has
  // joined them, and the left one follows by 100. Positions outside 0 to 100 are clamped, so -5
  // looks like 0 and 150 like 100.
  const Case cases[] = {
      {-5, base, base, baseSide, baseSide},  {0, base, base, baseSide, baseSide},
      {51, used, used, baseSide, baseSide},  {52, used, used, baseSide, baseSide},
      {75, used, used, usedSide, baseSide},
      {100, used, used, usedSide, usedSide}, {150, used, used, usedSide, usedSide},
  };
  for (const Case& c : cases) {
    pie.SetPosition(c.position);
    EXPECT_EQ(pie.Position(), std::clamp(c.position, 0, 100));
    EXPECT_EQ(PixelAt(pie, 2, cy), c.left) << c.position;
    EXPECT_EQ(PixelAt(pie, cx, 4), c.top) << c.position;
    EXPECT_EQ(PixelAt(pie, w - 3, cy + 12), c.rightRim) << c.position;
    EXPECT_EQ(PixelAt(pie, 3, cy + 12), c.leftRim) << c.position;
  }
  // Coming after 150, this also checks that the picture follows a falling share.
  pie.SetPosition(98);
  EXPECT_EQ(PixelAt(pie, w - 3, cy + 12), usedSide);
}

TEST_F(InfoForms, MemoryWithoutSwapShowsZerosAndAnEmptyShare) {
  TInfoMemForm form;
  EXPECT_NE(form.LblPhysTotal->Caption(), "");
  Keep(form, "infomem");
  TMemoryStatus m;
  // The load is shown as given, not worked out from the sizes: 5 of 8 GB free would make 37.5 %
  // used, not 40. The page file's figures are left unset and come out as zero, so there is no
  // total to take a share of.
  m.MemoryLoad = 40;
  m.TotalPhys = 8ull << 30;
  m.AvailPhys = 5ull << 30;
  m.TotalVirtual = 1ull << 47;
  // One GB used out of 131,072 is under a thousandth of a percent, so the pie rounds to 0 and the
  // free share to 100.00 %.
  m.AvailVirtual = (1ull << 47) - (1ull << 30);
  form.ShowStatus(m);
  EXPECT_EQ(form.LblPhysTotal->Caption(), "8,192.00 Mb");
  EXPECT_EQ(form.LblPhysLoad->Caption(), "40 %");
  EXPECT_EQ(form.PieGlobalLoad->Position(), 40);
  EXPECT_EQ(form.LblPageTotal->Caption(), "0.00 Mb");
  EXPECT_EQ(form.LblPageShare->Caption(), "");
  EXPECT_EQ(form.PiePageFile->Position(), 0);
  EXPECT_EQ(form.PieVirtual->Position(), 0);
  EXPECT_EQ(form.LblVirtShare->Caption(), "100.00 %");
  form.BtnRefresh->click();  // reads this machine again
  EXPECT_NE(form.LblPhysTotal->Caption(), "8,192.00 Mb");
}

TEST_F(InfoForms, DrivesShowSpaceOrNothingWhenTheQueryFails) {
  TInfoDrivesForm form;
  std::vector<TDriveInfo> drives(2);
  drives[0].MountPoint = "/";
  drives[0].Source = "/dev/qn-none";
  drives[1].MountPoint = "/no/such/place";
  drives[1].Kind = TDriveKind::CdRom;
  form.FillDrives(drives);
  ASSERT_EQ(form.DriveButtons.size(), 2u);
  EXPECT_EQ(form.DriveButtons[0]->Caption(), "/");
  // A button carries the last part of the mount point; "/" has none and is shown whole.
  EXPECT_EQ(form.DriveButtons[1]->Caption(), "place");
  form.DriveButtons[0]->click();
  EXPECT_EQ(form.LblDriveType->Caption(), "Fixed");
  TDriveSpace root = DriveSpace("/");
  EXPECT_EQ(form.LblTotal->Caption(),
            Format("%6.5f", static_cast<double>(root.TotalClusters) * static_cast<double>(root.ClusterSize) / 1048576.0) + " Mb");
  // The pie shows the used share and the label the free one. stoi stops at the first character
  // that is not part of the number, so a label starting with 37 expects a pie at 63.
  EXPECT_EQ(form.PieChart->Position(), 100 - std::stoi(form.LblFreeShare->Caption()));
  Keep(form, "infodrives");
  // The second drive is clicked after one that filled the labels, so the empty texts show that old
  // figures are cleared and not left standing.
  form.DriveButtons[1]->click();
  EXPECT_EQ(form.LblDriveType->Caption(), "CD-ROM");
  EXPECT_EQ(form.LblTotal->Caption(), "");
  EXPECT_EQ(form.LblVolumeName->Caption(), "");
  EXPECT_EQ(form.PieChart->Position(), 100);
}

// The window opens showing the first drive; a long mount point's button
// shows both ends of its last part; Escape closes the window after a drive
// was clicked (the focus then on its button).
TEST_F(InfoForms, DrivesOpenOnTheFirstDriveWithWholeLabelsAndEscapeCloses) {
  TInfoDrivesForm form;
  std::vector<TDriveInfo> drives(3);
  drives[0].MountPoint = "/";
  drives[1].MountPoint = "/media/user/backup-disk-2026";
  drives[2].MountPoint = "/mnt/start" + std::string(60, 'x') + "-end";
  form.FillDrives(drives);
  ASSERT_EQ(form.DriveButtons.size(), 3u);
  EXPECT_TRUE(form.DriveButtons[0]->isChecked());
  EXPECT_EQ(form.LblDriveType->Caption(), "Fixed");
  EXPECT_NE(form.LblTotal->Caption(), "") << "the first drive's space shows at once";
  const QFontMetrics metrics(form.DriveButtons[1]->font());
  EXPECT_GT(form.DriveButtons[1]->width(), metrics.horizontalAdvance("backup-disk-2026"));
  // The part is 69 characters long, so its middle is replaced by an ellipsis (U+2026) while
  // "start" and "-end" stay readable.
  const QString longest = form.DriveButtons[2]->text();
  EXPECT_TRUE(longest.startsWith("start") && longest.endsWith("-end") && longest.contains(QChar(0x2026)))
      << longest.toStdString();
  EXPECT_GT(form.DriveButtons[2]->width(), metrics.horizontalAdvance(longest));
  // right() is the last pixel inside a button: one at 0 and 80 wide ends at 79, and a neighbour
  // starting at 80 passes.
  for (size_t i = 1; i < form.DriveButtons.size(); ++i)
    EXPECT_GT(form.DriveButtons[i]->x(), form.DriveButtons[i - 1]->geometry().right()) << "buttons side by side";
  Keep(form, "infodrives-long");

  // Escape ends the window with OK's result; a window it left open is
  // ended with Cancel's.
  QTimer::singleShot(0, &form, [&] {
    form.DriveButtons[1]->click();
    // click() called from code does not move the focus, so it is set by hand to match a user's
    // click.
    form.DriveButtons[1]->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(form.DriveButtons[1], &press);
    // sendEvent has finished by now, so the result is settled. Without this line a window that
    // ignored Escape would keep ShowModal from ever returning.
    if (form.ModalResult() == mrNone) form.SetModalResult(mrCancel);
  });
  EXPECT_EQ(form.ShowModal(), mrOk) << "Escape closed the window";
}

TEST_F(InfoForms, VideoNamesTheColourDepth) {
  struct Case { int bits; const char* text; };
  // Naming Case in the first entry is enough for the compiler to deduce the list's type. 15 stands
  // for a depth that has no text of its own.
  for (Case c : {Case{2, "Monochrome"}, {4, "16 Colors"}, {8, "256 Colors"}, {16, "65,536 Colors"},
                 {24, "TrueColor (24 bit)"}, {32, "TrueColor (32 bit)"}, {15, "Unable to determine"}})
    EXPECT_EQ(ColorDepthText(c.bits), c.text);
  TInfoVidForm form;
  EXPECT_NE(form.LblResolution->Caption().find("  X  "), std::string::npos);
  EXPECT_NE(form.LblColor->Caption(), "");
  Keep(form, "infovid");
}

TEST_F(InfoForms, SystemShowsTheProcessorAndKeepsItsBoxes) {
  TCpuProbe probe;
  probe.HasCpuId = true;
  probe.VendorID = "AuthenticAMD";
  // In the layout of CPUID leaf 1 this is family 5, model 6, and bit 23 of the last word is the
  // MMX flag. Together with the vendor string they give "AMD K6 MMX".
  probe.Leaf1[0] = 5 << 8 | 6 << 4;
  probe.Leaf1[3] = 1u << 23;
  probe.Count = 2;
  TInfoSysForm form(nullptr, probe);
  EXPECT_EQ(form.LblCPUCount->Caption(), "2");
  EXPECT_EQ(form.LblCPUType->Caption(), "AMD K6 MMX");
  EXPECT_EQ(form.LblVendor->Caption(), "Advanced Micro Devices");
  EXPECT_NE(form.LblSpeed->Caption().find(" MHz"), std::string::npos);
  EXPECT_EQ(form.LblWinDir->Caption(), "/usr");
  EXPECT_TRUE(form.CkBxMMX->Checked());
  // The boxes only display what was found: a click leaves a ticked box ticked and, below, an empty
  // one empty.
  form.CkBxMMX->click();
  EXPECT_TRUE(form.CkBxMMX->Checked());
  form.CkBxOverDrive->click();
  EXPECT_FALSE(form.CkBxOverDrive->Checked());
  Keep(form, "infosys");
}
