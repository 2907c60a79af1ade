// The install engine: reads its command line, looks up its bookkeeping
// record in the store, and either builds the distribution (-b), copies it to
// floppies (-f), finishes after a reboot (-r) or runs an install: the
// before-install pages, the container tree, the order-number passes
// (shell link groups 7000, links 8000), then the reboot, good or bad ending.
//
// Bookkeeping record (store, HKEY_LOCAL_MACHINE):
//   \SOFTWARE\Pellamore\Install\Install<n>   one per installer file, found by
//       "Path" (string), "CreationDate" (string: the file date as a decimal
//       day count), "Size" (integer), "LastRunDate", "SelfExtract",
//       "Language" (integer), subkey "Unfinished" (name = item, data = kind:
//       0 a component to finish, 1 a renames list to delete), and per
//       downloaded component a subkey with "LocalFile".
// Exit status of the program: 0 good ending, 1 bad ending or error, 2 closed
// for a reboot (the resume command is in RunOnce).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "installer/install_container.h"
#include "installer/translator.h"
#include "installer/uninstall_data.h"
#include "platform/os/registry_store.h"

enum TDistributeType { dtTraditional, dtWeb, dtTraditionalNet };

class TBuildInfo : public TPersistent {
 public:
  std::string ClassName() const override { return "TBuildInfo"; }
  void Assign(TPersistent* source) override;
  bool AddUninstallOnCreate = true;
  std::string AppName, AppURL;
  std::string BuildDirectory = "c:\\build";
  std::string CredentialsFile;
  std::string OCXName = "qnsetup";
  std::string PrivateKeyFile;
  bool SignCode = false;
  std::string URLPath;
};

// Command-line letters and their bits.
enum : int { kArgBuild, kArgFloppies, kArgDebug, kArgSelfExtract, kArgResume, kArgSource, kArgCleanup };

using TBoolVarEvent = std::function<void(TComponent* sender, bool& value)>;
using TRunFileEvent = std::function<void(TComponent* sender, TCustomInstallFile* file, bool& run)>;
using TPlainEvent = std::function<void(TComponent* sender)>;

class TCustomInstall : public TFileContainer {
 public:
  // Raises IEInstall for a second engine or an owner that is no form.
  explicit TCustomInstall(TComponent* owner);
  ~TCustomInstall() override;
  std::string ClassName() const override { return "TCustomInstall"; }
  bool CreatesOwnSpecifier() const override { return false; }
  TInstallContainer* Holder() const override { return nullptr; }

  // Properties.
  bool AutoMaximizeWindow() const { return autoMaximize_; }
  TBuildInfo BuildInfo;
  std::string DialogThemeBitmap = "INSTALLTHEME1";
  TDistributeType DistributeType() const { return distributeType_; }
  bool HideMainForm() const { return hideMainForm_; }
  TInstallInformation Information;
  TInstallTypes OfferedInstallTypes() const { return offeredTypes_; }
  void SetOfferedInstallTypes(TInstallTypes t) { offeredTypes_ = t ? t : InstallTypeBit(itFull); }
  TCustomNetInstallLocation* EngineNetLocation() const { return netLocation_; }
  TStringList& PresetupFiles() { return presetup_; }
  bool Reboot = false;
  bool RunAutomatic = true;
  bool UseLoadingProgram() const { return useLoadingProgram_; }

  // Events.
  TPlainEvent OnAfterInitialized, OnBeforeReadArchiveInfo, OnAfterReadArchiveInfo;
  TBoolVarEvent OnBeforeReboot;
  TPlainEvent OnFailedReboot;
  TPlainEvent OnBeforeNotifyGoodInstall, OnAfterNotifyGoodInstall, OnBeforeNotifyBadInstall,
      OnAfterNotifyBadInstall;
  TBoolVarEvent OnBeforeCleanup, OnBeforeShutdown, OnUserAbort;
  TRunFileEvent OnBeforeRunFile;

  // The command line (arguments without the program); set before loading.
  std::vector<std::string> Arguments;
  // The installer's own file (the program file unless a test sets it).
  std::string InstallerFile;
  // Process-level hooks, so the program and tests decide what "terminate"
  // and "start a file" mean.
  std::function<void()> Terminate;
  std::function<void(const std::vector<std::string>& argv)> StartProgram;

  bool HasArg(int letter) const { return (flags_ >> letter) & 1u; }
  const std::string& Arg(int letter) const { return args_[static_cast<size_t>(letter)]; }
  const std::string& SourceDir() const { return sourceDir_; }
  bool Running() const { return running_; }
  bool Aborted() const { return aborted_; }
  bool Started() const { return started_; }
  // 0 good, 1 bad or error, 2 closed for a reboot; -1 while undecided.
  int ExitCode = -1;
  std::string KeyPath() const { return keyPath_; }

