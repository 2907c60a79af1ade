/*
 * Installs links as desktop entry files or Program Manager items and records what was written for
 * the uninstaller. Setters keep target, location and name consistent, but derive values only once
 * loading is over. When a link is processed, ProcessChildren picks one of three writers by the
 * name's extension and the method; the writer sees to the folder, writes, and calls Record last,
 * so a failed write leaves no record. The links share one list, which lets a link find another to
 * the same target. A link whose target or holder is destroyed is marked orphaned and skipped.
 */
#include "installer/shell_link.h"

#include <algorithm>

#include "installer/desktop_entry.h"
#include "installer/install.h"
#include "installer/install_file.h"
#include "installer/path_specifier.h"
#include "installer/path_expansion.h"
#include "installer/program_manager.h"
#include "installer/uninstall_data.h"
#include "installer/uninstall_exe.h"
#include "platform/core/paths.h"
#include "platform/os/command_line.h"
#include "platform/os/make_path.h"

namespace {

// Makes a folder and any missing parents; each one made here is the
// install's own and goes into the uninstall data, one that was there is not.
void RecordFolders(const std::vector<std::string>& made) {
  // Without an engine there is no product name to record under, so nothing is noted.
  if (TCustomInstall* e = InstallEngine())
    for (const std::string& f : made) {
      RecordInstalled(UninstallKey(e->Information.ProductName), TInstalledKind::Folder, f);
      e->NoteCreated(TInstalledKind::Folder, f);
    }
}

// reason gets the system's reason when the folder cannot be made.
bool MakeFolder(const std::string& dir, std::string& reason) {
  std::vector<std::string> made;
  const bool ok = ForceInstallDirectories(dir, &made, &reason);
  // Recorded before the result is looked at, so parents made before a failure are not lost to the
  // uninstall data.
  RecordFolders(made);
  return ok;
}

}  // namespace

namespace {

std::vector<TCustomInstallShellLink*>& LinkList() {
  // Allocated once and not freed, so a link destroyed late in the program's exit can still take
  // itself off the list.
  static auto* list = new std::vector<TCustomInstallShellLink*>;
  return *list;
}

void AddLink(TCustomInstallShellLink* link) {
  // Walks of the list, such as the one in HiddenFromMenu, use the entries without a null test.
  if (!link) throw IEInstallShellLinkList("Cannot add a blank entry to the shell link list");
  LinkList().push_back(link);
}

std::string Upper(const std::string& s) { return UpperCase(s); }

// The name of a link file without its extension: the entry's title.
std::string Title(const std::string& linkName) { return ChangeFileExt(ExtractFileName(linkName), ""); }

// Reuses the first object link specifier among the standard ones and makes one only if there is
// none. A new one is named only when the owner has no component of that name yet.
TqiObjectLink* ObjectLinkSpecifier(TComponent* owner) {
  for (auto* s : StandardPathSpecifiers())
    if (auto* o = dynamic_cast<TqiObjectLink*>(s)) return o;
  auto* o = new TqiObjectLink(owner);
  if (owner && !owner->FindComponent("qiObjectLink")) o->SetName("qiObjectLink");
  return o;
}

}  // namespace

// --- TqiObjectLink ---

TqiObjectLink::TqiObjectLink(TComponent* owner) : TStandardPathSpecifier(owner, "qiObjectLink") {}

void TqiObjectLink::CheckObject(TComponent* object) {
  auto* link = dynamic_cast<TCustomInstallShellLink*>(object);
  if (!link)
    throw IEPathSpecifier("%s must be a %s to use the %s path specifier", object ? object->Name() : std::string(),
                          "TCustomInstallShellLink", "qiObjectLink");
  if (!link->ObjectLink())
    throw IEPathSpecifier("Cannot use ddObjectLink for %s unless you assign a value to ObjectLink", link->Name());
}

