/*
 * Takes one file of an install from the build machine into an archive and out again onto the
 * target machine. Property setters store a value and pass it through ApplyRules, which derives
 * overwrite mode, counting and destination. CompressFile stores the source under its path and id;
 * ProcessChildren later decides whether to replace the target, picks an archive, extracts by that
 * same path and runs the after-install steps. The current state_ steers archive lookup and status
 * codes, so it is set before those are used. The file's own id table, the deferred registrations
 * and SharedArchive() are shared between all file objects.
 */
#include "installer/install_file.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "installer/install.h"
#include "installer/uninstall_data.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/os/file_times.h"
#include "platform/os/pending_renames.h"
#include "platform/os/private_folder.h"
#include "platform/os/user_dirs.h"
#include "platform/ui/prompts.h"

namespace {

std::array<bool, kIdTableSize>& IdsInUse() {
  static std::array<bool, kIdTableSize> ids{};
  return ids;
}
// Set by the first SetUniqueID call made during loading and not cleared again, so the id table is
// rebuilt at most once per process.
bool& IdTableCleared() {
  static bool cleared = false;
  return cleared;
}

std::string UpperExt(const std::string& name) { return UpperCase(ExtractFileExt(name)); }


// The archive keeps no file modes: a member that is a program (an ELF
// file or a script) is made runnable once it is in place.
void MakeProgramsRunnable(const std::string& path) {
  OSFile f;
  if (f.Open(path, FileOpenOptions{}) != 0) return;
  char head[4] = {};
  size_t got = 0;
  if (f.Read(head, sizeof head, &got) != 0) return;
  f.Close();
  // The number of bytes read is checked first, so an empty or very short file matches neither mark
  // and keeps its mode.
  if ((got == 4 && std::string(head, 4) == "\x7f" "ELF") || (got >= 2 && head[0] == '#' && head[1] == '!'))
    MakeProgramRunnable(path);
}

}  // namespace

// Holds plain pointers it does not own. AfterInstallSteps adds to it, and the destructor takes a
// file out again so that no dangling pointer stays behind.
std::vector<TCustomInstallFile*>& DeferredSelfRegistrations() {
  static std::vector<TCustomInstallFile*> list;
  return list;
}

// --- Construction ---

TCustomInstallFile::TCustomInstallFile(TComponent* owner) : TFileRelated(owner) {
  installTypes_ = kNewObjectInstallTypes;
  net_ = false;
  auto& ids = IdsInUse();
  // Takes the lowest free id: with 0, 1 and 3 in use, the new file gets 2. A stored id can replace
  // it later through SetUniqueID.
  for (int i = 0; i < kIdTableSize; ++i)
    if (!ids[static_cast<size_t>(i)]) {
      ids[static_cast<size_t>(i)] = true;
      uniqueId_ = i;
      break;
    }
  AllInstallFiles().Add(this);
}

TCustomInstallFile::TCustomInstallFile(TComponent* owner, const std::string& sourcePath)
    : TCustomInstallFile(owner) {
  std::string p = NativePath(sourcePath);
  // The folder goes in before the name, so that when SetFileName runs the rules, SourcePath() is
  // already complete and the version record is looked up at the full path.
  SetIncludeFromDir(ExtractFileDir(p));
  SetFileName(ExtractFileName(p));
}

TCustomInstallFile::TCustomInstallFile(TComponent* owner, TInstallContainer* holder, const std::string& sourcePath)
    : TCustomInstallFile(owner, sourcePath) {
  // The holder comes last because SetContainer compares SourcePath() with the files already in the
  // container, which needs both folder and name.
  SetContainer(holder);
}

TCustomInstallFile::~TCustomInstallFile() {
  if (uniqueId_ >= 0 && uniqueId_ < kIdTableSize) IdsInUse()[static_cast<size_t>(uniqueId_)] = false;
  AllInstallFiles().Remove(this);
  auto& d = DeferredSelfRegistrations();
  d.erase(std::remove(d.begin(), d.end(), this), d.end());
}

void TCustomInstallFile::SetUniqueID(int id) {
  auto& ids = IdsInUse();
  // The first id set during loading rebuilds the table from files that are not loading. This drops
  // the ids that constructors claimed for files still being loaded, whose stored ids are to take
  // their place.
  if (IsLoading() && !IdTableCleared()) {
    ids.fill(false);
    IdTableCleared() = true;
    for (auto* f : AllInstallFiles().All())
      if (f != this && !f->IsLoading() && f->uniqueId_ >= 0 && f->uniqueId_ < kIdTableSize)
        ids[static_cast<size_t>(f->uniqueId_)] = true;
  }
  // The old slot is released before the new one is marked, so setting the same id again leaves it
  // marked. An id outside the table is stored but not tracked.
  if (uniqueId_ >= 0 && uniqueId_ < kIdTableSize) ids[static_cast<size_t>(uniqueId_)] = false;
  uniqueId_ = id;
  if (id >= 0 && id < kIdTableSize) ids[static_cast<size_t>(id)] = true;
}

