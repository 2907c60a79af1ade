// The year window: the year calendar over a bottom panel with the year
// list and OK. The calendar page's year button fills CmBxYears with its
// years, selects one, calls CmBxYearsChange and shows the window modally.
#ifndef QN_APP_YEARCALFRM_H
#define QN_APP_YEARCALFRM_H

#include <QFrame>

#include "app/YearCal.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TYearCalForm : public TGradientForm {
 public:
  explicit TYearCalForm(QWidget* owner = nullptr);
  std::string ClassName() const override { return "TYearCalForm"; }

  TQnYearCal* YearCal;
  QFrame* Panel1;
  TLabel* Label1;
  TComboBox* CmBxYears;
  TButton* OKBtn;

  // Year := the selected year; caption "Yearly Calendar for " and the
  // year. With no entry selected the year stays.
  void CmBxYearsChange(TObject* Sender);

 private:
  // Fits the window around the calendar's size.
  void FitToCalendar();
};

#endif  // QN_APP_YEARCALFRM_H
