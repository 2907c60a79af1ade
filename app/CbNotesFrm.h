// The note dialog: one cbnotes row of the current contact in append or
// edit state on DataMod's CbNotesSrc. The date is shown, not edited (the
// caller puts today's date or the stored one into CbNotesEditDate); OK
// refuses an empty note and is the default button.
#ifndef QN_APP_CBNOTESFRM_H
#define QN_APP_CBNOTESFRM_H

#include <QLabel>
#include <string>

#include "app/entry_form.h"

class TCbNotesForm : public TEntryForm {
 public:
  // REQUIRES: DataMod exists.
  explicit TCbNotesForm(QWidget* owner);
  std::string ClassName() const override { return "TCbNotesForm"; }

  QLabel* CbNotesLabelName;
  TDBEdit* CbNotesEditDate;
  TDBEdit* CbNotesEditNote;
  TButton *CbNoteBtnOk, *CbNoteBtnCancel;

  void FormCreate(TObject* Sender);
  void CbNoteBtnOkClick(TObject* Sender);
};

#endif  // QN_APP_CBNOTESFRM_H
