// The port connections window: one line for every TCP connection and UDP
// listener of the computer, read again on Refresh.
#ifndef QN_UTILITIES_UI_NETSTATFRM_H
#define QN_UTILITIES_UI_NETSTATFRM_H

#include <QIcon>
#include <memory>

#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/richedit.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/views.h"
#include "utilities/qnnetstat.h"

class TNetStatForm : public TGradientForm {
 public:
  // source: where the tables come from (this computer's by default).
  explicit TNetStatForm(QWidget* owner = nullptr, const QIcon& exitGlyph = {},
                        TVexmorIpConnectionList::TTableSource source = ReadNetTable);
  std::string ClassName() const override { return "TNetStatForm"; }

  TPanel* Panel1;
  TLabel* Label1;
  TButton* BtnRefresh;
  TButton* BtnExit;
  THeaderControl* HeaderControl1;
  TRichEdit* Memo;
  TVexmorIpConnectionList* ConnList = nullptr;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void BtnRefreshClick(TObject* Sender);
  void BtnExitClick(TObject* Sender);
  void FillConnectionList();

 private:
  QIcon exitGlyph_;
  TVexmorIpConnectionList::TTableSource source_;
};

#endif  // QN_UTILITIES_UI_NETSTATFRM_H
