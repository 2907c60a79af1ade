/*
 * Splits text, hands out temporary files, reads and writes the registry and names components for
 * the installer. Split relies on FieldCount and Field, while TempFile puts its files in the one
 * folder that RunTempFolder makes on first use and keeps for the run. Registry access comes in two
 * forms: the Reg functions take a root number and a full key on each call, whereas TQiRegistry
 * remembers a root and a current key, so OpenKey has to succeed before values under that key are
 * read or written by name. Refused writes in both forms take their reason from RegistryRefusal.
 */
#include "installer/qi_routines.h"

#include "installer/part_file.h"

#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/system.h"
#include "platform/os/private_folder.h"
#include "platform/os/user_dirs.h"

// A source of another type goes to the base class; here only the three fields are copied.
void TInstallInformation::Assign(TPersistent* source) {
  if (auto* o = dynamic_cast<TInstallInformation*>(source)) {
    CompanyName = o->CompanyName;
    ProductName = o->ProductName;
    Version = o->Version;
    return;
  }
  TPersistent::Assign(source);
}

// --- Strings and paths ---------------------------------------------------------

// A path written with "/" keeps "/": a message naming the file shows one
// kind of separator.
std::string AddTrailingBackslash(const std::string& text) {
  // Empty text stays empty, since a lone separator would turn a relative path into one from the
  // root. "a/b" becomes "a/b/", and "abc", having no "/", becomes "abc\".
  if (text.empty() || text.back() == '\\' || text.back() == '/') return text;
  return text + (text.find('/') != std::string::npos ? '/' : '\\');
}

std::string RemoveTrailingBackslash(const std::string& text) {
  if (!text.empty() && text.back() == '\\') return text.substr(0, text.size() - 1);
  return text;
}

// Counts fields from 1 and walks past n - 1 separators: for "ab;cd" and n = 2, start becomes 3 and
// the result is "cd". An empty field and one past the end both give an empty string, so a caller
// that must tell them apart needs the count too.
std::string Field(const std::string& text, int n, const std::string& separator) {
  if (n < 1) return {};
  if (separator.empty()) return n == 1 ? text : std::string();
  size_t start = 0;
  for (int i = 1; i < n; ++i) {
    size_t p = text.find(separator, start);
    if (p == std::string::npos) return {};
    start = p + separator.size();
  }
  size_t end = text.find(separator, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A separator at the very end closes the last field and opens no new one: "a;b" and "a;b;" both
// have 2 fields, and ";" has 1.
int FieldCount(const std::string& text, char separator) {
  if (text.empty()) return 0;
  int count = 1;
  for (char c : text)
    if (c == separator) ++count;
  if (text.back() == separator) --count;
  return count;
}

// With a one-character separator a trailing one adds no entry, as FieldCount has it; with a longer
// one it does, so "a--b--" split at "--" gives "a", "b" and an empty entry. An empty separator
// gives the whole text as one entry, and empty text gives none.
void Split(const std::string& text, const std::string& separator, TStrings& list) {
  list.Clear();
  int count = separator.size() == 1 ? FieldCount(text, separator[0]) : (text.empty() ? 0 : 1);
  if (separator.size() > 1) {
    for (size_t p = text.find(separator); p != std::string::npos; p = text.find(separator, p + separator.size()))
      ++count;
  }
  for (int i = 1; i <= count; ++i) list.Add(Field(text, i, separator));
}

// Cuts at the first colon only: "a:b:c" gives "b:c", and "x:" gives an empty string, not
// unchanged.
std::string AfterColon(const std::string& text, const std::string& unchanged) {
  size_t p = text.find(':');
  return p == std::string::npos ? unchanged : text.substr(p + 1);
}

// "a/b:c?" becomes "a-bc". Different texts can give the same name, and text made only of dropped
// characters gives an empty one.
std::string SafeName(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '/') {
      out += '-';
    } else if (std::string_view("\"*:;<>?\\|").find(c) == std::string_view::npos) {
      out += c;
    }
  }
  return out;
}

// --- Operating system ------------------------------------------------------------

std::string ShortPath(const std::string& path) { return path; }

int OSClass() { return 2; }

namespace {

// The run's private folder goes with the run: removed, with whatever temporary
// files are still in it, when the program ends normally. Only the process
// that made it removes it (a forked child ending must not take its
// parent's files).
struct TRunFolder {
  std::string path;
  uint32_t owner = 0;
  ~TRunFolder() {
    if (!path.empty() && owner == GetCurrentProcessId()) RemoveFolderTree(path);
  }
};

}  // namespace

