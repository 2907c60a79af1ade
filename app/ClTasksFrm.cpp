/*
 * Provides the date edit shared by the entry dialogs and the dialog for one task. The dialog edits
 * the current row of its data source directly: showing it fills in the due date of a new row, and
 * OK checks the text, then the date, and only then posts. The row must already be in insert or
 * edit state when the dialog opens.
 */
#include "app/ClTasksFrm.h"

#include "app/DataModu.h"
#include "app/MainFrm.h"
#include "platform/core/datetime.h"

TDateTime EntryFirstDate() { return EncodeDate(1998, 2, 1); }
TDateTime EntryLastDate() { return EncodeDate(LastCalendarYear(), 12, 31); }

TDBDateEdit* NewEntryDateEdit(QWidget* parent, const std::string& name, TDataSource* source,
                              const std::string& field) {
  auto* edit = new TDBDateEdit(parent, name);
  // The range first: bound, a change of range would write the field.
  edit->SetMinDate(EntryFirstDate());
  edit->SetMaxDate(EntryLastDate());
  // Two-digit years fall in the hundred years from 1990: 98 is read as 1998 and 05 as 2005.
  edit->SetTwoDigitYearStart(1990);
  edit->SetDataSource(source);
  edit->SetDataField(field);
  return edit;
}

TClTasksForm::TClTasksForm(QWidget* owner)
    : TEntryForm(owner, "ClTasksForm", "  Add new Task", DataMod->ClTasksSrc) {
  DBEditTask = AddEdit("DBEditTask", "Task", "Task:");
  edTaskDate = NewEntryDateEdit(this, "edTaskDate", Source(), "DueDate");
  AddRow("Due Date:", edTaskDate);
  AddButtons(ClTasksBtnOk, "ClTasksBtnOk", ClTasksBtnCancel, "ClTasksBtnCancel");
  ClTasksBtnOk->SetDefault(true);
  ClTasksBtnOk->OnClick = [this](TObject* s) { ClTasksBtnOkClick(s); };
  resize(380, 0);
  OnShow = [this](TObject* s) { FormShow(s); };
  Created();
}

void TClTasksForm::FormShow(TObject*) {
  // Only a new task starts on the calendar's day: an edited one keeps the
  // date it has.
  if (DataSet()->State() == dsInsert && MnForm)
    DataSet()->FieldByName("DueDate")->SetAsDateTime(MnForm->CalendarDate());
  DBEditTask->setFocus();
}

void TClTasksForm::ClTasksBtnOkClick(TObject*) {
  if (DBEditTask->Text().empty()) {
    Refuse("No Task was entered!", DBEditTask);
    return;
  }
  // A date that fails validation leaves the dialog open with the row still unposted.
  if (!edTaskDate->ValidateEdit()) return;
  DataSet()->Post();
  // Set after Post, so if posting throws, the dialog does not report success.
  SetModalResult(mrOk);
}
