#include "app/ClApptsFrm.h"

#include "app/ClTasksFrm.h"
#include "app/DataModu.h"
#include "app/MainFrm.h"
#include "app/Pickers.h"
#include "platform/core/datetime.h"

TClApptsForm::TClApptsForm(QWidget* owner)
    : TEntryForm(owner, "ClApptsForm", "  Add Appointment", DataMod->ClApptsSrc) {
  ClApptsEditAppt = AddEdit("ClApptsEditAppt", "Appt", "Appointment:");
  ClApptsEditDate = NewEntryDateEdit(this, "ClApptsEditDate", Source(), "CalDate");
  AddRow("Date:", ClApptsEditDate);
  ClApptsEditTime = new TDBTimeEdit(this, "ClApptsEditTime");
  ClApptsEditTime->setDisplayFormat("h:mm AP");
  ClApptsEditTime->SetDataSource(Source());
  ClApptsEditTime->SetDataField("CalTime");
  AddRow("Time:", ClApptsEditTime);
  CkBxContHist = new TCheckBox(this, "CkBxContHist", "Add to Contact history");
  AddRow("", CkBxContHist);
  AddButtons(ClApptsBtnOk, "ClApptsBtnOk", ClApptsBtnCancel, "ClApptsBtnCancel");
  ClApptsBtnOk->OnClick = [this](TObject* s) { ClApptsBtnOkClick(s); };
  EnterMovesToNextField();
  resize(380, 0);
  OnShow = [this](TObject* s) { FormShow(s); };
  Created();
}

void TClApptsForm::FormShow(TObject*) {
  // Only a new appointment starts on the calendar's day at 8:00 AM: an
  // edited one keeps the date and time it has.
  if (DataSet()->State() == dsInsert && MnForm) {
    DataSet()->FieldByName("CalDate")->SetAsDateTime(MnForm->CalendarDate());
    DataSet()->FieldByName("CalTime")->SetAsDateTime(EncodeTime(8, 0, 0, 0));
  }
  ClApptsEditAppt->setFocus();
}

void TClApptsForm::ClApptsBtnOkClick(TObject*) {
  if (ClApptsEditAppt->Text().empty()) {
    Refuse("No Appointment was entered!", ClApptsEditAppt);
    return;
  }
  // A date or time typed and not yet read (OK pressed from the field) is
  // read now; one that is no date or time is refused and nothing posted.
  if (!ClApptsEditDate->ValidateEdit() || !ClApptsEditTime->ValidateEdit()) return;
  // The values are taken before posting: a posted appointment dated before
  // the calendar's day leaves the table's view, and the current row is then
  // another appointment.
  DataSet()->UpdateRecord();
  const TDateTime date = DataSet()->FieldByName("CalDate")->AsDateTime();
  const TDateTime time = DataSet()->FieldByName("CalTime")->AsDateTime();
  const std::string appt = DataSet()->FieldByName("Appt")->AsString();
  DataSet()->Post();
  if (CkBxContHist->Checked()) {
    TSelectContactForm picker(this);
    picker.SetAppointment(date, time, appt);
    picker.ShowModal();
  }
  Close();
}
