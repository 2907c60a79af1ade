// Shell links: launchers for the installed program on the desktop, in the
// applications menu and in the start menu. A link points either at an
// installed object (ObjectLink: a file, or a directory container) or at a
// location (a path, or an internet address).
//
// A link is written as a desktop entry (desktop_entry.h): "Quillion.LNK"
// becomes "Quillion.desktop" (Type=Application: Name, Exec per argument,
// Path, Icon from IconFilePath or else the target's own icon file beside
// it; a hot key and an icon index have no place there), a ".URL" name a
// Type=Link entry; both mode 0755, as a launcher on
// the desktop must be to be trusted. With Method mtProgramManager the link
// becomes an item of a program group (program_manager.h), and only when its
// destination is the programs menu.
//
// Every file a link writes is recorded as ours in the uninstall data
// (uninstall_data.h); its uninstall line lists that file only while it is
// unchanged, so a link that was not written is never listed.
#pragma once

#include <string>
#include <vector>

#include "installer/install_container.h"
#include "installer/path_specifier.h"

enum TMethodType { mtAutoDetect, mtShellLinkInterface, mtProgramManager };

QN_DECLARE_EXCEPTION(IEInstallShellLink, IException);
QN_DECLARE_EXCEPTION(IEInstallShellLinkList, IException);

class TCustomInstallShellLink;

// The file or file group a link points at (standard name "qiObjectLink").
class TqiObjectLink : public TStandardPathSpecifier {
 public:
  explicit TqiObjectLink(TComponent* owner);
  std::string ClassName() const override { return "TqiObjectLink"; }
  void CheckObject(TComponent* object) override;
  std::string Description() override { return "Path of the file or file group in the ObjectLink property"; }
  void Expand(TComponent* object, std::string& path) override;
};

class TCustomInstallShellLink : public TInstallObject {
 public:
  explicit TCustomInstallShellLink(TComponent* owner);
  ~TCustomInstallShellLink() override;
  std::string ClassName() const override { return "TCustomInstallShellLink"; }
  int Order() const override { return kOrderShellLink; }

  const std::string& LinkName() const { return linkName_; }
  TInstallContainer* ObjectLink() const { return objectLink_; }
  const std::string& ObjectLocation() const { return objectLocation_; }
  TCustomPathSpecifier* ObjectLocationType() const { return objectLocationType_; }
  std::string Parameters;
  std::string WorkingDir;
  std::string IconFilePath;
  int IconIndex = 0;
  uint16_t HotKey = 0;
  TMethodType Method = mtAutoDetect;

  // Operations, in slot order after those of TInstallObject.
  // The platform's component object library does not exist here: raises
  // IEInstallShellLink saying so (nothing calls it).
  virtual void InitializeCOM();
  virtual void WriteProgramManagerItem();
  virtual void WriteShellLink();
  virtual void WriteInternetShortcut();
  virtual void SetLinkName(const std::string& value);
  virtual void SetObjectLocation(const std::string& value);
  virtual void SetObjectLocationType(TCustomPathSpecifier* value);
  virtual void SetObjectLink(TInstallContainer* value);
  virtual std::string ObjectPath();

  void ForgetContainer(TInstallContainer* container) override;
  void InformationHandler(TInstallContainer* sender, int code, TObject* param) override;
  void ProcessChildren() override;  // installs the link
  void WriteUninstallEntries(const std::string& key) override;

  // The link file as the Part names it, and the file actually written.
  std::string LinkFilePath();
  std::string WrittenFile() const { return writtenFile_; }
  // Set when its target went away: the link is left out of the run.
  bool Orphaned() const { return orphaned_; }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::vector<std::string> ExpandedArguments();
  // A link in the programs menu whose object another link puts into the
  // start menu itself: its entry is kept out of the applications menu.
  bool HiddenFromMenu() const;
  // Records file as written by the install; one that was not there before
  // (existed false) is noted as this run's.
  void Record(const std::string& file, bool existed);

  std::string linkName_;
  TInstallContainer* objectLink_ = nullptr;
  std::string objectLocation_;
  TCustomPathSpecifier* objectLocationType_ = nullptr;
  std::string writtenFile_;
  bool orphaned_ = false;
};

class TInstallShellLink : public TCustomInstallShellLink {
 public:
  using TCustomInstallShellLink::TCustomInstallShellLink;
  std::string ClassName() const override { return "TInstallShellLink"; }
};

// A folder of links. No published descendant exists, so no form places one.
class TCustomShellLinkGroup : public TInstallObject {
 public:
  explicit TCustomShellLinkGroup(TComponent* owner) : TInstallObject(owner) {}
  std::string ClassName() const override { return "TCustomShellLinkGroup"; }
  int Order() const override { return kOrderShellLinkGroup; }
  void ForgetContainer(TInstallContainer* container) override;
  void InformationHandler(TInstallContainer* sender, int code, TObject* param) override;
  void ProcessChildren() override;
  bool Orphaned() const { return orphaned_; }

 private:
  bool orphaned_ = false;
};

// Every link alive, in creation order.
const std::vector<TCustomInstallShellLink*>& AllShellLinks();
