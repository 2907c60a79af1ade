// The main window's Mixmaster functions: whether Mixmaster can be used, and
// the window that updates its remailer files.
#include "app/MainFrm.h"
#include "app/SetupFrm.h"
#include "app/SetupLines.h"
#include "mail/ui/MixFrm.h"
#include "platform/ui/prompts.h"

namespace {
std::string MixProgram() { return SetupForm ? SetupForm->Line(setup_line::MixExe) : std::string(); }
}  // namespace

bool TMnForm::MixInstalled() { return MixmasterInstalled(MixProgram()); }

void TMnForm::BtnMixClick(TObject*) {
  if (!MixInstalled()) {
    ShowMessage("MixMaster not installed");
    return;
  }
  TMixForm form(this, MixProgram(), AppDir);
  form.TakeGlyphs(MlBtnCancel->Glyph(), MnBtnExit->Glyph());
  form.ShowModal();
}
