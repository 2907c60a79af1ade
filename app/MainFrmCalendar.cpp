// The calendar page: the month calendar with its month and year lists,
// the tasks, the appointments from the chosen day on, the marking of that
// day's rows, and the appointment search.
#include <QComboBox>
#include <QFontMetrics>
#include <QStyle>
#include <QTableView>
#include <algorithm>
#include <cmath>

#include "app/CalMonthFrm.h"
#include "app/ClApptsFrm.h"
#include "app/ClTasksFrm.h"
#include "app/DataModu.h"
#include "app/MainFrm.h"
#include "app/organiser_pages.h"
#include "platform/core/datetime.h"
#include "platform/core/strings.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

namespace {

// The colour of the chosen day's rows (red 221, green 215, blue 176).
constexpr TColor kDayHighlight = static_cast<TColor>(11589597);

// The cell and the title are aligned separately, so the task grid can right-align its dates under
// a centred "Date" title.
TColumn Column(const char* field, const char* title, int width, TAlignment alignment, TAlignment titleAlignment) {
  TColumn c;
  c.FieldName = field;
  c.Title.Caption = title;
  c.Title.Alignment = titleAlignment;
  c.Width = width;
  c.Alignment = alignment;
  c.AlignmentSet = true;
  return c;
}

// Shared by the task and the appointment grid. Both are read-only and select whole rows, so a user
// changes data through the buttons and their dialogs rather than by typing in a cell.
void ListGrid(TDBGrid* grid, std::vector<TColumn> columns) {
  grid->SetColumns(std::move(columns));
  grid->SetReadOnly(true);
  grid->SetOptions(TDBGridOptions{dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgRowSelect,
                                  dgConfirmDelete});
}

// Widens a time column to the widest time it can show in the grid's font
// with the cell's margins: no time is cut short ("12:15 ..."), whether its
// row is drawn by the grid or marked as the chosen day's.
void FitTimeColumn(TDBGrid* grid, const char* field) {
  QTableView* view = grid->View();
  const QFontMetrics metrics(view->font());
  // Qt insets a cell's text by the focus frame margin plus one pixel on each side, and two spare
  // pixels are added. A frame margin of 2 gives 2 * (2 + 1) + 2 = 8 pixels.
  const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 2;
  int widest = 0;
  // These hours cover both clock styles: 0 and 12 both show as 12 on a 12-hour clock, once with
  // each half-day mark, while 20 and 23 have two digits on a 24-hour clock.
  for (int hour : {0, 12, 20, 23})
    widest = std::max(widest, metrics.horizontalAdvance(ToQString(FormatDateTime("t", EncodeTime(hour, 58, 58, 0)))));
  std::vector<TColumn> columns = grid->Columns();
  // A column is only ever widened: with a widest time of 61 pixels and margins of 8, a width of 54
  // becomes 69, but a widest time of 40 leaves it at 54.
  for (TColumn& c : columns)
    if (c.FieldName == field) c.Width = std::max(c.Width, widest + margins);
  grid->SetColumns(std::move(columns));
}

// A TDateTime counts days, with the time of day as the fraction, so 45000.25 and 45000.75 both
// give 45000 and compare equal as the same day.
double DayOf(TDateTime value) { return std::trunc(value); }

// Paints a cell of a row dated the calendar's day in the highlight colour
// with its text, over the grid's own drawing.
void MarkDay(TDBGrid* grid, const char* dateField, TDateTime day, const TRect& rect, TColumn& column) {
  // No row is passed in: the date and the text come from the dataset's current record, so this
  // must be called while the grid is drawing that record's row, as it is from the two draw
  // handlers. Taking the dataset from the grid's source lets the marking work on search results
  // too.
  TCanvas* canvas = grid->Canvas();
  TDataSet* data = grid->DataSource() ? grid->DataSource()->DataSet() : nullptr;
  if (!canvas || !data || data->IsEmpty()) return;
  TField* date = data->FindField(dateField);
  // Returning here leaves the cell as the grid drew it. A missing date field or a null date counts
  // as not matching.
  if (!date || date->IsNull() || DayOf(date->AsDateTime()) != DayOf(day)) return;
  TField* shown = data->FindField(column.FieldName);
  // The fill has to come before the text, since it covers what the grid has already drawn. Black
  // is set explicitly so that the text does not depend on the colour last used on the canvas.
  canvas->Brush().SetColor(kDayHighlight);
  canvas->FillRect(rect);
  canvas->Font().SetColor(clBlack);
  canvas->TextRect(rect, rect.Left + 2, rect.Top + 2, shown ? shown->DisplayText() : std::string());
}

// The current task's text; empty when there is no task.
std::string CurrentTask(TDataSet* tasks) {
  // A record whose Task field is blank gives the same empty result as no record, so the edit and
  // delete handlers refuse both.
  return tasks->IsEmpty() ? std::string() : tasks->FieldByName("Task")->AsString();
}

}  // namespace

