// Where the windows side hooks into the engine. The engine and the form's
// configuration are built without any window; a wizard (the Qt pages, or a
// scripted stand-in for headless runs) installs its TInstallUI before the
// form is built. The default is headless: it adds nothing and starts the run
// at once.
#pragma once

#include "platform/core/classes.h"

class TInstall;

class TInstallUI {
 public:
  virtual ~TInstallUI() = default;
  // Adds the dialog managers and dialogs to the configuration form (called
  // after the engine and the translator exist).
  virtual void AddWizardComponents(TComponent* form, TInstall* engine) { (void)form, (void)engine; }
  // Adds the shell links and the uninstaller's directory (called after the
  // groups and files exist).
  virtual void AddAfterFileComponents(TComponent* form, TInstall* engine) { (void)form, (void)engine; }
  // Shows the main form, starts the engine's run on its first activation and
  // runs the event loop until Terminate. The default calls engine->Start().
  virtual void RunInstall(TInstall* engine);
  // Ends RunInstall's loop (the engine's shutdown).
  virtual void Terminate() {}
};

// The installed windows side; the headless default when none is set.
TInstallUI& InstallUI();
// REQUIRES: ui outlives its use; nullptr restores the default.
void SetInstallUI(TInstallUI* ui);