void TCustomInstallFile::Loaded() { TFileRelated::Loaded(); }

std::string TCustomInstallFile::SourcePath() const {
  if (includeFromDir_.empty()) return fileName_;
  return JoinInstallPath(includeFromDir_, fileName_);
}

std::string TCustomInstallFile::FullTargetPath() { return JoinInstallPath(FullDestDir(), destName_); }

// --- Property rules ---

void TCustomInstallFile::ApplyRules(bool nameChanged, bool holderChanged, bool destTypeChanged, bool typeChanged,
                                    bool activeXChanged) {
  // While loading, stored values are taken as they come. Otherwise the rules run as a chain in
  // which an earlier one may raise a flag for a later one. Naming a file a.ocx, for example, turns
  // activeX_ on, which makes the type iftSystemWideDLL, which turns on the DLL counter, sets
  // owVersionDate and moves the destination to the TqiSystem folder.
  if (IsLoading()) return;
  if (container_ && !dynamic_cast<TFileContainer*>(container_))
    throw IECustomInstallFile(
        "The following TInstallFile component %s requires the Container property to be a component descended from "
        "the TFileContainer component",
        Name());
  // Two files of one container may not share a source path, since the path is what selects a
  // file's member in the archive.
  if ((holderChanged || nameChanged) && container_) {
    for (auto* c : container_->Children()) {
      auto* f = dynamic_cast<TCustomInstallFile*>(c);
      if (f && f != this && SameText(f->SourcePath(), SourcePath()))
        throw IEfcDuplicateFile("There is already a file with the name :%s", SourcePath());
    }
  }
  if (nameChanged) {
    std::string ext = UpperExt(fileName_);
    // Assigned both ways: renaming a .hlp file to .txt switches help registration off again.
    RegisterAsHelp = ext == ".HLP" || ext == ".CNT";
    bool ax = ext == ".OCX" || HasOleSelfRegisterMark();
    // Only a step from off to on counts as a change, so renaming one .ocx to another keeps a file
    // type chosen in between.
    if (ax && !activeX_) activeXChanged = true;
    activeX_ = ax;
  }
  if (activeXChanged && activeX_) {
    fileType_ = iftSystemWideDLL;
    typeChanged = true;
  }
  std::string ext = UpperExt(fileName_);
  // Only these program extensions react to the folder type; a text file sent to the system folder
  // keeps its type and overwrite mode.
  if (destTypeChanged && (ext == ".DLL" || ext == ".OCX" || ext == ".BLL" || ext == ".EXE")) {
    if (dynamic_cast<TqiWindow*>(destDirType_) || dynamic_cast<TqiBDEDLL*>(destDirType_)) OverwriteMode = owVersionDate;
    if (dynamic_cast<TqiSystem*>(destDirType_)) {
      fileType_ = iftSystemWideDLL;
      typeChanged = true;
    }
  }
  if (typeChanged) {
    if (fileType_ == iftJustADLL || fileType_ == iftApplicationSpecificDLL) OverwriteMode = owVersionDate;
    if (fileType_ == iftVendorSharedDLL || fileType_ == iftSystemWideDLL) {
      UpdateDLLCounter = true;
      OverwriteMode = owVersionDate;
    }
    // Changes the destination fields directly instead of calling SetDestDirType. That setter runs
    // these rules again, and for a DLL in the TqiSystem folder each pass would raise typeChanged
    // and call the setter once more without end. The free notification therefore has to be moved
    // here by hand from the old specifier to the new one.
    auto use = [&](auto* spec, const char* dir) {
      if (destDirType_) destDirType_->RemoveFreeNotification(this);
      destDirType_ = spec;
      if (spec) spec->FreeNotification(this);
      destDir_ = dir;
    };
    // The lookup is evaluated before the lambda touches anything, so when it throws
    // IEPathSpecifier the old folder stays, while the counter flag and overwrite mode set above
    // remain in force.
    try {
      if (fileType_ == iftApplicationSpecificDLL) use(FindStandardSpecifier<TqiMainInstall>(), "\\System");
      if (fileType_ == iftVendorSharedDLL) use(FindStandardSpecifier<TqiCommonFiles>(), "\\System");
      if (fileType_ == iftSystemWideDLL) use(FindStandardSpecifier<TqiSystem>(), "");
    } catch (const IEPathSpecifier&) {
    }
  }
}

