/*
 * Keeps program groups as files: a group is a directory entry plus a menu file, and an item is an
 * entry file that the menu lists. The files hold the lasting state; SelectGroup reads them into
 * group_ and data_, and FindItem, ItemCount and ItemField answer from that copy alone.
 * CreateGroup, ReplaceItem and AddItem write the files and then select the group again, so that
 * the copy follows. With no group current, ReplaceItem and AddItem return without a change.
 * ReplaceItem only removes an item and remembers its place, which the next AddItem takes.
 */
#include "installer/program_manager.h"

#include "installer/desktop_entry.h"
#include "installer/path_specifier.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/os/command_line.h"
#include "platform/os/make_path.h"
#include "platform/os/replace_file.h"
#include "platform/os/user_dirs.h"

namespace {

std::string DirectoriesFolder() { return XdgDataHome() + "/desktop-directories"; }
std::string MenusFolder() { return XdgConfigHome() + "/menus/applications-merged"; }
std::string ApplicationsFolder() { return XdgDataHome() + "/applications"; }
// ListGroups finds the groups again by this prefix, so the two must change together.
std::string GroupId(const std::string& group) { return "qninstall-" + DesktopFileId(group); }

// Takes off one outer pair; a lone quote mark stays.
std::string Unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// The fields of one data line; commas inside double quotes belong to the field.
std::vector<std::string> Fields(const std::string& line) {
  // Starts with one empty field, so even an empty line yields a field and FindItem may index [0].
  // Quotes are kept: "a,b",,0 gives the three fields "a,b", nothing and 0.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

std::string ReadText(const std::string& path) {
  TStringList lines;
  lines.LoadFromFile(path);
  std::string text;
  for (int i = 0; i < lines.Count(); ++i) text += lines[i] + "\n";
  return text;
}

// The command line of an item as Program Manager shows it.
std::string CommandLineOf(const TDesktopEntry& e) {
  // An empty argument is quoted too, or it would vanish from the line.
  auto quoteIfBlank = [](const std::string& a) {
    return a.find_first_of(" \t") != std::string::npos || a.empty() ? "\"" + a + "\"" : a;
  };
  std::string line = quoteIfBlank(e.Program);
  for (const std::string& a : e.Arguments) line += " " + quoteIfBlank(a);
  return line;
}

}  // namespace

EQIPMCannotOpen::EQIPMCannotOpen()
    : EQIPMError(TranslateMessage("The TProgramManager object was unable to establish a link with Program Manager")) {}

EQIPMCannotOpenGroup::EQIPMCannotOpenGroup(const std::string& group)
    : EQIPMError(Format(TranslateFormat("The TProgramManager object was unable to open the following program group: %s"),
                        group)),
      Group(group) {}

EQIPMCannotCreateGroup::EQIPMCannotCreateGroup(const std::string& group)
    : EQIPMError(Format(
          TranslateFormat("The TProgramManager object was unable to create the following program group: %s"), group)),
      Group(group) {}

EQIPMCannotAddItem::EQIPMCannotAddItem(const std::string& group, const std::string& item, const std::string& command)
    : EQIPMError(Format(TranslateFormat("The TProgramManager object was unable to add the following program item: " +
                                        item + " to the following group: %s. The arguments passed to " +
                                        " Program Manager were: %s"),
                        group, command)),
      Group(group),
      Item(item),
      Command(command) {}

EQIPMCannotReplaceItem::EQIPMCannotReplaceItem(const std::string& group, const std::string& item)
    : EQIPMError(Format(TranslateFormat("The TProgramManager object was unable to replace the following program item: "
                                        "%s to the following group: %s"),
                        item, group)),
      Group(group),
      Item(item) {}

std::string TProgramManager::DirectoryFile(const std::string& group) {
  return DirectoriesFolder() + "/" + GroupId(group) + ".directory";
}
std::string TProgramManager::MenuFile(const std::string& group) { return MenusFolder() + "/" + GroupId(group) + ".menu"; }
// The same title in the same group gives the same file, so adding an item again overwrites its
// entry.
std::string TProgramManager::ItemFile(const std::string& group, const std::string& title) {
  return ApplicationsFolder() + "/" + GroupId(group) + "-" + DesktopFileId(title) + ".desktop";
}

void TProgramManager::Connect() {
  if (connected_) return;
  if (!ForceInstallDirectories(DirectoriesFolder(), &made_) || !ForceInstallDirectories(MenusFolder(), &made_) ||
      !ForceInstallDirectories(ApplicationsFolder(), &made_))
    throw EQIPMCannotOpen();
  // Set only after all three folders are there, so a failed call is tried in full by the next one.
  connected_ = true;
}

std::vector<std::string> TProgramManager::MenuItems(const std::string& group) const {
  if (!FileExists(MenuFile(group))) return {};
  return MenuFileEntries(ReadText(MenuFile(group)));
}

void TProgramManager::WriteMenu(const std::string& group, const std::vector<std::string>& items) {
  // Callers that change items catch this error and raise their own in its place.
  if (WriteFileReplacing(MenuFile(group), MenuFileText(GroupId(group), GroupId(group) + ".directory", items)) != 0)
    throw EQIPMCannotCreateGroup(group);
}

// The old selection is dropped first, so a group that lacks either of its files leaves none
// current.
void TProgramManager::SelectGroup(const std::string& name) {
  Connect();
  group_.clear();
  data_.clear();
  TDesktopEntry dir;
  if (!ReadDesktopEntry(DirectoryFile(name), dir) || !FileExists(MenuFile(name))) return;
  std::vector<std::string> items = MenuItems(name);
  data_.push_back("\"" + dir.Name + "\"," + std::to_string(items.size()));
  for (const std::string& id : items) {
    TDesktopEntry e;
    if (!ReadDesktopEntry(ApplicationsFolder() + "/" + id, e)) continue;
    // Eight fields: x and y stay empty, and the index and hot key are 0.
    data_.push_back("\"" + e.Name + "\",\"" + CommandLineOf(e) + "\",\"" + e.Path + "\",\"" + e.Icon +
                    "\",,,0,0");
  }
  // Set last, so an exception on the way leaves no group current.
  group_ = name;
}

void TProgramManager::CreateGroup(const std::string& name) {
  Connect();
  if (Trim(name).empty()) return;
  TDesktopEntry dir;
  dir.Type = "Directory";
  dir.Name = name;
  try {
    WriteDesktopEntry(DirectoryFile(name), dir, 0644);
    // An existing menu is kept, so creating a group again renews its name entry without losing its
    // items.
    if (!FileExists(MenuFile(name))) WriteMenu(name, {});
  } catch (const Exception&) {
    throw EQIPMCannotCreateGroup(name);
  }
  SelectGroup(name);
}

void TProgramManager::ListGroups(TStrings& list) {
  Connect();
  list.Clear();
  std::vector<std::string> names;
  ListDirectory(DirectoriesFolder(), &names);
  for (const std::string& n : names) {
    TDesktopEntry dir;
    if (n.rfind("qninstall-", 0) == 0 && ReadDesktopEntry(DirectoriesFolder() + "/" + n, dir) &&
        dir.Type == "Directory")
      list.Add(dir.Name);
  }
}

int TProgramManager::FindItem(const std::string& title) const {
  for (size_t i = 1; i < data_.size(); ++i)
    if (Unquote(Fields(data_[i])[0]) == title) return static_cast<int>(i);
  return -1;
}

int TProgramManager::ItemCount() const { return data_.size() >= 2 ? static_cast<int>(data_.size()) - 1 : 0; }

std::string TProgramManager::ItemField(int index, int n) const {
  // Index 0 is refused because it is the group's line. ItemField(1, 2) reads the second field of
  // data_[1], the command line.
  if (index < 1 || index >= static_cast<int>(data_.size())) return {};
  std::vector<std::string> f = Fields(data_[index]);
  return n >= 1 && n <= static_cast<int>(f.size()) ? Unquote(f[n - 1]) : std::string();
}

// Displays nothing: it checks that the group's files still exist, as they may have gone since the
// group was selected.
void TProgramManager::ShowGroup() {
  if (!FileExists(MenuFile(group_)) || !FileExists(DirectoryFile(group_))) throw EQIPMCannotOpenGroup(group_);
}

void TProgramManager::ReplaceItem(const std::string& title) {
  Connect();
  if (group_.empty()) return;
  ShowGroup();
  // A copy, because SelectGroup takes the name by reference and clears group_ first; given group_
  // itself, it would see an empty name.
  const std::string group = group_;
  std::vector<std::string> items = MenuItems(group);
  const int index = FindItem(title);
  // Catches the -1 of FindItem, and a menu, just read anew, that has become shorter than data_.
  if (index < 1 || index > static_cast<int>(items.size())) throw EQIPMCannotReplaceItem(group, title);
  const std::string id = items[index - 1];
  items.erase(items.begin() + (index - 1));
  try {
    WriteMenu(group, items);
  } catch (const Exception&) {
    throw EQIPMCannotReplaceItem(group, title);
  }
  // Deleted only after the menu no longer lists it: if the menu cannot be written, the entry file
  // stays.
  DeleteFileAt(ApplicationsFolder() + "/" + id);
  // Zero-based: for item 3 this is 2, and the next AddItem inserts at 2, making the new item third
  // again.
  replaceAt_ = index - 1;
  SelectGroup(group);
}

void TProgramManager::AddItem(const std::string& commandLine, const std::string& title, const std::string& iconPath,
                              int iconIndex, const std::string& defaultDir, int hotKey) {
  Connect();
  if (group_.empty()) return;
  ShowGroup();
  const std::string group = group_;
  // Only the error carries this text. The icon index and hot key go nowhere else; the entry does
  // not hold them.
  const std::string sent = "[AddItem(" + commandLine + "," + title + "," + iconPath + "," +
                           std::to_string(iconIndex) + ",,," + defaultDir + "," + std::to_string(hotKey) + ")]";
  std::vector<std::string> args = SplitCommandLine(commandLine);
  if (args.empty() || Trim(title).empty()) throw EQIPMCannotAddItem(group, title, sent);
  TDesktopEntry e;
  e.Name = title;
  e.Program = args.front();
  e.Arguments.assign(args.begin() + 1, args.end());
  std::vector<std::string> dir = SplitCommandLine(defaultDir);
  e.Path = dir.empty() ? std::string() : dir.front();
  e.Icon = iconPath.empty() ? ProgramIconFile(e.Program) : iconPath;
  const std::string file = ItemFile(group, title);
  std::vector<std::string> items = MenuItems(group);
  const std::string id = ExtractFileName(file);
  // An item added again is moved, not listed twice: with a, b, c and no remembered place, adding a
  // gives b, c, a. The place below is checked against the list after this removal.
  std::erase(items, id);
  const size_t at = replaceAt_ >= 0 && static_cast<size_t>(replaceAt_) <= items.size() ? replaceAt_ : items.size();
  items.insert(items.begin() + static_cast<long>(at), id);
  // Cleared before the writes, so a failed add uses up the place as well.
  replaceAt_ = -1;
  try {
    // The entry comes before the menu, so that the menu never gains an item whose entry could not
    // be written.
    WriteDesktopEntry(file, e, 0644);
    WriteMenu(group, items);
  } catch (const Exception&) {
    throw EQIPMCannotAddItem(group, title, sent);
  }
  SelectGroup(group);
}

TProgramManager& ProgramManager() {
  // Made at the first call, without an owner, and never deleted, so it stays usable until the
  // process ends.
  static auto* instance = new TProgramManager(nullptr);
  return *instance;
}
