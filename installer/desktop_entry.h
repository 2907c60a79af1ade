// The files a desktop reads for launchers and menus: an installed link is a
// desktop entry, a program group a menu directory with a merged menu file.
//
//   <name>.desktop   [Desktop Entry]                [Desktop Entry]
//                    Type=Application               Type=Link
//                    Name=<title>                   Name=<title>
//                    Exec=<program> <arg>...        URL=<address>
//                    Path=<working folder>
//                    Icon=<icon file>               (from a ".URL" link)
//                    NoDisplay=true  (a launcher the menu leaves out)
//
//   qninstall-<group>.directory   [Desktop Entry] Type=Directory, Name=<group>
//   qninstall-<group>.menu        <Menu> Applications / <Menu> qninstall-<group>
//                                 with <Directory> and one <Filename> per item
//
// Values are UTF-8 with the key-file escapes (\\ \n \t \r); Exec is built
// argument by argument: each argument that holds a reserved character is
// quoted with its " ` $ \ escaped, and "%" is doubled, so no argument can
// turn into a field code or reach a shell as syntax.
#pragma once

#include <string>
#include <vector>

// One argument as the Exec key's quoting rules write it (before the key-file
// escape of the whole value).
std::string QuoteExecArgument(const std::string& argument);
// The whole Exec value: program and arguments, quoted and joined by blanks.
std::string ExecLine(const std::string& program, const std::vector<std::string>& arguments);
// The Exec value read back into its arguments (the inverse of ExecLine,
// after the key-file unescape); for tests and for reading groups.
std::vector<std::string> ParseExecLine(const std::string& exec);

struct TDesktopEntry {
  std::string Type = "Application";  // "Application", "Link" or "Directory"
  std::string Name;
  std::string Program;                 // Application: the target
  std::vector<std::string> Arguments;  // Application
  std::string Path;                    // Application: working folder
  std::string Icon;
  std::string URL;                     // Link
  bool NoDisplay = false;              // kept out of the applications menu
};

// The icon of a program whose link names none: the file beside it with
// the program's name and the extension ".svg" or ".png" (the platform took
// a program's own icon from its file; here the icon travels beside it).
// "" when there is neither.
std::string ProgramIconFile(const std::string& program);

// The file's text (UTF-8).
std::string DesktopEntryText(const TDesktopEntry& entry);
// Reads a file written by WriteDesktopEntry (keys of [Desktop Entry]).
bool ReadDesktopEntry(const std::string& path, TDesktopEntry& entry);
// Writes the entry whole (temporary file, then rename) with the given mode.
// Raises EInOutError with the path when it cannot be written.
void WriteDesktopEntry(const std::string& path, const TDesktopEntry& entry, unsigned mode);

// The merged menu that places the group's items under a folder of the
// applications menu.
std::string MenuFileText(const std::string& menuName, const std::string& directoryFile,
                         const std::vector<std::string>& entryFiles);
// The <Filename> items of a menu file written by MenuFileText.
std::vector<std::string> MenuFileEntries(const std::string& text);

// A name the file system and the menu's file ids accept: the text's
// characters with "/", "\", control bytes and blanks replaced by "_".
std::string DesktopFileId(const std::string& text);