// All checks come before the base call, so a refused container leaves the file where it was. A
// null value skips them and detaches the file.
void TCustomInstallFile::SetContainer(TInstallContainer* value) {
  if (value == container_) return;
  if (value && !IsLoading() && !dynamic_cast<TFileContainer*>(value))
    throw IECustomInstallFile(
        "The following TInstallFile component %s requires the Container property to be a component descended from "
        "the TFileContainer component",
        Name());
  if (value && !IsLoading())
    for (auto* c : value->Children()) {
      auto* f = dynamic_cast<TCustomInstallFile*>(c);
      if (f && f != this && SameText(f->SourcePath(), SourcePath()))
        throw IEfcDuplicateFile("There is already a file with the name :%s", SourcePath());
    }
  TFileRelated::SetContainer(value);
}

void TCustomInstallFile::SetFileName(const std::string& value) {
  std::string old = fileName_;
  fileName_ = value;
  // A new source name also becomes the destination name, so a different DestName has to be set
  // after FileName. An empty name leaves the destination name alone.
  if (!value.empty()) destName_ = value;
  // The rules read fileName_ through SourcePath(), so the new value must be in place before they
  // run; if they refuse it, the old name is put back and the caller still gets the exception.
  try {
    ApplyRules(true, false, false, false, false);
  } catch (...) {
    fileName_ = old;
    throw;
  }
}

void TCustomInstallFile::SetIncludeFromDir(const std::string& value) {
  std::string old = includeFromDir_;
  includeFromDir_ = value;
  try {
    // Passed as a name change because the folder is part of the source path: the duplicate check
    // and the version record lookup both depend on it.
    ApplyRules(true, false, false, false, false);
  } catch (...) {
    includeFromDir_ = old;
    throw;
  }
}

void TCustomInstallFile::SetDestName(const std::string& value) {
  destName_ = value;
  ApplyRules(false, false, false, false, false);
}

void TCustomInstallFile::SetDestDir(const std::string& value) {
  TFileRelated::SetDestDir(value);
  ApplyRules(false, false, false, false, false);
}

void TCustomInstallFile::SetDestDirType(TCustomPathSpecifier* value) {
  TFileRelated::SetDestDirType(value);
  ApplyRules(false, false, true, false, false);
}

void TCustomInstallFile::SetFileType(TInstallFileType value) {
  fileType_ = value;
  ApplyRules(false, false, false, true, false);
}

void TCustomInstallFile::SetActiveX(bool value) {
  // Compared before the assignment, as the old value is gone afterwards. Switching on pulls in the
  // system-wide DLL settings; switching off leaves the file type, folder and counter as they are.
  bool changed = value && !activeX_;
  activeX_ = value;
  ApplyRules(false, false, false, false, changed);
}

// Works as a command rather than a plain setter: the value selects an operation, which runs to its
// end before the call returns, and the state is then ifsNone again.
void TCustomInstallFile::SetState(TInstallFileState value) {
  switch (value) {
    case ifsCompress: CompressFile(); break;
    case ifsInstall: Process(); break;
    case ifsCopying: CopyFile(); break;
    default: break;
  }
  state_ = ifsNone;
}

// --- Archive handlers ---

void TCustomInstallFile::ArchiveAborted() { throw EQIUserAbort(); }

void TCustomInstallFile::InstallStatus(TQiCompress*, const TlzhFileStats& stats) {
  TFileStatusParameter s;
  s.BytesProcessed = static_cast<int32_t>(stats.FileBytesDone);
  s.FilePercent = stats.FilePercent;
  s.FileName = fileName_;
  s.Stats = stats;
  s.ContainerBytes = static_cast<int32_t>(stats.TotalBytesDone);
  s.TotalPercent = stats.TotalPercent;
  if (OnStatus) OnStatus(this, stats.FilePercent, stats.TotalPercent);
  Broadcast(kInfoFileStatus, &s);
  TInstallParamList list;
  // The list points at locals of this call, so a receiver must copy what it wants to keep.
  list.Items = {this, &s};
  int code = state_ == ifsCompress ? kNotifyCompressStatus : state_ == ifsCopying ? kNotifyCopyStatus : kNotifyInstallStatus;
  if (container_) container_->ChildNotify(this, code, &list);
}

