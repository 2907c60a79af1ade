// The links and the uninstaller's entry on QnInstall's form: "Quillion.LNK"
// on the desktop, in the programs menu folder "Quillion" and in the start
// menu, each to the installed program; the uninstaller's component under
// the engine (it writes the product's entry; no uninstaller file ships).
#pragma once

#include "installer/install.h"
#include "installer/install_file.h"

class TCustomInstallShellLink;
class TUninstallEXE;

struct TQuillionLinks {
  TCustomInstallShellLink* Desktop = nullptr;
  TCustomInstallShellLink* ProgramMenu = nullptr;
  TCustomInstallShellLink* StartMenu = nullptr;
  TUninstallEXE* Uninstaller = nullptr;
};

// REQUIRES: the form is loading; program is the installed program's file.
TQuillionLinks AddQuillionLinks(TComponent* form, TInstall* engine, TInstallFile* program);
