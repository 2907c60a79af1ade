/*
 * Builds and walks the tree of install components: containers hold children sorted by order
 * number, and an install, copy or compress pass goes from parent to child. Notices travel down
 * through Broadcast, which calls the children's InformationHandler, while files report progress up
 * through ChildNotify, where a file container fills in its own totals before passing the report to
 * its holder. OperationState says which pass a file container is in, and reports are dropped while
 * it is 0. File information is read before a pass sets TotalSize, because the percentages are
 * taken from it. The component lists, the shared archive and the store key for downloads are
 * process-wide, so components reach them without links to each other.
 */
#include "installer/install_container.h"

#include <algorithm>
#include <cmath>

#include "installer/install.h"
#include "installer/install_file.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"

// --- Process-wide state ---

TInstallContainerList& AllInstallContainers() {
  // The list is made on the first call, so a component constructed before main can already
  // register itself. The other accessors here rely on the same rule.
  static TInstallContainerList list;
  return list;
}
TCustomInstallFileList& AllInstallFiles() {
  static TCustomInstallFileList list;
  return list;
}
TInstallAliasList& InstallAliasList() {
  static TInstallAliasList list;
  return list;
}
// One archive object serves the whole process, so its Abort flag, once set, is seen by every
// container that looks at it.
TQiCompress& SharedArchive() {
  static TQiCompress archive(nullptr);
  return archive;
}
// While this path is empty, downloads are neither looked up in the store nor recorded there.
std::string& RunKeyPath() {
  static std::string path;
  return path;
}

void TInstallContainerList::Add(TInstallContainer* container) {
  if (!container) throw IEContainerList("Cannot add a blank entry to the TInstallContainerList object");
  items_.push_back(container);
}
// A pointer that is not in the list is ignored, so removing twice does no harm. The list does not
// own what it points to.
void TInstallContainerList::Remove(TInstallContainer* container) {
  items_.erase(std::remove(items_.begin(), items_.end(), container), items_.end());
}
void TCustomInstallFileList::Add(TCustomInstallFile* file) {
  if (!file) throw IECustomInstallFileList("Cannot add a blank entry to the TCustomInstallFileList object");
  items_.push_back(file);
}
void TCustomInstallFileList::Remove(TCustomInstallFile* file) {
  items_.erase(std::remove(items_.begin(), items_.end(), file), items_.end());
}

namespace {

// Rounds to the nearest whole percent: 1 of 3 gives 33, 2 of 3 gives 67 and 1 of 8 (12.5) gives
// 13. A whole of zero or less answers 0, which avoids a division by zero for empty containers and
// unknown file sizes.
int RoundPercent(int64_t part, int64_t whole) {
  if (whole <= 0) return 0;
  return static_cast<int>(std::llround(static_cast<double>(part) * 100.0 / static_cast<double>(whole)));
}

// Answers the first registered specifier that is a T or derives from it, or null when there is
// none, so callers must accept null.
template <typename T>
T* FindStandardOrNull() {
  for (auto* s : StandardPathSpecifiers())
    if (auto* t = dynamic_cast<T*>(s)) return t;
  return nullptr;
}

// Puts a container's state back to idle however its pass ends.
struct TStateGuard {
  // The destructor may run while another exception is unwinding, where a second one leaving it
  // would end the program. An error from a handler is therefore swallowed and turned into the
  // shared archive's Abort flag. The state goes back to 0 first, so handlers of the end notice
  // already find the container idle.
  TFileContainer* c;
  ~TStateGuard() {
    c->OperationState = 0;
    try {
      c->Broadcast(kInfoOperationEnd, nullptr);
    } catch (...) {
      SharedArchive().Abort = true;
    }
  }
};

}  // namespace

// --- TInstallContainer ---

TInstallContainer::TInstallContainer(TComponent* owner) : TComponent(owner) { AllInstallContainers().Add(this); }

// Every other registered container is told to drop its link to this one before the memory goes, or
// a child's container_ would dangle. Clearing children_ only forgets the pointers; the children
// themselves are not freed here.
TInstallContainer::~TInstallContainer() {
  std::vector<TInstallContainer*> others = AllInstallContainers().All();
  for (auto* c : others)
    if (c != this) c->ForgetContainer(this);
  children_.clear();
  AllInstallContainers().Remove(this);
}

// Stores the type here and in the whole subtree. AddChild does not hand the type on, so a child
// added later keeps its own until the next call.
void TInstallContainer::SetCurrentInstallTypeTree(TInstallType type) {
  CurrentInstallType = type;
  for (auto* c : children_) c->SetCurrentInstallTypeTree(type);
}

TInstallContainer* TInstallContainer::Child(int index) const {
  if (index < 0 || index >= ChildCount())
    throw IEInstallContainer("Tried to reference a helper component in the following component: %s. The following index was used: %d",
                             Name(), index);
  return children_[static_cast<size_t>(index)];
}

// The specifier is not owned, so the pointer is cleared when the specifier is freed. This works
// only while each assignment is paired with FreeNotification.
void TInstallContainer::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == destDirType_) destDirType_ = nullptr;
}