void TCustomInstallFile::InstallNewDisk(TQiCompress* archive, int disk, std::string& path) {
  // The tag serves as an "already handled" flag. It is cleared here, and a listener that sets it
  // to something else suppresses the built-in prompt below.
  SetTag(0);
  TDiskParameter d;
  d.Disk = disk;
  // The folder of the current archive is the default answer. Listeners receive a pointer to d and
  // can put another path there, which is handed back to the archive below.
  d.Path = ExcludeTrailingPathDelimiter(ExtractFileDir(FullArchivePath()));
  TInstallParamList list;
  list.Items = {this, &d};
  if (OnNewDisk) OnNewDisk(this, disk, d.Path);
  Broadcast(kInfoNewDisk, &list);
  if (container_) container_->ChildNotify(this, kNotifyNewDisk, &list);
  if (!OnNewDisk && Tag() == 0) {
    TModalResult r =
        MessageDlg(Format(TranslateFormat("Please insert disk #%d"), disk), mtInformation, mbOKCancel);
    // Declining the prompt does not throw; it sets the archive's Abort flag and leaves the stop to
    // the archive.
    if (r != mrOk) archive->Abort = true;
  }
  path = ExcludeTrailingPathDelimiter(d.Path);
  // Remembering the disk path is optional: if the lookup throws, the path is still returned to the
  // archive.
  try {
    FindStandardSpecifier<TqiMainArchiveFile>()->DiskPath = path;
  } catch (const Exception&) {
  }
}

// --- Install ---

bool TCustomInstallFile::UsesNetArchive() const {
  TCustomInstall* e = InstallEngine();
  // Without an engine the file counts as traditional. For dtWeb the net archive is used whatever
  // net_ says; for the remaining types net_ decides.
  if (!e || e->DistributeType() == dtTraditional) return false;
  return e->DistributeType() == dtWeb || net_;
}

std::string TCustomInstallFile::FullArchivePath() {
  // The answer depends on state_: only during an install with a net archive are local copies
  // considered, first the file's own, then the container's. In other states, or when neither copy
  // is there, the base path is returned.
  if (state_ == ifsInstall && UsesNetArchive()) {
    bool own = netLocation_ || OverwriteMode == owVersion || OverwriteMode == owDate || OverwriteMode == owVersionDate;
    if (own && !LocalArchive.empty() && FileExists(LocalArchive)) return LocalArchive;
    if (auto* fc = dynamic_cast<TFileContainer*>(container_); fc && fc->HasLocalArchive()) return fc->LocalArchive;
  }
  return TFileRelated::FullArchivePath();
}

void TCustomInstallFile::ReplaceInUse() {
  // The listeners run before anything is changed, so an EAbort from one of them leaves InUse false
  // and ProcessChildren simply keeps the existing target.
  if (OnReplacing) OnReplacing(this);
  Broadcast(kInfoReplacing, this);
  if (container_) container_->ChildNotify(this, kNotifyReplacing, this);
  ShouldInstall = true;
  const std::string target = FullTargetPath();
  // The target stays where it is: the archive writes the new file beside it
  // and renames it over the target only after every check passed.
  if (!FileExists(target) || !OsFileInUse(target)) return;
  InUse = true;
  const std::string dir = FullDestDir();
  std::string candidate;
  // The number replaces the extension: for app.exe the first try is app.1, then app.2 if that
  // exists, until a free name is found.
  for (int n = 1;; ++n) {
    candidate = ChangeFileExt(destName_, "." + std::to_string(n));
    if (!FileExists(JoinInstallPath(dir, candidate))) break;
  }
  // Only the extraction writes under the waiting name; DestName stays the
  // name the file has once the rename is done, so every link, menu entry,
  // registration and record made from it keeps working after that.
  waitingName_ = candidate;
  TemporaryName = JoinInstallPath(dir, candidate);
  TCustomInstall* e = InstallEngine();
  if (e) e->Reboot = true;
  // Zero means the pair was queued, and nothing more is needed for the rename.
  if (AddPendingRename(TemporaryName, target) == 0 || !e) return;
  // The pending renames cannot be written: a renames list of its own,
  // applied by the next start through RunOnce.
  const std::string folder = XdgConfigHome() + "/qninstall";
  // The parent is created first, because the configuration folder itself may not exist yet for
  // this user.
  CreateDirectoryAt(XdgConfigHome());
  CreateDirectoryAt(folder);
  std::string list;
  for (int n = 0;; ++n) {
    list = folder + "/renames" + std::to_string(n) + ".bat";
    if (!FileExists(list)) break;
  }
  // The list is written before it is registered, so a failed write does not leave a RunOnce entry
  // pointing to a file that was never completed.
  if (WriteRenamesList(list, {{TemporaryName, target}}) != 0 ||
      !RegisterRunOnce("PellamoreBatFile", "\"" + list + "\"", true))
    throw IECustomInstallFile("%s cannot register a routine in the register to move the files after the computer is reboot",
                              Name());
  e->AddUnfinished(list, 1);
}

