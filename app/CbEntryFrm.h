// The contact entry dialog: one contacts row in append or edit state on
// DataMod's CbContSrc. OK refuses an empty last name; a new contact takes
// its number from settings line 8 (the last number given out), which is
// advanced and stored before the contact is posted. Enter moves to the
// next field. The PGP identity list holds the user ids of the public key
// ring, read with the PGP program of the settings when the dialog is made.
#ifndef QN_APP_CBENTRYFRM_H
#define QN_APP_CBENTRYFRM_H

#include <string>
#include <vector>

#include "app/entry_form.h"

class TCbEntryForm : public TEntryForm {
 public:
  // REQUIRES: DataMod and SetupForm exist.
  explicit TCbEntryForm(QWidget* owner);
  std::string ClassName() const override { return "TCbEntryForm"; }

  TDBEdit *EditTitle, *EditFirstName, *EditLastName, *EditCompanyName;
  TDBEdit *CbEntEditAddress, *EditAddress2, *EditAddress3;
  TDBEdit *EditPhoneNumber, *EditFaxNumber, *CbEntDBEditCategory, *EditEMailAddress;
  TDBComboBox* EditPGPIdentity;
  TDBEdit* EditNotes;
  TButton *CbEntBtnOk, *CbEntBtnCancel;

  void FormCreate(TObject* Sender);
  void CbEntBtnOkClick(TObject* Sender);
};

// The PGP user ids of a key listing: an empty first entry, then characters
// 31 to 78 of each line that begins with "pub" (fewer when it is shorter).
std::vector<std::string> PgpUserIds(const std::string& listing);

// Lists the public key ring with the PGP program (settings lines 32, 33)
// and answers its user ids as PgpUserIds does; no entries when either file
// is missing or the program wrote nothing. The listing goes to "theFile"
// in the PGP temporary folder (line 35, a prefix of the name; when empty,
// a private folder of this user) and is removed afterwards.
std::vector<std::string> ReadPgpUserIds();

#endif  // QN_APP_CBENTRYFRM_H
