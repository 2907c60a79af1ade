/*
 * Asks for a date range, a paper size and whether to include tasks, then prints the calendar.
 * FormCreate sets the date limits and opens both tables, with a filter on the appointments that
 * reads the two date boxes. BtnPrintClick checks the dates, asks where to print, runs the filter
 * again and only then builds the report and prints it.
 */
#include "app/CalPrtFrm.h"

#include <QBoxLayout>
#include <QLabel>
#include <memory>

#include "app/ClQrListFrm.h"
#include "app/print_forms.h"
#include "platform/core/datetime.h"
#include "platform/ui/printer.h"
#include "platform/ui/prompts.h"

TCalPrtForm* CalPrtForm = nullptr;

namespace {

TDateTime SystemToday() { return Date(); }

}  // namespace

TCalPrtForm::TCalPrtForm(QWidget* owner, const std::string& appDir) : TGradientForm(owner), appDir_(appDir) {
  SetName("CalPrtForm");
  SetCaption("  Print Calendar");
  // FormCreate calls through this pointer, which is null until here, so it has to be set before
  // Created().
  Today = &SystemToday;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 8, 8, 8);
  auto* dates = new QHBoxLayout;
  BegDate = new TDateEdit(this, "BegDate");
  EndDate = new TDateEdit(this, "EndDate");
  dates->addWidget(new QLabel("Start Date:", this));
  dates->addWidget(BegDate);
  dates->addWidget(new QLabel("End Date:", this));
  dates->addWidget(EndDate);
  outer->addLayout(dates);
  CkBxTasks = new QCheckBox("Include Tasks", this);
  CkBxTasks->setObjectName("CkBxTasks");
  CkBxTasks->setChecked(true);
  outer->addWidget(CkBxTasks);
  outer->addWidget(NewPaperSizeGroup(this, RbLetter, RbSmall));
  outer->addLayout(NewActionCancelRow(this, BtnPrint, "BtnPrint", "Print", BtnCancel));
  BtnPrint->OnClick = [this](TObject* s) { BtnPrintClick(s); };
  BegDate->OnChange = [this](TObject* s) { BegDateChange(s); };

  TblAppts = new TQdbTable(this);
  TblAppts->SetName("TblAppts");
  TblTasks = new TQdbTable(this);
  TblTasks->SetName("TblTasks");
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

TCalPrtForm::~TCalPrtForm() {
  // The pointer is cleared only while it still names this dialog; one that has since been set to
  // another dialog is left alone.
  if (CalPrtForm == this) CalPrtForm = nullptr;
}

void TCalPrtForm::FormCreate(TObject*) {
  // The range keeps its lower limit and ends with the calendar's last year,
  // so that today's dates can always be printed.
  int year = 0, month = 0, day = 0;
  DecodeDate(Today(), year, month, day);
  BegDate->SetMinDate(EncodeDate(1998, 1, 1));
  BegDate->SetMaxDate(EncodeDate(year + 10, 12, 31));
  EndDate->SetMinDate(EncodeDate(1998, 1, 1));
  EndDate->SetMaxDate(EncodeDate(year + 10, 12, 31));
  // On 14 May 2024 the dialog starts with 14 May to 31 December 2024, within limits of 1 January
  // 1998 and 31 December 2034.
  BegDate->SetDate(Today());
  EndDate->SetDate(EncodeDate(year, 12, 31));
  TblAppts->SetTableName(appDir_ + "Data/calappts");
  TblAppts->SetIndexFieldNames("CalDate;CalTime");
  // The filter reads the date boxes at the moment a row is tested, so rows already read do not
  // follow a later change of date until the table is refreshed.
  TblAppts->SetOnFilterRecord([this](TDataSet* ds, bool& accept) { TblApptsFilterRecord(ds, accept); });
  TblAppts->SetFiltered(true);
  TblTasks->SetTableName(appDir_ + "Data/caltasks");
  TblTasks->SetIndexFieldNames("TaskRecord");
  TblAppts->Open();
  TblTasks->Open();
}

void TCalPrtForm::BegDateChange(TObject*) {
  // The end may not lie before the start. With an end of 10 May, moving the start to 1 June takes
  // the end to 1 June as well; an end already later than the start stays.
  EndDate->SetMinDate(BegDate->Date());
  if (EndDate->Date() < BegDate->Date()) EndDate->SetDate(BegDate->Date());
}

void TCalPrtForm::TblApptsFilterRecord(TDataSet* DataSet, bool& Accept) {
  // The whole part of a date-time is the day and the fraction is the time. Cutting the fraction
  // off makes both ends of the range inclusive: a value of 45000.75 still passes when the end date
  // is 45000.
  double day = static_cast<int>(DataSet->FieldByName("CalDate")->AsDateTime());
  Accept = static_cast<int>(BegDate->Date()) <= day && day <= static_cast<int>(EndDate->Date());
}

void TCalPrtForm::BtnPrintClick(TObject*) {
  // Print reads dates typed and not yet read; a refused one prints nothing.
  if (!BegDate->ValidateEdit() || !EndDate->ValidateEdit()) {
    // mrNone keeps the dialog open, so the dates can be corrected and Print pressed again.
    SetModalResult(mrNone);
    return;
  }
  // Where to print: a printer, or a PDF file named in the dialog.
  TPrintDialogRequest request;
  if (!ExecutePrintDialog(request)) {
    SetModalResult(mrNone);
    return;
  }
  // The range may have changed since the table was read.
  TblAppts->Refresh();
  std::unique_ptr<TClQrListForm> report;
  if (RbLetter->isChecked()) report = std::make_unique<TClQrListForm>(this);
  else report = std::make_unique<TClQrList3Form>(this);
  // With the box unticked the tasks table is closed before printing, so the report has no open
  // table to take tasks from. Nothing here opens it again, as the dialog ends after the print.
  if (!CkBxTasks->isChecked()) TblTasks->Close();
  report->ClQrList.Print(Printer(), "Calendar Tasks & Appointments");
  SetModalResult(mrOk);
}
