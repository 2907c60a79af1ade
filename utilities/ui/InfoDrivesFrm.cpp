/*
 * Shows the type, name, serial number, cluster layout and space of one drive, chosen from a row of
 * buttons. On creation the mounted drives are listed, a button is made for each, and the first is
 * treated as clicked. DriveButtons and drives_ run in parallel, a button's index finding its
 * drive, so they must be rebuilt together. Space is queried anew at each click, while the drive
 * list stays as it was filled.
 */
#include "utilities/ui/InfoDrivesFrm.h"

#include <QButtonGroup>
#include <algorithm>
#include <QFont>
#include <QFontMetrics>
#include <cmath>

#include "platform/core/files.h"
#include "platform/core/strings.h"

namespace {

const char* DriveTypeText(TDriveKind kind) {
  switch (kind) {
    case TDriveKind::Removable: return "Removable/Floppy";
    case TDriveKind::Fixed: return "Fixed";
    case TDriveKind::Remote: return "Remote (network)";
    case TDriveKind::CdRom: return "CD-ROM";
    case TDriveKind::RamDisk: return "Ram Disk";
  }
  // Reached by any kind that has no case above.
  return "Can not determine";
}

// A mount point's last part ("/" for the root).
std::string LastPart(const std::string& path) {
  // In "/media/usb" the last slash is at 6, which gives "usb"; an empty path is shown as "/".
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return path.empty() ? "/" : path.substr(0, 1);
  return path.substr(slash + 1);
}

}  // namespace