void TqiObjectLink::Expand(TComponent* object, std::string& path) {
  // Raises unless the object is a link with a target, which is what allows the unchecked cast and
  // the use of target below.
  CheckObject(object);
  TInstallContainer* target = static_cast<TCustomInstallShellLink*>(object)->ObjectLink();
  // A file gives the path of the file itself, any other container its folder.
  if (auto* file = dynamic_cast<TCustomInstallFile*>(target))
    path = file->FullTargetPath();
  else
    path = target->FullDestDir();
  path = ExcludeTrailingPathDelimiter(path);
}

// --- TCustomInstallShellLink ---

TCustomInstallShellLink::TCustomInstallShellLink(TComponent* owner) : TInstallObject(owner) {
  AddLink(this);
  // The result is not needed: the call only ensures that the specifier exists.
  ObjectLinkSpecifier(owner);
}

TCustomInstallShellLink::~TCustomInstallShellLink() { std::erase(LinkList(), this); }

void TCustomInstallShellLink::Notification(TComponent* component, TOperation operation) {
  TInstallObject::Notification(component, operation);
  // Answers the FreeNotification asked for in SetObjectLocationType, so that no pointer to a
  // destroyed specifier stays behind.
  if (operation == opRemove && component == objectLocationType_) objectLocationType_ = nullptr;
}

void TCustomInstallShellLink::InitializeCOM() {
  throw IEInstallShellLink(
      "Could not initialize IShellLink with following error code returned: %d. The component object library is not "
      "available on this system",
      -1);
}

// After loading, a new target overrides the other fields: the location comes from the target, the
// location text is emptied and the link name is derived again. A file whose DestName is "quillion"
// gives "quillion.lnk". A null target clears the location type but leaves the name.
void TCustomInstallShellLink::SetObjectLink(TInstallContainer* value) {
  objectLink_ = value;
  if (IsLoading()) return;
  if (!value) {
    objectLocationType_ = nullptr;
    return;
  }
  objectLocationType_ = ObjectLinkSpecifier(Owner());
  objectLocation_.clear();
  if (auto* file = dynamic_cast<TCustomInstallFile*>(value))
    linkName_ = file->DestName() + ".lnk";
  else if (auto* dir = dynamic_cast<TFileContainer*>(value))
    linkName_ = dir->Description + ".lnk";
  else
    linkName_ = value->Name() + ".lnk";
  // A link that has no holder yet is placed in its target; an existing holder is kept.
  if (!container_) SetContainer(value);
}

void TCustomInstallShellLink::SetLinkName(const std::string& value) {
  // Saved before the overwrite, because the old extension is the default for a name without a
  // known one. After "Quillion.LNK", the value "Mail" becomes "Mail.LNK"; after a .URL name it
  // becomes "Mail.URL".
  const std::string previous = linkName_;
  linkName_ = value;
  if (IsLoading() || Trim(value).empty()) return;
  const std::string ext = Upper(ExtractFileExt(value));
  if (ext == ".URL") {
    // An internet shortcut writes the location text and has no use for a target, so both the
    // target and the specifier that depends on it are dropped.
    objectLink_ = nullptr;
    if (dynamic_cast<TqiObjectLink*>(objectLocationType_)) objectLocationType_ = nullptr;
  } else if (ext != ".LNK") {
    const std::string prevExt = ExtractFileExt(previous);
    linkName_ = ChangeFileExt(value, prevExt.empty() ? ".LNK" : prevExt);
  }
}

void TCustomInstallShellLink::SetObjectLocation(const std::string& value) {
  // With the object link specifier the target alone gives the path; a location kept here would be
  // joined to it in ObjectPath.
  if (dynamic_cast<TqiObjectLink*>(objectLocationType_)) {
    objectLocation_.clear();
    return;
  }
  objectLocation_ = value;
  if (IsLoading()) return;
  // A name that is already set is kept; only a blank one or a bare ".LNK" is derived from the
  // location. "/docs/manual.pdf" gives "manual", which SetLinkName completes to "manual.LNK".
  if (!Trim(linkName_).empty() && Upper(linkName_) != ".LNK") return;
  const std::string upper = Upper(value);
  for (const char* prefix : {"HTTP://", "FTP://"}) {
    size_t at = upper.find(prefix);
    if (at != std::string::npos) {
      SetLinkName(value.substr(at + std::string(prefix).size()) + ".URL");
      return;
    }
  }
  SetLinkName(ChangeFileExt(ExtractFileName(value), ""));
}

