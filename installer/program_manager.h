// Program groups. A group is a folder of the desktop's applications menu:
//
//   $XDG_DATA_HOME/desktop-directories/qninstall-<group>.directory   its name
//   $XDG_CONFIG_HOME/menus/applications-merged/qninstall-<group>.menu
//       lists the group's items, in order, by their entry files
//   $XDG_DATA_HOME/applications/qninstall-<group>-<title>.desktop    one item
//
// The group's data is given as Program Manager lines: line 0 describes the
// group ("<name>",<count>), each further line one item as
// "<title>","<command line>","<default folder>","<icon>",x,y,<index>,<hot key>.
// A command line is split by the platform's rules into the item's Exec
// arguments, each quoted by the desktop rules; nothing reaches a shell.
#pragma once

#include <string>
#include <vector>

#include "installer/qi_routines.h"
#include "platform/core/classes.h"

class EQIPMCannotOpen : public EQIPMError {
 public:
  EQIPMCannotOpen();
};
class EQIPMCannotOpenGroup : public EQIPMError {
 public:
  explicit EQIPMCannotOpenGroup(const std::string& group);
  std::string Group;
};
class EQIPMCannotCreateGroup : public EQIPMError {
 public:
  explicit EQIPMCannotCreateGroup(const std::string& group);
  std::string Group;
};
class EQIPMCannotAddItem : public EQIPMError {
 public:
  EQIPMCannotAddItem(const std::string& group, const std::string& item, const std::string& command);
  std::string Group, Item, Command;
};
class EQIPMCannotReplaceItem : public EQIPMError {
 public:
  EQIPMCannotReplaceItem(const std::string& group, const std::string& item);
  std::string Group, Item;
};

class TProgramManager : public TComponent {
 public:
  explicit TProgramManager(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TProgramManager"; }

  // Makes the menu folders; failure raises EQIPMCannotOpen.
  void Connect();
  bool Connected() const { return connected_; }
  // The menu folders Connect made (those that were there are not listed).
  const std::vector<std::string>& MadeFolders() const { return made_; }
  // Makes the group current when it exists (else no group is current).
  void SelectGroup(const std::string& name);
  void CreateGroup(const std::string& name);
  void ListGroups(TStrings& list);
  int FindItem(const std::string& title) const;  // 1-based, or -1
  int ItemCount() const;
  std::string ItemField(int index, int n) const;  // 1-based; quotes removed
  void ReplaceItem(const std::string& title);
  void AddItem(const std::string& commandLine, const std::string& title, const std::string& iconPath,
               int iconIndex, const std::string& defaultDir, int hotKey);

  const std::string& CurrentGroup() const { return group_; }
  const std::vector<std::string>& GroupData() const { return data_; }

  // Where a group's files lie.
  static std::string DirectoryFile(const std::string& group);
  static std::string MenuFile(const std::string& group);
  static std::string ItemFile(const std::string& group, const std::string& title);

 private:
  void ShowGroup();
  std::vector<std::string> MenuItems(const std::string& group) const;
  void WriteMenu(const std::string& group, const std::vector<std::string>& items);

  bool connected_ = false;
  std::vector<std::string> made_;
  std::string group_;
  std::vector<std::string> data_;
  int replaceAt_ = -1;  // where the next item goes after ReplaceItem
};

// The one instance of the process.
TProgramManager& ProgramManager();