  // Operations, in slot order after those of TFileContainer.
  virtual void RemoveRecord();
  virtual void NotifyBadInstall();
  virtual void NotifyGoodInstall();
  virtual std::string FindOrCreateRecord(bool create);
  virtual void RunPass(int order, const std::string& statusText);
  virtual void ParseCommandLine();
  virtual void RunAfterInstallFiles();
  virtual void SetAutoMaximizeWindow(bool value);
  virtual void SetBuildInfo(TBuildInfo* value) { BuildInfo.Assign(value); }
  virtual void SetDialogThemeBitmap(const std::string& value) { DialogThemeBitmap = value; }
  virtual void SetDistributeType(TDistributeType value);
  virtual void SetHideMainForm(bool value);
  virtual void SetPresetupFiles(const TStrings& value);
  virtual void SetUseLoadingProgram(bool value);
  virtual void RegisterResumeCommand();
  virtual void HandleException(std::exception_ptr error);
  virtual void Build(const std::string& sourceProgram, const std::string& buildDirectory, bool selfExtractor);
  virtual void Cleanup();
  virtual void CompressSetup1(const std::string& buildDirectory, const std::string& sourceProgram);
  virtual std::vector<std::string> ReadUnfinished();
  virtual bool AskUserAbort();
  virtual void DeleteUnfinished();
  virtual void AddUnfinished(const std::string& name, int kind);

  // Something the running install made where nothing was (a file, desktop
  // entry, folder or store value), or a shared counter it raised. A run that
  // fails or is stopped takes these back, newest first; what was there
  // before the run is never touched.
  // A store value is noted by its key under HKEY_LOCAL_MACHINE and its
  // name; a counter likewise.
  void NoteCreated(TInstalledKind kind, const std::string& path, const std::string& name = {});

  void SetNetLocation(TCustomNetInstallLocation* value) override;
  void Process() override;  // the install run
  void FinishAfterReboot() override;  // resume

  // What the program does once the form has loaded the engine: the branch
  // of step 7 (build, floppies, resume) runs here; an install run waits for
  // Start (the form's first activation, or the host).
  void Start();
  // -b from BUILD.INF in the installer's own folder.
  int BuildFromBuildInf();
  void SetNetLocationForTest(TCustomNetInstallLocation* value) { netLocation_ = value; }
  int UnfinishedCount() const { return unfinishedCount_; }
  bool ArchiveInfoRead() const { return archiveInfoRead_; }

 protected:
  void Loaded() override;
  void ReadArchiveInformation();
  void GoodEnding();
  // The ending of a run stopped by an error: the bad-install notices, the
  // message, the loader folder's clean-up, the shutdown.
  void FailedEnding(const std::string& message);
  void Shutdown();
  void Resume();
  // Takes back what this run noted made, and returns the product's uninstall
  // record and this run's bookkeeping record to what they were before it.
  // Answers the paths it could not remove (a file changed since it was
  // written is not removed, and is among them).
  std::vector<std::string> TakeBack();
  // TakeBack's list as a paragraph to add to the ending's message ("" when
  // empty).
  static std::string NotRemovedText(const std::vector<std::string>& paths);
  std::string LoaderPath() const;

  bool autoMaximize_ = true;
  TDistributeType distributeType_ = dtTraditional;
  bool hideMainForm_ = false;
  TInstallTypes offeredTypes_ = InstallTypeBit(itFull);
  TCustomNetInstallLocation* netLocation_ = nullptr;
  TStringList presetup_;
  bool useLoadingProgram_ = true;

  std::string args_[7];
  uint32_t flags_ = 0;
  std::string sourceDir_;
  bool started_ = false, running_ = false, aborted_ = false;
  int unfinishedCount_ = 0;
  std::string cleanupFolder_;
  bool cleanupPending_ = false;
  std::string keyPath_;
  // Why the last FindOrCreateRecord could not make or update the record:
  // the store's file and the system's reason; empty when it could.
  std::string recordRefusal_;
  // The error for a run that needs the record and has none: the store's
  // reason where it refused the record, else that none is there.
  IEInstall RecordMissing() const;
  bool archiveInfoRead_ = false;
  bool handling_ = false;
  // What this run made (NoteCreated), in the order it was made; a store
  // value's path is its key, and Name its name.
  struct TMade {
    TInstalledKind Kind;
    std::string Path;
    std::string Name;
  };
  std::vector<TMade> created_;
  bool noting_ = false;  // an install run is under way: NoteCreated keeps what it is told
  // The product's uninstall record as it was when the run started: each key
  // of the tree (parents first) with its values; empty when there was none.
  struct TKeyCopy {
    std::string Path;
    std::vector<std::pair<std::string, TRegValue>> Values;
    bool operator==(const TKeyCopy&) const = default;
  };
  std::vector<TKeyCopy> uninstallBefore_;
  std::string uninstallKey_;  // empty: the run keeps no copy (no product name)
  bool recordMadeByRun_ = false;  // the bookkeeping record was made by this run
  // The keys above the uninstall and bookkeeping records that were not there
  // when the run started, parents first: taken away again while empty.
  std::vector<std::string> parentKeysMissing_;
};

class TInstall : public TCustomInstall {
 public:
  using TCustomInstall::TCustomInstall;
  std::string ClassName() const override { return "TInstall"; }
};

// The store key of the bookkeeping records.
constexpr const char* kBookkeepingKey = "\\SOFTWARE\\Pellamore\\Install";
constexpr const char* kUninstallKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