// Runs for a replaced target and for a kept one alike, so a shared DLL that was already up to date
// still gets its count raised for this install.
void TCustomInstallFile::AfterInstallSteps() {
  TCustomInstall* e = InstallEngine();
  if (RegisterAsHelp)
    WriteInstalledString(e ? UninstallKey(e->Information.ProductName) : std::string(), "\\SOFTWARE\\Microsoft\\Windows\\Help", UpperCase(destName_),
                         ExcludeTrailingPathDelimiter(FullDestDir()));
  if (UpdateDLLCounter && !IncrementSharedCounter())
    throw IECustomInstallFile("Cannot update the DLL count for the following file :%s:", fileName_);
  // A file in use is not registered now, because its new content does not yet carry the target
  // name. It is noted by component name, and FinishAfterReboot does the registration.
  if (InUse && e) {
    e->AddUnfinished(Name(), 0);
  } else if (activeX_) {
    try {
      SelfRegister();
    } catch (const EAbort&) {
      // A user abort must get through, so it is caught ahead of the general handler. Other
      // failures are put off to the deferred list while the engine is running, and are passed to
      // the caller when it is not.
      throw;
    } catch (const Exception&) {
      if (!e || !e->Running()) throw;
      DeferredSelfRegistrations().push_back(this);
    }
  }
}