void TCustomInstallShellLink::SetObjectLocationType(TCustomPathSpecifier* value) {
  // Checked before the assignment, so a refused specifier leaves the old one in place. Loading
  // skips the check, since the target may not be set yet.
  if (value && !IsLoading()) value->CheckObject(this);
  objectLocationType_ = value;
  if (value) value->FreeNotification(this);
  if (dynamic_cast<TqiObjectLink*>(value)) objectLocation_.clear();
}

std::string TCustomInstallShellLink::ObjectPath() {
  // Without a specifier the location is the whole path; with one it is only the part below the
  // expanded folder.
  if (!objectLocationType_) return ExcludeTrailingPathDelimiter(NativePath(objectLocation_));
  return JoinInstallPath(objectLocationType_->ExpandFor(this), objectLocation_);
}

std::string TCustomInstallShellLink::LinkFilePath() { return JoinInstallPath(FullDestDir(), linkName_); }

void TCustomInstallShellLink::ForgetContainer(TInstallContainer* container) {
  TInstallObject::ForgetContainer(container);
  // A link dies with its target. Freeing it here would leave the walk of
  // the container being destroyed with a dangling entry, so the link only
  // lets go and stays out of every run.
  if (container == objectLink_) {
    objectLink_ = nullptr;
    if (dynamic_cast<TqiObjectLink*>(objectLocationType_)) objectLocationType_ = nullptr;
    orphaned_ = true;
  }
  // Losing the holder also takes the link out of every run, even if its target still exists.
  if (container == container_) orphaned_ = true;
}

void TCustomInstallShellLink::InformationHandler(TInstallContainer* sender, int code, TObject* param) {
  TInstallObject::InformationHandler(sender, code, param);
  if (code == kInfoShellLinkReprocess) Process();
}

std::vector<std::string> TCustomInstallShellLink::ExpandedArguments() {
  TMetaVariableSource source;
  source.HasLink = true;
  source.LinkDestDir = [this] { return FullDestDir(); };
  // These two sources are set only when the holder or the engine exists, so neither function can
  // meet a null pointer.
  if (container_) source.ContainerDestDir = [this] { return container_->FullDestDir(); };
  if (InstallEngine()) source.InstallDestDir = [] { return InstallEngine()->FullDestDir(); };
  // Split first, then expand each argument: a folder with a blank stays one
  // argument, and nothing in a folder name can start another.
  std::vector<std::string> args = SplitCommandLine(Parameters);
  std::vector<std::string> out;
  for (const std::string& a : args) {
    // A word that expands to nothing ("%x") is no argument.
    std::string expanded = ExpandMetaVariables(a, source);
    // An argument that was already empty before the expansion is kept, as it still holds its
    // position.
    if (!expanded.empty() || a.empty()) out.push_back(expanded);
  }
  return out;
}

void TCustomInstallShellLink::Record(const std::string& file, bool existed) {
  writtenFile_ = file;
  if (TCustomInstall* e = InstallEngine()) {
    RecordInstalled(UninstallKey(e->Information.ProductName), TInstalledKind::Entry, file);
    // A file that was there before is recorded for the uninstaller but not noted as created by
    // this run.
    if (!existed) e->NoteCreated(TInstalledKind::Entry, file);
  }
}