int TInstallContainer::FileContainerCount() const { return CountOf<TFileContainer>(); }
TFileContainer* TInstallContainer::FileContainers(int index) const { return ChildOf<TFileContainer>(index); }

void TInstallContainer::SetDestDir(const std::string& value) { destDir_ = value; }

// CheckObject comes first, so if it throws, the old specifier and its notification stay in place.
// The check is left out during loading and for a component without a holder.
void TInstallContainer::SetDestDirType(TCustomPathSpecifier* value) {
  if (value && !IsLoading() && Holder()) value->CheckObject(this);
  if (destDirType_) destDirType_->RemoveFreeNotification(this);
  destDirType_ = value;
  if (value) value->FreeNotification(this);
}

void TInstallContainer::ForgetContainer(TInstallContainer* container) {
  if (dynamic_cast<TInstallObject*>(container)) RemoveChild(container);
}

// The parameter lives on the stack for the length of the broadcast, so a handler must copy the
// text if it needs it later.
void TInstallContainer::ShowStatus(const std::string& text) {
  TMessageParameter p(text);
  Broadcast(kInfoShowStatus, &p);
}

void TInstallContainer::HideStatus() { Broadcast(kInfoHideStatus, nullptr); }

// The empty bodies end the chain: a report reaching a container that does not override ChildNotify
// goes no further up.
void TInstallContainer::ChildNotify(TInstallContainer*, int, TObject*) {}
void TInstallContainer::InformationHandler(TInstallContainer*, int, TObject*) {}

std::string TInstallContainer::FullDestDir() {
  if (!destDirType_) return JoinInstallPath("", destDir_).empty() ? std::string() : JoinInstallPath("", destDir_);
  return JoinInstallPath(destDirType_->ExpandFor(this), destDir_);
}

// AddChild asks each child for its order, so a class that does not override this cannot be put
// into a container.
int TInstallContainer::Order() const { throw IEInstallContainer("Class must declare a registered type"); }

// Keeps children_ sorted by Order, which fixes the sequence of a pass. The new child goes before
// the first one whose order is equal or higher: adding a 20 to 10, 20, 30 puts it at index 1,
// ahead of the older 20. Adding a child twice changes nothing.
void TInstallContainer::AddChild(TInstallContainer* child) {
  if (!child) throw IEInstallContainer("Cannot add a blank base helper component to %s", Name());
  // The walk starts at this container itself, so adding a container to itself is refused as well
  // as adding one of its ancestors. A loop would make the recursive passes endless.
  for (TInstallContainer* c = this; c; c = c->Holder())
    if (c == child) throw IEInstallContainer("Circular reference");
  if (std::find(children_.begin(), children_.end(), child) != children_.end()) return;
  int order = child->Order();
  auto at = std::find_if(children_.begin(), children_.end(), [&](TInstallContainer* c) { return c->Order() >= order; });
  children_.insert(at, child);
}

void TInstallContainer::RemoveChild(TInstallContainer* child) {
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
}

// Include switches the component off whatever the type. With itCustom, Include alone decides; with
// another type its bit must also be set, so a component marked only for itFull is left out of
// every other type but itCustom.
bool TInstallContainer::IsIncluded() const {
  return Include && (CurrentInstallType == itCustom || (installTypes_ & InstallTypeBit(CurrentInstallType)));
}

// Include is tested after OnBeforeProcess and the first notice, so a handler can still switch the
// component off. An EAbort raised anywhere inside ends this component quietly and lets the caller
// go on with the next one; other exceptions pass through. The after-process event and notice come
// only when the component was included and its children ran to the end.
void TInstallContainer::Process() {
  try {
    if (OnBeforeProcess) OnBeforeProcess(this);
    Broadcast(kInfoBeforeProcess, nullptr);
    if (!Include) return;
    Broadcast(kInfoProcessing, nullptr);
    if (!IsIncluded()) return;
    ProcessChildren();
    Processed = true;
    // Written after the children, so a component stopped by an exception leaves no entries of its
    // own here. The key ends in the product name, which is why an engine is needed.
    if (InstallEngine() && Uninstall) WriteUninstallEntries(kUninstallKey + InstallEngine()->Information.ProductName);
    if (OnAfterProcess) OnAfterProcess(this);
    Broadcast(kInfoAfterProcess, nullptr);
  } catch (const EAbort&) {
  }
}

void TInstallContainer::ProcessChildren() {
  // Set before the children run, because during an install TInstallObject::Process skips a child
  // whose container is not yet marked Processed. Setting it only afterwards would skip them all.
  Processed = true;
  // Looping over a copy keeps the iteration valid when a handler adds or removes children. A child
  // added meanwhile is not visited in this pass.
  std::vector<TInstallContainer*> list = children_;
  for (auto* c : list)
    if (c->ProcessedByParent()) c->Process();
}

