// The task dialog: one caltasks row in append or edit state on DataMod's
// ClTasksSrc. A new task is due on the calendar's day; an edited one shows
// its stored due date. OK refuses an empty task and is the default button.
#ifndef QN_APP_CLTASKSFRM_H
#define QN_APP_CLTASKSFRM_H

#include <string>

#include "app/entry_form.h"

// The range of the entry dialogs' date edits: 1 February 1998 to 31
// December of the calendar's last year.
TDateTime EntryFirstDate();
TDateTime EntryLastDate();
// A data-aware date edit with that range, bound to field of source; a
// two-digit year typed into it is one from 1990 on.
TDBDateEdit* NewEntryDateEdit(QWidget* parent, const std::string& name, TDataSource* source,
                              const std::string& field);

class TClTasksForm : public TEntryForm {
 public:
  // REQUIRES: DataMod and MnForm exist.
  explicit TClTasksForm(QWidget* owner);
  std::string ClassName() const override { return "TClTasksForm"; }

  TDBEdit* DBEditTask;
  TDBDateEdit* edTaskDate;
  TButton *ClTasksBtnOk, *ClTasksBtnCancel;

  void FormShow(TObject* Sender);
  void ClTasksBtnOkClick(TObject* Sender);
};

#endif  // QN_APP_CLTASKSFRM_H
