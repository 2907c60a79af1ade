/*
 * Carries one installation from the command line to its ending. Process() snapshots the uninstall
 * key, notes what it makes, and runs the containers in passes; an exception goes to
 * HandleException(), which has TakeBack() undo the noted work. A run that needs a restart keeps
 * its bookkeeping record and a RunOnce command, and Resume() finishes it from there. The record's
 * key, keyPath_, is also published through RunKeyPath(), so the two are set and cleared together.
 * Build() is a separate path that makes the distributables from the same component.
 */
#include "installer/install.h"

#include <cmath>
#include <cstdio>

#include "installer/distribution.h"
#include "installer/floppy_transfer.h"
#include "installer/install_file.h"
#include "installer/install_ui.h"
#include "installer/loader.h"
#include "installer/part_file.h"
#include "installer/qi_routines.h"
#include "platform/core/datetime.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/core/system.h"
#include "platform/os/file_times.h"
#include "platform/os/private_folder.h"
#include "platform/os/replace_file.h"
#include "platform/os/program_folder.h"
#include "platform/core/process.h"
#include "platform/os/user_dirs.h"
#include "platform/ui/prompts.h"

namespace {

TCustomInstall*& EngineRef() {
  static TCustomInstall* engine = nullptr;
  return engine;
}

// Start time of the current run, set by Process() and written as LastRunDate; 0 until then.
TDateTime& RunDate() {
  static TDateTime d = 0;
  return d;
}

// Ten decimals of a day are steps of about 9 microseconds, far finer than the 1e-7 day by which
// FindOrCreateRecord() lets two dates differ.
std::string DateText(TDateTime d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10f", d);
  return buf;
}

// The whole text has to be one finite number: "12.5" passes, while an empty text, "12.5x", "inf"
// and "nan" are refused.
bool ParseDate(const std::string& s, double& d) {
  if (s.empty()) return false;
  char* end = nullptr;
  d = std::strtod(s.c_str(), &end);
  return end && *end == '\0' && std::isfinite(d);
}

// A path the installer made for itself: its private run folder or its
// configuration folder. Only such files are deleted on the record's word
// (a damaged or planted record must not delete anything else).
bool IsOurPrivateFile(const std::string& path) {
  // The delimiter is added before comparing, so /a/run2/x does not count as lying under /a/run.
  // The folder itself fails the length test, and a path with /../ is refused because it could lead
  // out again.
  auto under = [&](const std::string& folder) {
    std::string f = IncludeTrailingPathDelimiter(folder);
    return path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path.find("/../") == std::string::npos;
  };
  return under(RunTempFolder()) || under(XdgConfigHome() + "/qninstall") || under(XdgCacheHome() + "/qninstall");
}

}  // namespace

TCustomInstall* InstallEngine() { return EngineRef(); }

// --- Taking back a failed run ---

void TCustomInstall::NoteCreated(TInstalledKind kind, const std::string& path, const std::string& name) {
  if (!noting_) return;
  // A repeated report keeps its first place in the list, so that walking it backwards in
  // TakeBack() still reaches a folder after the files noted later.
  for (const TMade& m : created_)
    if (m.Kind == kind && m.Path == path && m.Name == name) return;
  created_.push_back({kind, path, name});
}

namespace {

// Appends the key and everything below it, each parent before its subkeys, so the copy can be
// written back from front to back. A missing key appends nothing; an empty copy therefore means
// that there was no such key.
template <class TCopy>
void CopyKeyTree(const std::string& path, std::vector<TCopy>& out) {
  if (!RegKeyExists(TRegRoot::LocalMachine, path)) return;
  TCopy key;
  key.Path = path;
  std::vector<std::string> names;
  RegEnumValues(TRegRoot::LocalMachine, path, &names);
  for (const std::string& name : names) {
    TRegValue value;
    if (RegQueryValue(TRegRoot::LocalMachine, path, name, &value) == 0) key.Values.emplace_back(name, value);
  }
  out.push_back(std::move(key));
  std::vector<std::string> subkeys;
  RegEnumKeys(TRegRoot::LocalMachine, path, &subkeys);
  for (const std::string& sub : subkeys) CopyKeyTree(path + "\\" + sub, out);
}

// Any failed query counts as absent, so TakeBack() does not report a value it cannot find.
bool ValueExists(const std::string& key, const std::string& name) {
  TRegValue value;
  return RegQueryValue(TRegRoot::LocalMachine, key, name, &value) == 0;
}

}  // namespace

