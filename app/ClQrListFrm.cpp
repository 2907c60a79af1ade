/*
 * Lays out the calendar report when the form is constructed: a page header, then a band of tasks
 * and a band of appointments, each under its own group heading. The detail bands are bound to the
 * tables of the print dialog, so that dialog must outlive the report. One constructor serves both
 * paper sizes and switches measures on the small flag.
 */
#include "app/ClQrListFrm.h"

#include "app/CalPrtFrm.h"
#include "app/print_forms.h"

TClQrListForm::TClQrListForm(TCalPrtForm* dialog, bool small) {
  TQuickRep& r = ClQrList;
  if (small) {
    SetHalfLetterPaper(r);
  } else {
    r.SetCustomPaper(215.9, 279.4);
    r.TopMargin = r.BottomMargin = r.LeftMargin = r.RightMargin = 20.32;
  }
  r.PageHeaderOnFirstPage = true;
  r.ShowProgress = true;
  int points = small ? 8 : 10;
  // Letter paper is 215.9 wide; less two margins of 20.32 that leaves 175.26, hence 175.
  double width = small ? 120 : 175;
  auto font = [&](TQRItem& item, bool bold = false) {
    item.Font.SetSize(points);
    if (bold) item.Font.SetStyle(1u << fsBold);
  };
  TQRBand& header = r.PageHeader(small ? 14 : 18);
  font(header.Add(qikLabel, 0, 0, 40, "Quillion"), true);
  font(header.Add(qikLabel, width / 2 - 35, 0, 70, "Calendar Tasks & Appointments"), true);
  // Items.back() is the title just added, so this has to stay ahead of the page number item.
  header.Items.back()->Alignment = taCenter;
  TQRItem& page = header.Add(qikPageNumber, width - 30, 0, 30, "Page");
  page.Alignment = taRightJustify;
  font(page);

  TQRBand& tasksHeader = r.GroupHeader(small ? 7 : 9);
  font(tasksHeader.Add(qikLabel, 0, 1, 60, "Tasks"), true);
  TDataSet* tasks = dialog->TblTasks;
  TQRBand& task = r.SubDetail(small ? 4.5 : 5.5, tasks, &tasksHeader);
  TQRItem& text = task.Add(qikDBText, 5, 0, width - 5, {}, tasks->FindField("Task"));
  text.WordWrap = true;
  font(text);

  TQRBand& apptsHeader = r.GroupHeader(small ? 7 : 9);
  font(apptsHeader.Add(qikLabel, 0, 2, 60, "Appointments"), true);
  TDataSet* appts = dialog->TblAppts;
  TQRBand& appt = r.SubDetail(small ? 4.5 : 5.5, appts, &apptsHeader);
  font(appt.Add(qikDBText, 5, 0, small ? 22 : 28, {}, appts->FindField("CalDate")));
  // On letter paper the text runs from 36 to 145, between the date ending at 33 and the time
  // starting at 147; on small paper it runs from 28 to 96, with the time at 98.
  TQRItem& what = appt.Add(qikDBText, small ? 28 : 36, 0, width - (small ? 52 : 66), {}, appts->FindField("Appt"));
  what.WordWrap = true;
  font(what);
  TQRItem& time = appt.Add(qikDBText, width - (small ? 22 : 28), 0, small ? 22 : 28, {},
                           appts->FindField("CalTime"));
  time.Mask = "hh:mm AM/PM";
  time.Alignment = taRightJustify;
  font(time);
}