// The names registered here are the ones the grid events below pass to RunHandler, so a renamed
// entry must be changed in both places. The controls must already exist, as they are used without
// a check.
void TMnForm::SetUpCalendarPage(std::map<std::string, TNotifyEvent>& handlers) {
  // The stored function captures the form and the method pointer by value; the map itself is
  // referenced only while this setup runs.
  auto own = [this, &handlers](const char* name, void (TMnForm::*fn)(TObject*)) {
    handlers[name] = [this, fn](TObject* s) { (this->*fn)(s); };
  };
  own("ClBtnMonthDownClick", &TMnForm::ClBtnMonthDownClick);
  own("ClBtnMonthUpClick", &TMnForm::ClBtnMonthUpClick);
  own("ClBtnYearDownClick", &TMnForm::ClBtnYearDownClick);
  own("ClBtnYearUpClick", &TMnForm::ClBtnYearUpClick);
  own("ClBtnTaskAddClick", &TMnForm::ClBtnTaskAddClick);
  own("ClBtnTaskEditClick", &TMnForm::ClBtnTaskEditClick);
  own("ClBtnTaskDeleteClick", &TMnForm::ClBtnTaskDeleteClick);
  own("ClBtnApptAddClick", &TMnForm::ClBtnApptAddClick);
  own("ClBtnApptEditClick", &TMnForm::ClBtnApptEditClick);
  own("ClBtnApptDeleteClick", &TMnForm::ClBtnApptDeleteClick);
  own("ClBtnSearchClick", &TMnForm::ClBtnSearchClick);
  own("ClBtnMonthViewClick", &TMnForm::ClBtnMonthViewClick);

  ClBtnTaskAdd->SetHint("Add a Task");
  ClBtnTaskEdit->SetHint("Edit this Task");
  ClBtnTaskDelete->SetHint("Delete a Task");
  ClBtnApptAdd->SetHint("Add an Appointment");
  ClBtnApptEdit->SetHint("Edit this Appointment");
  ClBtnApptDelete->SetHint("Delete this Appointment");
  ClBtnSearch->SetHint("Begin search");
  ClBtnPrint->SetHint("Print tasks and appointments");
  ClBtnMonthView->SetHint("Month View");
  BtnYearCal->SetHint("View Yearly Calendar");
  // A checkable button flips its state before its click is handled, which is how ClBtnSearchClick
  // tells starting a search from ending one.
  ClBtnSearch->setCheckable(true);

  ClCalendar->SetStartOfWeek(0);
  ClCalendar->OnDateChange = [this](TObject* s, TDateTime) { GuardedCall([&] { ClCalendarChange(s); }); };
  // The activated signal comes only from a choice by the user. The setCurrentIndex calls in the
  // month and year buttons therefore do not come back through these handlers.
  QObject::connect(ClComboBoxMonth, &QComboBox::activated, this,
                   [this] { GuardedCall([this] { ClComboBoxMonthChange(this); }); });
  QObject::connect(ClComboBoxYear, &QComboBox::activated, this,
                   [this] { GuardedCall([this] { ClComboBoxYearChange(this); }); });

  ListGrid(ClDBGridTasks, {Column("DueDate", "Date", 66, taRightJustify, taCenter),
                           Column("Task", "", 300, taLeftJustify, taLeftJustify)});
  ListGrid(ClDBGridAppts, {Column("CalDate", "Date", 66, taCenter, taCenter),
                           Column("CalTime", "Time", 54, taCenter, taCenter),
                           Column("Appt", "  Appointment", 300, taLeftJustify, taLeftJustify)});
  // This must follow ListGrid, because it reads the columns already in the grid and treats the 54
  // given there as a minimum.
  FitTimeColumn(ClDBGridAppts, "CalTime");
  // Double-clicking a task deletes it rather than editing it, as the Delete key does. Both go
  // through the button's handler, so the user is still asked first.
  ClDBGridTasks->OnDblClick = [this](TObject* s) { RunHandler("ClBtnTaskDeleteClick", s); };
  ClDBGridTasks->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { ClDBGridTasksKeyDown(s, k, sh); };
  ClDBGridTasks->OnDrawColumnCell = [this](TObject* s, const TRect& r, int c, TColumn& col, TGridDrawState st) {
    ClDBGridTasksDrawColumnCell(s, r, c, col, st);
  };
  // The appointment grid deletes only what the delete button would: while
  // searching, the grid shows results but the table's hidden row is what
  // the button deletes, so the button (and these with it) is off.
  ClDBGridAppts->OnDblClick = [this](TObject* s) {
    if (ClBtnApptDelete->isEnabled()) RunHandler("ClBtnApptDeleteClick", s);
  };
  ClDBGridAppts->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { ClDBGridApptsKeyDown(s, k, sh); };
  ClDBGridAppts->OnDrawColumnCell = [this](TObject* s, const TRect& r, int c, TColumn& col, TGridDrawState st) {
    ClDBGridApptsDrawColumnCell(s, r, c, col, st);
  };
}