void TCustomInstallFile::ProcessChildren() {
  // Results of an earlier run are cleared first. WriteUninstallEntries takes an empty
  // WrittenTarget to mean "kept", so a stale value would list the wrong thing.
  InUse = false;
  TemporaryName.clear();
  waitingName_.clear();
  WrittenTarget.clear();
  WrittenContent.clear();
  try {
    if (container_) container_->ChildNotify(this, kNotifyAboutToInstall, this);
    if (OnBeforeInstall) OnBeforeInstall(this);
  } catch (const EAbort&) {
    // An EAbort at this point skips the file altogether: no after-install steps and no children,
    // unlike a target that is kept further down.
    if (container_) container_->ChildNotify(this, kNotifySkipped, this);
    return;
  }
  const std::string dir = FullDestDir();
  if (Trim(dir).empty())
    throw IECustomInstallFile(
        "Cannot compress,copy, or install the following file because it's destination directory is blank. File is :%s",
        Name());
  const std::string target = FullTargetPath();
  // Must be read before extraction, since it later tells whether the target is this run's own
  // creation.
  TargetExisted = FileExists(target);
  uint8_t verdict = DecideMemberAgainstFile(FileVersion, target, OverwriteMode, FileDate);
  // A comparison that could not be made counts as a reason to install, not to keep.
  bool install = verdict == kDecideFailed || verdict == kDecideReplace;
  if (install) {
    try {
      ReplaceInUse();
    } catch (const EAbort&) {
      install = false;
    }
  }
  if (install) {
    TCustomInstall* e = InstallEngine();
    std::unique_ptr<TQiCompress> own;
    // The shared archive object is used only for the engine's own archive. Any other archive gets
    // a private object, so the shared one is not pointed at a different file.
    TQiCompress* archive = &SharedArchive();
    if (UsesNetArchive()) {
      bool ownArchive = netLocation_ || OverwriteMode == owVersion || OverwriteMode == owDate || OverwriteMode == owVersionDate;
      state_ = ifsInstall;
      if (ownArchive && !HasLocalArchive())
        DownloadArchive();
      else if (auto* fc = dynamic_cast<TFileContainer*>(container_); fc && !fc->HasLocalArchive())
        fc->DownloadArchive();
      own = std::make_unique<TQiCompress>(nullptr);
      archive = own.get();
    } else if (!(e && SameText(FullArchivePath(), e->FullArchivePath()))) {
      own = std::make_unique<TQiCompress>(nullptr);
      archive = own.get();
    }
    state_ = ifsInstall;
    // Restores state on normal exit and on exceptions. It is declared after own and so destroyed
    // before it, which keeps the archive pointer valid here. The handlers are removed because they
    // capture this file, and an abort on a private archive is passed on to the shared one.
    struct TEnd {
      TCustomInstallFile* f;
      TQiCompress* a;
      ~TEnd() {
        a->OnNewDisk = nullptr;
        a->OnStatus = nullptr;
        a->OnAborted = nullptr;
        a->OnBeforeExtracting = nullptr;
        a->OnExtracted = nullptr;
        if (a != &SharedArchive() && a->Abort) SharedArchive().Abort = true;
        // An exception leaving a destructor could end the process, so a failing listener is turned
        // into an abort instead.
        try {
          f->Broadcast(kInfoOperationEnd, nullptr);
        } catch (...) {
          SharedArchive().Abort = true;
        }
        f->state_ = ifsNone;
      }
    } end{this, archive};
    // Only a folder this install made is ours: one that was there stays.
    std::vector<std::string> made;
    std::string refused;
    const bool dirReady = ForceInstallDirectories(dir, &made, &refused);
    // The folders are recorded before the result is checked. If a/b/c fails at c after a and b
    // were made, those two are still known as created by this install.
    if (e)
      for (const std::string& folder : made) {
        RecordInstalled(UninstallKey(e->Information.ProductName), TInstalledKind::Folder, folder);
        e->NoteCreated(TInstalledKind::Folder, folder);
      }
    if (!dirReady) throw IECustomInstallFile("Cannot create the directory %s: %s", dir, refused);
    // Asked for only now, because the answer changes once state_ is ifsInstall and a download has
    // produced a local copy.
    const std::string arcPath = FullArchivePath();
    if (Trim(arcPath).empty())
      throw IECustomInstallFile(
          "Cannot either compress or decompress the following file because it's archive file property is blank. File is :%s",
          fileName_);
    archive->SetCompressedFile(arcPath);
    archive->ExtractDirectory = dir;
    // The waiting name was chosen because no such file existed and the decision to replace has
    // already been taken, so the archive has nothing left to compare.
    archive->Overwrite = InUse ? owAlways : OverwriteMode;
    const std::string destName = InUse ? waitingName_ : destName_;
    archive->OnBeforeExtracting = [destName](TQiCompress* a, const TlzhFileStats&) { a->DestName = destName; };
    archive->OnAborted = [this](TQiCompress*) { ArchiveAborted(); };
    archive->OnNewDisk = [this](TQiCompress* a, int disk, std::string& path) { InstallNewDisk(a, disk, path); };
    archive->OnStatus = [this](TQiCompress* a, const TlzhFileStats& s) { InstallStatus(a, s); };
    // Noted as ours before it is in place: a run stopped right after the
    // file landed must not leave it to a rerun that keeps it as the user's.
    // A file that was not there is this run's to take back if it fails.
    const bool created = !TargetExisted && !InUse;
    archive->OnExtracted = [e, target, created](TQiCompress*, const std::string& part) {
      // The archive names the part with the platform's "\" before its name.
      std::string native = part;
      std::replace(native.begin(), native.end(), '\\', '/');
      if (!e) return;
      // The record is kept under the target's name but made from the extracted part, since the
      // target does not hold the new content yet.
      RecordInstalled(UninstallKey(e->Information.ProductName), TInstalledKind::File, target, native);
      if (created) e->NoteCreated(TInstalledKind::File, target);
    };
    // The shared archive object may still list the file processed before this one.
    archive->FilesToProcess().Clear();
    archive->FilesToProcess().Add(SourcePath());
    archive->Extract();
    // Uses the name actually written, so a program waiting as app.1 is already runnable when it is
    // renamed.
    MakeProgramsRunnable(JoinInstallPath(dir, destName));
    // Set before the after-install steps, so that a failure there does not hide the fact that the
    // file was written.
    WrittenTarget = target;
    WrittenContent = InUse ? TemporaryName : target;
    if (e) {
      // Recorded a second time because the content has left the part by now and is found at the
      // target or under the waiting name.
      RecordInstalled(UninstallKey(e->Information.ProductName), TInstalledKind::File, target, WrittenContent);
      if (created) e->NoteCreated(TInstalledKind::File, target);
    }
    AfterInstallSteps();
    if (OnAfterInstall) OnAfterInstall(this);
    if (container_) container_->ChildNotify(this, kNotifyInstalled, this);
    TInstallContainer::ProcessChildren();
  } else {
    // Nothing is extracted for a kept target, and WrittenTarget stays empty, but the after-install
    // steps, the events and the children follow as usual.
    if (container_) container_->ChildNotify(this, kNotifyKept, this);
    AfterInstallSteps();
    if (OnAfterInstall) OnAfterInstall(this);
    if (container_) container_->ChildNotify(this, kNotifyInstalled, this);
    TInstallContainer::ProcessChildren();
  }
}

