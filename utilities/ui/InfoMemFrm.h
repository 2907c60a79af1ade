// The memory information window: physical memory, swap and the address
// space, each with a pie of its used share; Refresh reads them again.
#ifndef QN_UTILITIES_UI_INFOMEMFRM_H
#define QN_UTILITIES_UI_INFOMEMFRM_H

#include <QIcon>
#include <cstdint>
#include "platform/os/system_info.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"
#include "utilities/ui/Scope.h"

// "<megabytes with two decimals> Mb".
std::string MegabyteText(uint64_t bytes);

class TInfoMemForm : public TGradientForm {
 public:
  explicit TInfoMemForm(QWidget* owner = nullptr, const QIcon& exitGlyph = {});
  std::string ClassName() const override { return "TInfoMemForm"; }
  TLabel *LblPhysTotal, *LblPhysAvail, *LblPhysLoad;
  TLabel *LblPageTotal, *LblPageAvail, *LblPageShare;
  TLabel *LblVirtTotal, *LblVirtAvail, *LblVirtShare;
  TSimplePie *PieGlobalLoad, *PiePageFile, *PieVirtual;
  TButton* BtnRefresh;
  TButton* BtnExit;
  void FormCreate(TObject* Sender);
  void BtnRefreshClick(TObject* Sender);
  void BtnExitClick(TObject* Sender);
  // Shows a status read elsewhere (FormCreate reads this machine's).
  void ShowStatus(const TMemoryStatus& status);

 private:
  QIcon exitGlyph_;
};

#endif  // QN_UTILITIES_UI_INFOMEMFRM_H
