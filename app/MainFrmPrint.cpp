// The print buttons of the contacts, calendar and web marks pages: each
// runs its print dialog modally. The calendar and contact dialogs live in
// their program-wide variables for the length of the run, because the
// report layouts reach their tables through them.
#include "app/CalPrtFrm.h"
#include "app/ContPrtFrm.h"
#include "app/Enhcalnd.h"
#include "app/MainFrm.h"
#include "app/WmPrtFrm.h"
#include "platform/core/datetime.h"

void TMnForm::CbBtnPrintClick(TObject*) {
  TContPrtForm dialog(this, AppDir);
  ContPrtForm = &dialog;
  dialog.ShowModal();
}

void TMnForm::ClBtnPrintClick(TObject*) {
  TCalPrtForm dialog(this, AppDir);
  CalPrtForm = &dialog;
  dialog.BegDate->SetDate(EncodeDate(ClCalendar->Year(), ClCalendar->Month(), ClCalendar->Day()));
  dialog.ShowModal();
}

void TMnForm::WmBtnPrintClick(TObject*) {
  TWmPrtForm dialog(this, AppDir, *RichEditLoad);
  dialog.ShowModal();
}