// Reaches direct children only, and only those whose order is at least kOrderBroadcastFloor. The
// parameter may be null, so handlers must know from the code whether to expect one.
void TInstallContainer::Broadcast(int code, TObject* param) {
  std::vector<TInstallContainer*> list = children_;
  for (auto* c : list)
    if (c->Order() >= kOrderBroadcastFloor) c->InformationHandler(this, code, param);
}

// --- TInstallObject ---

TInstallObject::TInstallObject(TComponent* owner) : TInstallContainer(owner) {}

TInstallObject::~TInstallObject() {
  if (container_) container_->RemoveChild(this);
}

// Clears the back pointer when the container dies first, so the destructor does not call
// RemoveChild on a freed object.
void TInstallObject::ForgetContainer(TInstallContainer* container) {
  TInstallContainer::ForgetContainer(container);
  if (container == container_) container_ = nullptr;
}

// The new container takes the child before the old one lets go: AddChild can throw for a circular
// reference, and the object then stays where it was. After a move the destination becomes the
// container's own, with an empty subfolder. During loading nothing is reset, so the loaded
// destination is kept.
void TInstallObject::SetContainer(TInstallContainer* value) {
  if (value == container_) return;
  if (value) value->AddChild(this);
  if (container_) container_->RemoveChild(this);
  container_ = value;
  if (IsLoading()) return;
  if (value) {
    SetDestDirType(nullptr);
    // Assigned directly rather than through SetDestDirType, which would run CheckObject, so the
    // notification has to be registered by hand.
    destDirType_ = FindStandardOrNull<TqiContainerDestDir>();
    if (destDirType_) destDirType_->FreeNotification(this);
    destDir_.clear();
  } else if (dynamic_cast<TqiContainerDestDir*>(destDirType_)) {
    SetDestDirType(nullptr);
  }
}

// During a run, an object in a container that was left out is left out too, since that container
// never became Processed. Outside a run this test does not apply.
void TInstallObject::Process() {
  TCustomInstall* e = InstallEngine();
  if (e && e->Running() && container_ && !container_->Processed) return;
  TInstallContainer::Process();
}

// --- TFileRelated ---

TFileRelated::TFileRelated(TComponent* owner) : TInstallObject(owner) {}

void TFileRelated::Notification(TComponent* component, TOperation operation) {
  TInstallObject::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == archiveFileType_) archiveFileType_ = nullptr;
  if (component == netLocation_) netLocation_ = nullptr;
}

// A component placed in a file-related container or a group takes its archive from that container,
// so its own archive name is cleared. Taking it out drops that specifier, which would have no
// container to refer to. Any other specifier survives.
void TFileRelated::SetContainer(TInstallContainer* value) {
  TInstallObject::SetContainer(value);
  if (IsLoading()) return;
  if (value && (dynamic_cast<TFileRelated*>(value) || dynamic_cast<TCustomInstallGroup*>(value))) {
    SetArchiveFileType(FindStandardOrNull<TqiContainerArchiveFile>());
    archiveFile_.clear();
  } else if (!value && dynamic_cast<TqiContainerArchiveFile*>(archiveFileType_)) {
    SetArchiveFileType(nullptr);
  }
}

// With the container or main archive specifier the archive is fixed by the specifier, so a name
// given here is discarded. To set an explicit path, change the specifier first.
void TFileRelated::SetArchiveFile(const std::string& value) {
  if (dynamic_cast<TqiContainerArchiveFile*>(archiveFileType_) || dynamic_cast<TqiMainArchiveFile*>(archiveFileType_))
    archiveFile_.clear();
  else
    archiveFile_ = value;
}

void TFileRelated::SetArchiveFileType(TCustomPathSpecifier* value) {
  if (archiveFileType_) archiveFileType_->RemoveFreeNotification(this);
  archiveFileType_ = value;
  if (value) value->FreeNotification(this);
  if (dynamic_cast<TqiContainerArchiveFile*>(value) || dynamic_cast<TqiMainArchiveFile*>(value)) archiveFile_.clear();
}

void TFileRelated::SetNet(bool value) { net_ = value; }

void TFileRelated::SetNetLocation(TCustomNetInstallLocation* value) {
  if (netLocation_) netLocation_->RemoveFreeNotification(this);
  netLocation_ = value;
  if (value) value->FreeNotification(this);
}

std::string TFileRelated::FullArchivePath() {
  if (!archiveFileType_) return JoinInstallPath("", archiveFile_).empty() ? std::string() : NativePath(archiveFile_);
  return JoinInstallPath(archiveFileType_->ExpandFor(this), archiveFile_);
}

// Runs for each block received. The component's own event gets the data itself; its children and
// its holder get only the counts. An unknown size of 0 shows as 0 percent.
void TFileRelated::DownloadProgress(const std::string& fileName, int32_t bytes, int32_t totalBytes, int32_t fileSize,
                                    const char* buffer) {
  TDownloadStatusParameter p;
  p.ChunkBytes = bytes;
  p.FileName = fileName;
  p.FileSize = fileSize;
  p.Received = totalBytes;
  p.Percent = RoundPercent(totalBytes, fileSize);
  if (OnDataReceived) OnDataReceived(this, fileName, bytes, totalBytes, fileSize, buffer);
  Broadcast(kInfoDownloadStatus, &p);
  if (Holder()) Holder()->ChildNotify(this, kNotifyDownload, &p);
}

