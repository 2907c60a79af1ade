/*
 * Names the uninstaller component, keeps it from installing a file, and writes the product's
 * program entry from the engine's product name.
 */
#include "installer/uninstall_exe.h"

#include "installer/install.h"
#include "installer/uninstall_data.h"

TUninstallEXE::TUninstallEXE(TComponent* owner) : TCustomInstallFile(owner) {
  fileName_ = "uninstall.exe";
  destName_ = "uninstall.exe";
  net_ = true;
}

TUninstallEXE::~TUninstallEXE() {
  if (TCustomInstall* engine = InstallEngine()) engine->BuildInfo.AddUninstallOnCreate = false;
}

// Calls the container's version directly, passing over the one of TCustomInstallFile, so children
// are still processed without this component's file handling.
void TUninstallEXE::ProcessChildren() { TInstallContainer::ProcessChildren(); }

void TUninstallEXE::WriteUninstallEntries(const std::string& key) {
  TCustomInstall* engine = InstallEngine();
  if (!engine)
    throw IEUninstallEXE(
        "%s could not write information about the uninstall to the registry because there was no TInstall component",
        Name());
  WriteUninstallProgramEntry(key, FullDestDir(), DestName(), engine->Information.ProductName);
}