// Undoes the run in a fixed order: the noted items, the uninstall key, the bookkeeping record, and
// last the parent keys that did not exist before. It returns what could not be removed, for
// NotRemovedText(). Each noted item has its own try, so one failure does not keep the others from
// being undone.
std::vector<std::string> TCustomInstall::TakeBack() {
  std::vector<std::string> left;
  // Switched off first, so that nothing done while undoing is noted as made.
  noting_ = false;
  // Newest first: a file goes before the folder it was made in.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
    const TMade& m = *it;
    try {
      switch (m.Kind) {
        case TInstalledKind::File:
        case TInstalledKind::Entry: {
          if (!FileExists(m.Path) && !DirectoryExists(m.Path)) break;  // gone already
          // Only the bytes this run wrote are removed: a file changed since
          // (or a folder now of its name) is someone else's.
          if (!InstalledUnchanged(uninstallKey_, m.Path) || DeleteFileAt(m.Path) != 0) left.push_back(m.Path);
          break;
        }
        case TInstalledKind::Folder:
          if (DirectoryExists(m.Path) && RemoveDirectoryAt(m.Path) != 0) left.push_back(m.Path);
          break;
        case TInstalledKind::Value:
          if (ValueExists(m.Path, m.Name) && RegDeleteValue(TRegRoot::LocalMachine, m.Path, m.Name) != 0)
            left.push_back(InstalledValuePath(m.Path, m.Name));
          break;
        case TInstalledKind::Counter: {
          TRegValue value;
          if (RegQueryValue(TRegRoot::LocalMachine, m.Path, m.Name, &value) != 0) break;
          // A count above 1 goes down by one: 3 becomes 2. With 1, 0 or a value that is not an
          // integer, the value is deleted.
          const uint32_t error = value.kind == TRegValue::TKind::Integer && value.number > 1
                                     ? RegSetValue(TRegRoot::LocalMachine, m.Path, m.Name,
                                                   TRegValue::Int(value.number - 1))
                                     : RegDeleteValue(TRegRoot::LocalMachine, m.Path, m.Name);
          if (error != 0) left.push_back(InstalledValuePath(m.Path, m.Name));
          break;
        }
      }
    } catch (const std::exception&) {
      left.push_back(m.Kind == TInstalledKind::Value || m.Kind == TInstalledKind::Counter
                         ? InstalledValuePath(m.Path, m.Name)
                         : m.Path);
    }
  }
  created_.clear();
  // The uninstall record as it was: none, or the earlier installs' own.
  std::vector<TKeyCopy> now;
  // This has to follow the loop above, which passes the same key to InstalledUnchanged() to decide
  // about each file. Without a product name the key is empty and is left alone.
  if (!uninstallKey_.empty()) CopyKeyTree(uninstallKey_, now);
  if (!uninstallKey_.empty() && now != uninstallBefore_) {
    try {
      // The whole tree is deleted before the copy is written back, since writing alone would leave
      // the values and subkeys that the run added.
      RegDeleteKeyTree(4, uninstallKey_);
      for (const TKeyCopy& key : uninstallBefore_) {
        RegCreateKey(TRegRoot::LocalMachine, key.Path);
        for (const auto& [name, value] : key.Values) RegSetValue(TRegRoot::LocalMachine, key.Path, name, value);
      }
    } catch (const std::exception&) {
      left.push_back("HKEY_LOCAL_MACHINE" + uninstallKey_);
    }
    // Only when there was no key before is its presence now a leftover. With an earlier install
    // the key is meant to be there.
    if (RegKeyExists(TRegRoot::LocalMachine, uninstallKey_) && uninstallBefore_.empty())
      left.push_back("HKEY_LOCAL_MACHINE" + uninstallKey_);
  }
  // A record that an earlier run had left stays. RemoveRecord() clears keyPath_ near its end,
  // after the deletions, so a path still set below shows that it was broken off.
  if (recordMadeByRun_) {
    try {
      RemoveRecord();
    } catch (const std::exception&) {
    }
    if (!keyPath_.empty()) left.push_back("HKEY_LOCAL_MACHINE" + keyPath_);
  }
  // The list was filled from the top down, so going backwards takes \A\B before \A, and \A can be
  // empty by its turn. A key that holds subkeys or values, or that cannot be listed, is kept.
  for (auto it = parentKeysMissing_.rbegin(); it != parentKeysMissing_.rend(); ++it) {
    std::vector<std::string> names;
    if (RegEnumKeys(TRegRoot::LocalMachine, *it, &names) != 0 || !names.empty()) continue;
    if (RegEnumValues(TRegRoot::LocalMachine, *it, &names) != 0 || !names.empty()) continue;
    RegDeleteKey(TRegRoot::LocalMachine, *it);
  }
  parentKeysMissing_.clear();
  return left;
}

// The text opens with two line breaks because it is appended to an error message;
// HandleException() cuts them off where it stands alone.
std::string TCustomInstall::NotRemovedText(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::string text = "\n\nWhat this install made was removed again, except:";
  for (const std::string& p : paths) text += "\n" + p;
  return text;
}

// Copies field by field, so a field added to the class must be added here too. A source of another
// class is left to the base class.
void TBuildInfo::Assign(TPersistent* source) {
  if (auto* o = dynamic_cast<TBuildInfo*>(source)) {
    AddUninstallOnCreate = o->AddUninstallOnCreate;
    AppName = o->AppName;
    AppURL = o->AppURL;
    BuildDirectory = o->BuildDirectory;
    CredentialsFile = o->CredentialsFile;
    OCXName = o->OCXName;
    PrivateKeyFile = o->PrivateKeyFile;
    SignCode = o->SignCode;
    URLPath = o->URLPath;
    return;
  }
  TPersistent::Assign(source);
}

// --- Construction ---

TCustomInstall::TCustomInstall(TComponent* owner) : TFileContainer(owner) {
  // The refusal comes before EngineRef() is changed, so the first engine stays registered.
  if (EngineRef()) {
    if (ownSpecifier_) {
      ownSpecifier_->RemoveFreeNotification(this);
      delete ownSpecifier_;
      ownSpecifier_ = nullptr;
    }
    throw IEInstall("The TInstall component does not currently support the use of 2 TInstall components in the same project");
  }
  if (!owner) throw IEInstall("The owner of the TInstall component must be a form class");
  // Set only after both checks: the destructor, which clears this pointer, does not run for an
  // object whose constructor throws.
  EngineRef() = this;
  if (ownSpecifier_) {
    ownSpecifier_->RemoveFreeNotification(this);
    delete ownSpecifier_;
    ownSpecifier_ = nullptr;
  }
  destDir_ = "\\MyApplication";
  installTypes_ = kAllInstallTypes;
  InstallerFile = FileNameFromUtf8(OsProgramFile());
  // Both are replaceable hooks; the code that calls them tests for an empty one first.
  StartProgram = [](const std::vector<std::string>& argv) { StartProcessDetached(argv, ""); };
  Terminate = [] { InstallUI().Terminate(); };
}

TCustomInstall::~TCustomInstall() {
  if (EngineRef() == this) EngineRef() = nullptr;
  // The loader's folder goes once the installer that ran from it is done,
  // and with the last one their common folder; not while a resume
  // registered in RunOnce will run from it.
  if (cleanupPending_ && !cleanupFolder_.empty() && !NamedByRunOnce(cleanupFolder_) &&
      RemoveLoaderFolder(cleanupFolder_))
    RemoveEmptyLoaderParent();
}

// Maximizing and hiding exclude each other once the component is loaded. During loading this
// setter leaves the hide flag as it is.
void TCustomInstall::SetAutoMaximizeWindow(bool value) {
  autoMaximize_ = value;
  if (value && !IsLoading()) hideMainForm_ = false;
}