// A location set on the component wins. A file then asks its containers from the nearest outwards
// and takes the first location found on the way to the engine; a component that is not a file goes
// straight to the engine's location.
TCustomNetInstallLocation* TFileRelated::FindNetLocation() {
  if (netLocation_) return netLocation_;
  if (dynamic_cast<TCustomInstallFile*>(this)) {
    for (TInstallContainer* c = Holder(); c; c = c->Holder()) {
      auto* fc = dynamic_cast<TFileContainer*>(c);
      if (!fc) break;
      if (auto* e = dynamic_cast<TCustomInstall*>(fc)) return e->EngineNetLocation();
      if (fc->NetLocation()) return fc->NetLocation();
    }
  }
  if (InstallEngine() && InstallEngine()->EngineNetLocation()) return InstallEngine()->EngineNetLocation();
  throw IEFileRel_NoNetLocation("Could not find a net install location for %s", Name());
}

// Gives the relative folder host/directory, so archives for different servers or directories stay
// apart. An empty directory gets a name that depends on the protocol, which keeps the path two
// levels deep.
std::string TFileRelated::NetStagingFolder() {
  TCustomNetInstallLocation* loc = FindNetLocation();
  TLoginInformation* li = loc->LoginInformation();
  std::string host = SafeName(li->Hostname);
  std::string dir = SafeName(li->Directory);
  if (dir.empty()) dir = li->Protocol == ipFTP ? "FTP Root directory" : "HTTP Root directory";
  return host + "/" + dir;
}

// Also restores LocalArchive from the store, so a later run can reuse an earlier download. A
// recorded path counts only while its file still exists; otherwise the answer is false and the
// archive is fetched again.
bool TFileRelated::HasLocalArchive() {
  if (!LocalArchive.empty() && FileExists(LocalArchive)) return true;
  if (RunKeyPath().empty()) return false;
  std::string recorded = RegReadString(4, RunKeyPath() + "\\" + Name(), "LocalFile", "");
  if (!recorded.empty() && FileExists(recorded)) {
    LocalArchive = recorded;
    return true;
  }
  return false;
}

void TFileRelated::RecordLocalArchive(const std::string& path) {
  LocalArchive = path;
  if (RunKeyPath().empty()) return;
  // A failed write is ignored because LocalArchive is already set and this run can go on. Only a
  // later run loses the chance to reuse the file.
  try {
    RegWriteString(4, RunKeyPath() + "\\" + Name(), "LocalFile", path);
  } catch (const Exception&) {
  }
}

// Does nothing when a local copy exists. Otherwise it fetches Name.1 from the net location into a
// temporary file and remembers the path, in the store as well while the engine is running, so that
// a resumed run finds it.
void TFileRelated::DownloadArchive() {
  if (HasLocalArchive()) return;
  TCustomNetInstallLocation* loc = FindNetLocation();
  if (!LoginInformationValid(loc->LoginInformation())) {
    if (netLocation_)
      throw IEFileRelated(
          "%s could not install itself because the TNetLocation component's properties, in the NetLocation "
          "property, have not been filled in",
          Name());
    throw IEFileRelated(
        "%s could not install itself because the LoginInformation property of the TInstall component has not "
        "been properly filled in",
        Name());
  }
  std::string local = TempFile(true);
  // The download goes to the same name with .1 added, so the file under the bare temporary name is
  // not needed.
  DeleteFileAt(local);
  local += ".1";
  loc->OnFileDataReceived = [this](TCustomNetInstallLocation*, const std::string& remote, const char* block,
                                   uint32_t expected, uint64_t total, uint32_t blockSize) {
    DownloadProgress(remote, static_cast<int32_t>(blockSize), static_cast<int32_t>(total),
                     static_cast<int32_t>(expected), block);
  };
  // The callback captures this component, while the location can be shared with others. Unhooking
  // on every way out prevents a later download from reporting to the wrong, or a freed, component.
  struct TUnhook {
    TCustomNetInstallLocation* l;
    ~TUnhook() { l->OnFileDataReceived = nullptr; }
  } unhook{loc};
  try {
    loc->Download(Name() + ".1", local);
  } catch (...) {
    // A cancel can surface as an exception or as a normal return from Download, so it is tested in
    // both places. Either way the partial file is deleted and EQIUserAbort is raised, so the file
    // is never recorded as a finished download.
    if (NetCancel()) {
      DeleteFileAt(local);
      throw EQIUserAbort();
    }
    throw;
  }
  if (NetCancel()) {
    DeleteFileAt(local);
    throw EQIUserAbort();
  }
  if (InstallEngine() && InstallEngine()->Running())
    RecordLocalArchive(local);
  else
    LocalArchive = local;
}

// --- TFileContainer ---

