// The calendar report layouts: tasks, then the appointments of the chosen
// range, on 8.5 x 11 inch paper (ClQrList) or 5.5 x 8.5 (ClQrList3).
#ifndef QN_APP_CLQRLISTFRM_H
#define QN_APP_CLQRLISTFRM_H

#include <memory>

#include "platform/ui/reports.h"

class TCalPrtForm;

class TClQrListForm {
 public:
  // REQUIRES: dialog's tables are open (or closed to print nothing).
  explicit TClQrListForm(TCalPrtForm* dialog) : TClQrListForm(dialog, false) {}
  virtual ~TClQrListForm() = default;
  TQuickRep ClQrList;

 protected:
  TClQrListForm(TCalPrtForm* dialog, bool small);
};

class TClQrList3Form : public TClQrListForm {
 public:
  explicit TClQrList3Form(TCalPrtForm* dialog) : TClQrListForm(dialog, true) {}
};

#endif  // QN_APP_CLQRLISTFRM_H