void TMnForm::ClCalendarChange(TObject*) {
  // The calendar can report a date before the data module exists; such a change is ignored.
  if (!DataMod) return;
  TQdbTable* appts = DataMod->ClApptsTbl;
  // The filter is set even when the table is closed; only moving to the first remaining row and
  // repainting need it open.
  DataMod->ClApptsTblFilterFrom(CalendarDate());
  if (!appts->Active()) return;
  appts->First();
  // The marked rows follow the day.
  ClDBGridTasks->update();
  // A Qt item view paints its rows on the viewport, so that widget must be updated as well. The
  // task table is not touched by a change of day, so nothing else here would redraw its marked
  // rows.
  ClDBGridTasks->View()->viewport()->update();
}

// List entries count from 0 and months from 1: the third entry, index 2, is March, month 3.
void TMnForm::ClComboBoxMonthChange(TObject*) { ClCalendar->SetMonth(ClComboBoxMonth->currentIndex() + 1); }

void TMnForm::ClComboBoxYearChange(TObject*) {
  // The year is read from the entry's text, not its position, so the list may begin at any year.
  ClCalendar->SetYear(ClComboBoxYear->currentText().toInt());
}

void TMnForm::ClBtnMonthDownClick(TObject*) {
  // January wraps to December and hands the year step to the year button's handler: January 2024
  // becomes December 2024, then December 2023.
  if (ClCalendar->Month() == 1) {
    ClCalendar->SetMonth(12);
    ClBtnYearDownClick(this);
  } else {
    // The zero-based index is already the number of the previous month: for March the index is 2,
    // which is February. This relies on the list showing the calendar's month, which the last line
    // of the method keeps true.
    ClCalendar->SetMonth(ClComboBoxMonth->currentIndex());
  }
  ClComboBoxMonth->setCurrentIndex(ClCalendar->Month() - 1);
}

void TMnForm::ClBtnMonthUpClick(TObject*) {
  if (ClCalendar->Month() == 12) {
    ClCalendar->SetMonth(1);
    ClBtnYearUpClick(this);
  } else {
    // One is added to turn the index into a month and one more to step forward: March has index 2,
    // so 4, April, is set.
    ClCalendar->SetMonth(ClComboBoxMonth->currentIndex() + 2);
  }
  ClComboBoxMonth->setCurrentIndex(ClCalendar->Month() - 1);
}

void TMnForm::ClBtnYearDownClick(TObject*) {
  int index = ClComboBoxYear->currentIndex();
  if (index < 0) return;  // a year outside the list: the buttons cannot reach it
  // At the first entry the index stays at 0 and the same year is set again, so the button stops at
  // the start of the list.
  if (index > 0) --index;
  ClCalendar->SetYear(ClComboBoxYear->itemText(index).toInt());
  ClComboBoxYear->setCurrentIndex(index);
}

void TMnForm::ClBtnYearUpClick(TObject*) {
  int index = ClComboBoxYear->currentIndex();
  if (index < 0) return;
  // With ten years listed, index 9 is the last and is not passed.
  if (index < ClComboBoxYear->count() - 1) ++index;
  ClCalendar->SetYear(ClComboBoxYear->itemText(index).toInt());
  ClComboBoxYear->setCurrentIndex(index);
}

void TMnForm::ClBtnTaskAddClick(TObject*) { RunEntryDialog<TClTasksForm>(this, DataMod->ClTasksTbl); }

void TMnForm::ClBtnTaskEditClick(TObject*) {
  // Without a task there is nothing to edit; the dialog would make one.
  if (CurrentTask(DataMod->ClTasksTbl).empty()) {
    MessageDlg("Must select a Task to edit!", mtInformation, mbOK);
    return;
  }
  RunEntryDialog<TClTasksForm>(this, DataMod->ClTasksTbl, "  Edit this Task");
}

void TMnForm::ClBtnTaskDeleteClick(TObject*) {
  TQdbTable* tasks = DataMod->ClTasksTbl;
  // The text is copied before the record is deleted, both to test that there is a task and to
  // quote it in the question.
  const std::string task = CurrentTask(tasks);
  if (task.empty()) {
    MessageDlg("Must select a Task to delete!", mtInformation, mbOK);
    return;
  }
  // Any answer other than Yes, including closing the box, keeps the task.
  if (MessageDlg("Are you sure you want to delete the Task\r\n\r\n\"" + task + "\" ?", mtConfirmation,
                 mbYesCancel) != mrYes)
    return;
  tasks->Delete();
  tasks->Refresh();
}

