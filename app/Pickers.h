// What the contact pickers share: a read-only whole-row grid on the
// contacts, a sort list (last name, company, category) that sets the
// table's index, OK and Cancel. Closing sets the index back to
// "lastname.idx", so the contacts page keeps its order.
#ifndef QN_APP_PICKERS_H
#define QN_APP_PICKERS_H

#include <QComboBox>
#include <string>
#include <vector>

#include "platform/ui/dbgrids.h"
#include "platform/ui/forms.h"

class TQdbTable;

// The contacts index of a sort list item (0..2), "lastname.idx" otherwise.
std::string ContactSortIndex(int item);

class TContactPickerForm : public TGradientForm {
 public:
  // filtered: the picker switches the contacts table's filtering on while
  // open (and off when it closes).
  TContactPickerForm(QWidget* owner, const std::string& name, const std::string& caption,
                     const std::string& gridName, const std::string& sortName,
                     std::vector<TColumn> columns, bool filtered);
  TDBGrid* Grid() const { return grid_; }
  QComboBox* SortList() const { return sort_; }
  TButton* OKBtn;
  TButton* CancelBtn;
  void FormCreate(TObject* Sender);
  void SortChange(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Whether the contacts table has a row to choose.
  bool HasContact() const;

 protected:
  // Runs the picker's OK step; a double click in the grid does the same and
  // closes with OK. With no contact, OK acts as Cancel.
  virtual void Accept() = 0;
  void OkClick();

 private:
  TDBGrid* grid_;
  QComboBox* sort_;
  bool filtered_;
};

class TWpStartLtrForm : public TContactPickerForm {
 public:
  explicit TWpStartLtrForm(QWidget* owner);
  std::string ClassName() const override { return "TWpStartLtrForm"; }
  TDBGrid* WpStartLtrGrid;
  QComboBox* CmBxSort;
  void WpStartLtrBtnOKClick(TObject* Sender);
  void WpStartLtrBtnCancelClick(TObject* Sender);

 protected:
  void Accept() override { WpStartLtrBtnOKClick(this); }
};

class TSelectContactForm : public TContactPickerForm {
 public:
  explicit TSelectContactForm(QWidget* owner);
  std::string ClassName() const override { return "TSelectContactForm"; }
  TDBGrid* GridSelectContact;
  QComboBox* CmBxSortBy;
  void BtnOKClick(TObject* Sender);
  // The appointment the note is of, as it was posted. Without it the note
  // takes the appointments table's current row, which is another
  // appointment once the posted one falls outside the calendar's view.
  void SetAppointment(TDateTime date, TDateTime time, const std::string& appt);

 protected:
  void Accept() override { BtnOKClick(this); }

 private:
  bool hasAppointment_ = false;
  TDateTime date_ = 0, time_ = 0;
  std::string appt_;
};

class TFxSendSelectForm : public TContactPickerForm {
 public:
  explicit TFxSendSelectForm(QWidget* owner);
  std::string ClassName() const override { return "TFxSendSelectForm"; }
  TDBGrid* MlSendSelectDBGrid;
  QComboBox* CmBxSortBy;
  void MlSendSelectBtnOKClick(TObject* Sender);

 protected:
  void Accept() override { MlSendSelectBtnOKClick(this); }
};

// The note text a picked contact gets for an appointment:
// "hh:mm am/pm Appt - " + the appointment's text.
std::string AppointmentNoteText(double calTime, const std::string& appt);

#endif  // QN_APP_PICKERS_H