void TCustomInstall::SetHideMainForm(bool value) {
  hideMainForm_ = value;
  if (value) autoMaximize_ = false;
}

// The location check holds during loading as well, so the net location has to be set before a net
// type.
void TCustomInstall::SetDistributeType(TDistributeType value) {
  if (!IsLoading() && !IsDesigning()) throw IEInstall("DistributeType can only be set at design-time");
  if (value != dtTraditional && !netLocation_)
    throw IEInstallNetLocNil(
        "Must assign a net location via the NetLocation property before you can set the distribute type");
  distributeType_ = value;
}

void TCustomInstall::SetNetLocation(TCustomNetInstallLocation* value) {
  TFileContainer::SetNetLocation(value);
  netLocation_ = value;
  // Keeps the rule that SetDistributeType() checks: no net type without a location.
  if (!value) distributeType_ = dtTraditional;
}

// Blank lines are dropped because CompressSetup1() and Cleanup() take each entry for a file name.
void TCustomInstall::SetPresetupFiles(const TStrings& value) {
  presetup_.Clear();
  for (int i = 0; i < value.Count(); ++i)
    if (!Trim(value.Get(i)).empty()) presetup_.Add(value.Get(i));
}

void TCustomInstall::SetUseLoadingProgram(bool value) {
  useLoadingProgram_ = value;
  if (value && !IsLoading()) {
    // A project without such a specifier is no error: the current archive type then stays, and
    // only the plain file name is cleared.
    try {
      SetArchiveFileType(FindStandardSpecifier<TqiMainArchiveFile>());
    } catch (const IEPathSpecifier&) {
    }
    archiveFile_.clear();
  }
}

// --- Command line ---

void TCustomInstall::ParseCommandLine() {
  // The place of a letter is both its bit in flags_ and its slot in args_, so the order must agree
  // with the kArg constants and the loop bound of 7 with the length. For example, -sC:\Out has s
  // at place 5: bit 5 is set and args_[5] becomes C:\Out.
  static const char kLetters[] = "bfdersc";
  flags_ = 0;
  for (auto& a : args_) a.clear();
  for (const std::string& arg : Arguments) {
    bool dash = !arg.empty() && arg[0] == '-';
    bool star = !arg.empty() && arg[0] == '*';
    int letter = -1;
    if (arg.size() >= 2) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
      for (int i = 0; i < 7; ++i)
        if (kLetters[i] == c) letter = i;
    }
    // After a dash the letter must be a known one. A star argument with another letter is let
    // through and skipped below: *TODISK gives t, which is not in the list.
    if (arg.size() < 2 || (!dash && !star) || (dash && letter < 0))
      throw IEInstall(
          "Invalid parameter <%s>. Valid command line parameters are: -b (Build), -d (Debug), -f (Transfer to "
          "floppies), -e (Called by self-extractor), -r (After reboot)",
          arg);
    if (letter < 0) continue;
    flags_ |= 1u << letter;
    args_[letter] = arg.substr(2);
  }
}

void TCustomInstall::Loaded() {
  TFileContainer::Loaded();
  if (IsDesigning()) return;
  ParseCommandLine();
  if (HasArg(kArgDebug) && (!HasArg(kArgSource) || Trim(Arg(kArgSource)).empty()))
    throw IEInstall(
        "You forgot to pass in the build directory. In Run | Parameters, follow this format: -d \"-sC:\\My Build\"");
  // Without -s the distribution is looked for beside the installer program, which is why a debug
  // run is refused above unless it names the build directory.
  sourceDir_ = HasArg(kArgSource) ? Arg(kArgSource) : ExtractFileDir(InstallerFile);
  sourceDir_ = ExcludeTrailingPathDelimiter(RemoveTrailingBackslash(sourceDir_));
  // Only a look-up: a new record is made later, by Process(), so merely starting the program does
  // not create one.
  keyPath_ = FindOrCreateRecord(false);
  RunKeyPath() = keyPath_;
  if (!keyPath_.empty()) {
    // A local copy noted by an earlier run is used again, provided that the file is still there.
    std::string local = RegReadString(4, keyPath_ + "\\" + Name(), "LocalFile", "");
    if (!local.empty() && FileExists(local)) LocalArchive = local;
  }
  // The default type wins over compact when both are offered; full is taken when neither is.
  TInstallType type = itFull;
  if (offeredTypes_ & InstallTypeBit(itDefault))
    type = itDefault;
  else if (offeredTypes_ & InstallTypeBit(itCompact))
    type = itCompact;
  SetCurrentInstallTypeTree(type);
}

// --- Bookkeeping ---

