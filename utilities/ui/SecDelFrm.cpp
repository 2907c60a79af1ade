/*
 * Runs the secure delete window, where choosing a file starts the wipe at once. The wipe is one
 * long call inside the button's handler; its progress callback updates the status line and lets
 * waiting messages through. That is how a click on Cancel gets in: it sets cancel_, which the
 * callback reports back to the wipe.
 */
#include "utilities/ui/SecDelFrm.h"

#include <cmath>

#include "platform/os/wipe_file.h"
#include "platform/ui/application.h"
#include "platform/ui/prompts.h"

TSecDelForm::TSecDelForm(QWidget* owner) : TForm(owner) {
  SetName("SecDelForm");
  SetCaption("  Secure File Delete");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);

  Label1 = new TLabel(this, "Label1", "File");
  Label1->setGeometry(12, 16, 60, 20);
  LblFileName = new TLabel(this, "LblFileName");
  LblFileName->setGeometry(76, 16, 330, 20);
  Label2 = new TLabel(this, "Label2", "Status");
  Label2->setGeometry(12, 44, 60, 20);
  LblStatusDisplay = new TLabel(this, "LblStatusDisplay");
  LblStatusDisplay->setGeometry(76, 44, 330, 20);
  Label3 = new TLabel(this, "Label3", "Passes");
  Label3->setGeometry(12, 80, 60, 20);
  SpinEdit = new TSpinEdit(this, "SpinEdit");
  SpinEdit->SetMinValue(1);
  SpinEdit->SetMaxValue(50);
  SpinEdit->SetValue(10);
  SpinEdit->setGeometry(76, 78, 60, 24);
  BtnChooseFile = new TButton(this, "BtnChooseFile", "Select File");
  BtnChooseFile->setGeometry(12, 116, 110, 28);
  BtnCancel = new TButton(this, "BtnCancel", "Cancel");
  BtnCancel->setGeometry(134, 116, 90, 28);
  BtnCancel->setEnabled(false);
  BtnOK = new TButton(this, "BtnOK", "OK");
  // OK just closes the window; it starts no wipe.
  BtnOK->ModalResult = mrOk;
  BtnOK->setGeometry(316, 116, 90, 28);
  SetClientSize(418, 156);

  BtnChooseFile->OnClick = [this](TObject* s) { BtnChooseFileClick(s); };
  BtnCancel->OnClick = [this](TObject* s) { BtnCancelClick(s); };
}

void TSecDelForm::BtnChooseFileClick(TObject*) {
  TOpenDialog dialog;
  dialog.Title = "  Select file to Securely Delete";
  if (!dialog.Execute()) return;
  const std::string name = dialog.FileName;
  // Cleared before each run, so an earlier Cancel cannot stop this one.
  cancel_ = false;
  BtnCancel->setEnabled(true);
  LblFileName->SetCaption("  " + name);
  LblStatusDisplay->SetCaption("  Deleting ...");
  // Run on both ways out, after an exception too, so that Cancel is enabled only during a run.
  auto idle = [this] {
    BtnCancel->setEnabled(false);
    cancel_ = false;
  };
  try {
    if (Application) Application->ProcessMessages();
    TWipeOptions options;
    options.Progress = [this](int32_t pass, int64_t written) {
      // Bytes are shown as rounded kilobytes: 1536 written gives 1.5 and shows as 2 K.
      LblStatusDisplay->SetCaption("  Pass " + std::to_string(pass) + ",   " +
                                   std::to_string(std::llround(static_cast<double>(written) / 1024)) +
                                   " K   processed");
      if (Application) Application->ProcessMessages();
      // Read after the messages are handled, so a click just delivered counts at once. False asks
      // the wipe to stop.
      return !cancel_;
    };
    // When this is false no message comes, and the file name and last status stay on view.
    if (WipeFileContents(name, SpinEdit->Value(), options)) {
      ShowMessage("The file\r\n" + name + "\r\nhas been Securely Deleted !");
      LblFileName->SetCaption("");
      LblStatusDisplay->SetCaption("");
    }
  } catch (...) {
    idle();
    throw;
  }
  idle();
}

void TSecDelForm::BtnCancelClick(TObject*) { cancel_ = true; }
