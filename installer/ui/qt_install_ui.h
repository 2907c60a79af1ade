// The installer's windows: the main window with its backdrop, the dialog
// managers and pages on the configuration form, the links and the
// uninstaller's entry, and headless runs driven by a script.
//
// QN_UI_SCRIPT holds steps, separated by ";" or new lines, applied in turn
// to each window that asks the user something (a wizard page, a page shown
// alone, the folder browser) and to each message box:
//   form CLASS [control=value]... press BUTTON
//       the window (the current page of a wizard) must be of CLASS; each
//       control named is set (an edit's text, the language grid's cell of
//       that language, a list's entry), then the named button is pressed
//   prompt TEXT BUTTON
//       a message box whose text holds TEXT, answered with BUTTON (OK, Yes,
//       No, Cancel, Abort, Retry, Ignore)
//   kill [N]
//       the process ends at once (SIGKILL) when the step is reached, or at
//       the N-th copy progress update from there on
// Values with blanks are written in double quotes. Anything unexpected (no
// step left, another window or box, a control or button missing, hidden or
// disabled, steps left at the end) ends the program with status 3 and the
// step on standard error.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "installer/install_ui.h"
#include "platform/ui/prompts.h"

class TApplication;
class TForm;

class TUiScript : public TPrompts {
 public:
  explicit TUiScript(const std::string& text);
  ~TUiScript() override;
  // Hooks the script into the windows and (asPrompts) installs it as the
  // prompts.
  void Install(bool asPrompts = true);
  void Uninstall();
  // Called with the failing step and the reason; the default writes them
  // to standard error and ends the program with status 3.
  std::function<void(const std::string& step, const std::string& reason)> OnFailure;
  size_t Remaining() const { return steps_.size() - next_; }
  const std::vector<std::string>& Done() const { return done_; }

  TModalResult Message(const TMessageRequest& request) override;
  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value, bool masked) override;
  bool OpenDialog(TFileDialogRequest&) override;
  bool SaveDialog(TFileDialogRequest&) override;
  bool SelectDirectory(const std::string&, std::string&) override;
  bool PrintDialog(TPrintDialogRequest&) override;
  bool PrinterSetupDialog() override;
  bool FontDialog(std::string&, int&, uint8_t&, uint32_t&) override;
  void Beep() override {}

 private:
  void FormShown(TForm* form);
  void ApplyForm(TForm* form);
  void CopyProgress();
  bool TakeKill();
  void Fail(const std::string& step, const std::string& reason);
  std::vector<std::string> steps_;
  size_t next_ = 0;
  std::vector<std::string> done_;
  int killCountdown_ = -1;
  std::unique_ptr<TPromptsScope> scope_;
};

// Splits a step into words; double quotes group blanks into a word.
std::vector<std::string> ScriptWords(const std::string& step);

class TQtInstallUI : public TInstallUI {
 public:
  // Makes the application (offscreen when QN_UI_SCRIPT is set and no
  // platform is named) and the script.
  TQtInstallUI(int& argc, char** argv);
  ~TQtInstallUI() override;
  void AddWizardComponents(TComponent* form, TInstall* engine) override;
  void AddAfterFileComponents(TComponent* form, TInstall* engine) override;
  void RunInstall(TInstall* engine) override;
  void Terminate() override;
  TUiScript* Script() const { return script_.get(); }

 private:
  std::unique_ptr<TApplication> app_;
  std::unique_ptr<TUiScript> script_;
  bool terminated_ = false;
};

// True when the windows can be shown and answered: a script for a headless
// run, or a display (an offscreen or minimal platform without a script is
// not one: the run then goes straight through without windows).
bool QtInstallUIAvailable();

// The wizard's components on a configuration form (also for tests): the
// six managers and the dialogs of the before-install, ending, copy and
// status windows, all held by the engine.
void AddQuillionWizard(TComponent* form, TInstall* engine, const std::vector<std::string>& licence);