std::string TCustomInstall::FindOrCreateRecord(bool create) {
  // Returns the key of this installer's record, or "" when there is none or the store refused it.
  // The program file's date and size identify the record, not its path, so a moved installer finds
  // its record again and Path is brought up to date. Only with create set is a missing record
  // made. A refusal leaves its reason in recordRefusal_ for RecordMissing().
  recordRefusal_.clear();
  int64_t size = 0;
  TDateTime date = 0;
  GetFileSizeOf(InstallerFile, &size);
  GetFileDate(InstallerFile, &date);
  // A value of the record written; false, with the store's reason kept for
  // the message, when the store refuses it.
  const auto put = [this](const std::string& key, const std::string& name, const TRegValue& value) {
    const uint32_t error = RegSetValue(TRegRoot::LocalMachine, key, name, value);
    if (error != 0) recordRefusal_ = RegistryRefusal(TRegRoot::LocalMachine, error);
    return error == 0;
  };
  if (!RegKeyExists(TRegRoot::LocalMachine, kBookkeepingKey)) {
    if (!create) return {};
    if (const uint32_t error = RegCreateKey(TRegRoot::LocalMachine, kBookkeepingKey); error != 0) {
      recordRefusal_ = RegistryRefusal(TRegRoot::LocalMachine, error);
      return {};
    }
  }
  TQiRegistry reg;
  reg.RootKey = TRegRoot::LocalMachine;
  if (!reg.OpenKey(kBookkeepingKey, false)) return {};
  std::vector<std::string> names = reg.GetKeyNames();
  for (const std::string& name : names) {
    TQiRegistry sub;
    sub.RootKey = TRegRoot::LocalMachine;
    const std::string path = std::string(kBookkeepingKey) + "\\" + name;
    if (!sub.OpenKey(path, false)) continue;
    // A subkey without a path, a size or a readable date is passed over, as it cannot be matched.
    double created = 0;
    if (!sub.ValueExists("Path") || !sub.ValueExists("Size") || !ParseDate(sub.ReadString("CreationDate"), created))
      continue;
    int32_t storedSize = 0;
    try {
      storedSize = sub.ReadInteger("Size");
    } catch (const Exception&) {
      continue;
    }
    // The date has been through text, so it is compared with a tolerance of about 9 milliseconds.
    // The size is cut to 32 bits on this side because it was stored that way.
    if (std::fabs(date - created) < 1e-7 && storedSize == static_cast<int32_t>(size)) {
      // A look-up only wants the record: a store that takes no change does
      // not hide it. A run that goes on to install needs the store to take
      // its changes, and is refused with the store's reason.
      if ((!put(path, "LastRunDate", TRegValue::Text(DateText(RunDate()))) ||
           !put(path, "Path", TRegValue::Text(InstallerFile))) &&
          create)
        return {};
      recordRefusal_.clear();
      return path;
    }
  }
  if (!create) return {};
  std::string name;
  // Takes the first free number: with Install0 and Install2 present the new key is Install1. Names
  // are compared without regard to case.
  for (int n = 0;; ++n) {
    name = "Install" + std::to_string(n);
    bool taken = false;
    for (const auto& k : names)
      if (SameText(k, name)) taken = true;
    if (!taken) break;
  }
  const std::string path = std::string(kBookkeepingKey) + "\\" + name;
  // The chain stops at the first value refused, so recordRefusal_ keeps the reason for that one.
  const bool made = put(path, "Path", TRegValue::Text(InstallerFile)) &&
                    put(path, "LastRunDate", TRegValue::Text(DateText(RunDate()))) &&
                    put(path, "CreationDate", TRegValue::Text(DateText(date))) &&
                    put(path, "Size", TRegValue::Int(static_cast<int32_t>(size))) &&
                    (!HasArg(kArgSelfExtract) ||
                     put(path, "SelfExtract", TRegValue::Text(JoinInstallPath(sourceDir_, Arg(kArgSelfExtract)))));
  if (!made) {
    // A record cut short is no record: nothing would ever find it again.
    RegDeleteKeyTree(4, path);
    return {};
  }
  return path;
}

IEInstall TCustomInstall::RecordMissing() const {
  // A reason kept by FindOrCreateRecord() means that the store refused a change; without one there
  // was simply no record.
  if (!recordRefusal_.empty())
    return IEInstall("The setup cannot keep the record of this install in the registry. %s", recordRefusal_);
  return IEInstall("There is no record of an unfinished install in the registry file %s",
                   ShownPath(FileNameFromUtf8(RegistryFolder() + "/" + RegRootName(TRegRoot::LocalMachine) + ".reg")));
}

// Deletes the local files named in the record, then the record, then the keys above it that have
// no subkeys left. The files must come first because their names are stored in the tree being
// deleted. Without a record it does nothing.
void TCustomInstall::RemoveRecord() {
  if (keyPath_.empty()) return;
  TQiRegistry reg;
  reg.RootKey = TRegRoot::LocalMachine;
  if (reg.OpenKey(keyPath_, false)) {
    for (const std::string& sub : reg.GetKeyNames()) {
      std::string local = RegReadString(4, keyPath_ + "\\" + sub, "LocalFile", "");
      if (!local.empty() && IsOurPrivateFile(local)) DeleteFileAt(local);
    }
  }
  RegDeleteKeyTree(4, keyPath_);
  TQiRegistry parent;
  parent.RootKey = TRegRoot::LocalMachine;
  if (parent.OpenKey(kBookkeepingKey, false) && parent.GetKeyNames().empty()) {
    parent.CloseKey();
    parent.DeleteKey(kBookkeepingKey);
    TQiRegistry top;
    top.RootKey = TRegRoot::LocalMachine;
    if (top.OpenKey("\\Software\\Pellamore", false) && top.GetKeyNames().empty()) {
      top.CloseKey();
      top.DeleteKey("\\Software\\Pellamore");
    }
  }
  // Cleared last: TakeBack() takes an empty keyPath_ as the sign that the removal ran through.
  keyPath_.clear();
  RunKeyPath().clear();
}

// Kind 0 names a container to be finished later and kind 1 a file to be deleted; Resume() acts on
// both. The count makes Process() register the resume command. Requires a record.
void TCustomInstall::AddUnfinished(const std::string& name, int kind) {
  if (keyPath_.empty()) throw RecordMissing();
  RegWriteString(4, keyPath_ + "\\Unfinished", name, std::to_string(kind));
  ++unfinishedCount_;
}

// Gives each entry as "name;kind", the form that Resume() takes apart again. No record or no list
// gives an empty result.
std::vector<std::string> TCustomInstall::ReadUnfinished() {
  std::vector<std::string> out;
  if (keyPath_.empty()) return out;
  TQiRegistry reg;
  reg.RootKey = TRegRoot::LocalMachine;
  if (!reg.OpenKey(keyPath_ + "\\Unfinished", false)) return out;
  for (const auto& name : reg.GetValueNames()) out.push_back(name + ";" + reg.ReadString(name));
  return out;
}

void TCustomInstall::DeleteUnfinished() {
  if (keyPath_.empty()) throw RecordMissing();
  RegDeleteKeyTree(4, keyPath_ + "\\Unfinished");
}