void TMnForm::ClBtnApptAddClick(TObject*) { RunEntryDialog<TClApptsForm>(this, DataMod->ClApptsTbl); }

void TMnForm::ClBtnApptEditClick(TObject*) {
  // As for deleting: on a day without an appointment there is nothing to
  // edit, and the dialog would make one.
  TQdbTable* appts = DataMod->ClApptsTbl;
  // An appointment without a time counts as no appointment, the same test that deleting uses.
  if (appts->IsEmpty() || appts->FieldByName("CalTime")->AsString().empty()) {
    MessageDlg("Must select an Appointment to edit!", mtInformation, mbOK);
    return;
  }
  RunEntryDialog<TClApptsForm>(this, DataMod->ClApptsTbl, "  Edit this Appointment");
}

void TMnForm::ClBtnApptDeleteClick(TObject*) {
  TQdbTable* appts = DataMod->ClApptsTbl;
  TField* time = appts->FieldByName("CalTime");
  if (appts->IsEmpty() || time->AsString().empty()) {
    MessageDlg("Must select an Appointment to delete!", mtInformation, mbOK);
    return;
  }
  // The time as the grid shows it, so the user recognises the row.
  if (MessageDlg("Are you sure you want to delete this Appointment\r\nfor " + time->DisplayText() + ", " +
                     DateToStr(appts->FieldByName("CalDate")->AsDateTime()) + " ?",
                 mtConfirmation, mbYesCancel) != mrYes)
    return;
  appts->Delete();
  // The delete button is disabled during a search, so the source is showing the appointment table
  // here and the refresh reaches the grid's rows.
  DataMod->ClApptsSrc->DataSet()->Refresh();
}

void TMnForm::ClDBGridTasksKeyDown(TObject* Sender, TKey& Key, TShiftState) {
  if (Key == VK_DELETE) RunHandler("ClBtnTaskDeleteClick", Sender);
}

void TMnForm::ClDBGridApptsKeyDown(TObject* Sender, TKey& Key, TShiftState) {
  // The key reaches the grid whatever the button's state, so the button has to be checked here as
  // it is for the double click.
  if (Key == VK_DELETE && ClBtnApptDelete->isEnabled()) RunHandler("ClBtnApptDeleteClick", Sender);
}

void TMnForm::ClDBGridTasksDrawColumnCell(TObject*, const TRect& Rect, int, TColumn& Column, TGridDrawState) {
  MarkDay(ClDBGridTasks, "DueDate", CalendarDate(), Rect, Column);
}

void TMnForm::ClDBGridApptsDrawColumnCell(TObject*, const TRect& Rect, int, TColumn& Column, TGridDrawState) {
  MarkDay(ClDBGridAppts, "CalDate", CalendarDate(), Rect, Column);
}

void TMnForm::ClBtnSearchClick(TObject*) {
  // The calendar and the month and year controls are switched off along with the appointment
  // buttons, because a new day would refilter the table hidden behind the results. The search
  // button stays on so that the search can be ended.
  auto browsing = [this](bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{ClBtnApptAdd, ClBtnApptDelete, ClBtnApptEdit, ClBtnYearDown,
                                                      ClBtnMonthDown, ClBtnMonthUp, ClBtnYearUp, ClComboBoxMonth,
                                                      ClComboBoxYear, ClCalendar})
      w->setEnabled(on);
  };
  TDataSource* source = DataMod->ClApptsSrc;
  TQdbQuery* query = DataMod->ClQuery;
  if (ClBtnSearch->isChecked()) {
    browsing(false);
    source->SetDataSet(query);
    std::string term;
    // A cancelled prompt, an empty term and one that SearchTermFits rejects all take the same way
    // back to browsing.
    if (InputQuery("Search Appointments", "Enter Search term", term) && !term.empty() &&
        SearchTermFits(term)) {
      // The query is closed first so that opening it runs again with the new parameter. The term
      // "dentist" is passed as "%DENTIST%", the percent signs being SQL wildcards on either side.
      query->Close();
      query->ParamByName("searchstring")->SetAsString("%" + AnsiUpperCase(term) + "%");
      query->Open();
      ShortTimeDisplay(query);
    } else {
      source->SetDataSet(DataMod->ClApptsTbl);
      // Setting the state from code does not emit a click, so this handler is not entered again.
      ClBtnSearch->setChecked(false);
      browsing(true);
    }
  } else {
    browsing(true);
    // The source returns to the table before the query closes, so the grid is never left on a
    // closed dataset.
    source->SetDataSet(DataMod->ClApptsTbl);
    query->Close();
  }
}

void TMnForm::ClBtnMonthViewClick(TObject*) {
  TCalMonthForm view(this, AppDir);
  view.ShowModal();
}
