// The table password dialog: shown when an encrypted table is opened and
// the session does not know its password. The user types a password and
// adds it to the session's list (several may be added in one showing),
// removes one or all, and closes with OK (the typed text is added too) or
// Cancel. The engine then looks at the list again; a wrong password brings
// the dialog back.
#ifndef QN_ENGINE_UI_QDB_PW_H
#define QN_ENGINE_UI_QDB_PW_H

#include <QGroupBox>
#include <QLineEdit>

#include "platform/ui/forms.h"

class TFileSession;

class TQdbPasswordDialog : public TForm {
 public:
  // REQUIRES: session outlives the dialog.
  explicit TQdbPasswordDialog(TFileSession& session, QWidget* owner = nullptr);

  QGroupBox* GroupBox1;
  QLineEdit* Edit;
  TButton* AddButton;
  TButton* RemoveButton;
  TButton* RemoveAllButton;
  TButton* OKButton;
  TButton* CancelButton;

  void EditChange();
  void AddButtonClick();
  void RemoveButtonClick();
  void RemoveAllButtonClick();
  void OKButtonClick();

 private:
  std::string EditText() const;

  bool FAdded = false;  // a password was added in this showing
  TFileSession& FSession;
};

// Creates the dialog, shows it modally and frees it; true when it was
// closed with OK. The session's answer to a missing table password when it
// has no OnPassword handler.
bool ShowPasswordDialog(TFileSession& session);

#endif  // QN_ENGINE_UI_QDB_PW_H
