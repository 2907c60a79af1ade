// The disk usage window: the drives (mounted file systems), a scan of one
// of them on its own thread into a tree of folders with the space each
// takes, the entries of the chosen folder with a bar of their relative
// size, and the files of equal size for the duplicates window.
#ifndef QN_UTILITIES_UI_DISKUSEFRM_H
#define QN_UTILITIES_UI_DISKUSEFRM_H

#include <QIcon>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/drives.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/drawlist.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/views.h"
#include "utilities/disk_usage.h"

class TDiskUseForm;
// The open disk usage window, through which its duplicates window reaches
// it; null while none is open.
extern TDiskUseForm* DiskUseForm;

class TDiskUseForm : public TGradientForm {
 public:
  explicit TDiskUseForm(QWidget* owner = nullptr, const QIcon& exitGlyph = {});
  // Stops a running scan and waits for it before anything is freed.
  ~TDiskUseForm() override;
  std::string ClassName() const override { return "TDiskUseForm"; }

  TDrawListBox* Drives;
  TTreeView* DirTree;
  TButton* BtnScan;
  TButton* BtnFindDupFiles;
  TButton* BtnExit;
  TLabel* PathLabel;
  THeaderControl* FileHeader;
  TDrawListBox* FileList;
  TStatusBar* StatusBar1;
  TImageList* ImageList1;  // 0 folder, 1 open folder, 2 file, 3 not a true duplicate

  void FormCreate(TObject* Sender);
  void DrivesChange(TObject* Sender);
  void DrivesDrawItem(TObject* Sender, int Index, TCanvas& Canvas, const TRect& Rect, TOwnerDrawState State);
  void DirTreeChange(TObject* Sender);
  void DirTreeClick(TObject* Sender);
  void FileHeaderSectionClick(TObject* Sender, int Section);
  void FileListDblClick(TObject* Sender);
  void FileListDrawItem(TObject* Sender, int Index, TCanvas& Canvas, const TRect& Rect, TOwnerDrawState State);
  void BtnScanClick(TObject* Sender);
  void BtnFindDupFilesClick(TObject* Sender);
  void BtnExitClick(TObject* Sender);
  // Runs on this window's thread when the scan has ended.
  void ScanThreadTerminate();
  // Writes the scan's latest status into panel 2.
  void SyncStatus();

  // The drive rows as listed.
  struct TDriveRow {
    std::string Text;        // as shown (code page 1252)
    std::string MountPoint;  // the drive's path
    TDriveKind Kind;
  };
  std::vector<TDriveRow> DriveRows;
  // Rows from a mount table, for a machine other than this one (tests).
  void FillDrives(const std::vector<TDriveInfo>& drives);

  std::unique_ptr<TDirInfo> ScanRoot;
  std::vector<TFileInfo*> ScanFiles;
  bool Scanned = false;
  bool ShowUpdates = true;
  bool SortBySize = true;
  int SortDirection = 1;
  std::vector<TBaseInfo*> ShownEntries;
  double MaxSize = 1.0;
  std::vector<TFileInfo*> DupList;
  bool Scanning() const { return scan_ != nullptr; }
  // The shown directory, or null.
  TDirInfo* ShownDir() const { return shownDir_; }

  // A file deleted from the disk leaves every list and its directory, and
  // its size leaves every ancestor's; the views follow. `file` is freed.
  void ForgetFile(TFileInfo* file);

 private:
  void AddDirNode(TDirInfo* dir, class QTreeWidgetItem* parent);
  void FillFileList(TDirInfo* dir);
  void SortShown();
  void ShowDirPanels(TDirInfo* dir);
  std::string MountPointOfRow(int row) const;

  std::unique_ptr<TScanThread> scan_;
  std::string scanRootPath_;
  TDirInfo* shownDir_ = nullptr;
  QIcon exitGlyph_;
  std::vector<QIcon> driveIcons_;
  // The status handed from the scan thread: the latest text only, so the
  // scan never waits for this window.
  std::mutex statusLock_;
  std::string statusText_;
  bool statusPosted_ = false;
};

// The order of the file list: three-way, times SortDirection.
int CompareShownEntries(const TBaseInfo* a, const TBaseInfo* b, bool bySize, int direction);

#endif  // QN_UTILITIES_UI_DISKUSEFRM_H