TFileContainer::TFileContainer(TComponent* owner) : TFileRelated(owner) {
  net_ = true;
  ownSpecifier_ = new TqiFileContainer(owner);
  ownSpecifier_->FileContainer = this;
  ownSpecifier_->FreeNotification(this);
  if (owner) {
    // The first free name is taken: when qiFileContainer and qiFileContainer1 exist, the new
    // specifier becomes qiFileContainer2.
    std::string name = "qiFileContainer";
    for (int n = 1; owner->FindComponent(name); ++n) name = "qiFileContainer" + std::to_string(n);
    ownSpecifier_->SetName(name);
  }
}

// Only the file children are freed; nested containers are left alone. The specifier belongs to the
// same owner, so when that owner is being destroyed it frees the specifier itself, and deleting it
// here would free it twice.
TFileContainer::~TFileContainer() {
  FreeFileChildren();
  if (ownSpecifier_ && !(Owner() && Owner()->IsDestroying())) {
    ownSpecifier_->RemoveFreeNotification(this);
    delete ownSpecifier_;
  }
  ownSpecifier_ = nullptr;
}

void TFileContainer::Notification(TComponent* component, TOperation operation) {
  TFileRelated::Notification(component, operation);
  if (operation == opRemove && component == ownSpecifier_) ownSpecifier_ = nullptr;
}

// The container takes over the specifier given and deletes the one it had. The notification is
// removed before the delete, so the old specifier does not report back halfway through the
// exchange.
void TFileContainer::SetOwnSpecifier(TqiFileContainer* specifier) {
  if (specifier == ownSpecifier_) return;
  if (ownSpecifier_) {
    ownSpecifier_->RemoveFreeNotification(this);
    delete ownSpecifier_;
  }
  ownSpecifier_ = specifier;
  if (specifier) {
    specifier->FileContainer = this;
    specifier->FreeNotification(this);
  }
}

void TFileContainer::Loaded() { TFileRelated::Loaded(); }

int TFileContainer::FileContainerCount() const { return CountOf<TFileContainer>(); }
TFileContainer* TFileContainer::FileContainers(int index) const { return ChildOf<TFileContainer>(index); }

void TFileContainer::FreeFileChildren() { FreeChildrenOf<TCustomInstallFile>(); }

// Adds the part of the current file to the files already finished: 300 bytes done plus 200 of this
// file, out of 1000, gives 500 bytes and 50 percent. The byte count is capped at INT32_MAX because
// the field is 32 bits wide; the percentage uses the full value.
void TFileContainer::AddToStatus(TFileStatusParameter* status, int64_t fileBytes) {
  status->ContainerBytes = static_cast<int32_t>(std::min<int64_t>(BytesDone + fileBytes, INT32_MAX));
  status->TotalPercent = RoundPercent(BytesDone + fileBytes, TotalSize);
}

// Handles a report from below and then hands it on with from unchanged, so each container up the
// tree sees it. Each level overwrites the totals in the same status object with its own, so a
// handler must not keep it for later. A container whose OperationState is 0 neither handles nor
// forwards.
void TFileContainer::ChildNotify(TInstallContainer* from, int code, TObject* param) {
  if (OperationState == 0) return;
  auto needFile = [&](TObject* p) -> TCustomInstallFile* {
    if (!p) throw IEFileContainer("%s got a nil PO parameter", Name());
    auto* f = dynamic_cast<TCustomInstallFile*>(p);
    if (!f) throw IEFileContainer("DoInformationEventControl parameter is not TInstallFile");
    return f;
  };
  switch (code) {
    case kNotifyReplacing:
      Replacing(needFile(param));
      break;
    case kNotifyInstallStatus:
    case kNotifyCompressStatus:
    case kNotifyCopyStatus: {
      // Status reports carry two items in a fixed order: the file first, then its
      // TFileStatusParameter. New-disk reports have the same layout with a TDiskParameter second.
      auto* list = dynamic_cast<TInstallParamList*>(param);
      if (!list) throw IEFileContainer("DoInformationEventControl--PO is not a TList object");
      if (list->Items.size() < 2) throw IEFileContainer("DoInformationEventControl--Not engouh parameters for status event");
      auto* f = dynamic_cast<TCustomInstallFile*>(list->Items[0]);
      if (!f) throw IEFileContainer("DoInformationEventControl says bad first parameter");
      auto* s = dynamic_cast<TFileStatusParameter*>(list->Items[1]);
      if (!s) throw IEFileContainer("DoInformationEventControl says bad second parameter");
      AddToStatus(s, s->BytesProcessed);
      FileStatus(f, s);
      // BytesDone grows only after the status went out, because BytesProcessed already covers this
      // file. With 300 bytes done and a finished file of 200, the status shows 500 and BytesDone
      // then becomes 500; adding first would count the file twice.
      if (s->Stats.FileDone && OperationState >= 1 && OperationState <= 3) BytesDone += f->Size;
      break;
    }
    case kNotifyNewDisk: {
      auto* list = dynamic_cast<TInstallParamList*>(param);
      if (!list) throw IEFileContainer("DoInformationEventControl--PO is not a TList object");
      auto* f = list->Items.size() > 0 ? dynamic_cast<TCustomInstallFile*>(list->Items[0]) : nullptr;
      if (!f) throw IEFileContainer("DoInformationEventControl says bad %d parameter", 1);
      auto* d = list->Items.size() > 1 ? dynamic_cast<TDiskParameter*>(list->Items[1]) : nullptr;
      if (!d) throw IEFileContainer("DoInformationEventControl says bad %d parameter", 2);
      NewDisk(f, d);
      break;
    }
    case kNotifyDownload: {
      auto* d = dynamic_cast<TDownloadStatusParameter*>(param);
      if (!d) throw IEFileContainer("The PO object passed to %s is not a TDownloadStatusParameter object", Name());
      // The data block is not passed up, so handlers on a container must expect a null buffer.
      if (OnDataReceived) OnDataReceived(this, d->FileName, d->ChunkBytes, d->Received, d->FileSize, nullptr);
      Broadcast(kInfoDownloadStatus, d);
      break;
    }
    case kNotifySkipped:
    case kNotifyKept: {
      // A file that was skipped or kept still counts as done at its full size, since TotalSize may
      // include it; otherwise the total would stop short of 100 percent. The holder gets the file
      // itself and builds its own status.
      TCustomInstallFile* f = needFile(param);
      TFileStatusParameter s;
      s.BytesProcessed = f->Size;
      s.FilePercent = 100;
      s.FileName = f->FileName();
      s.Stats.FileDone = 1;
      s.Stats.FilePercent = 100;
      AddToStatus(&s, f->Size);
      FileStatus(f, &s);
      BytesDone += f->Size;
      break;
    }
    default:
      break;
  }
  if (Holder()) Holder()->ChildNotify(from, code, param);
}

