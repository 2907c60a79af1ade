/*
 * Keeps one process-wide pointer to the current wizard object, with a static headless instance
 * standing in while it is null.
 */
#include "installer/install_ui.h"

#include "installer/install.h"

void TInstallUI::RunInstall(TInstall* engine) { engine->Start(); }

namespace {
TInstallUI*& Current() {
  static TInstallUI* ui = nullptr;
  return ui;
}
}  // namespace

TInstallUI& InstallUI() {
  static TInstallUI headless;
  return Current() ? *Current() : headless;
}

void SetInstallUI(TInstallUI* ui) { Current() = ui; }