void TCustomInstallShellLink::ProcessChildren() {
  if (orphaned_) return;
  if (Trim(linkName_).empty())
    throw IEInstallShellLink("The LinkName is blank for %s and therefore could not be installed", Name());
  if (objectLink_) {
    if (!objectLink_->Processed) return;  // not installed in this run: no link
    if (dynamic_cast<TUninstallEXE*>(objectLink_)) {
      if (!InstallEngine())
        throw IEInstallShellLink("%s cannot perform operation because there is no TInstall component", Name());
      // Replaces any parameters set earlier: a link to the uninstaller passes the product name as
      // its argument.
      Parameters = InstallEngine()->Information.ProductName;
    }
    // Made already when the group was processed, which says so if it
    // cannot be.
    if (std::string ignored; dynamic_cast<TCustomShellLinkGroup*>(objectLink_))
      MakeFolder(objectLink_->FullDestDir(), ignored);
  }
  // The extension is tested before the method, so a .URL link is written as an internet shortcut
  // whatever Method says. Automatic detection uses the Program Manager only where OSClass gives
  // neither 1 nor 2.
  if (Upper(ExtractFileExt(linkName_)) == ".URL") {
    WriteInternetShortcut();
  } else if (Method == mtProgramManager || (Method == mtAutoDetect && OSClass() != 1 && OSClass() != 2)) {
    WriteProgramManagerItem();
  } else {
    WriteShellLink();
  }
  TInstallObject::ProcessChildren();
}

void TCustomInstallShellLink::WriteInternetShortcut() {
  const std::string dir = FullDestDir();
  const std::string file = ChangeFileExt(LinkFilePath(), ".desktop");
  // Asked before the write; afterwards the file would exist in either case and Record could not
  // tell a new one from a replaced one.
  const bool existed = FileExists(file);
  try {
    if (std::string reason; !MakeFolder(dir, reason))
      throw EInOutError("Cannot create the folder " + dir + ": " + reason, 3);
    TDesktopEntry e;
    e.Type = "Link";
    e.Name = Title(linkName_);
    e.URL = objectLocation_;
    WriteDesktopEntry(file, e, 0755);
  } catch (const IException&) {
    // Component errors pass unchanged; other exceptions, the folder error above included, are
    // wrapped below with the link's name.
    throw;
  } catch (const Exception& e) {
    throw IEInstallShellLink("The TCustomInstallShellLink %s name could not be installed. The following error was reported %s",
                             Name(), e.Message());
  }
  Record(file, existed);
}

void TCustomInstallShellLink::WriteShellLink() {
  // The stored extension is replaced only for the file on disk: "Quillion.LNK" is written as
  // "Quillion.desktop" with the title "Quillion".
  const std::string file = ChangeFileExt(LinkFilePath(), ".desktop");
  const bool existed = FileExists(file);
  try {
    const std::string dir = FullDestDir();
    if (std::string reason; !MakeFolder(dir, reason))
      throw EInOutError("Cannot create the folder " + dir + ": " + reason, 3);
    TDesktopEntry e;
    e.Name = Title(linkName_);
    // Set before the working folder and the icon, whose defaults are taken from it. A program
    // "/opt/Quillion/quillion" gives the working folder "/opt/Quillion".
    e.Program = ObjectPath();
    e.Arguments = ExpandedArguments();
    e.Path = Trim(WorkingDir).empty() ? ExcludeTrailingPathDelimiter(ExtractFileDir(e.Program)) : WorkingDir;
    e.Icon = Trim(IconFilePath).empty() ? ProgramIconFile(e.Program) : IconFilePath;
    e.NoDisplay = HiddenFromMenu();
    WriteDesktopEntry(file, e, 0755);
  } catch (const IException&) {
    throw;
  } catch (const Exception& e) {
    throw IEInstallShellLink("The TCustomInstallShellLink %s name could not be installed. The following error was reported %s",
                             Name(), e.Message());
  }
  Record(file, existed);
}