void TFileContainer::NewDisk(TCustomInstallFile* file, TDiskParameter* disk) {
  if (OnNewDisk) {
    OnNewDisk(file, disk->Disk, disk->Path);
    file->SetTag(1);
  }
  TInstallParamList list;
  list.Items = {file, disk};
  Broadcast(kInfoNewDisk, &list);
}

void TFileContainer::Replacing(TCustomInstallFile* file) {
  if (OnReplacing) OnReplacing(file);
  Broadcast(kInfoReplacing, file);
}

void TFileContainer::FileStatus(TCustomInstallFile* file, TFileStatusParameter* status) {
  if (OnStatus) OnStatus(file, static_cast<int>(status->Stats.FilePercent), status->TotalPercent);
  Broadcast(kInfoFileStatus, status);
}

// An excluded container drops its whole subtree, even files that are included themselves. With an
// included file of 100, an excluded one of 50 and an included subcontainer holding 200, the sum is
// 300 for included files and 350 for everything.
int64_t TFileContainer::SumFileSizes(bool onlyIncluded, bool withSub) {
  int64_t sum = 0;
  for (auto* c : children_) {
    if (auto* f = dynamic_cast<TCustomInstallFile*>(c)) {
      if (!onlyIncluded || f->IsIncluded()) sum += f->Size;
    } else if (auto* fc = dynamic_cast<TFileContainer*>(c); fc && withSub) {
      if (!onlyIncluded || fc->IsIncluded()) sum += fc->SumFileSizes(onlyIncluded, true);
    }
  }
  return sum;
}

int64_t TFileContainer::SumPackedSizes(bool onlyIncluded, bool withSub) {
  int64_t sum = 0;
  for (auto* c : children_) {
    if (auto* f = dynamic_cast<TCustomInstallFile*>(c)) {
      if (!onlyIncluded || f->IsIncluded()) sum += f->PackedSize;
    } else if (auto* fc = dynamic_cast<TFileContainer*>(c); fc && withSub) {
      if (!onlyIncluded || fc->IsIncluded()) sum += fc->SumPackedSizes(onlyIncluded, true);
    }
  }
  return sum;
}

// Takes the same numbers as OperationState: 1 compress, 2 install, 3 copy; others do nothing.
// State 2 goes directly to ProcessChildren, so the tests and events of Process are bypassed for
// this container.
void TFileContainer::RunOperation(int state) {
  switch (state) {
    case 1: Compress(coArchivesFromSources); break;
    case 2: ProcessChildren(); break;
    case 3: Copy(); break;
    default: break;
  }
}

void TFileContainer::ProcessChildren() {
  OperationState = 2;
  {
    TStateGuard guard{this};
    // Called for its side effect: it picks up a recorded download into LocalArchive before the
    // archive information is read.
    HasLocalArchive();
    ReadInfoFromArchive();
    Broadcast(kInfoInstallStarts, nullptr);
    if (Holder()) Holder()->ChildNotify(this, kNotifyOperationStarts, this);
    TotalSize = SizeWithSub();
    BytesDone = 0;
    if (OnBeforeInstallObjects) OnBeforeInstallObjects(this);
    TInstallContainer::ProcessChildren();
    if (Holder()) Holder()->ChildNotify(this, kNotifyOperationEnds, this);
  }
  // The guard's scope has closed, so the container is idle again and Abort also covers an error
  // raised by the end notice. For the engine this event is not raised here.
  if (!dynamic_cast<TCustomInstall*>(this) && OnAfterInstallObjects) OnAfterInstallObjects(this, SharedArchive().Abort);
}

