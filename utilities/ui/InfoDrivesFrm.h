// The drives information window: a button per drive (its mount point's
// last part); the chosen drive's kind, label, identifier and space.
#ifndef QN_UTILITIES_UI_INFODRIVESFRM_H
#define QN_UTILITIES_UI_INFODRIVESFRM_H

#include <vector>
#include "platform/os/drives.h"
#include "platform/ui/buttons.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"
#include "utilities/ui/Scope.h"

class TInfoDrivesForm : public TGradientForm {
 public:
  explicit TInfoDrivesForm(QWidget* owner = nullptr);
  std::string ClassName() const override { return "TInfoDrivesForm"; }
  TPanel* PnlDrives;
  std::vector<TSpeedButton*> DriveButtons;
  TLabel *LblDriveType, *LblVolumeName, *LblSerial, *LblBytesSector, *LblSectorsCluster;
  TLabel *LblTotal, *LblFree, *LblFreeShare;
  TSimplePie* PieChart;
  TButton* BtnOK;
  void FormCreate(TObject* Sender);
  void DriveButtonClick(TObject* Sender);
  // One button per drive, for a machine other than this one (tests).
  void FillDrives(const std::vector<TDriveInfo>& drives);

 private:
  std::vector<TDriveInfo> drives_;
};

#endif  // QN_UTILITIES_UI_INFODRIVESFRM_H
