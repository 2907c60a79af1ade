// The secure file delete window: overwrites a chosen file several times
// with random bytes, then deletes it; Cancel stops between two kilobytes.
#ifndef QN_UTILITIES_UI_SECDELFRM_H
#define QN_UTILITIES_UI_SECDELFRM_H

#include "platform/ui/forms.h"
#include "platform/ui/spin.h"
#include "platform/ui/stdctrls.h"

class TSecDelForm : public TForm {
 public:
  explicit TSecDelForm(QWidget* owner = nullptr);
  std::string ClassName() const override { return "TSecDelForm"; }

  TLabel* Label1;  // "File"
  TLabel* Label2;  // "Status"
  TLabel* Label3;  // "Passes"
  TLabel* LblFileName;
  TLabel* LblStatusDisplay;
  TSpinEdit* SpinEdit;
  TButton* BtnChooseFile;
  TButton* BtnCancel;
  TButton* BtnOK;

  // Asks for a file and wipes it with the chosen number of passes.
  void BtnChooseFileClick(TObject* Sender);
  void BtnCancelClick(TObject* Sender);

 private:
  bool cancel_ = false;
};

#endif  // QN_UTILITIES_UI_SECDELFRM_H