// Handles the direct files first, then the nested containers, each of which runs its own pass with
// its own totals. Only Include is tested, so install types do not limit what is copied.
void TFileContainer::Copy() {
  OperationState = 3;
  TStateGuard guard{this};
  if (OnBeforeProcess) OnBeforeProcess(this);
  if (!Include) return;
  if (Holder()) Holder()->ChildNotify(this, kNotifyOperationStarts, this);
  ReadInfoFromSource();
  TotalSize = SizeWithSub();
  BytesDone = 0;
  std::vector<TInstallContainer*> list = children_;
  for (auto* c : list)
    if (auto* f = dynamic_cast<TCustomInstallFile*>(c)) f->CopyFile();
  for (auto* c : list)
    if (auto* fc = dynamic_cast<TFileContainer*>(c)) fc->Copy();
  if (OnAfterProcess) OnAfterProcess(this);
  if (Holder()) Holder()->ChildNotify(this, kNotifyOperationEnds, this);
}

// The container's net archive lies beside its normal one, in the host/directory folder, under the
// component's name with .1 added.
std::string TFileContainer::StagedArchive() {
  std::string dir = ExtractFileDir(FullArchivePath());
  return JoinInstallPath(JoinInstallPath(dir, NetStagingFolder()), Name() + ".1");
}

// Packs the files of the tree into archives. Each child's archive settings are redirected for its
// turn and then put back. Net files go to archives under the staging folder, the rest to the
// container's archive or one of their own. Net files can be forced local or local files forced
// net, but not both.
void TFileContainer::Compress(uint32_t options) {
  if ((options & coForceNetFilesLocal) && (options & coForceFilesNet))
    throw IEFileContainer("Cannot pass both coForceNetFilesLocal and coForceFilesNet to Compress");
  OperationState = 1;
  TStateGuard guard{this};
  if (OnBeforeProcess) OnBeforeProcess(this);
  if (!Include) return;
  if (Holder()) Holder()->ChildNotify(this, kNotifyOperationStarts, this);
  ReadInfoFromSource();
  TotalSize = SumFileSizes(!(options & coIncludeEverything), true);
  BytesDone = 0;
  std::string staged;
  try {
    staged = StagedArchive();
  } catch (const IEFileRel_NoNetLocation&) {
    // Without a net location, staged stays empty. That is acceptable only when net files are
    // forced local, because then no child is sent to the staged archive.
    if (!(options & coForceNetFilesLocal)) throw;
  }
  const std::string ownArchive = FullArchivePath();
  const std::string archiveDir = ExtractFileDir(ownArchive);
  auto deleteArchive = [&](const std::string& path) {
    if (!path.empty() && FileExists(path) && DeleteFileAt(path) != 0)
      throw IEFileContainer("%s cannot delete the archive file %s", Name(), path);
  };
  // Children append to this archive, so an old one must go first or its contents would remain.
  // When this container itself is set to lzcOnlyAdd the file may already hold a parent's data and
  // is kept.
  if (AddToArchive != lzcOnlyAdd) deleteArchive(ChangeFileExt(ownArchive, ".1"));
  bool hasFiles = CountOf<TCustomInstallFile>() > 0;
  if (HasNetFiles() || ((options & coForceFilesNet) && hasFiles)) deleteArchive(staged);

  std::vector<TInstallContainer*> list = children_;
  for (auto* c : list) {
    auto* child = dynamic_cast<TFileRelated*>(c);
    if (!child) continue;
    const TlzhCommand savedAdd = child->AddToArchive;
    const std::string savedFile = child->ArchiveFile();
    TCustomPathSpecifier* savedType = child->ArchiveFileType();
    const bool savedInclude = child->Include;
    // Restores the child's settings even when packing throws, so the redirected paths do not stay
    // in the component.
    struct TRestore {
      TFileRelated* c;
      TlzhCommand add;
      std::string file;
      TCustomPathSpecifier* type;
      bool include;
      ~TRestore() {
        c->AddToArchive = add;
        c->SetArchiveFileType(type);
        c->SetArchiveFile(file);
        c->Include = include;
      }
    } restore{child, savedAdd, savedFile, savedType, savedInclude};
    if (options & coIncludeEverything) child->Include = true;
    auto* file = dynamic_cast<TCustomInstallFile*>(child);
    bool netChild = file && (file->Net() || (options & coForceFilesNet)) && !(options & coForceNetFilesLocal);
    if (netChild && file->NetLocation()) {
      child->AddToArchive = lzcOverwrite;
      // The specifier is dropped before the path is set; a container or main archive specifier
      // would make SetArchiveFile discard the path. The other branches keep this order too.
      child->SetArchiveFileType(nullptr);
      child->SetArchiveFile(JoinInstallPath(JoinInstallPath(archiveDir, child->NetStagingFolder()), child->Name() + ".1"));
    } else if (netChild) {
      child->AddToArchive = lzcOnlyAdd;
      child->SetArchiveFileType(nullptr);
      // A net file that is replaced by version, by date or by both gets an archive named after
      // itself. The other modes share the container's staged archive.
      bool own = file->OverwriteMode == owVersion || file->OverwriteMode == owDate || file->OverwriteMode == owVersionDate;
      child->SetArchiveFile(own ? JoinInstallPath(JoinInstallPath(archiveDir, child->NetStagingFolder()), child->Name() + ".1")
                                : staged);
    } else if (options & coAddOnly) {
      child->AddToArchive = lzcOnlyAdd;
      child->SetArchiveFileType(nullptr);
      child->SetArchiveFile("");
    } else if (dynamic_cast<TqiContainerArchiveFile*>(savedType)) {
      child->AddToArchive = lzcOnlyAdd;
    } else if (dynamic_cast<TqiInstallSource*>(savedType)) {
      child->AddToArchive = lzcOverwrite;
      child->SetArchiveFileType(nullptr);
      std::string base = InstallEngine() ? InstallEngine()->FullArchivePath() : ownArchive;
      child->SetArchiveFile(JoinInstallPath(ExtractFileDir(base), savedFile));
    } else if (options & coArchivesFromSources) {
      // Read before the specifier is dropped below, because the full path is expanded through it.
      std::string own = child->FullArchivePath();
      child->AddToArchive = lzcOverwrite;
      child->SetArchiveFileType(nullptr);
      child->SetArchiveFile(JoinInstallPath(archiveDir, AfterColon(own, own)));
    }
    // A nested container sees the redirected settings: if it was just set to lzcOnlyAdd, it does
    // not delete the archive it shares with this one.
    if (auto* fc = dynamic_cast<TFileContainer*>(child))
      fc->Compress(options);
    else if (file)
      file->CompressFile();
  }
  if (OnAfterProcess) OnAfterProcess(this);
  if (Holder()) Holder()->ChildNotify(this, kNotifyOperationEnds, this);
}