void TCustomInstallFile::WriteUninstallEntries(const std::string& key) {
  if (activeX_) {
    AddUninstallActiveXLine(key, WrittenTarget.empty() ? FullTargetPath() : WrittenTarget, fileName_);
    return;
  }
  if (WrittenTarget.empty()) {
    AddUninstallFileLine(key, FullTargetPath());  // kept: listed only if an earlier run wrote it unchanged
    return;
  }
  // Both paths are passed because they differ for a file in use: the line names app.exe, while the
  // content to compare is still in app.1.
  AddUninstallFileLine(key, WrittenTarget, WrittenContent);
}

void TCustomInstallFile::FinishAfterReboot() {
  if (activeX_) SelfRegister();
}

// --- Self-registration, counters ---

void TCustomInstallFile::SelfRegister() {
  const std::string target = FullTargetPath();
  if (Trim(target).empty() || !FileExists(target))
    throw IECustomInstallFile(
        "Cannot compress,copy, or install the following file because it's destination directory is blank. File is :%s",
        Name());
  // An .EXE registers itself as a local server; everything else is treated as an in-process
  // library.
  if (UpperExt(fileName_) == ".EXE")
    RegisterLocalServer();
  else
    RegisterInProcessServer();
}

// This implementation always throws, as does RegisterLocalServer. Both are virtual, so a derived
// class can supply a working one; otherwise AfterInstallSteps decides whether the failure is
// deferred or reported.
void TCustomInstallFile::RegisterInProcessServer() {
  throw IECustomInstallFile(
      "Could not register the ActiveX component, %s, because self-registration is not available on this system. "
      "The file component is %s",
      FullTargetPath(), Name());
}

void TCustomInstallFile::RegisterLocalServer() {
  throw IECustomInstallFile(
      "Could not register the ActiveX component, %s, because self-registration is not available on this system. "
      "The file component is %s",
      FullTargetPath(), Name());
}

bool TCustomInstallFile::HasOleSelfRegisterMark() {
  TVersionRecord record;
  if (!ReadVersionRecord(SourcePath(), &record)) return false;
  // The presence of the entry is enough; its value is not looked at.
  for (const auto& s : record.strings)
    if (s.first == "OLESelfRegister") return true;
  return false;
}

bool TCustomInstallFile::IncrementSharedCounter() {
  const char* key = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
  TQiRegistry reg;
  reg.RootKey = TRegRoot::LocalMachine;
  if (!reg.OpenKey(key, true))
    throw IECustomInstallFile(
        "Could not open the key SharedDLLs key in the registry. File component %s. GetLastError return: %d", Name(), 0);
  const std::string target = FullTargetPath();
  const std::string shortName = ShortPath(target);
  // A count that already exists under the short path is continued there, so that one file does not
  // end up with two counters.
  const std::string name = reg.ValueExists(shortName) ? shortName : target;
  // A missing value counts as 0, so the first install writes 1 and an existing 3 becomes 4.
  reg.WriteInteger(name, (reg.ValueExists(name) ? reg.ReadInteger(name) : 0) + 1);
  // Ours to count down again: each install adds one.
  if (TCustomInstall* e = InstallEngine()) {
    RecordInstalled(UninstallKey(e->Information.ProductName), TInstalledKind::Counter, InstalledValuePath(key, name));
    e->NoteCreated(TInstalledKind::Counter, key, name);
  }
  return true;
}

// --- Build side ---

void TCustomInstallFile::CompressFile() {
  state_ = ifsCompress;
  // Runs on every way out, including the early return for an excluded file, so listeners get the
  // end signal even when nothing was compressed. Its own errors are swallowed, as a destructor
  // must not throw.
  struct TEnd {
    TCustomInstallFile* f;
    ~TEnd() {
      f->state_ = ifsNone;
      SharedArchive().OnStatus = nullptr;
      SharedArchive().OnAborted = nullptr;
      try {
        f->Broadcast(kInfoOperationEnd, nullptr);
      } catch (...) {
      }
    }
  } end{this};
  try {
    if (OnBeforeCompress) OnBeforeCompress(this);
    if (container_) container_->ChildNotify(this, kNotifyBeforeCompress, this);
    const std::string arc = FullArchivePath();
    if (Trim(arc).empty())
      throw IECustomInstallFile(
          "Cannot either compress or decompress the following file because it's archive file property is blank. File is :%s",
          fileName_);
    // Tested after the before-events, so a listener can still exclude the file at that point.
    if (!Include) return;
    ForceInstallDirectories(ExtractFileDir(arc));
    TQiCompress& a = SharedArchive();
    a.SetCompressedFile(arc);
    a.OnAborted = [this](TQiCompress*) { ArchiveAborted(); };
    a.OnStatus = [this](TQiCompress* q, const TlzhFileStats& s) { InstallStatus(q, s); };
    a.FilesToProcess().Clear();
    a.FilesToProcess().Add(SourcePath());
    // The id is handed over with the member, and ReadInfoFromArchive uses it to find the member
    // again.
    a.Add(AddToArchive == lzcOnlyAdd, uniqueId_);
    Compressed = true;
    CompressedInto = arc;
    if (OnAfterCompress) OnAfterCompress(this);
    // An EAbort from a listener ends only this file's step quietly; the caller sees no error.
    if (container_) container_->ChildNotify(this, kNotifyAfterCompress, this);
  } catch (const EAbort&) {
  }
}

