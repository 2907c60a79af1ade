/*
 * Builds the year window and keeps its calendar, caption and size in step. The constructor sets up
 * the calendar first, then the panel, and only then fits the window around both. Choosing a year
 * in the list goes through CmBxYearsChange to the calendar, and the caption is read back from
 * there.
 */
#include "app/YearCalFrm.h"

#include "platform/core/strings.h"

namespace {
constexpr int kPanelHeight = 41;
}

TYearCalForm::TYearCalForm(QWidget* owner) : TGradientForm(owner) {
  SetName("YearCalForm");
  SetCaption("  Year Calendar ");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);

  YearCal = new TQnYearCal(this, "YearCal");
  YearCal->SetColor(clInfoBk);
  YearCal->SetDisplayYear(true);
  YearCal->SetBorder(boSingle);
  YearCal->SetYear(1998);
  YearCal->SetMonthColor(clNavy);
  YearCal->SetWeekColor(clMaroon);
  YearCal->SetSundayColor(clRed);
  YearCal->SetSaturdayColor(clBlack);
  YearCal->SetCurDayColor(clBlue);
  YearCal->SetVertDayGap(0);
  YearCal->SetHorzDayGap(8);
  YearCal->SetVertMonthGap(8);
  YearCal->SetHorzMonthGap(10);
  YearCal->SetNumColumns(4);

  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Label1 = new TLabel(Panel1, "Label1", "Year:");
  CmBxYears = new TComboBox(Panel1, "CmBxYears", csDropDownList);
  CmBxYears->SetDropDownCount(14);
  OKBtn = new TButton(Panel1, "OKBtn", "OK");
  OKBtn->ModalResult = mrOk;
  OKBtn->SetDefault(true);
  CmBxYears->OnChange = [this](TObject* s) { CmBxYearsChange(s); };
  // Needs the calendar's gaps and columns set and the panel's controls created, since it measures
  // the one and places the others.
  FitToCalendar();
  Created();
}

void TYearCalForm::FitToCalendar() {
  YearCal->AdjustBounds();
  int top = CaptionHeight();
  // At least 260 wide, so that the label, list and button fit side by side; a narrower calendar is
  // centred. OK keeps 8 pixels to the right edge.
  int w = std::max(YearCal->width(), 260);
  YearCal->move((w - YearCal->width()) / 2, top);
  int panelTop = top + YearCal->height();
  Panel1->setGeometry(0, panelTop, w, kPanelHeight);
  Label1->setGeometry(8, 12, 36, 16);
  CmBxYears->setGeometry(48, 8, 80, 24);
  OKBtn->setGeometry(w - 83, 8, 75, 25);
  setFixedSize(w, panelTop + kPanelHeight);
}

void TYearCalForm::CmBxYearsChange(TObject*) {
  int32_t year = 0;
  if (CmBxYears->ItemIndex() >= 0 && TryStrToInt(Trim(CmBxYears->Text()), year))
    YearCal->SetYear(year);
  // The caption uses the calendar's own year, so it stays true when the text is no number or
  // SetYear ignores the value. The size does not depend on the year, so no new fit is needed.
  SetCaption("Yearly Calendar for " + IntToStr(YearCal->Year()));
}
