// The contact book print dialog: contacts (all, or those of the checked
// categories) in a chosen order, each with its notes, on one of two paper
// sizes.
#ifndef QN_APP_CONTPRTFRM_H
#define QN_APP_CONTPRTFRM_H

#include <QCheckBox>
#include <QListWidget>
#include <QRadioButton>
#include <string>
#include <vector>

#include "engine/QdbTb.h"
#include "platform/ui/forms.h"

class TContPrtForm : public TGradientForm {
 public:
  // appDir: the program folder with its trailing separator.
  TContPrtForm(QWidget* owner, const std::string& appDir);
  ~TContPrtForm() override;
  std::string ClassName() const override { return "TContPrtForm"; }

  QRadioButton* RbLetter;  // "8.5  x  11"
  QRadioButton* RbSmall;   // "5.5 x 8.5"
  QCheckBox* CkBxNotes;
  QCheckBox* CkBxAllCats;
  QListWidget* CkLstBxCats;  // checkable, sorted, entries "  " + category
  QRadioButton* RbLastName;
  QRadioButton* RbCompany;
  QRadioButton* RbCategory;
  TButton* BtnPreview;
  TButton* BtnCancel;
  TQdbTable* TblContacts;
  TQdbTable* TblNotes;
  TDataSource* ContactsSrc;

  void FormCreate(TObject* Sender);
  void CkBxAllCatsClick(TObject* Sender);
  void BtnPreviewClick(TObject* Sender);
  void TblContactsFilterRecord(TDataSet* DataSet, bool& Accept);

 private:
  std::string appDir_;
  std::vector<std::string> chosen_;
};

extern TContPrtForm* ContPrtForm;

#endif  // QN_APP_CONTPRTFRM_H