void TCustomInstallFile::CopyFile() {
  state_ = ifsCopying;
  struct TEnd {
    TCustomInstallFile* f;
    ~TEnd() {
      f->state_ = ifsNone;
      SharedArchive().OnStatus = nullptr;
      try {
        f->Broadcast(kInfoOperationEnd, nullptr);
      } catch (...) {
      }
    }
  } end{this};
  try {
    if (OnBeforeCopy) OnBeforeCopy(this);
    if (container_) container_->ChildNotify(this, kNotifyBeforeCopy, this);
    if (!Include) return;
    const std::string dir = FullDestDir();
    if (Trim(dir).empty())
      throw IECustomInstallFile(
          "Cannot compress,copy, or install the following file because it's destination directory is blank. File is :%s",
          Name());
    ForceInstallDirectories(dir);
    TQiCompress& a = SharedArchive();
    // No archive file is involved here; the shared object only does the copying, and this setting
    // gives it the file's rule for an existing target.
    a.Overwrite = OverwriteMode;
    a.OnStatus = [this](TQiCompress* q, const TlzhFileStats& s) { InstallStatus(q, s); };
    a.CopyFile(SourcePath(), FullTargetPath());
    Compressed = true;
    if (OnAfterCopy) OnAfterCopy(this);
    if (container_) container_->ChildNotify(this, kNotifyAfterCopy, this);
  } catch (const EAbort&) {
  }
}

void TCustomInstallFile::ReadInfoFromSource() {
  const std::string src = SourcePath();
  int64_t size = 0;
  TDateTime date = 0;
  if (!FileExists(src) || GetFileSizeOf(src, &size) != 0 || GetFileDate(src, &date) != 0)
    throw IECustomInstallFile("Could not open or find the following file when trying to read the Size, Date, and Version :%s",
                              src);
  // Sizes are held in 32 bits, so a file of 3000000000 bytes is reported as 2147483647 rather than
  // as a negative number.
  Size = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
  FileDate = date;
  FileVersion = FileVersionOf(src).substr(0, 20);
}

void TCustomInstallFile::ReadInfoFromArchive() {
  TCustomInstall* e = InstallEngine();
  // While an install is running the details are read once. Outside a running install each call
  // reads again, since the archive may have been rebuilt.
  if (e && e->Running() && InformationRead) return;
  std::string path;
  const bool traditional = !e || e->DistributeType() == dtTraditional ||
                           (e->DistributeType() == dtTraditionalNet && !net_);
  if (traditional) {
    // Calls the base version directly, so the result does not depend on state_ or on local copies.
    path = TFileRelated::FullArchivePath();
  } else {
    bool own = netLocation_ || OverwriteMode == owVersion || OverwriteMode == owDate || OverwriteMode == owVersionDate;
    if (own && HasLocalArchive()) {
      path = LocalArchive;
    } else {
      auto* fc = dynamic_cast<TFileContainer*>(container_);
      if (!fc)
        throw IECustomInstallFile(
            "%s cannot perform ReadInfoFromArchive because either no container is assigned or the container is not "
            "TFileContainer",
            Name());
      // The net archive has not been fetched yet. InformationRead stays false, so a later call can
      // try again.
      if (!fc->HasLocalArchive()) return;
      path = fc->LocalArchive;
    }
  }
  if (path.empty() || !FileExists(path)) return;
  std::unique_ptr<TQiCompress> own;
  TQiCompress* a = &SharedArchive();
  if (!(e && SameText(path, e->FullArchivePath()))) {
    own = std::make_unique<TQiCompress>(nullptr);
    a = own.get();
  }
  a->SetCompressedFile(path);
  // Looked up by id, not by name. If the archive has no such member, the existing size, date and
  // version are left untouched.
  int index = a->IndexById(uniqueId_);
  if (index < 0) return;
  const TFileHeaderData& d = a->Headers().Items(index).Data;
  PackedSize = static_cast<int32_t>(d.CompressedSize);
  FileDate = d.FileDate;
  Size = static_cast<int32_t>(d.Size);
  FileVersion = d.Version.substr(0, 20);
  InformationRead = true;
}
