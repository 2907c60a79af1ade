/*
 * Puts three links to the installed program and the uninstaller's component on the form. The links
 * share one target and one file name and differ only in their folder; all four are contained by
 * the engine and stay in loading when this returns.
 */
#include "installer/qn_inst_links.h"

#include "installer/shell_link.h"
#include "installer/uninstall_exe.h"

TQuillionLinks AddQuillionLinks(TComponent* form, TInstall* engine, TInstallFile* program) {
  TQuillionLinks out;
  auto link = [&](const std::string& name, TCustomPathSpecifier* where, const std::string& dir) {
    auto* l = new TInstallShellLink(form);
    l->BeginLoading();
    l->SetName(name);
    l->SetContainer(engine);
    l->SetDestDirType(where);
    l->SetDestDir(dir);
    // During loading this stores the target alone, so the location type and the name are set
    // explicitly below.
    l->SetObjectLink(program);
    l->SetObjectLocationType(FindStandardSpecifier<TqiObjectLink>());
    l->SetLinkName("Quillion.LNK");
    return l;
  };
  out.Desktop = link("DesktopLink", FindStandardSpecifier<TqiDesktopMenu>(), "");
  out.ProgramMenu = link("ProgramMenuLink", FindStandardSpecifier<TqiProgramMenu>(), "\\Quillion");
  out.StartMenu = link("StartMenuLink", FindStandardSpecifier<TqiStartMenu>(), "");
  out.Uninstaller = new TUninstallEXE(form);
  out.Uninstaller->BeginLoading();
  out.Uninstaller->SetName("UninstallEXE1");
  out.Uninstaller->OrderValue = -1;
  out.Uninstaller->SetContainer(engine);
  out.Uninstaller->SetDestDirType(FindStandardSpecifier<TqiContainerDestDir>());
  return out;
}
