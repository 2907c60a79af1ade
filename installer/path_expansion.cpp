/*
 * Finds the system folders and replaces "%" letters in a text with them. Each folder function asks
 * the registry store first and falls back to a desktop folder, some of them building on another
 * folder function. ExpandMetaVariables walks the text once, calling those functions or the
 * callbacks of its source, and throws when an object a letter needs is missing.
 */
#include "installer/path_expansion.h"

#include <cctype>

#include "installer/qi_routines.h"
#include "platform/os/user_dirs.h"

namespace {

const char kShellFolders[] = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char kCurrentVersion[] = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// An empty stored value counts as unset. Only a stored value is trimmed: "/opt/apps/" gives
// "/opt/apps", while a lone "/" stays. The default is returned as passed, so it must not end in a
// separator.
std::string Stored(uint8_t root, const char* key, const char* name, const std::string& def) {
  std::string v = RegReadString(root, key, name, "");
  if (v.empty()) return def;
  while (v.size() > 1 && (v.back() == '\\' || v.back() == '/')) v.pop_back();
  return v;
}

}  // namespace

std::string StartMenuFolder() { return Stored(2, kShellFolders, "Start Menu", XdgDataHome() + "/applications"); }
// The default follows a stored start menu: with "/m" stored there, programs become "/m/Programs".
std::string ProgramsFolder() { return Stored(2, kShellFolders, "Programs", StartMenuFolder() + "/Programs"); }
std::string DesktopFolder() { return Stored(2, kShellFolders, "Desktop", UserDir("DESKTOP", "Desktop")); }
std::string StartupFolder() { return Stored(2, kShellFolders, "Startup", XdgConfigHome() + "/autostart"); }
std::string ProgramFilesFolder() { return Stored(4, kCurrentVersion, "ProgramFilesDir", XdgDataHome()); }
std::string CommonFilesFolder() {
  return Stored(4, kCurrentVersion, "CommonFilesDir", ProgramFilesFolder() + "/Common Files");
}

std::string ExpandMetaVariables(const std::string& text, const TMetaVariableSource& source) {
  std::string out;
  // Inserted folders are not scanned again, so a "%" inside a folder name stays as it is.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A single "%" at the end of the text is dropped.
    if (++i >= text.size()) break;
    // The cast matters: tolower is undefined for negative char values, which bytes above 127 can
    // be.
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    switch (c) {
      case '%': out += '%'; break;
      case 'a':
        if (!source.HasLink || !source.LinkDestDir)
          throw EQICannotExpandContainerDirMV("Cannot expand the %a meta variable because the component is Nil");
        out += RemoveTrailingBackslash(source.LinkDestDir());
        break;
      case 'b': out += ProgramsFolder(); break;
      case 'c':
        // The link is tested before its container, so the message names the object that is really
        // absent.
        if (!source.HasLink)
          throw EQICannotExpandContainerDirMV("Cannot expand the %c meta variable because the component is Nil");
        if (!source.ContainerDestDir)
          throw EQICannotExpandContainerDirMV("Cannot expand the %c meta variable because the Container property is Nil");
        out += RemoveTrailingBackslash(source.ContainerDestDir());
        break;
      case 'd': out += DesktopFolder(); break;
      case 'f': out += CommonFilesFolder(); break;
      case 'i':
        if (!source.InstallDestDir)
          throw EQICannotExpandInstallDirMV("Cannot expand the %i meta variable because there is no TInstall component");
        out += RemoveTrailingBackslash(source.InstallDestDir());
        break;
      case 'm': out += StartMenuFolder(); break;
      case 'p': out += ProgramFilesFolder(); break;
      case 's': out += SystemDirectory(); break;
      case 'w': out += WindowsDirectory(); break;
      // An unknown letter vanishes with its "%": "a%zb" gives "ab".
      default: break;
    }
  }
  return out;
}
