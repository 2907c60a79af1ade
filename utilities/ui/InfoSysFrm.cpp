/*
 * Shows facts about the user, the system and the processor in a column of caption and value pairs.
 * The constructor creates the processor component from the given probe, then adds the lines
 * through Row, which advances rows_ so that each line lands below the one before. FormCreate fills
 * the values and both check boxes from the system calls and qnCPU. The click handlers later
 * compare the boxes with that same component, so it has to live as long as the form.
 */
#include "utilities/ui/InfoSysFrm.h"

#include <QDir>

#include "platform/core/strings.h"
#include "platform/os/system_info.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"

TInfoSysForm::TInfoSysForm(QWidget* owner, const TCpuProbe& probe) : TGradientForm(owner) {
  SetName("InfoSysForm");
  SetCaption("  System Information");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  qnCPU = new TqnCPU(this, probe);
  qnCPU->SetName("qnCPU");
  // The order of these calls is the order on screen.
  LblUser = Row("LblUser", "User Name:");
  LblComputer = Row("LblComputer", "Computer Name:");
  LblPlatform = Row("LblPlatform", "Platform:");
  LblVersion = Row("LblVersion", "Version:");
  LblBuild = Row("LblBuild", "Build:");
  LblWinDir = Row("LblWinDir", "Windows Folder:");
  LblTempDir = Row("LblTempDir", "Temp Folder:");
  LblCPUCount = Row("LblCPUCount", "No. of CPU's:");
  LblCPUType = Row("LblCPUType", "Type:");
  LblVendor = Row("LblVendor", "Vendor:");
  LblSpeed = Row("LblSpeed", "Speed:");
  // Has to follow the last Row call, as rows_ then holds the final count: 11 lines of 22 pixels
  // put the check boxes 256 pixels below the caption bar.
  const int y = CaptionHeight() + 10 + rows_ * 22 + 4;
  CkBxMMX = new TCheckBox(this, "CkBxMMX", "MMX");
  CkBxMMX->setGeometry(130, y, 80, 20);
  CkBxOverDrive = new TCheckBox(this, "CkBxOverDrive", "OverDrive");
  CkBxOverDrive->setGeometry(220, y, 100, 20);
  BtnExit = new TButton(this, "BtnExit", "OK");
  BtnExit->ModalResult = mrOk;
  BtnExit->SetDefault(true);
  BtnExit->setGeometry(340, y + 28, 80, 28);
  setFixedSize(432, y + 66);
  CkBxMMX->OnClick = [this](TObject* s) { CkBxMMXClick(s); };
  CkBxOverDrive->OnClick = [this](TObject* s) { CkBxOverDriveClick(s); };
  BtnExit->OnClick = [this](TObject* s) { BtnExitClick(s); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

// Places a caption and an empty value label at the height given by rows_, then counts the line. It
// returns the value label for the caller to keep; the caption is named by its position, Label1 for
// the first.
TLabel* TInfoSysForm::Row(const char* name, const char* caption) {
  const int y = CaptionHeight() + 10 + rows_ * 22;
  auto* label = new TLabel(this, std::string("Label") + std::to_string(rows_ + 1), caption);
  label->setGeometry(12, y, 114, 20);
  auto* value = new TLabel(this, name);
  value->setGeometry(130, y, 290, 20);
  ++rows_;
  return value;
}

void TInfoSysForm::FormCreate(TObject*) {
  // A name the system cannot give leaves its field as it was.
  if (std::string user = LoginUserName(); !user.empty()) LblUser->SetCaption(Utf8ToAnsi(user));
  if (std::string host = HostName(); !host.empty()) LblComputer->SetCaption(Utf8ToAnsi(host));
  TSystemVersion version = SystemVersion();
  LblPlatform->SetCaption(version.Name);
  LblVersion->SetCaption(std::to_string(version.Major) + "." + std::to_string(version.Minor));
  LblBuild->SetCaption(version.Build);
  LblWinDir->SetCaption("/usr");
  LblTempDir->SetCaption(FromQString(QDir::tempPath()));
  {
    // The inner block ends the hourglass's life as soon as the speed is updated, before the fields
    // below are filled.
    THourglass hourglass;
    // Runs before Speed is read for its label further down.
    qnCPU->UpdateSpeed();
  }
  LblCPUCount->SetCaption(std::to_string(qnCPU->Count));
  LblCPUType->SetCaption(Utf8ToAnsi(qnCPU->Fullname));
  LblVendor->SetCaption(qnCPU->Vendor);
  LblSpeed->SetCaption(std::to_string(qnCPU->Speed) + " MHz");
  CkBxMMX->SetChecked(qnCPU->MMX);
  CkBxOverDrive->SetChecked(qnCPU->OverDrive);
}

// The boxes show facts: a click does not change them.
void TInfoSysForm::CkBxMMXClick(TObject*) {
  // Sets the box just when it differs from the processor's flag. Should setting it raise OnClick
  // again, that second call finds both equal and stops.
  if (CkBxMMX->Checked() != qnCPU->MMX) CkBxMMX->SetChecked(qnCPU->MMX);
}

void TInfoSysForm::CkBxOverDriveClick(TObject*) {
  if (CkBxOverDrive->Checked() != qnCPU->OverDrive) CkBxOverDrive->SetChecked(qnCPU->OverDrive);
}

void TInfoSysForm::BtnExitClick(TObject*) { Close(); }
