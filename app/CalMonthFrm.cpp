/*
 * Shows the tasks and appointments of one month in a calendar grid, with a list below it for the
 * day that was clicked. The grid's own year and month are the record of which month is shown: the
 * four buttons change them and then call ShowCaption and Fill, which reads both tables again from
 * the first row. The tables stay open from the constructor to the destructor.
 */
#include "app/CalMonthFrm.h"

#include "platform/core/datetime.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"

namespace {
// Height in pixels of the strip below the grid; Layout takes it off the grid's height and fits the
// list into it.
constexpr int kPanelHeight = 110;
}

TCalMonthForm::TCalMonthForm(QWidget* owner, const std::string& appDir) : TGradientForm(owner) {
  SetName("CalMonthForm");
  SetBorderStyle(bsSizeable);
  SetColor(RGB(0xAB, 0xEC, 0xF5));

  Cal = new TStringsCalendar(this, "Cal");
  Cal->SetStartOfWeek(0);
  Cal->SetColor(RGB(0xEE, 0xFF, 0xEE));
  Cal->SetFixedColor(clInfoBk);
  Cal->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    XCalendar1MouseUp(s, b, sh, x, y);
  };

  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  ListBox1 = new TListBox(Panel1, "ListBox1");
  ClBtnYearDown = new TButton(Panel1, "ClBtnYearDown", "<<");
  ClBtnYearDown->setToolTip("Previous year");
  ClBtnMonthDown = new TButton(Panel1, "ClBtnMonthDown", "<");
  ClBtnMonthDown->setToolTip("Previous month");
  ClBtnMonthUp = new TButton(Panel1, "ClBtnMonthUp", ">");
  ClBtnMonthUp->setToolTip("Next month");
  ClBtnYearUp = new TButton(Panel1, "ClBtnYearUp", ">>");
  ClBtnYearUp->setToolTip("Next year");
  BtnExit = new TButton(Panel1, "BtnExit", "OK");
  BtnExit->ModalResult = mrOk;
  BtnExit->SetDefault(true);
  ClBtnYearDown->OnClick = [this](TObject* s) { ClBtnYearDownClick(s); };
  ClBtnMonthDown->OnClick = [this](TObject* s) { ClBtnMonthDownClick(s); };
  ClBtnMonthUp->OnClick = [this](TObject* s) { ClBtnMonthUpClick(s); };
  ClBtnYearUp->OnClick = [this](TObject* s) { ClBtnYearUpClick(s); };
  OnShow = [this](TObject* s) { FormShow(s); };

  std::string dir = IncludeTrailingPathDelimiter(appDir);
  Appttbl = new TQdbTable(this);
  Appttbl->SetName("Appttbl");
  Appttbl->SetTableName(dir + "Data/calappts");
  Tasktbl = new TQdbTable(this);
  Tasktbl->SetName("Tasktbl");
  Tasktbl->SetTableName(dir + "Data/caltasks");
  resize(640, 520);
  // Runs only now because Layout places the panel, the list and all five buttons, which must exist
  // by then.
  Layout();
  Appttbl->Open();
  Tasktbl->Open();
  Created();
}

TCalMonthForm::~TCalMonthForm() {
  // The tables close before the grid and the list they fill are gone.
  Appttbl->Close();
  Tasktbl->Close();
}

void TCalMonthForm::resizeEvent(QResizeEvent* event) {
  TGradientForm::resizeEvent(event);
  Layout();
}

void TCalMonthForm::Layout() {
  // A resize that comes before the constructor has made the grid finds Cal still null and places
  // nothing.
  if (!Cal) return;
  int top = CaptionHeight() + 4;
  int w = width(), h = height();
  // The lower bound of 0 keeps the height from going negative in a window lower than the caption
  // and the panel together.
  Cal->SetBounds(4, top, w - 8, std::max(0, h - top - kPanelHeight - 8));
  Panel1->setGeometry(0, h - kPanelHeight, w, kPanelHeight);
  // The list gets what the four arrow buttons (40 each), the OK button and the gaps leave, but at
  // least 120. At a width of 640 it is 356 wide, the arrows start at 368, 408, 448 and 488, and OK
  // starts at 536. Below a width of 404 the list stops shrinking and the buttons stop moving.
  int listWidth = std::max(120, w - 4 * 40 - 100 - 24);
  ListBox1->setGeometry(4, 4, listWidth, kPanelHeight - 8);
  int x = listWidth + 12;
  for (TButton* b : {ClBtnYearDown, ClBtnMonthDown, ClBtnMonthUp, ClBtnYearUp}) {
    b->setGeometry(x, 8, 36, 25);
    x += 40;
  }
  BtnExit->setGeometry(x + 8, 8, 75, 25);
}