// The static is destroyed at normal program end, which triggers the removal. A failed creation
// leaves path empty, so the next call tries again.
std::string RunTempFolder() {
  static TRunFolder folder;
  if (folder.path.empty()) {
    folder.path = CreatePrivateTempDirectory("qninstall-");
    if (folder.path.empty()) throw EAPIRoutines("Cannot create a temporary file");
    folder.owner = GetCurrentProcessId();
  }
  return folder.path;
}

// The counter runs on between calls, so a name handed out with keep false, whose file is deleted
// again, is not given to a later call in this process.
std::string TempFile(bool keep) {
  static unsigned counter = 0;
  std::string folder = RunTempFolder();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = JoinPath(folder, "bat" + IntToHex(static_cast<int32_t>(++counter), 4) + ".tmp");
    OSFile f;
    FileOpenOptions o;
    o.access = FileAccess::ReadWrite;
    // CreateNew tests for the name and takes it in one step. A forked child shares the folder but
    // has its own counter, so a number may be taken already; that alone moves on to the next one,
    // and any other error ends the loop.
    o.create = FileCreate::CreateNew;
    uint32_t e = f.Open(name, o);
    if (e == ERROR_FILE_EXISTS) continue;
    if (e) break;
    f.Close();
    if (!keep) DeleteFileAt(name);
    return name;
  }
  throw EAPIRoutines("Cannot create a temporary file");
}

std::string WindowsDirectory() { return XdgDataHome() + "/qninstall"; }
std::string SystemDirectory() { return WindowsDirectory() + "/system"; }

// --- Registry ----------------------------------------------------------------------

bool RootFromIndex(uint8_t index, TRegRoot& root) {
  // The top bit is ignored: 0x82 gives root 2. For an index above 5, root is left untouched, which
  // RootOf relies on.
  index &= 0x7F;
  if (index > 5) return false;
  root = static_cast<TRegRoot>(index);
  return true;
}

uint8_t IndexFromRoot(TRegRoot root) { return static_cast<uint8_t>(root); }

namespace {

// An index out of range ends up as CurrentUser, the value set beforehand.
TRegRoot RootOf(uint8_t index) {
  TRegRoot root = TRegRoot::CurrentUser;
  RootFromIndex(index, root);
  return root;
}

// A refused change's message, with the file and the reason (RegistryRefusal).
std::string Refused(std::string message, TRegRoot root, uint32_t code) {
  return message + ". " + RegistryRefusal(root, code);
}

}  // namespace

std::string RegistryRefusal(TRegRoot root, uint32_t code) {
  // Taken first: anything looked up here may set the system's last error.
  const std::string reason =
      code == ERROR_FILE_CORRUPT ? std::string("it is damaged, and is kept as it is") : SystemReason(code);
  // A reason the registry itself gives replaces the whole general message, file name included.
  if (const std::string& why = RegChangeReason(); !why.empty()) return why;
  return Format("Cannot write the file %s: %s",
                ShownPath(FileNameFromUtf8(RegistryFolder() + "/" + RegRootName(root) + ".reg")), reason);
}

void RegWriteString(uint8_t root, const std::string& key, const std::string& name, const std::string& value) {
  if (const uint32_t error = RegSetValue(RootOf(root), key, name, TRegValue::Text(value)); error != 0)
    throw EIRCannotWriteValue(Refused(Format("Cannot install into registry. Key: %s Ident: %s Value %s", key, name, value),
                                      RootOf(root), error));
}

void RegWriteInteger(uint8_t root, const std::string& key, const std::string& name, int32_t value) {
  if (const uint32_t error = RegSetValue(RootOf(root), key, name, TRegValue::Int(value)); error != 0)
    throw EIRCannotWriteValue(Refused(key, RootOf(root), error));
}

// Never raises for a missing value or one of another type: both give def. TQiRegistry::ReadString
// treats the second case differently.
std::string RegReadString(uint8_t root, const std::string& key, const std::string& name, const std::string& def) {
  TRegValue v;
  if (RegQueryValue(RootOf(root), key, name, &v) != 0 || v.kind != TRegValue::TKind::String) return def;
  return v.data;
}

int32_t RegReadInteger(uint8_t root, const std::string& key, const std::string& name, int32_t def) {
  TRegValue v;
  if (RegQueryValue(RootOf(root), key, name, &v) != 0 || v.kind != TRegValue::TKind::Integer) return def;
  return v.number;
}

void RegDeleteKeyTree(uint8_t root, const std::string& key) {
  TQiRegistry reg;
  reg.RootKey = RootOf(root);
  reg.DeleteKey(key);
}

