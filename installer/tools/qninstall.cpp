// qninstall. Started as a self-extracting distribution (a valid trailer and
// no "-e"), it is the loader: it unpacks setup.1 and runs the installer
// found there, returning its exit status. Otherwise it is the installer:
// first the start-up work (pending renames, RunOnce commands; not when it
// resumes with -r, which RunOnce itself started), then the form's
// configuration and one of: build (-b), floppies (-f), resume (-r), install.
// Exit status: 0 good, 1 bad ending or error, 2 closed for a reboot.
#include <new>
#include <string>
#include <vector>

#include "installer/floppy_transfer.h"
#include "installer/install_ui.h"
#include "installer/loader.h"
#include "installer/qn_inst_form.h"
#ifdef QN_INSTALLER_WIZARD
#include "installer/ui/qt_install_ui.h"
#endif
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/os/pending_renames.h"
#include "platform/os/program_folder.h"
#include "platform/os/replace_file.h"
#include "platform/ui/console_prompts.h"
#include "platform/ui/prompts.h"

namespace {

bool HasResumeArgument(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a.size() >= 2 && (a[0] == '-' || a[0] == '*') && (a[1] == 'r' || a[1] == 'R')) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(FileNameFromUtf8(argv[i]));
  // Without windows every box goes to standard error and takes its first
  // button (OK, Yes): a headless run never waits for an answer.
  TConsolePrompts console("qninstall");
  std::unique_ptr<TPromptsScope> promptsScope;
  if (!HavePrompts()) promptsScope = std::make_unique<TPromptsScope>(console);
  // A change a kill cut short in an archive, taken back as the installer
  // first opens it, is said once.
  SetCutChangeTeller([](const std::string& text) { ShowMessage(FileNameFromUtf8(text)); });
  try {
    const std::string self = FileNameFromUtf8(OsProgramFile());
    if (IsLoaderStart(self, args)) return RunLoader(self, args);
    if (IsDamagedLoaderStart(self, args)) throw IEInstall(kDamagedSetupMessage, self);
    // Run from a loader's folder: that folder is in use until the end.
    OSFile loaderFolder = HoldLoaderFolder(ExtractFileDir(self));
    if (!HasResumeArgument(args)) RunStartupWork();
#ifdef QN_INSTALLER_WIZARD
    // The wizard where windows can be shown (or a script answers them).
    std::unique_ptr<TQtInstallUI> wizard;
    if (QtInstallUIAvailable()) {
      wizard = std::make_unique<TQtInstallUI>(argc, argv);
      SetInstallUI(wizard.get());
    }
    struct TUnset {
      ~TUnset() { SetInstallUI(nullptr); }
    } unset;
#endif
    TComponent application(nullptr);
    TQnInstForm* form = new TQnInstForm(&application, args);
    TInstall* engine = form->Install1;
    if (engine->HasArg(kArgBuild)) return engine->BuildFromBuildInf();
    if (engine->HasArg(kArgFloppies))
      return FloppyTransferCommand(engine->HasArg(kArgSelfExtract), engine->FullArchivePath());
    if (engine->HasArg(kArgResume)) {
      engine->FinishAfterReboot();
    } else {
      InstallUI().RunInstall(engine);
    }
    return engine->ExitCode < 0 ? 1 : engine->ExitCode;
  } catch (const Exception& e) {
    ErrorBox(e.Message());
    return 1;
  } catch (const std::bad_alloc&) {
    ErrorBox(kOutOfMemoryText);
    return 1;
  }
}
