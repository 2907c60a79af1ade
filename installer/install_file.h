// One file of an install: where it comes from (a source folder on the build
// machine, a member of an install archive, a net location), where it goes,
// when an existing file may be replaced, and what follows the copy (help
// registration, shared-library counting, self-registration).
//
// A target in use (a running program, or a byte-range lock held by another
// process) is never overwritten: the new file lands beside it as NAME.1
// (.2 when that exists ...) and the pair goes into the pending renames
// (platform/os/pending_renames.h), applied at the next start; the engine's
// Reboot is set. The target itself is kept until the archive's checked
// rename replaces it, so a failed extraction never loses it.
#pragma once

#include <string>

#include "installer/install_container.h"
#include "installer/version.h"

enum TInstallFileType { iftNormal, iftJustADLL, iftApplicationSpecificDLL, iftVendorSharedDLL, iftSystemWideDLL };
enum TInstallFileState { ifsNone, ifsCompress, ifsInstall, ifsCopying };

class TCustomInstallFile : public TFileRelated {
 public:
  explicit TCustomInstallFile(TComponent* owner);
  // owner + full source path (IncludeFromDir and FileName from it), and the
  // same with a holder.
  TCustomInstallFile(TComponent* owner, const std::string& sourcePath);
  TCustomInstallFile(TComponent* owner, TInstallContainer* holder, const std::string& sourcePath);
  ~TCustomInstallFile() override;
  std::string ClassName() const override { return "TCustomInstallFile"; }
  int Order() const override { return kOrderFile; }
  bool ProcessedByParent() const override { return true; }

  const std::string& FileName() const { return fileName_; }
  const std::string& IncludeFromDir() const { return includeFromDir_; }
  const std::string& DestName() const { return destName_; }
  TInstallFileType FileType() const { return fileType_; }
  bool ActiveX() const { return activeX_; }
  TOverwriteType OverwriteMode = owAlways;
  bool RegisterAsHelp = false;
  bool UpdateDLLCounter = false;
  bool RunAfterInstall = false;
  TInstallFileNotifyEvent OnBeforeInstall, OnAfterInstall, OnBeforeCopy, OnAfterCopy, OnBeforeCompress,
      OnAfterCompress, OnReplacing;
  TInstallFileStatusEvent OnStatus;
  TInstallFileNewDiskEvent OnNewDisk;

  // The stored identifier of the file's archive member (0..1999 tracked).
  int UniqueID() const { return uniqueId_; }
  void SetUniqueID(int id);

  TInstallFileState State() const { return state_; }
  int32_t Size = 0;
  int32_t PackedSize = 0;
  TDateTime FileDate = 0;
  std::string FileVersion;
  bool TargetExisted = false;
  bool InUse = false;
  bool ShouldInstall = false;
  bool Compressed = false;     // marked by the build
  std::string CompressedInto;  // the archive the build wrote it to
  std::string TemporaryName;   // the NAME.n a file in use was written to
  // Where this run wrote the file: the target, and where its bytes are now
  // (the NAME.n of a target in use); empty when the run kept the target.
  std::string WrittenTarget, WrittenContent;

  // Operations, in slot order after those of TFileRelated.
  virtual void ArchiveAborted();                              // raises EQIUserAbort
  virtual void RegisterInProcessServer();
  virtual void RegisterLocalServer();
  virtual void ReplaceInUse();
  virtual void SetActiveX(bool value);
  virtual void SetDestName(const std::string& value);
  virtual void SetFileName(const std::string& value);
  virtual void SetFileType(TInstallFileType value);
  virtual void SetIncludeFromDir(const std::string& value);
  virtual void SetState(TInstallFileState value);
  virtual void CompressFile();
  virtual void CopyFile();
  virtual void ReadInfoFromArchive();
  virtual void ReadInfoFromSource();
  virtual bool HasOleSelfRegisterMark();
  virtual bool IncrementSharedCounter();

  void ProcessChildren() override;  // install this file
  // The file's uninstall line: listed only while the uninstall data records
  // it as written by us and unchanged (uninstall_data.h).
  void WriteUninstallEntries(const std::string& key) override;
  void FinishAfterReboot() override;
  void SetContainer(TInstallContainer* value) override;
  void SetDestDir(const std::string& value) override;
  void SetDestDirType(TCustomPathSpecifier* value) override;
  std::string FullArchivePath() override;

  // Self-registration (the engine retries deferred ones).
  void SelfRegister();
  std::string FullTargetPath();
  std::string SourcePath() const;

 protected:
  void Loaded() override;
  // The after-install steps: help registration, counter, in-use item,
  // self-registration.
  void AfterInstallSteps();
  void InstallStatus(TQiCompress* archive, const TlzhFileStats& stats);
  void InstallNewDisk(TQiCompress* archive, int disk, std::string& path);
  // The rule set every property change outside loading passes through.
  void ApplyRules(bool nameChanged, bool holderChanged, bool destTypeChanged, bool typeChanged,
                  bool activeXChanged);
  bool UsesNetArchive() const;

  std::string fileName_, includeFromDir_, destName_;
  std::string waitingName_;  // the NAME.n of TemporaryName, as extracted
  TInstallFileType fileType_ = iftNormal;
  bool activeX_ = false;
  int uniqueId_ = 0;
  TInstallFileState state_ = ifsNone;
};

class TInstallFile : public TCustomInstallFile {
 public:
  using TCustomInstallFile::TCustomInstallFile;
  std::string ClassName() const override { return "TInstallFile"; }
};

// The deferred self-registrations of the run.
std::vector<TCustomInstallFile*>& DeferredSelfRegistrations();