// The file a resume has to start from: the self-extractor named by -e, else the loader, else the
// installer itself.
std::string TCustomInstall::LoaderPath() const {
  if (HasArg(kArgSelfExtract)) return JoinInstallPath(sourceDir_, Arg(kArgSelfExtract));
  // The loader's own file, named by the second argument; when that is an
  // option or missing, a file in the source directory (joining "" would
  // name the source directory itself, and the resume would look for the
  // distribution one folder too high).
  if (useLoadingProgram_) {
    std::string second = Arguments.size() > 1 ? Arguments[1] : std::string();
    if (second.empty() || second[0] == '-' || second[0] == '*') second = "setup.exe";
    return JoinInstallPath(sourceDir_, second);
  }
  return InstallerFile;
}

void TCustomInstall::RegisterResumeCommand() {
  const std::string l = LoaderPath();
  // Quotes enclose each switch together with its value, so a path with spaces stays one argument:
  // -e with setup.exe in /media/my disk gives "-esetup.exe" "-s/media/my disk". The next start
  // joins the two again in LoaderPath().
  std::string command = "\"" + InstallerFile + "\" -r ";
  if (HasArg(kArgSelfExtract)) command += "\"-e" + ExtractFileName(l) + "\" ";
  command += "\"-s" + ExcludeTrailingPathDelimiter(ExtractFileDir(l)) + "\"";
  if (HasArg(kArgCleanup)) command += " -c";
  if (!RegisterRunOnce("PellamoreUnfinished", command, true))
    throw IEInstall("Cannot register the install to be run on reboot in the RunOnce key in the registry");
}

// --- Endings ---

void TCustomInstall::NotifyGoodInstall() {
  // Two rounds, so whatever answers the second can rely on the first being over.
  // NotifyBadInstall() keeps the same pattern.
  if (OnBeforeNotifyGoodInstall) OnBeforeNotifyGoodInstall(this);
  Broadcast(kInfoGoodEnding, nullptr);
  Broadcast(kInfoAfterGoodInstall, nullptr);
  if (OnAfterNotifyGoodInstall) OnAfterNotifyGoodInstall(this);
}

void TCustomInstall::NotifyBadInstall() {
  if (OnBeforeNotifyBadInstall) OnBeforeNotifyBadInstall(this);
  Broadcast(kInfoBadEnding, nullptr);
  Broadcast(kInfoAfterBadInstall, nullptr);
  if (OnAfterNotifyBadInstall) OnAfterNotifyBadInstall(this);
}

// The handler can keep the program open by setting terminate to false.
void TCustomInstall::Shutdown() {
  bool terminate = true;
  if (OnBeforeShutdown) OnBeforeShutdown(this, terminate);
  if (terminate && Terminate) Terminate();
}

// Applies to an installer started with -c through the loading program, and not under -d. The
// presetup copies are deleted at once, while the folder is only marked, as the program still runs
// from it; the destructor removes it.
void TCustomInstall::Cleanup() {
  if (!useLoadingProgram_ || !HasArg(kArgCleanup) || HasArg(kArgDebug) || IsDesigning()) return;
  bool go = true;
  if (OnBeforeCleanup) OnBeforeCleanup(this, go);
  if (!go) return;
  const std::string own = ExtractFileDir(InstallerFile);
  for (int i = 0; i < presetup_.Count(); ++i) {
    // CompressSetup1() stores the members by bare name, so the copies lie directly beside the
    // installer and only the file name of the entry counts.
    std::string copy = JoinInstallPath(own, ExtractFileName(NativePath(presetup_.Get(i))));
    if (IsLoaderFolder(own)) DeleteFileAt(copy);
  }
  // Only a folder the loader made (it carries the marker) is removed, and
  // only when the engine goes: never a folder the user ran -c from.
  if (IsLoaderFolder(own)) {
    cleanupFolder_ = own;
    cleanupPending_ = true;
  }
}

void TCustomInstall::RunAfterInstallFiles() {
  for (TCustomInstallFile* f : AllInstallFiles().All()) {
    if (!f->RunAfterInstall) continue;
    bool run = true;
    if (OnBeforeRunFile) OnBeforeRunFile(this, f, run);
    if (run && StartProgram) StartProgram({f->FullTargetPath()});
  }
}

bool TCustomInstall::AskUserAbort() {
  // Without a handler the answer is yes, abort.
  bool abort = true;
  if (OnUserAbort) OnUserAbort(this, abort);
  return abort;
}

void TCustomInstall::GoodEnding() {
  // The list is emptied before any handler runs, so an exception from one finds nothing in
  // created_ to remove.
  noting_ = false;
  created_.clear();
  NotifyGoodInstall();
  Cleanup();
  // A good install also takes away what failed or killed runs of the loader
  // left behind; nothing needs those copies any more.
  if (cleanupPending_) RemoveEarlierLoaderFolders(cleanupFolder_);
  RemoveRecord();
  ExitCode = 0;
  if (RunAutomatic) Shutdown();
  RunAfterInstallFiles();
  // Set last, so an error in the steps above is still handled as a failure of the run.
  running_ = false;
}

// Undoes the work before telling anyone, so the handlers see the final state and the message can
// name what is left. Unlike a user abort, it shuts down whether or not RunAutomatic is set.
void TCustomInstall::FailedEnding(const std::string& message) {
  const std::vector<std::string> left = TakeBack();
  NotifyBadInstall();
  ErrorBox(message + NotRemovedText(left));
  // The unpacked setup is of no use to a failed install (a new start of the
  // self-extractor unpacks it afresh): it goes with the engine.
  Cleanup();
  Shutdown();
}