void TCalMonthForm::ShowCaption() {
  SetCaption("  Tasks and Appointments for " + FormatDateTime("mmmm, yyyy", Cal->CalendarDate()));
}

void TCalMonthForm::FormShow(TObject*) {
  // Each showing of the window starts again at the current month, not at the month last browsed.
  Cal->SetCalendarDate(Clock ? Clock() : Date());
  ShowCaption();
  Fill();
}

void TCalMonthForm::Fill() {
  Cal->ClearStrings();
  // The list may still hold the entries of a day in the month shown before, so it is emptied
  // together with the grid.
  ListBox1->Clear();
  const int year = Cal->Year(), month = Cal->Month();
  // The day of this month a stored date falls on, or 0.
  auto dayOf = [&](TField* field) {
    // An empty date gives 0, which the loops below take as false, so the row is left out. With
    // March 2024 shown, 15 March 2024 gives 15 and 15 April 2024 gives 0.
    if (!field || field->IsNull()) return 0;
    int y = 0, m = 0, d = 0;
    DecodeDate(field->AsDateTime(), y, m, d);
    return y == year && m == month ? d : 0;
  };
  Tasktbl->First();
  while (!Tasktbl->Eof()) {
    if (int day = dayOf(Tasktbl->FieldByName("DueDate")))
      Cal->AddString(0, 0, Tasktbl->FieldByName("Task")->AsString(), day);
    Tasktbl->Next();
  }
  // Appointments are added after the tasks and so follow them within a day. The time goes in front
  // of the text, as in "09:30 Dentist".
  Appttbl->First();
  while (!Appttbl->Eof()) {
    if (int day = dayOf(Appttbl->FieldByName("CalDate")))
      Cal->AddString(0, 0,
                     FormatDateTime("hh:mm", Appttbl->FieldByName("CalTime")->AsDateTime()) + " " +
                         Appttbl->FieldByName("Appt")->AsString(),
                     day);
    Appttbl->Next();
  }
  Cal->Invalidate();
}

void TCalMonthForm::ClBtnMonthUpClick(TObject*) {
  // December has to carry into the year: December 2024 becomes January 2025. In the other months
  // the year stays as it is.
  if (Cal->Month() == 12) {
    Cal->SetYear(Cal->Year() + 1);
    Cal->SetMonth(1);
  } else {
    Cal->SetMonth(Cal->Month() + 1);
  }
  ShowCaption();
  Fill();
}

void TCalMonthForm::ClBtnMonthDownClick(TObject*) {
  // January borrows from the year in the same way: January 2025 becomes December 2024.
  if (Cal->Month() == 1) {
    Cal->SetYear(Cal->Year() - 1);
    Cal->SetMonth(12);
  } else {
    Cal->SetMonth(Cal->Month() - 1);
  }
  ShowCaption();
  Fill();
}

void TCalMonthForm::ClBtnYearUpClick(TObject*) {
  Cal->SetYear(Cal->Year() + 1);
  ShowCaption();
  Fill();
}

void TCalMonthForm::ClBtnYearDownClick(TObject*) {
  Cal->SetYear(Cal->Year() - 1);
  ShowCaption();
  Fill();
}

void TCalMonthForm::XCalendar1MouseUp(TObject*, TMouseButton, TShiftState, int X, int Y) {
  int col = -1, row = -1;
  Cal->MouseToCell(X, Y, col, row);
  // The cell stays at -1 unless MouseToCell sets it, and only rows above 0 are asked for strings.
  // A click that gives no list empties the box, so it does not go on showing the day clicked
  // before.
  TStrings* list = row > 0 ? Cal->GetCellStrings(col, row) : nullptr;
  if (list)
    ListBox1->Items().Assign(list);
  else
    ListBox1->Clear();
}