std::string TFileContainer::LocalArchivePath() {
  if (!HasLocalArchive())
    throw IEFileContainer("%s has not yet downloaded the archive file and therefore cannot retrieve the path of the archive file",
                          Name());
  return LocalArchive;
}

// Reads the direct files first, then the nested containers, and sets InformationRead on each
// container once its own subtree is read. An exception leaves the flag unset.
void TFileContainer::ReadInfoFromArchive() {
  std::vector<TInstallContainer*> list = children_;
  for (auto* c : list)
    if (auto* f = dynamic_cast<TCustomInstallFile*>(c)) f->ReadInfoFromArchive();
  for (auto* c : list)
    if (auto* fc = dynamic_cast<TFileContainer*>(c)) fc->ReadInfoFromArchive();
  InformationRead = true;
}

void TFileContainer::ReadInfoFromSource() {
  std::vector<TInstallContainer*> list = children_;
  for (auto* c : list)
    if (auto* f = dynamic_cast<TCustomInstallFile*>(c)) f->ReadInfoFromSource();
  for (auto* c : list)
    if (auto* fc = dynamic_cast<TFileContainer*>(c)) fc->ReadInfoFromSource();
}

// Looks at direct children only; a nested container answers for its own files when it is
// compressed.
bool TFileContainer::HasNetFiles() {
  for (auto* c : children_)
    if (auto* f = dynamic_cast<TCustomInstallFile*>(c); f && f->Net()) return true;
  return false;
}

// --- Groups and directories ---

TCustomInstallGroup::TCustomInstallGroup(TComponent* owner) : TFileContainer(owner) {
  installTypes_ = kNewObjectInstallTypes;
}

// Once an engine exists, a group cannot be left without a container: null is replaced by the
// engine. During loading null is accepted, and Loaded attaches the group afterwards if it still
// has no container.
void TCustomInstallGroup::SetContainer(TInstallContainer* value) {
  if (value && !dynamic_cast<TCustomInstall*>(value) && !dynamic_cast<TCustomInstallGroup*>(value))
    throw IEInstallGroup(
        "A TInstallGroup component can only be contained by a TInstall, or another TInstallGroup component");
  if (!value && InstallEngine() && !IsLoading()) value = InstallEngine();
  TFileContainer::SetContainer(value);
}

void TCustomInstallGroup::Loaded() {
  TFileContainer::Loaded();
  if (!container_ && InstallEngine()) TFileContainer::SetContainer(InstallEngine());
}

TInstallDirectory::TInstallDirectory(TComponent* owner) : TFileContainer(owner) {
  installTypes_ = kNewObjectInstallTypes;
}

// Deleting a file removes it from children_ through its destructor, which would break a loop over
// that list. The files without a source are therefore collected first and deleted afterwards.
void TInstallDirectory::DropMissingSources() {
  std::vector<TInstallContainer*> doomed;
  for (auto* c : children_)
    if (auto* f = dynamic_cast<TCustomInstallFile*>(c); f && !FileExists(f->SourcePath())) doomed.push_back(c);
  for (auto* c : doomed) delete c;
}