void TCustomInstall::HandleException(std::exception_ptr error) {
  // Outside a run the error is only shown, an EAbort not even that, and nothing is taken back. An
  // error that arrives while another is being handled sets the exit code and ends an automatic
  // run, without a second undo or message.
  if (!running_ || handling_) {
    if (handling_) {
      ExitCode = 1;
      if (RunAutomatic && Terminate) Terminate();
      return;
    }
    try {
      std::rethrow_exception(error);
    } catch (const EAbort&) {
    } catch (const Exception& e) {
      ErrorBox(e.Message());
    } catch (const std::exception& e) {
      ErrorBox(e.what());
    }
    ExitCode = 1;
    return;
  }
  // These flags change before the ending starts, so an error reported by a handler or message box
  // in it takes the short way above.
  running_ = false;
  aborted_ = true;
  handling_ = true;
  ExitCode = 1;
  try {
    try {
      std::rethrow_exception(error);
    } catch (const EQIUserAbort&) {
      // A user abort brings no error message, only a box when something could not be removed;
      // substr(2) drops the two leading line breaks. The record goes even if an earlier run made
      // it, which FailedEnding() would leave.
      const std::vector<std::string> left = TakeBack();
      NotifyBadInstall();
      if (!left.empty()) ErrorBox(NotRemovedText(left).substr(2));
      Cleanup();
      RemoveRecord();
      if (RunAutomatic) Shutdown();
    } catch (const Exception& e) {
      FailedEnding(e.Message());
    } catch (const std::exception& e) {
      FailedEnding(e.what());
    }
  } catch (...) {
    // Reached when the ending itself fails; an automatic run must still come to a stop.
    if (RunAutomatic && Terminate) Terminate();
  }
  handling_ = false;
}

// --- The run ---

void TCustomInstall::RunPass(int order, const std::string& statusText) {
  // The text appears at the first container of exactly this order, so a pass without any shows
  // nothing. The loop runs over a copy of the list, which Process() may therefore extend.
  bool shown = false;
  std::vector<TInstallContainer*> all = AllInstallContainers().All();
  for (TInstallContainer* c : all) {
    if (c->Order() != order) continue;
    if (!shown && !Trim(statusText).empty()) {
      ShowStatus(TranslateMessage(statusText));
      shown = true;
    }
    c->Process();
  }
  if (shown) HideStatus();
}

void TCustomInstall::ReadArchiveInformation() {
  // Read once per engine. The flag is set only after success, so a failed attempt can be repeated.
  if (archiveInfoRead_) return;
  if (OnBeforeReadArchiveInfo) OnBeforeReadArchiveInfo(this);
  Broadcast(kInfoBeforeReadInfo, nullptr);
  ShowStatus(TranslateMessage("Reading file information..."));
  // Hides the status line on every way out, exceptions included. The destructor swallows errors
  // because a throw during unwinding would end the program.
  struct THide {
    TCustomInstall* e;
    ~THide() {
      try {
        e->HideStatus();
      } catch (...) {
      }
    }
  } hide{this};
  if (distributeType_ == dtTraditional || !HasLocalArchive()) {
    if (distributeType_ == dtTraditional) {
      SharedArchive().SetCompressedFile(FullArchivePath());
      SharedArchive().Count();
    }
  }
  if (distributeType_ != dtTraditional) {
    TCustomNetInstallLocation* loc = FindNetLocation();
    // The guard stands before the download, so the temporary file is deleted when that fails too.
    std::string tmp = TempFile(true);
    struct TDrop {
      std::string p;
      ~TDrop() { DeleteFileAt(p); }
    } drop{tmp};
    loc->Download("filelist.lst", tmp);
    std::vector<TFileListRecord> records;
    try {
      records = ReadFileList(tmp);
    } catch (const Exception&) {
      throw IEInstall("Cannot read the remote list of files: %s", tmp);
    }
    // Records are matched to components by name without regard to case; a record that fits none is
    // ignored.
    for (const auto& r : records)
      for (TCustomInstallFile* f : AllInstallFiles().All())
        if (SameText(f->Name(), r.Name)) {
          f->Size = static_cast<int32_t>(r.Size);
          f->FileDate = r.Date;
          f->FileVersion = r.Version;
          f->InformationRead = true;
        }
  }
  archiveInfoRead_ = true;
  if (OnAfterReadArchiveInfo) OnAfterReadArchiveInfo(this);
  Broadcast(kInfoAfterReadInfo, nullptr);
}

