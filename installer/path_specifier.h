// Path specifiers: small components that name a base directory (the program
// files folder, the desktop, the folder of an object's container ...) and
// turn it into a path at install time. Every install object names where it
// goes and where its archive lies as a specifier plus a relative part.
//
// Three process-wide registries: every specifier, every standard specifier,
// and the standard classes in their registration order (EnsureStandard-
// Specifiers creates one of each on a form that holds install objects).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "installer/qi_routines.h"
#include "platform/core/classes.h"

class TInstallObject;
class TInstallContainer;
class TFileContainer;

class TCustomPathSpecifier : public TComponent {
 public:
  explicit TCustomPathSpecifier(TComponent* owner);
  ~TCustomPathSpecifier() override;
  std::string ClassName() const override { return "TCustomPathSpecifier"; }

  // 1. Raises IEPathSpecifier when this specifier cannot serve the object.
  virtual void CheckObject(TComponent* object);
  // 2.
  virtual std::string Description() { return "Unspecified"; }
  // 3.
  virtual std::string DescriptionFor(TComponent* object);
  // 4. The base directory for the object, without a trailing separator.
  virtual void Expand(TComponent* object, std::string& path);
  // 5.
  virtual std::string ShortDescription() { return Description(); }
  // 6.
  virtual std::string ShortDescriptionFor(TComponent* object) { return DescriptionFor(object); }

  // The path for the object (CheckObject first).
  std::string ExpandFor(TComponent* object);
  // A custom specifier's path; the standard ones do not use it.
  std::function<void(TCustomPathSpecifier*, TComponent*, std::string&)> OnExpand;
};

class TStandardPathSpecifier : public TCustomPathSpecifier {
 public:
  TStandardPathSpecifier(TComponent* owner, std::string standardName);
  ~TStandardPathSpecifier() override;
  std::string ClassName() const override { return "TStandardPathSpecifier"; }
  const std::string& StandardName() const { return standardName_; }

 private:
  std::string standardName_;
};

#define QN_STANDARD_SPECIFIER(Class)                                        \
  class Class : public TStandardPathSpecifier {                             \
   public:                                                                  \
    explicit Class(TComponent* owner);                                      \
    std::string ClassName() const override { return #Class; }             \
    std::string Description() override;                                     \
    std::string ShortDescription() override;                                \
    void Expand(TComponent* object, std::string& path) override;            \
  }

QN_STANDARD_SPECIFIER(TqiBDEDLL);
QN_STANDARD_SPECIFIER(TqiCommonFiles);
QN_STANDARD_SPECIFIER(TqiDesktopMenu);
QN_STANDARD_SPECIFIER(TqiProgramFiles);
QN_STANDARD_SPECIFIER(TqiProgramMenu);
QN_STANDARD_SPECIFIER(TqiStartMenu);
QN_STANDARD_SPECIFIER(TqiStartupMenu);
QN_STANDARD_SPECIFIER(TqiSystem);
QN_STANDARD_SPECIFIER(TqiWindow);

class TqiContainerArchiveFile : public TStandardPathSpecifier {
 public:
  explicit TqiContainerArchiveFile(TComponent* owner);
  std::string ClassName() const override { return "TqiContainerArchiveFile"; }
  void CheckObject(TComponent* object) override;
  std::string Description() override { return "Path to the archive file of the container"; }
  std::string ShortDescription() override { return "Container archive file"; }
  void Expand(TComponent* object, std::string& path) override;
};

class TqiContainerDestDir : public TStandardPathSpecifier {
 public:
  explicit TqiContainerDestDir(TComponent* owner);
  std::string ClassName() const override { return "TqiContainerDestDir"; }
  void CheckObject(TComponent* object) override;
  std::string Description() override { return "Path of the group (container)"; }
  std::string DescriptionFor(TComponent* object) override;
  std::string ShortDescriptionFor(TComponent* object) override;
  void Expand(TComponent* object, std::string& path) override;
};

class TqiInstallSource : public TStandardPathSpecifier {
 public:
  explicit TqiInstallSource(TComponent* owner);
  std::string ClassName() const override { return "TqiInstallSource"; }
  void CheckObject(TComponent* object) override;
  std::string Description() override { return "Path from which the user ran the install"; }
  std::string ShortDescription() override { return "Install source"; }
  void Expand(TComponent* object, std::string& path) override;
};

class TqiMainInstall : public TStandardPathSpecifier {
 public:
  explicit TqiMainInstall(TComponent* owner);
  std::string ClassName() const override { return "TqiMainInstall"; }
  void CheckObject(TComponent* object) override;
  std::string Description() override { return "Main installation directory"; }
  std::string ShortDescription() override { return "Main install dir"; }
  void Expand(TComponent* object, std::string& path) override;
};

// A file path (not a directory): the main archive, or the self-extractor.
class TqiMainArchiveFile : public TStandardPathSpecifier {
 public:
  explicit TqiMainArchiveFile(TComponent* owner);
  std::string ClassName() const override { return "TqiMainArchiveFile"; }
  void CheckObject(TComponent* object) override;
  std::string Description() override { return "Archive containing most or all non-internet installation files"; }
  std::string ShortDescription() override { return "Main archive"; }
  void Expand(TComponent* object, std::string& path) override;
  // Set by a new-disk answer: the folder the archive is now read from.
  std::string DiskPath;
};

// The destination directory of one file container.
class TqiFileContainer : public TStandardPathSpecifier {
 public:
  explicit TqiFileContainer(TComponent* owner);
  std::string ClassName() const override { return "TqiFileContainer"; }
  void CheckObject(TComponent* object) override;
  std::string Description() override;
  std::string ShortDescription() override;
  void Expand(TComponent* object, std::string& path) override;
  void SetName(const std::string& name) override;
  TFileContainer* FileContainer = nullptr;
};

// Registries.
const std::vector<TCustomPathSpecifier*>& PathSpecifiers();
const std::vector<TStandardPathSpecifier*>& StandardPathSpecifiers();
// A maker of a standard specifier class, with a test "is of that class".
struct TStandardSpecifierClass {
  std::string Name;
  std::function<TStandardPathSpecifier*(TComponent* owner)> Create;
  std::function<bool(TCustomPathSpecifier*)> IsOf;
};
const std::vector<TStandardSpecifierClass>& StandardSpecifierClasses();
// Raises IEPathSpecifierClassList for a nameless class.
void RegisterStandardSpecifierClass(const TStandardSpecifierClass& c);

// The first standard specifier of that class; raises IEPathSpecifier "Could
// not find the path specifier".
template <typename T>
T* FindStandardSpecifier() {
  for (auto* s : StandardPathSpecifiers())
    if (auto* t = dynamic_cast<T*>(s)) return t;
  throw IEPathSpecifier("Could not find the path specifier");
}
// Creates, owned by owner, each registered standard specifier that does not
// exist yet, named by its standard name.
void EnsureStandardSpecifiers(TComponent* owner);

// base + the relative part of an install path: "\" and "/" both separate;
// the result is a native path without a trailing separator.
std::string JoinInstallPath(const std::string& base, const std::string& relative);
// Makes the folder and every missing parent; false when it cannot. made, when
// given, gets each folder this call created, outermost first; reason, when
// given, gets the system's reason of the call that was refused.
bool ForceInstallDirectories(const std::string& dir, std::vector<std::string>* made = nullptr,
                             std::string* reason = nullptr);
