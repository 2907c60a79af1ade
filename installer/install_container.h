// Install containers: every component that takes part in an install names
// its holder through Container, and the holders form a tree rooted in the
// engine (groups hold directories and groups, directories hold files, the
// engine holds dialogs, managers and shell links). A container's children
// stand in ascending install order (a later child of the same order stands
// before earlier ones); processing walks that order.
//
// Two directions of talk: Broadcast(code, param) reaches the direct
// children of order >= 2000 (files, links, dialogs, managers) through
// InformationHandler; ChildNotify(from, code, param) climbs from a file to
// its holder and on to the engine, each file container rewriting the
// status figures with its own totals. Parameter objects belong to the
// sender, which frees them after the call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "installer/net_location.h"
#include "installer/path_specifier.h"
#include "installer/qi_compress.h"
#include "installer/qi_routines.h"
#include "platform/core/classes.h"
#include "platform/core/types.h"

// Install order numbers.
enum : int {
  kOrderGroup = 500,
  kOrderFileContainer = 1000,
  kOrderFile = 2000,
  kOrderShellLinkGroup = 7000,
  kOrderShellLink = 8000,
  kOrderDialog = 9000,
  kOrderBroadcastFloor = 2000,
};

// Notifications from a child to its holder.
enum : int {
  kNotifyInstalled = 1001, kNotifyAboutToInstall = 1002, kNotifyReplacing = 1003,
  kNotifyBeforeCompress = 1004, kNotifyAfterCompress = 1005, kNotifyBeforeCopy = 1006,
  kNotifyAfterCopy = 1007, kNotifyInstallStatus = 1008, kNotifyCompressStatus = 1009,
  kNotifyCopyStatus = 1010, kNotifyNewDisk = 1011, kNotifyOperationStarts = 1012,
  kNotifyOperationEnds = 1013, kNotifyDownload = 1014, kNotifySkipped = 1015, kNotifyKept = 1016,
};

// Information codes of the broadcast.
enum : int {
  kInfoProcessing = -999, kInfoFileStatus = -998, kInfoReplacing = -997, kInfoOperationEnd = -996,
  kInfoGoodEnding = -995, kInfoBadEnding = -994, kInfoNewDisk = -993, kInfoInstallStarts = -992,
  kInfoLinkGroupStarts = -991, kInfoBeforeProcess = -990, kInfoAfterProcess = -989,
  kInfoDownloadStatus = -988, kInfoBeforeReboot = -987, kInfoBeforeReadInfo = -984,
  kInfoAfterReadInfo = -983, kInfoBeforeInstall = -980, kInfoAfterGoodInstall = -979,
  kInfoAfterBadInstall = -978, kInfoShowStatus = -974, kInfoHideStatus = -973,
  kInfoShellLinkReprocess = -970, kInfoShellLinkGroupReprocess = -969,
};

enum TInstallType : uint8_t { itFull, itDefault, itCompact, itCustom };
// A set of install types, one bit each.
using TInstallTypes = uint8_t;
constexpr TInstallTypes InstallTypeBit(TInstallType t) { return static_cast<TInstallTypes>(1u << t); }
constexpr TInstallTypes kAllInstallTypes = 0x0F;
constexpr TInstallTypes kNewObjectInstallTypes = 0x07;

// --- Parameter objects ---

class TMessageParameter : public TObject {
 public:
  explicit TMessageParameter(std::string text) : Text(std::move(text)) {}
  std::string ClassName() const override { return "TMessageParameter"; }
  std::string Text;
};

class TFileStatusParameter : public TObject {
 public:
  std::string ClassName() const override { return "TFileStatusParameter"; }
  int32_t BytesProcessed = 0;   // of the current file
  int32_t FilePercent = 0;
  std::string FileName;
  TlzhFileStats Stats;          // the archive's status record
  int32_t ContainerBytes = 0;   // done in the container, current file included
  int32_t TotalPercent = 0;     // of the container
};

class TDiskParameter : public TObject {
 public:
  std::string ClassName() const override { return "TDiskParameter"; }
  int32_t Disk = 0;
  std::string Path;
};

class TDownloadStatusParameter : public TObject {
 public:
  std::string ClassName() const override { return "TDownloadStatusParameter"; }
  int32_t ChunkBytes = 0;
  std::string FileName;
  int32_t FileSize = 0;
  int32_t Received = 0;
  int32_t Percent = 0;
};

