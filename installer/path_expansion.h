// The system folders install paths are built on, and the "%" meta-variables
// of shell link fields. Folders come from the store's "Shell Folders" and
// "CurrentVersion" values when set, else from the desktop's own folders:
//
//   start menu     $XDG_DATA_HOME/applications      programs  <start menu>/Programs
//   desktop        XDG_DESKTOP_DIR ($HOME/Desktop)  startup   $XDG_CONFIG_HOME/autostart
//   program files  $XDG_DATA_HOME                   common    <program files>/Common Files
//   Windows dir    $XDG_DATA_HOME/qninstall         system    <Windows dir>/system
//
// Results carry no trailing separator.
#pragma once

#include <functional>
#include <string>

std::string StartMenuFolder();
std::string ProgramsFolder();
std::string DesktopFolder();
std::string StartupFolder();
std::string ProgramFilesFolder();
std::string CommonFilesFolder();

// What %a, %c and %i stand for; an unset function means the object the
// letter needs is missing (the shell link, its container, the engine).
struct TMetaVariableSource {
  std::function<std::string()> LinkDestDir;       // %a
  bool HasLink = false;
  std::function<std::string()> ContainerDestDir;  // %c
  std::function<std::string()> InstallDestDir;    // %i
};

// "%%" gives "%"; "%" and a letter (either case) give its folder; any other
// character after "%" is dropped with it. Raises EQICannotExpandContainerDirMV
// or EQICannotExpandInstallDirMV when the object a letter needs is missing.
std::string ExpandMetaVariables(const std::string& text, const TMetaVariableSource& source);