bool TCustomInstallShellLink::HiddenFromMenu() const {
  // The applications menu gathers every entry below the start menu folder,
  // its subfolders included, into one list: a link in the programs menu
  // and one in the start menu to the same object would show the program
  // twice. The start menu's link is the one the menu shows; the programs
  // menu's stays in its folder, where the file belongs, hidden from it. (A
  // start menu link written as a Program Manager item writes nothing.)
  if (!objectLink_ || !dynamic_cast<TqiProgramMenu*>(DestDirType())) return false;
  // The tests leave out links that write no start menu entry: excluded, orphaned, Program Manager
  // and .URL ones. On QnInstall's form ProgramMenuLink and StartMenuLink share the program, so the
  // first is hidden while the second is included.
  for (const TCustomInstallShellLink* other : AllShellLinks())
    if (other != this && other->objectLink_ == objectLink_ && other->Include && !other->orphaned_ &&
        other->Method != mtProgramManager && dynamic_cast<TqiStartMenu*>(other->DestDirType()) &&
        Upper(ExtractFileExt(other->linkName_)) != ".URL")
      return true;
  return false;
}

void TCustomInstallShellLink::WriteProgramManagerItem() {
  // Only links in the programs menu become items; for other folders this returns without writing
  // or recording.
  if (!dynamic_cast<TqiProgramMenu*>(DestDirType())) return;
  // The last folder of the destination names the group, so a path ending in "\Quillion" gives
  // "Quillion".
  const std::string group = ExtractFileName(ExcludeTrailingPathDelimiter(FullDestDir()));
  if (Trim(group).empty())
    throw IEInstallShellLink("The LinkName is blank for %s and therefore could not be installed", Name());
  TProgramManager& pm = ProgramManager();
  pm.CreateGroup(group);
  RecordFolders(pm.MadeFolders());
  const std::string title = Title(linkName_);
  const bool existed = FileExists(TProgramManager::ItemFile(group, title));
  // An item with the same title is replaced first, so that a repeated install does not list it
  // twice.
  if (pm.FindItem(title) > 0) pm.ReplaceItem(title);
  const std::string target = ObjectPath();
  std::string command = "\"" + target + "\"";
  // Arguments with blanks and empty ones are put in quotes so that each stays one argument: a, my
  // file and an empty one become a "my file" "".
  for (const std::string& a : ExpandedArguments())
    command += a.find_first_of(" \t\"") == std::string::npos && !a.empty() ? " " + a : " \"" + a + "\"";
  pm.AddItem(command, title, "", 0, "\"" + ExcludeTrailingPathDelimiter(ExtractFileDir(target)) + "\"", 0);
  Record(TProgramManager::ItemFile(group, title), existed);
}

void TCustomInstallShellLink::WriteUninstallEntries(const std::string& key) {
  // Only a link this run wrote, and only while its file is as written.
  if (!writtenFile_.empty()) AddUninstallFileLine(key, writtenFile_);
}

// --- TCustomShellLinkGroup ---

void TCustomShellLinkGroup::ForgetContainer(TInstallContainer* container) {
  TInstallObject::ForgetContainer(container);
  if (container == container_) orphaned_ = true;  // dies with its holder: left out of every run
}

void TCustomShellLinkGroup::InformationHandler(TInstallContainer* sender, int code, TObject* param) {
  TInstallObject::InformationHandler(sender, code, param);
  if (code == kInfoShellLinkGroupReprocess) Process();
}

void TCustomShellLinkGroup::ProcessChildren() {
  if (orphaned_) return;
  Broadcast(kInfoLinkGroupStarts, nullptr);
  const std::string dir = FullDestDir();
  // The folder must exist before the group's contents are processed. A failure is raised here with
  // its reason, which is why a link to the group ignores it.
  if (std::string reason; !MakeFolder(dir, reason))
    throw IEInstallShellLink("Cannot create the folder %s: %s", dir, reason);
  TInstallObject::ProcessChildren();
}

// This is the live list in order of creation, not a copy: creating or destroying a link during a
// walk invalidates the iterators.
const std::vector<TCustomInstallShellLink*>& AllShellLinks() { return LinkList(); }
