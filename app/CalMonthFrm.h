// The month view: one month as a grid of days, each day listing its tasks
// (first) and appointments ("hh:mm" and the text) in table order; a click
// on a day lists its entries in full below the grid; four buttons move by
// month and year. The window reads the program's own calappts and caltasks
// tables in the Data folder.
#ifndef QN_APP_CALMONTHFRM_H
#define QN_APP_CALMONTHFRM_H

#include <QFrame>
#include <functional>
#include <string>

#include "app/Enhcalnd.h"
#include "engine/QdbTb.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TCalMonthForm : public TGradientForm {
 public:
  // appDir: the program folder; the tables are appDir + "Data\calappts"
  // and "Data\caltasks", opened here (their errors reach the caller).
  TCalMonthForm(QWidget* owner, const std::string& appDir);
  ~TCalMonthForm() override;
  std::string ClassName() const override { return "TCalMonthForm"; }

  TStringsCalendar* Cal = nullptr;
  QFrame* Panel1 = nullptr;
  TListBox* ListBox1;
  TButton* ClBtnYearDown;
  TButton* ClBtnMonthDown;
  TButton* ClBtnMonthUp;
  TButton* ClBtnYearUp;
  TButton* BtnExit;
  TQdbTable* Appttbl;
  TQdbTable* Tasktbl;

  // Today as the window sees it (the system date unless a test sets it).
  std::function<TDateTime()> Clock;

  void FormShow(TObject* Sender);
  void ClBtnMonthUpClick(TObject* Sender);
  void ClBtnMonthDownClick(TObject* Sender);
  void ClBtnYearUpClick(TObject* Sender);
  void ClBtnYearDownClick(TObject* Sender);
  void XCalendar1MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  // Lists every task and appointment of the shown month in its day.
  void Fill();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowCaption();
  void Layout();
};

#endif  // QN_APP_CALMONTHFRM_H