// With unique, an existing entry is kept and a number is added: if "Setup" and "Setup1" exist,
// "Setup2" is written. Without it, an entry of the same name is overwritten. Failure is told by
// false, never by the write's exception.
bool RegisterRunOnce(const std::string& name, const std::string& command, bool unique) {
  TQiRegistry reg;
  reg.RootKey = TRegRoot::LocalMachine;
  if (!reg.OpenKey(kRunOnceKey, true)) return false;
  std::string valueName = name;
  for (int n = 1; unique && reg.ValueExists(valueName); ++n) valueName = name + std::to_string(n);
  try {
    reg.WriteString(valueName, command);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

// A leading backslash means a path from the root; any other path continues from the current key,
// so with "A" open, "B" means "A\B".
std::string TQiRegistry::Resolve(const std::string& path) const {
  if (!path.empty() && path[0] == '\\') return path;
  if (currentPath_.empty()) return path;
  return currentPath_ + "\\" + path;
}

// The current key changes only on success; after a failed call the former one is still in use.
bool TQiRegistry::OpenKey(const std::string& path, bool canCreate) {
  std::string full = Resolve(path);
  if (!RegKeyExists(RootKey, full)) {
    if (!canCreate || RegCreateKey(RootKey, full) != 0) return false;
  }
  currentPath_ = full;
  open_ = true;
  return true;
}

bool TQiRegistry::KeyExists(const std::string& path) const { return RegKeyExists(RootKey, Resolve(path)); }

// Subkeys go first, their names collected before any deletion. The leading backslash keeps Resolve
// from putting the current key in front of the child's path again. The result tells only whether
// the key itself was deleted.
bool TQiRegistry::DeleteKey(const std::string& path) {
  std::string full = Resolve(path);
  std::vector<std::string> subkeys;
  RegEnumKeys(RootKey, full, &subkeys);
  for (const auto& s : subkeys) DeleteKey("\\" + full + "\\" + s);
  return RegDeleteKey(RootKey, full) == 0;
}

bool TQiRegistry::ValueExists(const std::string& name) const {
  TRegValue v;
  return RegQueryValue(RootKey, currentPath_, name, &v) == 0;
}

// A missing value reads as empty, but an integer raises.
std::string TQiRegistry::ReadString(const std::string& name) const {
  TRegValue v;
  if (RegQueryValue(RootKey, currentPath_, name, &v) != 0) return {};
  if (v.kind == TRegValue::TKind::Integer) throw Exception(Format("Invalid data type for '%s'", name));
  return v.data;
}

// Unlike ReadString, a missing value raises too, so check ValueExists first where it may be
// absent.
int32_t TQiRegistry::ReadInteger(const std::string& name) const {
  TRegValue v;
  if (RegQueryValue(RootKey, currentPath_, name, &v) != 0 || v.kind != TRegValue::TKind::Integer)
    throw Exception(Format("Invalid data type for '%s'", name));
  return v.number;
}

void TQiRegistry::WriteString(const std::string& name, const std::string& value) {
  if (const uint32_t error = RegSetValue(RootKey, currentPath_, name, TRegValue::Text(value)); error != 0)
    throw Exception(Refused(Format("Failed to set data for '%s'", name), RootKey, error));
}

void TQiRegistry::WriteInteger(const std::string& name, int32_t value) {
  if (const uint32_t error = RegSetValue(RootKey, currentPath_, name, TRegValue::Int(value)); error != 0)
    throw Exception(Refused(Format("Failed to set data for '%s'", name), RootKey, error));
}

bool TQiRegistry::DeleteValue(const std::string& name) { return RegDeleteValue(RootKey, currentPath_, name) == 0; }

std::vector<std::string> TQiRegistry::GetKeyNames() const {
  std::vector<std::string> names;
  RegEnumKeys(RootKey, currentPath_, &names);
  return names;
}

std::vector<std::string> TQiRegistry::GetValueNames() const {
  std::vector<std::string> names;
  RegEnumValues(RootKey, currentPath_, &names);
  return names;
}

// --- Components ----------------------------------------------------------------------

void UniqueName(TComponent* component, const std::string& base) {
  // Tries base, base1, base2 and so on, taking an EComponentError from SetName as a sign to try
  // the next. The limit ends the loop when no name is accepted, passing on the last error.
  for (int n = 0;; ++n) {
    try {
      component->SetName(n == 0 ? base : base + std::to_string(n));
      return;
    } catch (const EComponentError&) {
      if (n > 100000) throw;
    }
  }
}