// The "list" parameter: (file, TFileStatusParameter) or (file, TDiskParameter).
class TInstallParamList : public TObject {
 public:
  std::string ClassName() const override { return "TList"; }
  std::vector<TObject*> Items;
};

class TInstallContainer;
class TCustomInstallFile;
using TInstallContainerNotifyEvent = std::function<void(TInstallContainer* container)>;

// --- TInstallContainer ---

class TInstallContainer : public TComponent {
 public:
  explicit TInstallContainer(TComponent* owner);
  ~TInstallContainer() override;
  std::string ClassName() const override { return "TInstallContainer"; }

  bool Include = true;
  TInstallTypes InstallTypes() const { return installTypes_; }
  void SetInstallTypes(TInstallTypes types) { installTypes_ = types ? types : InstallTypeBit(itFull); }
  const std::string& DestDir() const { return destDir_; }
  TCustomPathSpecifier* DestDirType() const { return destDirType_; }
  bool Uninstall = true;
  TInstallContainerNotifyEvent OnBeforeProcess, OnAfterProcess;
  int OrderValue = -1;  // published only by the uninstaller file; no behaviour

  int ChildCount() const { return static_cast<int>(children_.size()); }
  // Raises IEInstallContainer "Tried to reference a helper component ...".
  TInstallContainer* Child(int index) const;
  const std::vector<TInstallContainer*>& Children() const { return children_; }
  TInstallType CurrentInstallType = itFull;
  // Sets the current install type on this container and everything under it.
  void SetCurrentInstallTypeTree(TInstallType type);
  bool Processed = false;
  virtual bool ProcessedByParent() const { return false; }

  // Operations, in slot order.
  virtual int FileContainerCount() const;                                        // 1
  virtual TFileContainer* FileContainers(int index) const;                       // 2
  virtual void SetDestDir(const std::string& value);                             // 3
  virtual void SetDestDirType(TCustomPathSpecifier* value);                      // 4
  virtual void ForgetContainer(TInstallContainer* container);                    // 5
  virtual void ShowStatus(const std::string& text);                              // 6
  virtual void ChildNotify(TInstallContainer* from, int code, TObject* param);   // 7
  virtual void InformationHandler(TInstallContainer* sender, int code, TObject* param);  // 8
  virtual std::string FullDestDir();                                             // 9
  virtual int Order() const;                                                     // 10
  virtual void AddChild(TInstallContainer* child);                               // 11
  virtual void Process();                                                        // 12
  virtual void ProcessChildren();                                                // 13
  virtual bool IsIncluded() const;                                               // 14
  virtual void FinishAfterReboot() {}                                            // 15
  virtual void LanguageChanged() {}                                              // 16
  virtual void RemoveChild(TInstallContainer* child);                            // 17
  virtual void WriteUninstallEntries(const std::string& key) { (void)key; }     // 18

  void HideStatus();
  void Broadcast(int code, TObject* param);
  template <typename T>
  void FreeChildrenOf() {
    std::vector<TInstallContainer*> doomed;
    for (auto* c : children_)
      if (dynamic_cast<T*>(c)) doomed.push_back(c);
    for (auto* c : doomed) delete c;
  }
  template <typename T>
  int CountOf() const {
    int n = 0;
    for (auto* c : children_)
      if (dynamic_cast<T*>(c)) ++n;
    return n;
  }
  template <typename T>
  T* ChildOf(int index) const {
    int n = 0;
    for (auto* c : children_)
      if (auto* t = dynamic_cast<T*>(c)) {
        if (n++ == index) return t;
      }
    throw IEInstallContainer(
        "Bad call to the Comp procedure which returns a TInstallObject for a TInstallContainer component. The "
        "parameters are probably reversed. Index: %d, ComponentType: %d",
        index, 0);
  }

  // The holder chain: for objects their Container, nullptr at the root.
  virtual TInstallContainer* Holder() const { return nullptr; }

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  std::string destDir_;
  TCustomPathSpecifier* destDirType_ = nullptr;
  TInstallTypes installTypes_ = kAllInstallTypes;
  std::vector<TInstallContainer*> children_;
};