void TCustomInstall::Process() {
  try {
    // Nothing of an earlier run is taken back by this one.
    created_.clear();
    uninstallKey_.clear();
    uninstallBefore_.clear();
    parentKeysMissing_.clear();
    recordMadeByRun_ = false;
    noting_ = false;
    aborted_ = false;
    RunDate() = Now();
    DeferredSelfRegistrations().clear();
    unfinishedCount_ = 0;
    cleanupPending_ = false;
    running_ = true;
    // Stays -1 until an ending sets it: 0 after success, 1 after a failure or abort, 2 when a
    // restart is wanted.
    ExitCode = -1;
    if (useLoadingProgram_ && !HasArg(kArgSource))
      throw IEInstall(
          "The path of the loading program was not passed correctly. If you are running your install project in the "
          "IDE, then you need to add two command line parameters. In Run | Parameters | \"Run Parameters\", type in: "
          "-d \"-sBUILDPATH\" where BUILDPATH is the path into which you built the distributables. Example: -d "
          "\"-sC:\\My Build\".");
    // What the run makes from here on is taken back if it fails.
    // Without a product name the key would be the list of every product's.
    uninstallKey_ = Trim(Information.ProductName).empty() ? std::string() : UninstallKey(Information.ProductName);
    uninstallBefore_.clear();
    // Copied before the run changes anything; TakeBack() compares against this state and restores
    // it.
    if (!uninstallKey_.empty()) CopyKeyTree(uninstallKey_, uninstallBefore_);
    for (const std::string& key : {uninstallKey_, std::string(kBookkeepingKey)}) {
      // Each key above this one, from the top: "\A", "\A\B", ...
      for (size_t at = key.find('\\', 1); at != std::string::npos; at = key.find('\\', at + 1)) {
        const std::string parent = key.substr(0, at);
        if (!RegKeyExists(TRegRoot::LocalMachine, parent) &&
            std::find(parentKeysMissing_.begin(), parentKeysMissing_.end(), parent) == parentKeysMissing_.end())
          parentKeysMissing_.push_back(parent);
      }
    }
    // Has to be asked before the creating call below, after which a new record could not be told
    // from an old one.
    recordMadeByRun_ = FindOrCreateRecord(false).empty();
    noting_ = true;
    keyPath_ = FindOrCreateRecord(true);
    RunKeyPath() = keyPath_;
    // Clears entries of an earlier run. It also raises RecordMissing() when the call above
    // returned no key, so a run that cannot keep its record stops before installing.
    DeleteUnfinished();
    if (HasArg(kArgSelfExtract)) {
      // In a self-extractor files.1 lies inside the program file, so the shared archive is pointed
      // at that file and told where the archive begins.
      TSelfExtractorTrailer t = ReadTrailer(FullArchivePath());
      SharedArchive().SetCompressedFile(FullArchivePath());
      SharedArchive().Offset = t.Files1Start;
    }
    SharedArchive().Abort = false;
    ReadArchiveInformation();
    if (OnAfterInitialized) OnAfterInitialized(this);
    Broadcast(kInfoBeforeInstall, nullptr);
    try {
      if (!aborted_) {
        TFileContainer::Process();
        // Runs after the container's own Process(), which comes before all the passes. It loops
        // over a copy, so SelfRegister() may change the list.
        for (TCustomInstallFile* f : std::vector<TCustomInstallFile*>(DeferredSelfRegistrations())) f->SelfRegister();
        // The passes run in the order written here, not by number: 4000 follows 8000. A container
        // whose order is not in this list has to be handled elsewhere.
        RunPass(2750, "Installing ODBC drivers...");
        RunPass(2875, "Installing ODBC sources...");
        RunPass(3000, "Installing Borland Database Engine aliases...");
        RunPass(7000, "Installing shell links...");
        RunPass(8000, "Installing shell links...");
        RunPass(4000, "Installing INI files...");
        RunPass(8500, "Installing registry keys...");
        RunPass(8700, "");
      }
    } catch (...) {
      // The handler hears of the end of this stage after a failure as well, before the exception
      // goes on.
      if (OnAfterInstallObjects) OnAfterInstallObjects(this, SharedArchive().Abort);
      throw;
    }
    if (OnAfterInstallObjects) OnAfterInstallObjects(this, SharedArchive().Abort);
    // Turns the flag, which the handler above may also have set, into an exception, so an abort is
    // undone the same way as an error.
    if (SharedArchive().Abort) throw EQIUserAbort();
    if (unfinishedCount_ > 0 || Reboot) RegisterResumeCommand();
    // Kept because OnBeforeReboot may clear Reboot. The run still ends as one that waits for a
    // restart.
    const bool rebootWanted = Reboot;
    if (Reboot) {
      // Resume() reads this back, so that the second half speaks the same language.
      if (MainTranslator()) RegWriteInteger(4, keyPath_, "Language", MainTranslator()->TranslateIntoLanguage());
      Broadcast(kInfoBeforeReboot, nullptr);
      if (OnBeforeReboot) OnBeforeReboot(this, Reboot);
      if (Reboot) {
        // This system never restarts the computer: the files in use are put
        // in place at the next start of the program or of the installer.
        if (OnFailedReboot)
          OnFailedReboot(this);
        else
          InformationBox(
              TranslateMessage("Some files are in use. They will be replaced the next time the program or the setup starts."));
      }
    }
    if (rebootWanted) {
      // What was installed so far stays, and the record is not removed, since Resume() needs both.
      // None of the good-ending notifications are sent yet.
      noting_ = false;
      created_.clear();
      ExitCode = 2;
      running_ = false;
      Shutdown();
      return;
    }
    GoodEnding();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void TCustomInstall::FinishAfterReboot() { Resume(); }

// Finishes a run that ended waiting for a restart: it finds the record again, works through the
// unfinished list and closes with GoodEnding(). Without a record DeleteUnfinished() raises, and
// the resume ends as a failure. It does not turn noting_ on.
void TCustomInstall::Resume() {
  try {
    running_ = true;
    ExitCode = -1;
    keyPath_ = FindOrCreateRecord(false);
    RunKeyPath() = keyPath_;
    if (MainTranslator() && !keyPath_.empty())
      MainTranslator()->SetTranslateIntoLanguage(static_cast<TQiLanguage>(
          RegReadInteger(4, keyPath_, "Language", MainTranslator()->TranslateIntoLanguage())));
    std::vector<std::string> entries = ReadUnfinished();
    DeleteUnfinished();
    for (const std::string& entry : entries) {
      // Split at the last semicolon, because a name may contain one: "a;b;1" is the name "a;b" of
      // kind 1. An entry without any gives an empty kind and is refused below.
      size_t semi = entry.rfind(';');
      std::string name = entry.substr(0, semi);
      std::string kindText = semi == std::string::npos ? std::string() : entry.substr(semi + 1);
      int kind = 0;
      if (!TryStrToInt(kindText, kind)) throw IEInstall("There is an invalid entry for the unfinished install list %s", entry);
      if (kind == 1) {
        if (IsOurPrivateFile(name)) DeleteFileAt(name);
      } else if (kind == 0) {
        for (TInstallContainer* c : std::vector<TInstallContainer*>(AllInstallContainers().All()))
          if (SameText(c->Name(), name)) c->FinishAfterReboot();
      }
    }
    GoodEnding();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void TCustomInstall::Start() {
  // Works once; later calls do nothing. Without RunAutomatic it only marks the engine as started,
  // and Process() is left to the caller.
  if (started_) return;
  started_ = true;
  if (RunAutomatic) Process();
}

// --- Build ---

int TCustomInstall::BuildFromBuildInf() {
  try {
    // The file lies beside the installer program, which is itself the program to be packed. This
    // way of building also makes the self-extractor. Errors are shown here and give the return
    // value 1.
    const std::string inf = JoinInstallPath(ExtractFileDir(InstallerFile), "BUILD.INF");
    if (!FileExists(inf))
      throw IEInstall("Need to have a BUILD.INF file in this directory with the first line specifying the build directory");
    TStringList lines;
    lines.LoadFromFile(inf);
    if (lines.Count() < 1 || Trim(lines.Get(0)).empty())
      throw IEInstall("Must be 1 line in BUILD.INF. This line should specify the build directory");
    Build(InstallerFile, Trim(lines.Get(0)), true);
  } catch (const Exception& e) {
    ErrorBox(e.Message());
    return 1;
  }
  return 0;
}

void TCustomInstall::CompressSetup1(const std::string& buildDirectory, const std::string& sourceProgram) {
  if (Trim(sourceProgram).empty()) throw IEInstall("Cannot create setup file. Executable is blank");
  if (!FileExists(sourceProgram)) throw IEInstall("TInstall: Cannot find the executable file %s", sourceProgram);
  const std::string setup1 = JoinInstallPath(buildDirectory, "setup.1");
  // Members are stored by their name alone, so the loader finds them
  // whatever folder the build ran in.
  const std::string saved = GetCurrentDir();
  // Puts the current directory back on every way out, since the steps below change it for each
  // member.
  struct TBack {
    std::string d;
    ~TBack() { SetCurrentDir(d); }
  } back{saved};
  TQiCompress arc(nullptr);
  arc.SetCompressedFile(setup1);
  try {
    SetCurrentDir(ExtractFileDir(sourceProgram));
    arc.FilesToProcess().Clear();
    arc.FilesToProcess().Add(ExtractFileName(sourceProgram));
    arc.Add(false, -1);
    for (int i = 0; i < presetup_.Count(); ++i) {
      std::string p = NativePath(presetup_.Get(i));
      // A relative path is meant from the folder where the build began; the current directory has
      // already moved by now.
      if (!p.empty() && p[0] != '/') p = JoinInstallPath(saved, p);
      SetCurrentDir(ExtractFileDir(p));
      arc.FilesToProcess().Clear();
      arc.FilesToProcess().Add(ExtractFileName(p));
      arc.Add(true, -1);
    }
  } catch (const EpcDiskFull&) {
    throw IEInstall(
        "The disk that you have specified has been determined to be either too full or is corrupt while trying to "
        "copy the SETUP.1 archive file. You should probably clear all files off of the drive. Minimally, you should "
        "leave enough space on the drive for the SETUP.1 archive file.");
  }
}

namespace {

// The copy replaces a file of that name whole or not at all: a failure on
// the way leaves the earlier copy as it was.
void CopyWhole(const std::string& from, const std::string& to, const char* message) {
  // The message needs two %s, the source first and the target second.
  std::string bytes;
  if (ReadWholeFile(from, &bytes) != 0 || WriteFileReplacing(to, bytes) != 0) throw IEInstall(message, from, to);
}

}  // namespace

// Makes the parts in the order they depend on each other: setup.1, the loader, files.1, then for
// net distributions the file list and its checksums, which are added to setup.1. The
// self-extractor comes last because it appends setup.1 and files.1 in their finished state.
void TCustomInstall::Build(const std::string& sourceProgram, const std::string& buildDirectory, bool selfExtractor) {
  if (selfExtractor && !useLoadingProgram_)
    throw IEInstall("Cannot build a stand alone executable if the UseLoadingProgram property of the TInstall is set to False");
  const std::string dir = JoinInstallPath(buildDirectory, "");
  if (std::string reason; !ForceInstallDirectories(dir, nullptr, &reason))
    throw IEInstall("Cannot create the directory %s: %s", dir, reason);
  const std::string setupExe = JoinInstallPath(dir, "setup.exe");
  const std::string setup1 = JoinInstallPath(dir, "setup.1");
  const std::string files1 = JoinInstallPath(dir, "files.1");
  if (useLoadingProgram_) {
    CompressSetup1(dir, sourceProgram);
    // The loader is the installer program itself: started with a trailer
    // and no -e it unpacks setup.1 and runs what it finds there.
    CopyWhole(sourceProgram, setupExe, "Cannot copy the loading program from %s to %s");
    MakeProgramRunnable(setupExe);
  } else {
    CopyWhole(sourceProgram, JoinInstallPath(dir, ExtractFileName(sourceProgram)),
              "Cannot copy the installation application from %s to %s");
  }
  TCustomPathSpecifier* savedType = archiveFileType_;
  const std::string savedFile = archiveFile_;
  // The archive settings are only borrowed for the build; the destructor restores them after an
  // error as well.
  struct TRestore {
    TCustomInstall* e;
    TCustomPathSpecifier* type;
    std::string file;
    ~TRestore() {
      e->SetArchiveFileType(type);
      e->archiveFile_ = file;
    }
  } restore{this, savedType, savedFile};
  SetArchiveFileType(nullptr);
  archiveFile_ = files1;
  // Cleared so that the lists below describe this build and not an earlier one.
  for (TCustomInstallFile* f : AllInstallFiles().All()) {
    f->Compressed = false;
    f->CompressedInto.clear();
  }
  // With the old archive gone, the FileExists() at the end tells whether this build made one.
  DeleteFileAt(files1);
  const uint32_t options = distributeType_ == dtTraditional ? 46 : distributeType_ == dtWeb ? 54 : 38;
  Compress(options);
  if (distributeType_ != dtTraditional) {
    std::string listDir = JoinInstallPath(ExtractFileDir(files1), NetStagingFolder());
    ForceInstallDirectories(listDir);
    std::vector<TFileListRecord> records;
    std::vector<std::string> netFiles;
    for (TCustomInstallFile* f : AllInstallFiles().All()) {
      if (!f->Compressed) continue;
      records.push_back({static_cast<uint32_t>(f->Size), f->FileDate, f->Name(), f->FileVersion});
      // Several files can share an archive, which is then listed once. The build's own files.1 is
      // left out of the server files.
      if (!f->CompressedInto.empty() && f->CompressedInto != files1 &&
          std::find(netFiles.begin(), netFiles.end(), f->CompressedInto) == netFiles.end())
        netFiles.push_back(f->CompressedInto);
    }
    const std::string list = JoinInstallPath(listDir, "filelist.lst");
    WriteFileList(list, records);
    netFiles.insert(netFiles.begin(), list);
    // Only a build with the loading program has made a setup.1 to add the checksums to.
    if (useLoadingProgram_) AddNetSumsToSetup1(setup1, dir, netFiles);
  }
  // An empty name stands for no product archive; the trailer then holds 0 for it, which
  // TransferToFloppies() tests.
  if (selfExtractor) WriteSelfExtractor(setupExe, setup1, FileExists(files1) ? files1 : std::string());
}

