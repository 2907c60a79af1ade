// The calendar print dialog: the tasks and the appointments of a date
// range, printed on one of two paper sizes.
#ifndef QN_APP_CALPRTFRM_H
#define QN_APP_CALPRTFRM_H

#include <QCheckBox>
#include <QRadioButton>
#include <string>

#include "engine/QdbTb.h"
#include "platform/core/types.h"
#include "platform/ui/dbctrls.h"
#include "platform/ui/forms.h"

class TCalPrtForm : public TGradientForm {
 public:
  // appDir: the program folder with its trailing separator; the tables
  // are its Data\calappts and Data\caltasks.
  TCalPrtForm(QWidget* owner, const std::string& appDir);
  ~TCalPrtForm() override;
  std::string ClassName() const override { return "TCalPrtForm"; }

  TDateEdit* BegDate;
  TDateEdit* EndDate;
  QCheckBox* CkBxTasks;
  QRadioButton* RbLetter;  // "8.5  x  11"
  QRadioButton* RbSmall;   // "5.5 x 8.5"
  TButton* BtnPrint;
  TButton* BtnCancel;
  TQdbTable* TblAppts;
  TQdbTable* TblTasks;

  void FormCreate(TObject* Sender);
  void BegDateChange(TObject* Sender);
  void TblApptsFilterRecord(TDataSet* DataSet, bool& Accept);
  void BtnPrintClick(TObject* Sender);

  // Today, for the end date's start and the last year of its range.
  TDateTime (*Today)() = nullptr;

 private:
  std::string appDir_;
};

// Made by the calendar page's print button for the length of the dialog;
// the report layouts read the dialog's tables through it.
extern TCalPrtForm* CalPrtForm;

#endif  // QN_APP_CALPRTFRM_H