class TInstallObject : public TInstallContainer {
 public:
  explicit TInstallObject(TComponent* owner);
  ~TInstallObject() override;
  std::string ClassName() const override { return "TInstallObject"; }
  TInstallContainer* Container() const { return container_; }
  TInstallContainer* Holder() const override { return container_; }
  virtual void SetContainer(TInstallContainer* value);  // 19
  void ForgetContainer(TInstallContainer* container) override;
  void Process() override;

 protected:
  TInstallContainer* container_ = nullptr;
};

using TDataReceivedEvent = std::function<void(TInstallContainer* sender, const std::string& fileName,
                                              int32_t bytes, int32_t totalBytes, int32_t fileSize,
                                              const char* buffer)>;

class TFileRelated : public TInstallObject {
 public:
  explicit TFileRelated(TComponent* owner);
  std::string ClassName() const override { return "TFileRelated"; }

  const std::string& ArchiveFile() const { return archiveFile_; }
  TCustomPathSpecifier* ArchiveFileType() const { return archiveFileType_; }
  TlzhCommand AddToArchive = lzcOverwrite;
  bool Net() const { return net_; }
  TCustomNetInstallLocation* NetLocation() const { return netLocation_; }
  TDataReceivedEvent OnDataReceived;
  std::string LocalArchive;  // the downloaded or otherwise local copy
  bool InformationRead = false;

  void SetContainer(TInstallContainer* value) override;
  virtual void DownloadProgress(const std::string& fileName, int32_t bytes, int32_t totalBytes,
                                int32_t fileSize, const char* buffer);  // 20
  virtual void DownloadArchive();                                       // 21
  virtual bool HasLocalArchive();                                       // 22
  virtual void RecordLocalArchive(const std::string& path);             // 23
  virtual void SetArchiveFile(const std::string& value);                // 24
  virtual void SetArchiveFileType(TCustomPathSpecifier* value);         // 25
  virtual void SetNet(bool value);                                      // 26
  virtual void SetNetLocation(TCustomNetInstallLocation* value);        // 27
  virtual std::string FullArchivePath();                                // 28

  // The location a download of this object uses (own, holder's, engine's);
  // raises IEFileRelated when none exists.
  TCustomNetInstallLocation* FindNetLocation();
  // The net staging folder of the build ("host\dir").
  std::string NetStagingFolder();

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  std::string archiveFile_;
  TCustomPathSpecifier* archiveFileType_ = nullptr;
  bool net_ = false;
  TCustomNetInstallLocation* netLocation_ = nullptr;
};

using TInstallFileNotifyEvent = std::function<void(TCustomInstallFile* file)>;
using TInstallFileStatusEvent = std::function<void(TCustomInstallFile* file, int filePercent, int totalPercent)>;
using TInstallFileNewDiskEvent = std::function<void(TCustomInstallFile* file, int newDisk, std::string& path)>;
using TAfterInstallObjectsEvent = std::function<void(TInstallContainer* container, bool wasAborted)>;

// Option bits of the compress pass.
enum : uint32_t {
  coAddOnly = 1, coArchivesFromSources = 2, coUnused = 4, coForceNetFilesLocal = 8, coForceFilesNet = 16,
  coIncludeEverything = 32,
};

class TFileContainer : public TFileRelated {
 public:
  explicit TFileContainer(TComponent* owner);
  ~TFileContainer() override;
  std::string ClassName() const override { return "TFileContainer"; }
  int Order() const override { return kOrderFileContainer; }
  bool ProcessedByParent() const override { return true; }

  std::string Description;
  TInstallFileStatusEvent OnStatus;
  TInstallFileNewDiskEvent OnNewDisk;
  TInstallFileNotifyEvent OnReplacing;
  TInstallContainerNotifyEvent OnBeforeInstallObjects;
  TAfterInstallObjectsEvent OnAfterInstallObjects;

  // 0 idle, 1 compressing, 2 installing, 3 copying.
  int OperationState = 0;
  int64_t TotalSize = 0;
  int64_t BytesDone = 0;
  TqiFileContainer* OwnSpecifier() const { return ownSpecifier_; }
  // A stored specifier replaces the one the container made (freed).
  void SetOwnSpecifier(TqiFileContainer* specifier);

  void ChildNotify(TInstallContainer* from, int code, TObject* param) override;
  void ProcessChildren() override;
  int FileContainerCount() const override;
  TFileContainer* FileContainers(int index) const override;

