// The appointment dialog: one calappts row in append or edit state on
// DataMod's ClApptsSrc. A new appointment starts on the calendar's day at
// 8:00 AM; an edited one shows its stored date and time. OK refuses an
// empty text, posts and, when asked, adds the appointment to a contact's
// notes through the contact picker. Enter moves to the next field.
#ifndef QN_APP_CLAPPTSFRM_H
#define QN_APP_CLAPPTSFRM_H

#include <string>

#include "app/entry_form.h"
#include "platform/ui/buttons.h"

class TClApptsForm : public TEntryForm {
 public:
  // REQUIRES: DataMod and MnForm exist.
  explicit TClApptsForm(QWidget* owner);
  std::string ClassName() const override { return "TClApptsForm"; }

  TDBEdit* ClApptsEditAppt;
  TDBDateEdit* ClApptsEditDate;
  TDBTimeEdit* ClApptsEditTime;
  TCheckBox* CkBxContHist;
  TButton *ClApptsBtnOk, *ClApptsBtnCancel;

  void FormShow(TObject* Sender);
  void ClApptsBtnOkClick(TObject* Sender);
};

#endif  // QN_APP_CLAPPTSFRM_H
