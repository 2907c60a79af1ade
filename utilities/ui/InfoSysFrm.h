// The system information window: user, host, system version, folders and
// the processor, read when the window is made.
#ifndef QN_UTILITIES_UI_INFOSYSFRM_H
#define QN_UTILITIES_UI_INFOSYSFRM_H

#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/buttons.h"
#include "utilities/qnCPU2.h"

class TInfoSysForm : public TGradientForm {
 public:
  // probe: the processor to identify (this one by default).
  explicit TInfoSysForm(QWidget* owner = nullptr, const TCpuProbe& probe = ProbeThisCpu());
  std::string ClassName() const override { return "TInfoSysForm"; }
  TqnCPU* qnCPU;
  TLabel *LblUser, *LblComputer, *LblPlatform, *LblVersion, *LblBuild, *LblWinDir, *LblTempDir;
  TLabel *LblCPUCount, *LblCPUType, *LblVendor, *LblSpeed;
  TCheckBox* CkBxMMX;
  TCheckBox* CkBxOverDrive;
  TButton* BtnExit;
  void FormCreate(TObject* Sender);
  void CkBxMMXClick(TObject* Sender);
  void CkBxOverDriveClick(TObject* Sender);
  void BtnExitClick(TObject* Sender);

 private:
  int rows_ = 0;
  TLabel* Row(const char* name, const char* caption);
};

#endif  // QN_UTILITIES_UI_INFOSYSFRM_H