  virtual bool CreatesOwnSpecifier() const { return true; }                      // 29
  virtual void NewDisk(TCustomInstallFile* file, TDiskParameter* disk);          // 30
  virtual void Replacing(TCustomInstallFile* file);                              // 31
  virtual void FileStatus(TCustomInstallFile* file, TFileStatusParameter* status);  // 32
  virtual int64_t SumFileSizes(bool onlyIncluded, bool withSub);                 // 33
  virtual void RunOperation(int state);                                          // 34
  virtual void Copy();                                                           // 35
  virtual void FreeFileChildren();                                               // 36
  virtual void Compress(uint32_t options);                                       // 37
  virtual int64_t SumPackedSizes(bool onlyIncluded, bool withSub);               // 38
  virtual std::string LocalArchivePath();                                        // 39
  virtual int64_t SizeWithoutSub() { return SumFileSizes(true, false); }         // 40
  virtual int64_t SizeWithSub() { return SumFileSizes(true, true); }             // 41
  virtual void ReadInfoFromArchive();                                            // 42
  virtual void ReadInfoFromSource();                                             // 43
  virtual bool HasNetFiles();                                                    // 44

  // The staged archive of the build: <archive dir>\<staging>\<name>.1
  std::string StagedArchive();

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  void Loaded() override;
  void AddToStatus(TFileStatusParameter* status, int64_t fileBytes);
  TqiFileContainer* ownSpecifier_ = nullptr;
};

class TInstallGroupDialogOptions : public TPersistent {
 public:
  std::string ClassName() const override { return "TInstallGroupDialogOptions"; }
  bool AllowChangeDir = true;
  bool AllowExcludeInclude = true;
  TStringList Description;
  bool DisplayDirectory = true;
  std::string SmallIcon;
  bool ShowRegardlessOfInclude = true;
};

class TCustomInstallGroup : public TFileContainer {
 public:
  explicit TCustomInstallGroup(TComponent* owner);
  std::string ClassName() const override { return "TCustomInstallGroup"; }
  int Order() const override { return kOrderGroup; }
  void SetContainer(TInstallContainer* value) override;
  TInstallGroupDialogOptions DialogOptions;

 protected:
  void Loaded() override;
};

class TInstallGroup : public TCustomInstallGroup {
 public:
  using TCustomInstallGroup::TCustomInstallGroup;
  std::string ClassName() const override { return "TInstallGroup"; }
};

class TInstallDirectory : public TFileContainer {
 public:
  explicit TInstallDirectory(TComponent* owner);
  std::string ClassName() const override { return "TInstallDirectory"; }
  virtual void DropMissingSources();  // 45
};

// --- Process-wide lists ---

class TInstallContainerList {
 public:
  // Raises IEContainerList for nullptr.
  void Add(TInstallContainer* container);
  void Remove(TInstallContainer* container);
  int Count() const { return static_cast<int>(items_.size()); }
  TInstallContainer* Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  const std::vector<TInstallContainer*>& All() const { return items_; }

 private:
  std::vector<TInstallContainer*> items_;
};

class TCustomInstallFileList {
 public:
  void Add(TCustomInstallFile* file);
  void Remove(TCustomInstallFile* file);
  int Count() const { return static_cast<int>(items_.size()); }
  TCustomInstallFile* Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  const std::vector<TCustomInstallFile*>& All() const { return items_; }

 private:
  std::vector<TCustomInstallFile*> items_;
};

// An empty list kept from start-up to shut-down; nothing is put into it.
class TInstallAliasList : public TStringList {
 public:
  std::string ClassName() const override { return "TInstallAliasList"; }
};

QN_DECLARE_EXCEPTION(IEContainerList, IException);
QN_DECLARE_EXCEPTION(IECustomInstallFileList, IException);
QN_DECLARE_EXCEPTION(IEInstallGroup, IException);
QN_DECLARE_EXCEPTION(IEFileRel_NoNetLocation, IEFileRelated);
QN_DECLARE_EXCEPTION(IEfcDuplicateFile, IEFileContainer);

TInstallContainerList& AllInstallContainers();
TCustomInstallFileList& AllInstallFiles();
TInstallAliasList& InstallAliasList();
// The one archive component every file operation shares.
TQiCompress& SharedArchive();
// The run's bookkeeping key path ("" outside a run).
std::string& RunKeyPath();

class TCustomInstall;
// The one engine, or nullptr.
TCustomInstall* InstallEngine();
