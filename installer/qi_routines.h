// Small shared routines of the installer: string fields and paths, system
// queries, registry access through the store (platform/os/registry_store.h),
// unique component names, the product information record, and the
// installer's exception families.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "installer/translator.h"
#include "platform/core/classes.h"
#include "platform/core/exceptions.h"
#include "platform/core/strings.h"
#include "platform/os/registry_store.h"

QN_DECLARE_EXCEPTION(ECustomPellamoreAbnormal, Exception);
QN_DECLARE_EXCEPTION(EPellamoreAbnormal, ECustomPellamoreAbnormal);
QN_DECLARE_EXCEPTION(EAPIRoutines, EPellamoreAbnormal);

// Root of the component errors: the message (or the format, before it is
// filled) passes through the main translator.
class IException : public ECustomPellamoreAbnormal {
 public:
  explicit IException(const std::string& message) : ECustomPellamoreAbnormal(TranslateMessage(message)) {}
  template <typename... Args>
  IException(const std::string& format, const Args&... args)
      : ECustomPellamoreAbnormal(Format(TranslateFormat(format), args...)) {}
};
QN_DECLARE_EXCEPTION(IEInstall, IException);
QN_DECLARE_EXCEPTION(IEInstallNetLocNil, IEInstall);
QN_DECLARE_EXCEPTION(IEPathSpecifier, IException);
QN_DECLARE_EXCEPTION(IEPathSpecifierList, IException);
QN_DECLARE_EXCEPTION(IEPathSpecifierClassList, IException);
QN_DECLARE_EXCEPTION(IEInstallContainer, IException);
QN_DECLARE_EXCEPTION(IEFileRelated, IEInstallContainer);
QN_DECLARE_EXCEPTION(IEFileContainer, IEFileRelated);
QN_DECLARE_EXCEPTION(IECustomInstallFile, IEFileRelated);
QN_DECLARE_EXCEPTION(IENetList, IException);

QN_DECLARE_EXCEPTION(EQI, Exception);
class EQIUserAbort : public EQI {
 public:
  EQIUserAbort() : EQI(TranslateMessage("Installation aborted by the user")) {}
};
QN_DECLARE_EXCEPTION(EQIPMError, EQI);
// Meta-variable errors: translated like IException.
class EQICannotExpandContainerDirMV : public EQI {
 public:
  explicit EQICannotExpandContainerDirMV(const std::string& m) : EQI(TranslateMessage(m)) {}
};
class EQICannotExpandInstallDirMV : public EQI {
 public:
  explicit EQICannotExpandInstallDirMV(const std::string& m) : EQI(TranslateMessage(m)) {}
};
QN_DECLARE_EXCEPTION(EIRCannotWriteValue, Exception);

class TInstallInformation : public TPersistent {
 public:
  std::string ClassName() const override { return "TInstallInformation"; }
  void Assign(TPersistent* source) override;
  std::string CompanyName = "My Company";
  std::string ProductName = "My product";
  std::string Version = "1.0";
};

// --- Strings and paths ---
// The path with a trailing separator: "\" unless the path uses "/".
std::string AddTrailingBackslash(const std::string& text);
std::string RemoveTrailingBackslash(const std::string& text);
// The n-th field (1-based) between separators; see the cases in the tests.
std::string Field(const std::string& text, int n, const std::string& separator);
int FieldCount(const std::string& text, char separator);
void Split(const std::string& text, const std::string& separator, TStrings& list);
// The text after the first ":"; a text without one gives `unchanged`.
std::string AfterColon(const std::string& text, const std::string& unchanged);
std::string SafeName(const std::string& text);

// --- Operating system ---
// The path itself: this system has no short names.
std::string ShortPath(const std::string& path);
// 2: the class of the current systems (long names, a start menu).
int OSClass();
// A new empty file, made exclusively (0600) in this run's private folder;
// it stays (the name is only reserved while it exists), unless keep is
// false, in which case it is removed and the name is only a suggestion.
std::string TempFile(bool keep);
// The run's private folder (0700), made on the first call and removed with
// everything in it when the program ends normally (a file that must outlive
// the run does not belong there).
std::string RunTempFolder();
std::string SystemDirectory();
std::string WindowsDirectory();

// --- Registry (root index: 0 HKEY_CLASSES_ROOT ... 5 HKEY_USERS; bit 7
// ignored) ---
bool RootFromIndex(uint8_t index, TRegRoot& root);
uint8_t IndexFromRoot(TRegRoot root);
void RegWriteString(uint8_t root, const std::string& key, const std::string& name, const std::string& value);
void RegWriteInteger(uint8_t root, const std::string& key, const std::string& name, int32_t value);
std::string RegReadString(uint8_t root, const std::string& key, const std::string& name, const std::string& def);
int32_t RegReadInteger(uint8_t root, const std::string& key, const std::string& name, int32_t def);
void RegDeleteKeyTree(uint8_t root, const std::string& key);
// Why the store refused a change of root (code: the store's answer): its
// own words where it has them (RegChangeReason), else its file and the
// system's reason, "Cannot write the file <file>: <reason>".
std::string RegistryRefusal(TRegRoot root, uint32_t code);
bool RegisterRunOnce(const std::string& name, const std::string& command, bool unique);
constexpr const char* kRunOnceKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// The registry class of the installer: a current key and path over one root.
class TQiRegistry : public TObject {
 public:
  std::string ClassName() const override { return "TQiRegistry"; }
  TRegRoot RootKey = TRegRoot::CurrentUser;
  const std::string& CurrentPath() const { return currentPath_; }
  bool OpenKey(const std::string& path, bool canCreate);
  void CloseKey() { currentPath_.clear(); open_ = false; }
  bool KeyExists(const std::string& path) const;
  bool DeleteKey(const std::string& path);
  bool ValueExists(const std::string& name) const;
  std::string ReadString(const std::string& name) const;  // "" when missing
  int32_t ReadInteger(const std::string& name) const;     // raises when missing
  void WriteString(const std::string& name, const std::string& value);
  void WriteInteger(const std::string& name, int32_t value);
  bool DeleteValue(const std::string& name);
  std::vector<std::string> GetKeyNames() const;
  std::vector<std::string> GetValueNames() const;

 private:
  std::string Resolve(const std::string& path) const;
  std::string currentPath_;
  bool open_ = false;
};

// Names the component base, or base1, base2, ... until the owner takes it.
void UniqueName(TComponent* component, const std::string& base);