TInfoDrivesForm::TInfoDrivesForm(QWidget* owner) : TGradientForm(owner) {
  SetName("InfoDrivesForm");
  SetCaption("  Drives Information");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  const int top = CaptionHeight();
  PnlDrives = new TPanel(this, "PnlDrives");
  PnlDrives->setGeometry(0, top, 440, 36);
  int y = top + 46;
  // Each call adds a caption and its value label and moves y down by 22. Eight rows take y from
  // top + 46 to top + 222, and the OK button and window height are placed from that final value.
  auto row = [&](const char* name, const char* caption) {
    auto* label = new TLabel(this, std::string(name) + "Cap", caption);
    label->setGeometry(12, y, 120, 18);
    auto* value = new TLabel(this, name);
    value->setGeometry(136, y, 150, 18);
    y += 22;
    return value;
  };
  LblDriveType = row("LblDriveType", "Drive Type");
  LblVolumeName = row("LblVolumeName", "Volume Name");
  LblSerial = row("LblSerial", "Serial Number");
  LblBytesSector = row("LblBytesSector", "Bytes / Sector");
  LblSectorsCluster = row("LblSectorsCluster", "Sectors / Cluster");
  LblTotal = row("LblTotal", "Total Space");
  LblFree = row("LblFree", "Free Space");
  LblFreeShare = row("LblFreeShare", "Free");
  PieChart = new TSimplePie(this, "PieChart");
  PieChart->SetBasecolor(clLime);
  PieChart->SetUsedcolor(static_cast<TColor>(16744576));
  PieChart->SetBounds(296, top + 60, 128, 64);
  BtnOK = new TButton(this, "BtnOK", "OK");
  BtnOK->ModalResult = mrOk;
  BtnOK->SetDefault(true);
  BtnOK->SetCancel(true);  // Escape closes the window wherever the focus is
  BtnOK->setGeometry(344, y - 28, 80, 28);
  setFixedSize(440, y + 10);
  // Set only now because FormCreate goes on to fill the labels and the pie, which must exist by
  // then.
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

void TInfoDrivesForm::FormCreate(TObject*) { FillDrives(ListDrives()); }

void TInfoDrivesForm::FillDrives(const std::vector<TDriveInfo>& drives) {
  // The old buttons go first, so that the new ones pair with the new drives from index 0.
  for (TSpeedButton* b : DriveButtons) delete b;
  DriveButtons.clear();
  drives_ = drives;
  // The exclusive group releases the previously checked button when another is checked. The panel
  // owns the group.
  auto* group = new QButtonGroup(PnlDrives);
  group->setExclusive(true);
  // A button holds its whole label up to a limit; a longer one keeps both
  // ends and loses its middle, the full mount point staying in the hint.
  constexpr int kWidest = 140;
  int left = 10;
  for (size_t i = 0; i < drives_.size(); ++i) {
    const std::string label = LastPart(drives_[i].MountPoint);
    auto* b = new TSpeedButton(PnlDrives, "DriveButton" + std::to_string(i + 1), drives_[i].MountPoint,
                               FileNameFromUtf8(label));
    QFont bold = b->font();
    bold.setBold(true);
    b->setFont(bold);
    b->SetFlat(true);
    b->setCheckable(true);
    group->addButton(b);
    // Measured with the bold font the button uses; the regular one would give too small a width.
    const QFontMetrics metrics(bold);
    const QString text = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
    // Text of 50 pixels gives a button of 62, text of 10 is raised to 30, and text of 200 is cut
    // to 140 and then shortened to fit 128.
    const int width = std::clamp(metrics.horizontalAdvance(text) + 12, 30, kWidest);
    if (width == kWidest) b->setText(metrics.elidedText(text, Qt::ElideMiddle, kWidest - 12));
    b->setGeometry(left, 4, width, 28);
    left += width + 6;
    b->OnClick = [this](TObject* s) { DriveButtonClick(s); };
    // A child added to a panel that is already visible stays hidden until it is shown.
    b->show();
    DriveButtons.push_back(b);
  }
  // The window opens showing the first drive, as if it had been clicked.
  if (!DriveButtons.empty()) DriveButtonClick(DriveButtons.front());
}

void TInfoDrivesForm::DriveButtonClick(TObject* Sender) {
  // The sender is only compared by address, and one that is not a drive button is ignored.
  auto it = std::find(DriveButtons.begin(), DriveButtons.end(), Sender);
  if (it == DriveButtons.end()) return;
  (*it)->setChecked(true);
  const TDriveInfo& drive = drives_[static_cast<size_t>(it - DriveButtons.begin())];
  LblDriveType->SetCaption(DriveTypeText(drive.Kind));
  TDriveSpace space;
  bool ok = true;
  try {
    // A failed query ends in blank labels; exceptions of other types pass through.
    space = DriveSpace(drive.MountPoint);
  } catch (const EDriveError&) {
    ok = false;
  }
  // A drive of no clusters has no space to show, as a failed query.
  if (!ok || space.TotalClusters <= 0 || space.ClusterSize <= 0) {
    // The drive type stays, as it comes from the drive list and not from the query.
    for (TLabel* l : {LblVolumeName, LblSerial, LblBytesSector, LblSectorsCluster, LblTotal, LblFree, LblFreeShare})
      l->SetCaption("");
    // The pie takes the used share, so 100 draws the drive as full.
    PieChart->SetPosition(100);
    return;
  }
  // A network drive shows its source as it stands, other drives the label looked up for theirs.
  LblVolumeName->SetCaption(Utf8ToAnsi(drive.Kind == TDriveKind::Remote ? drive.Source : DriveLabel(drive.Source)));
  LblSerial->SetCaption(Format("%4x-%4x", static_cast<unsigned>(space.SerialNumber >> 16),
                               static_cast<unsigned>(space.SerialNumber & 0xFFFF)));
  // The system counts in 512-byte sectors.
  const int64_t sectors = std::max<int64_t>(1, space.ClusterSize / 512);
  // A cluster of 4096 bytes gives 8 sectors of 512. One of 256 would give 0 sectors, is raised to
  // 1, and shows 256 bytes, so this never divides by zero.
  LblBytesSector->SetCaption(std::to_string(space.ClusterSize / sectors));
  LblSectorsCluster->SetCaption(std::to_string(sectors));
  // Multiplied as doubles, so a huge drive cannot overflow an integer. The early return above
  // ensures that total is positive for the division below.
  const double total = static_cast<double>(space.TotalClusters) * static_cast<double>(space.ClusterSize);
  const double free = static_cast<double>(space.FreeClusters) * static_cast<double>(space.ClusterSize);
  LblTotal->SetCaption(Format("%6.5f", total / 1048576.0) + " Mb");
  LblFree->SetCaption(Format("%6.5f", free / 1048576.0) + " Mb");
  // Rounded to the nearest whole percent: one third free shows 33 % and sets the pie to 67.
  const int share = static_cast<int>(std::lround(free / total * 100));
  LblFreeShare->SetCaption(std::to_string(share) + " %");
  PieChart->SetPosition(100 - share);
}
