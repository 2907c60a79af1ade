// The contact book report layouts: one block per contact followed by its
// notes, on letter paper (CbQrList) or 5.5 x 8.5 inches (CbQrList3).
#ifndef QN_APP_CBQRLISTFRM_H
#define QN_APP_CBQRLISTFRM_H

#include <string>

#include "platform/ui/reports.h"

class TContPrtForm;

class TCbQrListForm {
 public:
  explicit TCbQrListForm(TContPrtForm* dialog) : TCbQrListForm(dialog, false) {}
  virtual ~TCbQrListForm() = default;
  TQuickRep CbQrList;
  // The name label prints FirstName + " " + LastName.
  void CbQrLabelNamePrint(TQRItem* Sender, std::string& Value);

 protected:
  TCbQrListForm(TContPrtForm* dialog, bool small);

 private:
  TContPrtForm* dialog_;
};

class TCbQrList3Form : public TCbQrListForm {
 public:
  explicit TCbQrList3Form(TContPrtForm* dialog) : TCbQrListForm(dialog, true) {}
};

#endif  // QN_APP_CBQRLISTFRM_H
