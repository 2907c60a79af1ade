/*
 * Turns path specifiers, objects that stand for a folder or file, into real paths for install
 * objects. ExpandFor runs CheckObject, then the class's Expand, then tidies the separators.
 * Constructors and destructors keep two shared lists of the living specifiers, and a third list of
 * class records lets EnsureStandardSpecifiers create the standard ones that are absent. The path
 * helpers JoinInstallPath and ForceInstallDirectories are here too. The lists have no locking, so
 * specifiers must be created and destroyed without concurrent use.
 */
#include "installer/path_specifier.h"

#include <algorithm>

#include "installer/install.h"
#include "installer/install_container.h"
#include "installer/install_file.h"
#include "installer/part_file.h"
#include "installer/path_expansion.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"

namespace {

// A static inside a function is built at its first use, so a specifier created during static
// initialisation already finds the list. The pointers are not owned.
std::vector<TCustomPathSpecifier*>& AllSpecifiers() {
  static std::vector<TCustomPathSpecifier*> list;
  return list;
}
std::vector<TStandardPathSpecifier*>& AllStandard() {
  static std::vector<TStandardPathSpecifier*> list;
  return list;
}

// Packs a name, a factory and a type test for one class. The test is a dynamic_cast, so an object
// of a derived class counts as one of T too.
template <typename T>
TStandardSpecifierClass ClassOf(const char* name) {
  return {name, [](TComponent* owner) -> TStandardPathSpecifier* { return new T(owner); },
          [](TCustomPathSpecifier* s) { return dynamic_cast<T*>(s) != nullptr; }};
}

// EnsureStandardSpecifiers creates in this order. TqiFileContainer is not listed, so it is not
// created there. The list can be changed because RegisterStandardSpecifierClass appends to it.
std::vector<TStandardSpecifierClass>& Classes() {
  static std::vector<TStandardSpecifierClass> list = {
      ClassOf<TqiBDEDLL>("TqiBDEDLL"),
      ClassOf<TqiCommonFiles>("TqiCommonFiles"),
      ClassOf<TqiContainerArchiveFile>("TqiContainerArchiveFile"),
      ClassOf<TqiContainerDestDir>("TqiContainerDestDir"),
      ClassOf<TqiDesktopMenu>("TqiDesktopMenu"),
      ClassOf<TqiInstallSource>("TqiInstallSource"),
      ClassOf<TqiMainInstall>("TqiMainInstall"),
      ClassOf<TqiProgramFiles>("TqiProgramFiles"),
      ClassOf<TqiProgramMenu>("TqiProgramMenu"),
      ClassOf<TqiStartMenu>("TqiStartMenu"),
      ClassOf<TqiStartupMenu>("TqiStartupMenu"),
      ClassOf<TqiSystem>("TqiSystem"),
      ClassOf<TqiMainArchiveFile>("TqiMainArchiveFile"),
      ClassOf<TqiWindow>("TqiWindow"),
  };
  return list;
}

// Accepts null, so the error texts can be built for a missing object.
std::string NameOf(TComponent* object) { return object ? object->Name() : std::string(); }

void NeedEngine(TComponent* object) {
  if (!InstallEngine())
    throw IEPathSpecifier("There is no TInstall component so the path specifier could not be expanded for %s",
                          NameOf(object));
}

// A null object fails the cast as well and raises with an empty name. Once this has passed, the
// Expand methods can use a plain static_cast.
TInstallObject* NeedObject(TComponent* object, const std::string& standardName) {
  auto* o = dynamic_cast<TInstallObject*>(object);
  if (!o) throw IEPathSpecifier("%s must be a %s to use the %s path specifier", NameOf(object), "TInstallObject",
                                standardName);
  return o;
}

}  // namespace

// Joins with exactly one "/" and turns backslashes round: base "\opt\app\" and relative "\bin\"
// give "/opt/app/bin". A leading separator in the relative part does not make it absolute.
std::string JoinInstallPath(const std::string& base, const std::string& relative) {
  std::string rel = relative;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  std::string b = base;
  std::replace(b.begin(), b.end(), '\\', '/');
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  // A blank relative part makes this a mere tidying of the base, which ForceInstallDirectories
  // relies on.
  if (rel.empty()) return b;
  // An empty base is treated as the root: "" and "a" give "/a".
  if (b.empty()) return "/" + rel;
  // Without this case the root would give "//a".
  if (b == "/") return "/" + rel;
  return b + "/" + rel;
}

// --- TCustomPathSpecifier ---

TCustomPathSpecifier::TCustomPathSpecifier(TComponent* owner) : TComponent(owner) {
  AllSpecifiers().push_back(this);
}

