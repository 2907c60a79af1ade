// The dial-up entry picker and the POP account picker.
#ifndef QN_APP_SELECTRASFRM_H
#define QN_APP_SELECTRASFRM_H

#include <QListWidget>
#include <string>

#include "platform/ui/dbgrids.h"
#include "platform/ui/forms.h"

// The caller fills LbRasEntries with the dial-up entries and selects the
// first; OK names the selected entry as the one to dial. OK with nothing
// selected closes as Cancel (nothing is dialled).
class TSelectRASForm : public TGradientForm {
 public:
  explicit TSelectRASForm(QWidget* owner);
  std::string ClassName() const override { return "TSelectRASForm"; }
  QListWidget* LbRasEntries;
  TButton* OKBtn;
  TButton* CancelBtn;
  void FormCreate(TObject* Sender);
  void BtnOKClick(TObject* Sender);
};

// Shows the accounts that have a POP server and user name; the chosen one
// stays the current row of the accounts table (the filter stays set for
// the caller to reset).
class TSelectPopServerForm : public TGradientForm {
 public:
  explicit TSelectPopServerForm(QWidget* owner);
  std::string ClassName() const override { return "TSelectPopServerForm"; }
  TDBGrid* DBGrid1;
  TButton* OKBtn;
  TButton* CancelBtn;
  void FormCreate(TObject* Sender);
};

#endif  // QN_APP_SELECTRASFRM_H