TCustomPathSpecifier::~TCustomPathSpecifier() {
  // Must happen before the object is gone, or PathSpecifiers would hand out a dangling pointer.
  auto& l = AllSpecifiers();
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

// Accepts whatever it is given; classes that need a certain object or the engine override it and
// raise.
void TCustomPathSpecifier::CheckObject(TComponent*) {}
std::string TCustomPathSpecifier::DescriptionFor(TComponent*) { return Description(); }

void TCustomPathSpecifier::Expand(TComponent* object, std::string& path) {
  // Cleared first, so that without a handler, or with one that sets nothing, the result is an
  // empty path.
  path.clear();
  if (OnExpand) OnExpand(this, object, path);
}

// The entry to use for expansion: the check comes first because several Expand methods cast the
// object or use the engine without testing. Afterwards "\a\b\" becomes "/a/b", and a lone "/" is
// kept.
std::string TCustomPathSpecifier::ExpandFor(TComponent* object) {
  CheckObject(object);
  std::string path;
  Expand(object, path);
  std::replace(path.begin(), path.end(), '\\', '/');
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

TStandardPathSpecifier::TStandardPathSpecifier(TComponent* owner, std::string standardName)
    : TCustomPathSpecifier(owner), standardName_(std::move(standardName)) {
  // The base constructor has already put the object in the general list, so a standard specifier
  // stands in both.
  AllStandard().push_back(this);
}

TStandardPathSpecifier::~TStandardPathSpecifier() {
  // Runs before the base destructor, which then takes the object out of the general list.
  auto& l = AllStandard();
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

// --- The plain folders ---

#define QN_PLAIN_SPECIFIER(Class, Std, Desc, Short, Body)                               \
  Class::Class(TComponent* owner) : TStandardPathSpecifier(owner, Std) {}              \
  std::string Class::Description() { return Desc; }                                    \
  std::string Class::ShortDescription() { return Short; }                              \
  void Class::Expand(TComponent*, std::string& path) { path = (Body); }

// These classes ignore the object and need no engine. The last argument is evaluated at each
// Expand, not at construction, so a folder changed in the store shows up at the next expansion.
QN_PLAIN_SPECIFIER(TqiCommonFiles, "qiCommonFiles", "Path of the common files directory under the program files directory",
                   "Common files", CommonFilesFolder())
QN_PLAIN_SPECIFIER(TqiDesktopMenu, "qiDesktopMenu", "Path of the Desktop", "Desktop", DesktopFolder())
QN_PLAIN_SPECIFIER(TqiProgramFiles, "qiProgramFiles", "Path of the program files directory", "Program files",
                   ProgramFilesFolder())
QN_PLAIN_SPECIFIER(TqiProgramMenu, "qiProgramMenu", "Path of the Programs folder under the Start Menu",
                   "Program menu", ProgramsFolder())
QN_PLAIN_SPECIFIER(TqiStartMenu, "qiStartMenu", "Path of Start Menu", "Start menu", StartMenuFolder())
QN_PLAIN_SPECIFIER(TqiStartupMenu, "qiStartupMenu",
                   "Path of the Startup folder in the Programs folder under the Start Menu", "Startup menu",
                   StartupFolder())
QN_PLAIN_SPECIFIER(TqiSystem, "qiSystem", "Path of system directory", "System dir", SystemDirectory())
QN_PLAIN_SPECIFIER(TqiWindow, "qiWindow", "Path of the Windows directory", "Windows dir", WindowsDirectory())

TqiBDEDLL::TqiBDEDLL(TComponent* owner) : TStandardPathSpecifier(owner, "qiBDEDLL") {}
std::string TqiBDEDLL::Description() { return "Borland Database Engine DLL Path"; }
std::string TqiBDEDLL::ShortDescription() { return "BDE DLL"; }
void TqiBDEDLL::Expand(TComponent*, std::string& path) {
  path = Field(RegReadString(4, "\\Software\\Borland\\Database Engine", "DLLPath", ""), 1, ";");
  // Used when the store gives nothing. JoinInstallPath turns the backslashes, so with program
  // files at "/p" this is "/p/Borland/Common Files/BDE".
  if (path.empty()) path = JoinInstallPath(ProgramFilesFolder(), "Borland\\Common Files\\BDE");
}

// --- The specifiers that need install objects ---

TqiContainerArchiveFile::TqiContainerArchiveFile(TComponent* owner)
    : TStandardPathSpecifier(owner, "qiContainerArchiveFile") {}

// Tests in order that the object is an install object, that it has a container, and that the
// container is a TFileRelated. Expand depends on all three.
void TqiContainerArchiveFile::CheckObject(TComponent* object) {
  TInstallObject* o = NeedObject(object, StandardName());
  if (!o->Container())
    throw IEPathSpecifier("Cannot use ddContainerArchiveFile for %s unless you assign a Container", o->Name());
  if (!dynamic_cast<TFileRelated*>(o->Container()))
    throw IEPathSpecifier(
        "Cannot use the ddContainerArchiveFile path specifier for %s because the Container is not a TFileRelated "
        "descendant",
        o->Name());
}

void TqiContainerArchiveFile::Expand(TComponent* object, std::string& path) {
  // Unchecked casts: calling this without CheckObject first is undefined for an object of the
  // wrong type, and a missing container would be dereferenced.
  auto* o = static_cast<TInstallObject*>(object);
  path = static_cast<TFileRelated*>(o->Container())->FullArchivePath();
}

TqiContainerDestDir::TqiContainerDestDir(TComponent* owner) : TStandardPathSpecifier(owner, "qiContainerDestDir") {}

void TqiContainerDestDir::CheckObject(TComponent* object) {
  TInstallObject* o = NeedObject(object, StandardName());
  if (!o->Container())
    throw IEPathSpecifier("Cannot use ddContainerDestDir for %s unless you assign a Container", o->Name());
}

// Uses CheckObject as a test: an unsuitable object gets the general description instead of an
// exception. Errors of other types still pass through.
std::string TqiContainerDestDir::DescriptionFor(TComponent* object) {
  try {
    CheckObject(object);
  } catch (const IEPathSpecifier&) {
    return Description();
  }
  // CheckObject has passed, so the cast holds and the container is not null.
  TInstallContainer* c = static_cast<TInstallObject*>(object)->Container();
  if (dynamic_cast<TCustomInstall*>(c)) return TranslateMessage("Main installation directory");
  if (auto* g = dynamic_cast<TCustomInstallGroup*>(c)) return Format("Path of the <%s> group", g->Description);
  if (auto* f = dynamic_cast<TFileContainer*>(c)) return Format("Path of the <%s> directory", f->Description);
  // A container of none of the types above is shown by its component name.
  return Format("Path of the <%s> group", c->Name());
}

std::string TqiContainerDestDir::ShortDescriptionFor(TComponent* object) {
  try {
    CheckObject(object);
  } catch (const IEPathSpecifier&) {
    return Description();
  }
  TInstallContainer* c = static_cast<TInstallObject*>(object)->Container();
  if (dynamic_cast<TCustomInstall*>(c)) return "Main installation directory";
  auto* f = dynamic_cast<TFileContainer*>(c);
  // The description is used for a file container, the component name for others: a description of
  // "Docs" gives "<Docs>".
  return "<" + (f ? f->Description : c->Name()) + ">";
}

void TqiContainerDestDir::Expand(TComponent* object, std::string& path) {
  path = static_cast<TInstallObject*>(object)->Container()->FullDestDir();
}

TqiInstallSource::TqiInstallSource(TComponent* owner) : TStandardPathSpecifier(owner, "qiInstallSource") {}
// Expand uses InstallEngine without a test, so a missing engine must be reported here.
void TqiInstallSource::CheckObject(TComponent* object) { NeedEngine(object); }
void TqiInstallSource::Expand(TComponent*, std::string& path) { path = InstallEngine()->SourceDir(); }

TqiMainInstall::TqiMainInstall(TComponent* owner) : TStandardPathSpecifier(owner, "qiMainInstall") {}
// The path is the engine's own FullDestDir, so the engine itself is refused as the object.
void TqiMainInstall::CheckObject(TComponent* object) {
  NeedEngine(object);
  if (object == InstallEngine())
    throw IEPathSpecifier("Cannot use the ddMainInstallDir path specifier for a TInstall component");
}
void TqiMainInstall::Expand(TComponent*, std::string& path) { path = InstallEngine()->FullDestDir(); }

TqiMainArchiveFile::TqiMainArchiveFile(TComponent* owner) : TStandardPathSpecifier(owner, "qiMainArchiveFile") {}
void TqiMainArchiveFile::CheckObject(TComponent* object) { NeedEngine(object); }
void TqiMainArchiveFile::Expand(TComponent*, std::string& path) {
  TCustomInstall* e = InstallEngine();
  // A DiskPath that has been set takes the place of the engine's source folder.
  std::string dir = DiskPath.empty() ? e->SourceDir() : DiskPath;
  if (e->HasArg(kArgSelfExtract)) {
    // An argument given without a name must stop here: joined as an empty name, it would yield the
    // folder itself as the archive.
    if (Trim(e->Arg(kArgSelfExtract)).empty())
      throw IEPathSpecifier(
          "You forgot to pass in the name of the self-extracting executable. Usage example: \"-eSetup.exe\"");
    // With the folder "/media/cd" and the argument value "Setup.exe" this gives
    // "/media/cd/Setup.exe"; without the argument the result is "/media/cd/files.1".
    path = JoinInstallPath(dir, e->Arg(kArgSelfExtract));
  } else {
    path = JoinInstallPath(dir, "files.1");
  }
}

TqiFileContainer::TqiFileContainer(TComponent* owner) : TStandardPathSpecifier(owner, "qiFileContainer") {}

// Keeps file containers and install files from taking their path from a container through this
// specifier. A null object passes, since both casts then give null.
void TqiFileContainer::CheckObject(TComponent* object) {
  if (dynamic_cast<TFileContainer*>(object) || dynamic_cast<TCustomInstallFile*>(object))
    throw IEPathSpecifier("A file container cannot reference another file container or group");
}

std::string TqiFileContainer::Description() {
  return "Path into which " + (FileContainer ? FileContainer->Description : std::string()) + " will be installed";
}
std::string TqiFileContainer::ShortDescription() {
  return "<" + (FileContainer ? FileContainer->Description : std::string()) + ">";
}
// With no FileContainer assigned the path is empty rather than an error.
void TqiFileContainer::Expand(TComponent*, std::string& path) {
  path = FileContainer ? FileContainer->FullDestDir() : std::string();
}

void TqiFileContainer::SetName(const std::string& name) {
  // A taken name moves the other component aside ("nameClash1" ...).
  if (Owner() && !name.empty()) {
    TComponent* other = Owner()->FindComponent(name);
    // Setting its own present name again is no clash.
    if (other && other != this) {
      // Takes the first free number: if "nameClash1" exists, the other component becomes
      // "nameClash2".
      for (int n = 1;; ++n) {
        std::string alt = "nameClash" + std::to_string(n);
        if (!Owner()->FindComponent(alt)) {
          other->SetName(alt);
          break;
        }
      }
    }
  }
  // Comes after the other component has moved aside, so the name is free within the owner by now.
  TStandardPathSpecifier::SetName(name);
}

// --- Registries ---

const std::vector<TCustomPathSpecifier*>& PathSpecifiers() { return AllSpecifiers(); }
// The live list, not a copy: creating or destroying a standard specifier while iterating over it
// invalidates the iterators.
const std::vector<TStandardPathSpecifier*>& StandardPathSpecifiers() { return AllStandard(); }
const std::vector<TStandardSpecifierClass>& StandardSpecifierClasses() { return Classes(); }

// Both functions are required because EnsureStandardSpecifiers calls them without a test.
// Duplicates are not looked for; a second record whose test accepts an existing object creates
// nothing there.
void RegisterStandardSpecifierClass(const TStandardSpecifierClass& c) {
  if (c.Name.empty() || !c.Create || !c.IsOf)
    throw IEPathSpecifierClassList("Tried to add a nil object to the path specifier class list");
  Classes().push_back(c);
}

void EnsureStandardSpecifiers(TComponent* owner) {
  for (const auto& c : Classes()) {
    bool exists = false;
    // Looks at standard specifiers of every owner, so one owned elsewhere also keeps a new one
    // from being created.
    for (auto* s : AllStandard())
      if (c.IsOf(s)) exists = true;
    if (exists) continue;
    TStandardPathSpecifier* s = c.Create(owner);
    // The standard name is given only when it is free in the owner. Testing first also keeps an
    // override such as TqiFileContainer::SetName from renaming the component that holds it.
    if (owner && !owner->FindComponent(s->StandardName())) s->SetName(s->StandardName());
  }
}

// Creates a folder along with its missing parents by calling itself on the parent first. With "/a"
// present, "/a/b/c" adds "/a/b" and then "/a/b/c" to made, so removal has to go backwards. After a
// failure, made still lists the parents created before it.
bool ForceInstallDirectories(const std::string& dir, std::vector<std::string>* made, std::string* reason) {
  std::string d = JoinInstallPath(dir, "");
  if (d.empty()) {
    if (reason) *reason = SystemReason(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // A folder that was there already is not added to made, so a caller undoing the work leaves it
  // alone.
  if (DirectoryExists(d)) return true;
  std::string parent = ExtractFileDir(d);
  // A file in a parent's place is left for the folder's own call to be
  // refused by ("Not a directory"): refused itself, it would say "File
  // exists" of a name the user did not ask for.
  if (!parent.empty() && parent != d && !DirectoryExists(parent) && !FileExists(parent) &&
      !ForceInstallDirectories(parent, made, reason))
    return false;
  const uint32_t error = CreateDirectoryAt(d);
  if (error == 0) {
    if (made) made->push_back(d);
    return true;
  }
  // Taken before the folder is looked for, which sets the system's last
  // error anew: a read-only file system would read as a missing folder.
  const std::string refused = SystemReason(error);
  // Something else may have created the folder since the first test. That is success, but it is
  // not recorded as made here.
  if (DirectoryExists(d)) return true;
  if (reason) *reason = refused;
  return false;
}
